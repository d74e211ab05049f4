// Frozen copy of the engine code as it was before the speed work: the reference that the
// optimised code is tested against (tests/dsp/OptimisedEngineEqualityTests.cpp). Do not change.
#pragma once

#include <juce_dsp/juce_dsp.h>

#include <array>
#include <cstdint>

namespace oracle
{

/**
    Second-order all-pass section in state-variable form, one channel.

    H(s) = (s^2 - s / q + 1) / (s^2 + s / q + 1), prewarped so that the phase passes -180 degrees
    exactly at the cutoff. Plain data so that it copies and swaps without allocating.
*/
struct AllPassSection
{
    /** Rate in Hz the coefficients are computed for. */
    double sampleRate = 44100.0;
    /** Centre frequency in Hz. */
    float cutoff = 1000.0f;
    /** Quality factor. */
    float q = 0.70710677f;
    /** Warped gain g = tan (pi x cutoff / sampleRate). */
    float gain = 0.0f;
    /** R = 1 / q. */
    float damping = 1.0f;
    /** h = 1 / (1 + R g + g g). */
    float normaliser = 1.0f;
    /** Integrator states. */
    float state1 = 0.0f, state2 = 0.0f;

    /** Recomputes gain, damping and normaliser from cutoff, q and sampleRate. Any thread; no allocation. */
    void updateCoefficients() noexcept;

    /** Clears the integrator states. Audio thread; no allocation. */
    void reset() noexcept { state1 = state2 = 0.0f; }

    /** Runs one sample through the section and returns the all-passed sample. Audio thread. */
    float processSample (float x) noexcept
    {
        const auto g = gain;
        const auto v = (x - (damping + g) * state1 - state2) * normaliser * g;
        const auto bandPass = v + state1;
        state1 = v + bandPass;
        state2 = g * bandPass + state2 + g * bandPass;
        return x - 2.0f * damping * bandPass;
    }
};

//==============================================================================
/**
    One channel of one zero-latency crossover split with a selectable slope.

    For a cutoff and a slope of 6, 12, 24, 36 or 48 dB/oct (index 0 to 4) it runs, in place on a
    one-channel block, the low-pass chain, the high-pass chain, or the all-pass whose phase equals
    that of the recombined pair (to phase-align bands that did not pass through this split).
    From 12 dB/oct up the low and high chains are squared Butterworth responses
    (Linkwitz-Riley); 6 dB/oct is a single first-order pair.

    The recombined pair is flat: low + high equals the all-pass at 6, 24 and 48 dB/oct, and
    low - high equals it at 12 and 36 dB/oct (see getPolarity()).

    Threads: prepare() may allocate and runs before processing; everything else runs on the audio
    thread and never allocates. Copy assignment between two prepared filters and swap() are
    allocation-free, so filters can move between the active and the fade-out side of a crossfade
    while audio runs.
*/
class SlopeFilter
{
public:
    /** Number of selectable slopes (6, 12, 24, 36, 48 dB/oct). */
    static constexpr int numSlopes = 5;

    /** Creates an untuned filter: no sections in use, getSlopeIndex() is -1. */
    SlopeFilter() = default;

    SlopeFilter (const SlopeFilter&) = default;
    SlopeFilter (SlopeFilter&&) noexcept = default;
    /** Copies coefficients, states, counts and slope. Allocation-free when both filters are prepared. */
    SlopeFilter& operator= (const SlopeFilter&) = default;
    SlopeFilter& operator= (SlopeFilter&&) noexcept = default;
    ~SlopeFilter() = default;

    /**
        Prepares every section for the spec's rate (44100 Hz when not positive) as one channel and
        clears all states. Keeps the tuning; call setSlopeAndCutoff() afterwards.
        Set-up thread; allocates.
    */
    void prepare (const juce::dsp::ProcessSpec& spec);

    /** Clears the states of every section; coefficients and slope stay. Audio thread; no allocation. */
    void reset() noexcept;

    /**
        Tunes the filter.

        @param sampleRate  rate in Hz used for the upper cutoff clamp (0.49 x rate); 44100 when not positive
        @param cutoff      cutoff in Hz, clamped to 20 Hz .. 0.49 x sampleRate
        @param slope       slope index 0 to 4 (6, 12, 24, 36, 48 dB/oct), clamped to that range

        A slope different from the one in force clears every state; a cutoff-only retune keeps them.
        Audio thread; no allocation.
    */
    void setSlopeAndCutoff (double sampleRate, float cutoff, int slope) noexcept;

    /**
        Moves the cutoff (Hz) and keeps the slope in force and all states. Does nothing while the
        filter is untuned (getSlopeIndex() < 0). Audio thread; no allocation.
    */
    void retuneCutoff (double sampleRate, float cutoff) noexcept;

    /** Low-pass chain, in place on a one-channel block. Audio thread. */
    void processLowBand (const juce::dsp::ProcessContextReplacing<float>& context) noexcept;

    /** High-pass chain, in place on a one-channel block. Audio thread. */
    void processHighBand (const juce::dsp::ProcessContextReplacing<float>& context) noexcept;

    /** All-pass chain matching the phase of the recombined pair, in place on a one-channel block. Audio thread. */
    void processAllPass (const juce::dsp::ProcessContextReplacing<float>& context) noexcept;

    /**
        Exchanges the complete contents (coefficients, states, counts, slope) of two filters by
        swapping their members: afterwards each continues exactly where the other left off.
        Audio thread; no allocation.
    */
    void swap (SlopeFilter& other) noexcept;

    /**
        Swaps with other, then clears the states of this filter. Use it to hand the running filter
        to the fade-out side of a slope crossfade: other keeps running with its state, while this
        filter (which becomes active) starts from silence even if it already holds the new slope.
        Audio thread; no allocation.
    */
    void swapAndReset (SlopeFilter& other) noexcept;

    /** The slope index 0 to 4 in force, or -1 before the first tuning. */
    [[nodiscard]] int getSlopeIndex() const noexcept { return slopeIndex; }

    /** The cutoff in Hz applied by the last tuning (after clamping); 0 before the first tuning. */
    [[nodiscard]] float getCutoffFrequency() const noexcept;

    /**
        Sign with which the high output enters the flat recombination: -1 at 12 and 36 dB/oct
        (low - high is the all-pass), +1 otherwise (also when untuned).
    */
    [[nodiscard]] float getPolarity() const noexcept { return polarityForSlope (slopeIndex); }

    /** The recombination sign of a slope index: -1 for 1 and 3, +1 for anything else. */
    [[nodiscard]] static constexpr float polarityForSlope (int slope) noexcept
    {
        return (slope == 1 || slope == 3) ? -1.0f : 1.0f;
    }

private:
    using FirstOrder = juce::dsp::FirstOrderTPTFilter<float>;
    using SecondOrder = juce::dsp::StateVariableTPTFilter<float>;

    static juce::dsp::AudioBlock<float>
    firstChannel (const juce::dsp::ProcessContextReplacing<float>& context) noexcept;

    std::array<FirstOrder, 2> lowFirstOrder;
    std::array<FirstOrder, 2> highFirstOrder;
    std::array<FirstOrder, 2> allPassFirstOrder;
    std::array<SecondOrder, 4> lowSections;
    std::array<SecondOrder, 4> highSections;
    std::array<AllPassSection, 4> allPassSections;
    std::int32_t firstOrderCount = 0;
    std::int32_t secondOrderCount = 0;
    std::array<float, 4> sectionQ {};
    std::int32_t slopeIndex = -1;
};

/** Exchanges two filters without allocating (see SlopeFilter::swap). */
inline void swap (SlopeFilter& a, SlopeFilter& b) noexcept
{
    a.swap (b);
}

} // namespace oracle
