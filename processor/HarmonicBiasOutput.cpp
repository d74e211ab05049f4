// The harmonic bias at the end of the chain: the octave of the fundamental that the first
// harmonic split follows, added while that split is engaged.

#include "processor/PluginProcessor.h"

namespace
{
/** The first harmonic split sits at this multiple of the fundamental. */
constexpr float kFirstSplitRatio = 1.5f;
} // namespace

void KorvalithAudioProcessor::applyHarmonicBias (juce::AudioBuffer<float>& buffer, int numSamples,
                                                 int numChannels) noexcept
{
    const float target =
        isHarmonicSplitEngaged (0) ? juce::jlimit (0.0f, 1.0f, readValue (parameterValues.harmonicBias) * 0.01f) : 0.0f;

    // The smoothed split, so a note change glides the oscillator with the split.
    const float split = currentSplitFrequencies[0].load (std::memory_order_relaxed);
    const float fundamental = split > 30.0f ? split / kFirstSplitRatio : 0.0f;

    harmonicBias.process (buffer, numSamples, numChannels, target, fundamental);
}

void KorvalithAudioProcessor::resetHarmonicBias() noexcept
{
    harmonicBias.reset();
}
