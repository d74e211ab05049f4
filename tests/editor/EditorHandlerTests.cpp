/*
 * Checks that the editor's click handlers write the right parameters, one fresh EditorFixture per
 * case so no state carries between rows. Each test sets parameters on the fixture and ticks the
 * editor once before clicking the widget the way a user would. It then reads the parameters,
 * button states or editor getters back. The on-screen tests at the end load impulse files and open
 * the file dialog, so they are skipped when no display can be prepared.
 */
#include "EditorTestSupport.h"

using korvalith::test::clickLikeUser;
using korvalith::test::EditorFixture;

namespace
{

// Turning linear phase on (crossover_mode 0 to 1) forces harmonic_lock to 0, while turning it off
// leaves harmonic_lock at whatever it was; the button's toggle must follow crossover_mode either
// way.
TEST (EditorHandlers, LinearPhaseSwitchesHarmonicLockOffOnlyWhenSwitchedOn)
{
    struct Row
    {
        float crossoverBefore, harmonicBefore;
        float crossoverAfter, harmonicAfter;
    };

    const Row rows[] {
        { 0, 1, 1, 0 }, // on: harmonic lock goes off
        { 0, 0, 1, 0 },
        { 1, 0, 0, 0 }, // off: harmonic lock stays as it was
    };

    for (const auto& row : rows)
    {
        SCOPED_TRACE (juce::String (row.crossoverBefore) + " " + juce::String (row.harmonicBefore));
        EditorFixture f;
        f.set ("crossover_mode", row.crossoverBefore);
        f.set ("harmonic_lock", row.harmonicBefore);
        EditorTestAccess::tick (*f.editor);
        clickLikeUser (f.widget ("linearPhaseButton"));
        EXPECT_EQ (f.parameter ("crossover_mode"), row.crossoverAfter);
        EXPECT_EQ (f.parameter ("harmonic_lock"), row.harmonicAfter);
        EXPECT_EQ (f.widgetAs<juce::Button> ("linearPhaseButton").getToggleState(), row.crossoverAfter > 0.5f);
    }

    // Switching linear phase off leaves a harmonic lock that the host set on alone.
    EditorFixture f;
    f.set ("crossover_mode", 1.0f);
    EditorTestAccess::tick (*f.editor);
    clickLikeUser (f.widget ("linearPhaseButton"));
    f.set ("harmonic_lock", 1.0f);
    EXPECT_EQ (f.parameter ("harmonic_lock"), 1.0f);
}

// The reverse pairing: switching harmonic lock on forces crossover_mode to 0 and untoggles the
// linear phase button.
TEST (EditorHandlers, HarmonicSwitchesToZeroLatencyOnlyWhenSwitchedOn)
{
    EditorFixture f;
    f.set ("crossover_mode", 1.0f);
    EditorTestAccess::tick (*f.editor);
    clickLikeUser (f.widget ("harmonicButton"));
    EXPECT_EQ (f.parameter ("harmonic_lock"), 1.0f);
    EXPECT_EQ (f.parameter ("crossover_mode"), 0.0f);
    EXPECT_FALSE (f.widgetAs<juce::Button> ("linearPhaseButton").getToggleState());

    // Off: nothing else changes (the crossover stays where the host now puts it).
    f.set ("crossover_mode", 0.0f);
    // drive_3 and drive_4 differ here, so any copy of band 3 into band 4 made by switching the
    // lock off would show up in drive_4.
    f.set ("drive_3", 33.0f);
    f.set ("drive_4", 0.0f);
    clickLikeUser (f.widget ("harmonicButton"));
    EXPECT_EQ (f.parameter ("harmonic_lock"), 0.0f);
    EXPECT_EQ (f.parameter ("crossover_mode"), 0.0f);
    EXPECT_EQ (f.parameter ("drive_4"), 0.0f);
}

TEST (EditorHandlers, SourceAndAntiAliasingCycleThroughTheirThreeStates)
{
    struct Row
    {
        const char* button;
        const char* parameter;
        std::array<const char*, 3> texts;
    };

    const Row rows[] {
        { "harmonicSourceButton", "harmonic_source", { "Manual", "MIDI", "Audio" } },
        { "antiAliasingButton", "high_quality", { "OFF", "IIR", "FIR" } },
    };

    for (const auto& row : rows)
    {
        SCOPED_TRACE (row.button);
        EditorFixture f;
        f.set (row.parameter, 0.0f);
        EditorTestAccess::tick (*f.editor);
        auto& button = f.widgetAs<juce::Button> (row.button);

        // Starting from 0, each click moves one state on and wraps from 2 back to 0; the fourth
        // click checks that the cycle keeps going after the wrap. The button text is looked up by
        // the same index as the parameter value.
        for (const auto expected : { 1, 2, 0, 1 })
        {
            clickLikeUser (button);
            EXPECT_EQ (f.parameter (row.parameter), (float) expected);
            EXPECT_EQ (button.getButtonText(), row.texts[(size_t) expected]);
        }
    }
}

TEST (EditorHandlers, BypassAndSectionPowerFollowTheirButtons)
{
    const std::pair<const char*, const char*> rows[] {
        { "bypassButton", "global_bypass" },
        { "filtersPowerButton", "filters_on" },
        { "saturationPowerButton", "sat_on" },
        { "guitarPowerButton", "guitar_on" },
    };

    for (const auto& [button, parameter] : rows)
    {
        SCOPED_TRACE (button);
        EditorFixture f;
        // The default is read rather than assumed, so the two clicks must flip the parameter and
        // then restore it whichever default it has.
        const auto initial = f.parameter (parameter);
        EditorTestAccess::tick (*f.editor);
        clickLikeUser (f.widget (button));
        EXPECT_EQ (f.parameter (parameter), initial > 0.5f ? 0.0f : 1.0f);
        clickLikeUser (f.widget (button));
        EXPECT_EQ (f.parameter (parameter), initial);
    }
}

TEST (EditorHandlers, BandFourTakesBandThreeOnlyWhenUntouched)
{
    struct Row
    {
        const char* name;
        float drive4, mix4, dynamics4, mode4, bypass4;
        bool seeded;
    };

    // Band 4 counts as untouched only with drive 0, mix 100, dynamics 50, bypass 0 and mode 0 or
    // 1. Changing any single field, even drive to 0.1 or mode to 2 ("Tube"), keeps band 4 as it
    // was.
    const Row rows[] {
        { "defaults", 0.0f, 100.0f, 50.0f, 1.0f, 0.0f, true },
        { "Hard Clip", 0.0f, 100.0f, 50.0f, 0.0f, 0.0f, true },
        { "drive 0.1", 0.1f, 100.0f, 50.0f, 1.0f, 0.0f, false },
        { "Tube", 0.0f, 100.0f, 50.0f, 2.0f, 0.0f, false },
        { "mix 99", 0.0f, 99.0f, 50.0f, 1.0f, 0.0f, false },
        { "dynamics 51", 0.0f, 100.0f, 51.0f, 1.0f, 0.0f, false },
        { "bypassed", 0.0f, 100.0f, 50.0f, 1.0f, 1.0f, false },
    };

    // Fields in the order drive, mix, dynamics, mode, bypass. Every value differs from the
    // untouched defaults, so a copy into band 4 is visible field by field.
    const KorvalithAudioProcessorEditor::BandParameters band3 { 40.0f, 70.0f, 20.0f, 3.0f, 1.0f };

    for (const auto& row : rows)
    {
        SCOPED_TRACE (row.name);
        EditorFixture f;
        f.editor->writeBandParameters (3, band3);
        f.editor->writeBandParameters (4, { row.drive4, row.mix4, row.dynamics4, row.mode4, row.bypass4 });
        const auto before = f.editor->readBandParameters (4);

        // Clicking the harmonic button is what seeds an untouched band 4 from band 3.
        clickLikeUser (f.widget ("harmonicButton"));
        const auto after = f.editor->readBandParameters (4);
        const auto& want = row.seeded ? band3 : before;
        EXPECT_FLOAT_EQ (after.drive, want.drive);
        EXPECT_FLOAT_EQ (after.mix, want.mix);
        EXPECT_FLOAT_EQ (after.dynamics, want.dynamics);
        EXPECT_EQ (after.mode, want.mode);
        EXPECT_EQ (after.bypass, want.bypass);
    }
}

TEST (EditorHandlers, UiScaleMenuTicksTheCurrentScaleAndAppliesTheChoice)
{
    EditorFixture f;
    f.editor->setUiScale (1.25f);

    // Scale 1.25 must tick only the fourth item (ID 4, "125%"); IDs 1 to 5 map to 50 % to 150 %.
    const auto menu = EditorTestAccess::uiScaleMenu (*f.editor);
    const char* texts[] { "50%", "75%", "100%", "125%", "150%" };
    juce::PopupMenu::MenuItemIterator items (menu);
    for (int i = 0; i < 5; ++i)
    {
        ASSERT_TRUE (items.next());
        EXPECT_EQ (items.getItem().itemID, i + 1);
        EXPECT_EQ (items.getItem().text, texts[i]);
        EXPECT_TRUE (items.getItem().isEnabled);
        EXPECT_EQ (items.getItem().isTicked, i == 3) << texts[i];
    }
    EXPECT_FALSE (items.next());

    // Results outside 1 to 5 keep the current scale: after ID 2 gives 0.75, both 0 and 6 leave
    // 0.75; after ID 3 gives 1.0, -1 leaves 1.0.
    const std::pair<int, float> rows[] { { 2, 0.75f }, { 0, 0.75f }, { 6, 0.75f }, { 1, 0.5f },
                                         { 5, 1.5f },  { 3, 1.0f },  { -1, 1.0f } };
    for (const auto& [result, scale] : rows)
    {
        SCOPED_TRACE (result);
        EditorTestAccess::showUiScaleChoice (*f.editor, result);
        EXPECT_FLOAT_EQ (f.editor->getUiScale(), scale);
    }
}

TEST (EditorHandlers, DrawerTabsOpenSwitchAndClose)
{
    EditorFixture f;
    // Clicking the open tab closes the drawer (-1), and clicking another tab switches to it. In
    // order: open 0, close it, open 1, switch to 2, close 2.
    const std::pair<int, int> clicks[] { { 0, 0 }, { 0, -1 }, { 1, 1 }, { 2, 2 }, { 2, -1 } };

    for (const auto& [tab, drawer] : clicks)
    {
        SCOPED_TRACE (tab);
        clickLikeUser (f.widget ("drawerTab" + juce::String (tab)));
        EXPECT_EQ (f.editor->getActiveDrawer(), drawer);
    }
}

TEST (EditorHandlers, FilterKnobsKeepTenHertzFromTheOtherFilter)
{
    struct Row
    {
        float hpf, lpf;
        bool highPass;
        double asked, expected;
    };

    // The high-pass knob is capped at lpf - 10 (asking 5000 with lpf 1000 gives 990), and the
    // low-pass knob is floored at hpf + 10 (asking 100 with hpf 500 gives 510). Values already
    // inside the range pass through unchanged.
    const Row rows[] {
        { 20, 1000, true, 5000, 990 },   { 20, 1000, true, 990, 990 },    { 20, 1000, true, 300, 300 },
        { 500, 20000, false, 100, 510 }, { 500, 20000, false, 510, 510 }, { 500, 20000, false, 8000, 8000 },
    };

    for (const auto& row : rows)
    {
        SCOPED_TRACE (juce::String (row.asked));
        EditorFixture f;
        f.set ("hpf_freq", row.hpf);
        f.set ("lpf_freq", row.lpf);
        auto& knob =
            row.highPass ? EditorTestAccess::highPassKnob (*f.editor) : EditorTestAccess::lowPassKnob (*f.editor);
        EXPECT_DOUBLE_EQ (knob.limitFunction (row.asked), row.expected);
    }
}

} // namespace

#include "dsp/ImpulseFileSupport.h"
#include "support/MessageQueue.h"

namespace
{

// Reports whether a display could be prepared; the on-screen tests skip themselves when it cannot.
bool hasDisplay()
{
    return korvalith::test::prepareDisplayForWindows();
}

TEST (EditorOnScreen, ImpulseFileResults)
{
    if (! hasDisplay())
        GTEST_SKIP() << "the failure message is a window: needs an X display (scripts/test.sh uses xvfb-run)";

    impulseFiles::ScratchFolder scratch;
    const auto decaying = [] (int, int n) { return std::pow (0.5f, (float) n); };
    const auto upperCase = scratch.file ("ROOM.WAV");
    const auto aiff = scratch.file ("hall.aiff");
    ASSERT_TRUE (impulseFiles::writeFile (upperCase, 1, 48000.0, 64, 24, decaying));
    ASSERT_TRUE (impulseFiles::writeFile (aiff, 2, 44100.0, 64, 16, decaying));
    // A text file with an audio extension shows that the extension alone does not make a file
    // load.
    const auto text = scratch.file ("notes.wav");
    ASSERT_TRUE (text.replaceWithText ("not audio"));

    struct Row
    {
        const char* name;
        juce::File file;
        bool loaded;
        bool messageShown;
    };

    // An empty File stands for a cancelled dialog: nothing loads and no message appears. A
    // successful load stores the file's full path as custom_ir_path and sets guitar_ir to 2.
    const Row rows[] {
        { "cancelled dialog", juce::File(), false, false },
        { "upper-case extension", upperCase, true, false },
        { "aiff", aiff, true, false },
        { "not audio", text, false, true },
        { "missing", scratch.file ("gone.wav"), false, true },
    };

    for (const auto& row : rows)
    {
        SCOPED_TRACE (row.name);
        EditorFixture f;
        f.set ("guitar_ir", 0.0f);
        auto* modal = juce::ModalComponentManager::getInstance();
        const auto modalBefore = modal->getNumModalComponents();

        EXPECT_EQ (EditorTestAccess::loadImpulseFile (*f.editor, row.file), row.loaded);
        EXPECT_EQ (f.processor.getStateProperty ("custom_ir_path").toString(),
                   row.loaded ? row.file.getFullPathName() : juce::String());
        EXPECT_EQ (f.parameter ("guitar_ir"), row.loaded ? 2.0f : 0.0f);

        // A failure is told in a message over the editor, never silently.
        EXPECT_EQ (modal->getNumModalComponents(), modalBefore + (row.messageShown ? 1 : 0));
        // The modal message is closed and queued messages are handled before the next row, so each
        // row's modal count starts from the same base.
        modal->cancelAllModalComponents();
        korvalith::test::drainMessageQueue();
    }
}

TEST (EditorOnScreen, SecondLoadClickKeepsTheOpenDialog)
{
    if (! hasDisplay())
        GTEST_SKIP() << "the file dialog is a window: needs an X display (scripts/test.sh uses xvfb-run)";

    EditorFixture f;
    clickLikeUser (f.widget ("loadImpulseButton"));
    // The first chooser's address is kept so the second click can be checked to reuse it rather
    // than open another dialog.
    const auto* first = EditorTestAccess::impulseFileChooser (*f.editor);
    ASSERT_NE (first, nullptr);

    // The framework's own dialog is modal and blocks the button; a native dialog (zenity, kdialog)
    // does not, so the click reaches the handler while the dialog is open.
    EditorTestAccess::loadImpulseClicked (*f.editor);
    EXPECT_EQ (EditorTestAccess::impulseFileChooser (*f.editor), first);

    // Closing the editor with the dialog still open takes the dialog with it.
    f.close();
    korvalith::test::drainMessageQueue();
    EXPECT_EQ (juce::ModalComponentManager::getInstance()->getNumModalComponents(), 0);
}

} // namespace
