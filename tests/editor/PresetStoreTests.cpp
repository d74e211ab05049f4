/*
 * Tests PresetStore, which saves the processor's parameter state as XML files in a Presets folder
 * under an application-data base folder, lists those files after a fixed Factory Default entry,
 * and loads or deletes them. Each fixture test gets its own temporary base folder, a fresh
 * processor and a store bound to both. Helpers read parameter values back, build preset text from
 * the live state and list the folder tree, so a test can prove that nothing was written anywhere
 * else. The cases cover name cleaning, the file format, round trips between instances, refusal of
 * entries whose file lies outside the folder, and damaged or oversized files that must leave every
 * parameter finite and within its range.
 */
#include "support/TemporaryFolder.h"
#include <gtest/gtest.h>

#include "editor/PresetStore.h"
#include "processor/PluginProcessor.h"
#include "support/ProcessorTestUtils.h"

#if JUCE_LINUX
#include <linux/capability.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>
#endif

#include <cmath>
#include <filesystem>

using korvalith::test::getParameter;
using korvalith::test::setParameter;

namespace
{
// State property that holds the current preset's name; a saved file carries it as its preset_name
// attribute.
const juce::Identifier presetName { "preset_name" };

#if JUCE_LINUX
/** Removes, for the calling thread, the capabilities that let a privileged user write into a
    read-only folder, so a read-only folder refuses writes even when the tests run as root.
    Capabilities are per thread on Linux; the permitted set is kept, so they come back at the end. */
class ScopedWithoutFileOverrides
{
public:
    ScopedWithoutFileOverrides()
    {
        // If the current capabilities cannot be read, nothing is changed and changed stays false,
        // so the destructor restores nothing.
        if (syscall (SYS_capget, &header, saved) != 0)
            return;

        // Version 3 splits the capability bits over two 32-bit words, so both words are copied
        // before any bits are cleared.
        __user_cap_data_struct reduced[2] = { saved[0], saved[1] };

        // Only the effective bits are cleared; the permitted set still holds them, so the
        // destructor's capset can turn them back on. For example, capability 33 would clear bit 1
        // of word 1.
        for (const int capability : { CAP_DAC_OVERRIDE, CAP_DAC_READ_SEARCH, CAP_FOWNER })
            reduced[capability / 32].effective &= ~(1u << (capability % 32));

        // Records success, so that only a capset that really took effect is undone.
        changed = syscall (SYS_capset, &header, reduced) == 0;
    }

    ~ScopedWithoutFileOverrides()
    {
        if (changed)
            syscall (SYS_capset, &header, saved);
    }

private:
    // Version 3 header with pid 0, which means the calling thread.
    __user_cap_header_struct header { _LINUX_CAPABILITY_VERSION_3, 0 };
    // The thread's capabilities as they were before the change, restored in the destructor.
    __user_cap_data_struct saved[2] {};
    bool changed = false;
};
#endif

/** Every file below a folder, as paths relative to it, sorted. */
juce::StringArray listTree (const juce::File& folder)
{
    // Includes folders as well as files, and does not follow links, so a link to a device or to an
    // outside folder is listed rather than walked.
    juce::StringArray paths;

    for (const auto& entry : juce::RangedDirectoryIterator (folder, true, "*", juce::File::findFilesAndDirectories,
                                                            juce::File::FollowSymlinks::no))
        paths.add (entry.getFile().getRelativePathFrom (folder));

    // Sorted case-sensitively, so the joined result can be compared with an exact expected string.
    paths.sort (false);
    return paths;
}

/** True when every parameter's live value is finite and within its range. */
::testing::AssertionResult allParametersFiniteAndInRange (KorvalithAudioProcessor& processor)
{
    for (auto* parameter : processor.getParameters())
    {
        // Every parameter must be ranged; a parameter without a range fails the check rather than
        // being skipped.
        auto* ranged = dynamic_cast<juce::RangedAudioParameter*> (parameter);

        if (ranged == nullptr)
            return ::testing::AssertionFailure() << "parameter without a range";

        const auto& range = ranged->getNormalisableRange();
        const auto value = getParameter (processor, ranged->paramID);

        // Stops at the first bad value, and the message gives that parameter's id and value.
        if (! std::isfinite (value) || value < range.start || value > range.end)
            return ::testing::AssertionFailure() << ranged->paramID << " = " << value;
    }

    return ::testing::AssertionSuccess();
}

/** Every parameter's plain value, in host-index order. */
std::vector<float> parameterValues (KorvalithAudioProcessor& processor)
{
    std::vector<float> values;

    // The whole vectors are compared with ==, so one changed parameter makes two snapshots
    // unequal.
    for (auto* parameter : processor.getParameters())
        values.push_back (getParameter (processor, static_cast<juce::RangedAudioParameter*> (parameter)->paramID));

    return values;
}

// Members are built in declaration order: base and folder first, then the processor, then the
// store that needs both.
class PresetStoreTest : public ::testing::Test
{
protected:
    // The store does not create the base folder itself, so each test starts from an existing,
    // empty base.
    void SetUp() override { ASSERT_TRUE (base.createDirectory()); }

    // Restores write permission in case a test left the Presets folder read-only (0555); without
    // this, deleteRecursively could not remove its contents.
    void TearDown() override
    {
#if JUCE_LINUX
        if (folder.isDirectory())
            ::chmod (folder.getFullPathName().toRawUTF8(), 0755);
#endif

        base.deleteRecursively();
    }

    /** The processor's state as preset-file text, with one parameter changed. */
    juce::String stateTextWith (const juce::String& id, float value, const juce::String& rootTag = "Parameters")
    {
        // Starts from a copy of the live state, so the processor itself is not changed.
        auto state = processor.valueTreeState.copyState();
        // Sets the value on the child whose id matches.
        state.getChildWithProperty ("id", id).setProperty ("value", value, nullptr);
        auto xml = state.createXml();
        // Renaming the root lets a test build a file whose tag is wrong but whose parameters are
        // valid.
        xml->setTagName (rootTag);
        return xml->toString();
    }

    // Looks the entry up in a fresh listing, so it carries the file and item ID the store itself
    // assigned.
    PresetEntry entryNamed (const juce::String& name)
    {
        for (const auto& entry : store.listPresets())
            if (entry.name == name)
                return entry;

        // A non-fatal failure: the test goes on with a default entry, which the store's own checks
        // then refuse.
        ADD_FAILURE() << "no entry " << name;
        return {};
    }

    // A fresh application-data folder per test: the user's own is never touched.
    const juce::File base = korvalith::test::createUniqueFolder ("korvalith-preset-test");
    const juce::File folder = base.getChildFile ("Korvalith").getChildFile ("Presets");
    KorvalithAudioProcessor processor;
    PresetStore store { processor, base };
};
} // namespace

//==============================================================================
TEST_F (PresetStoreTest, CreatesTheFolderWithItsParents)
{
    // Building the store does not create the folder; asking for it does, with every missing
    // parent.
    ASSERT_FALSE (base.getChildFile ("Korvalith").exists());

    EXPECT_EQ (store.getPresetsFolder(), folder);
    EXPECT_TRUE (folder.isDirectory());
}

TEST (PresetStore, EmptyApplicationDataFolderIsRefused)
{
    // Resolving against an empty base would put the folder at /Korvalith/Presets (on Windows, at
    // the root of the current drive).
#if JUCE_WINDOWS
    const juce::File rootFolder (juce::File::getCurrentWorkingDirectory().getFullPathName().substring (0, 2)
                                 + "\\Korvalith");
#else
    // The path an empty base would resolve to, checked afterwards to prove that nothing was
    // created there.
    const juce::File rootFolder ("/Korvalith");
#endif
    // If the folder already existed, its presence proves nothing, so the final check is made only
    // when it was absent.
    const bool existedBefore = rootFolder.exists();

    KorvalithAudioProcessor processor;
    PresetStore store (processor, juce::File());
    setParameter (processor, "drive_1", 40.0f);

    // Every path query gives an empty File, every save gives an empty name, every load fails, and
    // only Factory Default is listed.
    EXPECT_EQ (store.getPresetsFolder(), juce::File());
    EXPECT_EQ (store.getPresetFile ("A"), juce::File());
    EXPECT_TRUE (store.save ("A").isEmpty());
    EXPECT_FALSE (store.load ("A"));
    ASSERT_EQ (store.listPresets().size(), 1u);
    EXPECT_EQ (store.listPresets()[0].name, PresetStore::factoryDefaultName);

    if (! existedBefore)
    {
        EXPECT_FALSE (rootFolder.exists());
    }
}

TEST_F (PresetStoreTest, ListsFactoryDefaultFirstThenNamesIgnoringCase)
{
    ASSERT_TRUE (store.getPresetsFolder().isDirectory());
    // Only the four names with a non-empty stem and an .xml extension are expected in the listing;
    // notes.txt and the folder named folder.xml are left out.
    for (const auto* name : { "gamma.xml", "Beta.xml", "alpha.xml", ".xml", "notes.txt", "a.b.xml" })
        ASSERT_TRUE (folder.getChildFile (name).replaceWithText ("<Parameters/>"));
    ASSERT_TRUE (folder.getChildFile ("folder.xml").createDirectory());
    // A preset inside a subfolder is not listed, so the listing does not recurse.
    ASSERT_TRUE (folder.getChildFile ("folder.xml").getChildFile ("nested.xml").replaceWithText ("<Parameters/>"));

    const auto entries = store.listPresets();

    // ".xml" sorts first with an empty name: it is not listed but uses up item ID 2.
    const std::vector<std::pair<juce::String, int>> expected {
        { "Factory Default", 1 }, { "a.b", 3 }, { "alpha", 4 }, { "Beta", 5 }, { "gamma", 6 }
    };
    // Order ignores case, and '.' sorts before 'l', so "a.b" comes before "alpha", then "Beta" and
    // "gamma".
    ASSERT_EQ (entries.size(), expected.size());

    for (size_t i = 0; i < expected.size(); ++i)
    {
        EXPECT_EQ (entries[i].name, expected[i].first);
        EXPECT_EQ (entries[i].itemId, expected[i].second);
        // Factory Default is skipped here because it has no file of its own.
        if (i > 0)
        {
            EXPECT_EQ (entries[i].file, folder.getChildFile (expected[i].first + ".xml"));
        }
    }
}

TEST (PresetStore, LegalFileNames)
{
    const juce::String long130 = juce::String::repeatedString ("x", 130);
    // 125 y's plus ".tail" (5 characters) make 130.
    const juce::String longWithTail = juce::String::repeatedString ("y", 125) + ".tail"; // 130 characters

    // Each legal name must also fit within 128 characters.
    const struct
    {
        juce::String name, fileName;
    } cases[] = {
        { "My: Preset?", "My Preset" },
        { "???", "Preset" },
        { "   ", "Preset" },
        { "  spaced out  ", "spaced out" },
        { "Lead ?", "Lead" }, // trimmed again once the illegal characters are gone
        { "a,b", "ab" },
        { "\"#@,;:<>*^|?\\/", "Preset" },
        { long130, long130.substring (0, 128) },
        // A dot near the end keeps the part from it whole.
        { longWithTail, juce::String::repeatedString ("y", 123) + ".tail" },
        { "~root", "~root" },
        { "../../etc/passwd", "....etcpasswd" },
    };

    for (const auto& c : cases)
    {
        EXPECT_EQ (PresetStore::legalFileNameFor (c.name), c.fileName) << c.name;
        EXPECT_LE (PresetStore::legalFileNameFor (c.name).length(), 128);
    }

#if JUCE_WINDOWS
    // Names Windows reserves for devices (in any case, before the first dot) are kept with an
    // underscore in front; longer names that only start like one are left alone.
    const struct
    {
        juce::String name, fileName;
    } windowsCases[] = {
        { "CON", "_CON" },
        { "nul", "_nul" },
        { "Com1", "_Com1" },
        { "lpt9.old", "_lpt9.old" },
        { "aux?", "_aux" },
        { "CONSOLE", "CONSOLE" },
        { "COM10", "COM10" },
        // Cut to 128 characters first, then kept with the underscore and cut again.
        { "nul." + juce::String::repeatedString ("x", 126), "_nul." + juce::String::repeatedString ("x", 123) },
    };

    // Worked case: "nul." plus 126 x's is 130 characters; it is cut to 128 ("nul." plus 124 x's),
    // the underscore makes 129, and a second cut leaves "_nul." plus 123 x's.
    for (const auto& c : windowsCases)
        EXPECT_EQ (PresetStore::legalFileNameFor (c.name), c.fileName) << c.name;
#endif
}

#if JUCE_WINDOWS
// Presets live in the user's application-data folder (%APPDATA%), under Korvalith\Presets.
TEST (PresetStore, WindowsFolderIsUnderTheRoamingApplicationData)
{
    const auto appData = juce::SystemStats::getEnvironmentVariable ("APPDATA", {});
    ASSERT_TRUE (appData.isNotEmpty());
    // The store is given the base folder and adds Korvalith\Presets to it.
    EXPECT_EQ (PresetStore::getUserApplicationDataFolder(), juce::File (appData));

    KorvalithAudioProcessor processor;
    PresetStore store { processor, PresetStore::getUserApplicationDataFolder() };
    EXPECT_EQ (store.getPresetsFolder().getFullPathName(), appData + "\\Korvalith\\Presets");
    EXPECT_TRUE (store.getPresetsFolder().isDirectory());
}
#endif

TEST_F (PresetStoreTest, SaveWritesTheStateAndRecordsTheLegalName)
{
    setParameter (processor, "drive_2", 37.0f);

    // The returned name is the cleaned one, and both the file name and the recorded preset name
    // use it.
    EXPECT_EQ (store.save ("My: Preset?"), "My Preset");

    const auto file = folder.getChildFile ("My Preset.xml");
    ASSERT_TRUE (file.existsAsFile());
    EXPECT_EQ (processor.getStateProperty (presetName).toString(), "My Preset");

    juce::MemoryBlock bytes;
    ASSERT_TRUE (file.loadFileAsData (bytes));
    const auto text = bytes.toString();
    // The file starts with an XML declaration and uses CR LF line endings throughout.
    EXPECT_TRUE (text.startsWith ("<?xml version=\"1.0\" encoding=\"UTF-8\"?>\r\n"));
    // Once every CR LF pair is removed, no bare LF or bare CR may be left.
    EXPECT_EQ (text.replace ("\r\n", "").indexOfChar ('\n'), -1) << "every line ends in CR LF";
    EXPECT_EQ (text.replace ("\r\n", "").indexOfChar ('\r'), -1);

    const auto xml = juce::parseXML (text);
    ASSERT_NE (xml, nullptr);
    EXPECT_EQ (xml->getTagName(), "Parameters");
    EXPECT_EQ (xml->getIntAttribute ("korvalith_dyn_law"), 2);
    // Each of the 56 children is a PARAM element with an id and a value.
    EXPECT_EQ (xml->getNumChildElements(), 56);

    int params = 0;
    for (auto* child : xml->getChildWithTagNameIterator ("PARAM"))
    {
        ++params;
        EXPECT_TRUE (child->hasAttribute ("id"));
        EXPECT_TRUE (child->hasAttribute ("value"));
    }
    EXPECT_EQ (params, 56);
    EXPECT_DOUBLE_EQ (xml->getChildByAttribute ("id", "drive_2")->getDoubleAttribute ("value"), 37.0);

    // The file carries the name that was current before the save: none for the first.
    EXPECT_FALSE (xml->hasAttribute ("preset_name"));
    // Because the first save recorded "My Preset", the second file carries that name.
    EXPECT_EQ (store.save ("Second"), "Second");
    EXPECT_EQ (juce::parseXML (folder.getChildFile ("Second.xml"))->getStringAttribute ("preset_name"), "My Preset");
}

TEST_F (PresetStoreTest, FactoryDefaultIsNeverSavedOrDeleted)
{
    // Names are compared after trimming, so padded forms of Factory Default are refused, and so is
    // an empty name.
    EXPECT_TRUE (store.save ("Factory Default").isEmpty());
    EXPECT_TRUE (store.save ("  Factory Default ").isEmpty());
    EXPECT_TRUE (store.save ("").isEmpty());
    // The Factory Default entry from the listing is refused for saving and for removal alike.
    EXPECT_TRUE (store.save (store.listPresets()[0]).isEmpty());
    EXPECT_FALSE (store.remove (store.listPresets()[0]));
    // Proves that none of the refused calls left a file behind.
    EXPECT_EQ (listTree (folder).size(), 0);

    // The same words in another case are an ordinary name.
    EXPECT_EQ (store.save ("factory default"), "factory default");
    EXPECT_TRUE (folder.getChildFile ("factory default.xml").existsAsFile());
}

TEST_F (PresetStoreTest, LoadRestoresParametersBandAndName)
{
    setParameter (processor, "drive_1", 55.0f);
    setParameter (processor, "mode_3", 2.0f);
    setParameter (processor, "cross_1", 180.0f);
    processor.setSelectedBandUi (3);
    ASSERT_EQ (store.save ("Saved"), "Saved");
    const auto saved = parameterValues (processor);

    // Resets, changes a value and saves another preset, so the current name and the values both
    // differ before the load.
    store.resetToFactoryDefault();
    setParameter (processor, "drive_4", 90.0f);
    store.save ("Other");
    // Guards the check below: the load must really change something.
    ASSERT_NE (parameterValues (processor), saved);

    EXPECT_TRUE (store.load (entryNamed ("Saved")));
    EXPECT_EQ (parameterValues (processor), saved);
    // The selected band is stored in the preset and restored with it.
    EXPECT_EQ (processor.selectedBand.load(), 3);
    EXPECT_EQ (processor.getStateProperty (presetName).toString(), "Saved");

    // Rewriting the shown preset keeps its file and name.
    setParameter (processor, "drive_1", 12.0f);
    // Saving through the entry writes the entry's own file.
    EXPECT_EQ (store.save (entryNamed ("Saved")), "Saved");
    store.resetToFactoryDefault();
    EXPECT_TRUE (store.load ("Saved"));
    EXPECT_FLOAT_EQ (getParameter (processor, "drive_1"), 12.0f);
}

TEST_F (PresetStoreTest, FactoryDefaultResetsEveryParameterAndSelectsBandOne)
{
    // Each parameter is set to the end of its range opposite its default, so no parameter starts
    // at its default.
    for (auto* parameter : processor.getParameters())
        parameter->setValueNotifyingHost (parameter->getDefaultValue() > 0.5f ? 0.0f : 1.0f);
    processor.setSelectedBandUi (3);
    // Other state properties are expected to survive a factory reset; only the parameters, the
    // band and the preset name change.
    processor.setStateProperty ("ui_scale", 1.5);
    processor.setStateProperty ("custom_ir_path", "/somewhere/ir.wav");

    // Loading the Factory Default entry resets every parameter to its default, selects band 1 and
    // records the name "Factory Default".
    EXPECT_TRUE (store.load (store.listPresets()[0]));

    for (auto* parameter : processor.getParameters())
        EXPECT_EQ (parameter->getValue(), parameter->getDefaultValue()) << parameter->getName (64);
    EXPECT_EQ (processor.selectedBand.load(), 1);
    EXPECT_EQ (processor.getStateProperty (presetName).toString(), "Factory Default");
    EXPECT_EQ ((double) processor.getStateProperty ("ui_scale"), 1.5);
    EXPECT_EQ (processor.getStateProperty ("custom_ir_path").toString(), "/somewhere/ir.wav");
}

TEST_F (PresetStoreTest, DeleteRemovesTheFileAndResets)
{
    setParameter (processor, "drive_1", 70.0f);
    ASSERT_EQ (store.save ("Doomed"), "Doomed");
    ASSERT_EQ (store.save ("Kept"), "Kept");

    // Removing a preset also resets to Factory Default, so drive_1 returns to 0.
    EXPECT_TRUE (store.remove (entryNamed ("Doomed")));

    EXPECT_FALSE (folder.getChildFile ("Doomed.xml").exists());
    EXPECT_TRUE (folder.getChildFile ("Kept.xml").existsAsFile());
    EXPECT_FLOAT_EQ (getParameter (processor, "drive_1"), 0.0f);
    EXPECT_EQ (processor.getStateProperty (presetName).toString(), "Factory Default");
    // Factory Default plus Kept.
    EXPECT_EQ (store.listPresets().size(), 2u);
}

TEST_F (PresetStoreTest, FailedWriteLeavesTheOldFileWholeAndNoTemporaryFile)
{
#if ! JUCE_LINUX
    GTEST_SKIP() << "makes the folder read-only with POSIX permissions, which Windows folders do not have";
#else
    setParameter (processor, "drive_1", 10.0f);
    ASSERT_EQ (store.save ("A"), "A");
    const auto file = folder.getChildFile ("A.xml");
    const auto before = file.loadFileAsString();

    setParameter (processor, "drive_1", 20.0f);
    // A name that a failed save must not replace.
    processor.setStateProperty (presetName, "Unchanged");
    // Makes the folder read-only; TearDown restores 0755 even if an assertion below ends the test
    // early.
    ASSERT_EQ (::chmod (folder.getFullPathName().toRawUTF8(), 0555), 0);

    {
        ScopedWithoutFileOverrides readOnlyForThisThread;
        // Proves the folder really refuses writes before any store call is judged.
        ASSERT_FALSE (folder.getChildFile ("probe").create().wasOk()) << "the folder must refuse writes";

        // Both saving by name and saving through the entry must fail and return an empty name.
        EXPECT_TRUE (store.save ("A").isEmpty());
        EXPECT_TRUE (store.save (entryNamed ("A")).isEmpty());
    }

    // The old file is left whole, and the only file in the folder is still A.xml, so no temporary
    // file was left behind.
    EXPECT_EQ (file.loadFileAsString(), before);
    EXPECT_EQ (listTree (folder), juce::StringArray ("A.xml"));
    EXPECT_EQ (processor.getStateProperty (presetName).toString(), "Unchanged");
#endif
}

TEST_F (PresetStoreTest, ListedEntriesLoadAndDeleteTheirOwnFile)
{
    ASSERT_TRUE (store.getPresetsFolder().isDirectory());
    // "a,b" cleans to "ab", so these two files would collide if a load went by name; the entry
    // keeps its own file.
    ASSERT_TRUE (folder.getChildFile ("a,b.xml").replaceWithText (stateTextWith ("drive_1", 33.0f)));
    ASSERT_TRUE (folder.getChildFile ("ab.xml").replaceWithText (stateTextWith ("drive_1", 66.0f)));
    // A name with outer spaces would be trimmed by the cleaning; its entry still reaches this
    // exact file.
    ASSERT_TRUE (folder.getChildFile (" padded .xml").replaceWithText (stateTextWith ("drive_1", 44.0f)));

    EXPECT_TRUE (store.load (entryNamed ("a,b")));
    EXPECT_FLOAT_EQ (getParameter (processor, "drive_1"), 33.0f);
    EXPECT_EQ (processor.getStateProperty (presetName).toString(), "a,b");

    EXPECT_TRUE (store.load (entryNamed (" padded ")));
    EXPECT_FLOAT_EQ (getParameter (processor, "drive_1"), 44.0f);

    EXPECT_TRUE (store.remove (entryNamed ("a,b")));
    // Removal follows the entry's file, so ab.xml is left in place.
    EXPECT_FALSE (folder.getChildFile ("a,b.xml").exists());
    EXPECT_TRUE (folder.getChildFile ("ab.xml").existsAsFile());
}

TEST_F (PresetStoreTest, HostileNamesStayInsideTheFolder)
{
    const char* names[] = { "~",  "~root", "~/evil",     "../evil",   "../../../../tmp/evil", "/etc/passwd",
                            "..", ".",     "\\..\\evil", "a/../../b", "~root/.bashrc",        "$HOME" };
    ASSERT_TRUE (store.getPresetsFolder().isDirectory());

    for (const auto* name : names)
    {
        SCOPED_TRACE (name);
        // Whatever the name, the resolved file must sit directly inside the Presets folder.
        const auto file = store.getPresetFile (name);
        ASSERT_EQ (file.getParentDirectory(), folder) << file.getFullPathName();

        const auto saved = store.save (name);
        ASSERT_FALSE (saved.isEmpty());
        EXPECT_TRUE (file.existsAsFile());
        EXPECT_TRUE (store.load (name));
        // Removed by the cleaned name that save returned, since the listing shows that name.
        EXPECT_TRUE (store.remove (entryNamed (saved)));
        EXPECT_FALSE (file.exists());
    }

    // Nothing was written beside the preset folder.
    EXPECT_EQ (listTree (base).joinIntoString ("|"),
               "Korvalith|Korvalith" + juce::File::getSeparatorString() + "Presets");
}

TEST_F (PresetStoreTest, EntriesWhoseFileIsOutsideTheFolderAreRefused)
{
    ASSERT_TRUE (store.getPresetsFolder().isDirectory());
    setParameter (processor, "drive_1", 25.0f);
    const auto outside = base.getChildFile ("outside.xml");
    const auto outsideText = stateTextWith ("drive_1", 90.0f);
    ASSERT_TRUE (outside.replaceWithText (outsideText));
    ASSERT_TRUE (folder.getChildFile ("sub").createDirectory());
    const auto nested = folder.getChildFile ("sub").getChildFile ("nested.xml");
    ASSERT_TRUE (nested.replaceWithText (outsideText));

    // Item ID 2 is arbitrary; the store must refuse these entries because of their files, whatever
    // their IDs.
    const PresetEntry hostile[] = {
        { "outside", outside, 2 },
        { "dotdot", juce::File (folder.getFullPathName() + "/../../outside.xml"), 2 },
        { "nested", nested, 2 },
        { "none", juce::File(), 2 },
    };

    // Every entry must fail to load, to save and to remove.
    for (const auto& entry : hostile)
    {
        SCOPED_TRACE (entry.name);
        EXPECT_FALSE (store.load (entry));
        EXPECT_TRUE (store.save (entry).isEmpty());
        EXPECT_FALSE (store.remove (entry));
    }

    // Neither outside file was overwritten, and the live value of drive_1 is unchanged.
    EXPECT_EQ (outside.loadFileAsString(), outsideText);
    EXPECT_EQ (nested.loadFileAsString(), outsideText);
    EXPECT_FLOAT_EQ (getParameter (processor, "drive_1"), 25.0f);
}

TEST_F (PresetStoreTest, HostileFilesLeaveParametersFiniteAndInRange)
{
    ASSERT_TRUE (store.getPresetsFolder().isDirectory());
    const auto valid = stateTextWith ("drive_1", 61.0f);

    // Valid state padded past the size limit: reading it whole would load it.
    auto huge = valid.replace ("</Parameters>", "");
    // Pads the text to exactly maxPresetFileBytes characters, then adds the closing tag, so the
    // file ends up larger than the limit by the tag's length; the ASSERT_GT below confirms this.
    huge += juce::String::repeatedString (" ", (int) PresetStore::maxPresetFileBytes - huge.length()) + "</Parameters>";

    auto nanText = stateTextWith ("drive_1", 61.0f);
    // Each pass parses the text again and sets one more parameter's value to "nan".
    for (const auto* id : { "drive_2", "mix_1", "trim_in", "cross_1", "bands" })
    {
        const auto xml = juce::parseXML (nanText);
        xml->getChildByAttribute ("id", id)->setAttribute ("value", "nan");
        nanText = xml->toString();
    }
    // A value too large for a float, for hpf_freq only, if the text holds exactly that attribute.
    nanText = nanText.replace ("id=\"hpf_freq\" value=\"20.0\"", "id=\"hpf_freq\" value=\"1e999\"");

    // Puts a text node in front of each PARAM element; such a file is still expected to load.
    const juce::String withText = valid.replace ("<PARAM ", "stray text<PARAM ", false);

    const struct
    {
        const char* fileName;
        juce::String content;
        bool loads;
    } cases[] = {
        { "valid.xml", valid, true },
        { "huge.xml", huge, false },
        { "broken.xml", valid.dropLastCharacters (20), false },
        { "empty.xml", {}, false },
        { "notxml.xml", "just text", false },
        { "lowercase.xml", stateTextWith ("drive_1", 61.0f, "parameters"), false },
        { "othertag.xml", stateTextWith ("drive_1", 61.0f, "Preset"), false },
        { "nan.xml", nanText, true },
        { "textelements.xml", withText, true },
    };

    for (const auto& c : cases)
        ASSERT_TRUE (folder.getChildFile (c.fileName).replaceWithText (c.content));

    ASSERT_GT (folder.getChildFile ("huge.xml").getSize(), PresetStore::maxPresetFileBytes);

    // Not UTF-8, a device behind a link and a folder with a preset's name.
    const char latin1[] = "<Parameters preset_name=\"caf\xe9\"/>";
    ASSERT_TRUE (folder.getChildFile ("latin1.xml").replaceWithData (latin1, sizeof (latin1) - 1));
#if JUCE_LINUX
    ASSERT_TRUE (juce::File ("/dev/zero").createSymbolicLink (folder.getChildFile ("zero.xml"), true));
#endif
    ASSERT_TRUE (folder.getChildFile ("dir.xml").createDirectory());

    // Resets and records the name "before" each time, so a failed load can be seen to have left
    // both the values and the name untouched.
    auto check = [this] (const juce::String& name, bool loads)
    {
        SCOPED_TRACE (name);
        store.resetToFactoryDefault();
        processor.setStateProperty (presetName, "before");

        EXPECT_EQ (store.load (name), loads);
        EXPECT_TRUE (allParametersFiniteAndInRange (processor));
        // Only a successful load records the preset's name.
        EXPECT_EQ (processor.getStateProperty (presetName).toString(), loads ? name : "before");
        if (! loads)
        {
            // After a refused file, drive_1 stays at its factory value.
            EXPECT_FLOAT_EQ (getParameter (processor, "drive_1"), 0.0f);
        }
    };

    for (const auto& c : cases)
        check (juce::File::createFileWithoutCheckingPath (c.fileName).getFileNameWithoutExtension(), c.loads);

    // Invalid UTF-8, a link to an endless device and a folder with an .xml name must all be
    // refused.
    check ("latin1", false);
#if JUCE_LINUX
    check ("zero", false);
#endif
    check ("dir", false);

    // Damaged values take their defaults; the rest of the file still loads.
    store.load ("nan");
    // After the NaN file loads, drive_1 keeps its good value and mix_1 is expected at 100.
    EXPECT_FLOAT_EQ (getParameter (processor, "drive_1"), 61.0f);
    EXPECT_FLOAT_EQ (getParameter (processor, "mix_1"), 100.0f);
}

TEST_F (PresetStoreTest, PresetFromOneInstanceLoadsIntoAnother)
{
    // A deterministic spread of values over every parameter's range.
    juce::Random random (20261216);
    // Values are normalised within 0 to 1, so every parameter lands inside its own range; the
    // fixed seed makes the run repeatable.
    for (auto* parameter : processor.getParameters())
        parameter->setValueNotifyingHost (random.nextFloat());
    processor.setSelectedBandUi (2);
    ASSERT_EQ (store.save ("Shared"), "Shared");

    KorvalithAudioProcessor other;
    // The second store uses the same base, so it sees the file the first store saved.
    PresetStore otherStore (other, base);
    // The entry comes from the first store's listing and is loaded through the second store.
    ASSERT_TRUE (otherStore.load (entryNamed ("Shared")));

    EXPECT_EQ (parameterValues (other), parameterValues (processor));
    EXPECT_EQ (other.selectedBand.load(), 2);
}
