/*
 * Adds an octave of a detected fundamental to each of up to two channels, phase-locked to it. Each
 * sample is multiplied by the cosine and sine of an internal oscillator running at the
 * fundamental, and each product passes four cascaded one-pole stages, leaving a slowly moving
 * pair. The octave is rebuilt from that pair with the oscillator's doubled phase and scaled by an
 * amount that glides toward its target. The oscillator phase, the stages and the amount persist
 * between calls; prepare() sets the rate from which every coefficient in process() is derived.
 */
#include "dsp/HarmonicBias.h"
#include "dsp/ScalarMaths.h"

#include <algorithm>
#include <cmath>

namespace
{
constexpr double kTwoPi = 6.283185307179586476925286766559;
constexpr float kClearBelow = 0.00001f;     // amount under which, with no target, the state is cleared
constexpr float kAudibleAmount = 0.000001f; // amount under which nothing is added
constexpr double kAmountSeconds = 0.02;
} // namespace

void HarmonicBias::prepare (double sampleRate) noexcept
{
    // A non-positive rate falls back to 44.1 kHz, so the divisions by rate in process() stay
    // finite.
    rate = sampleRate > 0.0 ? sampleRate : 44100.0;
    reset();
}

void HarmonicBias::reset() noexcept
{
    for (auto& stages : demodulators)
        stages.fill (0.0f);

    phase = 0.0;
    amount = 0.0f;
}

bool HarmonicBias::isIdle() const noexcept
{
    if (amount != 0.0f || phase != 0.0)
        return false;

    for (const auto& stages : demodulators)
        for (const float value : stages)
            if (value != 0.0f)
                return false;

    return true;
}

float HarmonicBias::demodulationCutoff (float fundamental) noexcept
{
    // For example, 100 Hz gives 18 Hz, 10 Hz gives 1.8 clamped up to 4 Hz, and 1000 Hz gives 180
    // clamped down to 80 Hz.
    return juce::jlimit (4.0f, 80.0f, 0.18f * fundamental);
}

void HarmonicBias::process (juce::AudioBuffer<float>& buffer, int numSamples, int numChannels, float targetAmount,
                            float fundamental) noexcept
{
    numChannels = std::min ({ numChannels, buffer.getNumChannels(), 2 });
    numSamples = std::min (numSamples, buffer.getNumSamples());
    if (numChannels < 1 || numSamples < 1)
        return;

    float target = std::isfinite (targetAmount) ? juce::jlimit (0.0f, 1.0f, targetAmount) : 0.0f;
    // With the upper bound at 0.22 x rate, the octave stays below 0.44 x rate, under Nyquist.
    const bool inRange = fundamental > 20.0f && fundamental < 0.22 * rate;

    if (! inRange)
        target = 0.0f;

    // The buffer is left untouched here, and the cleared state makes isIdle() true.
    if (target <= 0.0f && amount <= kClearBelow)
    {
        reset();
        return;
    }

    // Out of range the oscillator stops and the pair is not filtered, so the added term is zero up
    // to rounding while the amount decays.
    const float k =
        inRange ? (float) (1.0 - scalar_maths::exp (-kTwoPi * demodulationCutoff (fundamental) / rate)) : 0.0f;
    const double step = inRange ? kTwoPi * fundamental / rate : 0.0;
    // This is a one-pole with a 20 ms time constant; at 48 kHz, g is about 1 - exp (-1 / 960),
    // roughly 0.00104 per sample.
    const float g = (float) (1.0 - scalar_maths::exp (-1.0 / (kAmountSeconds * rate)));

    float* channels[2] = { buffer.getWritePointer (0), numChannels > 1 ? buffer.getWritePointer (1) : nullptr };

    for (int i = 0; i < numSamples; ++i)
    {
        // The amount moves on every sample, even out of range, where the target is 0, so it only
        // decays.
        amount += (target - amount) * g;

        double sine = 0.0, cosine = 0.0;
        scalar_maths::sinCos (phase, sine, cosine);
        const float s1 = (float) sine;
        const float c1 = (float) cosine;
        // Double-angle identities: the octave's phase without two more calls.
        const float s2 = 2.0f * s1 * c1;
        const float c2 = c1 * c1 - s1 * s1;

        if (inRange)
        {
            phase += step;
            // Because step stays below 0.44 pi, one subtraction is enough to wrap the phase.
            if (phase > kTwoPi)
                phase -= kTwoPi;
        }

        for (int channel = 0; channel < numChannels; ++channel)
        {
            float& sample = channels[channel][i];
            const float x = std::isfinite (sample) ? sample : 0.0f;
            float u = x * c1;
            float v = x * s1;

            if (k > 0.0f)
            {
                auto& stages = demodulators[(size_t) channel];
                for (int s = 0; s < kStages; ++s)
                {
                    stages[(size_t) s] += (u - stages[(size_t) s]) * k;
                    u = stages[(size_t) s];
                    stages[(size_t) (kStages + s)] += (v - stages[(size_t) (kStages + s)]) * k;
                    v = stages[(size_t) (kStages + s)];
                }
            }

            // The magnitude is divided out below, so the octave's level follows the fundamental's
            // amplitude linearly. The 1e-16 floor skips the division when the pair is near zero.
            const double m = (double) u * u + (double) v * v;

            if (amount > kAudibleAmount && m > 1.0e-16)
            {
                const double octave = (2.0 * u * v * c2 + ((double) v * v - (double) u * u) * s2) * 2.0 / std::sqrt (m);
                sample = (float) (x + octave * amount);
            }
            else if (x != sample)
            {
                sample = x; // a non-finite sample leaves as silence
            }
        }
    }
}
