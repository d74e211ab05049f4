#include "dsp/SaturationCurves.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>
#include <vector>

namespace
{
constexpr double pi = 3.14159265358979323846;

using Function = double (*) (double) noexcept;

struct Shaper
{
    const char* name;
    int mode;
    Function curve;
    Function antiderivative;
};

const std::vector<Shaper> shapers {
    { "HardClip", 0, hardClipCurve, hardClipAntiderivative },
    { "WarmTape", 1, warmTapeCurve, warmTapeAntiderivative },
    { "Tube", 2, tubeCurve, tubeAntiderivative },
    { "Wavefolder", 3, wavefolderCurve, wavefolderAntiderivative },
    { "GuitarBoost", 4, guitarBoostCurve, guitarBoostAntiderivative },
    { "Amp", 5, ampCurve, ampAntiderivative },
};

// Reference values use std::log (std::cosh (z)), a different path from lnCosh(); fine for |z| < 700.
double lnCoshDirect (double z)
{
    return std::log (std::cosh (z));
}

double guitarBoostOffset()
{
    return 0.52 * std::tanh (0.714) + 0.48 * std::tanh (1.995);
}

double ampOffset()
{
    return 0.48 * std::tanh (0.282) + 0.52 * std::tanh (0.744);
}
} // namespace

TEST (SaturationCurves, MatchClosedForms)
{
    const auto gb = [] (double x)
    {
        const auto a = x + 0.21;
        return 0.52 * std::tanh (3.4 * a) + 0.48 * std::tanh (9.5 * a) - guitarBoostOffset();
    };
    const auto gbIntegral = [] (double x)
    {
        const auto a = x + 0.21;
        return 0.52 / 3.4 * (lnCoshDirect (3.4 * a) - lnCoshDirect (0.714))
               + 0.48 / 9.5 * (lnCoshDirect (9.5 * a) - lnCoshDirect (1.995)) - guitarBoostOffset() * x;
    };
    const auto amp = [] (double x)
    {
        const auto a = x + 0.12;
        return 0.52 * std::tanh (6.2 * a) + 0.48 * std::tanh (2.35 * a) - ampOffset();
    };
    const auto ampIntegral = [] (double x)
    {
        const auto a = x + 0.12;
        return 0.52 / 6.2 * (lnCoshDirect (6.2 * a) - lnCoshDirect (0.744))
               + 0.48 / 2.35 * (lnCoshDirect (2.35 * a) - lnCoshDirect (0.282)) - ampOffset() * x;
    };

    struct Case
    {
        const char* what;
        double actual, expected;
    };

    const Case cases[] {
        { "clip (0.3)", hardClipCurve (0.3), 0.3 },
        { "clip (2)", hardClipCurve (2.0), 1.0 },
        { "clip (-7)", hardClipCurve (-7.0), -1.0 },
        { "clip F (0.5)", hardClipAntiderivative (0.5), 0.125 },
        { "clip F (2)", hardClipAntiderivative (2.0), 1.5 },
        { "clip F (-3)", hardClipAntiderivative (-3.0), 2.5 },
        { "tape (0.7)", warmTapeCurve (0.7), std::tanh (1.005 * 0.7) },
        { "tape F (0.7)", warmTapeAntiderivative (0.7), lnCoshDirect (1.005 * 0.7) / 1.005 },
        { "tape F (-4)", warmTapeAntiderivative (-4.0), lnCoshDirect (1.005 * 4.0) / 1.005 },
        { "tube (0.5)", tubeCurve (0.5), std::tanh (0.6) - std::tanh (0.1) },
        { "tube (-0.5)", tubeCurve (-0.5), std::tanh (-0.4) - std::tanh (0.1) },
        { "tube F (0.5)", tubeAntiderivative (0.5), lnCoshDirect (0.6) - lnCoshDirect (0.1) - std::tanh (0.1) * 0.5 },
        { "tube F (-2)", tubeAntiderivative (-2.0), lnCoshDirect (-1.9) - lnCoshDirect (0.1) + std::tanh (0.1) * 2.0 },
        { "fold (pi / 2)", wavefolderCurve (pi / 2.0), 1.0 },
        { "fold (2)", wavefolderCurve (2.0), std::sin (2.0) },
        { "fold (9)", wavefolderCurve (9.0), 1.0 },
        { "fold (-9)", wavefolderCurve (-9.0), -1.0 },
        { "fold F (pi)", wavefolderAntiderivative (pi), 2.0 },
        { "fold F (-2)", wavefolderAntiderivative (-2.0), 1.0 - std::cos (2.0) },
        { "fold F (9)", wavefolderAntiderivative (9.0), 9.0 - 2.5 * pi + 1.0 },
        { "boost (-0.21)", guitarBoostCurve (-0.21), -guitarBoostOffset() },
        { "boost (0.3)", guitarBoostCurve (0.3), gb (0.3) },
        { "boost (-0.6)", guitarBoostCurve (-0.6), gb (-0.6) },
        { "boost F (0.3)", guitarBoostAntiderivative (0.3), gbIntegral (0.3) },
        { "boost F (-1.5)", guitarBoostAntiderivative (-1.5), gbIntegral (-1.5) },
        { "amp (-0.12)", ampCurve (-0.12), -ampOffset() },
        { "amp (0.4)", ampCurve (0.4), amp (0.4) },
        { "amp (-0.9)", ampCurve (-0.9), amp (-0.9) },
        { "amp F (0.4)", ampAntiderivative (0.4), ampIntegral (0.4) },
        { "amp F (-2.5)", ampAntiderivative (-2.5), ampIntegral (-2.5) },
    };

    // Different but exact formulas for O(1) values: a few ulps apart.
    for (const auto& c : cases)
        EXPECT_NEAR (c.actual, c.expected, 1.0e-13) << c.what;
}

TEST (SaturationCurves, PassThroughTheOriginAndSaturate)
{
    struct Limits
    {
        double positive, negative;
    };

    const Limits limits[] {
        { 1.0, -1.0 },
        { 1.0, -1.0 },
        { 1.0 - std::tanh (0.1), -1.0 - std::tanh (0.1) },
        { 1.0, -1.0 },
        { 1.0 - guitarBoostOffset(), -1.0 - guitarBoostOffset() },
        { 1.0 - ampOffset(), -1.0 - ampOffset() },
    };

    for (const auto& s : shapers)
    {
        SCOPED_TRACE (s.name);
        EXPECT_EQ (s.curve (0.0), 0.0);
        EXPECT_NEAR (s.antiderivative (0.0), 0.0, 1.0e-15);
        EXPECT_NEAR (s.curve (1000.0), limits[s.mode].positive, 1.0e-15);
        EXPECT_NEAR (s.curve (-1000.0), limits[s.mode].negative, 1.0e-15);
        EXPECT_EQ (shaperCurve (s.mode, 0.37), s.curve (0.37));
        EXPECT_EQ (shaperAntiderivative (s.mode, -0.37), s.antiderivative (-0.37));

        for (const auto x : { 1000.0, -1000.0, 1.0e6, -1.0e6, 1.0e300, -1.0e300 })
        {
            EXPECT_TRUE (std::isfinite (s.curve (x))) << x;
            EXPECT_TRUE (std::isfinite (s.antiderivative (x))) << x;
        }
    }

    // The amp curves are asymmetric: the offset shifts the knee.
    EXPECT_GT (std::abs (guitarBoostCurve (0.5) + guitarBoostCurve (-0.5)), 0.01);
    EXPECT_GT (std::abs (ampCurve (0.5) + ampCurve (-0.5)), 0.01);

    // Modes outside 0..5 are clamped.
    EXPECT_EQ (shaperCurve (-2, 3.0), hardClipCurve (3.0));
    EXPECT_EQ (shaperCurve (9, 0.3), ampCurve (0.3));
}

TEST (SaturationCurves, LnCoshDoesNotOverflow)
{
    const auto ln2 = std::log (2.0);

    for (const auto z : { 1000.0, -1000.0, 1.0e6 })
        EXPECT_DOUBLE_EQ (lnCosh (z), std::abs (z) - ln2) << z;

    for (const auto z : { 0.0, 0.1, -0.5, 3.0, -20.0 })
        EXPECT_NEAR (lnCosh (z), lnCoshDirect (z), 1.0e-14) << z;
}

TEST (SaturationCurves, AntiderivativeSlopeIsTheCurve)
{
    // Central differences with step h: the truncation error is below h^2 / 6 |f''| (|f''| < 40
    // here), rounding adds about 1e-16 |F| / h, and at the kinks of the clip and fold curves
    // (where F is only once differentiable) the error is at most h / 4.
    constexpr double h = 1.0e-6;
    constexpr double tolerance = 1.0e-6;

    for (const auto& s : shapers)
    {
        for (int i = 0; i <= 80; ++i)
        {
            const auto x = -10.0 + 0.25 * i;
            const auto slope = (s.antiderivative (x + h) - s.antiderivative (x - h)) / (2.0 * h);
            EXPECT_NEAR (slope, s.curve (x), tolerance) << s.name << " at " << x;
        }
    }
}

TEST (Adaa, ThresholdSelectsQuotientOrMidpoint)
{
    struct Case
    {
        double previous, input;
        bool midpoint;
    };

    const Case cases[] {
        { 0.3, 0.3, true },   { 0.3, 0.3 + 0.5e-5, true }, { 0.3, 0.3 - 0.9e-5, true },   { 0.3, 0.3 + 2.0e-5, false },
        { 0.3, -0.4, false }, { 3.0, 3.0, true },          { -8.5, -8.5 + 0.5e-5, true }, { -8.5, 6.0, false },
    };

    for (const auto& s : shapers)
    {
        for (const auto& c : cases)
        {
            SCOPED_TRACE (std::string (s.name) + " from " + std::to_string (c.previous) + " to "
                          + std::to_string (c.input));

            auto prevInput = c.previous;
            auto prevIntegral = s.antiderivative (c.previous);
            const auto expected =
                c.midpoint ? s.curve (0.5 * (c.input + c.previous))
                           : (s.antiderivative (c.input) - s.antiderivative (c.previous)) / (c.input - c.previous);

            EXPECT_EQ (shaperCurveAdaa (s.mode, c.input, prevInput, prevIntegral), expected);
            EXPECT_EQ (prevInput, c.input);
            EXPECT_EQ (prevIntegral, s.antiderivative (c.input));

            if (c.input == c.previous)
            {
                EXPECT_EQ (expected, s.curve (c.input));
            }
        }
    }
}

TEST (Adaa, NamedShapersRunTheRuleOnTheirCurve)
{
    using Named = double (*) (double, double&, double&) noexcept;
    const Named named[] { hardClipCurveAdaa,   warmTapeCurveAdaa,    tubeCurveAdaa,
                          wavefolderCurveAdaa, guitarBoostCurveAdaa, ampCurveAdaa };

    for (const auto& s : shapers)
    {
        SCOPED_TRACE (s.name);
        double x1 = 0.0, f1 = 0.0, y1 = 0.0, g1 = 0.0;

        for (int i = 0; i < 200; ++i)
        {
            // A sine sweeping up to +-9 with repeated values, so both branches run.
            const auto x = i % 7 == 3 ? x1 : 9.0 * std::sin (0.05 * i * i);
            const auto expected = processAdaa (x, y1, g1, s.curve, s.antiderivative);
            EXPECT_EQ (named[s.mode](x, x1, f1), expected) << i;
            EXPECT_TRUE (std::isfinite (expected));
        }
    }
}

TEST (Adaa, FollowsTheCurveForSlowInput)
{
    // For a slow ramp the rule returns the mean of f over [x1, x], i.e. f at the midpoint up to
    // dx^2 / 24 |f''|: below 2e-6 for dx = 1e-3 and |f''| < 40. Across the clip's kinks at +-1 the
    // error is at most dx / 8.
    constexpr double dx = 1.0e-3;

    for (const auto& s : shapers)
    {
        double x1 = -3.0, f1 = s.antiderivative (-3.0);

        for (int i = 1; i <= 6000; ++i)
        {
            const auto x = -3.0 + dx * i;
            const auto mid = x - 0.5 * dx;
            const auto acrossKink = s.mode == 0 && std::abs (std::abs (mid) - 1.0) < dx;
            const auto tolerance = acrossKink ? dx / 8.0 : 2.0e-6;
            EXPECT_NEAR (shaperCurveAdaa (s.mode, x, x1, f1), s.curve (mid), tolerance) << s.name << " at " << x;
        }
    }
}

//==============================================================================
namespace
{
using BlockForm = void (*) (const double*, int, double*, double*) noexcept;
constexpr BlockForm blockForms[] = { hardClipBlock,   warmTapeBlock,    tubeBlock,
                                     wavefolderBlock, guitarBoostBlock, ampBlock };

// The block forms against the scalar functions, on the two-lane and (where the processor has
// them) the four-lane and eight-lane routines. The vector exp, log, sin and cos are accurate to a few ulp;
// F = |z| + ln (1 + e) - ln 2 (scaled) then errs by a few ulp of max (|F|, 1), f by a few ulp of 1.
// 16 ulp leaves room for the sums around them while catching any wrong term (1e-9 and up).
TEST (ShaperBlockForms, MatchTheScalarFunctionsAndDoNotDependOnTheBlock)
{
    constexpr double ulp = std::numeric_limits<double>::epsilon();

    std::vector<double> x;
    for (int i = -7000; i <= 7000; ++i)
        x.push_back (0.01 * i + 1.0e-4 * (i % 7));
    x.push_back (0.0);

    const auto n = (int) x.size();

    for (const auto widest : { ShaperKernels::sse2, ShaperKernels::avx2, ShaperKernels::avx512 })
    {
        static constexpr const char* lanes[] = { ", two lanes", ", four lanes", ", eight lanes" };
        const auto kernels = limitShaperKernels (widest);

        for (const auto& s : shapers)
        {
            SCOPED_TRACE (std::string (s.name) + lanes[(int) kernels]);
            const auto form = blockForms[s.mode];
            std::vector<double> integral ((size_t) n), curve ((size_t) n);
            form (x.data(), n, integral.data(), curve.data());

            for (int i = 0; i < n; ++i)
            {
                const auto expectedF = s.antiderivative (x[(size_t) i]);
                const auto expectedCurve = s.curve (x[(size_t) i]);
                ASSERT_NEAR (integral[(size_t) i], expectedF, 16.0 * ulp * std::max (1.0, std::abs (expectedF)))
                    << "x = " << x[(size_t) i];
                ASSERT_NEAR (curve[(size_t) i], expectedCurve, 16.0 * ulp) << "x = " << x[(size_t) i];

                // One sample at a time, and the curve alone, give the same bits as the whole block.
                double single = 0.0, singleCurve = 0.0, curveOnly = 0.0;
                form (&x[(size_t) i], 1, &single, &singleCurve);
                form (&x[(size_t) i], 1, nullptr, &curveOnly);
                ASSERT_EQ (single, integral[(size_t) i]) << "x = " << x[(size_t) i];
                ASSERT_EQ (singleCurve, curve[(size_t) i]) << "x = " << x[(size_t) i];
                ASSERT_EQ (curveOnly, curve[(size_t) i]) << "x = " << x[(size_t) i];
            }

            // Through the origin exactly, as the scalar forms are.
            EXPECT_EQ (integral.back(), 0.0);
            EXPECT_EQ (curve.back(), 0.0);
        }
    }

    useBaselineShaperKernels (false);
}
} // namespace
