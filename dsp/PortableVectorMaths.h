#pragma once

#include <immintrin.h>

/**
    Vector exp, log, sin and cos in plain arithmetic on GCC vector types: one algorithm for two,
    four or eight doubles per register (SSE2, AVX2, AVX-512, whichever the caller is compiled for:
    the routines are always inlined into it). They stand in for glibc's vector maths library where
    there is none (the Windows build); the shapers' block kernels reach them through VectorMaths.h.

    Error bounds, with e = 2^-53 (half the spacing of doubles in [1, 2)):

    - exp: relative error below 1.4 e for results in the normal range (the bound the tests check is
      2 e). x = k ln 2 + r with k = round (x / ln 2) and |r| <= ln 2 / 2; ln 2 in two parts, the
      first with 32 significant bits, so k ln2hi is exact for |k| <= 2^11 and x - k ln2hi is exact
      (Sterbenz): r errs by at most one rounding, e / 2 of |r| < 1/2, which is a relative error of
      e / 4 in the result. exp (r) by its Taylor polynomial of degree 13: the remainder is below
      e^0.35 0.35^14 / 14! < 0.08 e relative. Horner's rule from the inside out: each level's
      rounding and its coefficient's (1 / n! rounded) contribute e / 2 each, and a level passes its
      error on scaled by |r s_{n+1}| / |s_n|, at most 0.16 to 0.42 here (s_n the partial sums), so the
      three outer levels give e / 2 + 0.42 (e / 2 + 0.18 (e / 2 + 0.16 (e + 0.1 (1.7 e)))) < 1.02 e.
      2^k is applied in two exact power-of-two factors, so only a subnormal result rounds again.
      Below -746 the result is 0, above 710 infinity; NaN stays NaN.
    - log: relative error below 1.2 e for x > 0 (the tests check 2 e). x = 2^k m with m in
      [sqrt (1/2), sqrt (2)), f = m - 1 exact; log (m) = f - (f^2 / 2 - s (f^2 / 2 + R (s^2))) with
      s = f / (2 + f) and R the Taylor series of 2 atanh (s) / s - 2 to s^20: f is exact and the
      correction is at most a quarter of |log m| with a relative error of a few e, and k ln 2 is
      added in two parts as for exp. 0 gives -infinity, a negative x NaN, infinity infinity.
    - sin and cos: absolute error below 2 e for |x| <= 2^19 (the tests check 2 e); wider lanes
      take the standard library's scalar functions. x = k pi / 2 + r with pi / 2 in three parts
      (33, 33 and 53 bits), so |r| <= pi / 4 errs by at most two roundings (e of r < 1); the Taylor
      polynomials to r^17 and r^16 leave remainders below 1e-18, and the last additions round by
      at most e / 2 each, the correction terms (at most 0.08 and 0.31) adding a few e times their size.

    Everything here is pure arithmetic: no allocation, no locks, safe on the audio thread.
*/
namespace portable_vector_maths
{
/** The integer vector types of the same shape as a double vector of the given size in bytes. */
template<int Bytes>
struct IntegerLanes;

template<>
struct IntegerLanes<16>
{
    using Int = long long __attribute__ ((vector_size (16)));
    using Unsigned = unsigned long long __attribute__ ((vector_size (16)));
};

template<>
struct IntegerLanes<32>
{
    using Int = long long __attribute__ ((vector_size (32)));
    using Unsigned = unsigned long long __attribute__ ((vector_size (32)));
};

template<>
struct IntegerLanes<64>
{
    using Int = long long __attribute__ ((vector_size (64)));
    using Unsigned = unsigned long long __attribute__ ((vector_size (64)));
};

template<typename V>
using Lanes = IntegerLanes<(int) sizeof (V)>;

// Every routine is inlined into a caller compiled for the registers it uses, so no vector ever
// crosses a call: the warning about the calling convention of wide vectors does not apply. The
// compiler reports it at the end of the including file, so it stays off from here on.
#pragma GCC diagnostic ignored "-Wpsabi"

#define KORVALITH_VECTOR_INLINE inline __attribute__ ((always_inline))

/** 1.5 x 2^52: adding it rounds a double below 2^51 in magnitude to an integer, which the low
    bits of the sum then hold in two's complement. */
constexpr double kShifter = 6755399441055744.0;
constexpr long long kShifterBits = 0x4338000000000000LL;

/** ln 2 in two parts: the first has 32 significant bits, so its products with exponents are exact. */
constexpr double kLn2Hi = 6.93147180369123816490e-01;
constexpr double kLn2Lo = 1.90821492927058770002e-10;
constexpr double kInvLn2 = 1.44269504088896338700e+00;

/** exp (x) per lane. */
template<typename V>
KORVALITH_VECTOR_INLINE V exp (V x) noexcept
{
    using Int = typename Lanes<V>::Int;
    using Unsigned = typename Lanes<V>::Unsigned;

    // Beyond these the result is 0 or infinity anyway; comparisons are false for NaN, which passes.
    x = (Int) (x < -746.0) ? (V {} - 746.0) : x;
    x = (Int) (x > 710.0) ? (V {} + 710.0) : x;

    const V shifted = x * kInvLn2 + kShifter;
    const V k = shifted - kShifter;
    const V r = (x - k * kLn2Hi) - k * kLn2Lo;

    // Taylor coefficients 1 / n!, n = 13 down to 2 (each rounded once, at compile time).
    V p = (V {} + 1.0 / 6227020800.0);
    p = p * r + 1.0 / 479001600.0;
    p = p * r + 1.0 / 39916800.0;
    p = p * r + 1.0 / 3628800.0;
    p = p * r + 1.0 / 362880.0;
    p = p * r + 1.0 / 40320.0;
    p = p * r + 1.0 / 5040.0;
    p = p * r + 1.0 / 720.0;
    p = p * r + 1.0 / 120.0;
    p = p * r + 1.0 / 24.0;
    p = p * r + 1.0 / 6.0;
    p = p * r + 0.5;
    p = p * r + 1.0;
    p = p * r + 1.0;

    // 2^k as 2^k1 2^k2 with k1 = floor (k / 2): both exponents stay normal for k in [-1076, 1024].
    const auto ki = (Int) shifted - kShifterBits;
    const auto k1 = (Int) (((Unsigned) (ki + 2048)) >> 1) - 1024;
    const auto k2 = ki - k1;
    const auto scale1 = (V) ((k1 + 1023) << 52);
    const auto scale2 = (V) ((k2 + 1023) << 52);
    return p * scale1 * scale2;
}

/** log (x) per lane. */
template<typename V>
KORVALITH_VECTOR_INLINE V log (V x) noexcept
{
    using Int = typename Lanes<V>::Int;
    using Unsigned = typename Lanes<V>::Unsigned;

    constexpr double kSmallestNormal = 2.2250738585072014e-308;
    constexpr double kTwoTo54 = 18014398509481984.0;
    constexpr double kSqrtTwo = 1.41421356237309504880;
    constexpr long long kMantissaBits = 0x000fffffffffffffLL;
    constexpr long long kOneBits = 0x3ff0000000000000LL;

    // Subnormal inputs are scaled into the normal range first.
    const auto subnormal = (Int) (x < kSmallestNormal);
    const V normal = subnormal ? x * kTwoTo54 : x;
    const auto bits = (Int) normal;
    auto k = (Int) (((Unsigned) bits) >> 52) - 1023 + (subnormal & (Int {} - 54));
    V m = (V) ((bits & kMantissaBits) | kOneBits);
    const auto large = (Int) (m > kSqrtTwo);
    m = large ? m * 0.5 : m;
    k = k - large;

    const V f = m - 1.0;
    const V s = f / (f + 2.0);
    const V z = s * s;

    // 2 atanh (s) / s - 2 = sum over n >= 1 of 2 z^n / (2n + 1), to n = 10.
    V series = (V {} + 2.0 / 21.0);
    series = series * z + 2.0 / 19.0;
    series = series * z + 2.0 / 17.0;
    series = series * z + 2.0 / 15.0;
    series = series * z + 2.0 / 13.0;
    series = series * z + 2.0 / 11.0;
    series = series * z + 2.0 / 9.0;
    series = series * z + 2.0 / 7.0;
    series = series * z + 2.0 / 5.0;
    series = series * z + 2.0 / 3.0;
    const V rest = series * z;

    const V halfSquare = 0.5 * f * f;
    const V kd = (V) (k + kShifterBits) - kShifter;
    V result = kd * kLn2Hi - ((halfSquare - (s * (halfSquare + rest) + kd * kLn2Lo)) - f);

    // log (0) = -infinity, log (negative) = NaN, log (infinity) = infinity; NaN passes.
    constexpr double kInfinity = __builtin_inf();
    result = (Int) (x == 0.0) ? (V {} - kInfinity) : result;
    result = (Int) (x < 0.0) ? (V {} + __builtin_nan ("")) : result;
    result = (Int) (x == kInfinity) ? x : result;
    return (Int) (x != x) ? x : result;
}

/** Reduces x to r in [-pi / 4, pi / 4] and the quadrant q (x = q pi / 2 + r), as integer lanes. */
template<typename V>
KORVALITH_VECTOR_INLINE V reduceQuarterTurns (V x, typename Lanes<V>::Int& quadrant) noexcept
{
    using Int = typename Lanes<V>::Int;

    constexpr double kTwoOverPi = 6.36619772367581382433e-01;
    constexpr double kPiOver2Part1 = 1.57079632673412561417e+00;
    constexpr double kPiOver2Part2 = 6.07710050630396597660e-11;
    constexpr double kPiOver2Part3 = 2.02226624871116645580e-21;

    const V shifted = x * kTwoOverPi + kShifter;
    const V k = shifted - kShifter;
    quadrant = (Int) shifted - kShifterBits;
    return ((x - k * kPiOver2Part1) - k * kPiOver2Part2) - k * kPiOver2Part3;
}

/** sin (r) for |r| <= pi / 4 (Taylor polynomial to r^17). */
template<typename V>
KORVALITH_VECTOR_INLINE V sinKernel (V r) noexcept
{
    const V z = r * r;
    V p = (V {} + 1.0 / 355687428096000.0);
    p = p * z - 1.0 / 1307674368000.0;
    p = p * z + 1.0 / 6227020800.0;
    p = p * z - 1.0 / 39916800.0;
    p = p * z + 1.0 / 362880.0;
    p = p * z - 1.0 / 5040.0;
    p = p * z + 1.0 / 120.0;
    p = p * z - 1.0 / 6.0;
    return r + r * (z * p);
}

/** cos (r) for |r| <= pi / 4 (Taylor polynomial to r^16). */
template<typename V>
KORVALITH_VECTOR_INLINE V cosKernel (V r) noexcept
{
    const V z = r * r;
    V p = (V {} + 1.0 / 20922789888000.0);
    p = p * z - 1.0 / 87178291200.0;
    p = p * z + 1.0 / 479001600.0;
    p = p * z - 1.0 / 3628800.0;
    p = p * z + 1.0 / 40320.0;
    p = p * z - 1.0 / 720.0;
    p = p * z + 1.0 / 24.0;
    p = p * z - 0.5;
    return 1.0 + z * p;
}

/** Beyond this the three-part reduction loses accuracy: such lanes take the scalar functions. */
constexpr double kLargestReduced = 524288.0;

template<typename V, typename Scalar>
KORVALITH_VECTOR_INLINE V scalarWhereLarge (V x, V result, Scalar scalar) noexcept
{
    using Int = typename Lanes<V>::Int;
    constexpr int lanes = (int) (sizeof (V) / sizeof (double));

    // The complement of "inside" also holds NaN and the infinities.
    const auto outside = ~((Int) (x < kLargestReduced) & (Int) (x > -kLargestReduced));
    Int any {};

    for (int i = 0; i < lanes; ++i)
        any[0] |= outside[i];

    if (any[0] != 0)
        for (int i = 0; i < lanes; ++i)
            if (outside[i] != 0)
                result[i] = scalar (x[i]);

    return result;
}

/** sin (x) per lane. */
template<typename V>
KORVALITH_VECTOR_INLINE V sin (V x) noexcept
{
    using Int = typename Lanes<V>::Int;
    Int quadrant;
    const V r = reduceQuarterTurns (x, quadrant);
    const V s = sinKernel (r);
    const V c = cosKernel (r);
    // sin (q pi / 2 + r) = sin r, cos r, -sin r, -cos r for q = 0, 1, 2, 3 (mod 4).
    V result = (Int) ((quadrant & 1) != 0) ? c : s;
    result = (Int) ((quadrant & 2) != 0) ? -result : result;
    return scalarWhereLarge (x, result, [] (double v) { return __builtin_sin (v); });
}

/** cos (x) per lane. */
template<typename V>
KORVALITH_VECTOR_INLINE V cos (V x) noexcept
{
    using Int = typename Lanes<V>::Int;
    Int quadrant;
    const V r = reduceQuarterTurns (x, quadrant);
    const V s = sinKernel (r);
    const V c = cosKernel (r);
    // cos (q pi / 2 + r) = cos r, -sin r, -cos r, sin r for q = 0, 1, 2, 3 (mod 4).
    V result = (Int) ((quadrant & 1) != 0) ? s : c;
    result = (Int) (((quadrant + 1) & 2) != 0) ? -result : result;
    return scalarWhereLarge (x, result, [] (double v) { return __builtin_cos (v); });
}

#undef KORVALITH_VECTOR_INLINE
} // namespace portable_vector_maths
