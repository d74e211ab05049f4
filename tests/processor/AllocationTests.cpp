#include <gtest/gtest.h>

#include "processor/PluginProcessor.h"
#include "support/AllocationCounter.h"
#include "support/ProcessorTestUtils.h"

#include <limits>
#include <ostream>

using korvalith::test::fillNoise;

namespace
{
/** Processes blocks of several sizes (one sample, odd sizes, chunked) and counts allocations. */
std::size_t allocationsWhileProcessing (KorvalithAudioProcessor& processor, juce::AudioBuffer<float>& scratch,
                                        bool hostBypassed)
{
    juce::MidiBuffer midi;
    std::size_t count = 0;

    for (const int blockSize : { 512, 1, 37, 1500 })
    {
        juce::AudioBuffer<float> block (scratch.getArrayOfWritePointers(), 2, 0, blockSize);
        fillNoise (block, (uint32_t) blockSize, 0.5f);

        AllocationCounter::ScopedCount allocations;

        if (hostBypassed)
            processor.processBlockBypassed (block, midi);
        else
            processor.processBlock (block, midi);

        count += allocations.getCount();
    }

    return count;
}
} // namespace

// Every parameter moved through its range (bottom, middle, top, default) while audio runs, and the
// host's bypass toggled: processing never touches the heap.
TEST (ProcessorAllocation, EveryParameterAndPathIsAllocationFree)
{
    const juce::ScopedJuceInitialiser_GUI messageThread; // the processor posts asynchronous updates
    KorvalithAudioProcessor processor;
    processor.prepareToPlay (48000.0, 512);
    juce::AudioBuffer<float> scratch (2, 1500);

    // Steady state first: the first blocks may post the one asynchronous update the framework keeps.
    allocationsWhileProcessing (processor, scratch, false);
    allocationsWhileProcessing (processor, scratch, false);

    const auto& parameters = processor.getParameters();
    ASSERT_EQ (parameters.size(), KorvalithAudioProcessor::kNumParameters);

    for (auto* parameter : parameters)
    {
        const auto name = parameter->getName (64);

        for (const float normalised : { 0.0f, 0.5f, 1.0f, parameter->getDefaultValue() })
        {
            parameter->setValueNotifyingHost (normalised);

            EXPECT_EQ (allocationsWhileProcessing (processor, scratch, false), 0u) << name << " at " << normalised;
            EXPECT_EQ (allocationsWhileProcessing (processor, scratch, true), 0u)
                << name << " at " << normalised << " (host bypass)";
        }
    }
}

// Damaged input (NaN, infinities, overflow) runs the recovery paths: allocation-free as well.
TEST (ProcessorAllocation, RecoveryFromNonFiniteInputIsAllocationFree)
{
    const juce::ScopedJuceInitialiser_GUI messageThread; // the processor posts asynchronous updates
    KorvalithAudioProcessor processor;
    korvalith::test::setParameter (processor, "trim_in", 15.0f);
    processor.prepareToPlay (48000.0, 512);

    juce::AudioBuffer<float> block (2, 512);
    juce::MidiBuffer midi;

    for (const bool saturation : { true, false })
    {
        korvalith::test::setParameter (processor, "sat_on", saturation ? 1.0f : 0.0f);

        for (const float damage :
             { std::numeric_limits<float>::quiet_NaN(), std::numeric_limits<float>::infinity(), 3.0e38f })
        {
            fillNoise (block, 1, 0.5f);
            processor.processBlock (block, midi);

            fillNoise (block, 2, 0.5f);
            for (int i = 0; i < 512; i += 3)
                block.setSample (i % 2, i, damage);

            AllocationCounter::ScopedCount allocations;
            processor.processBlock (block, midi);
            EXPECT_EQ (allocations.getCount(), 0u) << damage;
        }
    }
}

// The linear-phase kernel hand-off: every pick-up (a tap glide, a change of kernel length with its
// output crossfade, alignment fades and new latency) and the blocks after it neither allocate nor
// free; the kernels are designed, and the replaced ones freed, by the message thread's update.
TEST (ProcessorAllocation, LinearPhaseKernelHandOffIsAllocationFree)
{
    KorvalithAudioProcessor processor;
    korvalith::test::setParameter (processor, "crossover_mode", 1.0f);
    processor.prepareToPlay (48000.0, 512);
    juce::AudioBuffer<float> scratch (2, 1500);
    juce::MidiBuffer midi;

    allocationsWhileProcessing (processor, scratch, false);
    processor.handleAsyncUpdate();

    const std::pair<const char*, float> changes[] = {
        { "cross_1", 300.0f }, { "slope_1", 4.0f },        { "cross_2", 4000.0f },     { "slope_2", 0.0f },
        { "bands", 2.0f },     { "crossover_mode", 0.0f }, { "crossover_mode", 1.0f }, { "slope_1", 1.0f },
    };

    for (const auto& [id, value] : changes)
    {
        korvalith::test::setParameter (processor, id, value);

        for (int round = 0; round < 3; ++round) // request, pick-up, the fades after it
        {
            juce::AudioBuffer<float> block (scratch.getArrayOfWritePointers(), 2, 0, 512);
            std::size_t count = 0;

            for (int b = 0; b < 4; ++b)
            {
                fillNoise (block, (uint32_t) b, 0.5f);
                AllocationCounter::ScopedCount allocations;
                processor.processBlock (block, midi);
                count += allocations.getCount() + allocations.getDeallocationCount();
            }

            EXPECT_EQ (count, 0u) << id << " = " << value << ", round " << round;
            processor.handleAsyncUpdate();
        }
    }

    EXPECT_EQ (processor.getLinearPhaseCrossover().getKernelOrders(), (std::array<int, 2> { 128, 64 }));
}
