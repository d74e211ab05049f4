// The tracker's level gate right at its two thresholds: -42 dBFS RMS of the mono mix before a
// pitch is held, -50 dBFS once one is.

#include <gtest/gtest.h>

#include "dsp/PitchTracker.h"

#include <cmath>

namespace
{
constexpr double kTwoPi = 6.283185307179586476925286766559;
constexpr double kRate = 48000.0;
constexpr int kBlock = 4800; // ten periods of 100 Hz, fifteen of 150 Hz: each block's RMS is exact

/** Feeds blocks of a sine at an RMS level in dBFS; returns the answer after the last block. */
float feed (PitchTracker& tracker, double frequency, double rmsDb, int blocks)
{
    const double amplitude = std::sqrt (2.0) * std::pow (10.0, rmsDb / 20.0);
    juce::AudioBuffer<float> buffer (1, kBlock);
    float answer = -1.0f;

    for (int b = 0; b < blocks; ++b)
    {
        for (int i = 0; i < kBlock; ++i)
            buffer.setSample (0, i, (float) (amplitude * std::sin (kTwoPi * frequency * i / kRate)));

        answer = tracker.process (buffer, kBlock, 1, 1.0f);
    }

    return answer;
}
} // namespace

TEST (PitchTrackerGate, OpensHalfADecibelAboveEachThresholdAndStaysShutHalfADecibelBelow)
{
    // Acquisition: 100 Hz at -41.5 dBFS is held after two analyses; at -42.5 it never is.
    for (const auto& [level, acquires] : { std::pair { -41.5, true }, std::pair { -42.5, false } })
    {
        PitchTracker tracker;
        tracker.prepare (kRate);
        const float answer = feed (tracker, 100.0, level, 8);

        if (acquires)
        {
            EXPECT_NEAR (answer, 100.0f, 0.5f) << level << " dBFS";
        }
        else
        {
            EXPECT_EQ (answer, -1.0f) << level << " dBFS";
        }
    }

    // Holding 100 Hz, a fifth above at -49.5 dBFS is taken over (three consistent analyses at
    // pitch count 3, the first absorbed by the median: well within ten); at -50.5 the gate stays
    // shut and 100 Hz stays.
    for (const auto& [level, follows] : { std::pair { -49.5, true }, std::pair { -50.5, false } })
    {
        PitchTracker tracker;
        tracker.prepare (kRate);
        ASSERT_NEAR (feed (tracker, 100.0, -20.0, 6), 100.0f, 0.5f);

        EXPECT_NEAR (feed (tracker, 150.0, level, 10), follows ? 150.0f : 100.0f, 0.75f) << level << " dBFS";
    }
}
