// Buses, channel layouts and the MIDI input as a VST3 host sees them.

#include "e2e/HostedModule.h"
#include "lib/ModuleInfo.h"
#include "lib/TestSignals.h"

#include <algorithm>
#include <cmath>

namespace korvalith::e2e
{
namespace
{

// The audio side must show exactly one input and one output bus, each named, stereo by default and
// enabled by default; `getBusCount (true)` counts inputs and `false` counts outputs.
TEST (HostedBuses, OneStereoInputAndOneStereoOutput)
{
    auto host = createHost();
    ASSERT_NE (host, nullptr);
    auto& instance = host->getInstance();

    // These are ASSERTs rather than EXPECTs because `getBus (…, 0)` is dereferenced below, so the
    // test must stop if either side has no bus.
    ASSERT_EQ (instance.getBusCount (true), 1);
    ASSERT_EQ (instance.getBusCount (false), 1);
    EXPECT_EQ (instance.getBus (true, 0)->getName(), "Input");
    EXPECT_EQ (instance.getBus (false, 0)->getName(), "Output");
    EXPECT_EQ (instance.getBus (true, 0)->getDefaultLayout(), juce::AudioChannelSet::stereo());
    EXPECT_EQ (instance.getBus (false, 0)->getDefaultLayout(), juce::AudioChannelSet::stereo());
    EXPECT_TRUE (instance.getBus (true, 0)->isEnabledByDefault());
    EXPECT_TRUE (instance.getBus (false, 0)->isEnabledByDefault());
}

// Event buses are counted apart from the audio buses; one event input and no event output must
// reach JUCE as `acceptsMidi` true and `producesMidi` false.
TEST (HostedBuses, OneEventInputAndNoEventOutput)
{
    auto host = createHost();
    ASSERT_NE (host, nullptr);

    const auto events = host::getEventBusCounts (host->getInstance());
    EXPECT_EQ (events.inputs, 1);
    EXPECT_EQ (events.outputs, 0);
    EXPECT_TRUE (host->getInstance().acceptsMidi());
    EXPECT_FALSE (host->getInstance().producesMidi());
}

// One row of the layout table: the input and output sets offered together, whether the host must
// accept the pair, and a name to tag a failing row.
struct LayoutCase
{
    const char* name;
    juce::AudioChannelSet input;
    juce::AudioChannelSet output;
    bool accepted;
};

TEST (HostedBuses, AcceptsOnlyMonoOrStereoWithTheSameLayoutInAndOut)
{
    // The table covers matched mono and stereo (accepted), mono and stereo mismatched both ways,
    // and multichannel sets both matched and mismatched, all refused.
    const LayoutCase cases[] {
        { "mono/mono", juce::AudioChannelSet::mono(), juce::AudioChannelSet::mono(), true },
        { "stereo/stereo", juce::AudioChannelSet::stereo(), juce::AudioChannelSet::stereo(), true },
        { "mono/stereo", juce::AudioChannelSet::mono(), juce::AudioChannelSet::stereo(), false },
        { "stereo/mono", juce::AudioChannelSet::stereo(), juce::AudioChannelSet::mono(), false },
        { "5.1/5.1", juce::AudioChannelSet::create5point1(), juce::AudioChannelSet::create5point1(), false },
        { "stereo/5.1", juce::AudioChannelSet::stereo(), juce::AudioChannelSet::create5point1(), false },
        { "quadraphonic/quadraphonic", juce::AudioChannelSet::quadraphonic(), juce::AudioChannelSet::quadraphonic(),
          false },
    };

    auto host = createHost();
    ASSERT_NE (host, nullptr);

    // One host answers every row, and the row's name is streamed into each failing expectation.
    for (const auto& c : cases)
        EXPECT_EQ (host->supportsLayout (c.input, c.output), c.accepted) << c.name;
}

// Mono and stereo instances both saturate every channel they are given: each output channel is
// finite, carries the signal at a comparable level, and is not the input passed through.
TEST (HostedBuses, ProcessesMonoAndStereo)
{
    // Each channel count gets its own host prepared at 48 kHz with 256-sample blocks and both
    // drive settings at 80.
    for (const int channels : { 1, 2 })
    {
        SCOPED_TRACE (channels == 1 ? "mono" : "stereo");
        auto host = createPreparedHost (48000.0, 256, channels, { { "drive_1", "80" }, { "drive_2", "80" } });
        ASSERT_NE (host, nullptr);
        EXPECT_EQ (host->getInstance().getTotalNumInputChannels(), channels);
        EXPECT_EQ (host->getInstance().getTotalNumOutputChannels(), channels);

        host::SignalSpec spec;
        spec.kind = host::SignalKind::sine;
        spec.numChannels = channels;
        // 24000 samples at 48 kHz is half a second, or 110 periods of 220 Hz.
        spec.numSamples = 24000;
        spec.frequency = 220.0;
        const auto input = host::makeTestSignal (spec);
        const auto output = host->render (input);
        ASSERT_EQ (output.getNumChannels(), channels);

        // From 100 ms on, past the ramps and crossfades that start the chain.
        const int from = 4800;
        // With 24000 samples the window is 24000 - 4800 = 19200 samples (400 ms), and input and
        // output levels are measured over the same range.
        const int length = output.getNumSamples() - from;

        for (int channel = 0; channel < channels; ++channel)
        {
            const auto* samples = output.getReadPointer (channel);
            // Finiteness is checked over the whole buffer, including the first 100 ms that the
            // level checks skip.
            EXPECT_TRUE (
                std::all_of (samples, samples + output.getNumSamples(), [] (float x) { return std::isfinite (x); }));

            const auto inputLevel = input.getRMSLevel (channel, from, length);
            const auto outputLevel = output.getRMSLevel (channel, from, length);
            // The output RMS must stay within a factor of ten of the input RMS either way, about
            // ±20 dB.
            EXPECT_GT (outputLevel, 0.1f * inputLevel) << channel;
            EXPECT_LT (outputLevel, 10.0f * inputLevel) << channel;

            // This is the largest sample-for-sample difference between output and input at the
            // same index over the window; it must exceed 1 % of the input RMS, so an output equal
            // to the input fails.
            float largestChange = 0.0f;
            for (int i = from; i < output.getNumSamples(); ++i)
                largestChange = std::max (largestChange, std::abs (samples[i] - input.getSample (channel, i)));
            EXPECT_GT (largestChange, 0.01f * inputLevel) << channel << ": passed through unsaturated";
        }
    }
}

} // namespace
} // namespace korvalith::e2e
