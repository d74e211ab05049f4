/*
 * Builds the plugin editor: styles and shows the knobs, combo boxes, buttons and preset name
 * field, binds fixed parameters through attachments, and binds the selected band's mix, dynamics,
 * drive, mode and bypass by rebuilding those attachments in selectBand. refreshControls copies
 * parameters without attachments into toggle states, texts and enabled flags, and runs on timer
 * ticks. Values are read through the raw atomic values and written through setParameterValue,
 * which snaps them and notifies the host. The constructor sets up widgets and attachments before
 * selectBand, refreshControls and the preset selection read them.
 */
#include "editor/PluginEditor.h"

#include "processor/PluginProcessor.h"

namespace
{
// Keys in the processor's stored state for the chosen preset name and the UI scale.
const juce::Identifier presetNameProperty { "preset_name" };
const juce::Identifier uiScaleProperty { "ui_scale" };
} // namespace

KorvalithAudioProcessorEditor::KorvalithAudioProcessorEditor (KorvalithAudioProcessor& p)
    : juce::AudioProcessorEditor (p)
    , processorRef (p)
{
    // The destructor clears this look and feel again before the editor's members are destroyed.
    setLookAndFeel (&lookAndFeel);
    setOpaque (true);

    setUpRotarySlider (mixKnob, false);
    setUpRotarySlider (dynamicsKnob, false);
    dynamicsKnob.setComponentID ("dyn");
    setUpRotarySlider (driveKnob, true);
    setUpRotarySlider (outputTrimKnob, true);
    // The casts give the initializer list one element type, since the two filter knobs have their
    // own type.
    for (auto* knob : { static_cast<juce::Slider*> (&highPassKnob), static_cast<juce::Slider*> (&lowPassKnob),
                        &fundamentalKnob, &biasKnob, &lookaheadKnob, &confidenceKnob, &pitchCountKnob })
        setUpRotarySlider (*knob, false);
    // Each filter knob asks the editor which value it may take.
    highPassKnob.limitFunction = [this] (double value) { return highPassLimit (value); };
    lowPassKnob.limitFunction = [this] (double value) { return lowPassLimit (value); };
    setUpRotarySlider (irWetKnob, true);
    setUpRotarySlider (irLevelKnob, true);

    setUpComboBoxes();
    setUpPresetNameEditor();
    setUpButtons();
    attachFixedParameters();
    installHandlers();

    // The stored band is clamped to 1 to 4, the range of the "_1" to "_4" parameter suffixes.
    currentBand = juce::jlimit (1, 4, processorRef.selectedBand.load (std::memory_order_relaxed));
    selectBand (currentBand);
    refreshControls();
    selectDrawer (-1);
    refreshPresetList();

    {
        // While this setter is alive the preset box's change handler is told to ignore the
        // programmatic selection; the flag is restored at the end of the block.
        const juce::ScopedValueSetter<bool> ignoring (ignorePresetBoxChange, true);
        const auto name = processorRef.getStateProperty (presetNameProperty).toString();
        const auto itemId = findItemIdForText (presetBox, name);
        // A name that matches no item selects item 1.
        presetBox.setSelectedId (itemId != 0 ? itemId : 1, juce::dontSendNotification);
    }

    const auto storedScale = processorRef.getStateProperty (uiScaleProperty);
    // A state that never stored a scale gives a void var, so the scale starts at 1.0.
    setUiScale (storedScale.isVoid() ? 1.0f : (float) (double) storedScale);

    // A 16 ms interval gives roughly 60 ticks a second.
    startTimer (16);
}

KorvalithAudioProcessorEditor::~KorvalithAudioProcessorEditor()
{
    // The timer stops first so no tick runs during teardown, and the listener is removed so the
    // button keeps no pointer to the detector.
    stopTimer();
    harmonicButton.removeListener (&harmonicClickDetector);
    setLookAndFeel (nullptr);
}

//==============================================================================
void KorvalithAudioProcessorEditor::setUpRotarySlider (juce::Slider& slider, bool driveStyle)
{
    slider.setSliderStyle (juce::Slider::RotaryHorizontalVerticalDrag);
    slider.setTextBoxStyle (juce::Slider::NoTextBox, false, 0, 0);
    // Drive-style knobs are told apart only by their component ID; other knobs keep an empty ID
    // unless it is set later, as for dynamicsKnob.
    if (driveStyle)
        slider.setComponentID ("drive");
    addAndMakeVisible (slider);
}

void KorvalithAudioProcessorEditor::setUpSectionPowerButton (juce::Button& button)
{
    button.setComponentID ("sectionPower");
    button.setClickingTogglesState (true);
    button.setWantsKeyboardFocus (false);
    addAndMakeVisible (button);
}

void KorvalithAudioProcessorEditor::setUpDrawerTab (juce::TextButton& tab, int index)
{
    tab.setComponentID ("drawerTab");
    // Both fills are fully transparent, so the tab paints no background colour of its own in
    // either state.
    tab.setOpaque (false);
    tab.setColour (juce::TextButton::buttonColourId, juce::Colour (0x00000000));
    tab.setColour (juce::TextButton::buttonOnColourId, juce::Colour (0x00000000));
    // Tabs never toggle themselves; clicks go to onDrawerTabClicked with the tab's index.
    tab.setClickingTogglesState (false);
    tab.onClick = [this, index] { onDrawerTabClicked (index); };
    addAndMakeVisible (tab);
}

void KorvalithAudioProcessorEditor::setUpComboBoxes()
{
    // Item ids start at 1, matching the attachment's mapping of choice index i to item id i + 1.
    modeBox.addItemList ({ "Hard Clip", "Warm Tape", "Tube", "Wavefolder", "GuitarBoost1", "Amp2" }, 1);
    cabinetBox.addItemList ({ "Cab 57+421", "Clean DI 2", "Custom" }, 1);
    presetBox.setTextWhenNothingSelected ("Preset");

    for (auto* box : { &modeBox, &cabinetBox, &presetBox })
    {
        box->setJustificationType (juce::Justification::centredLeft);
        // The preset box gets a different ID from the two menu boxes.
        box->setComponentID (box == &presetBox ? "bezelCombo" : "menuCombo");
        addAndMakeVisible (*box);
    }
}

void KorvalithAudioProcessorEditor::setUpPresetNameEditor()
{
    auto& field = presetNameEditor;
    field.setMultiLine (false);
    field.setReturnKeyStartsNewLine (false);
    field.setScrollbarsShown (false);
    field.setCaretVisible (true);
    field.setTextToShowWhenEmpty ("New name...", juce::Colour (0xff8b939c));
    // The field is single-line: Return does not add a line and no scrollbars show.
    field.setFont (juce::Font (12.0f));
    field.setColour (juce::TextEditor::backgroundColourId, juce::Colour (0xfff8f8f8));
    field.setColour (juce::TextEditor::outlineColourId, juce::Colour (0xffd8d8d8));
    field.setColour (juce::TextEditor::focusedOutlineColourId, juce::Colour (0xff191919));
    field.setColour (juce::TextEditor::textColourId, juce::Colour (0xff191919));
    field.setColour (juce::TextEditor::highlightColourId, juce::Colour (0xff2c3642));
    field.setColour (juce::TextEditor::highlightedTextColourId, juce::Colour (0xfff2f5f8));
    // The caret is drawn in ink: a near-white caret would vanish on the near-white field.
    field.setColour (juce::CaretComponent::caretColourId, juce::Colour (0xff191919));
    addAndMakeVisible (field);
}

void KorvalithAudioProcessorEditor::setUpButtons()
{
    struct ButtonSetup
    {
        juce::Button* button;
        const char* componentId;
        bool toggles;
    };

    // Toggling buttons keep an on/off state; the others act only as clicks.
    const ButtonSetup setups[] {
        { &bypassButton, "footerBypass", true },     { &soloButton, "bezel", true },
        { &bandBypassButton, "menuX", true },        { &loadImpulseButton, "bezel", false },
        { &linearPhaseButton, "footerCheck", true }, { &harmonicButton, "bezel", true },
        { &harmonicSourceButton, "bezel", false },   { &octaveLockButton, "bezel", true },
        { &preAttackButton, "bezel", true },         { &antiAliasingButton, "aaSeg", false },
        { &uiScaleButton, "footerItem", false },     { &savePresetButton, "bezel", false },
        { &deletePresetButton, "bezel", false },
    };

    for (const auto& setup : setups)
    {
        setup.button->setComponentID (setup.componentId);
        setup.button->setClickingTogglesState (setup.toggles);
        addAndMakeVisible (*setup.button);
    }

    setUpSectionPowerButton (filtersPowerButton);
    setUpSectionPowerButton (saturationPowerButton);
    setUpSectionPowerButton (guitarPowerButton);
    uiScaleButton.onClick = [this] { showUiScaleMenu(); };

    // Index i of these names becomes tab i and the index passed to onDrawerTabClicked.
    static const char* const tabNames[] { "HarmFollow", "Drive", "Filters" };
    for (int i = 0; i < 3; ++i)
    {
        drawerTabs[(size_t) i].setButtonText (tabNames[i]);
        setUpDrawerTab (drawerTabs[(size_t) i], i);
    }
}

void KorvalithAudioProcessorEditor::attachFixedParameters()
{
    auto& state = processorRef.valueTreeState;

    // Attachments are made after the widgets are set up and keep each widget in step with its
    // parameter.
    highPassAttachment = std::make_unique<SliderAttachment> (state, "hpf_freq", highPassKnob);
    fundamentalAttachment = std::make_unique<SliderAttachment> (state, "harmonic_f0", fundamentalKnob);
    biasAttachment = std::make_unique<SliderAttachment> (state, "harmonic_bias", biasKnob);
    lookaheadAttachment = std::make_unique<SliderAttachment> (state, "harmonic_lookahead", lookaheadKnob);
    confidenceAttachment = std::make_unique<SliderAttachment> (state, "harmonic_confidence", confidenceKnob);
    pitchCountAttachment = std::make_unique<SliderAttachment> (state, "harmonic_pitch_count", pitchCountKnob);
    harmonicAttachment = std::make_unique<ButtonAttachment> (state, "harmonic_lock", harmonicButton);
    octaveLockAttachment = std::make_unique<ButtonAttachment> (state, "harmonic_octave_lock", octaveLockButton);
    preAttackAttachment = std::make_unique<ButtonAttachment> (state, "harmonic_preattack", preAttackButton);

    // The attachment also sets the toggle state, with a click notification, whenever the host, a
    // restored state or a preset changes "harmonic_lock". The detector runs before the
    // attachment's own listener (listeners are called newest first) and sees a user's click as a
    // toggle state that differs from the parameter; only then does the handler act.
    // It reads the parameter object itself: the tree's raw value is updated by a listener that
    // may run after the attachment's.
    harmonicClickDetector.parameterIsOn = [this]
    { return processorRef.valueTreeState.getParameter ("harmonic_lock")->getValue() > 0.5f; };
    // The detector is added after the attachment, so it is called before the attachment's
    // listener.
    harmonicButton.addListener (&harmonicClickDetector);
    harmonicButton.onClick = [this]
    {
        // exchange reads and clears the flag, so each user click runs the handler once, while
        // changes driven by the attachment leave the flag false.
        if (std::exchange (harmonicClickDetector.lastClickWasUser, false))
            onHarmonicClicked();
    };

    lowPassAttachment = std::make_unique<SliderAttachment> (state, "lpf_freq", lowPassKnob);
    outputTrimAttachment = std::make_unique<SliderAttachment> (state, "trim_out", outputTrimKnob);
    soloAttachment = std::make_unique<ButtonAttachment> (state, "solo", soloButton);
    irWetAttachment = std::make_unique<SliderAttachment> (state, "guitar_drive", irWetKnob);
    irLevelAttachment = std::make_unique<SliderAttachment> (state, "guitar_level", irLevelKnob);
    cabinetAttachment = std::make_unique<ComboBoxAttachment> (state, "guitar_ir", cabinetBox);
}

//==============================================================================
void KorvalithAudioProcessorEditor::selectBand (int band)
{
    // The previous band's attachments are dropped before new ones bind the same widgets; band 2,
    // for example, binds "mix_2", "drive_2" and so on.
    mixAttachment.reset();
    dynamicsAttachment.reset();
    driveAttachment.reset();
    modeAttachment.reset();
    bandBypassAttachment.reset();

    auto& state = processorRef.valueTreeState;
    const auto n = juce::String (band);
    mixAttachment = std::make_unique<SliderAttachment> (state, "mix_" + n, mixKnob);
    dynamicsAttachment = std::make_unique<SliderAttachment> (state, "dynamics_" + n, dynamicsKnob);
    driveAttachment = std::make_unique<SliderAttachment> (state, "drive_" + n, driveKnob);
    modeAttachment = std::make_unique<ComboBoxAttachment> (state, "mode_" + n, modeBox);
    bandBypassAttachment = std::make_unique<ButtonAttachment> (state, "bypass_" + n, bandBypassButton);

    // The processor is told about the new band, and the controls are refreshed for it.
    processorRef.setSelectedBandUi (band);
    refreshControls();
}

void KorvalithAudioProcessorEditor::refreshControls()
{
    // A crossover_mode value of 1 means linear phase.
    const auto linearPhase = (int) getParameterValue ("crossover_mode") == 1;
    linearPhaseButton.setToggleState (linearPhase, juce::dontSendNotification);
    bypassButton.setToggleState (getParameterValue ("global_bypass") > 0.5f, juce::dontSendNotification);

    const auto filtersOn = getParameterValue ("filters_on") > 0.5f;
    const auto saturationOn = getParameterValue ("sat_on") > 0.5f;
    const auto guitarOn = getParameterValue ("guitar_on") > 0.5f;
    filtersPowerButton.setToggleState (filtersOn, juce::dontSendNotification);
    saturationPowerButton.setToggleState (saturationOn, juce::dontSendNotification);
    guitarPowerButton.setToggleState (guitarOn, juce::dontSendNotification);
    highPassKnob.setEnabled (filtersOn);
    lowPassKnob.setEnabled (filtersOn);

    // Harmonic lock cannot stay on while the linear-phase crossover is chosen.
    auto harmonicOn = getParameterValue ("harmonic_lock") > 0.5f;
    // Turning the lock off goes through the parameter, so the host and the attachment learn of it.
    if (linearPhase && harmonicOn)
    {
        setParameterValue ("harmonic_lock", 0.0f);
        harmonicOn = false;
    }

    // Texts made once: this runs on every timer tick, which allocates nothing once running.
    static const juce::String harmonicText { "Harmonic" };
    static const juce::String sourceTexts[] { "Manual", "MIDI", "Audio" };
    static const juce::String antiAliasingTexts[] { "OFF", "IIR", "FIR" };

    harmonicButton.setToggleState (harmonicOn, juce::dontSendNotification);
    harmonicButton.setButtonText (harmonicText);

    const auto source = (int) getParameterValue ("harmonic_source");
    // Values of 0 or below show "Manual", 1 shows "MIDI" and anything higher shows "Audio".
    harmonicSourceButton.setButtonText (sourceTexts[source <= 0 ? 0 : (source == 1 ? 1 : 2)]);

    for (auto* widget :
         std::initializer_list<juce::Component*> { &modeBox, &bandBypassButton, &mixKnob, &dynamicsKnob, &driveKnob })
        widget->setEnabled (saturationOn);

    // The clamp keeps the text index within the three entries.
    const auto antiAliasing = juce::jlimit (0, 2, (int) getParameterValue ("high_quality"));
    antiAliasingButton.setToggleState (antiAliasing > 0, juce::dontSendNotification);
    antiAliasingButton.setButtonText (antiAliasingTexts[antiAliasing]);
}

//==============================================================================
float KorvalithAudioProcessorEditor::getParameterValue (juce::StringRef parameterId) const
{
    const auto* value = processorRef.valueTreeState.getRawParameterValue (parameterId);
    jassert (value != nullptr);
    // An unknown ID stops in a debug build and reads as 0 otherwise.
    return value != nullptr ? value->load() : 0.0f;
}

void KorvalithAudioProcessorEditor::setParameterValue (const juce::String& parameterId, float plainValue)
{
    auto* parameter = processorRef.valueTreeState.getParameter (parameterId);
    if (parameter == nullptr)
        return;

    const auto& range = parameter->getNormalisableRange();
    // The plain value is snapped to a legal value, then normalised to the 0 to 1 range that the
    // host sees.
    parameter->setValueNotifyingHost (range.convertTo0to1 (range.snapToLegalValue (plainValue)));
}

KorvalithAudioProcessorEditor::BandParameters KorvalithAudioProcessorEditor::readBandParameters (int band) const
{
    const auto n = juce::String (band);
    // Values are returned in the order drive, mix, dynamics, mode and bypass.
    return { getParameterValue ("drive_" + n), getParameterValue ("mix_" + n), getParameterValue ("dynamics_" + n),
             getParameterValue ("mode_" + n), getParameterValue ("bypass_" + n) };
}

void KorvalithAudioProcessorEditor::writeBandParameters (int band, const BandParameters& values)
{
    const auto n = juce::String (band);
    setParameterValue ("drive_" + n, values.drive);
    setParameterValue ("mix_" + n, values.mix);
    setParameterValue ("dynamics_" + n, values.dynamics);
    setParameterValue ("mode_" + n, values.mode);
    // Bypass is written as exactly 0 or 1, split at 0.5.
    setParameterValue ("bypass_" + n, values.bypass > 0.5f ? 1.0f : 0.0f);
}

int KorvalithAudioProcessorEditor::findItemIdForText (const juce::ComboBox& box, const juce::String& text)
{
    // The first item whose text matches wins; 0 means no match, since 0 is never a valid item id.
    for (int i = 0; i < box.getNumItems(); ++i)
        if (box.getItemText (i) == text)
            return box.getItemId (i);

    return 0;
}

std::vector<std::pair<juce::String, juce::Component*>> KorvalithAudioProcessorEditor::getNamedWidgets()
{
    // Pairs each widget with a fixed name; the three drawer tabs are named by index.
    return {
        { "mixKnob", &mixKnob },
        { "dynamicsKnob", &dynamicsKnob },
        { "driveKnob", &driveKnob },
        { "outputTrimKnob", &outputTrimKnob },
        { "fundamentalKnob", &fundamentalKnob },
        { "biasKnob", &biasKnob },
        { "lookaheadKnob", &lookaheadKnob },
        { "confidenceKnob", &confidenceKnob },
        { "pitchCountKnob", &pitchCountKnob },
        { "highPassKnob", &highPassKnob },
        { "lowPassKnob", &lowPassKnob },
        { "irWetKnob", &irWetKnob },
        { "irLevelKnob", &irLevelKnob },
        { "modeBox", &modeBox },
        { "cabinetBox", &cabinetBox },
        { "presetBox", &presetBox },
        { "presetNameEditor", &presetNameEditor },
        { "bypassButton", &bypassButton },
        { "soloButton", &soloButton },
        { "bandBypassButton", &bandBypassButton },
        { "filtersPowerButton", &filtersPowerButton },
        { "saturationPowerButton", &saturationPowerButton },
        { "guitarPowerButton", &guitarPowerButton },
        { "loadImpulseButton", &loadImpulseButton },
        { "linearPhaseButton", &linearPhaseButton },
        { "harmonicButton", &harmonicButton },
        { "harmonicSourceButton", &harmonicSourceButton },
        { "octaveLockButton", &octaveLockButton },
        { "preAttackButton", &preAttackButton },
        { "antiAliasingButton", &antiAliasingButton },
        { "uiScaleButton", &uiScaleButton },
        { "savePresetButton", &savePresetButton },
        { "deletePresetButton", &deletePresetButton },
        { "drawerTab0", &drawerTabs[0] },
        { "drawerTab1", &drawerTabs[1] },
        { "drawerTab2", &drawerTabs[2] },
    };
}
