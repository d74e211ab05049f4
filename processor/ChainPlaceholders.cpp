// Stand-ins for the engine pieces that the per-chunk chain calls and that are not built yet.
// Each keeps the chain's contract (what it fills, what it leaves alone) with the least work:
// with them, the chain's band sum equals its input and nothing is coloured.

#include "processor/PluginProcessor.h"

int KorvalithAudioProcessor::getImpulseResponseLatency() const noexcept
{
    return 0;
}

void KorvalithAudioProcessor::processGuitarSection (juce::AudioBuffer<float>&, int) noexcept {}

void KorvalithAudioProcessor::applyHarmonicBias (juce::AudioBuffer<float>&, int, int) noexcept {}

void KorvalithAudioProcessor::resetHarmonicBias() noexcept {}

int KorvalithAudioProcessor::getLinearPhaseLatency() const noexcept
{
    return 0;
}
