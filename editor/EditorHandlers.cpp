/*
 * Connects the editor's buttons and preset box to handler methods and implements most of those
 * handlers. Each handler writes one or two plugin parameters from a toggle state, a cycled choice
 * or a menu result; some then call refreshControls so dependent controls follow. It also builds
 * the UI-scale popup and maps its result back to a step through setUiScale. Other helpers clamp
 * the filter frequencies against each other and seed band 4 from band 3 when harmonic split is
 * switched on.
 */
#include "editor/PluginEditor.h"

#include "editor/EditorFormatting.h"
#include "processor/PluginProcessor.h"

void KorvalithAudioProcessorEditor::installHandlers()
{
    linearPhaseButton.onClick = [this] { onLinearPhaseClicked(); };
    harmonicSourceButton.onClick = [this] { onHarmonicSourceClicked(); };
    antiAliasingButton.onClick = [this] { onAntiAliasingClicked(); };
    presetBox.onChange = [this] { onPresetBoxChanged(); };
    savePresetButton.onClick = [this] { onSavePresetClicked(); };
    deletePresetButton.onClick = [this] { onDeletePresetClicked(); };
    bypassButton.onClick = [this] { onBypassClicked(); };
    filtersPowerButton.onClick = [this] { onFiltersPowerClicked(); };
    saturationPowerButton.onClick = [this] { onSaturationPowerClicked(); };
    guitarPowerButton.onClick = [this] { onGuitarPowerClicked(); };
    loadImpulseButton.onClick = [this] { onLoadImpulseClicked(); };
}

//==============================================================================
double KorvalithAudioProcessorEditor::highPassLimit (double value) const
{
    // Caps a proposed high-pass frequency 10 Hz below the current low-pass one, e.g. lpf_freq 800
    // turns 900 into 790; lowPassLimit mirrors this from the other side.
    return juce::jmin (value, (double) getParameterValue ("lpf_freq") - 10.0);
}

double KorvalithAudioProcessorEditor::lowPassLimit (double value) const
{
    return juce::jmax (value, (double) getParameterValue ("hpf_freq") + 10.0);
}

juce::PopupMenu KorvalithAudioProcessorEditor::makeUiScaleMenu() const
{
    juce::PopupMenu menu;
    // Item ids start at 1 because a popup result of 0 means the menu was dismissed;
    // onUiScaleChosen maps id n back to uiScaleSteps[n-1]. The 0.02 tick tolerance is far below
    // the 0.25 gap between steps.
    int itemId = 1;
    for (const auto step : korvalith::editor::uiScaleSteps)
        menu.addItem (itemId++, korvalith::editor::uiScaleText (step), true, std::abs (uiScale - step) < 0.02f);

    return menu;
}

void KorvalithAudioProcessorEditor::showUiScaleMenu()
{
    makeUiScaleMenu().showMenuAsync (
        juce::PopupMenu::Options().withTargetComponent (&uiScaleButton).withDeletionCheck (*this),
        [this] (int result) { onUiScaleChosen (result); });
}

void KorvalithAudioProcessorEditor::onUiScaleChosen (int result)
{
    // A result of 0 (dismissed) or any id outside 1..5 changes nothing.
    if (result >= 1 && result <= (int) korvalith::editor::uiScaleSteps.size())
        setUiScale (korvalith::editor::uiScaleSteps[(size_t) result - 1]);
}

void KorvalithAudioProcessorEditor::onDrawerTabClicked (int index)
{
    // Clicking the tab of the drawer already active passes -1, which closes it.
    selectDrawer (index == activeDrawer ? -1 : index);
}

void KorvalithAudioProcessorEditor::onLinearPhaseClicked()
{
    const auto on = linearPhaseButton.getToggleState();
    setParameterValue ("crossover_mode", on ? 1.0f : 0.0f);
    // Linear phase and harmonic lock are not left on together: turning linear phase on clears
    // harmonic_lock, and onHarmonicClicked clears crossover_mode in turn.
    if (on)
        setParameterValue ("harmonic_lock", 0.0f);
    refreshControls();
}

void KorvalithAudioProcessorEditor::onHarmonicSourceClicked()
{
    // Cycles 0, 1, 2, 0; the value is truncated to int first, so 2.0 becomes 0.
    setParameterValue ("harmonic_source", (float) (((int) getParameterValue ("harmonic_source") + 1) % 3));
    refreshControls();
}

void KorvalithAudioProcessorEditor::onAntiAliasingClicked()
{
    setParameterValue ("high_quality", (float) (((int) getParameterValue ("high_quality") + 1) % 3));
    refreshControls();
}

void KorvalithAudioProcessorEditor::onBypassClicked()
{
    setParameterValue ("global_bypass", bypassButton.getToggleState() ? 1.0f : 0.0f);
}

void KorvalithAudioProcessorEditor::onHarmonicClicked()
{
    if (! harmonicButton.getToggleState())
        return;

    setParameterValue ("crossover_mode", 0.0f);
    refreshControls();
    seedBandFourFromBandThree();
}

void KorvalithAudioProcessorEditor::seedBandFourFromBandThree()
{
    // In harmonic split mode three bands show a fourth; an untouched band 4 starts from band 3.
    const auto mode4 = (int) getParameterValue ("mode_4");
    // Band 4 counts as untouched only when drive is near 0, mix at 100, dynamics at 50, bypass off
    // and mode 0 or 1. Any edited value leaves band 4 as the user set it.
    const auto untouched = getParameterValue ("drive_4") <= 0.05f
                           && std::abs (getParameterValue ("mix_4") - 100.0f) < 0.05f
                           && std::abs (getParameterValue ("dynamics_4") - 50.0f) < 0.05f
                           && getParameterValue ("bypass_4") <= 0.5f && (mode4 == 0 || mode4 == 1);
    if (! untouched)
        return;

    setParameterValue ("drive_4", getParameterValue ("drive_3"));
    setParameterValue ("mode_4", getParameterValue ("mode_3"));
    setParameterValue ("mix_4", getParameterValue ("mix_3"));
    setParameterValue ("dynamics_4", getParameterValue ("dynamics_3"));
    setParameterValue ("bypass_4", getParameterValue ("bypass_3") > 0.5f ? 1.0f : 0.0f);
}

void KorvalithAudioProcessorEditor::onFiltersPowerClicked()
{
    setParameterValue ("filters_on", filtersPowerButton.getToggleState() ? 1.0f : 0.0f);
}

void KorvalithAudioProcessorEditor::onSaturationPowerClicked()
{
    setParameterValue ("sat_on", saturationPowerButton.getToggleState() ? 1.0f : 0.0f);
}

void KorvalithAudioProcessorEditor::onGuitarPowerClicked()
{
    setParameterValue ("guitar_on", guitarPowerButton.getToggleState() ? 1.0f : 0.0f);
}

void KorvalithAudioProcessorEditor::onSlopeChosen (int chip, int result)
{
    // Results below 1 come from a dismissed menu; item id n stores slope index n-1, and any chip
    // other than 1 writes slope_2.
    if (result < 1)
        return;

    setParameterValue (chip == 1 ? "slope_1" : "slope_2", (float) (result - 1));
    repaint();
}
