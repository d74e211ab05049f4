/*
 * Tests the editor's preset header: saving, loading and deleting presets through the preset box,
 * the name field and the save and delete buttons. PresetEditorFixture checks that the presets
 * folder lies under the temporary folder, empties it, and reopens the window so the list holds
 * only "Factory Default". Its pick helper selects an item by its text and notifies synchronously,
 * so the preset has loaded when it returns. The tests check the files on disk, the box text,
 * parameter values, the shown band and the "preset_name" state property.
 */
#include "EditorTestSupport.h"

#include <stdexcept>

using korvalith::test::EditorFixture;

namespace
{
struct PresetEditorFixture : EditorFixture
{
    PresetEditorFixture()
    {
        folder = editorStore().getPresetsFolder();

        // The test run's home is a temporary folder; never clear a user's presets.
        if (! folder.isAChildOf (juce::File::getSpecialLocation (juce::File::tempDirectory)))
            throw std::runtime_error ("preset folder outside the temporary folder: "
                                      + folder.getFullPathName().toStdString());

        // Deletes every file at the top level of the folder, not recursively, so each test starts
        // with no saved presets.
        for (const auto& file : folder.findChildFiles (juce::File::findFiles, false, "*"))
            file.deleteFile();
        refresh();
    }

    PresetStore editorStore() { return PresetStore (processor); }
    // Needed after writing preset files straight to the folder, as the window's list does not pick
    // them up on its own.
    void refresh()
    {
        // Reopening the window rebuilds the list.
        close();
        editor = std::make_unique<KorvalithAudioProcessorEditor> (processor);
    }

    juce::ComboBox& box() { return widgetAs<juce::ComboBox> ("presetBox"); }
    juce::TextEditor& nameField() { return widgetAs<juce::TextEditor> ("presetNameEditor"); }
    // Calls the button's handler directly, with no mouse event or visible window.
    void click (const char* name) { widgetAs<juce::Button> (name).onClick(); }
    void pick (const juce::String& text)
    {
        // An id of 0 means no item has that text; a failed assertion there leaves only pick, not
        // the calling test.
        const auto id = KorvalithAudioProcessorEditor::findItemIdForText (box(), text);
        ASSERT_NE (id, 0) << text;
        // Synchronous notification makes the load finish before the next check.
        box().setSelectedId (id, juce::sendNotificationSync);
    }

    juce::File folder;
};
} // namespace

TEST (EditorPresets, UsersConfigFolderIsNotTouchedByTests)
{
    // The test run's home, and so the application-data folder, is a temporary folder.
    EXPECT_TRUE (PresetStore::getUserApplicationDataFolder().isAChildOf (
        juce::File::getSpecialLocation (juce::File::tempDirectory)));
}

TEST (EditorPresets, SaveLoadAndDeleteThroughTheHeader)
{
    PresetEditorFixture f;
    ASSERT_EQ (f.box().getText(), "Factory Default");

    f.set ("drive_2", 64.0f);
    f.processor.setSelectedBandUi (2);
    // The colon and question mark are dropped from the saved name, as the file and box text below
    // show.
    f.nameField().setText ("My: Preset?");
    f.click ("savePresetButton");

    EXPECT_TRUE (f.folder.getChildFile ("My Preset.xml").existsAsFile());
    EXPECT_EQ (f.box().getText(), "My Preset");
    EXPECT_TRUE (f.nameField().isEmpty());
    // Two items: "Factory Default" and the new preset.
    EXPECT_EQ (f.box().getNumItems(), 2);

    // Factory Default resets and selects band 1.
    f.pick ("Factory Default");
    EXPECT_FLOAT_EQ (f.parameter ("drive_2"), 0.0f);
    EXPECT_EQ (f.editor->getCurrentBand(), 1);

    // Picking the preset brings back its values and band.
    f.pick ("My Preset");
    EXPECT_FLOAT_EQ (f.parameter ("drive_2"), 64.0f);
    EXPECT_EQ (f.editor->getCurrentBand(), 2);
    EXPECT_EQ (f.processor.getStateProperty ("preset_name").toString(), "My Preset");

    // Saving with an empty field rewrites the shown preset.
    f.set ("drive_2", 12.0f);
    // The name field was cleared by the last save, so this rewrites "My Preset" with drive_2 at
    // 12.
    f.click ("savePresetButton");
    f.pick ("Factory Default");
    f.pick ("My Preset");
    EXPECT_FLOAT_EQ (f.parameter ("drive_2"), 12.0f);

    f.click ("deletePresetButton");
    EXPECT_FALSE (f.folder.getChildFile ("My Preset.xml").exists());
    EXPECT_EQ (f.box().getText(), "Factory Default");
    EXPECT_EQ (f.box().getNumItems(), 1);
    EXPECT_FLOAT_EQ (f.parameter ("drive_2"), 0.0f);
    EXPECT_EQ (f.processor.getStateProperty ("preset_name").toString(), "Factory Default");

    // Factory Default can be neither saved nor deleted.
    f.click ("savePresetButton");
    f.click ("deletePresetButton");
    EXPECT_EQ (f.folder.findChildFiles (juce::File::findFiles, false, "*").size(), 0);
}

TEST (EditorPresets, ListedNamesLoadTheirOwnFileAndRefusedFilesAreNotShownAsLoaded)
{
    PresetEditorFixture f;
    auto state = f.processor.valueTreeState.copyState();
    state.getChildWithProperty ("id", "drive_1").setProperty ("value", 33.0f, nullptr);
    // Written straight to disk; the comma in the name must survive listing and loading.
    ASSERT_TRUE (f.folder.getChildFile ("a,b.xml").replaceWithText (state.createXml()->toString()));
    auto lower = state.createXml();
    // Same contents but a different root tag, which loading is expected to refuse.
    lower->setTagName ("parameters");
    ASSERT_TRUE (f.folder.getChildFile ("lower.xml").replaceWithText (lower->toString()));
    f.refresh();

    f.pick ("a,b");
    EXPECT_FLOAT_EQ (f.parameter ("drive_1"), 33.0f);

    f.pick ("lower");
    // A refused file leaves the previous preset shown and in effect.
    EXPECT_EQ (f.box().getText(), "a,b") << "the list shows the preset in effect";
    EXPECT_EQ (f.processor.getStateProperty ("preset_name").toString(), "a,b");
}

TEST (EditorPresets, DeletingTheShownPresetSelectsBandOne)
{
    // Deleting resets to "Factory Default", which binds the band controls to band 1 again.
    PresetEditorFixture f;
    f.processor.setSelectedBandUi (3);
    f.refresh(); // the window opens on the processor's band
    f.nameField().setText ("Band three");
    f.click ("savePresetButton");
    ASSERT_EQ (f.box().getText(), "Band three");
    ASSERT_EQ (f.editor->getCurrentBand(), 3);

    f.set ("mix_1", 40.0f);
    f.click ("deletePresetButton");

    EXPECT_EQ (f.editor->getCurrentBand(), 1);
    EXPECT_EQ (f.processor.selectedBand.load(), 1);
    EXPECT_EQ ((int) f.processor.valueTreeState.state.getProperty ("selected_band_ui"), 1);
    // After the reset the mix knob drives mix_1, while mix_3 stays at 100.
    f.widgetAs<juce::Slider> ("mixKnob").setValue (25.0, juce::sendNotificationSync);
    EXPECT_FLOAT_EQ (f.parameter ("mix_1"), 25.0f);
    EXPECT_FLOAT_EQ (f.parameter ("mix_3"), 100.0f);
}
