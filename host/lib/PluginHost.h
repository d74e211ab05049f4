#pragma once

#include <juce_audio_processors/juce_audio_processors.h>

#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <vector>

namespace korvalith::host
{

/** A parameter setting as written on a command line: "id=value". */
struct ParameterSetting
{
    juce::String id;    // the plug-in's parameter ID ("trim_in"), "byps" for the host bypass, or a numeric VST3 ID
    juce::String value; // a number in the parameter's own units, or a choice text ("Linear Phase", "On")
};

/** Parses "id=value"; nothing when there is no '=' or either side is empty. */
[[nodiscard]] std::optional<ParameterSetting> parseParameterSetting (const juce::String& text);

/**
    The VST3 parameter ID under which a JUCE-built module exports a parameter ID: the string's
    hash with the top bit cleared (JUCE's default, Studio One compatible, IDs). The host bypass
    that the JUCE client adds has the fixed ID 'byps'.
*/
[[nodiscard]] juce::uint32 vst3ParameterIdFor (const juce::String& parameterId) noexcept;

/** The fixed VST3 ID of the bypass parameter that the JUCE client adds ('byps'). */
constexpr juce::uint32 kClientBypassParameterId = 0x62797073;

/**
    One instance of a VST3 module hosted through juce::VST3PluginFormat, with the few things a test
    or the console harness needs: layout, preparation, parameters by ID in their own units,
    block-wise rendering with MIDI, state, latency.

    Everything here runs on the message thread (the thread owning the juce::MessageManager);
    processing runs on the same thread, so a render is not real-time but is deterministic.
*/
class PluginHost
{
public:
    /** Loads the bundle and creates an instance of its first audio class; nothing and an error text on failure. */
    static std::unique_ptr<PluginHost> create (const juce::File& bundle, juce::String& error);

    ~PluginHost();

    [[nodiscard]] juce::AudioPluginInstance& getInstance() noexcept { return *instance; }

    //==============================================================================
    /** True when the instance accepts this main input / output pair. Ends processing first (see release). */
    [[nodiscard]] bool supportsLayout (const juce::AudioChannelSet& input, const juce::AudioChannelSet& output);

    /** Sets a mono (1) or stereo (2) bus pair and prepares for the rate (Hz) and block size (samples). */
    bool prepare (double sampleRate, int blockSize, int numChannels, juce::String& error);

    /** Ends processing (releaseResources); a later prepare starts again. */
    void release();

    [[nodiscard]] bool isPrepared() const noexcept { return prepared; }
    [[nodiscard]] double getSampleRate() const noexcept { return preparedRate; }
    [[nodiscard]] int getBlockSize() const noexcept { return preparedBlockSize; }
    [[nodiscard]] int getNumChannels() const noexcept { return preparedChannels; }

    //==============================================================================
    /** The parameter with this ID (see ParameterSetting::id), or null. */
    [[nodiscard]] juce::HostedAudioProcessorParameter* findParameter (const juce::String& id) const;

    /**
        The normalised value (0-1) for a value given in the parameter's own units or as a choice text.
        Stepped (choice, bool) parameters take a text of the list or an index 0..n-1; continuous ones take
        a number, converted by the plug-in's own text-to-value conversion (its range and skew) and checked
        by converting back, so an out-of-range value is refused rather than clamped.
    */
    [[nodiscard]] std::optional<float> toNormalised (const juce::HostedAudioProcessorParameter& parameter,
                                                     const juce::String& value, juce::String& error) const;

    /**
        Sets a parameter by ID. Set before prepare, the value is in place when the processor prepares
        (as when a host restores a project); set while processing, it arrives with the next block
        at the latest, and the plug-in's own ramps and crossfades then take it in.
    */
    bool setParameter (const juce::String& id, const juce::String& value, juce::String& error);

    /** Sets every setting in order; stops at the first that fails. */
    bool applySettings (const std::vector<ParameterSetting>& settings, juce::String& error);

    /** The parameter's current value as the plug-in displays it. */
    [[nodiscard]] juce::String getParameterText (const juce::AudioProcessorParameter& parameter) const;

    /**
        Readable parameter IDs by VST3 ID, recovered from the "id" attributes of the plug-in's own
        state (a JUCE parameter tree) whose hash matches a listed parameter, plus "byps".
    */
    [[nodiscard]] std::map<juce::uint32, juce::String> getReadableParameterIds();

    //==============================================================================
    /** Processes one block in place (at most the prepared block size, the prepared channel count). */
    void processBlock (juce::AudioBuffer<float>& block, juce::MidiBuffer& midi);

    /**
        Renders a whole signal in blocks of the prepared size: returns the output, same length and
        channels as the input (input channels beyond the prepared count come back silent). MIDI event
        positions are samples from the start of the signal.
    */
    [[nodiscard]] juce::AudioBuffer<float> render (const juce::AudioBuffer<float>& input,
                                                   const juce::MidiBuffer& midi = {});

    //==============================================================================
    /** Runs the message loop for the given time, so that changes the plug-in posts (latency) arrive. */
    void pumpMessages (int milliseconds);

    /**
        Pumps the message loop until the condition holds or the timeout passes; true when it held.
        The condition is checked first, then every few milliseconds. Wait for what a check needs
        with this rather than for a fixed time: a loaded machine can take far longer than usual.
    */
    bool pumpMessagesUntil (const std::function<bool()>& condition, int timeoutMilliseconds);

    /** Pumps the message loop until the reported latency equals the expectation or the timeout passes; returns the
     * latency. */
    int waitForLatency (int expectedSamples, int timeoutMilliseconds = 2000);

    /** The latency the host has been told, in samples (pump first to see recent changes). */
    [[nodiscard]] int getLatencySamples() const { return instance->getLatencySamples(); }

    //==============================================================================
    /** The instance's state block as a host stores it (component and controller state). */
    [[nodiscard]] juce::MemoryBlock saveState();

    /** Restores a state block written by saveState. */
    void loadState (const juce::MemoryBlock& state);

private:
    PluginHost (std::unique_ptr<juce::VST3PluginFormat>, std::unique_ptr<juce::AudioPluginInstance>);

    std::unique_ptr<juce::VST3PluginFormat> format;
    std::unique_ptr<juce::AudioPluginInstance> instance;
    juce::AudioBuffer<float> blockBuffer;
    juce::MidiBuffer blockMidi;
    bool prepared = false;
    double preparedRate = 0.0;
    int preparedBlockSize = 0;
    int preparedChannels = 0;
};

/** Adds a note-on (and a note-off after the length when it is positive) at times in seconds, as sample positions. */
void addNote (juce::MidiBuffer& midi, double sampleRate, double timeSeconds, int noteNumber, int velocity,
              double lengthSeconds = 0.0);

} // namespace korvalith::host
