#include "dsp/Biquad.h"

#include "CookbookPrototypes.h"

#include <gtest/gtest.h>

#include <cmath>
#include <complex>
#include <string>
#include <vector>

using cookbook::Shape;

namespace
{
const double testRates[] { 8000.0, 11025.0, 16000.0, 22050.0, 32000.0, 44100.0, 48000.0, 96000.0, 192000.0 };

template<typename Coefficients>
void expectSameCoefficients (const Coefficients& actual, const Coefficients& expected)
{
    EXPECT_EQ (actual.b0, expected.b0);
    EXPECT_EQ (actual.b1, expected.b1);
    EXPECT_EQ (actual.b2, expected.b2);
    EXPECT_EQ (actual.a1, expected.a1);
    EXPECT_EQ (actual.a2, expected.a2);
}

BiquadCoefficientsD toDouble (const BiquadCoefficients& c)
{
    return { c.b0, c.b1, c.b2, c.a1, c.a2 };
}

BiquadCoefficients toFloat (const BiquadCoefficientsD& c)
{
    return { (float) c.b0, (float) c.b1, (float) c.b2, (float) c.a1, (float) c.a2 };
}

struct Design
{
    Shape shape;
    double frequency, gainDb, q;

    BiquadCoefficients singlePrecision (double rate) const
    {
        switch (shape)
        {
            case Shape::highPass:
                return designHighPass (rate, frequency, q);
            case Shape::lowPass:
                return designLowPass (rate, frequency, q);
            case Shape::peak:
                return designPeak (rate, frequency, gainDb, q);
            case Shape::highShelf:
                break;
        }

        return designHighShelf (rate, frequency, gainDb, q);
    }

    bool hasDouble() const { return shape != Shape::lowPass; }

    BiquadCoefficientsD doublePrecision (double rate) const
    {
        switch (shape)
        {
            case Shape::highPass:
                return designHighPassD (rate, frequency, q);
            case Shape::peak:
                return designPeakD (rate, frequency, gainDb, q);
            case Shape::highShelf:
                return designHighShelfD (rate, frequency, gainDb, q);
            case Shape::lowPass:
                break;
        }

        return {};
    }

    std::string describe (double rate) const
    {
        return "shape " + std::to_string ((int) shape) + ", " + std::to_string (frequency) + " Hz, "
               + std::to_string (gainDb) + " dB, Q " + std::to_string (q) + " at " + std::to_string (rate) + " Hz";
    }
};

// The fixed sections of the saturation characters.
const std::vector<Design> characterDesigns {
    // GuitarBoost1
    { Shape::highPass, 48.0, 0.0, 0.8 },
    { Shape::peak, 410.0, -7.5, 1.2 },
    { Shape::peak, 980.0, 5.0, 0.7 },
    { Shape::peak, 145.0, 5.0, 1.05 },
    { Shape::lowPass, 7200.0, 0.0, 0.68 },
    // Amp2
    { Shape::highPass, 38.0, 0.0, 0.62 },
    { Shape::peak, 430.0, -3.5, 0.7 },
    { Shape::peak, 1150.0, 2.8, 0.55 },
    { Shape::highShelf, 4200.0, 2.2, 0.65 },
    { Shape::peak, 95.0, 2.0, 0.55 },
    { Shape::highShelf, 6500.0, 1.8, 0.6 },
    { Shape::lowPass, 16000.0, 0.0, 0.55 },
    // Warm Tape tone stage and emphasis
    { Shape::highPass, 20.8, 0.0, 0.68 },
    { Shape::peak, 1245.0, 0.98, 2.0 },
    { Shape::highShelf, 8000.0, 1.0, 0.707 },
    { Shape::highShelf, 450.0, 2.0, 0.707 },
    { Shape::highShelf, 450.0, -2.0, 0.707 },
    // Tube
    { Shape::peak, 1206.0, 1.55, 1.6 },
    { Shape::highShelf, 9730.0, 2.7, 0.5 },
    { Shape::highPass, 21.2, 0.0, 0.68 },
    { Shape::peak, 280.0, -6.0, 0.9 },
    { Shape::peak, 1200.0, 5.0, 1.0 },
    { Shape::peak, 280.0, 3.0, 0.9 },
    { Shape::highShelf, 8000.0, -3.0, 0.707 },
};
} // namespace

TEST (BiquadDesigners, MatchTheAnalogPrototypes)
{
    const std::vector<Design> designs {
        { Shape::highPass, 48.0, 0.0, 0.8 },    { Shape::highPass, 1000.0, 0.0, 2.0 },
        { Shape::peak, 410.0, -7.5, 1.2 },      { Shape::peak, 1206.0, 1.55, 1.6 },
        { Shape::highShelf, 9730.0, 2.7, 0.5 }, { Shape::highShelf, 450.0, -2.0, 0.707 },
        { Shape::lowPass, 1000.0, 0.0, 0.707 }, { Shape::lowPass, 7200.0, 0.0, 0.68 },
        { Shape::lowPass, 16000.0, 0.0, 0.55 },
    };

    for (const auto rate : { 44100.0, 48000.0, 96000.0 })
    {
        for (const auto& d : designs)
        {
            SCOPED_TRACE (d.describe (rate));

            for (const auto ratio : { 0.5, 0.8, 1.0, 1.25, 2.0 })
            {
                const auto f = d.frequency * ratio;

                if (f >= kMaxDesignFrequencyRatio * rate)
                    continue;

                const auto expected = cookbook::magnitude (d.shape, rate, d.frequency, d.gainDb, d.q, f);

                // Double designs differ from the prototype by rounding only. The single-precision
                // low-pass (the other single designs are the rounded double ones, see below) has
                // coefficients within 6e-8 of the exact ones; with its poles at least 0.04 inside
                // the unit circle that moves |H| by less than 6e-8 / 0.04^2, about 4e-5.
                if (d.hasDouble())
                {
                    EXPECT_NEAR (d.doublePrecision (rate).magnitudeAt (f, rate), expected, 1.0e-9 * expected) << f;
                }
                else
                {
                    EXPECT_NEAR (toDouble (d.singlePrecision (rate)).magnitudeAt (f, rate), expected, 1.0e-4 * expected)
                        << f;
                }
            }
        }
    }
}

TEST (BiquadDesigners, SinglePrecisionIsTheRoundedDoubleDesign)
{
    for (const auto rate : testRates)
        for (const auto& d : characterDesigns)
            if (d.hasDouble())
                expectSameCoefficients (d.singlePrecision (rate), toFloat (d.doublePrecision (rate)));
}

TEST (BiquadDesigners, GiveTheLimitSectionsOnlyFromHalfTheRate)
{
    // At or above half the rate the formulas would put the poles on or outside the unit circle:
    // the sections take their limit there (the shared zero pair at z = -1 cancels the poles).
    struct Case
    {
        Design design;
        double rate;
        BiquadCoefficientsD limit;
    };

    const BiquadCoefficientsD identity {}, silent { 0.0, 0.0, 0.0, 0.0, 0.0 };
    const Case cases[] {
        { { Shape::lowPass, 16000.0, 0.0, 0.55 }, 32000.0, identity },
        { { Shape::highPass, 16000.0, 0.0, 0.55 }, 32000.0, silent },
        { { Shape::highShelf, 9730.0, 2.7, 0.5 }, 16000.0, identity },
        { { Shape::highShelf, 8000.0, -3.0, 0.707 }, 11025.0, identity },
        { { Shape::peak, 1206.0, 1.55, 1.6 }, 2000.0, identity },
        { { Shape::highPass, 1.0e6, 0.0, 0.7 }, 8000.0, silent },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.design.describe (c.rate));
        expectSameCoefficients (c.design.singlePrecision (c.rate), toFloat (c.limit));

        if (c.design.hasDouble())
            expectSameCoefficients (c.design.doublePrecision (c.rate), c.limit);
    }

    // Just below half the rate the formulas hold: a low-pass still has |H| = Q at its cut-off.
    EXPECT_NEAR (toDouble (designLowPass (44100.0, 16000.0, 0.55)).magnitudeAt (16000.0, 44100.0), 0.55, 1.0e-6);
    EXPECT_NEAR (toDouble (designLowPass (32000.0, 15000.0, 0.55)).magnitudeAt (15000.0, 32000.0), 0.55, 1.0e-6);

    // A rate that is not positive designs at 44.1 kHz.
    for (const auto rate : { 0.0, -48000.0 })
    {
        expectSameCoefficients (designPeakD (rate, 1000.0, 3.0, 1.0), designPeakD (44100.0, 1000.0, 3.0, 1.0));
        expectSameCoefficients (designLowPass (rate, 16000.0, 0.55), designLowPass (44100.0, 16000.0, 0.55));
    }
}

TEST (BiquadDesigners, AreExactUpToHalfTheRateAt32kHz)
{
    // Sections between 0.45 and 0.5 of a 32 kHz rate. The bilinear transform maps the design
    // frequency to s = j, half the rate to s = infinity and 0 Hz to s = 0, so each section's
    // prototype gives exact magnitudes there: a high- or low-pass has |H| = Q at its corner, a
    // peak A^2 = 10^(gain / 20) at its centre and 1 at both ends, a high shelf 1 at 0 Hz, A at its
    // corner and A^2 at half the rate. Double designs differ from these by rounding only (1e-9);
    // the single-precision coefficients are within 6e-8 of them, and with poles at least 0.04
    // inside the unit circle that moves |H| by under 6e-8 / 0.04^2, about 4e-5 (checked to 1e-4).
    constexpr double rate = 32000.0, nyquist = 0.5 * rate;

    struct Point
    {
        double frequency, magnitude;
    };

    struct Case
    {
        Design design;
        std::vector<Point> points;
    };

    const auto a = [] (double gainDb) { return std::pow (10.0, gainDb / 40.0); };
    const std::vector<Case> cases {
        { { Shape::lowPass, 15000.0, 0.0, 0.55 }, { { 0.0, 1.0 }, { 15000.0, 0.55 }, { nyquist, 0.0 } } },
        { { Shape::lowPass, 14500.0, 0.0, 0.707 }, { { 0.0, 1.0 }, { 14500.0, 0.707 }, { nyquist, 0.0 } } },
        { { Shape::highPass, 15500.0, 0.0, 0.8 }, { { 0.0, 0.0 }, { 15500.0, 0.8 }, { nyquist, 1.0 } } },
        { { Shape::peak, 15200.0, 5.0, 0.7 }, { { 0.0, 1.0 }, { 15200.0, a (5.0) * a (5.0) }, { nyquist, 1.0 } } },
        { { Shape::peak, 14600.0, -7.5, 1.2 }, { { 0.0, 1.0 }, { 14600.0, a (-7.5) * a (-7.5) }, { nyquist, 1.0 } } },
        { { Shape::highShelf, 15800.0, 2.2, 0.65 },
          { { 0.0, 1.0 }, { 15800.0, a (2.2) }, { nyquist, a (2.2) * a (2.2) } } },
        { { Shape::highShelf, 14450.0, -3.0, 0.707 },
          { { 0.0, 1.0 }, { 14450.0, a (-3.0) }, { nyquist, a (-3.0) * a (-3.0) } } },
    };

    for (const auto& c : cases)
    {
        for (const auto& point : c.points)
        {
            SCOPED_TRACE (c.design.describe (rate) + ", at " + std::to_string (point.frequency) + " Hz");

            if (c.design.hasDouble())
            {
                EXPECT_NEAR (c.design.doublePrecision (rate).magnitudeAt (point.frequency, rate), point.magnitude,
                             1.0e-9);
            }

            EXPECT_NEAR (toDouble (c.design.singlePrecision (rate)).magnitudeAt (point.frequency, rate),
                         point.magnitude, 1.0e-4);
        }
    }

    // The double-precision low-pass is the single one before rounding.
    expectSameCoefficients (designLowPass (rate, 15000.0, 0.55), toFloat (designLowPassD (rate, 15000.0, 0.55)));
}

TEST (BiquadDesigners, EverySectionIsStableAtEveryRate)
{
    std::vector<double> sweep;

    for (int i = 0; i <= 60; ++i)
        sweep.push_back (std::pow (10.0, 6.0 * i / 60.0)); // 1 Hz to 1 MHz

    int failures = 0;

    auto check = [&failures] (double a1, double a2, const std::string& what)
    {
        if (! cookbook::polesInsideUnitCircle (a1, a2) && ++failures <= 10)
            ADD_FAILURE() << "unstable: " << what << " (a1 " << a1 << ", a2 " << a2 << ")";
    };

    for (const auto rate : testRates)
    {
        std::vector<Design> designs = characterDesigns;

        for (const auto f : sweep)
            for (const auto q : { 0.44, 0.707, 2.0 })
                for (const auto& shape : { Shape::highPass, Shape::lowPass, Shape::peak, Shape::highShelf })
                    for (const auto gain : { -12.0, 12.0 })
                        designs.push_back ({ shape, f, gain, q });

        for (const auto& d : designs)
        {
            if (d.hasDouble())
            {
                const auto c = d.doublePrecision (rate);
                check (c.a1, c.a2, "double " + d.describe (rate));
            }

            // A single-precision pole pair close to z = 1 sits within about (2 pi f / rate)^2 of
            // the stability edge, which float cannot resolve below some 20 Hz at 192 kHz.
            if (d.frequency >= 20.0)
            {
                const auto c = d.singlePrecision (rate);
                check (c.a1, c.a2, "single " + d.describe (rate));
            }
        }
    }

    EXPECT_EQ (failures, 0);
}

TEST (BiquadDesigners, MagnitudeProbeEvaluatesTheTransferFunction)
{
    const BiquadCoefficientsD sections[] {
        {},
        designHighPassD (48000.0, 48.0, 0.8),
        designPeakD (44100.0, 1206.0, 1.55, 1.6),
        designHighShelfD (96000.0, 450.0, -2.0, 0.707),
        { 0.2, -0.3, 0.15, -1.1, 0.4 },
    };

    for (const auto& c : sections)
    {
        for (const auto f : { 0.0, 21.0, 440.0, 5000.0, 19000.0, 24000.0 })
        {
            const auto z = std::polar (1.0, 2.0 * cookbook::pi * f / 48000.0);
            const auto h = (c.b0 * z * z + c.b1 * z + c.b2) / (z * z + c.a1 * z + c.a2);
            EXPECT_NEAR (c.magnitudeAt (f, 48000.0), std::abs (h), 1.0e-12 * (1.0 + std::abs (h))) << f;
        }
    }

    // Rates below 1 Hz are read as 1 Hz, so the probe never divides by zero.
    const auto shelf = designHighShelfD (48000.0, 450.0, 2.0, 0.707);
    EXPECT_EQ (shelf.magnitudeAt (0.25, 0.0), shelf.magnitudeAt (0.25, 1.0));
    EXPECT_DOUBLE_EQ (BiquadCoefficientsD {}.magnitudeAt (1000.0, 48000.0), 1.0);
}

TEST (BiquadRunner, IsTheDifferenceEquationInTransposedForm)
{
    const auto d = designPeakD (48000.0, 980.0, 5.0, 0.7);
    const auto f = designPeak (48000.0, 980.0, 5.0, 0.7);

    double s1 = 0.0, s2 = 0.0;
    float t1 = 0.0f, t2 = 0.0f;
    double x1 = 0.0, x2 = 0.0, y1 = 0.0, y2 = 0.0;
    double u1 = 0.0, u2 = 0.0, v1 = 0.0, v2 = 0.0;

    for (int n = 0; n < 2000; ++n)
    {
        const auto x = n == 0 ? 1.0 : std::sin (0.37 * n) * std::cos (0.011 * n * n);

        const auto y = d.b0 * x + d.b1 * x1 + d.b2 * x2 - d.a1 * y1 - d.a2 * y2;
        EXPECT_NEAR (processBiquad (d, x, s1, s2), y, 1.0e-12) << n;
        x2 = x1;
        x1 = x;
        y2 = y1;
        y1 = y;

        // The float runner against the same recursion in double on its own coefficients: rounding
        // of the states only, about 1e-7 relative on signals of order 1.
        const auto fx = (float) x;
        const auto v = f.b0 * (double) fx + f.b1 * u1 + f.b2 * u2 - f.a1 * v1 - f.a2 * v2;
        EXPECT_NEAR (processBiquad (f, fx, t1, t2), v, 1.0e-5) << n;
        u2 = u1;
        u1 = fx;
        v2 = v1;
        v1 = v;
    }
}

TEST (BiquadDesigners, DivideByOneWhereTheLeadingDenominatorIsExactlyZero)
{
    // At a quarter of the rate sin w is exactly 1 (cos w = 6e-17), so Q = -0.5 gives alpha = -1
    // and, with 0 dB for the peak and the shelf (A = 1), a leading coefficient a0 of exactly 0.
    // The five others are then returned as the formulas give them, divided by 1.
    constexpr double rate = 48000.0, quarter = 12000.0, q = -0.5;

    struct Case
    {
        Design design;
        BiquadCoefficientsD raw;
    };

    const Case cases[] {
        { { Shape::lowPass, quarter, 0.0, q }, { 0.5, 1.0, 0.5, 0.0, 2.0 } },
        { { Shape::highPass, quarter, 0.0, q }, { 0.5, -1.0, 0.5, 0.0, 2.0 } },
        { { Shape::peak, quarter, 0.0, q }, { 0.0, 0.0, 2.0, 0.0, 2.0 } },
        { { Shape::highShelf, quarter, 0.0, q }, { 0.0, 0.0, 4.0, 0.0, 4.0 } },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.design.describe (rate));
        const auto single = toDouble (c.design.singlePrecision (rate));
        const auto designs = c.design.hasDouble()
                                 ? std::vector<BiquadCoefficientsD> { single, c.design.doublePrecision (rate) }
                                 : std::vector<BiquadCoefficientsD> { single };

        // The cos w terms (6e-17) and float rounding leave 1e-7 at most.
        for (const auto& d : designs)
        {
            EXPECT_NEAR (d.b0, c.raw.b0, 1.0e-7);
            EXPECT_NEAR (d.b1, c.raw.b1, 1.0e-7);
            EXPECT_NEAR (d.b2, c.raw.b2, 1.0e-7);
            EXPECT_NEAR (d.a1, c.raw.a1, 1.0e-7);
            EXPECT_NEAR (d.a2, c.raw.a2, 1.0e-7);
        }
    }
}
