// Frozen copy of the engine code as it was before the speed work: the reference that the
// optimised code is tested against (tests/dsp/OptimisedEngineEqualityTests.cpp). Do not change.
#pragma once

#include "dsp/oracle/SaturatorState.h"

#include <array>

namespace oracle
{

/**
    The coefficients the harmonic post-filters of each band used in the previous block, so that a
    following block glides from them instead of jumping. Owned by the processor, one entry per
    band index 0..3, shared by the main and the fade-out path of a band. Audio thread.
*/
struct HarmonicFilterMemory
{
    std::array<float, 4> highpassG {}, highpassH {};
    std::array<bool, 4> highpassValid {};
    std::array<float, 4> lowpassG {};
    std::array<bool, 4> lowpassValid {};

    HarmonicFilterMemory() noexcept { reset(); }

    /** Returns every entry to its initial value: invalid, g = 0, h = 1. Never allocates. */
    void reset() noexcept
    {
        highpassG.fill (0.0f);
        highpassH.fill (1.0f);
        highpassValid.fill (false);
        lowpassG.fill (0.0f);
        lowpassValid.fill (false);
    }
};

/**
    What the harmonic post-filters of a band need from the chain for one block. In harmonic mode
    the lowest band is low-passed above split 1 and each higher band high-passed below its lower
    split, which keeps the saturation products of a band from spilling across the harmonic splits.
*/
struct HarmonicContext
{
    /** Band index 0..3. */
    int band = 0;
    /** The current split frequencies in Hz. */
    std::array<float, 3> splitFrequencies {};
    /** True while split 1 follows the fundamental (the post-filters may run only then). */
    bool splitOneFollowsFundamental = false;
    /** The processor's coefficient memory; read on both paths, written on the main path only. */
    HarmonicFilterMemory& memory;
};

/**
    One block of the band's harmonic post-filter: which filter runs (if any) and its coefficient
    glide. A topology-preserving state-variable filter (k = sqrt 2) in single precision.
*/
struct HarmonicPostFilter
{
    enum class Kind
    {
        none,
        highPass,
        lowPass
    };

    Kind kind = Kind::none;
    /** Coefficients at the first processed sample and their change per processed sample. */
    float startG = 0.0f, startH = 1.0f, stepG = 0.0f, stepH = 0.0f;

    /**
        Works out this block's filter for a band and updates the memory.

        drivePercent is the band's drive; rate the rate the wet signal runs at (Hz); blockLength
        the number of processed samples (at that rate). With writeMemory (the main path) the new
        coefficients are remembered, or the band's entry is made invalid when its filter does not
        run. Audio thread.
    */
    [[nodiscard]] static HarmonicPostFilter plan (const HarmonicContext& context, float drivePercent, double rate,
                                                  int blockLength, bool writeMemory) noexcept;

    /** The running filter of one channel for one block. */
    class Channel
    {
    public:
        /** Starts from the block's start coefficients and the channel's stored states. */
        Channel (const HarmonicPostFilter& plan, const SaturatorChannelState& state) noexcept;

        /** Filters one wet sample. */
        [[nodiscard]] float process (float x) noexcept
        {
            constexpr auto k = 1.41421356f;

            if (kind == Kind::none)
                return x;

            if (kind == Kind::lowPass)
                h = 1.0f / (1.0f + k * g + g * g);

            const auto hp = (x - (g + k) * s1 - s2) * h;
            const auto v = g * hp;
            const auto bp = v + s1;
            s1 = bp + v;
            const auto w = g * bp;
            const auto lp = w + s2;
            s2 = lp + w;

            g += stepG;
            h += stepH;
            return kind == Kind::highPass ? hp : lp;
        }

        /** Saves the states when the filter ran and zeroes those of a filter that did not. */
        void store (SaturatorChannelState& state) const noexcept;

    private:
        Kind kind;
        float g, h, stepG, stepH, s1 = 0.0f, s2 = 0.0f;
    };
};

} // namespace oracle
