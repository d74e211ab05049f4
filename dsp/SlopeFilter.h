#pragma once

#include <juce_dsp/juce_dsp.h>

#include <array>
#include <cstdint>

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

    /** As updateCoefficients(), with the warped gain already computed (tan (pi x cutoff / sampleRate)
        rounded to single precision). */
    void updateCoefficients (float warpedGain) noexcept;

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

    The sections are topology-preserving first-order and state-variable filters whose arithmetic
    is that of juce::dsp::FirstOrderTPTFilter and juce::dsp::StateVariableTPTFilter, with the
    state held here: processSplit() runs the low and the high chain of both channels together in
    the four lanes of one SSE2 register, each lane doing exactly what the one-channel chain does.
    Like the framework sections, every processing call ends by snapping states within 1e-8 of
    zero to zero.

    Plain data: copying and swapping never allocate, so filters can move between the active and
    the fade-out side of a crossfade while audio runs. Everything but prepare() runs on the audio
    thread.
*/
class SlopeFilter
{
public:
    /** Number of selectable slopes (6, 12, 24, 36, 48 dB/oct). */
    static constexpr int numSlopes = 5;

    /** Creates an untuned filter: no sections in use, getSlopeIndex() is -1. */
    SlopeFilter() = default;

    /**
        Prepares every section for the spec's rate (44100 Hz when not positive) as one channel and
        clears all states. Keeps the tuning; call setSlopeAndCutoff() afterwards.
        Set-up thread.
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
        Does what setSlopeAndCutoff (sampleRate, cutoff, slope) would do, copying the coefficients
        from tuned (which those same arguments just tuned) when both filters run at the same rates,
        so that the channels of a set share one tangent. States clear on a slope change as there.
        Audio thread; no allocation.
    */
    void setSlopeAndCutoffLike (const SlopeFilter& tuned, double sampleRate, float cutoff, int slope) noexcept;

    /**
        Moves the cutoff (Hz) and keeps the slope in force and all states. Does nothing while the
        filter is untuned (getSlopeIndex() < 0). Audio thread; no allocation.
    */
    void retuneCutoff (double sampleRate, float cutoff) noexcept;

    /**
        Moves the cutoff (Hz) of only the sections the all-pass chain runs, with the arithmetic of
        retuneCutoff(); the other sections keep their tuning until the next retuneCutoff(). For a
        per-sample glide of the all-pass, which ends with a full retune. Audio thread.
    */
    void retuneAllPassCutoff (double sampleRate, float cutoff) noexcept;

    /**
        Does what retuneAllPassCutoff() with tuned's last arguments would do, by copying tuned's
        all-pass coefficients when both filters share slope and rates (the same inputs give the
        same coefficients), else by retuning to (sampleRate, cutoff). Audio thread.
    */
    void retuneAllPassLike (const SlopeFilter& tuned, double sampleRate, float cutoff) noexcept;

    /** Low-pass chain, in place on a one-channel block. Audio thread. */
    void processLowBand (const juce::dsp::ProcessContextReplacing<float>& context) noexcept;

    /** High-pass chain, in place on a one-channel block. Audio thread. */
    void processHighBand (const juce::dsp::ProcessContextReplacing<float>& context) noexcept;

    /** All-pass chain matching the phase of the recombined pair, in place on a one-channel block. Audio thread. */
    void processAllPass (const juce::dsp::ProcessContextReplacing<float>& context) noexcept;

    /** All-pass chain on numSamples samples in place. Audio thread. */
    void processAllPass (float* samples, int numSamples) noexcept;

    /**
        Splits numChannels (1 or 2) channels at once: channel c's filter runs its low chain from
        input[c] into low[c] and its high chain from input[c] into high[c], exactly as
        processLowBand() and processHighBand() would. low[c] may be input[c] (in place); high[c]
        must be another buffer. Audio thread; no allocation.
    */
    static void processSplit (SlopeFilter* const* filters, int numChannels, const float* const* input,
                              float* const* low, float* const* high, int numSamples) noexcept;

    /** The filters of one all-pass stage: channel 0 and channel 1 (ignored with one channel). */
    using AllPassStage = std::array<SlopeFilter*, 2>;

    /** Most all-pass stages that run one after the other in processAllPassStages(). */
    static constexpr int maxAllPassStages = 2;

    /**
        True when processAllPassStages() (gliding false) or glideAllPassStages() (gliding true)
        can run these stages: at most maxAllPassStages, 1 or 2 channels, and within each stage both
        channels' filters run the same sections. A glide also needs both channels' filters of a stage
        to share slope, rates and resonances (so they compute the same coefficients) and
        sampleRate to be the filters' rate. Audio thread.
    */
    static bool canRunAllPassStages (const AllPassStage* stages, int numStages, int numChannels, double sampleRate,
                                     bool gliding) noexcept;

    /**
        Channel c of samples passes in place through the all-pass chains of stages[0][c],
        stages[1][c], ... in that order, exactly as processAllPass() filter by filter would; both
        channels (and all sections) run together in the lanes of one SSE2 register.
        Needs canRunAllPassStages (..., false). Audio thread; no allocation.
    */
    static void processAllPassStages (const AllPassStage* stages, int numStages, float* const* samples, int numChannels,
                                      int numSamples) noexcept;

    /**
        As processAllPassStages() while the stages glide: before sample i, stage s is retuned as
        retuneAllPassCutoff (sampleRate, cutoffs[s][i]) on channel 0 followed by
        retuneAllPassLike() on channel 1 would, and sample i then runs as a one-sample
        processAllPass() call. One tangent per stage and sample serves both channels.
        Needs canRunAllPassStages (..., true). Audio thread; no allocation.
    */
    static void glideAllPassStages (const AllPassStage* stages, int numStages, float* const* samples, int numChannels,
                                    int numSamples, const float* const* cutoffs, double sampleRate) noexcept;

    /**
        Exchanges the complete contents (coefficients, states, counts, slope) of two filters:
        afterwards each continues exactly where the other left off. Audio thread; no allocation.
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
    /** Coefficients of a state-variable section: g = tan (pi fc / fs), R2 = 1 / Q, h = 1 / (1 + R2 g + g^2). */
    struct SectionCoefficients
    {
        float g = 0.0f, r2 = 1.0f, h = 1.0f;
    };

    enum class Chain
    {
        low,
        high
    };

    template<bool gliding>
    static void runAllPassStages (const AllPassStage* stages, int numStages, float* const* samples, int numChannels,
                                  int numSamples, const float* const* cutoffs) noexcept;

    template<int layout0, int layout1, bool gliding>
    static void runAllPassLanes (const AllPassStage* stages, float* const* samples, int numChannels, int numSamples,
                                 const float* const* cutoffs) noexcept;

    void processChain (Chain chain, float* samples, int numSamples) noexcept;
    void snapStatesToZero (Chain chain) noexcept;

    double sampleRate = 44100.0;
    /** The cutoff of the sections in Hz (after clamping). */
    float cutoffHz = 1000.0f;
    /** G = g / (1 + g) of the first-order sections. */
    float firstOrderG = 0.0f;
    std::array<SectionCoefficients, 4> sections {};
    std::array<float, 2> lowFirstOrderState {}, highFirstOrderState {}, allPassFirstOrderState {};
    std::array<float, 4> lowState1 {}, lowState2 {}, highState1 {}, highState2 {};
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
