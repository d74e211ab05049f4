#include "dsp/HalfBandIirOversampler.h"
#include "support/AllocationCounter.h"
#include "support/JuceAssertions.h"

#include <gtest/gtest.h>

#include <cmath>
#include <optional>
#include <string>
#include <vector>

namespace
{
struct IirOversamplerCase
{
    int channels;
    int stages;
};

class HalfBandIirOversamplerMatchesTheFramework : public ::testing::TestWithParam<IirOversamplerCase>
{
};

// Same coefficients, same multiplies and adds in the same order, the same snap to zero at the
// end of each block, the same latency rounding: the up-sampled blocks and the down-sampled output
// equal the framework's bit for bit. Irregular blocks, a non-linear stage in between (as the
// saturator runs there), quiet passages where the snap to zero decides the state, a reset, and
// blocks of fewer channels than prepared (the framework's first stage then runs those, its later
// stages every channel on what their buffers hold). Odd channel counts run their last channel
// alone in a lane pair.
TEST_P (HalfBandIirOversamplerMatchesTheFramework, BitForBit)
{
    const auto [channels, numStages] = GetParam();
    constexpr int maxBlock = 512;

    juce::dsp::Oversampling<float> framework ((size_t) channels, (size_t) numStages,
                                              juce::dsp::Oversampling<float>::filterHalfBandPolyphaseIIR, true, true);
    framework.initProcessing (maxBlock);
    framework.reset();

    HalfBandIirOversampler own;
    own.prepare (channels, numStages, maxBlock);

    EXPECT_EQ (own.getOversamplingFactor(), (int) framework.getOversamplingFactor());
    EXPECT_EQ (own.getLatencyInSamples(), framework.getLatencyInSamples());

    juce::Random random (23);
    constexpr int blockSizes[] = { 512, 1, 3, 100, 511, 4, 7, 256, 33 };
    juce::AudioBuffer<float> a (channels, maxBlock), b (channels, maxBlock);

    for (int round = 0; round < 36; ++round)
    {
        SCOPED_TRACE ("round " + std::to_string (round));

        if (round == 27)
        {
            framework.reset();
            own.reset();
        }

        const auto n = blockSizes[round % 9];
        // Rounds 9 to 13 fade to 1e-6 and silence (the states decay through the snap threshold);
        // every fourth round from 14 on hands over only the first channel.
        const auto level = round < 9 ? 1.0f : round < 11 ? 1.0e-6f : round < 14 ? 0.0f : 1.0f;
        const auto used = (round >= 14 && round % 4 == 2) ? 1 : channels;
        // The framework's latency delay line asserts on a block of fewer channels; it runs them.
        std::optional<korvalith::test::ScopedExpectedAssertion> fewerChannels;

        if (used < channels)
            fewerChannels.emplace (std::vector<std::string> { "juce_DelayLine.h:180" });

        for (int c = 0; c < channels; ++c)
            for (int i = 0; i < n; ++i)
                a.setSample (c, i, level * (random.nextFloat() * 2.0f - 1.0f));

        b.makeCopyOf (a, true);
        juce::dsp::AudioBlock<float> blockA (a.getArrayOfWritePointers(), (size_t) used, (size_t) n);
        juce::dsp::AudioBlock<float> blockB (b.getArrayOfWritePointers(), (size_t) used, (size_t) n);

        auto upA = framework.processSamplesUp (blockA);
        auto upB = own.processSamplesUp (blockB);
        ASSERT_EQ (upA.getNumSamples(), upB.getNumSamples());
        ASSERT_EQ (upA.getNumChannels(), upB.getNumChannels());

        for (size_t c = 0; c < upA.getNumChannels(); ++c)
            for (size_t i = 0; i < upA.getNumSamples(); ++i)
            {
                ASSERT_EQ (upA.getSample ((int) c, (int) i), upB.getSample ((int) c, (int) i))
                    << "up, channel " << c << ", sample " << i;
                const auto shaped = std::tanh (2.0f * upA.getSample ((int) c, (int) i));
                upA.setSample ((int) c, (int) i, shaped);
                upB.setSample ((int) c, (int) i, shaped);
            }

        framework.processSamplesDown (blockA);
        own.processSamplesDown (blockB);

        for (int c = 0; c < channels; ++c)
            for (int i = 0; i < n; ++i)
                ASSERT_EQ (a.getSample (c, i), b.getSample (c, i)) << "down, channel " << c << ", sample " << i;
    }
}

INSTANTIATE_TEST_SUITE_P (HalfBandIirOversampler, HalfBandIirOversamplerMatchesTheFramework,
                          ::testing::Values (IirOversamplerCase { 2, 3 }, IirOversamplerCase { 1, 3 },
                                             IirOversamplerCase { 3, 3 }, IirOversamplerCase { 2, 1 },
                                             IirOversamplerCase { 2, 2 }, IirOversamplerCase { 2, 4 }),
                          [] (const auto& test) {
                              return std::to_string (test.param.channels) + "Channels"
                                     + std::to_string (test.param.stages) + "Stages";
                          });

//==============================================================================
struct GroupCase
{
    HalfBandIirOversampler::GroupKernels kernels;
    int channels;
};

class HalfBandIirGroupMatchesOneByOne : public ::testing::TestWithParam<GroupCase>
{
protected:
    void SetUp() override
    {
        if (HalfBandIirOversampler::limitGroupKernels (GetParam().kernels) != GetParam().kernels)
            GTEST_SKIP() << "this processor lacks the instruction set";
    }

    void TearDown() override
    {
        HalfBandIirOversampler::limitGroupKernels (HalfBandIirOversampler::GroupKernels::avx512);
    }
};

// The grouped calls run several oversamplers side by side in the lanes of one register (or a few):
// each lane must do the arithmetic it does on its own, so every up-sampled block and every output
// equals the one-by-one calls' bit for bit. One to five oversamplers (five: a group of four and one
// alone), each with its own signal; irregular blocks; a passage at 1e-6 then silence (the per-block
// snap to zero decides the states); a reset of one oversampler halfway; rounds where one oversampler
// gets only its first channel or a shorter block (it then runs alone or in a group of its own), and
// among five, one of four times (never grouped).
TEST_P (HalfBandIirGroupMatchesOneByOne, BitForBit)
{
    const auto channels = GetParam().channels;
    constexpr int maxBlock = 512;
    constexpr int blockSizes[] = { 512, 1, 3, 100, 511, 4, 7, 256, 33 };

    for (int count = 1; count <= 5; ++count)
    {
        SCOPED_TRACE (std::to_string (count) + " oversamplers");
        std::vector<HalfBandIirOversampler> grouped ((size_t) count), alone ((size_t) count);
        std::vector<HalfBandIirOversampler*> group;
        std::vector<juce::AudioBuffer<float>> a, b;

        for (int i = 0; i < count; ++i)
        {
            const auto stages = count == 5 && i == 2 ? 2 : 3;
            grouped[(size_t) i].prepare (channels, stages, maxBlock);
            alone[(size_t) i].prepare (channels, stages, maxBlock);
            group.push_back (&grouped[(size_t) i]);
            a.emplace_back (channels, maxBlock);
            b.emplace_back (channels, maxBlock);
        }

        juce::Random random (23 + count);

        for (int round = 0; round < 36; ++round)
        {
            SCOPED_TRACE ("round " + std::to_string (round));
            const auto odd = round % count; // the oversampler that differs this round

            if (round == 20)
            {
                grouped[(size_t) odd].reset();
                alone[(size_t) odd].reset();
            }

            const auto level = round < 9 ? 1.0f : round < 11 ? 1.0e-6f : round < 14 ? 0.0f : 1.0f;
            std::vector<juce::dsp::AudioBlock<const float>> inputs;
            std::vector<juce::dsp::AudioBlock<float>> blocksA, blocksB, upsampled ((size_t) count);

            for (int i = 0; i < count; ++i)
            {
                const auto n = i == odd && round % 3 == 1 ? blockSizes[round % 9] / 2 + 1 : blockSizes[round % 9];
                const auto used = i == odd && round % 4 == 2 ? 1 : channels;

                for (int c = 0; c < channels; ++c)
                    for (int k = 0; k < n; ++k)
                        a[(size_t) i].setSample (c, k, level * (random.nextFloat() * 2.0f - 1.0f));

                b[(size_t) i].makeCopyOf (a[(size_t) i], true);
                blocksA.emplace_back (a[(size_t) i].getArrayOfWritePointers(), (size_t) used, (size_t) n);
                blocksB.emplace_back (b[(size_t) i].getArrayOfWritePointers(), (size_t) used, (size_t) n);
                inputs.emplace_back (blocksA.back());
            }

            HalfBandIirOversampler::processSamplesUpGroup (group.data(), inputs.data(), upsampled.data(), count);

            for (int i = 0; i < count; ++i)
            {
                auto upA = upsampled[(size_t) i];
                auto upB = alone[(size_t) i].processSamplesUp (blocksB[(size_t) i]);
                ASSERT_EQ (upA.getNumSamples(), upB.getNumSamples()) << "oversampler " << i;
                ASSERT_EQ (upA.getNumChannels(), upB.getNumChannels()) << "oversampler " << i;

                for (size_t c = 0; c < upA.getNumChannels(); ++c)
                    for (size_t k = 0; k < upA.getNumSamples(); ++k)
                    {
                        ASSERT_EQ (upA.getSample ((int) c, (int) k), upB.getSample ((int) c, (int) k))
                            << "up, oversampler " << i << ", channel " << c << ", sample " << k;
                        const auto shaped = std::tanh (2.0f * upA.getSample ((int) c, (int) k));
                        upA.setSample ((int) c, (int) k, shaped);
                        upB.setSample ((int) c, (int) k, shaped);
                    }
            }

            HalfBandIirOversampler::processSamplesDownGroup (group.data(), blocksA.data(), count);

            for (int i = 0; i < count; ++i)
            {
                alone[(size_t) i].processSamplesDown (blocksB[(size_t) i]);

                for (int c = 0; c < channels; ++c)
                    for (int k = 0; k < (int) blocksA[(size_t) i].getNumSamples(); ++k)
                        ASSERT_EQ (a[(size_t) i].getSample (c, k), b[(size_t) i].getSample (c, k))
                            << "down, oversampler " << i << ", channel " << c << ", sample " << k;
            }
        }
    }
}

INSTANTIATE_TEST_SUITE_P (HalfBandIirOversampler, HalfBandIirGroupMatchesOneByOne,
                          ::testing::Values (GroupCase { HalfBandIirOversampler::GroupKernels::avx512, 2 },
                                             GroupCase { HalfBandIirOversampler::GroupKernels::avx512, 1 },
                                             GroupCase { HalfBandIirOversampler::GroupKernels::avx2, 2 },
                                             GroupCase { HalfBandIirOversampler::GroupKernels::avx2, 1 },
                                             GroupCase { HalfBandIirOversampler::GroupKernels::sse2, 2 },
                                             GroupCase { HalfBandIirOversampler::GroupKernels::sse2, 1 }),
                          [] (const auto& test)
                          {
                              const auto kernels = test.param.kernels;
                              const std::string name = kernels == HalfBandIirOversampler::GroupKernels::sse2 ? "Sse2"
                                                       : kernels == HalfBandIirOversampler::GroupKernels::avx2
                                                           ? "Avx2"
                                                           : "Avx512";
                              return name + (test.param.channels == 2 ? "Stereo" : "Mono");
                          });

TEST (HalfBandIirOversampler, ProcessingDoesNotAllocate)
{
    HalfBandIirOversampler own;
    own.prepare (2, 3, 512);
    juce::AudioBuffer<float> buffer (2, 512);
    buffer.clear();
    juce::dsp::AudioBlock<float> block (buffer);
    auto mono = block.getSubsetChannelBlock (0, 1).getSubBlock (0, 17);

    AllocationCounter::ScopedCount allocations;

    for (int round = 0; round < 4; ++round)
    {
        auto& used = round % 2 == 0 ? block : mono;
        auto up = own.processSamplesUp (used);
        juce::ignoreUnused (up);
        own.processSamplesDown (used);
    }

    own.reset();
    EXPECT_EQ (allocations.getCount(), 0u);
}

TEST (HalfBandIirOversampler, GroupedProcessingDoesNotAllocate)
{
    HalfBandIirOversampler oversamplers[5];
    HalfBandIirOversampler* group[5];
    juce::AudioBuffer<float> buffer (2, 512);
    buffer.clear();

    for (int i = 0; i < 5; ++i)
    {
        oversamplers[i].prepare (2, 3, 512);
        group[i] = &oversamplers[i];
    }

    juce::dsp::AudioBlock<float> whole (buffer);
    juce::dsp::AudioBlock<float> blocks[5] = { whole, whole, whole.getSubsetChannelBlock (0, 1), whole, whole };
    juce::dsp::AudioBlock<const float> inputs[5] = { blocks[0], blocks[1], blocks[2], blocks[3], blocks[4] };
    juce::dsp::AudioBlock<float> upsampled[5];

    AllocationCounter::ScopedCount allocations;

    for (int round = 0; round < 3; ++round)
    {
        HalfBandIirOversampler::processSamplesUpGroup (group, inputs, upsampled, 5);
        HalfBandIirOversampler::processSamplesDownGroup (group, blocks, 5);
    }

    EXPECT_EQ (allocations.getCount(), 0u);
}
} // namespace
