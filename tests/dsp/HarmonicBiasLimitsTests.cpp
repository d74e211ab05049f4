// Where the harmonic bias stops: the fundamental's range, and the amount below which a fading bias
// clears its state and leaves the signal alone.

#include <gtest/gtest.h>

#include "dsp/HarmonicBias.h"

#include <cmath>
#include <string>

namespace
{
constexpr double kTwoPi = 6.283185307179586476925286766559;

/** Runs a sine of the fundamental's own frequency through the bias in blocks; returns the largest
    |output - input| over the last half of the run. */
float largestAddedInSecondHalf (HarmonicBias& bias, float fundamental, double rate, double seconds)
{
    constexpr int block = 200;
    const int blocks = (int) (seconds * rate) / block;
    juce::AudioBuffer<float> buffer (1, block);
    float largest = 0.0f;

    for (int b = 0; b < blocks; ++b)
    {
        for (int i = 0; i < block; ++i)
            buffer.setSample (0, i, 0.5f * (float) std::sin (kTwoPi * fundamental * (b * block + i) / rate));

        juce::AudioBuffer<float> input;
        input.makeCopyOf (buffer);
        bias.process (buffer, block, 1, 1.0f, fundamental);

        if (b >= blocks / 2)
            for (int i = 0; i < block; ++i)
                largest = juce::jmax (largest, std::abs (buffer.getSample (0, i) - input.getSample (0, i)));
    }

    return largest;
}
} // namespace

TEST (HarmonicBiasLimits, WorksForFundamentalsAboveTwentyHertzAndBelow22PercentOfTheRate)
{
    // In range the octave of a 0.5 sine at the fundamental reaches 0.5 at amount 1 (after the
    // 4 Hz demodulators of a low fundamental have settled: 1 s is 25 of their time constants); out
    // of range nothing at all is added and the state stays cleared. At 8 kHz the top is 1760 Hz.
    struct Case
    {
        double rate;
        float fundamental;
        bool works;
    };

    const Case cases[] = {
        { 8000.0, 20.0f, false },  { 8000.0, 20.5f, true },    { 48000.0, 20.0f, false },   { 48000.0, 21.0f, true },
        { 8000.0, 1750.0f, true }, { 8000.0, 1760.0f, false }, { 48000.0, 10500.0f, true },
    };

    for (const auto& c : cases)
    {
        HarmonicBias bias;
        bias.prepare (c.rate);
        const float added = largestAddedInSecondHalf (bias, c.fundamental, c.rate, 1.0);
        const auto where = std::to_string (c.fundamental) + " Hz at " + std::to_string ((int) c.rate) + " Hz";

        if (c.works)
        {
            EXPECT_GT (added, 0.4f) << where;
        }
        else
        {
            EXPECT_EQ (added, 0.0f) << where;
            EXPECT_TRUE (bias.isIdle()) << where;
        }
    }
}

TEST (HarmonicBiasLimits, AFadingBiasClearsOnlyOnceItsAmountIsBelowOneHundredThousandth)
{
    // After the target drops to 0 the amount decays by (1 - g) per sample. Each block that starts
    // with the amount above 1e-5 still adds the (ever smaller) octave; the first block that starts
    // at or below 1e-5 clears the state and leaves the signal bit-identical from then on.
    constexpr double rate = 48000.0;
    constexpr int block = 192;
    HarmonicBias bias;
    bias.prepare (rate);

    juce::AudioBuffer<float> buffer (1, block), input;
    int64_t position = 0;
    const auto nextBlock = [&] (float target)
    {
        for (int i = 0; i < block; ++i)
            buffer.setSample (0, i, 0.5f * (float) std::sin (kTwoPi * 110.0 * (double) (position + i) / rate));
        position += block;
        input.makeCopyOf (buffer);
        bias.process (buffer, block, 1, target, 110.0f);
    };

    for (int b = 0; b < 100; ++b)
        nextBlock (1.0f);

    int blocksStillAdding = 0;
    bool cleared = false;

    for (int b = 0; b < 400 && ! cleared; ++b)
    {
        const float amountBefore = bias.getAmount();
        nextBlock (0.0f);

        bool changed = false;
        for (int i = 0; i < block; ++i)
            changed = changed || buffer.getSample (0, i) != input.getSample (0, i);

        if (amountBefore > 1.0e-5f)
        {
            EXPECT_TRUE (changed) << "block " << b << ", amount " << amountBefore;
            ++blocksStillAdding;
        }
        else
        {
            EXPECT_FALSE (changed) << "block " << b << ", amount " << amountBefore;
            EXPECT_TRUE (bias.isIdle()) << "block " << b;
            cleared = true;
        }
    }

    // From 1 down to 1e-5 at 20 ms per e-fold: 20 ms x ln 1e5 = 230 ms, about 57 blocks.
    EXPECT_TRUE (cleared);
    EXPECT_NEAR (blocksStillAdding, 0.02 * std::log (1.0e5) * rate / block, 1.0);
}

TEST (HarmonicBiasLimits, TheOctaveFollowsTheFundamentalsLevelDownToQuietSignals)
{
    // The added octave is as strong as the fundamental times the amount at any level: the pair
    // (u, v) has magnitude A / 2, and only a pair below 1e-8 (m = u^2 + v^2 below 1e-16) adds
    // nothing. From 0.5 down to -100 dBFS the octave of a 110 Hz sine at amount 1 has amplitude A
    // (2 %: the demodulators' residual ripple and the measurement window, as at full level).
    constexpr double rate = 48000.0;
    constexpr int block = 192;

    for (const double amplitude : { 0.5, 1.0e-3, 1.0e-5 })
    {
        HarmonicBias bias;
        bias.prepare (rate);

        const int total = (int) (0.4 * rate), start = (int) (0.2 * rate);
        double s = 0.0, c = 0.0;
        juce::AudioBuffer<float> buffer (1, block), input;

        for (int first = 0; first + block <= total; first += block)
        {
            for (int i = 0; i < block; ++i)
                buffer.setSample (0, i, (float) (amplitude * std::sin (kTwoPi * 110.0 * (first + i) / rate)));

            input.makeCopyOf (buffer);
            bias.process (buffer, block, 1, 1.0f, 110.0f);

            for (int i = 0; i < block; ++i)
            {
                const int n = first + i;
                if (n < start)
                    continue;
                const double added = (double) buffer.getSample (0, i) - input.getSample (0, i);
                s += added * std::sin (kTwoPi * 220.0 * n / rate);
                c += added * std::cos (kTwoPi * 220.0 * n / rate);
            }
        }

        const double octave = 2.0 * std::hypot (s, c) / (total - start);
        EXPECT_NEAR (octave, amplitude, 0.02 * amplitude) << "input amplitude " << amplitude;
    }
}
