#include "dsp/DelayCrossfade.h"

#include <cmath>

void DelayCrossfade::setTarget (int delay, bool immediate) noexcept
{
    if (immediate || ! initialised)
    {
        fromDelay = toDelay = delay;
        position = 1.0f;
        active = false;
        initialised = true;
        return;
    }

    if (delay == toDelay)
        return;

    // A new target during a fade starts a fresh fade from the delay the running one has reached.
    const int current =
        active ? (int) std::lround ((float) (toDelay - fromDelay) * position + (float) fromDelay) : toDelay;

    fromDelay = current;
    position = 0.0f;
    toDelay = delay;
    active = current != delay;
}

void DelayCrossfade::beginBlock (int numSamples, double sampleRate) noexcept
{
    blockStart = blockEnd = position;

    if (active && numSamples > 0)
    {
        const auto fadeSamples = (float) (kFadeSeconds * (sampleRate > 0.0 ? sampleRate : 44100.0));
        blockEnd = juce::jmin (position + (float) numSamples / fadeSamples, 1.0f);
    }
}

void DelayCrossfade::finishBlock() noexcept
{
    if (! active)
        return;

    position = blockEnd;

    if (position >= 1.0f)
    {
        fromDelay = toDelay;
        active = false;
        position = 1.0f;
    }
}

void DelayCrossfade::resetToDelay (CompensationDelayLine& line, int delay) noexcept
{
    line.reset();
    line.setDelay ((float) delay);
    settle (delay, true);
}

void DelayCrossfade::settle (int delay, bool isInitialised) noexcept
{
    fromDelay = toDelay = delay;
    position = blockStart = blockEnd = 1.0f;
    active = false;
    initialised = isInitialised;
}

//==============================================================================
void processCrossfadedDelay (const DelayCrossfade& record, CompensationDelayLine& line,
                             juce::AudioBuffer<float>& buffer, int numSamples) noexcept
{
    const int numChannels = buffer.getNumChannels();

    if (! record.active)
    {
        line.setDelay ((float) record.toDelay);
        processDelayLine (line, buffer, numSamples);
        return;
    }

    const float step = numSamples > 0 ? (record.blockEnd - record.blockStart) / (float) numSamples : 0.0f;
    const auto from = (float) record.fromDelay;
    const auto to = (float) record.toDelay;

    for (int channel = 0; channel < numChannels; ++channel)
    {
        auto* data = buffer.getWritePointer (channel);
        float weight = record.blockStart;

        for (int i = 0; i < numSamples; ++i)
        {
            line.pushSample (channel, data[i]);
            const float oldOutput = line.popSample (channel, from, false);
            const float newOutput = line.popSample (channel, to, true);
            data[i] = oldOutput + (newOutput - oldOutput) * weight;
            weight += step;
        }
    }

    // The line is left at the new delay for the chunks after the fade.
    line.setDelay (to);
}

void processDelayLine (CompensationDelayLine& line, juce::AudioBuffer<float>& buffer, int numSamples) noexcept
{
    const int numChannels = buffer.getNumChannels();

    for (int channel = 0; channel < numChannels; ++channel)
    {
        auto* data = buffer.getWritePointer (channel);

        for (int i = 0; i < numSamples; ++i)
        {
            line.pushSample (channel, data[i]);
            data[i] = line.popSample (channel, -1.0f, true);
        }
    }
}
