/*
 * Each test builds an EditorFixture, an editor over its processor, and works it the way a host or
 * user would: `f.set` writes a plain parameter value, widgets are found by member name, and
 * `EditorTestAccess` reaches private members and forces a timer tick. The checks then read widget
 * state, parameter values or processor state. Construction tests come first: layout, the binding
 * of every control, band selection and the tick-driven refresh. Later tests cover the harmonic
 * button's click handler, member order, the limited filter knobs, and the colours, focus and
 * opacity of single widgets.
 */
#include "editor/EditorTestSupport.h"

namespace
{
using korvalith::test::EditorFixture;

TEST (EditorConstruction, WindowIsAnOpaqueFixedSizeWithASixteenMillisecondTimer)
{
    EditorFixture f;
    EXPECT_EQ (f.editor->getWidth(), 1900);
    EXPECT_EQ (f.editor->getHeight(), 1000);
    EXPECT_TRUE (f.editor->isOpaque());
    EXPECT_TRUE (EditorTestAccess::timerRuns (*f.editor));
    EXPECT_EQ (EditorTestAccess::timerInterval (*f.editor), 16);
    // The addresses are compared, so the editor must paint with the very look-and-feel object it
    // owns, not an equal one or the global default.
    EXPECT_EQ (&f.editor->getLookAndFeel(), &EditorTestAccess::lookAndFeel (*f.editor));
}

/** Every control: component ID, initial text, clicking toggles, and the parameter it follows. */
TEST (EditorConstruction, EveryControlCarriesItsIdTextAndBinding)
{
    // One expectation per widget, named by its member. Columns that do not apply to a widget's
    // type are ignored by the checks below.
    struct Row
    {
        const char* member;
        const char* componentId;
        const char* text;      // button text or combo item list head; "" for knobs
        int toggles;           // buttons: 1 / 0; others -1
        const char* parameter; // bound by an attachment; "" when not
        float value;           // a non-default plain value the widget must show when the parameter takes it
    };

    // An empty componentId means no ID is set. Rows with an empty parameter get only the
    // construction checks. presetNameEditor matches none of the casts below, so only its ID,
    // visibility and parent are checked.
    const Row rows[] {
        { "mixKnob", "", "", -1, "mix_1", 42.5f },
        { "dynamicsKnob", "dyn", "", -1, "dynamics_1", 12.0f },
        { "driveKnob", "drive", "", -1, "drive_1", 33.0f },
        { "outputTrimKnob", "drive", "", -1, "trim_out", -3.5f },
        { "fundamentalKnob", "", "", -1, "harmonic_f0", 220.0f },
        { "biasKnob", "", "", -1, "harmonic_bias", 40.0f },
        { "lookaheadKnob", "", "", -1, "harmonic_lookahead", 7.0f },
        { "confidenceKnob", "", "", -1, "harmonic_confidence", 80.0f },
        { "pitchCountKnob", "", "", -1, "harmonic_pitch_count", 5.0f },
        { "highPassKnob", "", "", -1, "hpf_freq", 120.0f },
        { "lowPassKnob", "", "", -1, "lpf_freq", 9000.0f },
        { "irWetKnob", "drive", "", -1, "guitar_drive", 60.0f },
        { "irLevelKnob", "drive", "", -1, "guitar_level", -6.0f },
        { "modeBox", "menuCombo", "Hard Clip", -1, "mode_1", 3.0f },
        { "cabinetBox", "menuCombo", "Cab 57+421", -1, "guitar_ir", 2.0f },
        { "presetBox", "bezelCombo", "Factory Default", -1, "", 0.0f },
        { "presetNameEditor", "", "", -1, "", 0.0f },
        { "bypassButton", "footerBypass", "Bypass", 1, "", 0.0f },
        { "soloButton", "bezel", "Solo", 1, "solo", 1.0f },
        { "bandBypassButton", "menuX", "x", 1, "bypass_1", 1.0f },
        { "filtersPowerButton", "sectionPower", "", 1, "", 0.0f },
        { "saturationPowerButton", "sectionPower", "", 1, "", 0.0f },
        { "guitarPowerButton", "sectionPower", "", 1, "", 0.0f },
        { "loadImpulseButton", "bezel", "Load", 0, "", 0.0f },
        { "linearPhaseButton", "footerCheck", "Linear Phase", 1, "", 0.0f },
        { "harmonicButton", "bezel", "Harmonic", 1, "harmonic_lock", 1.0f },
        { "harmonicSourceButton", "bezel", "Audio", 0, "", 0.0f },
        { "octaveLockButton", "bezel", "Oct", 1, "harmonic_octave_lock", 0.0f },
        { "preAttackButton", "bezel", "Pre", 1, "harmonic_preattack", 0.0f },
        { "antiAliasingButton", "aaSeg", "OFF", 0, "", 0.0f },
        { "uiScaleButton", "footerItem", "100%", 0, "", 0.0f },
        { "savePresetButton", "bezel", "Save", 0, "", 0.0f },
        { "deletePresetButton", "bezel", "Delete", 0, "", 0.0f },
        { "drawerTab0", "drawerTab", "HarmFollow", 0, "", 0.0f },
        { "drawerTab1", "drawerTab", "Drive", 0, "", 0.0f },
        { "drawerTab2", "drawerTab", "Filters", 0, "", 0.0f },
    };

    EditorFixture f;
    // Both counts must equal the row count, and each row's widget is a direct child. With distinct
    // member names, every child of the editor is a listed widget and none is missed.
    EXPECT_EQ (f.editor->getNamedWidgets().size(), std::size (rows));
    EXPECT_EQ (f.editor->getNumChildComponents(), (int) std::size (rows));

    for (const auto& row : rows)
    {
        SCOPED_TRACE (row.member);
        auto& widget = f.widget (row.member);
        EXPECT_EQ (widget.getComponentID(), row.componentId);
        EXPECT_TRUE (widget.isVisible());
        EXPECT_EQ (widget.getParentComponent(), f.editor.get());

        // The casts are tried from Button to ComboBox to Slider; a widget of any other type gets
        // no type-specific check.
        if (auto* button = dynamic_cast<juce::Button*> (&widget))
        {
            EXPECT_EQ (button->getButtonText(), row.text);
            EXPECT_EQ (button->getClickingTogglesState(), row.toggles == 1);
        }
        else if (auto* box = dynamic_cast<juce::ComboBox*> (&widget))
        {
            // Item 0 is the head of the box's item list, for example "Hard Clip" for the mode box.
            EXPECT_EQ (box->getItemText (0), row.text);
            EXPECT_EQ (box->getJustificationType(), juce::Justification::centredLeft);
        }
        else if (auto* knob = dynamic_cast<juce::Slider*> (&widget))
        {
            EXPECT_EQ (knob->getSliderStyle(), juce::Slider::RotaryHorizontalVerticalDrag);
            EXPECT_EQ (knob->getTextBoxPosition(), juce::Slider::NoTextBox);
        }

        // Widgets without an attachment have nothing to follow, so the binding check is skipped.
        if (juce::String (row.parameter).isEmpty())
            continue;

        // The value goes through the parameter, so only the attachment can carry it into the
        // widget. A combo's selected index must equal the plain value: mode_1 at 3 selects the
        // fourth item.
        f.set (row.parameter, row.value);

        if (auto* knob = dynamic_cast<juce::Slider*> (&widget))
        {
            EXPECT_NEAR (knob->getValue(), row.value, 1e-3);
        }
        else if (auto* box = dynamic_cast<juce::ComboBox*> (&widget))
        {
            EXPECT_EQ (box->getSelectedItemIndex(), (int) row.value);
        }
        else if (auto* button = dynamic_cast<juce::Button*> (&widget))
        {
            // Rows with 0.0 expect the button to show off.
            EXPECT_EQ (button->getToggleState(), row.value > 0.5f);
        }
    }

    // Nothing is selected only once the text shows "Preset"; the box starts on id 1, the first
    // item.
    auto& presetBox = EditorTestAccess::presetBox (*f.editor);
    EXPECT_EQ (presetBox.getTextWhenNothingSelected(), "Preset");
    EXPECT_EQ (presetBox.getSelectedId(), 1);
}

TEST (EditorConstruction, BandWidgetsFollowTheSelectedBand)
{
    // The fixture is built with band 3 selected, and the processor's state tree must record the
    // same band.
    EditorFixture f (3);
    EXPECT_EQ (f.editor->getCurrentBand(), 3);
    EXPECT_EQ ((int) f.processor.valueTreeState.state.getProperty ("selected_band_ui"), 3);

    const std::pair<const char*, float> bandSettings[] {
        { "mix_3", 25.0f }, { "dynamics_3", 70.0f }, { "drive_3", 55.0f }, { "mode_3", 4.0f }, { "bypass_3", 1.0f }
    };
    for (const auto& [id, value] : bandSettings)
        f.set (id, value);
    // Band 1 is written last, so a stale band-1 binding would have overwritten the band-3 values
    // checked below.
    f.set ("mix_1", 5.0f); // another band's change must not reach the widgets

    EXPECT_FLOAT_EQ ((float) f.widgetAs<juce::Slider> ("mixKnob").getValue(), 25.0f);
    EXPECT_FLOAT_EQ ((float) f.widgetAs<juce::Slider> ("dynamicsKnob").getValue(), 70.0f);
    EXPECT_FLOAT_EQ ((float) f.widgetAs<juce::Slider> ("driveKnob").getValue(), 55.0f);
    EXPECT_EQ (f.widgetAs<juce::ComboBox> ("modeBox").getSelectedItemIndex(), 4);
    EXPECT_TRUE (f.widgetAs<juce::Button> ("bandBypassButton").getToggleState());

    // Turning a band widget drives that band's parameter.
    f.widgetAs<juce::Slider> ("mixKnob").setValue (60.0, juce::sendNotificationSync);
    EXPECT_FLOAT_EQ (f.parameter ("mix_3"), 60.0f);
    EXPECT_FLOAT_EQ (f.parameter ("mix_1"), 5.0f);

    // Switching bands updates the processor's selectedBand and rebinds the widgets. The mix knob
    // then shows mix_2, which is still at 100, and writes go to mix_2 while mix_3 keeps 60.
    f.editor->selectBand (2);
    EXPECT_EQ (f.processor.selectedBand.load(), 2);
    EXPECT_FLOAT_EQ ((float) f.widgetAs<juce::Slider> ("mixKnob").getValue(), 100.0f);
    f.widgetAs<juce::Slider> ("mixKnob").setValue (10.0, juce::sendNotificationSync);
    EXPECT_FLOAT_EQ (f.parameter ("mix_2"), 10.0f);
    EXPECT_FLOAT_EQ (f.parameter ("mix_3"), 60.0f);
}

TEST (EditorConstruction, RefreshBringsSwitchesTextsAndEnabledStatesInLine)
{
    struct Row
    {
        std::vector<std::pair<const char*, float>> settings;
        const char* widget;
        const char* text; // "" to skip
        int toggled;      // -1 to skip
        int enabled;      // -1 to skip
    };

    // Each row starts from a fresh fixture, applies its settings in order, and is checked after
    // one tick. The filter switch disables only the two filter knobs. The saturation switch
    // disables the band widgets but leaves the output trim and high-pass knobs enabled.
    const Row rows[] {
        { { { "high_quality", 0.0f } }, "antiAliasingButton", "OFF", 0, -1 },
        { { { "high_quality", 1.0f } }, "antiAliasingButton", "IIR", 1, -1 },
        { { { "high_quality", 2.0f } }, "antiAliasingButton", "FIR", 1, -1 },
        { { { "harmonic_source", 0.0f } }, "harmonicSourceButton", "Manual", -1, -1 },
        { { { "harmonic_source", 1.0f } }, "harmonicSourceButton", "MIDI", -1, -1 },
        { { { "harmonic_source", 2.0f } }, "harmonicSourceButton", "Audio", -1, -1 },
        { { { "global_bypass", 1.0f } }, "bypassButton", "", 1, -1 },
        { { { "crossover_mode", 1.0f } }, "linearPhaseButton", "", 1, -1 },
        { { { "guitar_on", 1.0f } }, "guitarPowerButton", "", 1, -1 },
        { { { "filters_on", 0.0f } }, "filtersPowerButton", "", 0, -1 },
        { { { "filters_on", 0.0f } }, "highPassKnob", "", -1, 0 },
        { { { "filters_on", 0.0f } }, "lowPassKnob", "", -1, 0 },
        { { { "filters_on", 0.0f } }, "mixKnob", "", -1, 1 },
        { { { "sat_on", 0.0f } }, "saturationPowerButton", "", 0, -1 },
        { { { "sat_on", 0.0f } }, "modeBox", "", -1, 0 },
        { { { "sat_on", 0.0f } }, "bandBypassButton", "", -1, 0 },
        { { { "sat_on", 0.0f } }, "mixKnob", "", -1, 0 },
        { { { "sat_on", 0.0f } }, "dynamicsKnob", "", -1, 0 },
        { { { "sat_on", 0.0f } }, "driveKnob", "", -1, 0 },
        { { { "sat_on", 0.0f } }, "outputTrimKnob", "", -1, 1 },
        { { { "sat_on", 0.0f } }, "highPassKnob", "", -1, 1 },
        // Harmonic lock cannot stay on with the linear-phase crossover.
        { { { "crossover_mode", 1.0f }, { "harmonic_lock", 1.0f } }, "harmonicButton", "Harmonic", 0, -1 },
        { { { "crossover_mode", 0.0f }, { "harmonic_lock", 1.0f } }, "harmonicButton", "Harmonic", 1, -1 },
    };

    for (const auto& row : rows)
    {
        // The trace names the widget and the first setting, which tells apart rows that differ
        // only in their values.
        SCOPED_TRACE (juce::String (row.widget) + " after " + row.settings.front().first);
        EditorFixture f;
        for (const auto& [id, value] : row.settings)
            f.set (id, value);

        // Widget texts, toggles and enabled states are compared only after this forced timer tick.
        EditorTestAccess::tick (*f.editor);

        auto& widget = f.widget (row.widget);
        if (auto* button = dynamic_cast<juce::Button*> (&widget))
        {
            if (juce::String (row.text).isNotEmpty())
            {
                EXPECT_EQ (button->getButtonText(), row.text);
            }
            if (row.toggled >= 0)
            {
                EXPECT_EQ (button->getToggleState(), row.toggled == 1);
            }
        }
        // The enabled check applies to widgets of any type, not only buttons.
        if (row.enabled >= 0)
        {
            EXPECT_EQ (widget.isEnabled(), row.enabled == 1);
        }
    }

    // Switched back on, the widgets are enabled again within one tick.
    EditorFixture f;
    // Off, tick, on, tick: the second tick alone must undo the disabling done by the first.
    f.set ("sat_on", 0.0f);
    EditorTestAccess::tick (*f.editor);
    f.set ("sat_on", 1.0f);
    EditorTestAccess::tick (*f.editor);
    EXPECT_TRUE (f.widget ("driveKnob").isEnabled());
}

TEST (EditorConstruction, HarmonicLockSwitchedOnByTheHostIsTurnedOffUnderLinearPhase)
{
    EditorFixture f;
    // Both parameters are set as a host would; the tick must then write harmonic_lock back to 0
    // and clear the button.
    f.set ("crossover_mode", 1.0f);
    f.set ("harmonic_lock", 1.0f);
    EditorTestAccess::tick (*f.editor);
    EXPECT_EQ (f.parameter ("harmonic_lock"), 0.0f);
    EXPECT_FALSE (f.widgetAs<juce::Button> ("harmonicButton").getToggleState());
}

TEST (EditorConstruction, KnobsReturnToTheirDefaultsOnDoubleClick)
{
    const std::pair<const char*, double> defaults[] {
        { "mixKnob", 100.0 },         { "dynamicsKnob", 50.0 }, { "driveKnob", 0.0 },       { "outputTrimKnob", 0.0 },
        { "fundamentalKnob", 110.0 }, { "biasKnob", 0.0 },      { "lookaheadKnob", 0.0 },   { "confidenceKnob", 50.0 },
        { "pitchCountKnob", 3.0 },    { "highPassKnob", 20.0 }, { "lowPassKnob", 20000.0 }, { "irWetKnob", 100.0 },
        { "irLevelKnob", 0.0 },
    };

    EditorFixture f;
    for (const auto& [member, value] : defaults)
    {
        SCOPED_TRACE (member);
        auto& knob = f.widgetAs<juce::Slider> (member);
        // Each knob is first moved to 37% of its range, so that the double-click visibly changes
        // it. For the mix knob, with a 0 to 100 range, that is 37.
        knob.setValue (knob.getMinimum() + 0.37 * (knob.getMaximum() - knob.getMinimum()));
        korvalith::test::doubleClickLikeUser (knob);
        EXPECT_NEAR (knob.getValue(), value, 1e-3);
    }

    // The reset reaches the parameters, not only the knobs. The mix knob writes mix_1 because band
    // 1 is selected by default.
    EXPECT_FLOAT_EQ (f.parameter ("harmonic_f0"), 110.0f);
    EXPECT_FLOAT_EQ (f.parameter ("mix_1"), 100.0f);
}

TEST (EditorConstruction, BandParametersAreReadAndWrittenAsFiveSnappedValues)
{
    EditorFixture f;
    KorvalithAudioProcessorEditor::BandParameters values;
    values.drive = 150.0f; // clamped to the range
    values.mix = 30.0f;
    values.dynamics = 80.0f;
    values.mode = 3.0f;

    // 0.5 reads back as 0 and 0.51 as 1, so bypass is on only for values strictly above 0.5. The
    // 150 drive is clamped to the top of its range, 100, in each pass.
    for (const auto& [bypass, expected] : { std::pair { 0.5f, 0.0f }, std::pair { 0.51f, 1.0f } })
    {
        values.bypass = bypass;
        f.editor->writeBandParameters (2, values);
        const auto read = f.editor->readBandParameters (2);
        EXPECT_FLOAT_EQ (read.drive, 100.0f);
        EXPECT_FLOAT_EQ (read.mix, 30.0f);
        EXPECT_FLOAT_EQ (read.dynamics, 80.0f);
        EXPECT_FLOAT_EQ (read.mode, 3.0f);
        EXPECT_FLOAT_EQ (read.bypass, expected);
    }

    // Band 4 is never written, so it must read back exactly as a default-constructed
    // BandParameters.
    const KorvalithAudioProcessorEditor::BandParameters defaults;
    const auto band4 = f.editor->readBandParameters (4);
    EXPECT_EQ (std::tie (band4.drive, band4.mix, band4.dynamics, band4.mode, band4.bypass),
               std::tie (defaults.drive, defaults.mix, defaults.dynamics, defaults.mode, defaults.bypass));

    // An unknown id must be ignored; the test passes as long as the call returns.
    f.editor->setParameterValue ("no_such_parameter", 1.0f); // does nothing
}

TEST (EditorConstruction, ItemLookupIsExactAndCaseSensitive)
{
    // addItemList with offset 1 gives the ids 1, 2 and 3, and "Warm" appears twice.
    juce::ComboBox box;
    box.addItemList ({ "Factory Default", "Warm", "Warm" }, 1);
    EXPECT_EQ (KorvalithAudioProcessorEditor::findItemIdForText (box, "Factory Default"), 1);
    EXPECT_EQ (KorvalithAudioProcessorEditor::findItemIdForText (box, "factory default"), 0);
    // The first exact match wins: "Warm" at ids 2 and 3 gives 2. A case mismatch or the empty
    // string gives 0, meaning no item.
    EXPECT_EQ (KorvalithAudioProcessorEditor::findItemIdForText (box, "Warm"), 2);
    EXPECT_EQ (KorvalithAudioProcessorEditor::findItemIdForText (box, ""), 0);
}

//==============================================================================
// Faults found in review

TEST (EditorFaults, HarmonicHandlerActsOnlyOnTheUsersClick)
{
    // Each case starts with the linear-phase crossover and a driven band 3, the source for seeding
    // band 4.
    const auto prepare = [] (EditorFixture& f)
    {
        f.set ("crossover_mode", 1.0f);
        f.set ("drive_3", 40.0f);
        f.set ("mode_3", 3.0f);
    };

    // A host, state or preset change of "harmonic_lock" reaches the button through its
    // attachment, which fires onClick: that must not switch the crossover or seed band 4.
    {
        EditorFixture f;
        prepare (f);
        f.set ("harmonic_lock", 1.0f);
        EXPECT_TRUE (f.widgetAs<juce::Button> ("harmonicButton").getToggleState());
        EXPECT_EQ (f.parameter ("crossover_mode"), 1.0f);
        EXPECT_EQ (f.parameter ("drive_4"), 0.0f);

        // The copied state has harmonic_lock on. Restoring it after switching the lock off changes
        // the button again, this time through the state path.
        auto restored = f.processor.valueTreeState.copyState();
        f.set ("harmonic_lock", 0.0f);
        f.processor.replaceStateWithMigration (restored);
        EXPECT_EQ (f.parameter ("crossover_mode"), 1.0f);
        EXPECT_EQ (f.parameter ("drive_4"), 0.0f);
    }

    // The user's click does both.
    {
        EditorFixture f;
        prepare (f);
        // The user's click switches the lock on and the crossover to 0. Band 4 is seeded from band
        // 3: drive 40 and mode 3.
        korvalith::test::clickLikeUser (f.widget ("harmonicButton"));
        EXPECT_EQ (f.parameter ("harmonic_lock"), 1.0f);
        EXPECT_EQ (f.parameter ("crossover_mode"), 0.0f);
        EXPECT_FLOAT_EQ (f.parameter ("drive_4"), 40.0f);
        EXPECT_EQ (f.parameter ("mode_4"), 3.0f);
    }

    // A touched band 4 keeps its values.
    {
        EditorFixture f;
        prepare (f);
        // A nonzero drive_4 is enough to stop the seeding: drive_4 stays 0.1 and mode_4 stays 1.
        f.set ("drive_4", 0.1f);
        korvalith::test::clickLikeUser (f.widget ("harmonicButton"));
        EXPECT_FLOAT_EQ (f.parameter ("drive_4"), 0.1f);
        EXPECT_EQ (f.parameter ("mode_4"), 1.0f);
    }
}

TEST (EditorFaults, LookAndFeelOutlivesEveryWidget)
{
    // Members are destroyed in reverse order of declaration (and laid out in it): the
    // look-and-feel must come before the widgets so that a combo box with an open pop-up, which
    // still refers to it, is gone before it is.
    EditorFixture f;
    // A lower address marks a member declared earlier, so every widget's address must be above the
    // look-and-feel's.
    const auto* lookAndFeel = static_cast<const char*> (EditorTestAccess::lookAndFeelAddress (*f.editor));
    for (const auto& [name, widget] : f.editor->getNamedWidgets())
        EXPECT_LT ((const void*) lookAndFeel, (const void*) widget) << name;
}

TEST (EditorFaults, FilterKnobResetKeepsTheLimit)
{
    // Double-click and Alt-click set the value directly, bypassing snapValue: the limit must
    // still apply. A range where the limit bites (the filter knobs' defaults are the range
    // ends, where clamping to the range gives the same result).
    for (const auto altClick : { false, true })
    {
        SCOPED_TRACE (altClick ? "Alt-click" : "double-click");
        // A standalone slider isolates the limit: the range is 0 to 100, the reset value 50 and
        // the limit 30. A reset to 50 must land on 30, while the stored return value stays 50.
        KorvalithAudioProcessorEditor::LimitedSlider slider;
        slider.setRange (0.0, 100.0, 1.0);
        slider.setDoubleClickReturnValue (true, 50.0);
        slider.limitFunction = [] (double value) { return juce::jmin (value, 30.0); };
        // The slider is given a size so that the simulated mouse events land on it.
        slider.setBounds (0, 0, 64, 64);
        slider.setValue (10.0, juce::sendNotificationSync);

        if (altClick)
            korvalith::test::clickLikeUser (slider, juce::ModifierKeys::altModifier);
        else
            korvalith::test::doubleClickLikeUser (slider);

        EXPECT_EQ (slider.getValue(), 30.0);
        EXPECT_EQ (slider.getDoubleClickReturnValue(), 50.0);
    }

    // Wired to the filters: with "lpf_freq" at 1000, the high-pass knob yields 990 for 5000.
    EditorFixture f;
    f.set ("lpf_freq", 1000.0f);
    f.set ("hpf_freq", 500.0f);
    // With lpf_freq at 1000 the high-pass knob is held 10 below it (5000 becomes 990). With
    // hpf_freq at 500 the low-pass knob is held 10 above it (100 becomes 510).
    EXPECT_EQ (EditorTestAccess::highPassKnob (*f.editor).snapValue (5000.0, juce::Slider::notDragging), 990.0);
    EXPECT_EQ (EditorTestAccess::lowPassKnob (*f.editor).snapValue (100.0, juce::Slider::notDragging), 510.0);
}

TEST (EditorFaults, TextOnLightFieldsIsDrawnInInk)
{
    EditorFixture f;
    // The caret uses the same ink, 0xff191919, as the text of the preset name field.
    EXPECT_EQ (EditorTestAccess::presetNameEditor (*f.editor).findColour (juce::CaretComponent::caretColourId),
               juce::Colour (0xff191919));

    // The "Preset" text of an empty box must show on its light fill.
    auto& box = EditorTestAccess::presetBox (*f.editor);
    // Id 0 clears the selection, so the box shows its empty text.
    box.setSelectedId (0, juce::dontSendNotification);
    const auto image = box.createComponentSnapshot (box.getLocalBounds());
    int darkPixels = 0;
    // The rightmost 34 pixel columns are left out. Any pixel darker than brightness 0.6 counts,
    // and more than 10 of them means the text was drawn dark.
    for (int y = 0; y < image.getHeight(); ++y)
        for (int x = 0; x < image.getWidth() - 34; ++x)
            darkPixels += image.getPixelAt (x, y).getBrightness() < 0.6f ? 1 : 0;
    EXPECT_GT (darkPixels, 10);
}
TEST (EditorConstruction, PresetNameFieldIsOneLineInTheLightStyle)
{
    EditorFixture f;
    auto& field = EditorTestAccess::presetNameEditor (*f.editor);

    EXPECT_FALSE (field.isMultiLine());
    EXPECT_FALSE (field.getReturnKeyStartsNewLine());
    EXPECT_FALSE (field.areScrollbarsShown());
    EXPECT_TRUE (field.isCaretVisible());
    EXPECT_EQ (field.getFont().getHeight(), 12.0f);
    // The field has no component ID, matching its row in the control table.
    EXPECT_EQ (field.getComponentID(), "");

    const std::pair<int, juce::uint32> colours[] {
        { juce::TextEditor::backgroundColourId, 0xfff8f8f8 },
        { juce::TextEditor::outlineColourId, 0xffd8d8d8 },
        { juce::TextEditor::focusedOutlineColourId, 0xff191919 },
        { juce::TextEditor::textColourId, 0xff191919 },
        { juce::TextEditor::highlightColourId, 0xff2c3642 },
        { juce::TextEditor::highlightedTextColourId, 0xfff2f5f8 },
    };
    // The hex id in the failure message names the colour that differs.
    for (const auto& [id, argb] : colours)
        EXPECT_EQ (field.findColour (id), juce::Colour (argb)) << juce::String::toHexString (id);
}

TEST (EditorConstruction, PowerButtonsLeaveTheFocusAndTabsLetTheFooterShow)
{
    // A click on a section power button must not take the keyboard focus (from the preset name
    // field, say); the drawer tabs paint nothing, so they must not claim to cover the column
    // footers the window paints under them.
    EditorFixture f;
    // These three buttons must never take the keyboard focus.
    for (const auto* name : { "filtersPowerButton", "saturationPowerButton", "guitarPowerButton" })
        EXPECT_FALSE (f.widget (name).getWantsKeyboardFocus()) << name;
    // The drawer tabs must not be opaque, so the footer painted beneath them still shows.
    for (const auto* name : { "drawerTab0", "drawerTab1", "drawerTab2" })
        EXPECT_FALSE (f.widget (name).isOpaque()) << name;
}
} // namespace
