#include <gtest/gtest.h>

#include "processor/PluginProcessor.h"
#include "support/ProcessorTestUtils.h"

#include <cmath>
#include <string>
#include <vector>

using korvalith::test::setParameter;

namespace
{
constexpr double kTwoPi = 6.283185307179586476925286766559;
constexpr double kRate = 48000.0;
constexpr int kBlock = 256;

/** Output minus input of channel 0 for 1 s of a stereo 0.5 sine at the fundamental, the split on
    that manual fundamental, saturation off, no lookahead. */
std::vector<float> renderAdded (int bands, int crossoverMode, float fundamental, float bias)
{
    KorvalithAudioProcessor processor;
    setParameter (processor, "sat_on", 0.0f);
    setParameter (processor, "crossover_mode", (float) crossoverMode);
    setParameter (processor, "harmonic_lock", 1.0f);
    setParameter (processor, "harmonic_source", 0.0f);
    setParameter (processor, "harmonic_f0", fundamental);
    setParameter (processor, "bands", (float) bands);
    setParameter (processor, "harmonic_lookahead", 0.0f);
    setParameter (processor, "harmonic_bias", bias);
    processor.prepareToPlay (kRate, kBlock);

    const int total = (int) (1.0 * kRate);
    std::vector<float> added ((size_t) total);
    juce::AudioBuffer<float> block (2, kBlock), input;
    juce::MidiBuffer midi;

    for (int start = 0; start + kBlock <= total; start += kBlock)
    {
        korvalith::test::fillSine (block, fundamental, kRate, 0.5f, start);
        input.makeCopyOf (block);
        processor.processBlock (block, midi);
        for (int i = 0; i < kBlock; ++i)
            added[(size_t) (start + i)] = block.getSample (0, i) - input.getSample (0, i);
    }

    return added;
}

double octaveAmplitude (const std::vector<float>& added, double fundamental)
{
    // 400 ms from 600 ms on: whole periods of the fundamental and its octave for 27.5 and 110 Hz,
    // after the 20 ms amount and the demodulators (four poles at 0.18 x f0, down to 4.95 Hz, whose
    // time constant is 32 ms) have settled.
    const int start = (int) (0.6 * kRate), length = (int) (0.4 * kRate);
    double s = 0.0, c = 0.0;
    for (int i = start; i < start + length; ++i)
    {
        s += added[(size_t) i] * std::sin (kTwoPi * 2.0 * fundamental * i / kRate);
        c += added[(size_t) i] * std::cos (kTwoPi * 2.0 * fundamental * i / kRate);
    }
    return 2.0 * std::sqrt (s * s + c * c) / length;
}
} // namespace

TEST (ProcessorHarmonicBiasEngagement, TheOctaveIsAddedWheneverTheFirstSplitFollowsTheFundamental)
{
    // The first split follows the fundamental in zero-latency mode with two or more bands (two
    // bands: that split alone). With one band, or in linear phase, no split follows it and bias 50
    // changes nothing: the output equals that of bias 0 bit for bit. Engaged, output - input of a
    // 0.5 sine at the fundamental is its octave at 0.5 x 50 / 100 = 0.25 (the tolerance covers the
    // demodulators' residual ripple and the measurement window, as in the bias's own tests). The
    // lowest fundamental, 27.5 Hz, puts the first split at 41.25 Hz: near the 30 Hz at or below
    // which the split gives the bias no fundamental, but above it, so the octave is still added.
    struct Case
    {
        int bands, crossoverMode;
        float fundamental;
        bool engaged;
    };

    const Case cases[] = {
        { 2, 0, 110.0f, true },  { 3, 0, 110.0f, true },  { 3, 0, 27.5f, true },
        { 1, 0, 110.0f, false }, { 2, 1, 110.0f, false }, { 3, 1, 110.0f, false },
    };

    for (const auto& c : cases)
    {
        const auto where = std::to_string (c.bands) + " bands, "
                           + (c.crossoverMode == 0 ? "zero latency, " : "linear phase, ")
                           + std::to_string (c.fundamental) + " Hz";
        const auto withBias = renderAdded (c.bands, c.crossoverMode, c.fundamental, 50.0f);

        if (c.engaged)
        {
            EXPECT_NEAR (octaveAmplitude (withBias, c.fundamental), 0.25, 0.02 * 0.25) << where;
        }
        else
        {
            EXPECT_EQ (withBias, renderAdded (c.bands, c.crossoverMode, c.fundamental, 0.0f)) << where;
        }
    }
}
