#pragma once

/**
    The anti-aliasing rule's quotients over a stretch of shaper inputs: for each element j of
    0 .. count - 1 (count even; two interleaved channels, so element j's predecessor is element
    j - 2 and input, integral and curve hold two elements before the stretch),

        quotient[j] = (F[j] - F[j - 2]) / (x[j] - x[j - 2])
        slope[j]    = (f[j] - f[j - 2]) / (x[j] - x[j - 2])     (only when curve is not null)

    with x = input + 2, F = integral + 2, f = curve + 2, and the indices of the elements whose
    inputs are not more than threshold apart (NaN included) written to nearIndex in ascending
    order; returns their number. Each element's results depend on its own values only and are the
    plain double-precision operations, whichever vector width runs them (four lanes where the
    processor has AVX2 and the shaper kernels use it, two otherwise). Audio thread.
*/
int adaaQuotients (const double* input, const double* integral, const double* curve, int count, double threshold,
                   double* quotient, double* slope, int* nearIndex) noexcept;
