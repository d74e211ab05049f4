// What a preparation sets up and what a reset clears, seen from the output.

#include <gtest/gtest.h>

#include "processor/PluginProcessor.h"
#include "support/ProcessorTestUtils.h"

#include <cmath>
#include <string>
#include <vector>

using korvalith::test::setParameter;

namespace
{
using Setting = korvalith::test::ParameterSetting;

constexpr double kRate = 48000.0;
constexpr int kBlock = 256;

/** A pitched tone (the first five harmonics of f0, falling as 1/k) over a little noise. */
juce::AudioBuffer<float> pitchedSignal (int numSamples, double f0, uint32_t seed)
{
    juce::AudioBuffer<float> buffer (2, numSamples);
    korvalith::test::fillNoise (buffer, seed, 0.02f);

    for (int channel = 0; channel < 2; ++channel)
        for (int i = 0; i < numSamples; ++i)
        {
            double tone = 0.0;

            for (int k = 1; k <= 5; ++k)
                tone += std::sin (2.0 * juce::MathConstants<double>::pi * k * f0 * i / kRate) / k;

            buffer.addSample (channel, i, (float) (0.3 * tone));
        }

    return buffer;
}

/** Processes in host blocks, with the given MIDI in the first block only. */
void process (KorvalithAudioProcessor& processor, juce::AudioBuffer<float>& buffer, const juce::MidiBuffer& firstMidi)
{
    juce::MidiBuffer none;

    for (int offset = 0; offset < buffer.getNumSamples(); offset += kBlock)
    {
        const int length = juce::jmin (kBlock, buffer.getNumSamples() - offset);
        juce::AudioBuffer<float> view (buffer.getArrayOfWritePointers(), buffer.getNumChannels(), offset, length);
        juce::MidiBuffer midi (offset == 0 ? firstMidi : none);
        processor.processBlock (view, midi);
    }
}

int countDifferences (const juce::AudioBuffer<float>& a, const juce::AudioBuffer<float>& b)
{
    int differences = 0;

    for (int channel = 0; channel < a.getNumChannels(); ++channel)
        for (int i = 0; i < a.getNumSamples(); ++i)
            differences += a.getSample (channel, i) != b.getSample (channel, i) ? 1 : 0;

    return differences;
}
} // namespace

//==============================================================================
// reset() clears every signal state (filters, delay lines, the lookahead delay, oversamplers,
// band and bias states, the tracked fundamental and its history, the convolution) and keeps
// the settings it does not own. So what follows a reset does not depend on the audio before it;
// and where the splits stay put, it is exactly what follows a fresh preparation.
TEST (ProcessorReset, WhatFollowsDependsOnNothingHeardBefore)
{
    struct Case
    {
        const char* name;
        std::vector<Setting> settings;
        bool splitsFollowTheFundamental; // the split glides, which a reset keeps, differ from a preparation's
    };

    const Case cases[] = {
        { "tracked fundamental, lookahead, harmonic bias",
          { { "harmonic_lock", 1.0f },
            { "harmonic_source", 2.0f },
            { "harmonic_lookahead", 50.0f },
            { "harmonic_bias", 40.0f },
            { "mode_1", 0.0f },
            { "drive_1", 30.0f },
            { "mode_2", 2.0f },
            { "drive_2", 20.0f },
            { "mode_3", 3.0f },
            { "drive_3", 20.0f } },
          true },
        { "IIR oversampling and the impulse response",
          { { "high_quality", 1.0f }, { "mode_1", 0.0f }, { "drive_1", 40.0f }, { "guitar_on", 1.0f } },
          false },
        { "FIR oversampling on the linear-phase crossover",
          { { "crossover_mode", 1.0f }, { "high_quality", 2.0f }, { "mode_2", 5.0f }, { "drive_2", 50.0f } },
          false },
        { "input filters",
          { { "hpf_freq", 300.0f }, { "lpf_freq", 3000.0f }, { "mode_1", 3.0f }, { "drive_1", 10.0f } },
          false },
    };

    // Long enough for every ramp to settle; the same with its polarity turned tracks the same
    // fundamental, so it leaves the same split glides but other signal states.
    const auto history = pitchedSignal (36000, 196.0, 31);
    auto invertedHistory = history;
    invertedHistory.applyGain (-1.0f);
    const auto after = pitchedSignal (19200, 262.0, 32);

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);

        // One instance: the saturators seed their noise from their own addresses.
        KorvalithAudioProcessor processor;
        for (const auto& setting : c.settings)
            setParameter (processor, setting.id, setting.value);

        auto renderAfterReset = [&] (const juce::AudioBuffer<float>& before)
        {
            processor.prepareToPlay (kRate, kBlock);
            auto first = before;
            process (processor, first, {});
            processor.reset();
            auto output = after;
            process (processor, output, {});
            return output;
        };

        const auto afterReset = renderAfterReset (history);
        EXPECT_EQ (countDifferences (afterReset, renderAfterReset (invertedHistory)), 0)
            << "the audio before the reset is still heard";

        if (! c.splitsFollowTheFundamental)
        {
            processor.prepareToPlay (kRate, kBlock);
            auto afterPreparation = after;
            process (processor, afterPreparation, {});
            EXPECT_EQ (countDifferences (afterReset, afterPreparation), 0) << "unlike a fresh preparation";
        }
    }
}

// The spectrum feed starts over: the first block offered after a reset holds the 8192 samples
// that followed it, however far the feed had got.
TEST (ProcessorReset, SpectrumFeedStartsAFreshBlock)
{
    KorvalithAudioProcessor processor;
    setParameter (processor, "sat_on", 0.0f);
    setParameter (processor, "filters_on", 0.0f);
    processor.prepareToPlay (kRate, kBlock);

    juce::AudioBuffer<float> buffer (2, 5000);
    korvalith::test::fillNoise (buffer, 33, 0.5f);
    process (processor, buffer, {});
    processor.reset();

    juce::AudioBuffer<float> input (2, KorvalithAudioProcessor::kAnalyserFifoSize);
    for (int i = 0; i < input.getNumSamples(); ++i)
        for (int channel = 0; channel < 2; ++channel)
            input.setSample (channel, i, (float) (i + 1) * 1.0e-4f);

    auto output = input;
    juce::AudioBuffer<float> head (output.getArrayOfWritePointers(), 2, 0, input.getNumSamples() - 1);
    process (processor, head, {});
    EXPECT_FALSE (processor.analyserDataReady.load()) << "a block was offered before 8192 new samples";

    juce::AudioBuffer<float> last (output.getArrayOfWritePointers(), 2, input.getNumSamples() - 1, 1);
    process (processor, last, {});
    ASSERT_TRUE (processor.analyserDataReady.load());

    int mismatches = 0;
    for (int i = 0; i < input.getNumSamples(); ++i)
        mismatches += processor.analyserData[(size_t) i] != input.getSample (0, i) ? 1 : 0;

    EXPECT_EQ (mismatches, 0);
}

//==============================================================================
// A preparation starts the lookahead delay settled where the parameters put it: the whole
// 100 ms window when the splits follow the fundamental on the zero-latency crossover with at
// least two bands and a lookahead above 0.5 ms, else none. The latency is known at once and
// no crossfade follows.
TEST (ProcessorPrepare, LookaheadStartsSettledWhereTheParametersPutIt)
{
    struct Case
    {
        const char* name;
        float lock, bands, crossoverMode, lookahead;
        int expected;
    };

    const Case cases[] = {
        { "three bands", 1.0f, 3.0f, 0.0f, 50.0f, 4800 }, { "two bands", 1.0f, 2.0f, 0.0f, 1.0f, 4800 },
        { "one band", 1.0f, 1.0f, 0.0f, 50.0f, 0 },       { "no harmonic lock", 0.0f, 3.0f, 0.0f, 50.0f, 0 },
        { "linear phase", 1.0f, 3.0f, 1.0f, 50.0f, 0 },   { "no lookahead", 1.0f, 3.0f, 0.0f, 0.0f, 0 },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        auto processor = korvalith::test::makePreparedProcessor ({ { "harmonic_lock", c.lock },
                                                                   { "harmonic_source", 0.0f },
                                                                   { "bands", c.bands },
                                                                   { "crossover_mode", c.crossoverMode },
                                                                   { "harmonic_lookahead", c.lookahead } },
                                                                 kRate, kBlock);
        EXPECT_EQ (processor->getReportedLookaheadSamples(), c.expected);
        EXPECT_EQ (processor->getLatencySamples(), c.expected + processor->getChainLatencySamples());

        juce::AudioBuffer<float> buffer (2, kBlock);
        buffer.clear();
        process (*processor, buffer, {});
        EXPECT_EQ (processor->getLookaheadFadePosition(), 1.0f) << "a crossfade started";
        EXPECT_EQ (processor->getLookaheadCurrentSamples(), c.expected);
    }
}

// The splits start where their targets are: the first block already splits at them, without a
// glide, split 2 held at least 10 Hz above split 1 and both below 0.49 x the rate. On the
// linear-phase crossover the kernels designed by the preparation already fit, so the first
// block asks for no new ones.
TEST (ProcessorPrepare, SplitsStartAtTheirTargets)
{
    struct Case
    {
        double rate;
        float cross1, cross2, expected1, expected2;
    };

    // Published split 2 is held at least 10 Hz above split 1.
    const Case cases[] = {
        { 48000.0, 250.0f, 2500.0f, 250.0f, 2500.0f },       { 48000.0, 95.0f, 100.0f, 95.0f, 105.0f },
        { 48000.0, 1000.0f, 300.0f, 1000.0f, 1010.0f },      { 32000.0, 20000.0f, 20000.0f, 15680.0f, 15690.0f },
        { 32000.0, 20000.0f, 15685.0f, 15680.0f, 15690.0f }, // split 2 10 Hz above split 1, beyond 0.49 x rate
    };

    for (const auto& c : cases)
    {
        for (const float crossoverMode : { 0.0f, 1.0f })
        {
            SCOPED_TRACE (std::to_string (c.cross1) + ", " + std::to_string (c.cross2) + " at "
                          + std::to_string (c.rate) + (crossoverMode > 0.5f ? ", linear phase" : ", zero latency"));
            auto processor = korvalith::test::makePreparedProcessor (
                { { "cross_1", c.cross1 }, { "cross_2", c.cross2 }, { "crossover_mode", crossoverMode } }, c.rate,
                kBlock);
            juce::AudioBuffer<float> buffer (2, 32);
            buffer.clear();
            process (*processor, buffer, {});

            if (crossoverMode > 0.5f)
            {
                EXPECT_FALSE (processor->isLinearPhaseRedesignPending());
            }
            else
            {
                // Published from the log-domain smoothers in single precision: a few parts in 10^6.
                EXPECT_NEAR (processor->currentSplitFrequencies[0].load(), c.expected1, c.expected1 * 1.0e-5f);
                EXPECT_NEAR (processor->currentSplitFrequencies[1].load(), c.expected2, c.expected2 * 1.0e-5f);
            }
        }
    }
}
