/*
 * Lays out the editor's controls at pixel positions derived from its width and height, splitting
 * the bottom panel into three columns. It also drives the drawer open and close animation and the
 * UI scale. selectDrawer starts a tween on drawerOpenness; advanceDrawerOpenness, given the
 * current time, steps it until it ends, and a finished close clears shownDrawer and lays out
 * again. A UI scale is snapped to a step and stored in the processor state only when it differs.
 * It is then combined with the host's scale into one transform on the base editor.
 */
#include "editor/PluginEditor.h"

#include "editor/EditorFormatting.h"
#include "processor/PluginProcessor.h"

namespace
{
const juce::Identifier uiScaleProperty { "ui_scale" };

// setUiScale forces the bounds back to this logical size; scaling is applied as a transform
// instead of by resizing.
constexpr int editorWidth = 1900;
constexpr int editorHeight = 1000;
} // namespace

//==============================================================================
juce::Rectangle<float> KorvalithAudioProcessorEditor::getSpectrumArea() const
{
    // 32-pixel side margins and a top of 146; the height leaves 598 pixels for header and bottom
    // panel and never drops under 40, e.g. height 1000 gives 402.
    return { 32.0f, 146.0f, (float) (getWidth() - 64), (float) juce::jmax (getHeight() - 598, 40) };
}

juce::Rectangle<int> KorvalithAudioProcessorEditor::getBottomPanelArea() const
{
    return { 0, getHeight() - 424, getWidth(), 424 };
}

juce::Rectangle<int> KorvalithAudioProcessorEditor::getColumnArea (int column) const
{
    // The first two columns are a third of the width and the last takes the remainder: width 1900
    // gives 633, 633 and 634. Each column is inset 28 pixels on both sides, and one of 56 pixels
    // or less gets width 0 instead of a negative width.
    const auto d = juce::jmax (getWidth() / 3, 1);
    const auto columnWidth = column < 2 ? d : getWidth() - 2 * d;
    return { column * d + 28, getHeight() - 424, columnWidth < 57 ? 0 : columnWidth - 56, 382 };
}

//==============================================================================
void KorvalithAudioProcessorEditor::resized()
{
    const auto w = getWidth();
    const auto h = getHeight();

    presetNameEditor.setBounds (430, 31, 180, 28);
    savePresetButton.setBounds (622, 32, 64, 26);
    deletePresetButton.setBounds (694, 32, 76, 26);
    soloButton.setBounds (778, 32, 64, 26);
    presetBox.setBounds (1172, 40, 300, 22);

    uiScaleButton.setBounds (96, h - 34, 52, 26);
    bypassButton.setBounds (168, h - 36, 130, 30);
    linearPhaseButton.setBounds (w / 2 - 250, h - 34, 160, 26);
    antiAliasingButton.setBounds (w / 2 + 40, h - 33, 168, 24);

    // selectDrawer calls resized too, so every drawer change re-runs this full layout.
    layoutPanels();
    showDrawerComponents();
}

void KorvalithAudioProcessorEditor::layoutPanels()
{
    const auto w = getWidth();
    const auto h = getHeight();
    const auto d = juce::jmax (w / 3, 1);
    // True when the third column is wider than its 56 pixels of insets; otherwise the guitar power
    // button and cabinet box fall back to fixed positions.
    const auto lastColumnFits = w - 2 * d - 56 > 0;

    harmonicButton.setBounds (318, h - 364, 96, 28);
    harmonicSourceButton.setBounds (420, h - 364, 80, 28);
    octaveLockButton.setBounds (28, h - 138, 52, 24);
    preAttackButton.setBounds (86, h - 138, 52, 24);
    fundamentalKnob.setBounds (28, h - 276, 86, 86);

    juce::Slider* const smallHarmonicKnobs[] { &biasKnob, &lookaheadKnob, &confidenceKnob, &pitchCountKnob };
    for (int k = 0; k < 4; ++k)
        smallHarmonicKnobs[k]->setBounds (136 + 80 * k, h - 264, 64, 64);

    modeBox.setBounds (d + 86, h - 406, 200, 26);
    // 54 pixels left of the middle column's right edge, or 2 pixels in when the column is too
    // narrow.
    bandBypassButton.setBounds (d + (d - 56 > 0 ? d - 54 : 2), h - 406, 22, 22);
    saturationPowerButton.setBounds (d + 28, h - 84, 16, 16);
    driveKnob.setBounds (d + 28, h - 276, 86, 86);
    mixKnob.setBounds (d + 278, h - 264, 64, 64);
    dynamicsKnob.setBounds (d + 358, h - 264, 64, 64);
    outputTrimKnob.setBounds (d + 438, h - 264, 64, 64);

    guitarPowerButton.setBounds ((lastColumnFits ? w - 56 : 2 * d) + 6, h - 406, 18, 18);
    filtersPowerButton.setBounds (2 * d + 28, h - 84, 16, 16);
    highPassKnob.setBounds (2 * d + 28, h - 264, 64, 64);
    lowPassKnob.setBounds (2 * d + 112, h - 264, 64, 64);
    irWetKnob.setBounds (2 * d + 196, h - 264, 64, 64);
    irLevelKnob.setBounds (2 * d + 280, h - 264, 64, 64);
    cabinetBox.setBounds (2 * d + 364, h - 268, lastColumnFits ? juce::jmax (w - 2 * d - 392, 70) : 70, 24);
    loadImpulseButton.setBounds (2 * d + 364, h - 236, 72, 24);

    drawerTabs[0].setBounds (0, h - 102, d, 60);
    drawerTabs[1].setBounds (d, h - 102, d, 60);
    drawerTabs[2].setBounds (2 * d, h - 102, w - 2 * d, 60);

    // The section power buttons lie inside the tab strips: keep them above the tabs.
    filtersPowerButton.toFront (false);
    saturationPowerButton.toFront (false);
    guitarPowerButton.toFront (false);
}

void KorvalithAudioProcessorEditor::showDrawerComponents()
{
    juce::Component* const panelWidgets[] {
        &highPassKnob,     &lowPassKnob,       &fundamentalKnob,
        &biasKnob,         &lookaheadKnob,     &confidenceKnob,
        &pitchCountKnob,   &harmonicButton,    &harmonicSourceButton,
        &octaveLockButton, &preAttackButton,   &bypassButton,
        &modeBox,          &bandBypassButton,  &mixKnob,
        &dynamicsKnob,     &driveKnob,         &outputTrimKnob,
        &cabinetBox,       &loadImpulseButton, &irWetKnob,
        &irLevelKnob,
    };

    for (auto* widget : panelWidgets)
        widget->setVisible (true);
    for (auto& tab : drawerTabs)
        tab.setVisible (true);

    // The order of raising sets the final stacking: panel widgets first, tabs over them, power
    // buttons over everything.
    for (auto* widget : panelWidgets)
        if (widget->isVisible())
            widget->toFront (false);

    for (auto* power : { &filtersPowerButton, &saturationPowerButton, &guitarPowerButton })
        power->setVisible (true);

    for (auto& tab : drawerTabs)
        tab.toFront (false);
    for (auto* power : { &filtersPowerButton, &saturationPowerButton, &guitarPowerButton })
        power->toFront (false);
}

//==============================================================================
float KorvalithAudioProcessorEditor::tweenValue (double startTime, float from, float to)
{
    // Elapsed time is clamped to 0..160 ms and eased, e.g. 80 ms gives t 0.5 and 1 - 0.5³ = 0.875
    // of the way from 'from' to 'to'.
    const auto eased = korvalith::editor::easeOutFraction (juce::Time::getMillisecondCounterHiRes() - startTime);
    return from + (to - from) * (float) eased;
}

void KorvalithAudioProcessorEditor::selectDrawer (int drawer)
{
    activeDrawer = drawer;
    // Taken before the tween restarts: a drawer more than 2% open counts as open, so switching
    // drawers continues from the current openness instead of snapping shut first.
    const auto wasOpen = shownDrawer != -1 && drawerOpenness.current > 0.02f;

    drawerOpenness.start = drawerOpenness.current;
    drawerOpenness.startTime = juce::Time::getMillisecondCounterHiRes();
    drawerOpenness.running = true;

    if (drawer == -1)
    {
        markersFollowDrawer = false;
        drawerOpenness.end = 0.0f;
    }
    else
    {
        shownDrawer = drawer;
        showDrawerComponents();
        if (! wasOpen)
            drawerOpenness.current = drawerOpenness.start = 0.0f;
        drawerOpenness.end = 1.0f;
        markersFollowDrawer = drawer == 1;
    }

    resized();
    repaint();
}

void KorvalithAudioProcessorEditor::advanceDrawerOpenness (double now)
{
    auto& tween = drawerOpenness;
    if (! tween.running)
        return;

    tween.current = tweenValue (tween.startTime, tween.start, tween.end);

    // At the end, current is set exactly to end so the final frame lands on 0 or 1.
    if (now - tween.startTime >= korvalith::editor::tweenMilliseconds)
    {
        tween.current = tween.end;
        tween.running = false;

        // shownDrawer is cleared only once a close has finished, so the closing drawer's content
        // stays shown while it animates out.
        if (tween.end <= 0.001f)
        {
            shownDrawer = -1;
            tween.current = 0.0f;
            showDrawerComponents();
            resized();
        }
    }
}

//==============================================================================
void KorvalithAudioProcessorEditor::setUiScale (float scale)
{
    uiScale = korvalith::editor::snapUiScale (scale);
    uiScaleButton.setButtonText (korvalith::editor::uiScaleText (uiScale));

    // Written only when it changes (a number that differs, or a stored text or missing value that
    // does not read as this step), so that opening the window leaves the host's project unmodified.
    const auto stored = processorRef.getStateProperty (uiScaleProperty);
    // With no stored value and a scale of 1, the two compare equal and nothing is written.
    const auto storedScale = stored.isVoid() ? 1.0 : (double) stored;
    if (storedScale != (double) uiScale)
        processorRef.setStateProperty (uiScaleProperty, (double) uiScale);

    if (getWidth() != editorWidth || getHeight() != editorHeight)
        setBounds (getX(), getY(), editorWidth, editorHeight);

    applyScaleTransform();
}

void KorvalithAudioProcessorEditor::setScaleFactor (float newScale)
{
    hostScale = newScale > 0.0f ? newScale : 1.0f; // NaN fails the comparison too
    applyScaleTransform();
}

void KorvalithAudioProcessorEditor::applyScaleTransform()
{
    // The base records the transform it expects and checks it on every resize; giving it the
    // combined scale keeps the two in step.
    juce::AudioProcessorEditor::setScaleFactor (hostScale * uiScale);
}
