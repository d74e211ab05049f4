/*
 * Checks HalfBandFirOversampler against juce::dsp::Oversampling built with equiripple half-band
 * FIR stages, and checks that its processing never allocates. Each parameter case prepares both
 * oversamplers alike, then alternates processSamplesUp and processSamplesDown on copies of the
 * same random blocks, requiring exact float equality both after up-sampling and after
 * down-sampling. Between the two calls, both up-sampled buffers are overwritten with the same
 * shaped values, so the down path of each sees identical input. A separate test runs up/down pairs
 * and a reset inside an allocation counter, after prepare has sized everything for 512 samples.
 */
#include "dsp/HalfBandFirOversampler.h"
#include "support/AllocationCounter.h"

#include <gtest/gtest.h>

#include <cmath>
#include <memory>

namespace
{
struct OversamplerCase
{
    int channels;
    int stages;
    bool baselineKernels; // SSE2 only, even where the processor has AVX2
};

class HalfBandFirOversamplerMatchesTheFramework : public ::testing::TestWithParam<OversamplerCase>
{
};

// Same taps, same multiply-adds in the same order, same latency rounding: the up-sampled blocks
// and the down-sampled output equal the framework's bit for bit, over irregular blocks, with a
// non-linear stage in between (as the saturator runs there), and across a reset; with the widest
// kernels the processor has and with the SSE2 ones.
TEST_P (HalfBandFirOversamplerMatchesTheFramework, BitForBit)
{
    const auto [channels, numStages, baselineKernels] = GetParam();
    constexpr int maxBlock = 512;

    juce::dsp::Oversampling<float> framework ((size_t) channels, (size_t) numStages,
                                              juce::dsp::Oversampling<float>::filterHalfBandFIREquiripple, true, true);
    framework.initProcessing (maxBlock);
    framework.reset();

    HalfBandFirOversampler own;
    own.useBaselineKernels (baselineKernels);
    own.prepare (channels, numStages, maxBlock);
    // __builtin_cpu_init fills the feature data that __builtin_cpu_supports reads; usesAvx2 must
    // be true exactly when AVX2 is present and the baseline kernels were not requested.
    __builtin_cpu_init();
    EXPECT_EQ (own.usesAvx2(), ! baselineKernels && __builtin_cpu_supports ("avx2"));

    EXPECT_EQ (own.getOversamplingFactor(), (int) framework.getOversamplingFactor());
    EXPECT_EQ (own.getLatencyInSamples(), framework.getLatencyInSamples());

    juce::Random random (42);
    // Cycled by round % 8, so the 24 rounds run this list three times; single samples and odd
    // lengths move block edges to every offset within the filters' delay lines.
    constexpr int blockSizes[] = { 512, 1, 3, 100, 511, 4, 7, 256 };
    juce::AudioBuffer<float> a (channels, maxBlock), b (channels, maxBlock);

    for (int round = 0; round < 24; ++round)
    {
        // The reset comes after two full passes of block sizes, so the last eight rounds also
        // check that both restart from the same cleared state.
        if (round == 16)
        {
            framework.reset();
            own.reset();
        }

        const auto n = blockSizes[round % 8];

        for (int c = 0; c < channels; ++c)
            for (int i = 0; i < n; ++i)
                a.setSample (c, i, random.nextFloat() * 2.0f - 1.0f);

        // Both buffers start identical; the blocks then wrap only the first n samples of each.
        b.makeCopyOf (a, true);
        juce::dsp::AudioBlock<float> blockA (a.getArrayOfWritePointers(), (size_t) channels, (size_t) n);
        juce::dsp::AudioBlock<float> blockB (b.getArrayOfWritePointers(), (size_t) channels, (size_t) n);

        auto upA = framework.processSamplesUp (blockA);
        auto upB = own.processSamplesUp (blockB);
        ASSERT_EQ (upA.getNumSamples(), upB.getNumSamples());
        ASSERT_EQ (upA.getNumChannels(), upB.getNumChannels());

        for (size_t c = 0; c < upA.getNumChannels(); ++c)
            for (size_t i = 0; i < upA.getNumSamples(); ++i)
            {
                ASSERT_EQ (upA.getSample ((int) c, (int) i), upB.getSample ((int) c, (int) i))
                    << "up, round " << round << ", channel " << c << ", sample " << i;
                // A tanh of twice the sample, taken from upA (already equal to upB), is written to
                // both sides.
                const auto shaped = std::tanh (2.0f * upA.getSample ((int) c, (int) i));
                upA.setSample ((int) c, (int) i, shaped);
                upB.setSample ((int) c, (int) i, shaped);
            }

        framework.processSamplesDown (blockA);
        own.processSamplesDown (blockB);

        // Down-sampling writes back through the blocks into a and b, so the buffers themselves are
        // compared.
        for (int c = 0; c < channels; ++c)
            for (int i = 0; i < n; ++i)
                ASSERT_EQ (a.getSample (c, i), b.getSample (c, i))
                    << "down, round " << round << ", channel " << c << ", sample " << i;
    }
}

INSTANTIATE_TEST_SUITE_P (HalfBandFirOversampler, HalfBandFirOversamplerMatchesTheFramework,
                          ::testing::Values (OversamplerCase { 2, 3, false }, OversamplerCase { 1, 3, false },
                                             OversamplerCase { 2, 1, false }, OversamplerCase { 2, 2, false },
                                             OversamplerCase { 2, 3, true }, OversamplerCase { 1, 3, true },
                                             OversamplerCase { 3, 2, false }),
                          [] (const auto& test)
                          {
                              // Gives names such as 2Channels3Stages, with Sse2 appended only for
                              // the baseline-kernel cases.
                              return std::to_string (test.param.channels) + "Channels"
                                     + std::to_string (test.param.stages) + "Stages"
                                     + (test.param.baselineKernels ? "Sse2" : "");
                          });

TEST (HalfBandFirOversampler, ProcessingDoesNotAllocate)
{
    HalfBandFirOversampler own;
    own.prepare (2, 3, 512);
    juce::AudioBuffer<float> buffer (2, 512);
    buffer.clear();
    juce::dsp::AudioBlock<float> block (buffer);

    // Counting starts after prepare and the buffer setup, so only the up/down calls and the reset
    // below are measured.
    AllocationCounter::ScopedCount allocations;

    for (int round = 0; round < 4; ++round)
    {
        auto up = own.processSamplesUp (block);
        juce::ignoreUnused (up);
        own.processSamplesDown (block);
    }

    own.reset();
    EXPECT_EQ (allocations.getCount(), 0u);
}
} // namespace
