// Frozen copy of the engine code as it was before the speed work: the reference that the
// optimised code is tested against (tests/dsp/OptimisedEngineEqualityTests.cpp). Do not change.
#include "dsp/oracle/SaturationCurves.h"

#include <algorithm>

namespace oracle
{

namespace
{
constexpr double kLn2 = 0.69314718055994530942;
// sin (±2.5π) = ±1 with zero slope, so clamping there keeps the folder's output and slope
// continuous.
constexpr double kFoldLimit = 2.5 * 3.14159265358979323846;

constexpr double kTapeSlope = 1.005;
constexpr double kTubeBias = 0.1;

/** Weighted sum of two tanh terms on a shifted input, minus its own value at x = 0. */
struct TwoTanhCurve
{
    double offset, weight1, slope1, weight2, slope2;

    [[nodiscard]] double unshifted (double x) const noexcept
    {
        const auto a = x + offset;
        return weight1 * std::tanh (slope1 * a) + weight2 * std::tanh (slope2 * a);
    }

    [[nodiscard]] double unshiftedIntegral (double x) const noexcept
    {
        const auto a = x + offset;
        // This is the integral from 0 to x of the unshifted curve: ln cosh (s a) / s has
        // derivative tanh (s a), and subtracting its value at a = offset makes it 0 at x = 0.
        return weight1 / slope1 * (lnCosh (slope1 * a) - lnCosh (slope1 * offset))
               + weight2 / slope2 * (lnCosh (slope2 * a) - lnCosh (slope2 * offset));
    }
};

// The fields in order are offset, weight1, slope1, weight2, slope2; the weights sum to 1, so far
// from zero the unshifted curve tends to ±1, and the offset makes it asymmetric.
constexpr TwoTanhCurve kGuitarBoost { 0.21, 0.52, 3.4, 0.48, 9.5 };
constexpr TwoTanhCurve kAmp { 0.12, 0.52, 6.2, 0.48, 2.35 };

// The value at x = 0 is computed by the very expression it is subtracted from, so f (0) is exactly 0.
const double kGuitarBoostAtZero = kGuitarBoost.unshifted (0.0);
const double kAmpAtZero = kAmp.unshifted (0.0);
const double kTanhTubeBias = std::tanh (kTubeBias);
const double kLnCoshTubeBias = lnCosh (kTubeBias);
} // namespace

double lnCosh (double z) noexcept
{
    const auto a = std::abs (z);
    // ln cosh z is rewritten as |z| + ln (1 + e^(-2|z|)) - ln 2, which cannot overflow: a large
    // |z| gives |z| - ln 2, and z = 0 gives 0.
    return a + std::log1p (std::exp (-2.0 * a)) - kLn2;
}

double hardClipCurve (double x) noexcept
{
    return std::clamp (x, -1.0, 1.0);
}

double hardClipAntiderivative (double x) noexcept
{
    const auto a = std::abs (x);
    // This is the integral of the clamp from 0: x² / 2 inside ±1, then 1/2 plus |x| - 1 beyond, an
    // even function because the clamp is odd.
    return a <= 1.0 ? 0.5 * x * x : a - 0.5;
}

double warmTapeCurve (double x) noexcept
{
    return std::tanh (kTapeSlope * x);
}

double warmTapeAntiderivative (double x) noexcept
{
    // Dividing by the slope undoes the chain rule, so the derivative is tanh (1.005 x).
    return lnCosh (kTapeSlope * x) / kTapeSlope;
}

double tubeCurve (double x) noexcept
{
    // Subtracting tanh (0.1) keeps f (0) = 0 so silence stays silent, while the shifted input
    // makes the two polarities differ.
    return std::tanh (x + kTubeBias) - kTanhTubeBias;
}

double tubeAntiderivative (double x) noexcept
{
    // The - tanh (0.1) x term integrates the subtracted constant.
    return lnCosh (x + kTubeBias) - kLnCoshTubeBias - kTanhTubeBias * x;
}

double wavefolderCurve (double x) noexcept
{
    return std::sin (std::clamp (x, -kFoldLimit, kFoldLimit));
}

double wavefolderAntiderivative (double x) noexcept
{
    const auto a = std::abs (x);
    // Beyond the limit the curve holds at ±1, so the area 1 - cos (2.5π) = 1 grows by |x| - 2.5π.
    return a <= kFoldLimit ? 1.0 - std::cos (x) : a - kFoldLimit + 1.0;
}

double guitarBoostCurve (double x) noexcept
{
    return kGuitarBoost.unshifted (x) - kGuitarBoostAtZero;
}

double guitarBoostAntiderivative (double x) noexcept
{
    // The - kGuitarBoostAtZero x term integrates the constant removed from the curve; the amp
    // antiderivative below works the same way.
    return kGuitarBoost.unshiftedIntegral (x) - kGuitarBoostAtZero * x;
}

double ampCurve (double x) noexcept
{
    return kAmp.unshifted (x) - kAmpAtZero;
}

double ampAntiderivative (double x) noexcept
{
    return kAmp.unshiftedIntegral (x) - kAmpAtZero * x;
}

double shaperCurve (int mode, double x) noexcept
{
    // Out-of-range modes are clamped: a negative mode uses the hard clip, and anything above 5
    // uses the amp curve.
    switch (std::clamp (mode, 0, 5))
    {
        case 0:
            return hardClipCurve (x);
        case 1:
            return warmTapeCurve (x);
        case 2:
            return tubeCurve (x);
        case 3:
            return wavefolderCurve (x);
        case 4:
            return guitarBoostCurve (x);
        default:
            return ampCurve (x);
    }
}

double shaperAntiderivative (int mode, double x) noexcept
{
    switch (std::clamp (mode, 0, 5))
    {
        case 0:
            return hardClipAntiderivative (x);
        case 1:
            return warmTapeAntiderivative (x);
        case 2:
            return tubeAntiderivative (x);
        case 3:
            return wavefolderAntiderivative (x);
        case 4:
            return guitarBoostAntiderivative (x);
        default:
            return ampAntiderivative (x);
    }
}

// Each wrapper pairs one curve with its antiderivative; prevInput and prevIntegral are the
// caller's per-channel memory, so every shaper stage keeps its own pair, as GuitarBoostCore does
// for its clip.
double hardClipCurveAdaa (double x, double& prevInput, double& prevIntegral) noexcept
{
    return processAdaa (x, prevInput, prevIntegral, hardClipCurve, hardClipAntiderivative);
}

double warmTapeCurveAdaa (double x, double& prevInput, double& prevIntegral) noexcept
{
    return processAdaa (x, prevInput, prevIntegral, warmTapeCurve, warmTapeAntiderivative);
}

double tubeCurveAdaa (double x, double& prevInput, double& prevIntegral) noexcept
{
    return processAdaa (x, prevInput, prevIntegral, tubeCurve, tubeAntiderivative);
}

double wavefolderCurveAdaa (double x, double& prevInput, double& prevIntegral) noexcept
{
    return processAdaa (x, prevInput, prevIntegral, wavefolderCurve, wavefolderAntiderivative);
}

double guitarBoostCurveAdaa (double x, double& prevInput, double& prevIntegral) noexcept
{
    return processAdaa (x, prevInput, prevIntegral, guitarBoostCurve, guitarBoostAntiderivative);
}

double ampCurveAdaa (double x, double& prevInput, double& prevIntegral) noexcept
{
    return processAdaa (x, prevInput, prevIntegral, ampCurve, ampAntiderivative);
}

// This uses the same mode mapping and clamping as shaperCurve.
double shaperCurveAdaa (int mode, double x, double& prevInput, double& prevIntegral) noexcept
{
    switch (std::clamp (mode, 0, 5))
    {
        case 0:
            return hardClipCurveAdaa (x, prevInput, prevIntegral);
        case 1:
            return warmTapeCurveAdaa (x, prevInput, prevIntegral);
        case 2:
            return tubeCurveAdaa (x, prevInput, prevIntegral);
        case 3:
            return wavefolderCurveAdaa (x, prevInput, prevIntegral);
        case 4:
            return guitarBoostCurveAdaa (x, prevInput, prevIntegral);
        default:
            return ampCurveAdaa (x, prevInput, prevIntegral);
    }
}

} // namespace oracle
