#pragma once

#include <immintrin.h>

/**
    Vector exp, log, sin and cos (and sinCos, both of the last from one reduction) in plain
    arithmetic on GCC vector types: one algorithm for two, four or eight doubles per register (SSE2,
    AVX2, AVX-512, whichever the caller is compiled for: the routines are always inlined into it).
    They stand in for glibc's vector maths library where there is none (the Windows build); the
    shapers' block kernels reach them through VectorMaths.h, single values through ScalarMaths.h.

    Speed comes from short dependency chains: the polynomials are minimax fits of low degree
    (scripts/derive-vector-maths-coefficients.py derives them and their errors) evaluated by
    Estrin's scheme (independent pairs a + b r combined by r^2, r^4, r^8) rather than Horner's
    rule, the logarithm's reduction is integer arithmetic on the bits, and the rare inputs (huge,
    tiny, subnormal, zero, negative, infinite, NaN) leave the common path behind one branch.

    Error bounds, with e = 2^-53 (the unit roundoff; a rounded result y errs by at most half an ulp,
    e 2^floor (log2 |y|)). The bounds count every rounding of the evaluation as written; where the
    caller is compiled with fused multiply-adds and the compiler fuses a product with a sum, one
    rounding fewer is made, so the same bounds hold.

    - exp: relative error below 1.6 e for results in the normal range (the tests check it).
      x = k ln 2 + r with k = round (x / ln 2), |r| <= ln 2 / 2 (1 + 2^-40). ln 2 in two parts, the
      first with 32 significant bits, so k ln2hi is exact for |k| <= 2^11 and x - k ln2hi is exact
      (Sterbenz); subtracting k ln2lo rounds once: r errs by at most e / 4 (|r| < 1/2) plus 1e-22,
      a relative error of 0.251 e in the result. exp (r) = 1 + (r + (r^2 / 2 + r^3 q (r))) with q
      of degree 8, whose fit errs by 0.054 e relative. Evaluation, worst case r = -ln 2 / 2, result
      0.707: q errs by 0.52 e (four roundings of sums in [1/8, 1/4), the rest below 0.01 e), so
      r^3 q (|r^3| <= 0.042) by 0.041 e with its own three roundings; r^2 / 2 by e / 32; their sum
      by e / 32; adding r by e / 4 (|sum| < 1/2); adding 1 by e / 2 (result below 1): 0.854 e
      absolute, 1.21 e relative, and with the fit and r's error 1.52 e. (For results above 1 the
      last rounding is e absolute but the others are smaller: 1.42 e.) 2^k is applied exactly: as
      one factor for |x| <= 708, as two power-of-two factors beyond, where only a subnormal result
      rounds again. Below -746 the result is 0, above 710 infinity; NaN stays NaN.
    - log: relative error below 1.5 e for x > 0 (the tests check it). x = 2^k m with m in
      [sqrt (1/2), sqrt (2)), taken from the bits (subtracting sqrt (1/2)'s bits borrows from the
      exponent exactly when m's mantissa is smaller), so f = m - 1 is exact. log (1 + f) = 2 atanh
      (s) = f - (f^2 / 2 - s (f^2 / 2 + z S (z))) with s = f / (2 + f), z = s^2 <= 0.0295 and S of
      degree 6, whose fit errs by 0.013 e relative. s carries 2 e relative (two roundings), z 5 e,
      z S 8.4 e, the correction term stays below a quarter of |log m| and is small in the worst
      case f = sqrt 2 - 1: f^2 / 2 + z S errs by 0.29 e, s (f^2 / 2 + z S) = 0.018 by 0.10 e, the
      correction 0.068 by 0.23 e; subtracting it from the exact f rounds by e / 4 (result in [1/4,
      1/2)): 0.48 e absolute, 1.39 e relative (at |log m| just above 1/4, 1.39 e too). k ln 2 is added
      in two parts as for exp: k ln2lo joins the correction (1e-22), k ln2hi is exact and the last
      subtraction is exact while the result stays below twice its second operand's binade, so the
      total stays below 1.45 e for every k (1.43 e at k = 1, m = sqrt 2). Subnormal x is scaled by
      2^54 first; 0 gives -infinity, a negative x NaN, infinity infinity, NaN NaN.
    - sin and cos: absolute error below 1.8 e for |x| <= 2^19 (the tests check it); wider lanes
      take the standard library's scalar functions. x = k pi / 2 + r with pi / 2 in three parts
      (31, 32 and 28 significant bits), so k times each part is exact and |r| <= pi / 4 errs by at
      most two roundings, e. sin r = r + r^3 P (z) and cos r = 1 - (z / 2 - z^2 Q (z)) with z = r^2 and P,
      Q of degree 5, whose fits err by 0.07 e and 0.01 e absolute. At |r| = pi / 4: r's error
      reaches the result times |cos r| or |sin r| <= 0.71, 0.71 e; for sin, P errs by e / 4 (two
      roundings of sums in [1/8, 1/4)), r^3 P = 0.078 by 4.6 e relative, 0.36 e, the last sum by
      e / 2: 1.64 e; for cos, z / 2 errs by e / 4, z^2 Q = 0.016 by 0.09 e, their difference by
      e / 4, the last by e / 2: 1.80 e.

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

/** True when every lane of a comparison's mask is set: the two halves are combined until one
    lane is left. */
KORVALITH_VECTOR_INLINE bool allLanes (IntegerLanes<16>::Int mask) noexcept
{
    return (mask[0] & mask[1]) != 0;
}

KORVALITH_VECTOR_INLINE bool allLanes (IntegerLanes<32>::Int mask) noexcept
{
    return allLanes (__builtin_shufflevector (mask, mask, 0, 1) & __builtin_shufflevector (mask, mask, 2, 3));
}

KORVALITH_VECTOR_INLINE bool allLanes (IntegerLanes<64>::Int mask) noexcept
{
    return allLanes (__builtin_shufflevector (mask, mask, 0, 1, 2, 3)
                     & __builtin_shufflevector (mask, mask, 4, 5, 6, 7));
}

/** 1.5 x 2^52: adding it rounds a double below 2^51 in magnitude to an integer, which the low
    bits of the sum then hold in two's complement. */
constexpr double kShifter = 6755399441055744.0;
constexpr long long kShifterBits = 0x4338000000000000LL;

/** ln 2 in two parts: the first has 32 significant bits, so its products with exponents are exact. */
constexpr double kLn2Hi = 6.93147180369123816490e-01;
constexpr double kLn2Lo = 1.90821492927058770002e-10;
constexpr double kInvLn2 = 1.44269504088896338700e+00;

// The minimax polynomials (scripts/derive-vector-maths-coefficients.py): exp's q, log's S, sin's
// P and cos's Q, lowest degree first.
constexpr double kExp3 = 0.16666666666666433;
constexpr double kExp4 = 0.041666666666604;
constexpr double kExp5 = 0.008333333333499915;
constexpr double kExp6 = 0.0013888888926778418;
constexpr double kExp7 = 0.00019841269466431432;
constexpr double kExp8 = 2.4801508707057095e-05;
constexpr double kExp9 = 2.7557640736118635e-06;
constexpr double kExp10 = 2.762517632927718e-07;
constexpr double kExp11 = 2.4978399706112567e-08;

constexpr double kLog0 = 0.6666666666666734;
constexpr double kLog1 = 0.39999999999416375;
constexpr double kLog2 = 0.28571428742015076;
constexpr double kLog3 = 0.222221986108328;
constexpr double kLog4 = 0.18183562402444386;
constexpr double kLog5 = 0.1531409890616953;
constexpr double kLog6 = 0.14795474442563128;

constexpr double kSin0 = -0.166666666666666;
constexpr double kSin1 = 0.008333333333316482;
constexpr double kSin2 = -0.0001984126982593412;
constexpr double kSin3 = 2.7557312544774566e-06;
constexpr double kSin4 = -2.5050600238646287e-08;
constexpr double kSin5 = 1.5888585939782988e-10;

constexpr double kCos0 = 0.0416666666666666;
constexpr double kCos1 = -0.0013888888888874138;
constexpr double kCos2 = 2.4801587289491837e-05;
constexpr double kCos3 = -2.755731435524432e-07;
constexpr double kCos4 = 2.087572368477257e-09;
constexpr double kCos5 = -1.1359669885470177e-11;

/** exp (r) for |r| <= ln 2 / 2. */
template<typename V>
KORVALITH_VECTOR_INLINE V expKernel (V r) noexcept
{
    const V r2 = r * r;
    const V r3 = r2 * r;
    const V r4 = r2 * r2;
    const V r8 = r4 * r4;
    const V low = (kExp3 + r * kExp4) + r2 * (kExp5 + r * kExp6);
    const V high = (kExp7 + r * kExp8) + r2 * (kExp9 + r * kExp10);
    const V q = (low + r8 * kExp11) + r4 * high;
    // The largest terms last, smallest first: 1 + (r + (r^2 / 2 + r^3 q)).
    return 1.0 + (r + (r2 * 0.5 + r3 * q));
}

/** exp (x) per lane. */
template<typename V>
KORVALITH_VECTOR_INLINE V exp (V x) noexcept
{
    using Int = typename Lanes<V>::Int;
    using Unsigned = typename Lanes<V>::Unsigned;

    const V shifted = x * kInvLn2 + kShifter;
    const V k = shifted - kShifter;
    const V p = expKernel ((x - k * kLn2Hi) - k * kLn2Lo);
    const auto ki = (Int) shifted - kShifterBits;

    // Up to |x| = 708, 2^k is a normal double and so is the result: one exact factor. (NaN takes
    // the other path, where it stays NaN.)
    if (allLanes ((Int) (x >= -708.0) & (Int) (x <= 708.0)))
        return p * (V) ((Unsigned) (ki + 1023) << 52);

    // 2^k as 2^k1 2^k2 with k1 = floor (k / 2): both exponents stay normal for k in [-1076, 1024].
    const auto k1 = (Int) (((Unsigned) (ki + 2048)) >> 1) - 1024;
    const auto k2 = ki - k1;
    const auto result = p * (V) ((Unsigned) (k1 + 1023) << 52) * (V) ((Unsigned) (k2 + 1023) << 52);

    // Beyond these the reduction leaves its range; the result is 0 or infinity anyway.
    constexpr double kInfinity = __builtin_inf();
    const auto limited = (Int) (x > 710.0) ? (V {} + kInfinity) : result;
    return (Int) (x < -746.0) ? V {} : limited;
}

/** log (x) for positive, normal, finite x, whose exponent is shifted by adjust. */
template<typename V>
KORVALITH_VECTOR_INLINE V logOfNormal (V x, typename Lanes<V>::Int adjust) noexcept
{
    using Int = typename Lanes<V>::Int;
    using Unsigned = typename Lanes<V>::Unsigned;

    constexpr long long kSqrtHalfBits = 0x3fe6a09e667f3bcdLL;
    constexpr long long kExponentBits = (long long) 0xfff0000000000000ULL;
    constexpr long long kSignBit = (long long) 0x8000000000000000ULL;

    // offset's top 12 bits are k (two's complement), so m = x / 2^k lies in [sqrt (1/2), sqrt 2).
    // Flipping the sign bit biases k by 2048 for the unsigned shift.
    const auto bits = (Int) x;
    const auto offset = bits - kSqrtHalfBits;
    const V m = (V) (bits - (offset & kExponentBits));
    const auto biasedK = (Int) (((Unsigned) (offset ^ kSignBit)) >> 52) + adjust;
    const V kd = (V) (biasedK + kShifterBits) - (kShifter + 2048.0);

    const V f = m - 1.0;
    const V s = f / (f + 2.0);
    const V z = s * s;
    const V z2 = z * z;
    const V z4 = z2 * z2;
    const V series = ((kLog0 + z * kLog1) + z4 * (kLog4 + z * kLog5)) + z2 * ((kLog2 + z * kLog3) + z4 * kLog6);

    const V halfSquare = 0.5 * f * f;
    return kd * kLn2Hi - ((halfSquare - (s * (halfSquare + z * series) + kd * kLn2Lo)) - f);
}

/** log (x) per lane. */
template<typename V>
KORVALITH_VECTOR_INLINE V log (V x) noexcept
{
    using Int = typename Lanes<V>::Int;

    constexpr double kSmallestNormal = 2.2250738585072014e-308;
    constexpr double kLargest = 1.7976931348623157e308;
    constexpr double kTwoTo54 = 18014398509481984.0;
    constexpr double kInfinity = __builtin_inf();

    const V result = logOfNormal (x, Int {});

    if (allLanes ((Int) (x >= kSmallestNormal) & (Int) (x <= kLargest)))
        return result;

    // Subnormal inputs scaled into the normal range; log (0) = -infinity, log (negative) = NaN,
    // log (infinity) = infinity; NaN passes.
    const auto subnormal = (Int) (x > 0.0) & (Int) (x < kSmallestNormal);
    auto special = subnormal ? logOfNormal (x * kTwoTo54, Int {} - 54) : result;
    special = (Int) (x == 0.0) ? (V {} - kInfinity) : special;
    special = (Int) (x < 0.0) ? (V {} + __builtin_nan ("")) : special;
    special = (Int) (x == kInfinity) ? x : special;
    return (Int) (x != x) ? x : special;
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

/** sin (r) for |r| <= pi / 4. */
template<typename V>
KORVALITH_VECTOR_INLINE V sinKernel (V r) noexcept
{
    const V z = r * r;
    const V z2 = z * z;
    const V z4 = z2 * z2;
    // The two small terms are summed first, so that P rounds twice only.
    const V p = (kSin0 + z * kSin1) + (z2 * (kSin2 + z * kSin3) + z4 * (kSin4 + z * kSin5));
    return r + (r * z) * p;
}

/** cos (r) for |r| <= pi / 4. */
template<typename V>
KORVALITH_VECTOR_INLINE V cosKernel (V r) noexcept
{
    const V z = r * r;
    const V z2 = z * z;
    const V z4 = z2 * z2;
    const V q = (kCos0 + z * kCos1) + (z2 * (kCos2 + z * kCos3) + z4 * (kCos4 + z * kCos5));
    return 1.0 - (z * 0.5 - z2 * q);
}

/** Beyond this the three-part reduction loses accuracy: such lanes take the scalar functions. */
constexpr double kLargestReduced = 524288.0;

template<typename V, typename Scalar>
KORVALITH_VECTOR_INLINE V scalarWhereLarge (V x, V result, Scalar scalar) noexcept
{
    using Int = typename Lanes<V>::Int;
    constexpr int lanes = (int) (sizeof (V) / sizeof (double));

    // Outside also holds NaN and the infinities.
    const auto inside = (Int) (x < kLargestReduced) & (Int) (x > -kLargestReduced);

    if (allLanes (inside))
        return result;

    for (int i = 0; i < lanes; ++i)
        if (inside[i] == 0)
            result[i] = scalar (x[i]);

    return result;
}

/** sin (q pi / 2 + r) = sin r, cos r, -sin r, -cos r for q = 0, 1, 2, 3 (mod 4), from s = sin r and
    c = cos r; cos (q pi / 2 + r) is the same for q + 1. The quadrant's bits become a lane mask and
    a sign bit by integer arithmetic: SSE2 cannot compare 64-bit lanes, and compilers split such
    comparisons into a branch per lane. */
template<typename V>
KORVALITH_VECTOR_INLINE V sineOfQuadrant (typename Lanes<V>::Int quadrant, V s, V c) noexcept
{
    using Int = typename Lanes<V>::Int;
    using Unsigned = typename Lanes<V>::Unsigned;

    const auto odd = Int {} - (quadrant & 1);
    const auto picked = (odd & (Int) c) | (~odd & (Int) s);
    return (V) (picked ^ (Int) ((Unsigned) (quadrant & 2) << 62));
}

/** sin (x) per lane. */
template<typename V>
KORVALITH_VECTOR_INLINE V sin (V x) noexcept
{
    typename Lanes<V>::Int quadrant;
    const V r = reduceQuarterTurns (x, quadrant);
    const V result = sineOfQuadrant (quadrant, sinKernel (r), cosKernel (r));
    return scalarWhereLarge (x, result, [] (double v) { return __builtin_sin (v); });
}

/** cos (x) per lane. */
template<typename V>
KORVALITH_VECTOR_INLINE V cos (V x) noexcept
{
    typename Lanes<V>::Int quadrant;
    const V r = reduceQuarterTurns (x, quadrant);
    const V result = sineOfQuadrant (quadrant + 1, sinKernel (r), cosKernel (r));
    return scalarWhereLarge (x, result, [] (double v) { return __builtin_cos (v); });
}

/** sin (x) and cos (x) per lane, from one reduction (the same results as sin() and cos()). */
template<typename V>
KORVALITH_VECTOR_INLINE void sinCos (V x, V& sine, V& cosine) noexcept
{
    using Int = typename Lanes<V>::Int;
    constexpr int lanes = (int) (sizeof (V) / sizeof (double));
    Int quadrant;
    const V r = reduceQuarterTurns (x, quadrant);
    const V s = sinKernel (r);
    const V c = cosKernel (r);
    sine = sineOfQuadrant (quadrant, s, c);
    cosine = sineOfQuadrant (quadrant + 1, s, c);

    const auto inside = (Int) (x < kLargestReduced) & (Int) (x > -kLargestReduced);

    if (allLanes (inside))
        return;

    for (int i = 0; i < lanes; ++i)
    {
        if (inside[i] == 0)
        {
            sine[i] = __builtin_sin (x[i]);
            cosine[i] = __builtin_cos (x[i]);
        }
    }
}

#undef KORVALITH_VECTOR_INLINE
} // namespace portable_vector_maths
