#pragma once

#include "dsp/Biquad.h"

#include <array>
#include <cstdint>

/** Number of second-order sections an amp-model character can run ("Amp2" uses all seven). */
inline constexpr int kAmpStageCount = 7;

/**
    The per-channel history of one saturated band: shaper anti-aliasing state, the high-frequency
    correction, the envelope followers, every character filter's state and the harmonic
    post-filter states. Plain value; all fields are 0 after clear(). Audio thread.
*/
struct SaturatorChannelState
{
    /** Previous input (x1) and antiderivative (F1) of the mode's main shaper. */
    double shaperPrevInput = 0.0, shaperPrevIntegral = 0.0;
    /** Previous input and antiderivative of the second shaper of "GuitarBoost1" (its clip stage). */
    double clipPrevInput = 0.0, clipPrevIntegral = 0.0;
    /** Previous extrapolated centre and previous slope of the high-frequency correction. */
    double hfCenter = 0.0, hfPrevSlope = 0.0;
    /** Fast and slow envelope followers of the driven signal (linear amplitude). */
    float fastEnvelope = 0.0f, slowEnvelope = 0.0f;
    /** First and second states of the amp-model sections, by stage number. Kept in double
        precision: the low sections sit very close to the unit circle at eight times 192 kHz. */
    std::array<double, kAmpStageCount> ampS1 {}, ampS2 {};
    /** s1, s2 of the "Warm Tape" pre-emphasis, then s1, s2 of its de-emphasis. */
    std::array<double, 4> emphasisState {};
    /** s1, s2 of the "Tube" preCut, postShelf, preBoost and postBoost equalisers, in this order. */
    std::array<double, 8> characterEqState {};
    /** s1, s2 of the "Tube" presence peak, air shelf and high-pass, then the two integrator
        states of its low bell. */
    std::array<double, 8> characterState {};
    /** Level detector of the "Tube" dynamic bias: previous input, smoothed square and smoothed
        square of the sample-to-sample difference. */
    double biasPrevOutput = 0.0, biasMeanSquare = 0.0, biasDiffMeanSquare = 0.0;
    /** States of the harmonic high-pass and low-pass post-filters. */
    float harmonicHighpassS1 = 0.0f, harmonicHighpassS2 = 0.0f;
    float harmonicLowpassS1 = 0.0f, harmonicLowpassS2 = 0.0f;

    /** Sets every field to 0. Audio thread. */
    void clear() noexcept { *this = SaturatorChannelState {}; }
};

/** The history of both channels of a saturated band. */
struct SaturatorState
{
    std::array<SaturatorChannelState, 2> channels;

    /** Clears both channel states. Audio thread. */
    void clear() noexcept
    {
        for (auto& channel : channels)
            channel.clear();
    }
};

/** Generator state that no xorshift sequence may hold; also the replacement for a state of 0. */
inline constexpr std::uint32_t kDefaultNoiseState = 0xa341316cu;

/**
    One channel of a character's base-rate stage: the filter states of the "Warm Tape" tone stage
    and the state of a 32-bit xorshift generator (never 0 once stepped). "Tube" uses only the
    generator.
*/
struct ToneNoiseState
{
    std::array<double, 8> filterState {};
    std::uint32_t rngState = kDefaultNoiseState;

    /** The "Warm Tape" tone sections as last designed, for the rate in designRate (Hz; 0 before
        the first design). Kept so that the sections are designed again only when the rate changes. */
    struct ToneDesign
    {
        double designRate = 0.0;
        BiquadCoefficientsD highPass, presence, shelf;
        /** a1, a2, a3 and gain of the 41 Hz state-variable bell. */
        std::array<double, 4> bell {};
    };

    ToneDesign design;
};

/** The tone or noise records of both channels of a band. */
using ToneNoiseChannels = std::array<ToneNoiseState, 2>;

/** Writes the harmonic low-pass states into a channel state when the filter ran, else zeroes them. */
inline void storeLowpassState (SaturatorChannelState& state, float s1, float s2, bool active) noexcept
{
    state.harmonicLowpassS1 = active ? s1 : 0.0f;
    state.harmonicLowpassS2 = active ? s2 : 0.0f;
}
