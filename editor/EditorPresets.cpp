#include "editor/PluginEditor.h"

// The preset list lives in EditorPresetList; the impulse-response file dialog in EditorImpulseFile.
