#include "processor/PluginProcessor.h"

bool KorvalithAudioProcessor::processBandSaturation (juce::AudioBuffer<float>& band, int numSamples, int bandIndex,
                                                     float drive, int mode, float mix, float dynamics,
                                                     int oversamplingMode, bool fadeOutPath,
                                                     BandOversampler* fadeOutOversampler,
                                                     WarmToneBand* owedTone) noexcept
{
    const auto k = (size_t) juce::jlimit (0, 3, bandIndex);
    const int channels = juce::jmin (preparedChannels, band.getNumChannels(), 2);

    const HarmonicContext harmonic { (int) k,
                                     { currentSplitFrequencies[0].load (std::memory_order_relaxed),
                                       currentSplitFrequencies[1].load (std::memory_order_relaxed),
                                       currentSplitFrequencies[2].load (std::memory_order_relaxed) },
                                     isHarmonicSplitEngaged (0),
                                     harmonicFilterMemory };
    const BandSaturationSettings settings { drive, mode, mix, dynamics };
    auto& saturator = bandSaturators[k];

    if (fadeOutPath)
    {
        saturator.processFadeOut (band, numSamples, channels, settings, fadeOutOversampler, envelopeCoefficients,
                                  harmonic, { fadeOutStates[k], fadeOutTone[k], fadeOutNoise[k] });
        return false;
    }

    auto* oversampler = getOversampler ((int) k, oversamplingMode);

    if (owedTone != nullptr)
        return saturator.processDeferringToneStage (band, numSamples, channels, settings, oversampler,
                                                    envelopeCoefficients, harmonic, *owedTone);

    saturator.process (band, numSamples, channels, settings, oversampler, envelopeCoefficients, harmonic);
    return false;
}

void KorvalithAudioProcessor::clearBandSaturatorStates (int bandIndex) noexcept
{
    bandSaturators[(size_t) juce::jlimit (0, 3, bandIndex)].state.clear();
}

void KorvalithAudioProcessor::resetHarmonicFilterMemory() noexcept
{
    harmonicFilterMemory.reset();
}

float KorvalithAudioProcessor::getBandEnvelopeLevel (int bandIndex) const noexcept
{
    float level = 0.0f;
    for (const auto& channel : bandSaturators[(size_t) juce::jlimit (0, 3, bandIndex)].state.channels)
        level = juce::jmax (level, channel.fastEnvelope, channel.slowEnvelope);
    return level;
}

void KorvalithAudioProcessor::copyBandStatesToFadeOut() noexcept
{
    for (size_t k = 0; k < 4; ++k)
    {
        fadeOutStates[k] = bandSaturators[k].state;
        fadeOutTone[k] = bandSaturators[k].tone;
        fadeOutNoise[k] = bandSaturators[k].noise;
    }
}
