// Frozen copy of the engine code as it was before the speed work: the reference that the
// optimised code is tested against (tests/dsp/OptimisedEngineEqualityTests.cpp). Do not change.
#pragma once

namespace oracle
{

/**
    The gain laws shared by the saturation characters: the drive law of each mode and the two
    dynamics laws. Pure single-precision functions, safe on the audio thread.

    Modes: 0 "Hard Clip", 1 "Warm Tape", 2 "Tube", 3 "Wavefolder", 4 "GuitarBoost1", 5 "Amp2".
*/

/**
    Linear drive gain of a mode for a drive in percent.

    Modes 0 and 3 rise exponentially from 1.005 at 0 % to 64 at 100 %, mode 1 from 1 to 63.68 (its
    curve adds the factor 1.005 itself) and mode 2 from 1.005 to 30; these clamp the drive to 0..100.
    The amp models take the drive unclamped as +0.4 dB (mode 4) or +0.36 dB (mode 5) per percent.
    Modes outside 0..5 are clamped.
*/
[[nodiscard]] float driveGainForMode (float drivePercent, int mode) noexcept;

/**
    Gain of the band dynamics control for one sample.

    knob is the dynamics percent / 100 (0.5 is neutral); fastEnvelope and slowEnvelope are the
    band's envelope followers of the driven signal. Below 0.5 the normal law (ampLaw false) lowers
    the gain on transients and loud passages, above 0.5 it raises both; it returns exactly 1 at
    neutral and stays within 0.38..2.5. The amp law (ampLaw true, "Amp2") always lifts transients,
    more as the knob rises, and is limited to 0.35..2.6.
*/
[[nodiscard]] float dynamicsGain (float knob, float fastEnvelope, float slowEnvelope, bool ampLaw) noexcept;

} // namespace oracle
