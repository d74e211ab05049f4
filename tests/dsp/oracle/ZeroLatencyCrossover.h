// Frozen copy of the engine code as it was before the speed work: the reference that the
// optimised code is tested against (tests/dsp/OptimisedEngineEqualityTests.cpp). Do not change.
#pragma once

#include "dsp/oracle/SlopeFilter.h"
#include "dsp/SwitchCrossfade.h"

#include <juce_audio_basics/juce_audio_basics.h>

#include <array>
#include <atomic>
#include <cstdint>

namespace oracle
{

/**
    The zero-latency band splitter: one to four bands from cascades of SlopeFilter splits, with
    gliding split frequencies, all-pass phase alignment of the lower bands and a 30 ms crossfade
    when a slope changes.

    With four bands the bands are b0 = L1 x, b1 = L2 H1 x, b2 = L3 H2 H1 x and b3 = H3 H2 H1 x.
    After processAllpassCompensation() (band 0 through the all-pass of split 2 and, with four
    bands, of split 3; band 1 through that of split 3) the signed sum
    b0 + s1 b1 + s1 s2 b2 + s1 s2 s3 b3 is an all-pass, where s_k is getSplitSign().

    The split frequencies are held as natural logarithms of Hz in linear smoothers: a glide is
    exponential in Hz. The caller sets their targets (getNormalSplitSmoother(),
    getHarmonicSplitSmoother()) and which splits follow the fundamental
    (setHarmonicSplitEngaged()); split 1 then follows harmonic smoother 0, split 2 harmonic
    smoother 1, and split 3 exists only while engaged.

    Per chunk the owner of the slope crossfade record (getSlopeCrossfade()) starts its block
    before processCrossover() and finishes it afterwards, as every switch crossfade of the chain.

    Threads: prepare() runs on the set-up thread and may allocate; everything else runs on the
    audio thread and never allocates or locks.
*/
class ZeroLatencyCrossover
{
public:
    static constexpr int maxChannels = 2;
    static constexpr int maxBands = 4;
    static constexpr int numSplits = 3;
    /** Sub-block length while an engaged harmonic split glides, and otherwise (samples). */
    static constexpr int fastSubBlockLength = 8;
    static constexpr int normalSubBlockLength = 32;
    /** Length of the slope-change crossfade in seconds. */
    static constexpr double slopeCrossfadeSeconds = 0.03;
    /** The slope index every harmonic split uses (48 dB/oct). */
    static constexpr int harmonicSlope = 4;

    using FilterSet = std::array<SlopeFilter, maxChannels>;
    using BandBuffers = std::array<juce::AudioBuffer<float>, maxBands>;
    using SplitSmoother = juce::SmoothedValue<float, juce::ValueSmoothingTypes::Linear>;
    /** Split frequencies in Hz published for other threads (relaxed single-writer atomics). */
    using PublishedSplits = std::array<std::atomic<float>, numSplits>;

    /** Which side of the slope crossfade: the running sets, or the old sets fading out. */
    enum class Side
    {
        main,
        fadeOut
    };

    /** The four filter sets of each side. */
    enum class SetId
    {
        split1,
        split2,
        split3,
        split3AllPass
    };

    ZeroLatencyCrossover() = default;

    //==============================================================================
    /**
        Prepares and tunes all eight filter sets for both channels (split 1 sets to split1Hz at
        slope1, the others to split2Hz at slope2), sizes the input copy to numChannels x
        maximumBlockSize, sets the split ramps (40 ms normal, 15 ms harmonic) and jumps them to
        ln split1Hz, ln split2Hz (harmonic: ln split1Hz, ln split2Hz, ln split2Hz), clears the
        harmonic flags, records the applied splits and slopes and stops the slope crossfade.

        @param sampleRate        Hz; 44100 when not positive
        @param maximumBlockSize  largest chunk in samples
        @param numChannels       1 or 2
        @param split1Hz, split2Hz  initial split frequencies, already clamped by the caller
        @param slope1, slope2    slope indices 0 to 4

        Set-up thread; allocates.
    */
    void prepare (double sampleRate, int maximumBlockSize, int numChannels, float split1Hz, float split2Hz, int slope1,
                  int slope2);

    /** Clears the states of all eight sets (both channels) and stops the slope crossfade.
        Smoothers, harmonic flags and tuning stay. Audio or set-up thread; no allocation. */
    void reset() noexcept;

    /** Clears the states of the four main sets, keeping their tuning (entering zero-latency mode
        from linear phase). Audio thread; no allocation. */
    void resetMainSets() noexcept;

    //==============================================================================
    /**
        Splits a chunk into bands.

        Copies channel c of input into band buffers 0 .. bands - 1, then cuts the chunk into
        sub-blocks (8 samples while an engaged harmonic split glides, else 32; the last may be
        shorter); for each it retunes (updateCrossoverFilters()), splits the main side and, while
        the slope crossfade runs, splits the chunk's input on the old side into the fade-out
        band buffers and marks the crossfade as advanced.

        @param input              the chunk (read only); at least numChannels x numSamples
        @param numSamples         samples in the chunk, at most the prepared block size
        @param numChannels        channels to process (at most 2)
        @param bands              1 to 4
        @param advanceSmoothers   move the split smoothers along with the audio
        @param fullTune           apply slopes and start slope crossfades (false: only move cutoffs)
        @param slope1, slope2     slope indices of splits 1 and 2, read once per chunk
        @param crossoverModeCrossfadeActive  a crossover-mode crossfade runs: no slope crossfade starts
        @param bandBuffers        the band outputs, each at least numChannels x numSamples
        @param fadeOutBandBuffers the old side's band outputs while the slope crossfade runs
        @param published          receives the split frequencies of each sub-block (Hz; split 3 is
                                  0 while not engaged)

        @returns true when this call started a slope crossfade. The caller then does its own part
                 of the switch at once, before any band of this chunk is processed further:
                 copying the band states to their fade-out copies and swapping in the fade-out
                 oversamplers.

        Audio thread; no allocation.
    */
    bool processCrossover (const juce::AudioBuffer<float>& input, int numSamples, int numChannels, int bands,
                           bool advanceSmoothers, bool fullTune, int slope1, int slope2,
                           bool crossoverModeCrossfadeActive, BandBuffers& bandBuffers, BandBuffers& fadeOutBandBuffers,
                           PublishedSplits& published) noexcept;

    /**
        Retunes the splits for a sub-block of length samples: publishes the split values at its
        start, then (with advanceSmoothers) moves the smoothers in use past it, then retunes the
        sets whose split moved by more than the threshold (0.00001 Hz while split 1 follows the
        fundamental, else 0.01 Hz) or whose slope changed. With fullTune a slope change starts the
        slope crossfade unless one of the two crossfades runs; without it only the main sets'
        cutoffs move and the applied values stay.

        @returns true when a slope crossfade started (see processCrossover()).
        Audio thread; no allocation.
    */
    bool updateCrossoverFilters (int length, int numChannels, bool advanceSmoothers, bool fullTune, int slope1,
                                 int slope2, bool crossoverModeCrossfadeActive, PublishedSplits& published) noexcept;

    /**
        Splits samples start .. start + length - 1 of the band buffers in place with one side's
        sets. Band 0 (and band 1 .. bands - 1) must hold the input on entry.
        Audio thread; no allocation.
    */
    void splitIntoBands (Side side, BandBuffers& bandBuffers, int start, int length, int numChannels,
                         int bands) noexcept;

    /**
        Phase-aligns band 0 (all-pass of split 2, and of split 3 with four bands) or band 1 (all-pass
        of split 3, four bands only) with the bands above it; does nothing for any other band or with
        fewer than three bands.

        When split 2 (or a split 3 that this band runs) moved within the chunk by more than 0.05 Hz,
        the all-passes are retuned per sample along the log-frequency line from the before value
        to the after value, which leaves the sets tuned to the after values.

        @param split2Before, split2After  split 2 in Hz before and after processCrossover() of the chunk
        @param split3Before, split3After  split 3 likewise (0 while not engaged)

        Audio thread; no allocation.
    */
    void processAllpassCompensation (juce::AudioBuffer<float>& band, int bandIndex, int numSamples, int numChannels,
                                     Side side, int bands, float split2Before, float split2After, float split3Before,
                                     float split3After) noexcept;

    /**
        Starts the slope crossfade: a changed split hands its running filters (with their state)
        to the fade-out side and takes back the former fade-out filters with cleared state; an
        unchanged split copies its filters onto the fade-out side. The crossfade becomes active at
        position 0. Normally called by updateCrossoverFilters(); the caller does its own part of the
        switch right after (see processCrossover()).

        @param split1Changed  the slope of split 1 changed
        @param split2Changed  the slope of split 2 (and so of split 3) changed

        Audio thread; no allocation.
    */
    void beginSlopeCrossfade (bool split1Changed, bool split2Changed) noexcept;

    /**
        Places split 3 at once: clears and tunes all four split-3 sets (both channels) to
        frequencyHz limited to 30 Hz .. 0.45 x rate at 48 dB/oct, and records that tuning.
        Audio thread; no allocation.
    */
    void resetThirdSplit (float frequencyHz) noexcept;

    //==============================================================================
    /** Sign (+1 or -1) with which split splitIndex (0 to 2) enters the band sum on a side: -1 when
        channel 0's filter of that split runs 12 or 36 dB/oct. */
    [[nodiscard]] float getSplitSign (int splitIndex, Side side) const noexcept;

    /** Signs of bands 0 to 3 in the band sum on a side: 1, s1, s1 s2, s1 s2 s3. */
    [[nodiscard]] std::array<float, maxBands> getBandSigns (Side side) const noexcept;

    /** Normal split smoother 0 (split 1) or 1 (split 2), in ln Hz. Audio thread. */
    [[nodiscard]] SplitSmoother& getNormalSplitSmoother (int index) noexcept
    {
        return normalSplitSmoothers[(size_t) index];
    }
    [[nodiscard]] const SplitSmoother& getNormalSplitSmoother (int index) const noexcept
    {
        return normalSplitSmoothers[(size_t) index];
    }

    /** Harmonic split smoother 0 to 2 (splits 1 to 3), in ln Hz. Audio thread. */
    [[nodiscard]] SplitSmoother& getHarmonicSplitSmoother (int index) noexcept
    {
        return harmonicSplitSmoothers[(size_t) index];
    }
    [[nodiscard]] const SplitSmoother& getHarmonicSplitSmoother (int index) const noexcept
    {
        return harmonicSplitSmoothers[(size_t) index];
    }

    /** Whether split index (0 to 2) follows the fundamental; for index 2, whether split 3 exists. */
    [[nodiscard]] bool isHarmonicSplitEngaged (int index) const noexcept
    {
        return harmonicSplitEngaged[(size_t) index];
    }
    void setHarmonicSplitEngaged (int index, bool engaged) noexcept { harmonicSplitEngaged[(size_t) index] = engaged; }

    /** The slope-change crossfade record; the chain steps it per chunk. */
    [[nodiscard]] SwitchCrossfade& getSlopeCrossfade() noexcept { return slopeCrossfade; }
    [[nodiscard]] const SwitchCrossfade& getSlopeCrossfade() const noexcept { return slopeCrossfade; }

    /** Split frequencies (Hz) of the last sub-block processed; split 3 is 0 while not engaged. */
    [[nodiscard]] const std::array<float, numSplits>& getCurrentSplitFrequencies() const noexcept
    {
        return currentSplitFrequencies;
    }

    /** Frequency (Hz) and slope index last tuned into the sets of split 1, 2 and 3; -1 before preparation. */
    [[nodiscard]] const std::array<float, numSplits>& getAppliedSplitFrequencies() const noexcept
    {
        return appliedSplitFrequencies;
    }
    [[nodiscard]] const std::array<std::int32_t, numSplits>& getAppliedSlopes() const noexcept { return appliedSlopes; }

    /** One filter set of one side. */
    [[nodiscard]] const FilterSet& getFilters (SetId set, Side side) const noexcept;

private:
    [[nodiscard]] FilterSet& filters (SetId set, Side side) noexcept;
    [[nodiscard]] double getRate() const noexcept;
    [[nodiscard]] bool isFastSubBlock() const noexcept;
    void tuneSet (FilterSet& set, int numChannels, float cutoff, int slope) noexcept;
    void retuneSet (FilterSet& set, int numChannels, float cutoff) noexcept;

    // Main sets, then their fade-out twins (the old side of the slope crossfade).
    FilterSet split1Filters, split2Filters, split3Filters, split3AllPassFilters;
    FilterSet fadeSplit1Filters, fadeSplit2Filters, fadeSplit3Filters, fadeSplit3AllPassFilters;

    std::array<SplitSmoother, 2> normalSplitSmoothers;
    std::array<SplitSmoother, numSplits> harmonicSplitSmoothers;
    std::array<bool, numSplits> harmonicSplitEngaged {};

    std::array<float, numSplits> currentSplitFrequencies {};
    std::array<float, numSplits> appliedSplitFrequencies { -1.0f, -1.0f, -1.0f };
    std::array<std::int32_t, numSplits> appliedSlopes { -1, -1, -1 };

    SwitchCrossfade slopeCrossfade;
    juce::AudioBuffer<float> crossoverInputCopy;
    double preparedSampleRate = 0.0;
};

} // namespace oracle
