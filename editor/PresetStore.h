#pragma once

#include <juce_audio_processors/juce_audio_processors.h>

#include <vector>

class KorvalithAudioProcessor;

/** One entry of the preset list: the name shown and the file behind it (no file for "Factory Default"). */
struct PresetEntry
{
    juce::String name;
    juce::File file;
    /** The list position the entry occupies: 1 for "Factory Default", then 2, 3, ... in sorted order. */
    int itemId = 0;
};

/**
    The user's presets: one XML file per preset, holding the processor's whole state tree, in the
    folder "Korvalith/Presets" under an application-data folder.

    The store lists, saves, loads and deletes presets and resets the processor to "Factory
    Default"; the editor only shows the list and forwards the user's choices. Every file it
    touches lies directly in the preset folder: names are made legal file names, and a file whose
    parent is not the preset folder is refused. Failures are silent: each operation reports
    success and otherwise leaves the plug-in as it was.

    Message thread only.
*/
class PresetStore
{
public:
    /** The built-in first entry, which resets every parameter. Compared exactly. */
    static const juce::String factoryDefaultName;

    /** Preset files larger than this are refused unread: a state tree is a few kilobytes. */
    static constexpr juce::int64 maxPresetFileBytes = 1 << 20;

    /** A store for a processor whose preset folder lies under the given application-data
        folder; by default the user's. An empty folder (no application-data folder known) gives
        a store without a preset folder, on which every operation fails. */
    explicit PresetStore (KorvalithAudioProcessor& processor,
                          juce::File applicationDataFolder = getUserApplicationDataFolder());

    /** The user's application-data folder (on Linux ~/.config); the empty file when unknown. */
    [[nodiscard]] static juce::File getUserApplicationDataFolder();

    /** The preset folder, created with any missing parent when it does not exist (a failure to
        create it is ignored). The empty file when the store has no application-data folder. */
    [[nodiscard]] juce::File getPresetsFolder() const;

    /** The file name, without ".xml", that a preset name is saved under: the name trimmed, made a
        legal file name (at most 128 characters) and trimmed again; "Preset" when nothing is left. */
    [[nodiscard]] static juce::String legalFileNameFor (const juce::String& presetName);

    /** The file a preset name is saved under, directly in the preset folder, whether or not it
        exists; the empty file when there is no preset folder. */
    [[nodiscard]] juce::File getPresetFile (const juce::String& presetName) const;

    /** "Factory Default" first, then one entry per ".xml" file directly in the preset folder,
        sorted by name ignoring case. A file called ".xml" has an empty name and is left out, but
        still uses up its item ID. */
    [[nodiscard]] std::vector<PresetEntry> listPresets() const;

    /** Saves the current state under a typed name. Returns the name the file carries (the legal
        file name), or an empty string when nothing was saved: an empty name, "Factory Default",
        or a failed write. On success "preset_name" becomes that name. */
    juce::String save (const juce::String& presetName);

    /** Saves the current state over the file of a listed preset. Returns the entry's name, or an
        empty string when nothing was saved ("Factory Default", a file outside the folder, a
        failed write). On success "preset_name" becomes the entry's name. */
    juce::String save (const PresetEntry& entry);

    /** Loads a listed preset (its own file, as listed). "Factory Default" resets every
        parameter. Returns true when the processor took the preset's state; then "preset_name"
        holds the entry's name and the processor's selected band is the preset's. */
    bool load (const PresetEntry& entry);

    /** Loads a preset by name: "Factory Default", or the file the name is saved under. */
    bool load (const juce::String& presetName);

    /** Deletes a listed preset's file and resets the processor to "Factory Default". Returns false,
        and does nothing, for "Factory Default", an empty name or a file outside the folder. */
    bool remove (const PresetEntry& entry);

    /** Sets every parameter to its default with host notification, records "Factory Default" as
        the preset name and selects band 1. Other state properties stay as they are. */
    void resetToFactoryDefault();

private:
    /** True when a file lies directly in the preset folder (and there is one). */
    [[nodiscard]] bool isInPresetsFolder (const juce::File& file) const;
    /** Parses a preset file; null when it is missing, not a regular file, too large or not XML. */
    [[nodiscard]] std::unique_ptr<juce::XmlElement> readPresetXml (const juce::File& file) const;
    bool writeState (const juce::File& file);
    bool loadFile (const juce::File& file, const juce::String& presetName);

    KorvalithAudioProcessor& processor;
    juce::File applicationDataFolder;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (PresetStore)
};
