#include "dsp/HalfBandIirOversampler.h"
#include "support/AllocationCounter.h"
#include "support/JuceAssertions.h"

#include <gtest/gtest.h>

#include <cmath>
#include <optional>
#include <string>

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
} // namespace
