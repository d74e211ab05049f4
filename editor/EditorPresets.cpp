#include "editor/PluginEditor.h"

// The impulse-response file dialog. Until the custom impulse loader is in place the button does
// nothing. The preset list lives in EditorPresetList.

void KorvalithAudioProcessorEditor::onLoadImpulseClicked() {}
