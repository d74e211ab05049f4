#include "dsp/DelayCrossfade.h"
#include "support/AllocationCounter.h"

#include <gtest/gtest.h>

#include <vector>

namespace
{
constexpr double kRate = 48000.0;
constexpr int kFadeSamples = 960; // 20 ms at 48 kHz

struct DelayFixture
{
    CompensationDelayLine line;
    DelayCrossfade record;

    DelayFixture()
    {
        line.setMaximumDelayInSamples (8703);
        line.prepare ({ kRate, 512, 2 });
        line.setDelay (0.0f);
    }

    /** Runs one chunk of a ramp x[i] = i (both channels) starting at sample start; returns channel 0. */
    std::vector<float> runChunk (int start, int length)
    {
        juce::AudioBuffer<float> buffer (2, length);

        for (int i = 0; i < length; ++i)
            for (int channel = 0; channel < 2; ++channel)
                buffer.setSample (channel, i, (float) (start + i));

        record.beginBlock (length, kRate);
        processCrossfadedDelay (record, line, buffer, length);
        record.finishBlock();

        EXPECT_EQ (buffer.getSample (0, length - 1), buffer.getSample (1, length - 1));
        return { buffer.getReadPointer (0), buffer.getReadPointer (0) + length };
    }
};
} // namespace

TEST (DelayCrossfade, FirstTargetSettlesAtOnceLaterTargetsFade)
{
    DelayCrossfade record;
    record.setTarget (30, false);
    EXPECT_TRUE (record.initialised);
    EXPECT_FALSE (record.active);
    EXPECT_EQ (record.toDelay, 30);

    record.setTarget (30, false); // unchanged: nothing starts
    EXPECT_FALSE (record.active);

    record.setTarget (100, false);
    EXPECT_TRUE (record.active);
    EXPECT_EQ (record.fromDelay, 30);
    EXPECT_EQ (record.toDelay, 100);
    EXPECT_EQ (record.position, 0.0f);

    // Halfway through, a new target fades on from the delay reached (65), rounded to a sample.
    record.position = 0.5f;
    record.setTarget (10, false);
    EXPECT_EQ (record.fromDelay, 65);
    EXPECT_EQ (record.toDelay, 10);
    EXPECT_EQ (record.position, 0.0f);

    record.setTarget (500, true);
    EXPECT_FALSE (record.active);
    EXPECT_EQ (record.fromDelay, 500);
    EXPECT_EQ (record.position, 1.0f);
}

// A ramp input makes the crossfade weight readable: old output i - from, new output i - to.
TEST (DelayCrossfade, LinesFadeOver20MsThenSitAtTheNewDelay)
{
    for (const int chunk : { 64, 100, 1 })
    {
        SCOPED_TRACE (chunk);
        DelayFixture fixture;
        fixture.record.setTarget (0, false);
        fixture.record.setTarget (10, false);

        std::vector<float> output;
        const int total = 2 * kFadeSamples;

        for (int start = 0; start < total; start += chunk)
        {
            const auto part = fixture.runChunk (start, juce::jmin (chunk, total - start));
            output.insert (output.end(), part.begin(), part.end());
        }

        // During the fade: output = i - 10 g. Each chunk moves g by its share of the 960-sample
        // fade (the last one spreads what is left across the chunk), linearly within the chunk.
        float largestError = 0.0f;

        for (int i = 10; i < kFadeSamples + chunk; ++i)
        {
            const int first = i - i % chunk;
            const float blockStart = juce::jmin (1.0f, (float) first / (float) kFadeSamples);
            const float blockEnd = juce::jmin (1.0f, (float) (first + chunk) / (float) kFadeSamples);
            const float expected = blockStart + (float) (i - first) * (blockEnd - blockStart) / (float) chunk;
            const float weight = ((float) i - output[(size_t) i]) / 10.0f;
            largestError = std::max (largestError, std::abs (weight - expected));
        }

        // Rounding: output values up to ~1000 carry 6e-5 of float error, divided by 10.
        EXPECT_LE (largestError, 1.0e-4f);

        // After it: exactly the input 10 samples late; the record is at rest at 10.
        for (int i = kFadeSamples + chunk; i < total; ++i)
            ASSERT_EQ (output[(size_t) i], (float) (i - 10)) << i;

        EXPECT_FALSE (fixture.record.active);
        EXPECT_EQ (fixture.record.fromDelay, 10);
        EXPECT_EQ (fixture.line.getDelay(), 10.0f);
    }
}

TEST (DelayCrossfade, SettledLinesDelayExactlyAndWithoutAllocating)
{
    DelayFixture fixture;
    fixture.record.setTarget (0, false);
    fixture.record.setTarget (7, true);

    juce::AudioBuffer<float> buffer (2, 256);

    for (int i = 0; i < 256; ++i)
        for (int channel = 0; channel < 2; ++channel)
            buffer.setSample (channel, i, (float) i);

    {
        AllocationCounter::ScopedCount allocations;
        fixture.record.beginBlock (256, kRate);
        processCrossfadedDelay (fixture.record, fixture.line, buffer, 256);
        fixture.record.finishBlock();
        EXPECT_EQ (allocations.getCount(), 0u);
    }

    for (int channel = 0; channel < 2; ++channel)
        for (int i = 0; i < 256; ++i)
            EXPECT_EQ (buffer.getSample (channel, i), i >= 7 ? (float) (i - 7) : 0.0f);
}

// Asking again for the delay a fade is heading to changes nothing: the fade runs on from where it
// is. Any other delay starts a fresh fade from the delay reached.
TEST (DelayCrossfade, AskingAgainForTheTargetLeavesTheFadeRunning)
{
    struct Case
    {
        int again;
        bool restarts;
        int from, to;
    };

    // From 30 towards 100, a quarter of the way: the delay reached is 47.5, rounded to 48.
    for (const auto& c : { Case { 100, false, 30, 100 }, Case { 101, true, 48, 101 }, Case { 30, true, 48, 30 } })
    {
        SCOPED_TRACE (c.again);
        DelayCrossfade record;
        record.setTarget (30, false);
        record.setTarget (100, false);
        record.position = 0.25f;

        record.setTarget (c.again, false);
        EXPECT_TRUE (record.active);
        EXPECT_EQ (record.fromDelay, c.from);
        EXPECT_EQ (record.toDelay, c.to);
        EXPECT_EQ (record.position, c.restarts ? 0.0f : 0.25f);
    }
}
