/*
 * Drives CompensationDelayLine through processCrossfadedDelay and compares it with a juce
 * DelayLine run one sample at a time. The comparison uses the same DelayCrossfade record for both
 * lines. A seeded random sequence mixes fades, jumps, direct delay changes, resets, odd block
 * lengths and mono chunks, and each chunk must match bitwise. Each chunk follows the order
 * beginBlock, then both lines process, then finishBlock, so both lines see the same record state.
 * A second test counts heap allocations during a long fading block and a following block.
 */
#include "dsp/DelayCrossfade.h"
#include "support/AllocationCounter.h"

#include <gtest/gtest.h>

#include <cstring>
#include <random>

namespace
{
using SampleByStepLine = juce::dsp::DelayLine<float, juce::dsp::DelayLineInterpolationTypes::None>;

/** The sample-at-a-time form the block line must reproduce bit for bit. */
void referenceCrossfadedDelay (const DelayCrossfade& record, SampleByStepLine& line, juce::AudioBuffer<float>& buffer,
                               int numSamples)
{
    // When no fade runs, the delay is set before the block, so every sample reads at the target.
    if (! record.active)
        line.setDelay ((float) record.toDelay);

    // The weight ramps linearly from blockStart to blockEnd within the block. Going from 0 to 0.5
    // over 480 samples gives a step of 1/960. A zero length gives a zero step instead of a
    // division by zero.
    const float step = numSamples > 0 ? (record.blockEnd - record.blockStart) / (float) numSamples : 0.0f;

    for (int channel = 0; channel < buffer.getNumChannels(); ++channel)
    {
        auto* data = buffer.getWritePointer (channel);
        float weight = record.blockStart;

        for (int i = 0; i < numSamples; ++i)
        {
            line.pushSample (channel, data[i]);

            if (! record.active)
            {
                // A delay of -1 uses the line's current delay, and true advances the read
                // position.
                data[i] = line.popSample (channel, -1.0f, true);
                continue;
            }

            // The first read does not advance the line, so one push pairs with one advance, made
            // by the second read.
            const float oldOutput = line.popSample (channel, (float) record.fromDelay, false);
            const float newOutput = line.popSample (channel, (float) record.toDelay, true);
            data[i] = oldOutput + (newOutput - oldOutput) * weight;
            weight += step;
        }
    }

    // When fading, the delay moves to the target only after the block; the fade itself read both
    // delays explicitly.
    if (record.active)
        line.setDelay ((float) record.toDelay);
}
} // namespace

// Random chunk lengths (1 to beyond the ring's block), fades started and restarted mid-fade,
// immediate jumps, direct delay changes, resets, mono chunks on a stereo line and delays beyond
// the capacity (clamped): the block line matches the sample-by-step line exactly.
TEST (CompensationDelayLine, MatchesSampleByStepLineBitForBit)
{
    // Capacity 2 forces very small rings, and 8703 allows delays up to 1200.
    for (const int capacity : { 2, 40, 8703 })
    {
        SCOPED_TRACE (capacity);
        // The seed is fixed per capacity, so a failing chunk number reproduces.
        std::mt19937 random (1234u + (unsigned) capacity);
        const juce::dsp::ProcessSpec spec { 48000.0, 512, 2 };

        SampleByStepLine reference;
        reference.setMaximumDelayInSamples (capacity);
        reference.prepare (spec);
        CompensationDelayLine line;
        line.setMaximumDelayInSamples (capacity);
        line.prepare (spec);
        ASSERT_EQ (line.getMaximumDelayInSamples(), reference.getMaximumDelayInSamples());

        DelayCrossfade record;
        std::uniform_real_distribution<float> sample (-1.0f, 1.0f);
        std::uniform_int_distribution<int> action (0, 9);
        std::uniform_int_distribution<int> delay (0, juce::jmin (capacity, 1200));
        std::uniform_int_distribution<int> length (1, 1300);
        long compared = 0;

        for (int chunk = 0; chunk < 400; ++chunk)
        {
            // Action 0 jumps at once, 1 and 2 fade, and 3 settles and sets the delay on both lines
            // directly. Action 4 resets both lines, but only on chunks divisible by 7. Actions 5
            // to 9 change nothing, so fades run across several chunks.
            switch (action (random))
            {
                case 0:
                    record.setTarget (delay (random), true);
                    break;
                case 1:
                case 2:
                    record.setTarget (delay (random), false);
                    break;
                case 3:
                {
                    const int d = delay (random);
                    record.settle (d, true);
                    reference.setDelay ((float) d);
                    line.setDelay ((float) d);
                    break;
                }
                case 4:
                    if (chunk % 7 == 0)
                    {
                        reference.reset();
                        line.reset();
                    }
                    break;
                default:
                    break;
            }

            // Every fifth chunk is only 1 to 4 samples long; others reach 1300 samples.
            const int n = (chunk % 5 == 0) ? (int) (random() % 4) + 1 : length (random);
            // Every eleventh chunk, offset by 3, is mono on the stereo line.
            const int channels = chunk % 11 == 3 ? 1 : 2;
            juce::AudioBuffer<float> expected (channels, n), actual (channels, n);

            for (int channel = 0; channel < channels; ++channel)
                for (int i = 0; i < n; ++i)
                    expected.setSample (channel, i, sample (random));

            actual.makeCopyOf (expected);
            record.beginBlock (n, 48000.0);
            referenceCrossfadedDelay (record, reference, expected, n);
            processCrossfadedDelay (record, line, actual, n);
            record.finishBlock();

            for (int channel = 0; channel < channels; ++channel)
                ASSERT_EQ (std::memcmp (expected.getReadPointer (channel), actual.getReadPointer (channel),
                                        sizeof (float) * (size_t) n),
                           0)
                    << "chunk " << chunk << " channel " << channel;

            ASSERT_EQ (line.getDelay(), reference.getDelay());
            compared += n;
        }

        // Over 400 chunks, more than 100000 samples must have been compared.
        EXPECT_GT (compared, 100000);
    }
}

TEST (CompensationDelayLine, FadesAndLongChunksDoNotAllocate)
{
    CompensationDelayLine line;
    line.setMaximumDelayInSamples (8703);
    line.prepare ({ 48000.0, 512, 2 });
    DelayCrossfade record;
    // The first target settles at once; the second starts a fade from 0 to 300.
    record.setTarget (0, false);
    record.setTarget (300, false);
    juce::AudioBuffer<float> buffer (2, 2000);
    buffer.clear();

    AllocationCounter::ScopedCount allocations;
    record.beginBlock (2000, 48000.0);
    processCrossfadedDelay (record, line, buffer, 2000);
    record.finishBlock();
    // A second pass runs with the record as finishBlock left it, still inside the counted scope.
    processCrossfadedDelay (record, line, buffer, 2000);
    EXPECT_EQ (allocations.getCount(), 0u);
}
