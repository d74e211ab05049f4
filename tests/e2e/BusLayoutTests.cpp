// Buses, channel layouts and the MIDI input as a VST3 host sees them.

#include "e2e/HostedModule.h"
#include "lib/ModuleInfo.h"

namespace korvalith::e2e
{
namespace
{

TEST (HostedBuses, OneStereoInputAndOneStereoOutput)
{
    auto host = createHost();
    ASSERT_NE (host, nullptr);
    auto& instance = host->getInstance();

    ASSERT_EQ (instance.getBusCount (true), 1);
    ASSERT_EQ (instance.getBusCount (false), 1);
    EXPECT_EQ (instance.getBus (true, 0)->getName(), "Input");
    EXPECT_EQ (instance.getBus (false, 0)->getName(), "Output");
    EXPECT_EQ (instance.getBus (true, 0)->getDefaultLayout(), juce::AudioChannelSet::stereo());
    EXPECT_EQ (instance.getBus (false, 0)->getDefaultLayout(), juce::AudioChannelSet::stereo());
    EXPECT_TRUE (instance.getBus (true, 0)->isEnabledByDefault());
    EXPECT_TRUE (instance.getBus (false, 0)->isEnabledByDefault());
}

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

struct LayoutCase
{
    const char* name;
    juce::AudioChannelSet input;
    juce::AudioChannelSet output;
    bool accepted;
};

TEST (HostedBuses, AcceptsOnlyMonoOrStereoWithTheSameLayoutInAndOut)
{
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

    for (const auto& c : cases)
        EXPECT_EQ (host->supportsLayout (c.input, c.output), c.accepted) << c.name;
}

TEST (HostedBuses, ProcessesMonoAndStereo)
{
    for (const int channels : { 1, 2 })
    {
        auto host = createPreparedHost (48000.0, 256, channels);
        ASSERT_NE (host, nullptr);
        EXPECT_EQ (host->getInstance().getTotalNumInputChannels(), channels);
        EXPECT_EQ (host->getInstance().getTotalNumOutputChannels(), channels);
    }
}

} // namespace
} // namespace korvalith::e2e
