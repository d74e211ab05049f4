#pragma once

// Small helpers shared by the chain's source files (audio thread; nothing here allocates).

#include <juce_audio_basics/juce_audio_basics.h>

#include <cmath>
#include <cstdint>
#include <cstring>

namespace chain
{
inline constexpr float kAudibleFloor = 1.0e-4f;
inline constexpr double kSlopeCrossfadeSeconds = 0.03;
inline constexpr double kSwitchCrossfadeSeconds = 0.02;

/** True for an infinity or a NaN (all exponent bits set); independent of compiler float modes. */
inline bool isNonFinite (float x) noexcept
{
    std::uint32_t bits;
    std::memcpy (&bits, &x, sizeof (bits));
    return (bits & 0x7f800000u) == 0x7f800000u;
}

/** Replaces every non-finite sample of the first numChannels by 0; true when there was one. */
inline bool sanitiseNonFinite (juce::AudioBuffer<float>& buffer, int numChannels, int numSamples) noexcept
{
    if (buffer.hasBeenCleared())
        return false;

    bool found = false;

    for (int channel = 0; channel < numChannels; ++channel)
    {
        const auto* read = buffer.getReadPointer (channel);
        bool channelHasNonFinite = false;

        for (int i = 0; i < numSamples; ++i)
            channelHasNonFinite |= isNonFinite (read[i]);

        if (channelHasNonFinite)
        {
            found = true;
            auto* data = buffer.getWritePointer (channel);

            for (int i = 0; i < numSamples; ++i)
                if (isNonFinite (data[i]))
                    data[i] = 0.0f;
        }
    }

    return found;
}

inline float gainFromDecibels (float dB) noexcept
{
    return dB > -100.0f ? std::pow (10.0f, dB / 20.0f) : 0.0f;
}

/** Sets a gain ramp's target from a level in dB; a non-finite level keeps the present target. */
inline void setGainTarget (juce::SmoothedValue<float>& ramp, float dB) noexcept
{
    if (std::isfinite (dB))
        ramp.setTargetValue (gainFromDecibels (dB));
}

/** Copies the first numSamples of numChannels, following the source's cleared flag. */
inline void copyChannels (juce::AudioBuffer<float>& destination, const juce::AudioBuffer<float>& source,
                          int numChannels, int numSamples) noexcept
{
    for (int channel = 0; channel < numChannels; ++channel)
        destination.copyFrom (channel, 0, source, channel, 0, numSamples);
}

/** Multiplies by a gain going linearly from g0 (first sample) towards g1 (reached after the chunk). */
inline void applyGainRamp (juce::AudioBuffer<float>& buffer, int numChannels, int numSamples, float g0,
                           float g1) noexcept
{
    if (buffer.hasBeenCleared() || (g0 == 1.0f && g1 == 1.0f))
        return;

    for (int channel = 0; channel < numChannels; ++channel)
    {
        auto* data = buffer.getWritePointer (channel);

        for (int i = 0; i < numSamples; ++i)
            data[i] *= g0 + (float) i * (g1 - g0) / (float) numSamples;
    }
}

/** The value a ramp will have after numSamples, without moving it. */
inline float valueAfter (const juce::SmoothedValue<float>& ramp, int numSamples) noexcept
{
    auto copy = ramp;
    return copy.skip (numSamples);
}

/** A ramp that is, or is heading, above silence. */
inline bool isAudible (const juce::SmoothedValue<float>& ramp) noexcept
{
    return ramp.getCurrentValue() > kAudibleFloor || ramp.getTargetValue() > kAudibleFloor;
}
} // namespace chain
