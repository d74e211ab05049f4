#include <gtest/gtest.h>

#include "processor/PluginProcessor.h"
#include "support/ProcessorTestUtils.h"

#include <cmath>
#include <string>

namespace
{
constexpr double kRate = 48000.0;
constexpr int kBlock = 256;

/** Steady-state RMS of a quiet sine through a processor. */
double sineLevel (KorvalithAudioProcessor& processor, double frequency)
{
    juce::AudioBuffer<float> buffer (2, 24000);
    korvalith::test::fillSine (buffer, frequency, kRate, 0.01f);
    korvalith::test::processInBlocks (processor, buffer, kBlock);

    double sum = 0.0;
    for (int i = 12000; i < 24000; ++i)
        sum += (double) buffer.getSample (0, i) * buffer.getSample (0, i);
    return std::sqrt (sum / 12000.0);
}
} // namespace

TEST (CrossoverPolarity, EachSplitTakesTheSignOfItsOwnSlopeWhenTheSlopesDiffer)
{
    // Each split enters the band sum with the sign of its own slope (-1 at 12 and 36 dB/oct), so
    // the transparent bands (Hard Clip at drive 0 on a quiet signal: linear and level-compensated)
    // still sum to an all-pass when the two splits run different slopes. A split given the other
    // split's sign would cancel around its own frequency instead. Splits at 250 Hz and 2.5 kHz.
    struct Case
    {
        int bands, slope1, slope2;
    };

    const Case cases[] = { { 2, 1, 2 }, { 2, 3, 4 }, { 3, 1, 2 }, { 3, 2, 1 }, { 3, 3, 0 }, { 3, 4, 3 } };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (std::to_string (c.bands) + " bands, slopes " + std::to_string (c.slope1) + " and "
                      + std::to_string (c.slope2));
        auto processor = korvalith::test::makePreparedProcessor ({ { "bands", (float) c.bands },
                                                                   { "slope_1", (float) c.slope1 },
                                                                   { "slope_2", (float) c.slope2 },
                                                                   { "mode_1", 0.0f },
                                                                   { "mode_2", 0.0f },
                                                                   { "mode_3", 0.0f },
                                                                   { "filters_on", 0.0f } },
                                                                 kRate, kBlock);
        auto reference =
            korvalith::test::makePreparedProcessor ({ { "sat_on", 0.0f }, { "filters_on", 0.0f } }, kRate, kBlock);

        for (const double frequency : { 60.0, 250.0, 700.0, 2500.0, 6000.0 })
        {
            const double gain =
                20.0 * std::log10 (sineLevel (*processor, frequency) / sineLevel (*reference, frequency));
            // As for equal slopes: the shaper's high-frequency correction stays within 0.06 dB below 12 kHz.
            EXPECT_NEAR (gain, 0.0, 0.1) << frequency << " Hz";
        }
    }
}

TEST (CrossoverSlopeFade, LastsThirtyMillisecondsAfterTheChunkInWhichItStarts)
{
    // A slope change starts the crossfade inside the chunk that splits with the new slope; from
    // the next chunk on the weight moves by n / (0.03 x rate) per chunk of n samples, and the
    // crossfade ends in the chunk where it reaches 1.
    struct Case
    {
        double rate;
        int block;
    };

    for (const auto& c : { Case { 48000.0, 256 }, Case { 44100.0, 100 }, Case { 96000.0, 512 } })
    {
        SCOPED_TRACE (std::to_string ((int) c.rate) + " Hz, blocks of " + std::to_string (c.block));
        auto processor = korvalith::test::makePreparedProcessor (
            { { "slope_1", 2.0f }, { "mode_1", 0.0f }, { "mode_2", 0.0f }, { "mode_3", 0.0f } }, c.rate, c.block);

        juce::AudioBuffer<float> buffer (2, c.block);
        juce::MidiBuffer midi;
        auto run = [&] (uint32_t seed)
        {
            korvalith::test::fillNoise (buffer, seed, 0.1f);
            processor->processBlock (buffer, midi);
        };

        for (uint32_t b = 0; b < 8; ++b)
            run (b);

        korvalith::test::setParameter (*processor, "slope_1", 1.0f);
        run (100);

        const auto& fade = processor->getCrossover().getSlopeCrossfade();
        ASSERT_TRUE (fade.active);
        EXPECT_EQ (fade.position, 0.0f);

        const double step = c.block / (0.03 * c.rate);
        const int chunks = (int) std::ceil (1.0 / step - 1.0e-9);

        for (int k = 1; k <= chunks; ++k)
        {
            run (100 + (uint32_t) k);
            if (k < chunks)
            {
                ASSERT_TRUE (fade.active) << "chunk " << k;
                EXPECT_NEAR (fade.position, k * step, 1.0e-5) << "chunk " << k; // float sums of the steps
            }
            else
            {
                EXPECT_FALSE (fade.active) << "chunk " << k;
            }
        }
    }
}
