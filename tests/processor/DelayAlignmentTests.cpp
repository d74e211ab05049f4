// Every parallel path of the chain is delayed to the same point: crossfades between them never
// comb, the saturated band arrives with its dry line, and the host hears of a latency only when
// it changes.

#include <gtest/gtest.h>

#include "processor/PluginProcessor.h"
#include "support/ProcessorTestUtils.h"

#include <algorithm>
#include <cmath>
#include <complex>
#include <vector>

using korvalith::test::setParameter;

namespace
{
constexpr double kRate = 48000.0;
constexpr int kBlock = 256;

using Setting = korvalith::test::ParameterSetting;

std::unique_ptr<KorvalithAudioProcessor> makeProcessor (std::initializer_list<Setting> settings)
{
    return korvalith::test::makePreparedProcessor (settings, kRate, kBlock);
}

const char* modeName (float mode)
{
    return mode == 0.0f ? "Off" : (mode == 1.0f ? "IIR 8x" : "FIR 8x");
}
} // namespace

TEST (DelayAlignment, CrossfadesBetweenThePathsLeaveTheSignalExactlyDelayed)
{
    // A soloed band that does nothing (an amp model at drive 0) makes the band path a pure delay,
    // like the dry paths: every crossfade between them (bypass in and out, chain active and idle)
    // must then give the input delayed by the reported latency, sample for sample, fades included.
    struct Change
    {
        const char* id;
        float value;
    };
    const Change changes[] { { "global_bypass", 1.0f }, { "global_bypass", 0.0f }, { "solo", 0.0f },
                             { "solo", 1.0f },          { "global_bypass", 1.0f }, { "solo", 0.0f },
                             { "global_bypass", 0.0f } };

    for (const float mode : { 0.0f, 1.0f, 2.0f })
    {
        SCOPED_TRACE (modeName (mode));
        auto processor = makeProcessor ({ { "high_quality", mode },
                                          { "bands", 1.0f },
                                          { "mode_1", 4.0f },
                                          { "drive_1", 0.0f },
                                          { "solo", 1.0f },
                                          { "filters_on", 0.0f } });
        const int latency = processor->getLatencySamples();
        EXPECT_EQ (latency, processor->getOversamplingLatencySamples());

        constexpr int blocksPerChange = 12; // 3072 samples: every 30 ms fade ends inside
        juce::AudioBuffer<float> input (2, (int) (std::size (changes) + 1) * blocksPerChange * kBlock);
        korvalith::test::fillNoise (input, 5, 0.5f);
        auto output = input;
        juce::MidiBuffer midi;

        std::vector<int> bypassEnds; // first sample of each chunk that leaves a full bypass

        for (int b = 0; b < output.getNumSamples() / kBlock; ++b)
        {
            if (b > 0 && b % blocksPerChange == 0)
            {
                const auto& change = changes[b / blocksPerChange - 1];
                setParameter (*processor, change.id, change.value);

                if (juce::String (change.id) == "global_bypass" && change.value == 0.0f)
                    bypassEnds.push_back (b * kBlock);
            }

            juce::AudioBuffer<float> view (output.getArrayOfWritePointers(), 2, b * kBlock, kBlock);
            processor->processBlock (view, midi);
        }

        // A full bypass stops the band path, so for its first `latency` samples back the band line
        // returns what it held before; the bypass fade (30 ms, 1440 samples) weighs that in by at
        // most latency / 1440, against a difference of at most twice the peak of 0.5.
        const float staleBound = (float) latency / 1440.0f;

        for (int ch = 0; ch < 2; ++ch)
        {
            for (int i = latency; i < input.getNumSamples(); ++i)
            {
                const bool justBack =
                    std::any_of (bypassEnds.begin(), bypassEnds.end(),
                                 [i, latency] (int start) { return i >= start && i < start + latency; });
                if (justBack)
                    ASSERT_NEAR (output.getSample (ch, i), input.getSample (ch, i - latency), staleBound) << i;
                else
                    ASSERT_EQ (output.getSample (ch, i), input.getSample (ch, i - latency)) << "sample " << i;
            }
        }
    }
}

TEST (DelayAlignment, TheSaturatedBandArrivesWithItsDryLine)
{
    // A band at drive 0 saturates a quiet signal next to nothing: its output is the input through
    // the oversampler. Its delay (the phase delay of low tones) rounds to the band dry delay,
    // which is also the reported latency, so a partial band mix adds the two in time.
    for (const float mode : { 0.0f, 1.0f, 2.0f })
    {
        for (const double frequency : { 100.0, 300.0 })
        {
            SCOPED_TRACE (juce::String (modeName (mode)) + ", " + juce::String (frequency) + " Hz");
            auto processor = makeProcessor ({ { "high_quality", mode },
                                              { "bands", 1.0f },
                                              { "mode_1", 0.0f },
                                              { "drive_1", 0.0f },
                                              { "filters_on", 0.0f } });

            juce::AudioBuffer<float> input (2, 48000);
            korvalith::test::fillSine (input, frequency, kRate, 0.01f);
            auto output = input;
            korvalith::test::processInBlocks (*processor, output, kBlock);

            // Correlate with the tone over the settled half second (whole periods at both frequencies).
            std::complex<double> in, out;
            for (int i = 24000; i < 48000; ++i)
            {
                const auto phasor = std::polar (1.0, -juce::MathConstants<double>::twoPi * frequency * i / kRate);
                in += (double) input.getSample (0, i) * phasor;
                out += (double) output.getSample (0, i) * phasor;
            }

            const double delay = -std::arg (out / in) / (juce::MathConstants<double>::twoPi * frequency / kRate);
            EXPECT_NEAR (delay, processor->getOversamplingLatencySamples(), 0.5);
            EXPECT_EQ (processor->getLatencySamples(), processor->getOversamplingLatencySamples());
        }
    }
}

TEST (LatencyReport, OnlyAChangedLatencyIsPostedAndOnlyOnce)
{
    auto processor = makeProcessor ({ { "drive_1", 40.0f } });

    juce::AudioBuffer<float> block (2, kBlock);
    juce::MidiBuffer midi;
    auto run = [&] (int blocks)
    {
        for (int b = 0; b < blocks; ++b)
        {
            korvalith::test::fillNoise (block, (uint32_t) b, 0.3f);
            processor->processBlock (block, midi);
        }
    };

    // The first block asks for the impulse choice once; after that, nothing changes.
    run (1);
    processor->handleAsyncUpdate();

    run (20);
    EXPECT_FALSE (processor->isAsyncUpdateRequested()) << "unchanged settings post nothing";

    setParameter (*processor, "high_quality", 2.0f);
    run (3); // 768 samples: the dry paths are still fading
    EXPECT_FALSE (processor->isAsyncUpdateRequested()) << "nothing until the dry-path fade has ended";
    run (1);
    EXPECT_TRUE (processor->isAsyncUpdateRequested());

    processor->handleAsyncUpdate();
    EXPECT_EQ (processor->getLatencySamples(), processor->getOversamplingLatencySamples());

    run (20);
    EXPECT_FALSE (processor->isAsyncUpdateRequested()) << "reported once";
}
