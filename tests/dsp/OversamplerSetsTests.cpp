/*
 * Tests OversamplerSets, which holds two sets of eight-times oversamplers, a current set and a
 * fade-out set, with one oversampler per band 0-3 and per mode (1 IIR, 2 FIR). The tests check
 * that the oversamplers exist only after prepare and how band and mode arguments are clamped. They
 * also check that latency is the rounded filter delay, and when prepare rebuilds objects versus
 * keeping and clearing them. Finally, they check that swapSets exchanges the two sets and that
 * resetMode clears only current oversamplers. Filter memory is read by pushing a constant through:
 * silence in with a nonzero last sample out means state from earlier input remains.
 */
#include <gtest/gtest.h>

#include "dsp/OversamplerSets.h"

#include <cmath>

namespace
{
using Oversampler = OversamplerSets::Oversampler;

/** Runs a block of a constant through an oversampler (up and down) and returns its last output sample. */
float runConstant (Oversampler& oversampler, float value, int numSamples = 64)
{
    // The buffer takes the oversampler's own channel count so the block matches what it was
    // prepared for.
    juce::AudioBuffer<float> buffer ((int) oversampler.numChannels, numSamples);
    for (int ch = 0; ch < buffer.getNumChannels(); ++ch)
        juce::FloatVectorOperations::fill (buffer.getWritePointer (ch), value, numSamples);

    juce::dsp::AudioBlock<float> block (buffer);
    // The oversampled block returned here is not used: the down step reads the internal
    // oversampled buffer and writes back into block, so the last sample shows the filter output.
    oversampler.processSamplesUp (block);
    oversampler.processSamplesDown (block);
    return buffer.getSample (0, numSamples - 1);
}

/** Every pointer of both sets, current set first (IIR bands 0-3, FIR bands 0-3). */
std::vector<Oversampler*> allOf (const OversamplerSets& sets)
{
    std::vector<Oversampler*> all;
    // The order is current IIR 0-3, current FIR 4-7, then the same for fade-out at 8-15; the tests
    // below index by these positions (i + 8, 4 to 7).
    for (const bool fadeOut : { false, true })
        for (const int mode : { 1, 2 })
            for (int band = 0; band < 4; ++band)
                all.push_back (fadeOut ? sets.getFadeOut (band, mode) : sets.get (band, mode));
    return all;
}
} // namespace

TEST (OversamplerSets, NothingBeforePreparationThenEightTimesPerBandAndMode)
{
    OversamplerSets sets;
    EXPECT_FALSE (sets.isPrepared());
    EXPECT_EQ (sets.get (0, 1), nullptr);
    EXPECT_EQ (sets.getLatencySamples (2), 0);

    // prepare returns whether it built new objects, as the rebuild cases below confirm.
    EXPECT_TRUE (sets.prepare (2, 256));
    EXPECT_TRUE (sets.isPrepared());

    const auto all = allOf (sets);
    for (size_t i = 0; i < all.size(); ++i)
    {
        ASSERT_NE (all[i], nullptr) << i;
        EXPECT_EQ (all[i]->getOversamplingFactor(), 8u) << i;
        EXPECT_EQ (all[i]->numChannels, 2u) << i;
        // Each pointer is compared with all earlier ones, so any shared object among the sixteen
        // fails.
        for (size_t j = 0; j < i; ++j)
            EXPECT_NE (all[i], all[j]) << "sixteen distinct objects";
    }

    // Off has none; bands are clamped; modes above 2 are FIR.
    EXPECT_EQ (sets.get (0, 0), nullptr);
    EXPECT_EQ (sets.getFadeOut (2, -1), nullptr);
    EXPECT_EQ (sets.get (7, 1), sets.get (3, 1));
    EXPECT_EQ (sets.get (-3, 2), sets.get (0, 2));
    EXPECT_EQ (sets.get (1, 5), sets.get (1, 2));
    EXPECT_NE (sets.get (1, 1), sets.get (1, 2));
}

TEST (OversamplerSets, LatencyIsTheRoundedFilterDelayOfEachMode)
{
    OversamplerSets sets;
    sets.prepare (1, 128);

    for (const auto type : { Oversampler::filterHalfBandPolyphaseIIR, Oversampler::filterHalfBandFIREquiripple })
    {
        Oversampler reference (1, 3, type, true, true);
        reference.initProcessing (128);
        const int mode = type == Oversampler::filterHalfBandPolyphaseIIR ? 1 : 2;
        // The reference is built with the same arguments (factor 2^3 = 8), so the sets must report
        // its fractional latency rounded by lround.
        EXPECT_EQ (sets.getLatencySamples (mode), (int) std::lround (reference.getLatencyInSamples())) << mode;
        EXPECT_GT (sets.getLatencySamples (mode), 0);
    }

    EXPECT_EQ (sets.getLatencySamples (0), 0);
    EXPECT_LT (sets.getLatencySamples (1), sets.getLatencySamples (2)) << "IIR is the low-latency choice";
}

TEST (OversamplerSets, KeptAndResetOnASmallerBlockReplacedOnALargerBlockOrAChannelChange)
{
    struct Case
    {
        const char* name;
        int channels, block;
        bool rebuilt;
    };

    // Each case follows the one before it.
    const Case cases[] {
        { "first preparation", 2, 512, true },
        { "same again", 2, 512, false },
        { "smaller block", 2, 256, false },
        { "back up to 512", 2, 512, true },
        { "mono", 1, 512, true },
        { "channels clamped to 2", 6, 64, true },
    };

    OversamplerSets sets;

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        // Captured before prepare so pointer identity can be compared; on the first pass these are
        // all null.
        const auto before = allOf (sets);

        // Leave some state behind to see that preparing clears it.
        if (sets.isPrepared())
            for (auto* oversampler : before)
                runConstant (*oversampler, 0.5f);

        EXPECT_EQ (sets.prepare (c.channels, c.block), c.rebuilt);
        const auto after = allOf (sets);

        for (size_t i = 0; i < after.size(); ++i)
        {
            if (c.rebuilt)
                EXPECT_NE (after[i], before[i]) << i;
            else
                EXPECT_EQ (after[i], before[i]) << i;

            // A zero block giving exactly zero after 0.5 was run shows prepare cleared the state
            // even when it kept the objects.
            EXPECT_EQ (runConstant (*after[i], 0.0f), 0.0f) << i << ": starts clean";
        }
    }
}

TEST (OversamplerSets, SwapsExchangeTheRunningObjectsAndResetOnlyWhenAsked)
{
    OversamplerSets sets;
    sets.prepare (2, 256);

    for (const bool resetNewCurrent : { false, true })
    {
        SCOPED_TRACE (resetNewCurrent);
        const auto before = allOf (sets);

        // A running state on every object: the old path must keep it across the swap.
        for (auto* oversampler : before)
            runConstant (*oversampler, 0.5f, 256);

        sets.swapSets (resetNewCurrent);
        const auto after = allOf (sets);

        // Current index i must now hold what fade-out index i + 8 held, and the reverse.
        for (size_t i = 0; i < 8; ++i)
        {
            EXPECT_EQ (after[i], before[i + 8]);
            EXPECT_EQ (after[i + 8], before[i]);

            // Silence in gives silence out only from a cleared filter memory.
            const float first = runConstant (*after[i], 0.0f, 1);
            if (resetNewCurrent)
                EXPECT_EQ (first, 0.0f) << i;
            else
                EXPECT_NE (first, 0.0f) << i;

            EXPECT_NE (runConstant (*after[i + 8], 0.0f, 1), 0.0f) << i << ": the old path keeps running";
        }
    }
}

TEST (OversamplerSets, ResettingAModeClearsOnlyItsFourCurrentOversamplers)
{
    OversamplerSets sets;
    sets.prepare (2, 256);
    const auto all = allOf (sets);

    for (auto* oversampler : all)
        runConstant (*oversampler, 0.5f, 256);

    sets.resetMode (2);
    sets.resetMode (0); // Off has none: nothing happens

    for (size_t i = 0; i < all.size(); ++i)
    {
        // Only indexes 4-7 are current FIR; the fade-out FIR objects at 12-15 keep their state.
        const bool cleared = i >= 4 && i < 8; // current FIR, bands 0-3
        EXPECT_EQ (runConstant (*all[i], 0.0f, 1) == 0.0f, cleared) << i;
    }
}
