#include "processor/PluginProcessor.h"

namespace
{
ZeroLatencyCrossover::Side sideFor (bool fadeOutSets) noexcept
{
    return fadeOutSets ? ZeroLatencyCrossover::Side::fadeOut : ZeroLatencyCrossover::Side::main;
}
} // namespace

void KorvalithAudioProcessor::processCrossover (const juce::AudioBuffer<float>& chunk, int numSamples, int numChannels,
                                                int bands, int crossoverMode, bool advanceSmoothers,
                                                bool fullTune) noexcept
{
    if (crossoverMode == 1)
    {
        // While a crossover-mode crossfade away from linear phase runs, this is its old side: the
        // kernels' own output crossfade waits (a mode change always restarts that crossfade, so its
        // previous mode differs from the current one).
        const bool oldSideOfModeFade =
            crossoverModeCrossfade.active && crossoverModeCrossfade.previousCrossoverMode == 1;
        linearPhaseCrossover.process (chunk, numSamples, numChannels, bands, bandBuffers, ! oldSideOfModeFade);
        return;
    }

    // Slopes are read once per chunk, so a change arriving mid-chunk starts its crossfade at a
    // chunk boundary with every old-side buffer current.
    const int slope1 = (int) readValue (parameterValues.slope1);
    const int slope2 = (int) readValue (parameterValues.slope2);

    const bool slopeFadeStarted = crossover.processCrossover (chunk, numSamples, numChannels, bands, advanceSmoothers,
                                                              fullTune, slope1, slope2, crossoverModeCrossfade.active,
                                                              bandBuffers, fadeOutBandBuffers, currentSplitFrequencies);
    if (slopeFadeStarted)
    {
        copyBandStatesToFadeOut();
        swapOversamplerSets (true);
    }
}

int KorvalithAudioProcessor::getLinearPhaseLatency() const noexcept
{
    // Half the longer of the kernels installed on the audio thread, not of the latest request.
    return linearPhaseCrossover.getLatencySamples();
}

void KorvalithAudioProcessor::processAllpassCompensation (juce::AudioBuffer<float>& band, int bandIndex, int numSamples,
                                                          int numChannels, int bands, bool fadeOutSets,
                                                          float split2Before, float split2After, float split3Before,
                                                          float split3After) noexcept
{
    crossover.processAllpassCompensation (band, bandIndex, numSamples, numChannels, sideFor (fadeOutSets), bands,
                                          split2Before, split2After, split3Before, split3After);
}

float KorvalithAudioProcessor::getSplitPolarity (int split, bool fadeOutSets) const noexcept
{
    return crossover.getSplitSign (split - 1, sideFor (fadeOutSets)); // splits are numbered 1 to 3 here
}
