/*
 * Splits the input into frequency bands with up to three cascaded crossover filter sets, each
 * split running on the part above the previous split. Split frequencies come from log-domain
 * smoothers: a slower normal group and a faster harmonic group, chosen per split by
 * harmonicSplitEngaged. They are clamped at least 10 Hz apart, published through atomics, and used
 * to retune the filters once per sub-block. A slope change starts a crossfade: the running filters
 * move to fade-out sets, which keep splitting a saved copy of the input into separate band buffers
 * while the main sets take the new slope. processAllpassCompensation passes lower bands through
 * all-pass sections of the splits they skipped, gliding the cutoffs when a split moved. prepare
 * must run first, since it prepares every filter and sizes the input copy.
 */
#include "dsp/ZeroLatencyCrossover.h"
#include "dsp/ScalarMaths.h"

#include <algorithm>
#include <cmath>

namespace
{
// Used when prepare gets a non-positive rate, and by getRate before any prepare.
constexpr double fallbackSampleRate = 44100.0;
// Smoother ramp times in seconds: harmonic splits reach a new target in 15 ms, normal ones in 40
// ms.
constexpr double normalGlideSeconds = 0.04;
constexpr double harmonicGlideSeconds = 0.015;
// Hz kept between neighbouring splits in updateCrossoverFilters.
constexpr float minimumSplitSpacing = 10.0f;
// A cutoff change in Hz must exceed this to cause a retune: harmonic mode reacts to almost any
// change, normal mode only to more than 0.01 Hz.
constexpr float harmonicRetuneThreshold = 0.00001f;
constexpr float normalRetuneThreshold = 0.01f;
// Splits at or below 20 Hz count as unset in splitMoved and SplitGlide.
constexpr float validSplitFloor = 20.0f;
constexpr float allPassMoveThreshold = 0.05f;
// Clamp range for resetThirdSplit: at 48 kHz the third split stays within 30 Hz to 21600 Hz.
constexpr float thirdSplitMinimum = 30.0f;
constexpr double thirdSplitMaximumRatio = 0.45;

/** True when both values are valid splits and they differ enough to need a per-sample glide. */
bool splitMoved (float before, float after) noexcept
{
    // For example, 1000 to 1000.03 Hz counts as still (0.03 is not above 0.05), 1000 to 1001 Hz
    // glides, and 15 to 1000 Hz does not glide because 15 is not a valid split.
    return before > validSplitFloor && after > validSplitFloor && std::abs (after - before) > allPassMoveThreshold;
}

/** A split that glides from before to after within a chunk, sampled at fraction 0 to 1; straight
    lines in log frequency, like the smoothers that drive the splits. */
struct SplitGlide
{
    // Logs are taken only when both ends are valid; otherwise at() returns a fixed endpoint and
    // never calls exp.
    SplitGlide (float before, float after) noexcept
        : beforeValue (before)
        , afterValue (after)
        , bothValid (before > validSplitFloor && after > validSplitFloor)
    {
        if (bothValid)
        {
            logBefore = scalar_maths::log (before);
            logSpan = scalar_maths::log (after) - logBefore;
        }
    }

    // For before 100 and after 400, at(0.5) is exp(log 100 + log 4 × 0.5) = 200, the geometric
    // midpoint. A fraction of 1 or more returns the after value exactly, without exp/log rounding.
    [[nodiscard]] float at (float fraction) const noexcept
    {
        if (bothValid && fraction < 1.0f)
            return scalar_maths::exp (logBefore + logSpan * fraction);

        // If the after value is unset the glide holds the before value.
        return afterValue > validSplitFloor ? afterValue : beforeValue;
    }

    float beforeValue, afterValue;
    bool bothValid;
    float logBefore = 0.0f, logSpan = 0.0f;
};

/** The glide of processAllpassCompensation() one filter call at a time, for filters that cannot
    share vector lanes. */
void glideSampleBySample (ZeroLatencyCrossover::FilterSet* const* sets, const SplitGlide* const* glides, int numSets,
                          float* const* samples, int channels, int n, double rate) noexcept
{
    for (int i = 0; i < n; ++i)
    {
        // The fraction counts from 1/n up to exactly 1, so the last sample uses the after value;
        // for n = 4 it steps through 0.25, 0.5, 0.75 and 1.
        const auto fraction = (float) (i + 1) / (float) n;

        for (int s = 0; s < numSets; ++s)
        {
            const auto cutoff = glides[s]->at (fraction);

            auto& set = *sets[s];
            // Channel 0 computes the coefficients for this cutoff and the other channels copy them
            // through retuneAllPassLike.
            set[0].retuneAllPassCutoff (rate, cutoff);

            for (int c = 1; c < channels; ++c)
                set[(size_t) c].retuneAllPassLike (set[0], rate, cutoff);
        }

        // Each channel runs this one sample through every set in order before the next sample's
        // retune.
        for (int c = 0; c < channels; ++c)
            for (int s = 0; s < numSets; ++s)
                (*sets[s])[(size_t) c].processAllPass (samples[c] + i, 1);
    }
}
} // namespace

//==============================================================================
void ZeroLatencyCrossover::prepare (double sampleRate, int maximumBlockSize, int numChannels, float split1Hz,
                                    float split2Hz, int slope1, int slope2)
{
    // The stored rate is never zero, so later coefficient maths always has a positive rate.
    preparedSampleRate = sampleRate > 0.0 ? sampleRate : fallbackSampleRate;
    const auto block = std::max (1, maximumBlockSize);
    // This clamped count only sizes the input copy; the filters below are prepared for all
    // maxChannels.
    const auto channels = juce::jlimit (1, maxChannels, numChannels);

    for (auto& smoother : normalSplitSmoothers)
        smoother.reset (preparedSampleRate, normalGlideSeconds);

    for (auto& smoother : harmonicSplitSmoothers)
        smoother.reset (preparedSampleRate, harmonicGlideSeconds);

    // Smoothers hold log frequency, so their linear ramps are straight lines in log frequency. The
    // third harmonic split starts at split 2 until resetThirdSplit sets it.
    normalSplitSmoothers[0].setCurrentAndTargetValue (std::log (split1Hz));
    normalSplitSmoothers[1].setCurrentAndTargetValue (std::log (split2Hz));
    harmonicSplitSmoothers[0].setCurrentAndTargetValue (std::log (split1Hz));
    harmonicSplitSmoothers[1].setCurrentAndTargetValue (std::log (split2Hz));
    harmonicSplitSmoothers[2].setCurrentAndTargetValue (std::log (split2Hz));
    // Every split starts on its normal smoother.
    harmonicSplitEngaged = {};

    // Both channels are always prepared, whatever the layout, so that the crossfade's copies
    // between sets never meet an unprepared filter (which would make a copy allocate).
    const juce::dsp::ProcessSpec monoSpec { preparedSampleRate, (juce::uint32) block, 1 };

    for (size_t c = 0; c < (size_t) maxChannels; ++c)
    {
        // Split 1's main and fade-out sets take slope1.
        for (auto* set : { &split1Filters, &fadeSplit1Filters })
        {
            (*set)[c].prepare (monoSpec);
            (*set)[c].setSlopeAndCutoff (preparedSampleRate, split1Hz, slope1);
        }

        // Every split-2 and split-3 set, main and fade-out, takes split2Hz and slope2.
        for (auto* set : { &split2Filters, &split3Filters, &split3AllPassFilters, &fadeSplit2Filters,
                           &fadeSplit3Filters, &fadeSplit3AllPassFilters })
        {
            (*set)[c].prepare (monoSpec);
            (*set)[c].setSlopeAndCutoff (preparedSampleRate, split2Hz, slope2);
        }
    }

    // These record what the filters were just tuned to; updateCrossoverFilters retunes only when
    // the smoothed value or slope differs from them.
    appliedSplitFrequencies = { split1Hz, split2Hz, split2Hz };
    appliedSlopes = { slope1, slope2, slope2 };
    slopeCrossfade.stop();

    // The last argument lets a repeat prepare reuse the existing allocation when it is large
    // enough.
    crossoverInputCopy.setSize (channels, block, false, false, true);
}

// Clears the state of every filter, main and fade-out, and ends any slope crossfade; tunings and
// applied values are kept.
void ZeroLatencyCrossover::reset() noexcept
{
    for (auto* set : { &split1Filters, &split2Filters, &split3Filters, &split3AllPassFilters, &fadeSplit1Filters,
                       &fadeSplit2Filters, &fadeSplit3Filters, &fadeSplit3AllPassFilters })
        for (auto& filter : *set)
            filter.reset();

    slopeCrossfade.stop();
}

// Clears only the main sets; the fade-out sets and a running crossfade keep their state.
void ZeroLatencyCrossover::resetMainSets() noexcept
{
    for (auto* set : { &split1Filters, &split2Filters, &split3Filters, &split3AllPassFilters })
        for (auto& filter : *set)
            filter.reset();
}

//==============================================================================
bool ZeroLatencyCrossover::processCrossover (const juce::AudioBuffer<float>& input, int numSamples, int numChannels,
                                             int bands, bool advanceSmoothers, bool fullTune, int slope1, int slope2,
                                             bool crossoverModeCrossfadeActive, BandBuffers& bandBuffers,
                                             BandBuffers& fadeOutBandBuffers, PublishedSplits& published) noexcept
{
    bands = juce::jlimit (1, maxBands, bands);
    // The working channel and sample counts are the smallest that every buffer involved can hold.
    auto channels =
        std::min ({ numChannels, maxChannels, input.getNumChannels(), crossoverInputCopy.getNumChannels() });
    auto n = std::min ({ numSamples, input.getNumSamples(), crossoverInputCopy.getNumSamples() });

    // Never write past a band buffer, even for a caller that sized them wrongly.
    for (int b = 0; b < bands; ++b)
    {
        jassert (bandBuffers[(size_t) b].getNumSamples() >= n && bandBuffers[(size_t) b].getNumChannels() >= channels);
        channels = std::min (channels, bandBuffers[(size_t) b].getNumChannels());
        n = std::min (n, bandBuffers[(size_t) b].getNumSamples());
    }

    // Nothing is written when no channel or sample fits; the caller gets false.
    if (channels < 1 || n < 1)
        return false;

    // Every band starts as the input; split k then reads band k, keeps the low part there and
    // writes the high part into band k + 1.
    for (int c = 0; c < channels; ++c)
        for (int b = 0; b < bands; ++b)
            bandBuffers[(size_t) b].copyFrom (c, 0, input, c, 0, n);

    // The old side of a slope crossfade splits the same input, which the main side overwrites.
    for (int c = 0; c < channels; ++c)
        crossoverInputCopy.copyFrom (c, 0, bandBuffers[0], c, 0, n);

    auto started = false;

    // Filters retune only at sub-block edges, so the shorter sub-blocks used during harmonic
    // glides give finer cutoff steps.
    for (int start = 0; start < n;)
    {
        const auto length = std::min (n - start, isFastSubBlock() ? fastSubBlockLength : normalSubBlockLength);

        // The call comes before "|| started" so the update still runs once a crossfade has
        // started.
        started = updateCrossoverFilters (length, channels, advanceSmoothers, fullTune, slope1, slope2,
                                          crossoverModeCrossfadeActive, published)
                  || started;

        splitIntoBands (Side::main, bandBuffers, start, length, channels, bands);

        // The fade-out side gets the saved input for this sub-block only and splits it with the
        // fade-out sets.
        if (slopeCrossfade.active)
        {
            for (int c = 0; c < channels; ++c)
                for (int b = 0; b < bands; ++b)
                    fadeOutBandBuffers[(size_t) b].copyFrom (c, start, crossoverInputCopy, c, start, length);

            splitIntoBands (Side::fadeOut, fadeOutBandBuffers, start, length, channels, bands);
            slopeCrossfade.advanced = true;
        }

        start += length;
    }

    // True when any sub-block began a slope crossfade.
    return started;
}

bool ZeroLatencyCrossover::isFastSubBlock() const noexcept
{
    // Short sub-blocks are used only while split 1 is harmonic and an engaged harmonic smoother is
    // still moving.
    return harmonicSplitEngaged[0]
           && (harmonicSplitSmoothers[0].isSmoothing()
               || (harmonicSplitEngaged[1] && harmonicSplitSmoothers[1].isSmoothing())
               || (harmonicSplitEngaged[2] && harmonicSplitSmoothers[2].isSmoothing()));
}

// Reads the split frequencies at the smoothers' current point, publishes them, then advances the
// smoothers by the sub-block length. Without fullTune it only retunes the main sets' cutoffs and
// leaves the applied values alone. With fullTune it may start a slope crossfade, applies the
// slopes and records what it set.
bool ZeroLatencyCrossover::updateCrossoverFilters (int length, int numChannels, bool advanceSmoothers, bool fullTune,
                                                   int slope1, int slope2, bool crossoverModeCrossfadeActive,
                                                   PublishedSplits& published) noexcept
{
    if (length < 1 || numChannels < 1)
        return false;

    const auto channels = std::min (numChannels, maxChannels);

    // Each split reads the harmonic or the normal smoother according to its own engaged flag.
    auto& smoother1 = harmonicSplitEngaged[0] ? harmonicSplitSmoothers[0] : normalSplitSmoothers[0];
    auto& smoother2 = harmonicSplitEngaged[1] ? harmonicSplitSmoothers[1] : normalSplitSmoothers[1];
    const auto thirdEngaged = harmonicSplitEngaged[2];

    // Each split stays at least 10 Hz above the one below it.
    const auto s1 = scalar_maths::exp (smoother1.getCurrentValue());
    // The spacing clamp works in log domain: with s1 = 1000 and split 2's smoother at log 1005, s2
    // becomes 1010.
    const auto s2 =
        scalar_maths::exp (std::max (scalar_maths::log (s1 + minimumSplitSpacing), smoother2.getCurrentValue()));
    // The third split is 0 unless engaged, which also makes it unset for SplitGlide.
    const auto s3 = thirdEngaged ? scalar_maths::exp (std::max (scalar_maths::log (s2 + minimumSplitSpacing),
                                                                harmonicSplitSmoothers[2].getCurrentValue()))
                                 : 0.0f;

    currentSplitFrequencies = { s1, s2, s3 };

    // Published before the smoothers advance, so the stored values are the ones this sub-block is
    // tuned to.
    for (size_t i = 0; i < (size_t) numSplits; ++i)
        published[i].store (currentSplitFrequencies[i], std::memory_order_relaxed);

    // Values were read before skipping, so the next sub-block sees the advanced position.
    if (advanceSmoothers)
    {
        smoother1.skip (length);
        smoother2.skip (length);

        if (thirdEngaged)
            harmonicSplitSmoothers[2].skip (length);
    }

    // Split 1's mode picks the threshold for all three splits.
    const auto threshold = harmonicSplitEngaged[0] ? harmonicRetuneThreshold : normalRetuneThreshold;
    const auto moved = [this, threshold] (int split, float value)
    { return std::abs (value - appliedSplitFrequencies[(size_t) split]) > threshold; };

    // This path retunes cutoffs only and never changes a slope or starts a crossfade.
    if (! fullTune)
    {
        if (moved (0, s1))
            retuneSet (split1Filters, channels, s1);

        if (moved (1, s2))
            retuneSet (split2Filters, channels, s2);

        if (thirdEngaged && moved (2, s3))
        {
            retuneSet (split3Filters, channels, s3);
            retuneSet (split3AllPassFilters, channels, s3);
        }

        return false;
    }

    // Harmonic mode on split 1 forces harmonicSlope onto both slopes.
    const auto t = harmonicSplitEngaged[0] ? harmonicSlope : slope1;
    const auto u = harmonicSplitEngaged[0] ? harmonicSlope : slope2;
    auto started = false;

    // A slope change that arrives during either crossfade is tuned straight into the main sets
    // below without a new fade.
    if ((t != appliedSlopes[0] || u != appliedSlopes[1]) && ! slopeCrossfade.active && ! crossoverModeCrossfadeActive)
    {
        // The fade starts before tuneSet, so the filters still holding the old slope move to the
        // fade-out side first.
        beginSlopeCrossfade (t != appliedSlopes[0], u != appliedSlopes[1]);
        started = true;
    }

    if (moved (0, s1) || t != appliedSlopes[0])
    {
        tuneSet (split1Filters, channels, s1, t);

        // The fade-out side follows the new cutoff but keeps its own slope, because retuneSet
        // never changes a slope.
        if (slopeCrossfade.active)
            retuneSet (fadeSplit1Filters, channels, s1);

        appliedSplitFrequencies[0] = s1;
        appliedSlopes[0] = t;
    }

    if (moved (1, s2) || u != appliedSlopes[1])
    {
        tuneSet (split2Filters, channels, s2, u);

        if (slopeCrossfade.active)
            retuneSet (fadeSplit2Filters, channels, s2);

        appliedSplitFrequencies[1] = s2;
        appliedSlopes[1] = u;
    }

    // Split 3 shares slope u with split 2.
    if (thirdEngaged && (moved (2, s3) || u != appliedSlopes[2]))
    {
        tuneSet (split3Filters, channels, s3, u);
        tuneSet (split3AllPassFilters, channels, s3, u);

        if (slopeCrossfade.active)
        {
            retuneSet (fadeSplit3Filters, channels, s3);
            retuneSet (fadeSplit3AllPassFilters, channels, s3);
        }

        appliedSplitFrequencies[2] = s3;
        appliedSlopes[2] = u;
    }

    return started;
}

void ZeroLatencyCrossover::splitIntoBands (Side side, BandBuffers& bandBuffers, int start, int length, int numChannels,
                                           int bands) noexcept
{
    // A single band has nothing to split.
    if (bands < 2 || length < 1)
        return;

    const auto channels = std::min (numChannels, maxChannels);

    // Split k takes band k - 1 (which holds what is above split k - 1), leaves its low part there
    // and writes its high part into band k.
    const SetId splitSets[] = { SetId::split1, SetId::split2, SetId::split3 };

    // With bands = 4 all three splits run; with bands = 2 only split 1 runs.
    for (int split = 0; split < std::min (bands - 1, numSplits); ++split)
    {
        auto& set = filters (splitSets[split], side);
        // Both channel filters are passed; processSplit receives the channel count.
        SlopeFilter* channelFilters[maxChannels] = { &set[0], &set[1] };
        float* lower[maxChannels] = {};
        float* upper[maxChannels] = {};

        for (int c = 0; c < channels; ++c)
        {
            lower[c] = bandBuffers[(size_t) split].getWritePointer (c, start);
            upper[c] = bandBuffers[(size_t) split + 1].getWritePointer (c, start);
        }

        SlopeFilter::processSplit (channelFilters, channels, lower, lower, upper, length);
    }
}

// Before and after values give each skipped split's cutoff at the start and end of this block. A
// still split runs the all-pass sections once over the block, while a moving one is retuned per
// sample and finally settles on its after value.
void ZeroLatencyCrossover::processAllpassCompensation (juce::AudioBuffer<float>& band, int bandIndex, int numSamples,
                                                       int numChannels, Side side, int bands, float split2Before,
                                                       float split2After, float split3Before,
                                                       float split3After) noexcept
{
    const auto channels = std::min ({ numChannels, maxChannels, band.getNumChannels() });
    const auto n = std::min (numSamples, band.getNumSamples());

    // With fewer than three bands no band skips a split.
    if (bands < 3 || n < 1 || channels < 1)
        return;

    // Band 0 missed splits 2 and 3, band 1 missed split 3 (which only four bands have).
    const SplitGlide glide2 (split2Before, split2After);
    const SplitGlide glide3 (split3Before, split3After);

    FilterSet* sets[2] = {};
    const SplitGlide* glides[2] = {};
    auto numSets = 0;
    auto runsSplit3 = false;

    const auto run = [&] (SetId set, const SplitGlide& glide)
    {
        sets[numSets] = &filters (set, side);
        glides[numSets] = &glide;
        ++numSets;
        // runsSplit3 marks that a split-3 set runs, so split 3's movement counts toward gliding.
        runsSplit3 = runsSplit3 || set != SetId::split2;
    };

    // Band 0 runs split 2's set and, with four bands, split 3's set; band 1 runs the separate
    // split3AllPass set. Higher bands need nothing.
    if (bandIndex == 0)
    {
        run (SetId::split2, glide2);

        if (bands >= 4)
            run (SetId::split3, glide3);
    }
    else if (bandIndex == 1 && bands >= 4)
    {
        run (SetId::split3AllPass, glide3);
    }

    if (numSets == 0)
        return;

    // For example, a still split 2 with a moving split 3 glides only when a split-3 set runs for
    // this band.
    const auto perSample =
        splitMoved (split2Before, split2After) || (runsSplit3 && splitMoved (split3Before, split3After));
    const auto rate = getRate();
    float* samples[maxChannels] = {};
    SlopeFilter::AllPassStage stages[2] = {};

    for (int c = 0; c < channels; ++c)
        samples[c] = band.getWritePointer (c);

    for (int s = 0; s < numSets; ++s)
        stages[s] = { &(*sets[s])[0], &(*sets[s])[1] };

    // Both channels and both sets run together in vector lanes where the filters allow it.
    const auto inLanes = SlopeFilter::canRunAllPassStages (stages, numSets, channels, rate, perSample);

    if (! perSample)
    {
        if (inLanes)
        {
            SlopeFilter::processAllPassStages (stages, numSets, samples, channels, n);
            return;
        }

        for (int c = 0; c < channels; ++c)
            for (int s = 0; s < numSets; ++s)
                (*sets[s])[(size_t) c].processAllPass (band.getWritePointer (c), n);

        return;
    }

    // A moving split: follow it sample by sample so that band 0's phase tracks the crossover
    // sections that the other bands passed through. Only the all-pass sections that run are
    // retuned per sample; the last sample's value is the after value, to which every section is
    // then tuned.
    if (inLanes)
    {
        // Cutoffs are built 64 samples at a time in stack arrays; for n = 150 the chunks are 64,
        // 64 and 22 samples.
        constexpr int stride = 64;
        float cutoffs[2][stride];
        const float* cutoffPointers[2] = { cutoffs[0], cutoffs[1] };

        for (int start = 0; start < n; start += stride)
        {
            const auto length = std::min (stride, n - start);
            float* offsetSamples[maxChannels] = {};

            for (int c = 0; c < channels; ++c)
                offsetSamples[c] = samples[c] + start;

            for (int s = 0; s < numSets; ++s)
                for (int i = 0; i < length; ++i)
                    cutoffs[s][i] = glides[s]->at ((float) (start + i + 1) / (float) n);

            SlopeFilter::glideAllPassStages (stages, numSets, offsetSamples, channels, length, cutoffPointers, rate);
        }
    }
    else
    {
        glideSampleBySample (sets, glides, numSets, samples, channels, n, rate);
    }

    for (int s = 0; s < numSets; ++s)
        retuneSet (*sets[s], channels, glides[s]->at (1.0f));
}

//==============================================================================
void ZeroLatencyCrossover::beginSlopeCrossfade (bool split1Changed, bool split2Changed) noexcept
{
    // Swapping hands the running filter (with its state) to the fade-out side; the filter that
    // becomes active may already hold the new slope together with state left from an earlier
    // crossfade, so it starts from silence. Both moves are allocation-free.
    const auto moveToFadeOut = [] (FilterSet& active, FilterSet& fadeOut, bool changed, size_t c)
    {
        // Changed splits swap so the old-slope filter keeps running on the fade-out side;
        // unchanged ones copy the active filter, state included.
        if (changed)
            active[c].swapAndReset (fadeOut[c]);
        else
            fadeOut[c] = active[c];
    };

    for (size_t c = 0; c < (size_t) maxChannels; ++c)
    {
        moveToFadeOut (split1Filters, fadeSplit1Filters, split1Changed, c);
        moveToFadeOut (split2Filters, fadeSplit2Filters, split2Changed, c);
        // The split-3 sets use split 2's slope, so they follow split2Changed.
        moveToFadeOut (split3Filters, fadeSplit3Filters, split2Changed, c);
        moveToFadeOut (split3AllPassFilters, fadeSplit3AllPassFilters, split2Changed, c);
    }

    // The crossfade restarts at position 0 with an empty block range.
    slopeCrossfade.active = true;
    slopeCrossfade.position = 0.0f;
    slopeCrossfade.blockStart = 0.0f;
    slopeCrossfade.blockEnd = 0.0f;
}

void ZeroLatencyCrossover::resetThirdSplit (float frequencyHz) noexcept
{
    const auto rate = getRate();
    // For example, 10 Hz becomes 30 Hz, and 30000 Hz at 44.1 kHz becomes 19845 Hz.
    const auto cutoff = frequencyHz < thirdSplitMinimum
                            ? thirdSplitMinimum
                            : std::min (frequencyHz, (float) (thirdSplitMaximumRatio * rate));

    // All four split-3 sets, main and fade-out, lose their state and take harmonicSlope at the
    // clamped cutoff.
    for (auto* set : { &split3Filters, &split3AllPassFilters, &fadeSplit3Filters, &fadeSplit3AllPassFilters })
    {
        for (auto& filter : *set)
        {
            filter.reset();
            filter.setSlopeAndCutoff (rate, cutoff, harmonicSlope);
        }
    }

    // The recorded values now match, so the next update retunes only if split 3 moves away from
    // this cutoff.
    appliedSplitFrequencies[2] = cutoff;
    appliedSlopes[2] = harmonicSlope;
}

//==============================================================================
float ZeroLatencyCrossover::getSplitSign (int splitIndex, Side side) const noexcept
{
    constexpr SetId splitSets[] = { SetId::split1, SetId::split2, SetId::split3 };
    // Out-of-range indices are clamped to the first or last split; the polarity is read from
    // channel 0.
    return getFilters (splitSets[juce::jlimit (0, numSplits - 1, splitIndex)], side)[0].getPolarity();
}

std::array<float, ZeroLatencyCrossover::maxBands> ZeroLatencyCrossover::getBandSigns (Side side) const noexcept
{
    std::array<float, maxBands> signs { 1.0f, 1.0f, 1.0f, 1.0f };

    // Each band's sign is the product of the signs of the splits below it: split signs -1, 1, -1
    // give band signs 1, -1, -1, 1. Band 0 is always 1.
    for (int k = 1; k < maxBands; ++k)
        signs[(size_t) k] = signs[(size_t) k - 1] * getSplitSign (k - 1, side);

    return signs;
}

const ZeroLatencyCrossover::FilterSet& ZeroLatencyCrossover::getFilters (SetId set, Side side) const noexcept
{
    // Reuses filters() so the set-to-member mapping exists in one place.
    return const_cast<ZeroLatencyCrossover*> (this)->filters (set, side);
}

ZeroLatencyCrossover::FilterSet& ZeroLatencyCrossover::filters (SetId set, Side side) noexcept
{
    const auto fade = side == Side::fadeOut;

    switch (set)
    {
        case SetId::split1:
            return fade ? fadeSplit1Filters : split1Filters;
        case SetId::split2:
            return fade ? fadeSplit2Filters : split2Filters;
        case SetId::split3:
            return fade ? fadeSplit3Filters : split3Filters;
        case SetId::split3AllPass:
            return fade ? fadeSplit3AllPassFilters : split3AllPassFilters;
    }

    // Reached only for a value outside the listed set ids.
    jassertfalse;
    return split1Filters;
}

double ZeroLatencyCrossover::getRate() const noexcept
{
    return preparedSampleRate > 0.0 ? preparedSampleRate : fallbackSampleRate;
}

void ZeroLatencyCrossover::tuneSet (FilterSet& set, int numChannels, float cutoff, int slope) noexcept
{
    // The other channels copy what channel 0 computed from the same arguments.
    set[0].setSlopeAndCutoff (getRate(), cutoff, slope);

    // The other channels copy channel 0's result rather than recomputing it.
    for (int c = 1; c < numChannels; ++c)
        set[(size_t) c].setSlopeAndCutoffLike (set[0], getRate(), cutoff, slope);
}

void ZeroLatencyCrossover::retuneSet (FilterSet& set, int numChannels, float cutoff) noexcept
{
    // An untuned filter (negative slope index) is skipped.
    for (int c = 0; c < numChannels; ++c)
    {
        auto& filter = set[(size_t) c];

        // Channel 0 is retuned first in this loop, so a later channel with the same slope index
        // copies coefficients that are already updated. A channel whose slope differs from channel
        // 0's computes its own cutoff.
        if (c > 0 && filter.getSlopeIndex() >= 0 && filter.getSlopeIndex() == set[0].getSlopeIndex())
            filter.setSlopeAndCutoffLike (set[0], getRate(), cutoff, filter.getSlopeIndex());
        else
            filter.retuneCutoff (getRate(), cutoff);
    }
}
