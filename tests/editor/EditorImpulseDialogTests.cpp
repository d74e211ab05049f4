#include "EditorTestSupport.h"
#include "support/MessageQueue.h"

using korvalith::test::EditorFixture;

namespace
{
/** The first component of a type below a component, itself included. */
template<typename Type>
Type* findWithin (juce::Component& component)
{
    if (auto* found = dynamic_cast<Type*> (&component))
        return found;

    for (auto* child : component.getChildren())
        if (auto* found = findWithin<Type> (*child))
            return found;

    return nullptr;
}
} // namespace

TEST (EditorOnScreen, LoadOpensTheImpulseDialogOnTheDesktopForAudioFiles)
{
    if (! korvalith::test::prepareDisplayForWindows())
        GTEST_SKIP() << "the file dialog is a window: needs an X display (scripts/test.sh uses xvfb-run)";
#if JUCE_WINDOWS
    GTEST_SKIP() << "Windows shows its own file dialog, whose folder and filters a test cannot read back";
#endif

    // Without a desktop dialog tool the framework shows its own dialog, modal over everything:
    // its title, the folder it opens in and the files it offers are the ones asked for.
    // The test run's home is a temporary folder; give it a desktop to open in.
    const auto desktop = juce::File::getSpecialLocation (juce::File::userDesktopDirectory);
    ASSERT_TRUE (desktop.isAChildOf (juce::File::getSpecialLocation (juce::File::tempDirectory)));
    ASSERT_TRUE (desktop.createDirectory());

    EditorFixture f;
    korvalith::test::clickLikeUser (f.widget ("loadImpulseButton"));

    auto* modal = juce::ModalComponentManager::getInstance();
    ASSERT_EQ (modal->getNumModalComponents(), 1);
    auto* dialog = dynamic_cast<juce::FileChooserDialogBox*> (modal->getModalComponent (0));
    ASSERT_NE (dialog, nullptr);
    EXPECT_EQ (dialog->getName(), "Load impulse response");

    auto* browser = findWithin<juce::FileBrowserComponent> (*dialog);
    ASSERT_NE (browser, nullptr);
    EXPECT_EQ (browser->getRoot(), desktop);
    EXPECT_FALSE (browser->isSaveMode());

    const auto folder = juce::File::getSpecialLocation (juce::File::tempDirectory);
    for (const auto* name : { "room.wav", "hall.aif", "plate.aiff", "spring.flac" })
        EXPECT_TRUE (browser->isFileSuitable (folder.getChildFile (name))) << name;
    for (const auto* name : { "song.mp3", "take.ogg", "notes.txt", "room.wav.bak" })
        EXPECT_FALSE (browser->isFileSuitable (folder.getChildFile (name))) << name;

    modal->cancelAllModalComponents();
    f.close();
    korvalith::test::drainMessageQueue();
}
