#pragma once

#include <juce_audio_processors/juce_audio_processors.h>

#include <optional>
#include <vector>

namespace korvalith::host
{

/** One class that the module's factory lists, as the VST3 SDK's PClassInfo2 gives it. */
struct ClassInfo
{
    juce::String name;
    juce::String category;      // e.g. "Audio Module Class"
    juce::String subCategories; // e.g. "Fx"
    juce::String vendor;
    juce::String version;
    juce::String sdkVersion; // the SDK the module was built with, e.g. "VST 3.7.2"
    juce::String classId;    // 16 bytes as four groups of 8 hex digits, e.g. "ABCDEF01 9182FAEB 4D616E75 4D34656C"
    int cardinality = 0;
    juce::uint32 classFlags = 0;
};

/** What the module's exported factory reports about itself and its classes. */
struct FactoryInfo
{
    juce::String vendor;
    juce::String url;
    juce::String email;
    int flags = 0;
    std::vector<ClassInfo> classes;
    juce::StringArray exportedEntryPoints; // those of GetPluginFactory, ModuleEntry, ModuleExit, InitDll, ExitDll found
};

/** The shared library inside a VST3 bundle (Contents/x86_64-linux/<name>.so, on Windows
    Contents/x86_64-win/<name>.vst3); a path to the library itself is returned as is. */
[[nodiscard]] juce::File getModuleBinary (const juce::File& bundleOrBinary);

/**
    Opens the module's shared library, enters it (ModuleEntry), reads its factory through
    IPluginFactory / IPluginFactory2, then leaves it again. Message thread.
    Returns nothing and sets error when the library, its entry points or the factory are missing.
*/
[[nodiscard]] std::optional<FactoryInfo> readFactoryInfo (const juce::File& bundle, juce::String& error);

/** Event (MIDI) bus counts of a hosted VST3 instance, read from its IComponent. */
struct EventBusCounts
{
    int inputs = 0;
    int outputs = 0;
};

/** Reads the event bus counts of a VST3 instance created by juce::VST3PluginFormat. Message thread. */
[[nodiscard]] EventBusCounts getEventBusCounts (juce::AudioPluginInstance& vst3Instance);

/**
    The tail in samples as the instance's IAudioProcessor reports it (getTailSamples), asked directly,
    whatever the JUCE host wrapper knows. Nothing when the instance has no IAudioProcessor.
*/
[[nodiscard]] std::optional<juce::uint32> getRawTailSamples (juce::AudioPluginInstance& vst3Instance);

/**
    The names of the programs in every program list of the instance, as its IUnitInfo reports them
    (what a host or the VST3 validator shows). Nothing when the instance has no IUnitInfo.
*/
[[nodiscard]] std::optional<juce::StringArray> getProgramListNames (juce::AudioPluginInstance& vst3Instance);

} // namespace korvalith::host
