// The fundamental the splits use while the lookahead runs: the one detected as many samples ago
// as the audio is delayed beyond the lookahead setting.

#include <gtest/gtest.h>

#include "processor/PluginProcessor.h"
#include "support/ProcessorTestUtils.h"

#include <cmath>
#include <set>
#include <string>
#include <vector>

namespace
{
constexpr double kRate = 48000.0;
constexpr int kBlock = 240; // 5 ms: every read-back below is a whole number of blocks

/** A pitched tone (five harmonics falling as 1/k) whose fundamental steps through the list,
    one step per segment. */
juce::AudioBuffer<float> steppedTone (const std::vector<double>& fundamentals, int segmentLength)
{
    juce::AudioBuffer<float> buffer (2, segmentLength * (int) fundamentals.size());
    double phase = 0.0;

    for (int i = 0; i < buffer.getNumSamples(); ++i)
    {
        phase += 2.0 * juce::MathConstants<double>::pi * fundamentals[(size_t) (i / segmentLength)] / kRate;
        double tone = 0.0;

        for (int k = 1; k <= 5; ++k)
            tone += std::sin (k * phase) / k;

        for (int channel = 0; channel < 2; ++channel)
            buffer.setSample (channel, i, (float) (0.3 * tone));
    }

    return buffer;
}
} // namespace

// The audio is delayed by the whole 100 ms window; the splits follow the fundamental detected
// readBack = window - la samples earlier, la being the lookahead setting (at most 20 ms without
// pre-attack). Without the lookahead delay (Manual source aside, which reads no history) the
// fundamental is the one just detected.
TEST (FundamentalHistory, SplitsReadTheFundamentalDetectedTheReadBackEarlier)
{
    struct Case
    {
        const char* name;
        std::vector<korvalith::test::ParameterSetting> settings;
        int readBack; // samples
    };

    const Case cases[] = {
        { "50 ms with pre-attack", { { "harmonic_lookahead", 50.0f } }, 4800 - 2400 },
        { "50 ms without pre-attack", { { "harmonic_lookahead", 50.0f }, { "harmonic_preattack", 0.0f } }, 4800 - 960 },
        { "10 ms without pre-attack", { { "harmonic_lookahead", 10.0f }, { "harmonic_preattack", 0.0f } }, 4800 - 480 },
        { "two bands", { { "harmonic_lookahead", 50.0f }, { "bands", 2.0f } }, 2400 },
        { "100 ms", { { "harmonic_lookahead", 100.0f } }, 0 },
        { "one band", { { "harmonic_lookahead", 50.0f }, { "bands", 1.0f } }, 0 },
        { "linear phase", { { "harmonic_lookahead", 50.0f }, { "crossover_mode", 1.0f } }, 0 },
        { "MIDI source before a note", { { "harmonic_lookahead", 50.0f }, { "harmonic_source", 1.0f } }, 0 },
    };

    const auto input = steppedTone ({ 196.0, 262.0, 330.0, 220.0 }, 9600);

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        std::vector<korvalith::test::ParameterSetting> settings { { "harmonic_lock", 1.0f },
                                                                  { "harmonic_source", 2.0f },
                                                                  { "bands", 3.0f } };
        settings.insert (settings.end(), c.settings.begin(), c.settings.end());

        auto processor = std::make_unique<KorvalithAudioProcessor>();
        for (const auto& s : settings)
            korvalith::test::setParameter (*processor, s.id, s.value);
        processor->prepareToPlay (kRate, kBlock);

        std::vector<float> detected, used;
        auto buffer = input;
        juce::MidiBuffer midi;

        for (int offset = 0; offset < buffer.getNumSamples(); offset += kBlock)
        {
            juce::AudioBuffer<float> view (buffer.getArrayOfWritePointers(), 2, offset, kBlock);
            processor->processBlock (view, midi);
            detected.push_back (processor->getDetectedFundamental());
            used.push_back (processor->getCurrentFundamental());
        }

        // Each block writes its detected fundamental into the history and reads the entry
        // written readBack samples earlier: the first sample of block b - readBack / kBlock.
        const auto lag = (size_t) (c.readBack / kBlock);
        std::set<float> distinct;
        int mismatches = 0;

        for (size_t b = lag; b < detected.size(); ++b)
        {
            if (detected[b - lag] <= 1.0f)
                continue; // nothing detected yet: the history holds the fallback

            distinct.insert (detected[b - lag]);
            mismatches += used[b] != detected[b - lag] ? 1 : 0;
        }

        EXPECT_GE (distinct.size(), 4u) << "the tracker must follow the steps for the test to mean anything";
        EXPECT_EQ (mismatches, 0);
    }
}

//==============================================================================
namespace
{
/** Blocks of the tone through a processor with the settings; the detected fundamental after each. */
std::vector<float> detectedPerBlock (const std::vector<korvalith::test::ParameterSetting>& settings,
                                     const juce::AudioBuffer<float>& input, int noteOnBlock = -1)
{
    auto processor = std::make_unique<KorvalithAudioProcessor>();
    for (const auto& s : settings)
        korvalith::test::setParameter (*processor, s.id, s.value);
    processor->prepareToPlay (kRate, kBlock);

    std::vector<float> detected;
    auto buffer = input;

    for (int offset = 0, block = 0; offset < buffer.getNumSamples(); offset += kBlock, ++block)
    {
        juce::MidiBuffer midi;
        if (block == noteOnBlock)
            midi.addEvent (juce::MidiMessage::noteOn (1, 69, (juce::uint8) 100), 0);

        juce::AudioBuffer<float> view (buffer.getArrayOfWritePointers(), 2, offset, kBlock);
        processor->processBlock (view, midi);
        detected.push_back (processor->getDetectedFundamental());
    }

    return detected;
}
} // namespace

// The tracker runs with harmonic lock on for the Audio source, and for the MIDI source until
// the first note-on; never for the Manual source or with harmonic lock off.
TEST (PitchTracking, RunsForTheSourcesThatUseIt)
{
    // 196 Hz, then 330 Hz from the middle on: a tracker still running follows the step.
    const auto input = steppedTone ({ 196.0, 330.0 }, 14400);
    const int step = 14400 / kBlock;

    struct Case
    {
        const char* name;
        float lock, source;
        int noteOnBlock;
        bool tracksFirst, tracksSecond;
    };

    const Case cases[] = {
        { "Audio", 1.0f, 2.0f, -1, true, true },
        { "MIDI without a note", 1.0f, 1.0f, -1, true, true },
        { "MIDI with a note before the step", 1.0f, 1.0f, step - 5, true, false },
        { "Manual", 1.0f, 0.0f, -1, false, false },
        { "Audio without harmonic lock", 0.0f, 2.0f, -1, false, false },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        const auto detected =
            detectedPerBlock ({ { "harmonic_lock", c.lock }, { "harmonic_source", c.source } }, input, c.noteOnBlock);

        // 196 Hz held at the end of the first segment; 330 Hz at the end of the second. The
        // tracker's own accuracy is its tests' business: a semitone (6 %) tells the two apart.
        const float first = detected[(size_t) step - 6];
        const float second = detected.back();
        EXPECT_EQ (std::abs (first / 196.0f - 1.0f) < 0.03f, c.tracksFirst) << first;
        EXPECT_EQ (std::abs (second / 330.0f - 1.0f) < 0.03f, c.tracksSecond) << second;

        if (c.tracksFirst && ! c.tracksSecond)
            EXPECT_EQ (second, first) << "the tracker ran after the note-on";
    }
}

// The tracker hears the input at the input trim: its level gate (-42 dBFS before a first pitch)
// applies to the trimmed signal.
TEST (PitchTracking, HearsTheInputAtTheInputTrim)
{
    // The tone's RMS is 0.8555 times its amplitude factor (harmonics 1/k, k = 1..5).
    constexpr double gate = 0.0079432819;

    struct Case
    {
        float trimDb;
        double rmsIn;
    };

    const Case cases[] = { { -3.0f, 0.0125 }, { -15.0f, 0.05 }, { 0.0f, 0.0075 }, { 3.0f, 0.0075 }, { -6.0f, 0.0125 } };

    for (const auto& c : cases)
    {
        const double trimmed = c.rmsIn * std::pow (10.0, c.trimDb / 20.0);
        const bool expected = trimmed > gate;
        SCOPED_TRACE ("trim " + std::to_string (c.trimDb) + " dB, input RMS " + std::to_string (c.rmsIn));

        auto input = steppedTone ({ 196.0 }, 24000);
        input.applyGain ((float) (c.rmsIn / (0.3 * 0.8555)));
        const auto detected = detectedPerBlock (
            { { "harmonic_lock", 1.0f }, { "harmonic_source", 2.0f }, { "trim_in", c.trimDb } }, input);

        EXPECT_EQ (detected.back() > 0.0f, expected) << "trimmed RMS " << trimmed << ", gate " << gate;
    }
}
