// Frozen copy of the engine code as it was before the speed work: the reference that the
// optimised code is tested against (tests/dsp/OptimisedEngineEqualityTests.cpp). Do not change.
#include "dsp/oracle/HarmonicPostFilters.h"

#include <algorithm>
#include <cmath>

namespace oracle
{

namespace
{
constexpr float kPi = 3.14159265f;
constexpr float kSqrtTwo = 1.41421356f;

/** Integrator gain of the state-variable filter at a cut-off frequency, limited to 0.45 x rate. */
float integratorGain (float frequency, float rate) noexcept
{
    // Limiting the frequency to 0.45 x rate keeps the tan angle below 0.45π. For example, 1000 Hz
    // at 48 kHz gives tan (0.0654) ≈ 0.0656.
    return std::tan (kPi * std::min (0.45f * rate, frequency) / rate);
}

float dampingGain (float g) noexcept
{
    // The state-variable normalisation for damping k = √2; at g = 0 it is 1.
    return 1.0f / (1.0f + kSqrtTwo * g + g * g);
}
} // namespace

HarmonicPostFilter HarmonicPostFilter::plan (const HarmonicContext& context, float drivePercent, double rate,
                                             int blockLength, bool writeMemory) noexcept
{
    HarmonicPostFilter result;

    // Band indices outside 0..3 are clamped, which keeps the memory indices in range.
    const auto band = std::clamp (context.band, 0, 3);
    const auto bandIndex = (size_t) band;
    // The filters run only while split 1 follows the fundamental and the drive is above 1 %.
    const auto engaged = context.splitOneFollowsFundamental && drivePercent > 1.0f;
    const auto r = static_cast<float> (rate > 0.0 ? rate : 44100.0);
    // A length of at least 1 keeps the per-sample steps finite when the block is empty.
    const auto length = static_cast<float> (std::max (blockLength, 1));
    auto& memory = context.memory;

    if (band == 0)
    {
        // The lowest band keeps to the fundamental region: low-pass an octave-ish above split 1.
        const auto fc = context.splitFrequencies[0] * 1.6666666f;
        const auto g = integratorGain (fc, r);
        // The low-pass is skipped below 30 Hz, at rates of 1 kHz or less and when g is not finite.
        const auto runs = engaged && fc >= 30.0f && r > 1000.0f && std::isfinite (g);

        if (runs)
        {
            // The filter glides from last block's g when the memory is valid; otherwise it starts
            // at the target and the step is 0.
            const auto start = memory.lowpassValid[bandIndex] ? memory.lowpassG[bandIndex] : g;
            result.kind = Kind::lowPass;
            result.startG = start;
            result.stepG = (g - start) / length;
        }

        if (writeMemory)
        {
            // A band whose filter did not run is marked invalid, so its next run starts at its
            // target rather than at stale coefficients.
            memory.lowpassValid[bandIndex] = runs;

            if (runs)
                memory.lowpassG[bandIndex] = g;
        }

        return result;
    }

    // Higher bands are high-passed a little below their lower split.
    const auto fc = 0.55f * context.splitFrequencies[(size_t) band - 1];
    // For example, a lower split at 200 Hz gives a high-pass cut-off of 110 Hz.
    const auto g = integratorGain (fc, r);
    const auto h = dampingGain (g);
    const auto runs = engaged && fc >= 25.0f && r > 1000.0f && std::isfinite (h);

    if (runs)
    {
        const auto valid = memory.highpassValid[bandIndex];
        const auto startG = valid ? memory.highpassG[bandIndex] : g;
        const auto startH = valid ? memory.highpassH[bandIndex] : h;
        result.kind = Kind::highPass;
        result.startG = startG;
        result.startH = startH;
        result.stepG = (g - startG) / length;
        result.stepH = (h - startH) / length;
    }

    if (writeMemory)
    {
        memory.highpassValid[bandIndex] = runs;

        if (runs)
        {
            memory.highpassG[bandIndex] = g;
            memory.highpassH[bandIndex] = h;
        }
    }

    return result;
}

HarmonicPostFilter::Channel::Channel (const HarmonicPostFilter& plan, const SaturatorChannelState& state) noexcept
    : kind (plan.kind)
    , g (plan.startG)
    , h (plan.startH)
    , stepG (plan.stepG)
    , stepH (plan.stepH)
{
    // States are loaded from the pair belonging to the running kind; with Kind::none both stay 0.
    if (kind == Kind::highPass)
    {
        s1 = state.harmonicHighpassS1;
        s2 = state.harmonicHighpassS2;
    }
    else if (kind == Kind::lowPass)
    {
        s1 = state.harmonicLowpassS1;
        s2 = state.harmonicLowpassS2;
    }
}

void HarmonicPostFilter::Channel::store (SaturatorChannelState& state) const noexcept
{
    const auto highPassRan = kind == Kind::highPass;
    // High-pass states are zeroed when no high-pass ran. The low-pass pair is handled by
    // storeLowpassState, given whether the low-pass ran.
    state.harmonicHighpassS1 = highPassRan ? s1 : 0.0f;
    state.harmonicHighpassS2 = highPassRan ? s2 : 0.0f;
    storeLowpassState (state, s1, s2, kind == Kind::lowPass);
}

} // namespace oracle
