#pragma once

#include <cmath>

/**
    How the framework's oversampler rounds its latency up to a whole number of samples, and the
    Thiran all-pass its delay line uses for the added fraction, in the framework's order and
    precision: both half-band oversamplers take it from here so that their latencies and delays
    stay bit-identical to the framework's.
*/
struct LatencyRounding
{
    /** The delay added after down-sampling, 0 or in [0.618, 1.618). */
    float fractionalDelay = 0.0f;
    /** The stages' latency plus fractionalDelay: a whole number of samples. */
    float latency = 0.0f;
    /** The delay split as the Thiran all-pass wants it: whole samples and a fraction >= 0.618. */
    int wholeDelay = 0;
    float fraction = 0.0f;
    /** The all-pass coefficient (1 - fraction) / (1 + fraction). */
    float allPassCoefficient = 0.0f;

    /** The rounding of a latency of uncompensated samples (the stages' sum). */
    [[nodiscard]] static LatencyRounding of (float uncompensated) noexcept
    {
        LatencyRounding r;
        r.fractionalDelay = 1.0f - (uncompensated - std::floor (uncompensated));

        if (r.fractionalDelay == 1.0f)
            r.fractionalDelay = 0.0f;
        else if (r.fractionalDelay < 0.618f)
            r.fractionalDelay += 1.0f;

        r.latency = uncompensated + r.fractionalDelay;

        const auto delay = r.fractionalDelay < 0.0f ? 0.0f : (r.fractionalDelay > 8.0f ? 8.0f : r.fractionalDelay);
        r.wholeDelay = (int) std::floor (delay);
        r.fraction = delay - (float) r.wholeDelay;

        if (r.fraction < 0.618f && r.wholeDelay >= 1)
        {
            ++r.fraction;
            --r.wholeDelay;
        }

        r.allPassCoefficient = (1.0f - r.fraction) / (1.0f + r.fraction);
        return r;
    }
};
