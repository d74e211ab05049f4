#include "editor/PresetStore.h"

#include "processor/PluginProcessor.h"

#include <algorithm>
#include <filesystem>
#include <system_error>

namespace
{
const juce::Identifier presetNameProperty { "preset_name" };

/** A state tree has no text content; a preset file's text elements are dropped before its tree is built. */
void removeTextElements (juce::XmlElement& element)
{
    element.deleteAllTextElements();

    for (auto* child : element.getChildIterator())
        removeTextElements (*child);
}

/** A preset file's name without its extension: a file called ".xml" has the empty name. */
juce::String presetNameOf (const juce::File& file)
{
    const auto fileName = file.getFileName();
    const auto dot = fileName.lastIndexOfChar ('.');
    return dot >= 0 ? fileName.substring (0, dot) : fileName;
}

/** True for a regular file, or a link to one: not a folder, device or pipe. */
bool isRegularFile (const juce::File& file)
{
    std::error_code error;
    return std::filesystem::is_regular_file (file.getFullPathName().toStdString(), error) && ! error;
}
} // namespace

const juce::String PresetStore::factoryDefaultName { "Factory Default" };

PresetStore::PresetStore (KorvalithAudioProcessor& p, juce::File folder)
    : processor (p)
    , applicationDataFolder (std::move (folder))
{
}

juce::File PresetStore::getUserApplicationDataFolder()
{
    return juce::File::getSpecialLocation (juce::File::userApplicationDataDirectory);
}

juce::File PresetStore::getPresetsFolder() const
{
    // Without a known base the folder would resolve to "/Korvalith/Presets" at the root of the file system.
    if (applicationDataFolder.getFullPathName().isEmpty())
        return {};

    auto folder = applicationDataFolder.getChildFile ("Korvalith").getChildFile ("Presets");

    if (! folder.isDirectory())
        (void) folder.createDirectory();

    return folder;
}

juce::String PresetStore::legalFileNameFor (const juce::String& presetName)
{
    auto legal = juce::File::createLegalFileName (presetName.trim()).trim();

#if JUCE_WINDOWS
    // Windows opens a device, not a file, for a name whose part before the first dot is a device
    // name ("CON", "nul.txt", "COM1"): such a name is kept with an underscore in front.
    static const juce::StringArray devices { "CON",  "PRN",  "AUX",  "NUL",  "COM1", "COM2", "COM3", "COM4",
                                             "COM5", "COM6", "COM7", "COM8", "COM9", "LPT1", "LPT2", "LPT3",
                                             "LPT4", "LPT5", "LPT6", "LPT7", "LPT8", "LPT9" };
    if (devices.contains (legal.upToFirstOccurrenceOf (".", false, false).trimEnd(), true))
        legal = juce::File::createLegalFileName ("_" + legal);
#endif

    return legal.isEmpty() ? juce::String ("Preset") : legal;
}

juce::File PresetStore::getPresetFile (const juce::String& presetName) const
{
    const auto folder = getPresetsFolder();

    if (folder == juce::File())
        return {};

    // Joined as text, not with getChildFile: that would read a name starting with "~" as a path
    // in a home folder.
    return juce::File (folder.getFullPathName() + juce::File::getSeparatorString() + legalFileNameFor (presetName)
                       + ".xml");
}

bool PresetStore::isInPresetsFolder (const juce::File& file) const
{
    const auto folder = getPresetsFolder();
    return folder != juce::File() && file.getParentDirectory() == folder;
}

std::vector<PresetEntry> PresetStore::listPresets() const
{
    std::vector<PresetEntry> entries { PresetEntry { factoryDefaultName, {}, 1 } };
    const auto folder = getPresetsFolder();

    if (folder == juce::File())
        return entries;

    auto files = folder.findChildFiles (juce::File::findFiles, false, "*.xml");

    std::sort (files.begin(), files.end(),
               [] (const juce::File& a, const juce::File& b)
               {
                   const auto nameA = presetNameOf (a);
                   const auto nameB = presetNameOf (b);
                   const auto order = nameA.compareIgnoreCase (nameB);
                   return order != 0 ? order < 0 : nameA.compare (nameB) < 0;
               });

    for (int index = 0; index < files.size(); ++index)
    {
        const auto name = presetNameOf (files.getReference (index));

        if (name.isNotEmpty())
            entries.push_back ({ name, files.getReference (index), index + 2 });
    }

    return entries;
}

bool PresetStore::writeState (const juce::File& file)
{
    // The copy is taken before "preset_name" changes, so the file carries the name of the preset
    // that was current before the save.
    const auto xml = processor.valueTreeState.copyState().createXml();

    // writeTo writes a temporary file beside the target and then replaces the target as a whole.
    return xml != nullptr && xml->writeTo (file);
}

juce::String PresetStore::save (const juce::String& presetName)
{
    const auto name = presetName.trim();

    if (name.isEmpty() || name == factoryDefaultName)
        return {};

    const auto file = getPresetFile (name);

    if (! isInPresetsFolder (file) || ! writeState (file))
        return {};

    const auto savedName = presetNameOf (file);
    processor.setStateProperty (presetNameProperty, savedName);
    return savedName;
}

juce::String PresetStore::save (const PresetEntry& entry)
{
    const auto name = entry.name.trim();

    if (name.isEmpty() || name == factoryDefaultName || ! isInPresetsFolder (entry.file) || ! writeState (entry.file))
        return {};

    processor.setStateProperty (presetNameProperty, entry.name);
    return entry.name;
}

std::unique_ptr<juce::XmlElement> PresetStore::readPresetXml (const juce::File& file) const
{
    if (! isRegularFile (file))
        return {};

    juce::FileInputStream stream (file);

    if (! stream.openedOk() || stream.getTotalLength() > maxPresetFileBytes)
        return {};

    // Bounded even if the file grows after the size check.
    juce::MemoryBlock data;
    stream.readIntoMemoryBlock (data, (ssize_t) maxPresetFileBytes + 1);

    if ((juce::int64) data.getSize() > maxPresetFileBytes)
        return {};

    auto* text = static_cast<const char*> (data.getData());
    auto size = data.getSize();

    if (size >= 3 && juce::CharPointer_UTF8::isByteOrderMark (text))
    {
        text += 3;
        size -= 3;
    }

    // Preset files are UTF-8; anything else is a damaged or foreign file.
    if (size == 0 || ! juce::CharPointer_UTF8::isValidString (text, (int) size))
        return {};

    return juce::parseXML (juce::String::fromUTF8 (text, (int) size));
}

bool PresetStore::loadFile (const juce::File& file, const juce::String& presetName)
{
    auto xml = readPresetXml (file);

    if (xml == nullptr || ! xml->getTagName().equalsIgnoreCase (processor.valueTreeState.state.getType().toString()))
        return false;

    removeTextElements (*xml);

    // The processor insists on the exact state type; a tree it refuses has not been loaded.
    if (! processor.replaceStateWithMigration (juce::ValueTree::fromXml (*xml)))
        return false;

    processor.setStateProperty (presetNameProperty, presetName);
    return true;
}

bool PresetStore::load (const PresetEntry& entry)
{
    if (entry.name.trim() == factoryDefaultName)
    {
        resetToFactoryDefault();
        return true;
    }

    return isInPresetsFolder (entry.file) && loadFile (entry.file, entry.name);
}

bool PresetStore::load (const juce::String& presetName)
{
    const auto name = presetName.trim();

    if (name == factoryDefaultName)
    {
        resetToFactoryDefault();
        return true;
    }

    if (name.isEmpty())
        return false;

    const auto file = getPresetFile (name);
    return isInPresetsFolder (file) && loadFile (file, name);
}

bool PresetStore::remove (const PresetEntry& entry)
{
    const auto name = entry.name.trim();

    if (name.isEmpty() || name == factoryDefaultName || ! isInPresetsFolder (entry.file))
        return false;

    // A file that cannot be deleted is left; the reset follows either way.
    if (isRegularFile (entry.file))
        (void) entry.file.deleteFile();

    resetToFactoryDefault();
    return true;
}

void PresetStore::resetToFactoryDefault()
{
    for (auto* parameter : processor.getParameters())
        parameter->setValueNotifyingHost (parameter->getDefaultValue());

    processor.setStateProperty (presetNameProperty, factoryDefaultName);
    processor.setSelectedBandUi (1);
}
