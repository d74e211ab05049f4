#include "dsp/SaturationCurves.h"

#include "dsp/VectorMaths.h"

#include <algorithm>

#include <atomic>
#include <immintrin.h>

namespace
{
constexpr double kLn2 = 0.69314718055994530942;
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
        return weight1 / slope1 * (lnCosh (slope1 * a) - lnCosh (slope1 * offset))
               + weight2 / slope2 * (lnCosh (slope2 * a) - lnCosh (slope2 * offset));
    }
};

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
    return a + std::log1p (std::exp (-2.0 * a)) - kLn2;
}

double hardClipCurve (double x) noexcept
{
    return std::clamp (x, -1.0, 1.0);
}

double hardClipAntiderivative (double x) noexcept
{
    const auto a = std::abs (x);
    return a <= 1.0 ? 0.5 * x * x : a - 0.5;
}

double warmTapeCurve (double x) noexcept
{
    return std::tanh (kTapeSlope * x);
}

double warmTapeAntiderivative (double x) noexcept
{
    return lnCosh (kTapeSlope * x) / kTapeSlope;
}

double tubeCurve (double x) noexcept
{
    return std::tanh (x + kTubeBias) - kTanhTubeBias;
}

double tubeAntiderivative (double x) noexcept
{
    return lnCosh (x + kTubeBias) - kLnCoshTubeBias - kTanhTubeBias * x;
}

double wavefolderCurve (double x) noexcept
{
    return std::sin (std::clamp (x, -kFoldLimit, kFoldLimit));
}

double wavefolderAntiderivative (double x) noexcept
{
    const auto a = std::abs (x);
    return a <= kFoldLimit ? 1.0 - std::cos (x) : a - kFoldLimit + 1.0;
}

double guitarBoostCurve (double x) noexcept
{
    return kGuitarBoost.unshifted (x) - kGuitarBoostAtZero;
}

double guitarBoostAntiderivative (double x) noexcept
{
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

namespace
{
constexpr int kKernelChunk = 64;

/** Loads two samples from index i, repeating the last one past n (every sample takes the same
    vector path, whatever its position in the block). */
inline __m128d loadPair (const double* x, int i, int n) noexcept
{
    return i + 1 < n ? _mm_loadu_pd (x + i) : _mm_set1_pd (x[i]);
}

inline void storePair (double* out, int i, int n, __m128d value) noexcept
{
    if (i + 1 < n)
        _mm_storeu_pd (out + i, value);
    else
        _mm_store_sd (out + i, value);
}

/**
    lnCosh (z) / divisor = (|z| + ln (1 + e) - ln 2) / divisor (when lc is not null) and, when th is
    not null, tanh (z) = sign (z) (1 - e) / (1 + e) with the same e = exp (-2 |z|), for
    z[i] = scale (x[i] + offset). Two samples at a time. A divisor of 1 divides nothing.

    ln (1 + e) rather than log1p (e): with e in (0, 1], rounding 1 + e costs at most 2^-53 in
    absolute terms, the same absolute accuracy as log1p's (the antiderivative needs absolute, not
    relative, accuracy), and the vector log is much quicker than the vector log1p.

    Each chunk of samples takes two passes: the exponentials first, then the logarithms and
    quotients. An exponential, a logarithm and a division in a row form one long chain of
    dependent operations per sample; the exponentials of a chunk depend on nothing but their
    inputs, so the processor overlaps many more of them than it could overlap whole chains. Each
    sample's arithmetic is the same either way.
*/
void lnCoshTanhBlockSse2 (const double* x, int n, double offset, double scale, double divisor, double* lc,
                          double* th) noexcept
{
    const auto divided = divisor != 1.0;
    const auto divisors = _mm_set1_pd (divisor);
    const auto signMask = _mm_set1_pd (-0.0);
    const auto one = _mm_set1_pd (1.0);
    const auto minusTwo = _mm_set1_pd (-2.0);
    const auto ln2 = _mm_set1_pd (kLn2);
    const auto offsets = _mm_set1_pd (offset);
    const auto scales = _mm_set1_pd (scale);
    alignas (16) double exponentials[kKernelChunk];

    for (int start = 0; start < n; start += kKernelChunk)
    {
        const auto m = std::min (kKernelChunk, n - start);
        const auto* xs = x + start;

        for (int i = 0; i < m; i += 2)
        {
            const auto z = _mm_mul_pd (scales, _mm_add_pd (loadPair (xs, i, m), offsets));
            const auto a = _mm_andnot_pd (signMask, z);
            _mm_store_pd (exponentials + i, KORVALITH_VECTOR_EXP2 (_mm_mul_pd (minusTwo, a)));
        }

        for (int i = 0; i < m; i += 2)
        {
            const auto z = _mm_mul_pd (scales, _mm_add_pd (loadPair (xs, i, m), offsets));
            const auto a = _mm_andnot_pd (signMask, z);
            const auto e = _mm_load_pd (exponentials + i);
            const auto onePlusE = _mm_add_pd (one, e);

            if (lc != nullptr)
            {
                auto l = _mm_sub_pd (_mm_add_pd (a, KORVALITH_VECTOR_LOG2 (onePlusE)), ln2);

                if (divided)
                    l = _mm_div_pd (l, divisors);

                storePair (lc + start, i, m, l);
            }

            if (th != nullptr)
            {
                const auto t = _mm_div_pd (_mm_sub_pd (one, e), onePlusE);
                storePair (th + start, i, m, _mm_or_pd (t, _mm_and_pd (signMask, z)));
            }
        }
    }
}

/** Loads four samples from index i, repeating the last one past n, as loadPair() does. */
__attribute__ ((target ("avx2"))) inline __m256d loadFour (const double* x, int i, int n) noexcept
{
    if (i + 4 <= n)
        return _mm256_loadu_pd (x + i);

    alignas (32) double in[4];
    for (int k = 0; k < 4; ++k)
        in[k] = x[i + std::min (k, n - i - 1)];

    return _mm256_load_pd (in);
}

__attribute__ ((target ("avx2"))) inline void storeFour (double* out, int i, int n, __m256d value) noexcept
{
    if (i + 4 <= n)
    {
        _mm256_storeu_pd (out + i, value);
        return;
    }

    alignas (32) double held[4];
    _mm256_store_pd (held, value);
    std::copy (held, held + (n - i), out + i);
}

/** lnCoshTanhBlockSse2() four samples at a time, for processors with AVX2 (and, where the
    portable vector routines are inlined here, fused multiply-adds: see VectorMaths.h). */
__attribute__ ((target (KORVALITH_VECTOR_AVX2_TARGET))) void lnCoshTanhBlockAvx2 (const double* x, int n, double offset,
                                                                                  double scale, double divisor,
                                                                                  double* lc, double* th) noexcept
{
    const auto divided = divisor != 1.0;
    const auto divisors = _mm256_set1_pd (divisor);
    const auto signMask = _mm256_set1_pd (-0.0);
    const auto one = _mm256_set1_pd (1.0);
    const auto minusTwo = _mm256_set1_pd (-2.0);
    const auto ln2 = _mm256_set1_pd (kLn2);
    const auto offsets = _mm256_set1_pd (offset);
    const auto scales = _mm256_set1_pd (scale);
    alignas (32) double exponentials[kKernelChunk];

    for (int start = 0; start < n; start += kKernelChunk)
    {
        const auto m = std::min (kKernelChunk, n - start);
        const auto* xs = x + start;

        // The kernel's own arithmetic has no product feeding a sum, so it rounds as the two-lane
        // version does whatever the target; only the inlined portable routines fuse.
        for (int i = 0; i < m; i += 4)
        {
            const auto z = _mm256_mul_pd (scales, _mm256_add_pd (loadFour (xs, i, m), offsets));
            const auto a = _mm256_andnot_pd (signMask, z);
            _mm256_store_pd (exponentials + i, KORVALITH_VECTOR_EXP4 (_mm256_mul_pd (minusTwo, a)));
        }

        for (int i = 0; i < m; i += 4)
        {
            const auto z = _mm256_mul_pd (scales, _mm256_add_pd (loadFour (xs, i, m), offsets));
            const auto a = _mm256_andnot_pd (signMask, z);
            const auto e = _mm256_load_pd (exponentials + i);
            const auto onePlusE = _mm256_add_pd (one, e);

            if (lc != nullptr)
            {
                auto l = _mm256_sub_pd (_mm256_add_pd (a, KORVALITH_VECTOR_LOG4 (onePlusE)), ln2);

                if (divided)
                    l = _mm256_div_pd (l, divisors);

                storeFour (lc + start, i, m, l);
            }

            if (th != nullptr)
            {
                const auto t = _mm256_div_pd (_mm256_sub_pd (one, e), onePlusE);
                storeFour (th + start, i, m, _mm256_or_pd (t, _mm256_and_pd (signMask, z)));
            }
        }
    }
}

/**
    lnCoshTanhBlockSse2() eight samples at a time, for processors with AVX-512. Past n, the lanes
    are loaded as zeros and not stored. The same separate multiplies, adds and divisions as the
    two-lane version: contraction into fused multiply-adds, which AVX-512 brings along and which
    round differently, is off here.
*/
#pragma GCC push_options
#pragma GCC optimize("fp-contract=off")
__attribute__ ((target ("avx512f"))) void lnCoshTanhBlockAvx512 (const double* x, int n, double offset, double scale,
                                                                 double divisor, double* lc, double* th) noexcept
{
    const auto divided = divisor != 1.0;
    const auto divisors = _mm512_set1_pd (divisor);
    const auto signMask = _mm512_castpd_si512 (_mm512_set1_pd (-0.0));
    const auto one = _mm512_set1_pd (1.0);
    const auto minusTwo = _mm512_set1_pd (-2.0);
    const auto ln2 = _mm512_set1_pd (kLn2);
    const auto offsets = _mm512_set1_pd (offset);
    const auto scales = _mm512_set1_pd (scale);
    alignas (64) double exponentials[kKernelChunk];

    for (int start = 0; start < n; start += kKernelChunk)
    {
        const auto m = std::min (kKernelChunk, n - start);
        const auto* xs = x + start;

        for (int i = 0; i < m; i += 8)
        {
            const auto count = std::min (8, m - i);
            const auto lanes = static_cast<__mmask8> (count == 8 ? 0xff : (1u << count) - 1u);
            const auto z = _mm512_mul_pd (scales, _mm512_add_pd (_mm512_maskz_loadu_pd (lanes, xs + i), offsets));
            const auto a = _mm512_castsi512_pd (_mm512_andnot_si512 (signMask, _mm512_castpd_si512 (z)));
            _mm512_store_pd (exponentials + i, KORVALITH_VECTOR_EXP8 (_mm512_mul_pd (minusTwo, a)));
        }

        for (int i = 0; i < m; i += 8)
        {
            const auto count = std::min (8, m - i);
            const auto lanes = static_cast<__mmask8> (count == 8 ? 0xff : (1u << count) - 1u);
            const auto z = _mm512_mul_pd (scales, _mm512_add_pd (_mm512_maskz_loadu_pd (lanes, xs + i), offsets));
            const auto zBits = _mm512_castpd_si512 (z);
            const auto a = _mm512_castsi512_pd (_mm512_andnot_si512 (signMask, zBits));
            const auto e = _mm512_load_pd (exponentials + i);
            const auto onePlusE = _mm512_add_pd (one, e);

            if (lc != nullptr)
            {
                auto l = _mm512_sub_pd (_mm512_add_pd (a, KORVALITH_VECTOR_LOG8 (onePlusE)), ln2);

                if (divided)
                    l = _mm512_div_pd (l, divisors);

                _mm512_mask_storeu_pd (lc + start + i, lanes, l);
            }

            if (th != nullptr)
            {
                const auto t = _mm512_div_pd (_mm512_sub_pd (one, e), onePlusE);
                const auto signedT = _mm512_or_si512 (_mm512_castpd_si512 (t), _mm512_and_si512 (signMask, zBits));
                _mm512_mask_storeu_pd (th + start + i, lanes, _mm512_castsi512_pd (signedT));
            }
        }
    }
}
#pragma GCC pop_options

/** The folder's sine (the curve) and 1 - cosine (the antiderivative) inside +-5 pi / 2, its
    continuation outside; two samples at a time. */
void wavefolderBlockSse2 (const double* x, int n, double* integral, double* curve) noexcept
{
    const auto signMask = _mm_set1_pd (-0.0);
    const auto limit = _mm_set1_pd (kFoldLimit);
    const auto one = _mm_set1_pd (1.0);

    for (int i = 0; i < n; i += 2)
    {
        const auto v = loadPair (x, i, n);
        const auto a = _mm_andnot_pd (signMask, v);
        const auto inside = _mm_cmple_pd (a, limit);
        // Clamped to +-5 pi / 2; NaN stays NaN, as std::clamp leaves it.
        const auto outside = _mm_cmpgt_pd (a, limit);
        const auto clamped =
            _mm_or_pd (_mm_andnot_pd (outside, v), _mm_and_pd (outside, _mm_or_pd (limit, _mm_and_pd (signMask, v))));
        auto sine = _mm_setzero_pd(), cosine = _mm_setzero_pd();

        // Both from one call where both are wanted (the portable routines share the reduction).
        if (integral != nullptr && curve != nullptr)
            KORVALITH_VECTOR_SINCOS2 (clamped, sine, cosine);
        else if (integral != nullptr)
            cosine = KORVALITH_VECTOR_COS2 (clamped);
        else if (curve != nullptr)
            sine = KORVALITH_VECTOR_SIN2 (clamped);

        if (integral != nullptr)
        {
            const auto folded = _mm_sub_pd (one, cosine);
            const auto held = _mm_add_pd (_mm_sub_pd (a, limit), one);
            storePair (integral, i, n, _mm_or_pd (_mm_and_pd (inside, folded), _mm_andnot_pd (inside, held)));
        }

        if (curve != nullptr)
            storePair (curve, i, n, sine);
    }
}

#if ! defined(__GLIBC__)
/**
    wavefolderBlockSse2() four samples at a time, for the Windows build's processors with AVX2 and
    FMA: the portable sine and cosine inlined with fused multiply-adds run at two and a half times
    the speed of their two-lane forms. (The Linux build keeps the two-lane form: glibc's two-lane
    routines give the results the Windows build is compared with.)
*/
__attribute__ ((target (KORVALITH_VECTOR_AVX2_TARGET))) void
wavefolderBlockAvx2 (const double* x, int n, double* integral, double* curve) noexcept
{
    const auto signMask = _mm256_set1_pd (-0.0);
    const auto limit = _mm256_set1_pd (kFoldLimit);
    const auto one = _mm256_set1_pd (1.0);

    for (int i = 0; i < n; i += 4)
    {
        const auto v = loadFour (x, i, n);
        const auto a = _mm256_andnot_pd (signMask, v);
        const auto inside = _mm256_cmp_pd (a, limit, _CMP_LE_OQ);
        // Clamped to +-5 pi / 2; NaN stays NaN, as std::clamp leaves it.
        const auto outside = _mm256_cmp_pd (a, limit, _CMP_GT_OQ);
        const auto clamped = _mm256_blendv_pd (v, _mm256_or_pd (limit, _mm256_and_pd (signMask, v)), outside);
        auto sine = _mm256_setzero_pd(), cosine = _mm256_setzero_pd();

        if (integral != nullptr && curve != nullptr)
            portable_vector_maths::sinCos (clamped, sine, cosine);
        else if (integral != nullptr)
            cosine = portable_vector_maths::cos (clamped);
        else if (curve != nullptr)
            sine = portable_vector_maths::sin (clamped);

        if (integral != nullptr)
        {
            const auto folded = _mm256_sub_pd (one, cosine);
            const auto held = _mm256_add_pd (_mm256_sub_pd (a, limit), one);
            storeFour (integral, i, n, _mm256_blendv_pd (held, folded, inside));
        }

        if (curve != nullptr)
            storeFour (curve, i, n, sine);
    }
}
#endif

using LnCoshTanhKernel = void (*) (const double*, int, double, double, double, double*, double*) noexcept;

bool hasAvx2() noexcept
{
    __builtin_cpu_init();
    return __builtin_cpu_supports ("avx2") && (! KORVALITH_VECTOR_AVX2_NEEDS_FMA || __builtin_cpu_supports ("fma"));
}

bool hasAvx512() noexcept
{
    __builtin_cpu_init();
    return hasAvx2() && __builtin_cpu_supports ("avx512f");
}

LnCoshTanhKernel kernelFor (ShaperKernels kernels) noexcept
{
    switch (kernels)
    {
        case ShaperKernels::avx512:
            return lnCoshTanhBlockAvx512;
        case ShaperKernels::avx2:
            return lnCoshTanhBlockAvx2;
        case ShaperKernels::sse2:
            break;
    }

    return lnCoshTanhBlockSse2;
}

/** The widest routines this processor runs, no wider than widest. */
ShaperKernels availableKernels (ShaperKernels widest) noexcept
{
    if (widest == ShaperKernels::avx512 && hasAvx512())
        return ShaperKernels::avx512;

    if (widest != ShaperKernels::sse2 && hasAvx2())
        return ShaperKernels::avx2;

    return ShaperKernels::sse2;
}

using WavefolderKernel = void (*) (const double*, int, double*, double*) noexcept;

WavefolderKernel wavefolderKernelFor ([[maybe_unused]] ShaperKernels kernels) noexcept
{
#if ! defined(__GLIBC__)
    if (kernels != ShaperKernels::sse2)
        return wavefolderBlockAvx2;
#endif

    return wavefolderBlockSse2;
}

std::atomic<ShaperKernels> chosenKernels { availableKernels (ShaperKernels::avx512) };
std::atomic<LnCoshTanhKernel> lnCoshTanhKernel { kernelFor (chosenKernels.load()) };
std::atomic<WavefolderKernel> wavefolderKernel { wavefolderKernelFor (chosenKernels.load()) };

inline void lnCoshTanhBlock (const double* x, int n, double offset, double scale, double* lc, double* th,
                             double divisor = 1.0) noexcept
{
    lnCoshTanhKernel.load (std::memory_order_relaxed) (x, n, offset, scale, divisor, lc, th);
}
} // namespace

ShaperKernels limitShaperKernels (ShaperKernels widest) noexcept
{
    const auto kernels = availableKernels (widest);
    chosenKernels.store (kernels, std::memory_order_relaxed);
    lnCoshTanhKernel.store (kernelFor (kernels), std::memory_order_relaxed);
    wavefolderKernel.store (wavefolderKernelFor (kernels), std::memory_order_relaxed);
    return kernels;
}

ShaperKernels shaperKernels() noexcept
{
    return chosenKernels.load (std::memory_order_relaxed);
}

void useBaselineShaperKernels (bool baselineOnly) noexcept
{
    limitShaperKernels (baselineOnly ? ShaperKernels::sse2 : ShaperKernels::avx512);
}

bool shaperKernelsUseAvx2() noexcept
{
    return shaperKernels() != ShaperKernels::sse2;
}

namespace
{
/** Two tanh terms (see TwoTanhCurve) over a block. */
void twoTanhBlock (const TwoTanhCurve& c, double atZero, const double* x, int n, double* integral,
                   double* curve) noexcept
{
    // Both terms at x = 0 through the same routine, so that F (0) and f (0) are exactly 0.
    const double zero = 0.0;
    double lnCoshOffset1 = 0.0, lnCoshOffset2 = 0.0, tanhOffset1 = 0.0, tanhOffset2 = 0.0;
    lnCoshTanhBlock (&zero, 1, c.offset, c.slope1, &lnCoshOffset1, &tanhOffset1);
    lnCoshTanhBlock (&zero, 1, c.offset, c.slope2, &lnCoshOffset2, &tanhOffset2);
    const auto curveAtZero = c.weight1 * tanhOffset1 + c.weight2 * tanhOffset2;
    const auto k1 = c.weight1 / c.slope1;
    const auto k2 = c.weight2 / c.slope2;

    double lc1[kKernelChunk], lc2[kKernelChunk], th1[kKernelChunk], th2[kKernelChunk];

    for (int start = 0; start < n; start += kKernelChunk)
    {
        const auto m = std::min (kKernelChunk, n - start);
        const auto* xs = x + start;
        lnCoshTanhBlock (xs, m, c.offset, c.slope1, integral != nullptr ? lc1 : nullptr,
                         curve != nullptr ? th1 : nullptr);
        lnCoshTanhBlock (xs, m, c.offset, c.slope2, integral != nullptr ? lc2 : nullptr,
                         curve != nullptr ? th2 : nullptr);

        if (integral != nullptr)
            for (int i = 0; i < m; ++i)
                integral[start + i] = k1 * (lc1[i] - lnCoshOffset1) + k2 * (lc2[i] - lnCoshOffset2) - atZero * xs[i];

        if (curve != nullptr)
            for (int i = 0; i < m; ++i)
                curve[start + i] = c.weight1 * th1[i] + c.weight2 * th2[i] - curveAtZero;
    }
}
} // namespace

void hardClipBlock (const double* x, int n, double* integral, double* curve) noexcept
{
    if (integral != nullptr)
        for (int i = 0; i < n; ++i)
            integral[i] = hardClipAntiderivative (x[i]);

    if (curve != nullptr)
        for (int i = 0; i < n; ++i)
            curve[i] = hardClipCurve (x[i]);
}

void warmTapeBlock (const double* x, int n, double* integral, double* curve) noexcept
{
    lnCoshTanhBlock (x, n, 0.0, kTapeSlope, integral, curve, kTapeSlope);
}

void tubeBlock (const double* x, int n, double* integral, double* curve) noexcept
{
    // The bias through the same routine, so that F (0) and f (0) are exactly 0.
    const double zero = 0.0;
    double lnCoshBias = 0.0, tanhBias = 0.0;
    lnCoshTanhBlock (&zero, 1, kTubeBias, 1.0, &lnCoshBias, &tanhBias);
    lnCoshTanhBlock (x, n, kTubeBias, 1.0, integral, curve);

    if (integral != nullptr)
        for (int i = 0; i < n; ++i)
            integral[i] = integral[i] - lnCoshBias - kTanhTubeBias * x[i];

    if (curve != nullptr)
        for (int i = 0; i < n; ++i)
            curve[i] -= tanhBias;
}

void wavefolderBlock (const double* x, int n, double* integral, double* curve) noexcept
{
    wavefolderKernel.load (std::memory_order_relaxed) (x, n, integral, curve);
}

void guitarBoostBlock (const double* x, int n, double* integral, double* curve) noexcept
{
    twoTanhBlock (kGuitarBoost, kGuitarBoostAtZero, x, n, integral, curve);
}

void ampBlock (const double* x, int n, double* integral, double* curve) noexcept
{
    twoTanhBlock (kAmp, kAmpAtZero, x, n, integral, curve);
}
