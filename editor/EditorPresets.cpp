#include "editor/PluginEditor.h"

// The preset list, preset loading and saving, and the impulse-response file dialog. Until the
// preset store and the custom impulse loader are in place, the list holds only the factory
// default and the buttons do nothing.

void KorvalithAudioProcessorEditor::refreshPresetList()
{
    presetBox.clear (juce::dontSendNotification);
    presetBox.addItem ("Factory Default", 1);
}

void KorvalithAudioProcessorEditor::onPresetBoxChanged() {}

void KorvalithAudioProcessorEditor::onSavePresetClicked() {}

void KorvalithAudioProcessorEditor::onDeletePresetClicked() {}

void KorvalithAudioProcessorEditor::onLoadImpulseClicked() {}
