/*
 * Maps a drive percent to the linear pre-curve gain of each saturation mode: exponential laws for
 * modes 0 to 3, decibel-per-percent laws for the amp models.
 */
#include "dsp/SaturationGainLaws.h"
#include "dsp/ScalarMaths.h"

#include <algorithm>
#include <cmath>

float driveGainForMode (float drivePercent, int mode) noexcept
{
    const auto position = std::clamp (drivePercent, 0.0f, 100.0f) * 0.01f;

    switch (std::clamp (mode, 0, 5))
    {
        case 1:
        {
            // Scaled like modes 0 and 3, then scaled back: the tape curve applies 1.005 itself.
            const auto gain = scalar_maths::pow (63.68159f, position) * 1.005f;
            return gain / 1.005f;
        }

        case 2:
            return scalar_maths::pow (29.850746f, position) * 1.005f;
        case 4:
            // Uses drivePercent unclamped, not position: 50 % gives 10^(40 × 0.5 / 20) = 10, which
            // is +20 dB.
            return scalar_maths::pow (10.0f, 40.0f * drivePercent * 0.01f / 20.0f);
        case 5:
            return scalar_maths::pow (10.0f, 36.0f * drivePercent * 0.01f / 20.0f);
        default:
            // Modes 0 and 3: at 100 % this gives 63.68159 × 1.005 ≈ 64.
            return scalar_maths::pow (63.68159f, position) * 1.005f;
    }
}
