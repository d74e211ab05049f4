#include <gtest/gtest.h>

#include "processor/PluginProcessor.h"
#include "support/AllocationCounter.h"
#include "support/MessageQueue.h"
#include "support/ProcessorTestUtils.h"

#include <limits>
#include <ostream>

using korvalith::test::fillNoise;
using korvalith::test::setParameter;

namespace
{
/** Processes blocks of several sizes (one sample, odd sizes, chunked) and counts allocations.

    The message queue is drained before every block, as a host's message thread would have done
    by then: a message the audio thread posted would have to allocate queue space again, so a
    posting audio path is seen here, not only an allocating one. The drain also runs the
    processor's pending message-thread work (latency reports, impulse sync, kernel designs)
    between blocks. */
std::size_t allocationsWhileProcessing (KorvalithAudioProcessor& processor, juce::AudioBuffer<float>& scratch,
                                        bool hostBypassed)
{
    juce::MidiBuffer midi;
    std::size_t count = 0;

    for (const int blockSize : { 512, 1, 37, 700 })
    {
        juce::AudioBuffer<float> block (scratch.getArrayOfWritePointers(), 2, 0, blockSize);
        fillNoise (block, (uint32_t) blockSize, 0.5f);
        korvalith::test::drainMessageQueue();

        AllocationCounter::ScopedCount allocations;

        if (hostBypassed)
            processor.processBlockBypassed (block, midi);
        else
            processor.processBlock (block, midi);

        count += allocations.getCount();
    }

    return count;
}

/** Parameters with few values (choices, switches, small integer ranges): every value is reached
    from every other one. */
constexpr int kMaxDiscreteSteps = 6;

bool isDiscrete (const juce::AudioProcessorParameter& parameter)
{
    return parameter.isBoolean() || parameter.getNumSteps() <= kMaxDiscreteSteps;
}

std::vector<float> discreteValues (const juce::AudioProcessorParameter& parameter)
{
    const int steps = juce::jmax (2, parameter.getNumSteps());
    std::vector<float> values;

    for (int i = 0; i < steps; ++i)
        values.push_back ((float) i / (float) (steps - 1));

    return values;
}

/** Moves every parameter while audio runs: continuous ones to bottom, middle, top and default
    (with and without the host's bypass), discrete ones through every ordered pair of values.
    Each parameter goes back to its value in the context afterwards. */
void expectEveryChangeAllocationFree (KorvalithAudioProcessor& processor, const juce::String& context,
                                      bool switchesOnly)
{
    juce::AudioBuffer<float> scratch (2, 700);
    juce::AudioBuffer<float> settle (2, 64);
    juce::MidiBuffer midi;
    settle.clear();

    for (auto* parameter : processor.getParameters())
    {
        const auto name = context + ", " + parameter->getName (64);
        const float home = parameter->getValue();

        if (isDiscrete (*parameter))
        {
            const auto values = discreteValues (*parameter);

            for (const float from : values)
                for (const float to : values)
                {
                    if (from == to)
                        continue;

                    parameter->setValueNotifyingHost (from);
                    processor.processBlock (settle, midi);
                    parameter->setValueNotifyingHost (to);
                    EXPECT_EQ (allocationsWhileProcessing (processor, scratch, false), 0u)
                        << name << " from " << from << " to " << to;
                }
        }
        else if (! switchesOnly)
        {
            for (const float normalised : { 0.0f, 0.5f, 1.0f, parameter->getDefaultValue() })
            {
                parameter->setValueNotifyingHost (normalised);
                EXPECT_EQ (allocationsWhileProcessing (processor, scratch, false), 0u) << name << " at " << normalised;
                EXPECT_EQ (allocationsWhileProcessing (processor, scratch, true), 0u)
                    << name << " at " << normalised << " (host bypass)";
            }
        }

        parameter->setValueNotifyingHost (home);
        EXPECT_EQ (allocationsWhileProcessing (processor, scratch, false), 0u) << name << " back to " << home;
    }
}
} // namespace

/** A processor with every band active and the guitar section audible over the defaults, then the
    given settings, prepared at 48 kHz. */
std::unique_ptr<KorvalithAudioProcessor>
makeBusyProcessor (std::initializer_list<std::pair<const char*, float>> settings)
{
    auto processor = std::make_unique<KorvalithAudioProcessor>();

    for (int band = 1; band <= 4; ++band)
        setParameter (*processor, "drive_" + juce::String (band), 40.0f);
    setParameter (*processor, "guitar_on", 1.0f);

    for (const auto& [id, value] : settings)
        setParameter (*processor, id, value);

    processor->prepareToPlay (48000.0, 512);
    return processor;
}

// Every parameter change, every switch between two modes, oversampling settings, crossovers,
// slopes and impulses, and the host's bypass while audio runs: processing never touches the heap.
// Every band and the guitar section are active, so each switch reaches its path.
TEST (ProcessorAllocation, EveryParameterChangeAndSwitchIsAllocationFree)
{
    auto processor = makeBusyProcessor ({});
    ASSERT_EQ (processor->getParameters().size(), KorvalithAudioProcessor::kNumParameters);
    expectEveryChangeAllocationFree (*processor, "zero latency", false);
}

// The same switches while FIR 8x oversampling and the harmonic split run.
TEST (ProcessorAllocation, EverySwitchUnderOversamplingAndHarmonicLockIsAllocationFree)
{
    auto processor = makeBusyProcessor ({ { "high_quality", 2.0f }, { "harmonic_lock", 1.0f } });
    expectEveryChangeAllocationFree (*processor, "FIR 8x, harmonic lock", true);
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
