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
