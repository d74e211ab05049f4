/*
 * Handles latency changes without clicks. DelayCrossfade is a record that tracks a fade from an
 * old delay to a new one across audio chunks. CompensationDelayLine keeps one ring per channel;
 * each block is stored first and then read back at one delay, or at two delays that are blended.
 * In each chunk, setTarget may start a fade; beginBlock fixes that chunk's weights;
 * processCrossfadedDelay runs every line the record drives; finishBlock then moves the position
 * on.
 */
#include "dsp/DelayCrossfade.h"

#include <algorithm>
#include <cmath>
#include <cstring>

void DelayCrossfade::setTarget (int delay, bool immediate) noexcept
{
    // The first target after preparation has no earlier output to fade from, so it settles at
    // once.
    if (immediate || ! initialised)
    {
        fromDelay = toDelay = delay;
        position = 1.0f;
        active = false;
        initialised = true;
        return;
    }

    // Repeating the current target leaves a running fade untouched.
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
    // With no fade running, start and end are equal, so the weight step is zero.
    blockStart = blockEnd = position;

    if (active && numSamples > 0)
    {
        const auto fadeSamples = (float) (kFadeSeconds * (sampleRate > 0.0 ? sampleRate : 44100.0));
        // At 48000 Hz a fade lasts 960 samples, so a 480-sample chunk moves the position by 0.5,
        // capped at 1.
        blockEnd = juce::jmin (position + (float) numSamples / fadeSamples, 1.0f);
    }
}

void DelayCrossfade::finishBlock() noexcept
{
    if (! active)
        return;

    // The position moves only here, so every line processed between beginBlock and finishBlock
    // sees the same weights.
    position = blockEnd;

    if (position >= 1.0f)
    {
        fromDelay = toDelay;
        active = false;
        position = 1.0f;
    }
}

void DelayCrossfade::settle (int delay, bool isInitialised) noexcept
{
    fromDelay = toDelay = delay;
    position = blockStart = blockEnd = 1.0f;
    active = false;
    initialised = isInitialised;
}

//==============================================================================
void CompensationDelayLine::setMaximumDelayInSamples (int maxDelayInSamples)
{
    // The maximum is at least 3: a request of 0 gives 3, a request of 8702 gives 8702.
    maximumDelay = juce::jmax (4, maxDelayInSamples + 1) - 1;
    // One extra block of space lets a whole block be stored before the oldest sample it needs, at
    // the maximum delay, is read.
    ringSize = maximumDelay + 1 + kBlockSamples;
    storage.assign (writePositions.size() * (size_t) ringSize, 0.0f);
    // setDelay re-clamps the present delay against the new maximum.
    setDelay (delay);
    reset();
}

void CompensationDelayLine::prepare (const juce::dsp::ProcessSpec& spec)
{
    // The ring is sized from the current ringSize, so setMaximumDelayInSamples and prepare each
    // leave storage sized for channels × ringSize, in either order.
    writePositions.assign ((size_t) spec.numChannels, 0);
    storage.assign ((size_t) spec.numChannels * (size_t) ringSize, 0.0f);
    reset();
}

void CompensationDelayLine::reset() noexcept
{
    std::fill (storage.begin(), storage.end(), 0.0f);
    std::fill (writePositions.begin(), writePositions.end(), 0);
}

int CompensationDelayLine::clampDelay (float newDelay) const noexcept
{
    // This applies the same clamp as setDelay but changes no state; crossfades use it for their
    // two delays.
    return (int) std::floor (juce::jlimit (0.0f, (float) maximumDelay, newDelay));
}

void CompensationDelayLine::setDelay (float newDelayInSamples) noexcept
{
    delay = juce::jlimit (0.0f, (float) maximumDelay, newDelayInSamples);
    delayInt = (int) std::floor (delay);
}

void CompensationDelayLine::store (float* ring, int writePosition, const float* source, int n) const noexcept
{
    // n never exceeds kBlockSamples, which is below ringSize, so the copy wraps at most once; the
    // second memcpy copies nothing when it does not wrap.
    const int first = juce::jmin (n, ringSize - writePosition);
    std::memcpy (ring + writePosition, source, sizeof (float) * (size_t) first);
    std::memcpy (ring, source + first, sizeof (float) * (size_t) (n - first));
}

void CompensationDelayLine::load (const float* ring, int writePosition, int back, float* destination,
                                  int n) const noexcept
{
    // The block was just stored at writePosition, so reading `back` samples behind it yields the
    // input from `back` samples earlier.
    int start = writePosition - back;
    if (start < 0)
        start += ringSize;

    const int first = juce::jmin (n, ringSize - start);
    std::memcpy (destination, ring + start, sizeof (float) * (size_t) first);
    std::memcpy (destination + first, ring, sizeof (float) * (size_t) (n - first));
}

void CompensationDelayLine::processChannel (int channel, float* data, int numSamples) noexcept
{
    if (channel < 0 || channel >= getNumChannels())
        return;

    float* ring = storage.data() + (size_t) channel * (size_t) ringSize;
    int& writePosition = writePositions[(size_t) channel];

    for (int done = 0; done < numSamples;)
    {
        const int n = juce::jmin (kBlockSamples, numSamples - done);
        store (ring, writePosition, data + done, n);

        // At a delay of 0 the output is the input itself.
        if (delayInt > 0)
            load (ring, writePosition, delayInt, data + done, n);

        // The write position moves on after the read, so the next block's data lands after this
        // one.
        writePosition = (writePosition + n) % ringSize;
        done += n;
    }
}

void CompensationDelayLine::processChannelCrossfaded (int channel, float* data, int numSamples, int fromDelay,
                                                      int toDelay, float weightStart, float weightStep) noexcept
{
    // weight is captured by reference, so it keeps rising across the sub-blocks of
    // processChannelBlended.
    float weight = weightStart;

    processChannelBlended (channel, data, numSamples, fromDelay, toDelay,
                           [&weight, weightStep] (float oldOutput, float newOutput) noexcept
                           {
                               // Example: with weight 0.5, old 0.2 and new 0.6, the output is 0.4.
                               const float output = oldOutput + (newOutput - oldOutput) * weight;
                               weight += weightStep;
                               return output;
                           });
}

//==============================================================================
void processCrossfadedDelay (const DelayCrossfade& record, CompensationDelayLine& line,
                             juce::AudioBuffer<float>& buffer, int numSamples) noexcept
{
    // With no fade, the line simply runs at the target delay.
    if (! record.active)
    {
        line.setDelay ((float) record.toDelay);
        processDelayLine (line, buffer, numSamples);
        return;
    }

    // The step spreads the chunk's start-to-end weights over its samples; for example, 0 to 0.5
    // over 480 samples is about 0.00104 per sample.
    const float step = numSamples > 0 ? (record.blockEnd - record.blockStart) / (float) numSamples : 0.0f;

    // Each channel starts again from blockStart, so all channels blend with the same weights.
    for (int channel = 0; channel < buffer.getNumChannels(); ++channel)
        line.processChannelCrossfaded (channel, buffer.getWritePointer (channel), numSamples, record.fromDelay,
                                       record.toDelay, record.blockStart, step);

    // The line is left at the new delay for the chunks after the fade.
    line.setDelay ((float) record.toDelay);
}

void processDelayLine (CompensationDelayLine& line, juce::AudioBuffer<float>& buffer, int numSamples) noexcept
{
    // Channels are delayed one after another, each through its own ring and write position.
    for (int channel = 0; channel < buffer.getNumChannels(); ++channel)
        line.processChannel (channel, buffer.getWritePointer (channel), numSamples);
}
