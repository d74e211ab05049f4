#include "dsp/SaturationGainLaws.h"

#include <gtest/gtest.h>

#include <cmath>
#include <string>

TEST (DriveGainForMode, FollowsEachModesLaw)
{
    struct Case
    {
        int mode;
        float drive;
        double expected;
    };

    const auto clipAt = [] (double d) { return std::pow (63.68159, d * 0.01) * 1.005; };
    const auto tubeAt = [] (double d) { return std::pow (29.850746, d * 0.01) * 1.005; };

    const Case cases[] {
        { 0, 0.0f, 1.005 },
        { 0, 50.0f, clipAt (50.0) },
        { 0, 100.0f, 64.0 },
        { 0, 120.0f, 64.0 },
        { 0, -20.0f, 1.005 },
        { 3, 0.0f, 1.005 },
        { 3, 50.0f, clipAt (50.0) },
        { 3, 100.0f, 64.0 },
        { 1, 0.0f, 1.0 },
        { 1, 50.0f, std::sqrt (63.68159) },
        { 1, 100.0f, 63.68159 },
        { 1, 150.0f, 63.68159 },
        { 2, 0.0f, 1.005 },
        { 2, 50.0f, tubeAt (50.0) },
        { 2, 100.0f, 30.0 },
        { 2, -1.0f, 1.005 },
        { 4, 0.0f, 1.0 },
        { 4, 50.0f, 10.0 },
        { 4, 100.0f, 100.0 },
        { 4, 120.0f, std::pow (10.0, 2.4) }, // the amp laws do not clamp the drive
        { 4, -20.0f, std::pow (10.0, -0.4) },
        { 5, 0.0f, 1.0 },
        { 5, 50.0f, std::pow (10.0, 0.9) },
        { 5, 100.0f, std::pow (10.0, 1.8) },
        { 5, 120.0f, std::pow (10.0, 2.16) },
        { -3, 100.0f, 64.0 }, // modes outside 0..5 are clamped
        { 9, 100.0f, std::pow (10.0, 1.8) },
    };

    for (const auto& c : cases)
    {
        // Single precision: the exponent (up to 2.4) is rounded in up to three operations, which
        // moves the result by at most ln 10 x 3.6e-7 relative, plus about 1e-7 from pow itself.
        // 63.68159 x 1.005 and 29.850746 x 1.005 are within 4e-8 relative of 64 and 30.
        EXPECT_NEAR (driveGainForMode (c.drive, c.mode), c.expected, 2.0e-6 * c.expected)
            << "mode " << c.mode << ", drive " << c.drive;
    }
}

TEST (DynamicsGain, NormalAndAmpLaws)
{
    struct Case
    {
        float knob, fast, slow;
        bool ampLaw;
        double expected;
    };

    const auto b = [] (double fast, double slow)
    {
        const auto t = std::max (fast - slow, 0.0) / (slow + 0.025);
        return t / (t + 1.0);
    };
    const auto c = [] (double slow) { return slow / (slow + 0.35); };

    const Case cases[] {
        // Neutral: exactly 1 whatever the envelopes, also just inside the dead band.
        { 0.5f, 0.0f, 0.0f, false, 1.0 },
        { 0.5f, 1.0f, 0.0f, false, 1.0 },
        { 0.5f, 0.3f, 2.0f, false, 1.0 },
        { 0.50004f, 1.0f, 0.0f, false, 1.0 },
        { 0.49996f, 1.0f, 0.5f, false, 1.0 },
        // Full left on a pure transient: b = 40 / 41, c = 0.
        { 0.0f, 1.0f, 0.0f, true, 1.0 + 0.23 * 40.0 / 41.0 },
        { 0.0f, 1.0f, 0.0f, false, 1.0 - 0.45 * 40.0 / 41.0 },
        // Full right: the amp law hits its ceiling, the normal law lifts transient and level.
        { 1.0f, 0.5f, 0.1f, true, 2.6 },
        { 1.0f, 0.5f, 0.1f, false, (1.0 + 1.4 * b (0.5, 0.1)) * (1.0 + 0.3 * c (0.1)) },
        { 1.7f, 0.5f, 0.1f, false, (1.0 + 1.4 * b (0.5, 0.1)) * (1.0 + 0.3 * c (0.1)) },
        // Intermediate settings of each branch.
        { 0.25f, 0.4f, 0.2f, false, (1.0 - 0.45 * 0.5 * b (0.4, 0.2)) / (1.0 + 1.45 * 0.5 * c (0.2)) },
        { 0.75f, 0.4f, 0.2f, false, (1.0 + 1.4 * 0.5 * b (0.4, 0.2)) * (1.0 + 0.3 * 0.5 * c (0.2)) },
        { 0.25f, 0.4f, 0.2f, true, (1.0 + 0.6 * 1.15 * b (0.4, 0.2)) / (1.0 + (0.475 + 0.22) * c (0.2)) },
        { 0.75f, 0.4f, 0.2f, true, (1.0 + 1.75 * b (0.4, 0.2)) / (1.0 + 0.65 * 0.22 * c (0.2)) },
        // The amp law is not neutral at 50 %: it keeps lifting transients.
        { 0.5f, 0.4f, 0.2f, true, (1.0 + 1.15 * b (0.4, 0.2)) / (1.0 + 0.22 * c (0.2)) },
        // Limits: the normal law's floor and ceiling.
        { 0.0f, 1000.0f, 50.0f, false, 0.38 },
        { 1.0f, 100.0f, 10.0f, false, 2.5 },
    };

    for (const auto& t : cases)
    {
        // A dozen single-precision operations on values of order 1: well within 1e-6 relative.
        EXPECT_NEAR (dynamicsGain (t.knob, t.fast, t.slow, t.ampLaw), t.expected, 1.0e-6 * t.expected)
            << "knob " << t.knob << ", fast " << t.fast << ", slow " << t.slow
            << (t.ampLaw ? ", amp law" : ", normal law");
    }

    EXPECT_EQ (dynamicsGain (0.5f, 0.7f, 0.1f, false), 1.0f);
    EXPECT_EQ (dynamicsGain (0.50004f, 1.0f, 0.0f, false), 1.0f);
}
