#pragma once

#include <algorithm>

/**
    The delays that the parts of the chain add, combined into the one chain latency that the
    compensation lines hold and the host is told.

    The compensation lines hold at most kMaxSamples. When the parts add up to more, the total is
    clamped by granting each part in turn what is left: oversampling first, then the linear-phase
    crossover, then the impulse response. The granted values are the ones the audio must have, so
    the total always equals the sum of the delays actually applied. Plain values; any thread.
*/
struct ChainLatency
{
    /** The longest delay a compensation line holds (its capacity is one more). */
    static constexpr int kMaxSamples = 8702;

    /** The linear-phase crossover's longest kernel (order 510) delays its bands by 255 samples. */
    static constexpr int kMaxLinearPhaseSamples = 255;

    int oversampling = 0; /**< Delay of the oversampled bands. */
    int linearPhase = 0;  /**< Delay of the linear-phase bands (0 on the zero-latency crossover). */
    int impulse = 0;      /**< Delay of the guitar section's wet path, whether or not it counts. */
    int total = 0;        /**< oversampling + linearPhase, plus impulse while the guitar section counts. */

    /** Combines the requested delays (samples; negative counts as 0) into granted ones and their total. */
    [[nodiscard]] static ChainLatency combine (int oversamplingSamples, int linearPhaseSamples, int impulseSamples,
                                               bool guitarCounts) noexcept
    {
        ChainLatency latency;
        latency.oversampling = std::clamp (oversamplingSamples, 0, kMaxSamples);
        latency.linearPhase = std::clamp (linearPhaseSamples, 0, kMaxSamples - latency.oversampling);
        latency.impulse = std::clamp (impulseSamples, 0, kMaxSamples - latency.oversampling - latency.linearPhase);
        latency.total = latency.oversampling + latency.linearPhase + (guitarCounts ? latency.impulse : 0);
        return latency;
    }

    /**
        The longest impulse-response delay that always fits beside the largest oversampling delay
        (samples) and the longest linear-phase kernel: the guitar section keeps its wet delay within it.
    */
    [[nodiscard]] static int impulseLimit (int largestOversamplingSamples) noexcept
    {
        return std::max (0, kMaxSamples - std::max (largestOversamplingSamples, 0) - kMaxLinearPhaseSamples);
    }
};
