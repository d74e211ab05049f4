#include "dsp/HarmonicPostFilters.h"

#include <gtest/gtest.h>

#include <cmath>
#include <string>

namespace
{
constexpr double pi = 3.14159265358979323846;

/** The float split at which fc = factor x split (single precision) is exactly the threshold, and
    the next float below it, where fc falls under the threshold. */
std::pair<float, float> splitAtThreshold (float factor, float threshold)
{
    auto split = threshold / factor;

    for (int i = 0; i < 64 && split * factor != threshold; ++i)
        split = std::nextafter (split, split * factor < threshold ? 1.0e9f : 0.0f);

    EXPECT_EQ (split * factor, threshold);
    return { split, std::nextafter (split, 0.0f) };
}
} // namespace

TEST (HarmonicPostFilterPlan, RunsWithinItsBoundsWithTheCutOffLimitedBelowHalfTheRate)
{
    // The lowest band is low-passed at split 1 x 1.6666666 (from 30 Hz), a higher band k
    // high-passed at 0.55 x split k (from 25 Hz); both only with split 1 following the fundamental,
    // a drive above 1 % and a rate above 1 kHz. g = tan (pi min (0.45 r, fc) / r) and
    // h = 1 / (1 + sqrt 2 g + g^2) in single precision: the expectations are formed in double.
    // The float angle theta = pi fc / r carries up to five roundings (fc or 0.45 r, pi, the
    // product, the quotient: 3e-7 relative), which move g by theta (1 + g^2) / g times that, at
    // most 9.2 x 3e-7 at the limit theta = 0.45 pi (g = 6.3): with tan's own ulp, 4e-6 of g.
    // h follows g with a relative sensitivity below 2 ((sqrt 2 + 2 g) g h < 2), plus its own
    // three roundings: 1e-5 of h.
    const auto [lowPassAt30, lowPassBelow30] = splitAtThreshold (1.6666666f, 30.0f);
    const auto [highPassAt25, highPassBelow25] = splitAtThreshold (0.55f, 25.0f);

    struct Case
    {
        const char* what;
        int band;
        std::array<float, 3> splits;
        bool engaged;
        float drive;
        double rate;
        HarmonicPostFilter::Kind kind;
        double fc;
    };

    using Kind = HarmonicPostFilter::Kind;
    const Case cases[] {
        { "low-pass above split 1",
          0,
          { 300.0f, 900.0f, 2000.0f },
          true,
          50.0f,
          48000.0,
          Kind::lowPass,
          300.0 * 1.6666666 },
        { "high-pass below split 1",
          1,
          { 300.0f, 900.0f, 2000.0f },
          true,
          50.0f,
          48000.0,
          Kind::highPass,
          0.55 * 300.0 },
        { "high-pass below split 2",
          2,
          { 300.0f, 900.0f, 2000.0f },
          true,
          50.0f,
          48000.0,
          Kind::highPass,
          0.55 * 900.0 },
        { "high-pass below split 3",
          3,
          { 300.0f, 900.0f, 2000.0f },
          true,
          50.0f,
          48000.0,
          Kind::highPass,
          0.55 * 2000.0 },
        { "band beyond 3 is band 3",
          7,
          { 300.0f, 900.0f, 2000.0f },
          true,
          50.0f,
          48000.0,
          Kind::highPass,
          0.55 * 2000.0 },
        { "not following the fundamental", 1, { 300.0f, 900.0f, 2000.0f }, false, 50.0f, 48000.0, Kind::none, 0.0 },
        { "drive 1 %", 0, { 300.0f, 900.0f, 2000.0f }, true, 1.0f, 48000.0, Kind::none, 0.0 },
        { "drive just above 1 %",
          0,
          { 300.0f, 900.0f, 2000.0f },
          true,
          std::nextafter (1.0f, 2.0f),
          48000.0,
          Kind::lowPass,
          300.0 * 1.6666666 },
        { "low-pass at exactly 30 Hz", 0, { lowPassAt30, 900.0f, 2000.0f }, true, 50.0f, 44100.0, Kind::lowPass, 30.0 },
        { "low-pass just below 30 Hz", 0, { lowPassBelow30, 900.0f, 2000.0f }, true, 50.0f, 44100.0, Kind::none, 0.0 },
        { "high-pass at exactly 25 Hz",
          1,
          { highPassAt25, 900.0f, 2000.0f },
          true,
          50.0f,
          44100.0,
          Kind::highPass,
          25.0 },
        { "high-pass just below 25 Hz",
          1,
          { highPassBelow25, 900.0f, 2000.0f },
          true,
          50.0f,
          44100.0,
          Kind::none,
          0.0 },
        { "low-pass cut-off past 0.45 x rate",
          0,
          { 15000.0f, 16000.0f, 17000.0f },
          true,
          50.0f,
          44100.0,
          Kind::lowPass,
          0.45 * 44100.0 },
        { "high-pass cut-off past 0.45 x rate",
          2,
          { 300.0f, 40000.0f, 41000.0f },
          true,
          50.0f,
          44100.0,
          Kind::highPass,
          0.45 * 44100.0 },
        { "at eight times the rate the limit moves up",
          0,
          { 15000.0f, 16000.0f, 17000.0f },
          true,
          50.0f,
          8.0 * 44100.0,
          Kind::lowPass,
          15000.0 * 1.6666666 },
        { "rate of 1 kHz", 1, { 300.0f, 900.0f, 2000.0f }, true, 50.0f, 1000.0, Kind::none, 0.0 },
        { "rate just above 1 kHz", 1, { 300.0f, 900.0f, 2000.0f }, true, 50.0f, 1000.5, Kind::highPass, 0.55 * 300.0 },
        { "rate not positive reads 44.1 kHz",
          1,
          { 300.0f, 900.0f, 2000.0f },
          true,
          50.0f,
          0.0,
          Kind::highPass,
          0.55 * 300.0 },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        HarmonicFilterMemory memory;
        const HarmonicContext context { c.band, c.splits, c.engaged, memory };
        const auto plan = HarmonicPostFilter::plan (context, c.drive, c.rate, 256, true);
        const auto index = (size_t) std::min (c.band, 3);

        ASSERT_EQ (plan.kind, c.kind);
        EXPECT_EQ (memory.lowpassValid[index], c.kind == Kind::lowPass);
        EXPECT_EQ (memory.highpassValid[index], c.kind == Kind::highPass);

        if (c.kind == Kind::none)
            continue;

        const auto rate = c.rate > 0.0 ? (double) (float) c.rate : 44100.0;
        const auto g = std::tan (pi * c.fc / rate);
        const auto h = 1.0 / (1.0 + std::sqrt (2.0) * g + g * g);

        // Without a remembered coefficient the block starts at the new one and holds it.
        EXPECT_NEAR (plan.startG, g, 4.0e-6 * g);
        EXPECT_EQ (plan.stepG, 0.0f);

        if (c.kind == Kind::highPass)
        {
            EXPECT_NEAR (plan.startH, h, 1.0e-5 * h);
            EXPECT_NEAR (memory.highpassG[index], g, 4.0e-6 * g);
        }
        else
        {
            EXPECT_NEAR (memory.lowpassG[index], g, 4.0e-6 * g);
        }
    }
}
