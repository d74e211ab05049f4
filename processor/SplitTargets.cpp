#include "processor/PluginProcessor.h"

void KorvalithAudioProcessor::updateCrossoverFrequencies (int crossoverMode, int, int) noexcept
{
    const int bands = juce::jlimit (1, 3, (int) parameterValues.get (ParameterValues::bands));
    const bool wanted = readValue (parameterValues.harmonicLock) > 0.5f && crossoverMode != 1 && bands >= 2;

    harmonicSplitEngaged[0] = wanted;
    harmonicSplitEngaged[1] = wanted && bands == 3;
    harmonicSplitEngaged[2] = wanted && bands == 3;
}
