// Frozen copy of the engine code as it was before the speed work: the reference that the
// optimised code is tested against (tests/dsp/OptimisedEngineEqualityTests.cpp). Do not change.
#pragma once

#include "dsp/oracle/Biquad.h"

namespace oracle
{

/**
    The drive-dependent emphasis pair of the "Warm Tape" character, designed once per block.

    A high shelf at 450 Hz lifts the highs by 0.02 dB per drive percent before the shaper and the
    mirror shelf takes the lift back out after it, so the highs saturate a little earlier than the
    lows. Plain value; prepare() is cheap enough for the audio thread.
*/
struct EmphasisFilters
{
    /** Input divisor of the character: the pre-emphasis gain at 1 kHz (1 with no emphasis), at least 1e-9. */
    double levelCompensation = 1.0;
    /** High shelf before the shaper. */
    BiquadCoefficientsD preEmphasis;
    /** Mirror shelf after the shaper. */
    BiquadCoefficientsD deEmphasis;

    /** Designs the pair for a processing rate (Hz) and a drive in percent (0..100, clamped) and
        returns levelCompensation. Below 0.02 dB of emphasis both shelves are the identity. */
    double prepare (double sampleRate, float drivePercent) noexcept;
};

/**
    The filter set of the "Tube" character, designed once per block: four drive-dependent
    equalisers around the shaper, a fixed presence peak, air shelf and DC high-pass, the
    coefficients of a low bell at 39.7 Hz (topology-preserving state-variable form) and the
    strength and smoothing of the dynamic bias.

    Plain value; prepare() is cheap enough for the audio thread.
*/
struct CharacterFilters
{
    /** Input divisor of the character, at least 1e-9. */
    double levelCompensation = 1.0;
    /** Whether the four drive-dependent equalisers run (drive of 0.2 % or more). */
    bool eqActive = false;
    /** Cut at 280 Hz before the shaper (identity while eqActive is off). */
    BiquadCoefficientsD preCut;
    /** High shelf cut at 8 kHz after the shaper (identity while eqActive is off). */
    BiquadCoefficientsD postShelf;
    /** Boost at 1.2 kHz before the shaper (identity while eqActive is off). */
    BiquadCoefficientsD preBoost;
    /** Boost at 280 Hz after the shaper (identity while eqActive is off). */
    BiquadCoefficientsD postBoost;
    /** Fixed +1.55 dB peak at 1206 Hz. */
    BiquadCoefficientsD presencePeak;
    /** Fixed +2.7 dB high shelf at 9.73 kHz. */
    BiquadCoefficientsD airShelf;
    /** Fixed 21.2 Hz high-pass. */
    BiquadCoefficientsD highPass;
    /** State-variable coefficients of the +2.38 dB, Q 0.44 bell at 39.7 Hz. */
    double bumpA1 = 1.0, bumpA2 = 0.0, bumpA3 = 0.0, bumpGain = 0.0;
    /** Strength of the dynamic bias (0 at drive 0). */
    double biasAmount = 0.0;
    /** One-pole coefficient of the 10 ms level smoothers of the bias. */
    double levelSmoothing = 0.0;

    /** Designs the set for a processing rate (Hz; at least 1000 is used) and a drive in percent
        (0..100, clamped). */
    void prepare (double sampleRate, float drivePercent) noexcept;
};

} // namespace oracle
