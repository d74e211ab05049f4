#include <gtest/gtest.h>

#include "processor/PluginProcessor.h"
#include "support/MessageQueue.h"
#include "support/ProcessorTestUtils.h"

#include <cmath>

using korvalith::test::runMessageLoopUntil;
using korvalith::test::setParameter;

// A latency change found on the audio thread reaches the host through the message loop alone:
// the processor's own polling picks the request up, nobody calls handleAsyncUpdate by hand.
TEST (AsyncRequests, AudioThreadLatencyChangeIsReportedByTheMessageLoop)
{
    KorvalithAudioProcessor processor;
    processor.prepareToPlay (48000.0, 256);
    ASSERT_EQ (processor.getLatencySamples(), 0);

    setParameter (processor, "high_quality", 1.0f);
    juce::AudioBuffer<float> buffer (2, 256);
    juce::MidiBuffer midi;

    for (int i = 0; i < 8; ++i) // past the 20 ms dry-path fade
    {
        korvalith::test::fillNoise (buffer, (uint32_t) i, 0.2f);
        processor.processBlock (buffer, midi);
    }

    const int expected = (int) std::lround (processor.getOversampler (0, 1)->getLatencyInSamples());
    ASSERT_GT (expected, 0);

    // The poll runs every 10 ms; a second leaves room for a loaded machine.
    const auto start = juce::Time::getMillisecondCounter();
    EXPECT_TRUE (runMessageLoopUntil ([&] { return processor.getLatencySamples() == expected; }, 1000))
        << "reported " << processor.getLatencySamples() << " after " << juce::Time::getMillisecondCounter() - start
        << " ms";
}

// A request runs the message-thread work once; without one the poll leaves everything alone.
TEST (AsyncRequests, PollRunsTheUpdateOnlyWhenAsked)
{
    KorvalithAudioProcessor processor;
    processor.prepareToPlay (48000.0, 256);
    ASSERT_EQ (processor.getLatencySamples(), 0);

    // A stale report the next run would correct (the pending latency is 0).
    processor.setLatencySamples (123);
    korvalith::test::drainMessageQueue();
    juce::Thread::sleep (40); // four poll periods
    korvalith::test::drainMessageQueue();
    EXPECT_EQ (processor.getLatencySamples(), 123) << "no request, no run";

    processor.requestAsyncUpdate();
    processor.requestAsyncUpdate();
    EXPECT_TRUE (runMessageLoopUntil ([&] { return processor.getLatencySamples() == 0; }, 1000));
}
