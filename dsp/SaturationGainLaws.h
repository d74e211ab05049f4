#pragma once

#include <algorithm>
#include <cmath>

#include <xmmintrin.h>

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

/**
    dynamicsGain() for up to four envelope pairs at once, one per SSE lane (the band runs its two
    channels in lanes 0 and 1): every lane takes the scalar law's operations in the same order, so
    each lane's gain is the scalar result, bit for bit. Audio thread.
*/
[[nodiscard]] inline __m128 dynamicsGainLanes (float knob, __m128 fastEnvelope, __m128 slowEnvelope,
                                               bool ampLaw) noexcept
{
    const auto k = std::clamp ((knob - 0.5f) * 2.0f, -1.0f, 1.0f);
    const auto absK = std::abs (k);
    const auto one = _mm_set1_ps (1.0f);

    // std::max (a, b) and std::min (a, b) keep a on ties and on NaN: so do _mm_max_ps (b, a) and
    // _mm_min_ps (b, a).
    auto transient = _mm_div_ps (_mm_max_ps (_mm_setzero_ps(), _mm_sub_ps (fastEnvelope, slowEnvelope)),
                                 _mm_add_ps (slowEnvelope, _mm_set1_ps (0.025f)));
    transient = _mm_div_ps (transient, _mm_add_ps (transient, one));
    const auto level = _mm_div_ps (slowEnvelope, _mm_add_ps (slowEnvelope, _mm_set1_ps (0.35f)));

    if (ampLaw)
    {
        const auto up = k < 0.0f ? (1.0f - 0.8f * absK) * 1.15f : 1.2f * k + 1.15f;
        const auto down = k < 0.0f ? 0.95f * absK + 0.22f : (1.0f - 0.7f * k) * 0.22f;
        const auto gain = _mm_div_ps (_mm_add_ps (one, _mm_mul_ps (_mm_set1_ps (up), transient)),
                                      _mm_add_ps (one, _mm_mul_ps (_mm_set1_ps (down), level)));
        return _mm_min_ps (_mm_set1_ps (2.6f), _mm_max_ps (_mm_set1_ps (0.35f), gain));
    }

    if (k < -0.0001f)
    {
        const auto gain = _mm_div_ps (_mm_sub_ps (one, _mm_mul_ps (_mm_set1_ps (0.45f * absK), transient)),
                                      _mm_add_ps (one, _mm_mul_ps (_mm_set1_ps (1.45f * absK), level)));
        return _mm_max_ps (gain, _mm_set1_ps (0.38f));
    }

    if (k > 0.0001f)
    {
        const auto gain = _mm_mul_ps (_mm_add_ps (one, _mm_mul_ps (_mm_set1_ps (1.4f * k), transient)),
                                      _mm_add_ps (one, _mm_mul_ps (_mm_set1_ps (0.3f * k), level)));
        return _mm_min_ps (gain, _mm_set1_ps (2.5f));
    }

    return one;
}

/** How a knob position shapes dynamicsGain(): the form of the law and its two factors (on the
    transient and on the level term), formed as dynamicsGainLanes() forms them. */
struct DynamicsLaw
{
    enum class Form
    {
        neutral,
        cut,
        lift,
        amp
    };

    Form form = Form::neutral;
    float onTransient = 0.0f, onLevel = 0.0f;
};

[[nodiscard]] inline DynamicsLaw dynamicsLawAt (float knob, bool ampLaw) noexcept
{
    const auto k = std::clamp ((knob - 0.5f) * 2.0f, -1.0f, 1.0f);
    const auto absK = std::abs (k);

    if (ampLaw)
        return { DynamicsLaw::Form::amp, k < 0.0f ? (1.0f - 0.8f * absK) * 1.15f : 1.2f * k + 1.15f,
                 k < 0.0f ? 0.95f * absK + 0.22f : (1.0f - 0.7f * k) * 0.22f };

    if (k < -0.0001f)
        return { DynamicsLaw::Form::cut, 0.45f * absK, 1.45f * absK };

    if (k > 0.0001f)
        return { DynamicsLaw::Form::lift, 1.4f * k, 0.3f * k };

    return {};
}

/**
    dynamicsGainLanes() over the steps of a pass, two steps per SSE register, so that the law's
    divisions for successive steps share instructions. For step i, fast[2 i] and fast[2 i + 1]
    hold the left and right fast followers, slow[2 i] and slow[2 i + 1] the slow ones (both
    16-byte aligned) and knob[i] the knob (read only when steadyKnob is false: otherwise knob[0]
    holds for every step); the left and right gains go to gains[2 i] and gains[2 i + 1]. Each
    gain is the scalar law's, bit for bit. Audio thread.
*/
inline __attribute__ ((always_inline)) void dynamicsGainPass (const float* knob, bool steadyKnob, const float* fast,
                                                              const float* slow, int steps, bool ampLaw,
                                                              float* gains) noexcept
{
    using Form = DynamicsLaw::Form;
    const auto one = _mm_set1_ps (1.0f);
    const auto steadyLaw = dynamicsLawAt (knob[0], ampLaw);

    for (int i = 0; i < steps; i += 2)
    {
        const auto j = std::min (i + 1, steps - 1);
        const auto firstFast = _mm_castsi128_ps (_mm_loadl_epi64 (reinterpret_cast<const __m128i*> (fast + 2 * i)));
        const auto firstSlow = _mm_castsi128_ps (_mm_loadl_epi64 (reinterpret_cast<const __m128i*> (slow + 2 * i)));
        const auto secondFast = _mm_castsi128_ps (_mm_loadl_epi64 (reinterpret_cast<const __m128i*> (fast + 2 * j)));
        const auto secondSlow = _mm_castsi128_ps (_mm_loadl_epi64 (reinterpret_cast<const __m128i*> (slow + 2 * j)));
        const auto lawFirst = steadyKnob ? steadyLaw : dynamicsLawAt (knob[i], ampLaw);
        const auto lawSecond = steadyKnob ? steadyLaw : dynamicsLawAt (knob[j], ampLaw);
        __m128 gain;

        if (lawFirst.form == lawSecond.form)
        {
            // Lanes 0 and 1 step i, lanes 2 and 3 step j.
            const auto fastLanes = _mm_movelh_ps (firstFast, secondFast);
            const auto slowLanes = _mm_movelh_ps (firstSlow, secondSlow);
            const auto onTransient =
                _mm_setr_ps (lawFirst.onTransient, lawFirst.onTransient, lawSecond.onTransient, lawSecond.onTransient);
            const auto onLevel = _mm_setr_ps (lawFirst.onLevel, lawFirst.onLevel, lawSecond.onLevel, lawSecond.onLevel);

            auto transient = _mm_div_ps (_mm_max_ps (_mm_setzero_ps(), _mm_sub_ps (fastLanes, slowLanes)),
                                         _mm_add_ps (slowLanes, _mm_set1_ps (0.025f)));
            transient = _mm_div_ps (transient, _mm_add_ps (transient, one));
            const auto level = _mm_div_ps (slowLanes, _mm_add_ps (slowLanes, _mm_set1_ps (0.35f)));

            switch (lawFirst.form)
            {
                case Form::amp:
                    gain = _mm_div_ps (_mm_add_ps (one, _mm_mul_ps (onTransient, transient)),
                                       _mm_add_ps (one, _mm_mul_ps (onLevel, level)));
                    gain = _mm_min_ps (_mm_set1_ps (2.6f), _mm_max_ps (_mm_set1_ps (0.35f), gain));
                    break;
                case Form::cut:
                    gain = _mm_div_ps (_mm_sub_ps (one, _mm_mul_ps (onTransient, transient)),
                                       _mm_add_ps (one, _mm_mul_ps (onLevel, level)));
                    gain = _mm_max_ps (gain, _mm_set1_ps (0.38f));
                    break;
                case Form::lift:
                    gain = _mm_mul_ps (_mm_add_ps (one, _mm_mul_ps (onTransient, transient)),
                                       _mm_add_ps (one, _mm_mul_ps (onLevel, level)));
                    gain = _mm_min_ps (gain, _mm_set1_ps (2.5f));
                    break;
                case Form::neutral:
                default:
                    gain = one;
                    break;
            }
        }
        else
        {
            // A knob gliding across a change of form: one step at a time.
            gain = _mm_movelh_ps (dynamicsGainLanes (knob[i], firstFast, firstSlow, ampLaw),
                                  dynamicsGainLanes (knob[j], secondFast, secondSlow, ampLaw));
        }

        _mm_storel_pi (reinterpret_cast<__m64*> (gains + 2 * i), gain);

        if (j > i)
            _mm_storeh_pi (reinterpret_cast<__m64*> (gains + 2 * j), gain);
    }
}
