#include "editor/PluginEditor.h"

// The spectrum display: the per-tick analysis and animations, the drawing inside the spectrum
// area and the hover readout. Until the analysis lands the area shows only its background.

void KorvalithAudioProcessorEditor::advanceSpectrum (double) {}

void KorvalithAudioProcessorEditor::paintSpectrumArea (juce::Graphics&) {}

void KorvalithAudioProcessorEditor::paintHoverReadout (juce::Graphics&) {}
