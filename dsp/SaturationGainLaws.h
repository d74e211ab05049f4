#pragma once

#include <algorithm>
#include <cmath>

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
[[nodiscard]] inline float dynamicsGain (float knob, float fastEnvelope, float slowEnvelope, bool ampLaw) noexcept
{
    const auto k = std::clamp ((knob - 0.5f) * 2.0f, -1.0f, 1.0f);
    const auto absK = std::abs (k);

    auto transient = std::max (fastEnvelope - slowEnvelope, 0.0f) / (slowEnvelope + 0.025f);
    transient = transient / (transient + 1.0f);
    const auto level = slowEnvelope / (slowEnvelope + 0.35f);

    if (ampLaw)
    {
        const auto up = k < 0.0f ? (1.0f - 0.8f * absK) * 1.15f : 1.2f * k + 1.15f;
        const auto down = k < 0.0f ? 0.95f * absK + 0.22f : (1.0f - 0.7f * k) * 0.22f;
        return std::clamp ((1.0f + up * transient) / (1.0f + down * level), 0.35f, 2.6f);
    }

    if (k < -0.0001f)
        return std::max (0.38f, (1.0f - 0.45f * absK * transient) / (1.0f + 1.45f * absK * level));

    if (k > 0.0001f)
        return std::min (2.5f, (1.0f + 1.4f * k * transient) * (1.0f + 0.3f * k * level));

    return 1.0f;
}

/**
    True when dynamicsGain() returns exactly 1 for this knob whatever the envelopes: the normal
    law (ampLaw false) at the neutral position (within 0.00005 of 0.5). The band skips the law
    then.
*/
[[nodiscard]] inline bool isNeutralDynamics (float knob, bool ampLaw) noexcept
{
    const auto k = (knob - 0.5f) * 2.0f;
    return ! ampLaw && ! (k < -0.0001f) && ! (k > 0.0001f);
}
