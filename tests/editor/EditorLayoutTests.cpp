/*
 * Exercises the editor's fixed geometry, drawer animation, UI scaling and painting through an
 * EditorFixture, whose processor and editor each test builds afresh, so no state carries between
 * tests. Widgets are looked up by name and compared with hard-coded rectangles in the unscaled
 * 1900 x 1000 coordinate space. The drawer animation is driven deterministically by calling
 * advanceDrawerOpenness with timestamps measured from its own startTime, and EditorTestAccess
 * reaches private state to set the openness directly or fire a timer tick. The painting tests
 * check the formatting helpers' text and sample pixels from the editor's own paint output.
 */
#include "editor/EditorFormatting.h"
#include "editor/EditorTestSupport.h"

#include <cmath>
#include <limits>

namespace
{
using korvalith::test::EditorFixture;
using Rect = juce::Rectangle<int>;

TEST (EditorLayout, EveryControlSitsAtItsPlaceAtOneHundredPercent)
{
    // Each widget name with its expected bounds at scale 1. The count check below ties this table
    // to getNamedWidgets, so a widget added without a row, or a row for a widget that is gone,
    // fails the test.
    const std::pair<const char*, Rect> rows[] {
        { "presetNameEditor", { 430, 31, 180, 28 } },
        { "savePresetButton", { 622, 32, 64, 26 } },
        { "deletePresetButton", { 694, 32, 76, 26 } },
        { "soloButton", { 778, 32, 64, 26 } },
        { "presetBox", { 1172, 40, 300, 22 } },
        { "uiScaleButton", { 96, 966, 52, 26 } },
        { "bypassButton", { 168, 964, 130, 30 } },
        { "linearPhaseButton", { 700, 966, 160, 26 } },
        { "antiAliasingButton", { 990, 967, 168, 24 } },
        { "harmonicButton", { 318, 636, 96, 28 } },
        { "harmonicSourceButton", { 420, 636, 80, 28 } },
        { "octaveLockButton", { 28, 862, 52, 24 } },
        { "preAttackButton", { 86, 862, 52, 24 } },
        { "fundamentalKnob", { 28, 724, 86, 86 } },
        { "biasKnob", { 136, 736, 64, 64 } },
        { "lookaheadKnob", { 216, 736, 64, 64 } },
        { "confidenceKnob", { 296, 736, 64, 64 } },
        { "pitchCountKnob", { 376, 736, 64, 64 } },
        { "modeBox", { 719, 594, 200, 26 } },
        { "bandBypassButton", { 1212, 594, 22, 22 } },
        { "saturationPowerButton", { 661, 916, 16, 16 } },
        { "driveKnob", { 661, 724, 86, 86 } },
        { "mixKnob", { 911, 736, 64, 64 } },
        { "dynamicsKnob", { 991, 736, 64, 64 } },
        { "outputTrimKnob", { 1071, 736, 64, 64 } },
        { "guitarPowerButton", { 1850, 594, 18, 18 } },
        { "filtersPowerButton", { 1294, 916, 16, 16 } },
        { "highPassKnob", { 1294, 736, 64, 64 } },
        { "lowPassKnob", { 1378, 736, 64, 64 } },
        { "irWetKnob", { 1462, 736, 64, 64 } },
        { "irLevelKnob", { 1546, 736, 64, 64 } },
        { "cabinetBox", { 1630, 732, 242, 24 } },
        { "loadImpulseButton", { 1630, 764, 72, 24 } },
        { "drawerTab0", { 0, 898, 633, 60 } },
        { "drawerTab1", { 633, 898, 633, 60 } },
        { "drawerTab2", { 1266, 898, 634, 60 } },
    };

    EditorFixture f;
    // std::size gives a size_t, so this compares the row count with the editor's list size
    // directly.
    EXPECT_EQ (std::size (rows), f.editor->getNamedWidgets().size());
    for (const auto& [member, bounds] : rows)
        EXPECT_EQ (f.widget (member).getBounds(), bounds) << member;

    // The three columns start 633 px apart (28, 661, 1294), the same pitch as the drawer tabs; the
    // last column is one pixel wider (578), as the last tab is (634).
    EXPECT_EQ (f.editor->getSpectrumArea(), juce::Rectangle<float> (32.0f, 146.0f, 1836.0f, 402.0f));
    EXPECT_EQ (f.editor->getBottomPanelArea(), Rect (0, 576, 1900, 424));
    EXPECT_EQ (f.editor->getColumnArea (0), Rect (28, 576, 577, 382));
    EXPECT_EQ (f.editor->getColumnArea (1), Rect (661, 576, 577, 382));
    EXPECT_EQ (f.editor->getColumnArea (2), Rect (1294, 576, 578, 382));

    // Opening, closing and finishing drawers moves nothing.
    f.editor->selectDrawer (1);
    // Adding 160 ms to the animation's own start time puts it at its end, so the bounds below are
    // checked with a drawer fully open and then fully closed, independent of the wall clock.
    f.editor->advanceDrawerOpenness (f.editor->getDrawerOpenness().startTime + 160.0);
    f.editor->selectDrawer (-1);
    f.editor->advanceDrawerOpenness (f.editor->getDrawerOpenness().startTime + 160.0);
    // After opening and closing, every widget must keep its bounds and stay visible: drawers
    // overlay the layout and do not hide or move controls.
    for (const auto& [member, bounds] : rows)
    {
        EXPECT_EQ (f.widget (member).getBounds(), bounds) << member;
        EXPECT_TRUE (f.widget (member).isVisible()) << member;
    }
}

TEST (EditorLayout, ClicksInTheTabStripReachPowerButtonsAboveTheTabs)
{
    const std::pair<juce::Point<int>, const char*> rows[] {
        { { 669, 924 }, "saturationPowerButton" }, // inside the power buttons, which lie in the strips
        { { 1302, 924 }, "filtersPowerButton" },
        { { 300, 928 }, "drawerTab0" }, // elsewhere on a column footer: its tab
        { { 900, 928 }, "drawerTab1" },
        { { 1600, 950 }, "drawerTab2" },
        { { 1859, 603 }, "guitarPowerButton" },
    };

    EditorFixture f;
    // JUCE's getComponentAt returns nothing for an invisible component, so without this every
    // lookup would fail.
    f.editor->setVisible (true); // as a host shows it
    for (const auto& [point, member] : rows)
        EXPECT_EQ (f.editor->getComponentAt (point), &f.widget (member)) << member;

    // A click on a footer chooses its drawer; a second click on it closes it; another tab switches.
    auto& harmFollow = f.widget ("drawerTab0");
    auto& drive = f.widget ("drawerTab1");
    // From closed, tab 1 opens drawer 1; tab 0 then switches straight to drawer 0; a second click
    // on tab 0 returns -1, meaning no drawer.
    korvalith::test::clickLikeUser (drive);
    EXPECT_EQ (f.editor->getActiveDrawer(), 1);
    korvalith::test::clickLikeUser (harmFollow);
    EXPECT_EQ (f.editor->getActiveDrawer(), 0);
    korvalith::test::clickLikeUser (harmFollow);
    EXPECT_EQ (f.editor->getActiveDrawer(), -1);

    // Power buttons switch their sections.
    korvalith::test::clickLikeUser (f.widget ("saturationPowerButton"));
    // A single click on the power button is expected to leave sat_on at 0.
    EXPECT_EQ (f.parameter ("sat_on"), 0.0f);
}

TEST (EditorLayout, DrawerOpennessAnimatesOverOneHundredSixtyMilliseconds)
{
    using korvalith::editor::easeOutFraction;
    // The table fits a cubic ease-out over 160 ms, clamped outside it: at 80 ms t = 0.5 gives 1 -
    // 0.5^3 = 0.875, at 40 ms t = 0.25 gives 1 - 0.75^3 = 0.578125; negative times give 0 and
    // anything from 160 ms gives 1.
    const std::pair<double, double> eased[] { { -5.0, 0.0 },  { 0.0, 0.0 },   { 80.0, 0.875 }, { 40.0, 1.0 - 0.421875 },
                                              { 160.0, 1.0 }, { 1000.0, 1.0 } };
    for (const auto& [elapsed, fraction] : eased)
        EXPECT_NEAR (easeOutFraction (elapsed), fraction, 1e-12) << elapsed;

    EditorFixture f;
    auto& editor = *f.editor;
    // Puts the running openness animation at its end, using its own startTime so the result does
    // not depend on how long the test took.
    const auto finish = [&editor] { editor.advanceDrawerOpenness (editor.getDrawerOpenness().startTime + 160.0); };

    // The constructor closes from 1: once finished, nothing is shown.
    EXPECT_EQ (editor.getActiveDrawer(), -1);
    // The editor starts with a close animation that runs toward 0.
    EXPECT_FLOAT_EQ (editor.getDrawerOpenness().end, 0.0f);
    finish();
    EXPECT_FALSE (editor.getDrawerOpenness().running);
    EXPECT_EQ (editor.getDrawerOpenness().current, 0.0f);

    // "Drive" from closed fades the markers in from 0; the step before the end is not final.
    editor.selectDrawer (1);
    // Opening from closed makes the spectrum markers follow the drawer's openness, so they fade in
    // from 0 as it opens.
    EXPECT_TRUE (editor.getMarkersFollowDrawer());
    EXPECT_EQ (editor.getDrawerOpenness().start, 0.0f);
    EXPECT_EQ (editor.getDrawerOpenness().current, 0.0f);
    // At 159 ms the animation is still running; only the full 160 ms ends it and sets current
    // exactly to 1.
    editor.advanceDrawerOpenness (editor.getDrawerOpenness().startTime + 159.0);
    EXPECT_TRUE (editor.getDrawerOpenness().running);
    finish();
    EXPECT_EQ (editor.getDrawerOpenness().current, 1.0f);
    EXPECT_FALSE (editor.getDrawerOpenness().running);

    // Closing it shows the markers fully at once (they no longer follow the drawer).
    editor.selectDrawer (-1);
    EXPECT_FALSE (editor.getMarkersFollowDrawer());
    finish();

    // "HarmFollow" fully open, then "Drive": no restart from closed.
    editor.selectDrawer (0);
    finish();
    editor.selectDrawer (1);
    EXPECT_EQ (editor.getDrawerOpenness().start, 1.0f);
    EXPECT_EQ (editor.getDrawerOpenness().current, 1.0f);
    EXPECT_TRUE (editor.getMarkersFollowDrawer());
}

TEST (EditorLayout, DriveChosenWhileTheFirstCloseRunsFadesInFromClosed)
{
    // The window opens closing the drawers from 1. Choosing "Drive" before that has finished
    // still fades the markers in from 0: no drawer had been shown.
    EditorFixture f;
    auto& editor = *f.editor;
    ASSERT_TRUE (editor.getDrawerOpenness().running);
    // Guarantees the openness is above the 0.02 restart threshold, so the restart from 0 below can
    // only come from no drawer having been shown, not from the threshold rule.
    ASSERT_GT (editor.getDrawerOpenness().current, 0.02f);

    editor.selectDrawer (1);
    EXPECT_EQ (editor.getDrawerOpenness().start, 0.0f);
    EXPECT_EQ (editor.getDrawerOpenness().current, 0.0f);
    // The new drawer animates from 0 to 1.
    EXPECT_EQ (editor.getDrawerOpenness().end, 1.0f);
}

TEST (EditorLayout, DrawerChosenWhileAnotherClosesRestartsOnlyBelowTwoHundredthsOpen)
{
    // "HarmFollow" open, then closing, and "Filters" chosen on the way: above 0.02 open the new
    // drawer carries on from where the old one is, at or below it starts again from closed. (The
    // closing animation runs on the clock; the test puts it where each case needs it.)
    struct Case
    {
        float openness;
        bool restarts;
    };
    // 0.021 carries on and 0.02 restarts, so the threshold is a strict greater-than comparison on
    // the current openness.
    const Case cases[] { { 0.5f, false }, { 0.1f, false }, { 0.021f, false }, { 0.02f, true }, { 0.005f, true } };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.openness);
        EditorFixture f;
        auto& editor = *f.editor;
        const auto finish = [&editor] { editor.advanceDrawerOpenness (editor.getDrawerOpenness().startTime + 160.0); };
        // Ends the constructor's initial close first, so the close started below is the one from
        // drawer 0.
        finish();
        editor.selectDrawer (0);
        finish();
        editor.selectDrawer (-1);
        ASSERT_TRUE (editor.getDrawerOpenness().running);
        // Writes the openness directly in place of waiting for the clock to reach it.
        EditorTestAccess::drawerOpenness (editor).current = c.openness;

        editor.selectDrawer (2);
        // Carrying on means the new animation starts from the current openness, with start and
        // current both equal to it.
        EXPECT_EQ (editor.getDrawerOpenness().start, c.restarts ? 0.0f : c.openness);
        EXPECT_EQ (editor.getDrawerOpenness().current, c.restarts ? 0.0f : c.openness);
        EXPECT_EQ (editor.getDrawerOpenness().end, 1.0f);
    }
}

TEST (EditorLayout, TimerTicksAdvanceTheDrawerOpenness)
{
    // The openness animation moves on the timer's ticks: a tick mid-way leaves it between 0 and
    // 1, one after the 160 ms have passed finishes it.
    EditorFixture f;
    auto& editor = *f.editor;
    editor.selectDrawer (1);
    ASSERT_EQ (editor.getDrawerOpenness().current, 0.0f);

    // About 40 ms into the 160 ms animation, so one tick should leave it part-way.
    juce::Thread::sleep (40);
    EditorTestAccess::tick (editor);
    // The measured elapsed time guards the upper bound below: on a loaded machine the tick may
    // come after 160 ms and legitimately finish the animation.
    const auto elapsed = juce::Time::getMillisecondCounterHiRes() - editor.getDrawerOpenness().startTime;
    EXPECT_GT (editor.getDrawerOpenness().current, 0.0f);
    if (elapsed < 159.0) // unless the machine was too loaded to tick in time
    {
        EXPECT_LT (editor.getDrawerOpenness().current, 1.0f);
    }

    // 180 ms or more after the start in all, past 160 ms, so this tick must finish the animation.
    juce::Thread::sleep (140);
    EditorTestAccess::tick (editor);
    EXPECT_EQ (editor.getDrawerOpenness().current, 1.0f);
    EXPECT_FALSE (editor.getDrawerOpenness().running);
}

TEST (EditorLayout, UiScaleSnapsToTheFiveSteps)
{
    // Scales snap to the nearest of 50, 75, 100, 125 and 150 %, with midpoints going to the lower
    // step (0.625 gives 50 %, 1.125 gives 100 %). 2.0 still gives 150 % while 20 and NaN fall back
    // to 100 %; zero and negatives give 50 %.
    const std::pair<float, const char*> rows[] {
        { 0.625f, "50%" },
        { 0.626f, "75%" },
        { 1.125f, "100%" },
        { 1.375f, "125%" },
        { 2.0f, "150%" },
        { 20.0f, "100%" },
        { -3.0f, "50%" },
        { 0.0f, "50%" },
        { 0.8f, "75%" },
        { 1.5f, "150%" },
        { std::numeric_limits<float>::quiet_NaN(), "100%" },
    };

    EditorFixture f;
    for (const auto& [scale, text] : rows)
    {
        SCOPED_TRACE (scale);
        // setUiScale is expected to snap the value, label the scale button, store the snapped
        // value as the ui_scale state property and apply it as a transform.
        f.editor->setUiScale (scale);
        EXPECT_EQ (korvalith::editor::uiScaleText (korvalith::editor::snapUiScale (scale)), text);
        EXPECT_EQ (f.widgetAs<juce::Button> ("uiScaleButton").getButtonText(), text);
        EXPECT_FLOAT_EQ ((float) (double) f.processor.getStateProperty ("ui_scale"), f.editor->getUiScale());
        EXPECT_FLOAT_EQ (f.editor->getTransform().mat00, f.editor->getUiScale());
        // Scaling goes through the transform only; the editor's own width stays at the unscaled
        // 1900.
        EXPECT_EQ (f.editor->getBounds().getWidth(), 1900);
    }

    // The menu's items 1-5 choose the steps; a dismissed menu changes nothing.
    EditorTestAccess::showUiScaleChoice (*f.editor, 4);
    EXPECT_FLOAT_EQ (f.editor->getUiScale(), 1.25f);
    EditorTestAccess::showUiScaleChoice (*f.editor, 0);
    EXPECT_FLOAT_EQ (f.editor->getUiScale(), 1.25f);
}

TEST (EditorLayout, HostScaleTimesUiScaleIsTheTransform)
{
    // Host scale times UI scale, with a host scale of zero, negative or NaN taken as 1: for
    // example 1.5 x 1.5 = 2.25, and 0 x 1.25 = 1.25.
    const std::tuple<float, float, float> rows[] {
        { 2.0f, 0.75f, 1.5f }, { 0.0f, 1.25f, 1.25f }, // no host scale: taken as 1
        { -1.0f, 1.0f, 1.0f }, { std::numeric_limits<float>::quiet_NaN(), 0.5f, 0.5f },
        { 1.5f, 1.5f, 2.25f },
    };

    for (const auto& [host, ui, expected] : rows)
    {
        SCOPED_TRACE (juce::String (host) + " x " + juce::String (ui));
        EditorFixture f;
        f.editor->setUiScale (ui);
        f.editor->setScaleFactor (host);
        const auto transform = f.editor->getTransform();
        EXPECT_FLOAT_EQ (transform.mat00, expected);
        EXPECT_FLOAT_EQ (transform.mat11, expected);
        EXPECT_EQ (f.editor->getWidth(), 1900);
        EXPECT_EQ (f.editor->getHeight(), 1000);

        // Moving the editor must leave the transform unchanged.
        f.editor->setTopLeftPosition (10, 10);
        EXPECT_EQ (f.editor->getTransform(), transform);
    }
}

TEST (EditorLayout, OpeningWritesUiScaleAndSelectedBandOnlyWhenTheyChange)
{
    // Records the name of every property written on the state tree, so the test can see which ones
    // an editor constructor wrote.
    struct PropertyCounter : juce::ValueTree::Listener
    {
        void valueTreePropertyChanged (juce::ValueTree&, const juce::Identifier& property) override
        {
            changed.add (property.toString());
        }
        juce::StringArray changed;
    };

    // A restored project holds the properties as text.
    KorvalithAudioProcessor source;
    source.setSelectedBandUi (3);
    source.setStateProperty ("ui_scale", 0.75);
    juce::MemoryBlock block;
    // Serialises the source processor's state, band 3 and scale 0.75, into a block for restoring
    // below.
    source.getStateInformation (block);

    {
        EditorFixture f;
        f.processor.setStateInformation (block.getData(), (int) block.getSize());
        // The listener is attached before the editor is recreated, so every property the new
        // editor's constructor writes is recorded; restored values already on the steps must
        // produce no writes.
        PropertyCounter counter;
        f.processor.valueTreeState.state.addListener (&counter);
        f.close();
        f.editor = std::make_unique<KorvalithAudioProcessorEditor> (f.processor);
        EXPECT_EQ (f.editor->getCurrentBand(), 3);
        EXPECT_FLOAT_EQ (f.editor->getUiScale(), 0.75f);
        EXPECT_TRUE (counter.changed.isEmpty()) << counter.changed.joinIntoString (", ");
        f.processor.valueTreeState.state.removeListener (&counter);
    }

    // A stored scale off the steps is snapped and written back.
    {
        EditorFixture f;
        // 0.8 snaps to 0.75, as in the scale table, and that one property must be written back,
        // nothing else.
        f.processor.setStateProperty ("ui_scale", 0.8);
        PropertyCounter counter;
        f.processor.valueTreeState.state.addListener (&counter);
        f.close();
        f.editor = std::make_unique<KorvalithAudioProcessorEditor> (f.processor);
        EXPECT_EQ (counter.changed, juce::StringArray ("ui_scale"));
        EXPECT_EQ ((double) f.processor.getStateProperty ("ui_scale"), 0.75);
        f.processor.valueTreeState.state.removeListener (&counter);
    }
}

//==============================================================================
TEST (EditorPainting, FormatFrequency)
{
    // Below 1 kHz values round to whole hertz, so 999.5 gives "1000" without switching to
    // kilohertz. From 1 kHz to under 2 kHz one decimal is always shown (1000 gives "1.0k", 1949
    // gives "1.9k"); from 2 kHz the decimal appears only when it is not zero (2000 gives "2k",
    // 12500 gives "12.5k").
    const std::pair<float, const char*> rows[] {
        { 999.4f, "999" },   { 999.5f, "1000" },  { 20.5f, "21" },       { 250.0f, "250" },
        { 1000.0f, "1.0k" }, { 1500.0f, "1.5k" }, { 1949.0f, "1.9k" },   { 2000.0f, "2k" },
        { 2500.0f, "2.5k" }, { 10000.0f, "10k" }, { 12500.0f, "12.5k" }, { 20000.0f, "20k" },
    };
    for (const auto& [hz, text] : rows)
        EXPECT_EQ (korvalith::editor::formatFrequency (hz), text) << hz;
}

TEST (EditorPainting, CaptionsAndSampleRateText)
{
    EditorFixture f;
    // Defaults in caption order; "Level" appears twice, for the output trim at index 8 and for the
    // impulse level at the end.
    const std::pair<const char*, const char*> defaults[] {
        { "F0", "110" },       { "Bias", "0" },    { "LA", "off" },    { "Conf", "50" },   { "N", "3" },
        { "Drive", "0" },      { "Mix", "100 %" }, { "Dyn", "50" },    { "Level", "0.0" }, { "High-pass", "20" },
        { "Low-pass", "20k" }, { "IR", "100 %" },  { "Level", "0.0" },
    };

    const auto captions = f.editor->getKnobCaptions();
    ASSERT_EQ (captions.size(), std::size (defaults));
    for (size_t i = 0; i < captions.size(); ++i)
    {
        EXPECT_EQ (captions[i].label, defaults[i].first);
        EXPECT_EQ (captions[i].value, defaults[i].second) << captions[i].label;
    }

    f.set ("harmonic_lookahead", 12.0f);
    f.set ("trim_out", -3.5f);
    f.set ("mix_1", 42.5f); // halves round away from zero
    // Indices 2, 8 and 6 are the LA, first Level and Mix captions in the defaults table.
    EXPECT_EQ (f.editor->getKnobCaptions()[2].value, "12");
    EXPECT_EQ (f.editor->getKnobCaptions()[8].value, "-3.5");
    EXPECT_EQ (f.editor->getKnobCaptions()[6].value, "43 %");

    // With the splits following the note, F0 shows the first live split over 1.5.
    f.set ("harmonic_lock", 1.0f);
    f.set ("bands", 2.0f);
    f.processor.currentSplitFrequencies[0].store (330.0f);
    // 330 / 1.5 = 220. With crossover_mode set to 1 below, F0 goes back to showing the parameter,
    // 110.
    EXPECT_EQ (f.editor->getKnobCaptions()[0].value, "220");
    f.set ("crossover_mode", 1.0f);
    EXPECT_EQ (f.editor->getKnobCaptions()[0].value, "110");

    // Before any rate is set the text has no decimal; rates set through
    // setRateAndBufferSizeDetails show one, even for a whole 48 kHz.
    EXPECT_EQ (f.editor->getSampleRateText(), "48 kHz");
    for (const auto& [rate, text] : { std::pair { 48000.0, "48.0 kHz" }, std::pair { 44100.0, "44.1 kHz" } })
    {
        f.processor.setRateAndBufferSizeDetails (rate, 512);
        EXPECT_EQ (f.editor->getSampleRateText(), text);
    }
}

TEST (EditorPainting, FillsOfFrameHeaderPanelAndFooter)
{
    EditorFixture f;
    // Saturation off makes the Drive section's dot grey, the colour checked below.
    f.set ("sat_on", 0.0f);

    // The editor's own drawing, without its children (some dots lie under power buttons).
    juce::Image image (juce::Image::RGB, 1900, 1000, true);
    {
        // The Graphics object goes out of scope before any pixel is read.
        juce::Graphics g (image);
        f.editor->paint (g);
    }

    // Region name, a pixel inside it and its expected RGB colour; some points sit on one-pixel
    // lines such as y 89, 576 and 898.
    const std::tuple<const char*, int, int, juce::uint32> rows[] {
        { "header", 1000, 10, 0xffffff },
        { "header line", 1000, 89, 0xd8d8d8 },
        { "body", 10, 300, 0xf8f8f8 },
        { "preset frame", 1125, 60, 0xf8f8f8 },
        { "column 0", 600, 700, 0xf2f2f2 },
        { "column 1", 1200, 700, 0xf8f8f8 },
        { "column 2", 1850, 700, 0xf2f2f2 },
        { "panel top line", 300, 576, 0xd8d8d8 },
        { "divider 1", 633, 700, 0xd8d8d8 },
        { "divider 2", 1266, 700, 0xd8d8d8 },
        { "tab strip", 300, 945, 0xffffff },
        { "tab strip line", 300, 898, 0xd8d8d8 },
        { "mode strip", 30, 660, 0xe9e9e9 },
        { "first mode item", 40, 650, 0xffffff },
        { "HarmFollow dot (lock off)", 38, 926, 0xcfcfcf },
        { "Drive dot (saturation off)", 671, 926, 0xcfcfcf },
        { "Filters dot (on)", 1304, 926, 0x191919 },
        { "footer", 1000, 996, 0xe9e9e9 },
        { "footer line", 1000, 958, 0xd8d8d8 },
        { "footer dot", 1809, 978, 0x191919 },
        { "meter", 1805, 30, 0xe9e9e9 },
        { "meter level", 1805, 50, 0x191919 },
    };

    // Masks off the alpha byte so only RGB is compared.
    for (const auto& [region, x, y, colour] : rows)
        EXPECT_EQ (image.getPixelAt (x, y).getARGB() & 0xffffffu, colour) << region;
}
} // namespace
