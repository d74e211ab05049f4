#pragma once

#include "dsp/HarmonicPostFilters.h"
#include "dsp/SaturationCharacters.h"
#include "dsp/SaturatorState.h"

/** A ramp's values across one processed block: start + i x step at processed sample i. */
struct RampSpan
{
    float start = 0.0f, step = 0.0f;

    [[nodiscard]] float at (int i) const noexcept { return start + static_cast<float> (i) * step; }
};

/** Everything the sample loop needs that is fixed for the block. */
struct BlockValues
{
    RampSpan drive, mix, fade, dynamics, loudness;
    float fastAttack = 0.0f, fastRelease = 0.0f, slowAttack = 0.0f, slowRelease = 0.0f;
    double levelCompensation = 1.0;
    bool ampModel = false;
    bool ampLaw = false;
};

/**
    A stereo band's saturation chain over one processed block, in place: both channels of samples
    (with their records in states[0] and states[1]) through the character of mode (0..5; others
    run "Hard Clip"), two channels in the two lanes of SSE2 registers. Each channel's output is the
    one-channel chain's in BandSaturator, bit for bit. Where the processor has AVX-512 VL and the
    shaper kernels run their wide routines, a build of the same operations with more registers
    runs instead. Audio thread; no allocation.
*/
void processStereoBandChain (int mode, float* const* samples, int length, SaturatorChannelState* const* states,
                             const CharacterSetup& setup, bool corrected, const BlockValues& v,
                             const HarmonicPostFilter& plan) noexcept;
