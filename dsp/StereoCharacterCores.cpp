/*
 * Computes the "Tube" dynamic bias and soft limit over one pass of interleaved left/right values,
 * reading the levels and detector states that StereoTubeCore::front() stored during the pass.
 * tubeBiasAndLimit() picks a kernel once per call: a four-lane AVX2 kernel when
 * shaperKernelsUseAvx2() holds, otherwise an SSE2 kernel that handles one left/right pair per
 * iteration. The AVX2 kernel runs whole groups of four and passes any remainder to the SSE2
 * kernel. No state is kept between calls.
 */
#include "dsp/StereoCharacterCores.h"

#include <immintrin.h>

namespace
{
// Both kernels take the scalar core's operations in its order: the bias is
// biasAmount x amplitude x p / (p + 1) with amplitude = min (2 sqrt (2 ms), sqrt (ms / dms) |delta|)
// and p = mid^2 / max (1 - dms / (4 ms), 0.05) + amplitude^2, 0 where ms < 1e-14 or dms < 1e-20
// (NaN included). std::min (a, b) and std::max (a, b) keep a on ties and NaN, as min/max (b, a) do.

void biasAndLimitSse2 (const double* level, const double* meanSquare, const double* diffMeanSquare, int count,
                       double biasAmount, double* out) noexcept
{
    // With no bias, the detector arithmetic is skipped and each output is just the soft limit of
    // y.
    const auto active = biasAmount > 0.0;
    const auto amount = _mm_set1_pd (biasAmount);
    const auto half = _mm_set1_pd (0.5), one = _mm_set1_pd (1.0), two = _mm_set1_pd (2.0);

    // count is twice the pass's steps, so it is even and each iteration handles exactly one
    // left/right pair.
    for (int k = 0; k < count; k += 2)
    {
        // level is offset by two because its first pair holds the previous pass's last pair, so at
        // k = 0 previous is that carried pair.
        const auto y = _mm_load_pd (level + k + 2);
        auto bias = _mm_setzero_pd();

        if (active)
        {
            const auto previous = _mm_load_pd (level + k);
            const auto delta = _mm_sub_pd (y, previous);
            const auto mid = _mm_mul_pd (half, _mm_add_pd (y, previous));
            const auto ms = _mm_load_pd (meanSquare + k);
            const auto dms = _mm_load_pd (diffMeanSquare + k);
            // Ordered compares are false on NaN, so the mask zeroes the bias for quiet or NaN
            // detector values, including any inf or NaN produced by the divisions below.
            const auto live =
                _mm_and_pd (_mm_cmpge_pd (ms, _mm_set1_pd (1.0e-14)), _mm_cmpge_pd (dms, _mm_set1_pd (1.0e-20)));
            const auto absDelta = _mm_andnot_pd (_mm_set1_pd (-0.0), delta);
            const auto fromLevel = _mm_mul_pd (two, _mm_sqrt_pd (_mm_mul_pd (two, ms)));
            const auto fromSlope = _mm_mul_pd (_mm_sqrt_pd (_mm_div_pd (ms, dms)), absDelta);
            // For example, ms = 0.5 gives fromLevel = 2 x sqrt (1) = 2, which caps the amplitude
            // however large |delta| is.
            const auto amplitude = _mm_min_pd (fromSlope, fromLevel);
            // For example, dms = 4 ms makes spread 0, so the max below uses 0.05 instead.
            const auto spread = _mm_sub_pd (one, _mm_div_pd (dms, _mm_mul_pd (_mm_set1_pd (4.0), ms)));
            const auto p = _mm_add_pd (_mm_div_pd (_mm_mul_pd (mid, mid), _mm_max_pd (_mm_set1_pd (0.05), spread)),
                                       _mm_mul_pd (amplitude, amplitude));
            // For example, amount 1, amplitude 1 and p 1 give a bias of 1 x 1 / 2 = 0.5.
            bias = _mm_and_pd (live, _mm_div_pd (_mm_mul_pd (_mm_mul_pd (amount, amplitude), p), _mm_add_pd (p, one)));
        }

        const auto biased = _mm_add_pd (y, bias);
        // Dividing by 9 before squaring keeps the scalar order; b = 9 gives 9 / sqrt (2), about
        // 6.36, while small b passes nearly unchanged.
        const auto ninth = _mm_div_pd (biased, _mm_set1_pd (9.0));
        _mm_store_pd (out + k, _mm_div_pd (biased, _mm_sqrt_pd (_mm_add_pd (one, _mm_mul_pd (ninth, ninth)))));
    }
}

// The target attribute lets this function use AVX2 without building the whole file for it; it runs
// only when shaperKernelsUseAvx2() holds.
__attribute__ ((target ("avx2"))) void biasAndLimitAvx2 (const double* level, const double* meanSquare,
                                                         const double* diffMeanSquare, int count, double biasAmount,
                                                         double* out) noexcept
{
    const auto active = biasAmount > 0.0;
    const auto amount = _mm256_set1_pd (biasAmount);
    const auto half = _mm256_set1_pd (0.5), one = _mm256_set1_pd (1.0), two = _mm256_set1_pd (2.0);
    int k = 0;

    // Unaligned loads are used because the arrays are only 16-byte aligned.
    for (; k + 4 <= count; k += 4)
    {
        const auto y = _mm256_loadu_pd (level + k + 2);
        auto bias = _mm256_setzero_pd();

        if (active)
        {
            const auto previous = _mm256_loadu_pd (level + k);
            const auto delta = _mm256_sub_pd (y, previous);
            const auto mid = _mm256_mul_pd (half, _mm256_add_pd (y, previous));
            const auto ms = _mm256_loadu_pd (meanSquare + k);
            const auto dms = _mm256_loadu_pd (diffMeanSquare + k);
            const auto live = _mm256_and_pd (_mm256_cmp_pd (ms, _mm256_set1_pd (1.0e-14), _CMP_GE_OQ),
                                             _mm256_cmp_pd (dms, _mm256_set1_pd (1.0e-20), _CMP_GE_OQ));
            const auto absDelta = _mm256_andnot_pd (_mm256_set1_pd (-0.0), delta);
            const auto fromLevel = _mm256_mul_pd (two, _mm256_sqrt_pd (_mm256_mul_pd (two, ms)));
            const auto fromSlope = _mm256_mul_pd (_mm256_sqrt_pd (_mm256_div_pd (ms, dms)), absDelta);
            const auto amplitude = _mm256_min_pd (fromSlope, fromLevel);
            const auto spread = _mm256_sub_pd (one, _mm256_div_pd (dms, _mm256_mul_pd (_mm256_set1_pd (4.0), ms)));
            const auto p =
                _mm256_add_pd (_mm256_div_pd (_mm256_mul_pd (mid, mid), _mm256_max_pd (_mm256_set1_pd (0.05), spread)),
                               _mm256_mul_pd (amplitude, amplitude));
            bias = _mm256_and_pd (
                live, _mm256_div_pd (_mm256_mul_pd (_mm256_mul_pd (amount, amplitude), p), _mm256_add_pd (p, one)));
        }

        const auto biased = _mm256_add_pd (y, bias);
        const auto ninth = _mm256_div_pd (biased, _mm256_set1_pd (9.0));
        _mm256_storeu_pd (out + k,
                          _mm256_div_pd (biased, _mm256_sqrt_pd (_mm256_add_pd (one, _mm256_mul_pd (ninth, ninth)))));
    }

    // Because count is even and k is a multiple of four, the remainder is one pair, and its offset
    // pointers keep the 16-byte alignment that the SSE2 kernel's aligned loads need.
    if (k < count)
        biasAndLimitSse2 (level + k, meanSquare + k, diffMeanSquare + k, count - k, biasAmount, out + k);
}
} // namespace

void tubeBiasAndLimit (const double* level, const double* meanSquare, const double* diffMeanSquare, int count,
                       double biasAmount, double* out) noexcept
{
    if (shaperKernelsUseAvx2())
        biasAndLimitAvx2 (level, meanSquare, diffMeanSquare, count, biasAmount, out);
    else
        biasAndLimitSse2 (level, meanSquare, diffMeanSquare, count, biasAmount, out);
}
