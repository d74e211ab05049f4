#pragma once

#include <cmath>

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

//==============================================================================
/**
    Block forms of the antiderivatives (and curves) for shapers that run in stages: for i in
    0 .. n - 1, integral[i] = F (x[i]) when integral is not null and curve[i] = f (x[i]) when curve
    is not null.

    The exponentials and logarithms (sines and cosines for the folder) run several samples at
    once through the vector maths routines of VectorMaths.h (accurate to a few ulp, where libm's
    scalar ones are within one); tanh comes from the same exponential as ln cosh. Each sample's result depends
    on its own input only, so results do not depend on how a signal is cut into blocks. Everything
    stays in double precision. Audio thread; no allocation.
*/
void hardClipBlock (const double* x, int n, double* integral, double* curve) noexcept;
void warmTapeBlock (const double* x, int n, double* integral, double* curve) noexcept;
void tubeBlock (const double* x, int n, double* integral, double* curve) noexcept;
void wavefolderBlock (const double* x, int n, double* integral, double* curve) noexcept;
void guitarBoostBlock (const double* x, int n, double* integral, double* curve) noexcept;
void ampBlock (const double* x, int n, double* integral, double* curve) noexcept;

/** The routines the shapers' block forms run: two lanes (SSE2, every x86-64 processor), four
    (AVX2) or eight (AVX-512). */
enum class ShaperKernels
{
    sse2,
    avx2,
    avx512
};

/** Makes the block forms run the widest routines this processor has, but no wider than widest
    (for tests of the narrower paths); returns the routines chosen. At start-up the widest run. */
ShaperKernels limitShaperKernels (ShaperKernels widest) noexcept;

/** The routines the block forms run now. */
[[nodiscard]] ShaperKernels shaperKernels() noexcept;

/** With true, the shapers' block forms keep to the two-lane SSE2 routines even where the
    processor has wider ones (for tests of that path); false returns to the widest it has. */
void useBaselineShaperKernels (bool baselineOnly) noexcept;

/** True while the block forms run routines of four lanes or more (AVX2 or AVX-512), so the
    processor has AVX2. */
[[nodiscard]] bool shaperKernelsUseAvx2() noexcept;
