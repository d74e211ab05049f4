#include <gtest/gtest.h>

#include "dsp/HarmonicBias.h"
#include "support/AllocationCounter.h"

#include <cmath>
#include <complex>
#include <limits>

namespace
{
constexpr double kTwoPi = 6.283185307179586476925286766559;
constexpr double kRate = 48000.0;
constexpr int kBlock = 192;

/** Channel c of the buffer filled with amplitude x sin (2 pi f n / rate + offset), n from start. */
void fillSine (juce::AudioBuffer<float>& buffer, int channel, double frequency, int64_t start, float amplitude = 0.5f,
               double offset = 0.0, double rate = kRate)
{
    for (int i = 0; i < buffer.getNumSamples(); ++i)
        buffer.setSample (channel, i,
                          amplitude * (float) std::sin (kTwoPi * frequency * (double) (start + i) / rate + offset));
}

/** Amplitude and phase (radians, relative to a sine starting at sample 0) of one frequency in a signal. */
std::complex<double> sineComponent (const std::vector<float>& signal, double frequency, int start, int length,
                                    double rate = kRate)
{
    double s = 0.0, c = 0.0;
    for (int i = start; i < start + length; ++i)
    {
        s += signal[(size_t) i] * std::sin (kTwoPi * frequency * i / rate);
        c += signal[(size_t) i] * std::cos (kTwoPi * frequency * i / rate);
    }
    // A sin (w n + phi) = A cos phi sin (w n) + A sin phi cos (w n).
    return { 2.0 * s / length, 2.0 * c / length };
}

/** Runs a sine through the bias in blocks; returns output minus input of channel 0. */
std::vector<float> addedTerm (HarmonicBias& bias, double inputFrequency, float amount, float fundamental,
                              double seconds, double rate = kRate)
{
    const int total = (int) (seconds * rate);
    std::vector<float> added ((size_t) total);
    juce::AudioBuffer<float> block (1, kBlock);

    for (int start = 0; start + kBlock <= total; start += kBlock)
    {
        fillSine (block, 0, inputFrequency, start, 0.5f, 0.0, rate);
        juce::AudioBuffer<float> input;
        input.makeCopyOf (block);
        bias.process (block, kBlock, 1, amount, fundamental);
        for (int i = 0; i < kBlock; ++i)
            added[(size_t) (start + i)] = block.getSample (0, i) - input.getSample (0, i);
    }

    return added;
}

/** |H| of the four one-pole demodulator stages at an offset frequency. */
double demodulatorGain (double offset, double fundamental, double rate = kRate)
{
    const double k = 1.0 - std::exp (-kTwoPi * HarmonicBias::demodulationCutoff ((float) fundamental) / rate);
    const auto z = std::polar (1.0, -kTwoPi * offset / rate);
    return std::pow (std::abs (k / (1.0 - (1.0 - k) * z)), 4.0);
}
} // namespace

//==============================================================================
TEST (HarmonicBias, AddsThePhaseLockedOctaveAtTheFundamentalsAmplitudeTimesTheAmount)
{
    // Input 0.5 sin (w n): the added term is 0.5 x amount x sin (2 w n), whatever the oscillator's
    // phase. An input 2 Hz off the fundamental still gains its own octave, reduced only by the
    // demodulators' response at the 2 Hz offset.
    struct Case
    {
        const char* what;
        double input;
        float amount;
        double octave, amplitude;
    };

    const Case cases[] = {
        { "110 Hz, amount 0.5", 110.0, 0.5f, 220.0, 0.25 },
        { "110 Hz, amount 1", 110.0, 1.0f, 220.0, 0.5 },
        { "112 Hz on a 110 Hz fundamental", 112.0, 0.5f, 224.0, 0.25 * demodulatorGain (2.0, 110.0) },
    };

    // From 200 ms (the 20 ms amount and the 19.8 Hz demodulators have settled) for 200 ms: whole
    // periods of both octaves.
    const int start = (int) (0.2 * kRate);
    const int length = (int) (0.2 * kRate);

    for (const auto& c : cases)
    {
        HarmonicBias bias;
        bias.prepare (kRate);
        const auto added = addedTerm (bias, c.input, c.amount, 110.0f, 0.4);
        const auto component = sineComponent (added, c.octave, start, length);

        EXPECT_NEAR (std::abs (component), c.amplitude, 0.02 * c.amplitude) << c.what;
        if (c.input == 110.0)
        {
            EXPECT_NEAR (std::arg (component), 0.0, 3.0 * kTwoPi / 360.0) << c.what;
        }
    }
}

TEST (HarmonicBias, DemodulationCutoffFollowsTheFundamentalWithinFourToEightyHertz)
{
    const std::pair<float, float> cases[] = { { 21.0f, 4.0f },   { 22.3f, 4.014f },  { 110.0f, 19.8f },
                                              { 300.0f, 54.0f }, { 1000.0f, 80.0f }, { 1800.0f, 80.0f } };
    for (const auto& [fundamental, cutoff] : cases)
        EXPECT_NEAR (HarmonicBias::demodulationCutoff (fundamental), cutoff, 1e-4f) << fundamental;
}

TEST (HarmonicBias, AddsNothingOutOfRange)
{
    // At 8 kHz the range ends at 0.22 x 8000 = 1760 Hz: 1800 Hz leaves the signal untouched,
    // 1700 Hz does not. 20 Hz (the lower end) is out of range too.
    constexpr double rate = 8000.0;
    const std::pair<float, bool> cases[] = { { 1800.0f, false }, { 1700.0f, true }, { 20.0f, false } };

    for (const auto& [fundamental, works] : cases)
    {
        HarmonicBias bias;
        bias.prepare (rate);
        const auto added = addedTerm (bias, fundamental, 1.0f, fundamental, 0.2, rate);

        float largest = 0.0f;
        for (const float value : added)
            largest = std::max (largest, std::abs (value));

        if (works)
        {
            EXPECT_GT (largest, 0.1f) << fundamental;
        }
        else
        {
            EXPECT_EQ (largest, 0.0f) << fundamental;
            EXPECT_TRUE (bias.isIdle()) << fundamental;
        }
    }
}

TEST (HarmonicBias, FadesOutWithTwentyMillisecondsThenLeavesTheSignalBitIdentical)
{
    HarmonicBias bias;
    bias.prepare (kRate);
    addedTerm (bias, 110.0, 0.5f, 110.0f, 0.3);
    const float before = bias.getAmount();
    ASSERT_NEAR (before, 0.5f, 1e-4f);

    // Target 0: amount x (1 - g)^n = amount x exp (-n / (0.02 x rate)); after 20 ms, 1/e of it.
    juce::AudioBuffer<float> block (1, 960);
    fillSine (block, 0, 110.0, 0);
    bias.process (block, 960, 1, 0.0f, 110.0f);
    EXPECT_NEAR (bias.getAmount(), before / std::exp (1.0f), 1e-4f * before);

    // Below 1e-5 the state is cleared: about 20 ms x ln (0.5 / 1e-5) = 216 ms after the switch.
    const auto tail = addedTerm (bias, 110.0, 0.0f, 110.0f, 0.3);
    EXPECT_TRUE (bias.isIdle());
    const int cleared = (int) (0.2 * kRate); // 20 ms already gone: 220 ms after the switch
    for (size_t i = (size_t) cleared; i < tail.size(); ++i)
        ASSERT_EQ (tail[i], 0.0f) << "sample " << i;
}

TEST (HarmonicBias, ProcessesOneOrTwoChannelsEachWithItsOwnDemodulator)
{
    // Four channels: the first two gain the octave of their own input (a cosine's octave is the
    // sine's shifted by 180 degrees); the other two are untouched. One channel works alone.
    const int start = (int) (0.2 * kRate);
    const int length = (int) (0.2 * kRate);

    for (const int channels : { 1, 4 })
    {
        HarmonicBias bias;
        bias.prepare (kRate);
        juce::AudioBuffer<float> block (channels, kBlock);
        std::vector<std::vector<float>> added ((size_t) channels, std::vector<float> ((size_t) (start + length)));

        for (int first = 0; first < start + length; first += kBlock)
        {
            for (int channel = 0; channel < channels; ++channel)
                fillSine (block, channel, 110.0, first, 0.5f, channel == 1 ? kTwoPi / 4.0 : 0.0);

            juce::AudioBuffer<float> input;
            input.makeCopyOf (block);
            bias.process (block, kBlock, channels, 0.5f, 110.0f);

            for (int channel = 0; channel < channels; ++channel)
                for (int i = 0; i < kBlock; ++i)
                    added[(size_t) channel][(size_t) (first + i)] =
                        block.getSample (channel, i) - input.getSample (channel, i);
        }

        for (int channel = 0; channel < channels; ++channel)
        {
            const auto component = sineComponent (added[(size_t) channel], 220.0, start, length);
            if (channel >= 2)
            {
                EXPECT_EQ (std::abs (component), 0.0) << channels << " channels, channel " << channel;
                continue;
            }

            const double phase = channel == 1 ? kTwoPi / 2.0 : 0.0;
            EXPECT_NEAR (std::abs (component), 0.25, 0.005) << channels << " channels, channel " << channel;
            EXPECT_NEAR (std::abs (std::remainder (std::arg (component) - phase, kTwoPi)), 0.0, 3.0 * kTwoPi / 360.0)
                << channels << " channels, channel " << channel;
        }
    }
}

TEST (HarmonicBias, NonFiniteInputGivesFiniteOutputAndTheBiasCarriesOn)
{
    HarmonicBias bias;
    bias.prepare (kRate);
    addedTerm (bias, 110.0, 0.5f, 110.0f, 0.3);

    // A NaN or infinite sample is replaced by the bias term alone.
    juce::AudioBuffer<float> block (2, kBlock);
    fillSine (block, 0, 110.0, 0);
    fillSine (block, 1, 110.0, 0);
    block.setSample (0, 10, std::numeric_limits<float>::quiet_NaN());
    block.setSample (1, 20, std::numeric_limits<float>::infinity());

    bias.process (block, kBlock, 2, 0.5f, 110.0f);
    EXPECT_TRUE (std::isfinite (block.getSample (0, 10)));
    EXPECT_LE (std::abs (block.getSample (0, 10)), 0.5f * 0.5f * 1.01f);
    EXPECT_TRUE (std::isfinite (block.getSample (1, 20)));

    // The demodulators saw silence there, not the NaN: the octave carries on at full strength.
    const auto added = addedTerm (bias, 110.0, 0.5f, 110.0f, 0.3);
    for (const float value : added)
        ASSERT_TRUE (std::isfinite (value));
    EXPECT_NEAR (std::abs (sineComponent (added, 220.0, (int) (0.1 * kRate), (int) (0.2 * kRate))), 0.25, 0.005);
}

TEST (HarmonicBias, ProcessingNeverAllocates)
{
    HarmonicBias bias;
    bias.prepare (kRate);
    juce::AudioBuffer<float> block (2, kBlock);

    AllocationCounter::ScopedCount allocations;
    for (int b = 0; b < 100; ++b)
    {
        fillSine (block, 0, 110.0, b * kBlock);
        fillSine (block, 1, 110.0, b * kBlock);
        bias.process (block, kBlock, 2, b < 50 ? 0.5f : 0.0f, 110.0f);
    }
    EXPECT_EQ (allocations.getCount(), 0u);
}
