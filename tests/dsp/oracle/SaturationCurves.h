// Frozen copy of the engine code as it was before the speed work: the reference that the
// optimised code is tested against (tests/dsp/OptimisedEngineEqualityTests.cpp). Do not change.
#pragma once

#include <cmath>

namespace oracle
{

/**
    The six memoryless shaper curves of the saturation characters, their antiderivatives and the
    first-order antiderivative anti-aliasing rule (ADAA) that runs them.

    Modes: 0 "Hard Clip", 1 "Warm Tape", 2 "Tube", 3 "Wavefolder", 4 "GuitarBoost1", 5 "Amp2".
    Every antiderivative F is zero at 0 and satisfies F' = f. All functions are pure, double
    precision and safe on the audio thread.
*/

/** Inputs closer than this to the previous input use the curve at the midpoint instead of the
    difference quotient of the antiderivative, which would cancel catastrophically. */
inline constexpr double kAdaaThreshold = 1.0e-5;

/** ln cosh z, computed as |z| + log1p (exp (-2|z|)) - ln 2 so that it never overflows. */
[[nodiscard]] double lnCosh (double z) noexcept;

/** Mode 0: clamp (x, -1, 1). */
[[nodiscard]] double hardClipCurve (double x) noexcept;
/** Antiderivative of hardClipCurve(): x^2 / 2 inside +-1, |x| - 0.5 outside. */
[[nodiscard]] double hardClipAntiderivative (double x) noexcept;

/** Mode 1: tanh (1.005 x). */
[[nodiscard]] double warmTapeCurve (double x) noexcept;
/** Antiderivative of warmTapeCurve(): ln cosh (1.005 x) / 1.005. */
[[nodiscard]] double warmTapeAntiderivative (double x) noexcept;

/** Mode 2: tanh (x + 0.1) - tanh (0.1), an asymmetric curve through the origin. */
[[nodiscard]] double tubeCurve (double x) noexcept;
/** Antiderivative of tubeCurve(). */
[[nodiscard]] double tubeAntiderivative (double x) noexcept;

/** Mode 3: sin (clamp (x, -5 pi / 2, 5 pi / 2)), which folds twice and then holds at +-1. */
[[nodiscard]] double wavefolderCurve (double x) noexcept;
/** Antiderivative of wavefolderCurve(): 1 - cos x inside +-5 pi / 2, |x| - 5 pi / 2 + 1 outside. */
[[nodiscard]] double wavefolderAntiderivative (double x) noexcept;

/** Mode 4: 0.52 tanh (3.4 a) + 0.48 tanh (9.5 a) with a = x + 0.21, shifted so that f (0) = 0. */
[[nodiscard]] double guitarBoostCurve (double x) noexcept;
/** Antiderivative of guitarBoostCurve(). */
[[nodiscard]] double guitarBoostAntiderivative (double x) noexcept;

/** Mode 5: 0.52 tanh (6.2 a) + 0.48 tanh (2.35 a) with a = x + 0.12, shifted so that f (0) = 0. */
[[nodiscard]] double ampCurve (double x) noexcept;
/** Antiderivative of ampCurve(). */
[[nodiscard]] double ampAntiderivative (double x) noexcept;

/** The curve of a mode (clamped to 0..5). Prefer the named curves inside sample loops. */
[[nodiscard]] double shaperCurve (int mode, double x) noexcept;
/** The antiderivative of a mode's curve (mode clamped to 0..5). */
[[nodiscard]] double shaperAntiderivative (int mode, double x) noexcept;

/**
    The anti-aliasing rule: returns (F (x) - F1) / (x - x1), or f ((x + x1) / 2) when the two inputs
    are within kAdaaThreshold of each other, then stores x1 = x and F1 = F (x).

    prevInput (x1) and prevIntegral (F1) are the shaper's per-channel state; both are 0 after a
    clear. Audio thread.
*/
template<typename Curve, typename Antiderivative>
[[nodiscard]] double processAdaa (double x, double& prevInput, double& prevIntegral, Curve&& curve,
                                  Antiderivative&& antiderivative) noexcept
{
    const auto integral = antiderivative (x);
    const auto delta = x - prevInput;
    const auto y =
        std::abs (delta) > kAdaaThreshold ? (integral - prevIntegral) / delta : curve (0.5 * (x + prevInput));
    prevInput = x;
    prevIntegral = integral;
    return y;
}

/** hardClipCurve() through the anti-aliasing rule; see processAdaa(). Audio thread. */
[[nodiscard]] double hardClipCurveAdaa (double x, double& prevInput, double& prevIntegral) noexcept;
/** warmTapeCurve() through the anti-aliasing rule; see processAdaa(). Audio thread. */
[[nodiscard]] double warmTapeCurveAdaa (double x, double& prevInput, double& prevIntegral) noexcept;
/** tubeCurve() through the anti-aliasing rule; see processAdaa(). Audio thread. */
[[nodiscard]] double tubeCurveAdaa (double x, double& prevInput, double& prevIntegral) noexcept;
/** wavefolderCurve() through the anti-aliasing rule; see processAdaa(). Audio thread. */
[[nodiscard]] double wavefolderCurveAdaa (double x, double& prevInput, double& prevIntegral) noexcept;
/** guitarBoostCurve() through the anti-aliasing rule; see processAdaa(). Audio thread. */
[[nodiscard]] double guitarBoostCurveAdaa (double x, double& prevInput, double& prevIntegral) noexcept;
/** ampCurve() through the anti-aliasing rule; see processAdaa(). Audio thread. */
[[nodiscard]] double ampCurveAdaa (double x, double& prevInput, double& prevIntegral) noexcept;

/** A mode's curve (mode clamped to 0..5) through the anti-aliasing rule. Audio thread. */
[[nodiscard]] double shaperCurveAdaa (int mode, double x, double& prevInput, double& prevIntegral) noexcept;

} // namespace oracle
