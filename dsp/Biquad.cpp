/*
 * Designs the four Audio EQ Cookbook second-order sections in double precision and returns them
 * either unchanged or narrowed to float. Each designer first asks reachesHalfRate and, at or above
 * half the rate, returns a fixed limit section. Otherwise it takes cos and sin of the angle from
 * designAngle, builds the six raw coefficients and divides them by a0 in normalise. A rate that is
 * not positive designs at kFallbackSampleRate. magnitudeAt evaluates a normalised section's
 * response on the unit circle.
 */
#include "dsp/Biquad.h"
#include "dsp/ScalarMaths.h"

#include <algorithm>
#include <cmath>

namespace
{
constexpr double kTwoPi = 2.0 * 3.14159265358979323846;
constexpr double kFallbackSampleRate = 44100.0;

/** The design rate: a rate that is not positive designs at 44.1 kHz. */
double designRate (double sampleRate) noexcept
{
    return sampleRate > 0.0 ? sampleRate : kFallbackSampleRate;
}

/** True where the formulas no longer give a stable section: at or above half the rate. */
bool reachesHalfRate (double sampleRate, double frequency) noexcept
{
    // At 48000 Hz the cut-off is 0.5 × 48000 = 24000 Hz: 24000 Hz gets the limit section, while
    // 23999 Hz is designed normally.
    return frequency >= kMaxDesignFrequencyRatio * designRate (sampleRate);
}

struct DesignAngle
{
    double cosW, sinW;
};

/** The normalised angular frequency of a design below half the rate. */
DesignAngle designAngle (double sampleRate, double frequency) noexcept
{
    // Example: 1000 Hz at 48000 Hz gives w = 2π/48 ≈ 0.131 rad.
    const auto w = kTwoPi * frequency / designRate (sampleRate);
    return { std::cos (w), std::sin (w) };
}

// The limits of the sections as their frequency approaches half the rate, where numerator and
// denominator share the double zero at z = -1: the high-pass keeps nothing, the others pass all.
constexpr BiquadCoefficientsD kIdentitySection {};
// Every coefficient is zero, so y = s1 and s1 = s2, s2 = 0: any state left from earlier plays out
// over two samples, then the output stays 0.
constexpr BiquadCoefficientsD kSilentSection { 0.0, 0.0, 0.0, 0.0, 0.0 };

BiquadCoefficientsD normalise (double b0, double b1, double b2, double a0, double a1, double a2) noexcept
{
    // A zero a0 would divide by zero; the raw coefficients then pass through unscaled.
    if (a0 == 0.0)
        a0 = 1.0;

    // a0 is not stored: after division it is 1, which is what processBiquad assumes.
    return { b0 / a0, b1 / a0, b2 / a0, a1 / a0, a2 / a0 };
}

BiquadCoefficientsD highPass (double sampleRate, double frequency, double q) noexcept
{
    if (reachesHalfRate (sampleRate, frequency))
        return kSilentSection;

    const auto [cosW, sinW] = designAngle (sampleRate, frequency);
    const auto alpha = sinW / (2.0 * q);
    // b1 = -2·b0 and b2 = b0, so b0 + b1 + b2 = 0: the numerator has its double zero at DC (z =
    // 1).
    const auto b0 = 0.5 * (1.0 + cosW);
    return normalise (b0, -(1.0 + cosW), b0, 1.0 + alpha, -2.0 * cosW, 1.0 - alpha);
}

BiquadCoefficientsD lowPass (double sampleRate, double frequency, double q) noexcept
{
    if (reachesHalfRate (sampleRate, frequency))
        return kIdentitySection;

    const auto [cosW, sinW] = designAngle (sampleRate, frequency);
    const auto alpha = sinW / (2.0 * q);
    // b1 = 2·b0 and b2 = b0, so b0 - b1 + b2 = 0: the double zero sits at z = -1.
    const auto b0 = 0.5 * (1.0 - cosW);
    return normalise (b0, 1.0 - cosW, b0, 1.0 + alpha, -2.0 * cosW, 1.0 - alpha);
}

BiquadCoefficientsD peak (double sampleRate, double frequency, double gainDb, double q) noexcept
{
    if (reachesHalfRate (sampleRate, frequency))
        return kIdentitySection;

    const auto [cosW, sinW] = designAngle (sampleRate, frequency);
    const auto alpha = sinW / (2.0 * q);
    // A is the square root of the linear gain at the centre; for example +6 dB gives A ≈ 1.41, and
    // A² ≈ 2 at the centre frequency.
    const auto A = scalar_maths::pow (10.0, gainDb / 40.0);
    // b1 equals a1, and at 0 dB (A = 1) b0 and b2 equal a0 and a2, so the section is the identity.
    return normalise (1.0 + alpha * A, -2.0 * cosW, 1.0 - alpha * A, 1.0 + alpha / A, -2.0 * cosW, 1.0 - alpha / A);
}

BiquadCoefficientsD highShelf (double sampleRate, double frequency, double gainDb, double q) noexcept
{
    if (reachesHalfRate (sampleRate, frequency))
        return kIdentitySection;

    const auto [cosW, sinW] = designAngle (sampleRate, frequency);
    const auto alpha = sinW / (2.0 * q);
    const auto A = scalar_maths::pow (10.0, gainDb / 40.0);
    // The 2√A·alpha term is shared by b0, b2, a0 and a2; it is computed once.
    const auto twoSqrtAAlpha = 2.0 * std::sqrt (A) * alpha;

    // At 0 dB (A = 1) the numerator terms (2 ± 2α, -4·cosW) equal the denominator terms, so the
    // shelf is the identity.
    return normalise (A * ((A + 1.0) + (A - 1.0) * cosW + twoSqrtAAlpha), -2.0 * A * ((A - 1.0) + (A + 1.0) * cosW),
                      A * ((A + 1.0) + (A - 1.0) * cosW - twoSqrtAAlpha), (A + 1.0) - (A - 1.0) * cosW + twoSqrtAAlpha,
                      2.0 * ((A - 1.0) - (A + 1.0) * cosW), (A + 1.0) - (A - 1.0) * cosW - twoSqrtAAlpha);
}

// Rounding to float happens only once, after the whole design runs in double.
BiquadCoefficients toFloat (const BiquadCoefficientsD& c) noexcept
{
    return { static_cast<float> (c.b0), static_cast<float> (c.b1), static_cast<float> (c.b2), static_cast<float> (c.a1),
             static_cast<float> (c.a2) };
}
} // namespace

double BiquadCoefficientsD::magnitudeAt (double frequency, double sampleRate) const noexcept
{
    // Rates below 1 Hz are raised to 1 Hz here, unlike designRate, which substitutes 44.1 kHz for
    // rates that are not positive.
    const auto w = kTwoPi * frequency / std::max (sampleRate, 1.0);
    const auto cos1 = std::cos (w), sin1 = std::sin (w);
    const auto cos2 = std::cos (2.0 * w), sin2 = std::sin (2.0 * w);

    // These are the real and imaginary parts of b0 + b1·e^(-jw) + b2·e^(-2jw); the denominator
    // below uses 1 + a1·e^(-jw) + a2·e^(-2jw).
    const auto numRe = b0 + b1 * cos1 + b2 * cos2;
    const auto numIm = -(b1 * sin1 + b2 * sin2);
    const auto denRe = 1.0 + a1 * cos1 + a2 * cos2;
    const auto denIm = -(a1 * sin1 + a2 * sin2);

    // The 1e-30 keeps a vanishing denominator from dividing by zero. The identity section returns
    // 1 at every frequency.
    return std::sqrt ((numRe * numRe + numIm * numIm) / (denRe * denRe + denIm * denIm + 1.0e-30));
}

// The float designers run the double routines and narrow the result through toFloat.
BiquadCoefficients designHighPass (double sampleRate, double frequency, double q) noexcept
{
    return toFloat (highPass (sampleRate, frequency, q));
}

BiquadCoefficients designLowPass (double sampleRate, double frequency, double q) noexcept
{
    return toFloat (lowPass (sampleRate, frequency, q));
}

BiquadCoefficients designPeak (double sampleRate, double frequency, double gainDb, double q) noexcept
{
    return toFloat (peak (sampleRate, frequency, gainDb, q));
}

BiquadCoefficients designHighShelf (double sampleRate, double frequency, double gainDb, double q) noexcept
{
    return toFloat (highShelf (sampleRate, frequency, gainDb, q));
}

// The double designers return the internal design as it is.
BiquadCoefficientsD designHighPassD (double sampleRate, double frequency, double q) noexcept
{
    return highPass (sampleRate, frequency, q);
}

BiquadCoefficientsD designLowPassD (double sampleRate, double frequency, double q) noexcept
{
    return lowPass (sampleRate, frequency, q);
}

BiquadCoefficientsD designPeakD (double sampleRate, double frequency, double gainDb, double q) noexcept
{
    return peak (sampleRate, frequency, gainDb, q);
}

BiquadCoefficientsD designHighShelfD (double sampleRate, double frequency, double gainDb, double q) noexcept
{
    return highShelf (sampleRate, frequency, gainDb, q);
}
