/*
 * Computes the anti-aliasing quotients for interleaved stereo shaper samples: each element's
 * change in integral (and, when curve is given, in curve) is divided by its change in input from
 * the same channel's previous element, two places back. It also collects the indices whose input
 * step is within threshold. adaaQuotients picks the four-lane AVX2 loop when shaperKernelsUseAvx2
 * says so, and the two-lane SSE2 loop otherwise. The AVX2 loop hands a leftover pair to the same
 * pair step the SSE2 loop uses. Both loops append to nearIndex through gatherNear in ascending
 * element order and return the running count.
 */
#include "dsp/AdaaQuotients.h"

#include "dsp/SaturationCurves.h"

#include <immintrin.h>

namespace
{
/** Appends the elements first .. first + lanes - 1 whose bit in apart is clear. */
inline int gatherNear (int apart, int lanes, int first, int* nearIndex, int nearCount) noexcept
{
    // A set bit in apart marks a lane whose step exceeded threshold, so clear bits are appended.
    // For example, apart = 0b0101, lanes 4 and first 8 append 9 and 11 and return nearCount + 2.
    for (int lane = 0; lane < lanes; ++lane)
        if ((apart & (1 << lane)) == 0)
            nearIndex[nearCount++] = first + lane;

    return nearCount;
}

/** Two elements (one step of both channels) from index j on. */
inline int quotientPair (const double* input, const double* integral, const double* curve, int j, __m128d threshold,
                         double* quotient, double* slope, int* nearIndex, int nearCount) noexcept
{
    // Clearing the sign bit with this mask turns dx into its magnitude for the threshold test.
    const auto magnitude = _mm_castsi128_pd (_mm_set1_epi64x (0x7fffffffffffffffLL));
    // Loading from j + 2 and j pairs each element with the same channel's element one stereo frame
    // earlier, so the arrays must hold two elements before the stretch.
    const auto dx = _mm_sub_pd (_mm_loadu_pd (input + j + 2), _mm_loadu_pd (input + j));
    _mm_storeu_pd (quotient + j,
                   _mm_div_pd (_mm_sub_pd (_mm_loadu_pd (integral + j + 2), _mm_loadu_pd (integral + j)), dx));

    if (curve != nullptr)
        _mm_storeu_pd (slope + j, _mm_div_pd (_mm_sub_pd (_mm_loadu_pd (curve + j + 2), _mm_loadu_pd (curve + j)), dx));

    // The greater-than compare is ordered, so a NaN step compares false and counts as near. A
    // result of 3 means both lanes are apart, and the gather is skipped.
    const auto apart = _mm_movemask_pd (_mm_cmpgt_pd (_mm_and_pd (dx, magnitude), threshold));
    return apart == 3 ? nearCount : gatherNear (apart, 2, j, nearIndex, nearCount);
}

int quotientsSse2 (const double* input, const double* integral, const double* curve, int count, double threshold,
                   double* quotient, double* slope, int* nearIndex) noexcept
{
    const auto limit = _mm_set1_pd (threshold);
    auto nearCount = 0;

    // Steps two elements at a time, which covers the stretch exactly because count is even.
    for (int j = 0; j < count; j += 2)
        nearCount = quotientPair (input, integral, curve, j, limit, quotient, slope, nearIndex, nearCount);

    return nearCount;
}

__attribute__ ((target ("avx2"))) int quotientsAvx2 (const double* input, const double* integral, const double* curve,
                                                     int count, double threshold, double* quotient, double* slope,
                                                     int* nearIndex) noexcept
{
    const auto magnitude = _mm256_castsi256_pd (_mm256_set1_epi64x (0x7fffffffffffffffLL));
    const auto limit = _mm256_set1_pd (threshold);
    auto nearCount = 0;
    int j = 0;

    // With an even count, at most two elements remain after this loop. For example, count 10 runs
    // j = 0 and 4 here and leaves j = 8 for the pair step.
    for (; j + 4 <= count; j += 4)
    {
        const auto dx = _mm256_sub_pd (_mm256_loadu_pd (input + j + 2), _mm256_loadu_pd (input + j));
        _mm256_storeu_pd (
            quotient + j,
            _mm256_div_pd (_mm256_sub_pd (_mm256_loadu_pd (integral + j + 2), _mm256_loadu_pd (integral + j)), dx));

        if (curve != nullptr)
            _mm256_storeu_pd (
                slope + j,
                _mm256_div_pd (_mm256_sub_pd (_mm256_loadu_pd (curve + j + 2), _mm256_loadu_pd (curve + j)), dx));

        // _CMP_GT_OQ is ordered and quiet like the SSE2 compare, so NaN steps are near in both
        // widths. A result of 15 means all four lanes are apart.
        const auto apart = _mm256_movemask_pd (_mm256_cmp_pd (_mm256_and_pd (dx, magnitude), limit, _CMP_GT_OQ));

        if (apart != 15)
            nearCount = gatherNear (apart, 4, j, nearIndex, nearCount);
    }

    // Uses the two-lane step for the final pair, so nearIndex stays in ascending order.
    if (j < count)
        nearCount =
            quotientPair (input, integral, curve, j, _mm_set1_pd (threshold), quotient, slope, nearIndex, nearCount);

    return nearCount;
}
} // namespace

int adaaQuotients (const double* input, const double* integral, const double* curve, int count, double threshold,
                   double* quotient, double* slope, int* nearIndex) noexcept
{
    return shaperKernelsUseAvx2()
               ? quotientsAvx2 (input, integral, curve, count, threshold, quotient, slope, nearIndex)
               : quotientsSse2 (input, integral, curve, count, threshold, quotient, slope, nearIndex);
}
