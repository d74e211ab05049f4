/*
 * Runs up to two channels in place through one shared delay line, either at a single delay or
 * blending two delays sample by sample. prepare() fixes the channel count and ring length, and
 * processFading() returns the blend position so the caller can carry it into the next block.
 */
#include "dsp/LookaheadDelay.h"

#include <algorithm>

void LookaheadDelay::prepare (int maxDelayInSamples, int numChannels)
{
    // More than two channels are cut to two. Zero leaves both process calls with nothing to do.
    channelCount = std::clamp (numChannels, 0, 2);
    line.prepare ({ 44100.0, 1, (juce::uint32) channelCount });
    line.setMaximumDelayInSamples (maxDelayInSamples);
}

void LookaheadDelay::reset() noexcept
{
    line.reset();
}

void LookaheadDelay::process (float* const* channels, int numChannels, int numSamples, int delay) noexcept
{
    line.setDelay ((float) delay);

    for (int c = 0; c < std::min (numChannels, channelCount); ++c)
        line.processChannel (c, channels[c], numSamples);
}

float LookaheadDelay::processFading (float* const* channels, int numChannels, int numSamples, int fromDelay,
                                     int toDelay, float position, float step) noexcept
{
    const int maximum = line.getMaximumDelayInSamples();
    const bool sameDelay = std::clamp (fromDelay, 0, maximum) == std::clamp (toDelay, 0, maximum);
    float endPosition = position;

    // Every channel runs the same sequence of positions.
    for (int c = 0; c < std::min (numChannels, channelCount); ++c)
    {
        float p = position;

        line.processChannelBlended (c, channels[c], numSamples, fromDelay, toDelay,
                                    [&p, step, sameDelay] (float a, float b) noexcept
                                    {
                                        if (p < 1.0f)
                                            p = std::min (1.0f, p + step);

                                        // Example: position 0.5 and step 0.25 make the first call
                                        // return a + 0.75(b - a) and every later one b. Equal
                                        // clamped delays give b throughout.
                                        return p >= 1.0f || sameDelay ? b : a + p * (b - a);
                                    });
        endPosition = p;
    }

    return endPosition;
}
