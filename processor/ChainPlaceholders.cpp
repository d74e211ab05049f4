// Stand-ins for the engine pieces that the per-chunk chain calls and that are not built yet.
// Each keeps the chain's contract (what it fills, what it leaves alone) with the least work:
// with them, the chain's band sum equals its input and nothing is coloured.

#include "processor/PluginProcessor.h"

void KorvalithAudioProcessor::applyHarmonicBias (juce::AudioBuffer<float>&, int, int) noexcept {}

void KorvalithAudioProcessor::resetHarmonicBias() noexcept {}

void KorvalithAudioProcessor::switchOversamplingMode (int, int newMode) noexcept
{
    // No crossfade between the modes yet: the new mode starts from clean oversamplers and the
    // latency moves to it (the dry paths fade to the new delay).
    for (int band = 0; band < 4; ++band)
        if (auto* oversampler = getOversampler (band, newMode))
            oversampler->reset();

    activeOversamplingMode = newMode;
    updateLatency();
}
