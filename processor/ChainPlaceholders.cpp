// Stand-ins for the engine pieces that the per-chunk chain calls and that are not built yet.
// Each keeps the chain's contract (what it fills, what it leaves alone) with the least work:
// with them, the chain's band sum equals its input and nothing is coloured.

#include "processor/PluginProcessor.h"

//==============================================================================
void KorvalithAudioProcessor::BandSaturatorSlot::prepare (double sampleRate) noexcept
{
    bandActiveRamp.reset (sampleRate > 0.0 ? sampleRate : 44100.0, 0.03);
    reset();
}

void KorvalithAudioProcessor::BandSaturatorSlot::reset() noexcept
{
    bandActiveRamp.setCurrentAndTargetValue (0.0f);
    wasActive = false;
}

//==============================================================================
void KorvalithAudioProcessor::processCrossover (const juce::AudioBuffer<float>& chunk, int numSamples, int numChannels,
                                                int bands, int, bool, bool) noexcept
{
    // Band 1 carries the whole chunk and the other bands are silent, so the band sum is the input.
    for (int channel = 0; channel < numChannels; ++channel)
    {
        bandBuffers[0].copyFrom (channel, 0, chunk, channel, 0, numSamples);

        for (int band = 1; band < juce::jmin (bands, 4); ++band)
            bandBuffers[(size_t) band].clear (channel, 0, numSamples);
    }
}

void KorvalithAudioProcessor::processAllpassCompensation (juce::AudioBuffer<float>&, int, int, int, int, bool,
                                                          float, float, float, float) noexcept
{
}

float KorvalithAudioProcessor::getSplitPolarity (int, bool) const noexcept
{
    return 1.0f;
}

void KorvalithAudioProcessor::processBandSaturation (juce::AudioBuffer<float>&, int, int, float, int,
                                                     float, float, int, bool,
                                                     juce::dsp::Oversampling<float>*) noexcept
{
}

void KorvalithAudioProcessor::clearBandSaturatorStates (int) noexcept
{
}

void KorvalithAudioProcessor::resetHarmonicFilterMemory() noexcept
{
}

float KorvalithAudioProcessor::getBandEnvelopeLevel (int) const noexcept
{
    return 0.0f;
}

int KorvalithAudioProcessor::getImpulseResponseLatency() const noexcept
{
    return 0;
}

void KorvalithAudioProcessor::processGuitarSection (juce::AudioBuffer<float>&, int) noexcept
{
}

void KorvalithAudioProcessor::applyHarmonicBias (juce::AudioBuffer<float>&, int, int) noexcept
{
}

void KorvalithAudioProcessor::resetHarmonicBias() noexcept
{
}

void KorvalithAudioProcessor::switchOversamplingMode (int, int newMode) noexcept
{
    activeOversamplingMode = newMode;
}
