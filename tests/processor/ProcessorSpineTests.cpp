/*
 * Tests the processor's host-facing behaviour, its parameter layout, preparation, block processing
 * and the harmonic lookahead. Each test builds a fresh processor and sets parameters through the
 * test helpers. Tests that process audio call prepareToPlay before processBlock. Latency changes
 * reach getLatencySamples only after handleAsyncUpdate, which the tests call by hand because no
 * message loop runs. The lookahead tests depend on the order of calls: parameters set before
 * prepareToPlay take effect settled, while parameters set after it fade in over the following
 * blocks.
 */
#include <gtest/gtest.h>

#include "processor/PluginProcessor.h"
#include "support/ProcessorTestUtils.h"

#include <cmath>

using korvalith::test::setParameter;

namespace
{
// Builds a layout with exactly one main input bus and one main output bus, so that each case puts
// a single in/out pair to isBusesLayoutSupported.
juce::AudioProcessor::BusesLayout makeLayout (const juce::AudioChannelSet& in, const juce::AudioChannelSet& out)
{
    juce::AudioProcessor::BusesLayout layout;
    layout.inputBuses.add (in);
    layout.outputBuses.add (out);
    return layout;
}
} // namespace

//==============================================================================
TEST (ProcessorHost, BusLayoutsAcceptOnlyMatchingMonoOrStereo)
{
    KorvalithAudioProcessor processor;
    const auto mono = juce::AudioChannelSet::mono();
    const auto stereo = juce::AudioChannelSet::stereo();

    struct Case
    {
        juce::AudioChannelSet in, out;
        bool accepted;
    };
    // Only mono-to-mono and stereo-to-stereo are accepted; mismatched channel counts, a disabled
    // bus on either side, and 5.1 are all rejected.
    const Case cases[] = {
        { mono, mono, true },
        { stereo, stereo, true },
        { mono, stereo, false },
        { stereo, mono, false },
        { juce::AudioChannelSet::disabled(), stereo, false },
        { juce::AudioChannelSet::create5point1(), juce::AudioChannelSet::create5point1(), false },
        { stereo, juce::AudioChannelSet::disabled(), false },
    };

    // The streamed descriptions make a failing case name the pair it used.
    for (const auto& c : cases)
        EXPECT_EQ (processor.isBusesLayoutSupported (makeLayout (c.in, c.out)), c.accepted)
            << c.in.getDescription() << " -> " << c.out.getDescription();

    EXPECT_EQ (processor.getBus (true, 0)->getName(), "Input");
    EXPECT_EQ (processor.getBus (false, 0)->getName(), "Output");
    // An unprepared processor already reports two input channels, so its default main bus is
    // stereo.
    EXPECT_EQ (processor.getMainBusNumInputChannels(), 2);
    EXPECT_TRUE (processor.acceptsMidi());
    EXPECT_FALSE (processor.producesMidi());
    EXPECT_EQ (processor.getName(), "Korvalith");
}

TEST (ProcessorHost, TailFollowsRateAndLatency)
{
    KorvalithAudioProcessor processor;
    // Before any prepare, the tail is the fixed 0.05 s alone.
    EXPECT_DOUBLE_EQ (processor.getTailLengthSeconds(), 0.05);

    processor.setRateAndBufferSizeDetails (48000.0, 512);
    processor.prepareToPlay (48000.0, 512);
    EXPECT_EQ (processor.getLatencySamples(), 0);
    // After preparing at 48 kHz the tail gains 8192 samples at that rate: 8192 / 48000 ≈ 0.1707 s,
    // plus 0.05 s, gives about 0.2207 s. Latency stays at 0 here.
    EXPECT_NEAR (processor.getTailLengthSeconds(), 8192.0 / 48000.0 + 0.05, 1e-12);
}

TEST (ProcessorHost, ReleaseResourcesIsSafeOnNeverPreparedInstance)
{
    KorvalithAudioProcessor processor;
    // Neither call may depend on a previous prepareToPlay.
    processor.releaseResources();
    processor.reset();

    // The instance is whole afterwards: prepared, it passes audio through untouched.
    korvalith::test::setParameter (processor, "sat_on", 0.0f);
    korvalith::test::setParameter (processor, "filters_on", 0.0f);
    processor.prepareToPlay (48000.0, 256);
    EXPECT_EQ (processor.getLatencySamples(), 0);

    juce::AudioBuffer<float> input (2, 1024);
    korvalith::test::fillNoise (input, 5, 0.5f);
    auto output = input;
    // The 1024 samples go through as four 256-sample blocks.
    korvalith::test::processInBlocks (processor, output, 256);

    for (int channel = 0; channel < 2; ++channel)
        for (int i = 0; i < output.getNumSamples(); ++i)
            ASSERT_EQ (output.getSample (channel, i), input.getSample (channel, i)) << channel << ", " << i;
}

//==============================================================================
TEST (ProcessorParameters, LayoutOrderAndAttributes)
{
    KorvalithAudioProcessor processor;
    const auto& parameters = processor.getParameters();
    // kNumParameters is the size of the whole layout; the smoke test pins it at 56.
    ASSERT_EQ (parameters.size(), KorvalithAudioProcessor::kNumParameters);

    // The dynamic_cast assumes that every parameter carries an ID; a parameter without one would
    // crash the test rather than fail it.
    auto idAt = [&] (int index)
    { return dynamic_cast<juce::AudioProcessorParameterWithID*> (parameters[index])->getParameterID(); };

    struct Case
    {
        int index;
        const char* id;
        const char* name;
    };
    // These are spot checks along the layout. Display names can repeat: "guitar_ir" and
    // "guitar_on" both show as "Guitar IR", so the IDs are what tells them apart.
    const Case cases[] = {
        { 0, "trim_in", "Trim In" },
        { 5, "sat_on", "Saturation" },
        { 6, "drive_1", "Drive 1" },
        { 13, "mode_2", "Mode 2" },
        { 29, "amp_sat_4", "Amp Sat 4" },
        { 30, "guitar_ir", "Guitar IR" },
        { 31, "guitar_on", "Guitar IR" },
        { 37, "cross_1", "Split 1" },
        { 43, "harmonic_f0", "F0" },
        { 45, "harmonic_lookahead", "Lookahead" },
        { 50, "bands", "Bands Active" },
        { 54, "selected_band", "Selected Band" },
        { 55, "global_bypass", "Global Bypass" },
    };

    for (const auto& c : cases)
    {
        EXPECT_EQ (idAt (c.index), c.id);
        EXPECT_EQ (parameters[c.index]->getName (64), c.name);
    }

    // Across all parameters, only "selected_band" is not automatable, and only
    // "harmonic_lookahead" carries a unit label ("ms"); every other label is empty.
    for (int i = 0; i < parameters.size(); ++i)
    {
        EXPECT_EQ (parameters[i]->isAutomatable(), idAt (i) != "selected_band") << idAt (i);
        EXPECT_EQ (parameters[i]->getLabel(), idAt (i) == "harmonic_lookahead" ? "ms" : "") << idAt (i);
    }
}

TEST (ProcessorParameters, RangesDefaultsAndChoices)
{
    KorvalithAudioProcessor processor;
    auto& tree = processor.valueTreeState;

    auto* f0 = tree.getParameter ("harmonic_f0");
    // The 110 Hz default sits at normalised 0.5 because the range's skew centres it there. The
    // ends, 27.5 Hz and 2000 Hz, map to exactly 0 and 1.
    EXPECT_NEAR (f0->getValue(), 0.5f, 1e-4f);
    EXPECT_NEAR (f0->convertTo0to1 (27.5f), 0.0f, 1e-6f);
    EXPECT_NEAR (f0->convertTo0to1 (2000.0f), 1.0f, 1e-6f);

    struct Case
    {
        const char* id;
        float defaultValue;
    };
    const Case defaults[] = {
        { "trim_in", 0.0f },
        { "hpf_freq", 20.0f },
        { "lpf_freq", 20000.0f },
        { "filters_on", 1.0f },
        { "mode_3", 1.0f },
        { "mix_4", 100.0f },
        { "dynamics_1", 50.0f },
        { "amp_sat_2", 1.0f },
        { "guitar_on", 0.0f },
        { "guitar_drive", 100.0f },
        { "cross_1", 250.0f },
        { "cross_2", 2500.0f },
        { "slope_1", 2.0f },
        { "harmonic_source", 2.0f },
        { "harmonic_f0", 110.0f },
        { "harmonic_pitch_count", 3.0f },
        { "harmonic_octave_lock", 1.0f },
        { "bands", 3.0f },
        { "crossover_mode", 0.0f },
        { "selected_band", 1.0f },
    };
    // Values are compared in the parameters' own units. Choice parameters compare by index; for
    // example, "harmonic_source" 2 is the "Audio" choice checked below.
    for (const auto& c : defaults)
        EXPECT_NEAR (korvalith::test::getParameter (processor, c.id), c.defaultValue, 1e-3f) << c.id;

    // The dynamic_cast assumes that the ID names a choice parameter; the index selects from its
    // choices list.
    auto choiceText = [&] (const char* id, int index)
    { return dynamic_cast<juce::AudioParameterChoice*> (tree.getParameter (id))->choices[index]; };
    EXPECT_EQ (choiceText ("mode_1", 1), "Warm Tape");
    EXPECT_EQ (choiceText ("slope_2", 2), "24 dB/oct");
    EXPECT_EQ (choiceText ("harmonic_source", 2), "Audio");
    EXPECT_EQ (choiceText ("crossover_mode", 1), "Linear Phase");
    EXPECT_EQ (choiceText ("high_quality", 2), "FIR 8x");
    EXPECT_EQ (choiceText ("guitar_ir", 2), "Custom");
    // getSlopeChoiceNames holds five names, and both slope parameters must use exactly that list.
    EXPECT_EQ (getSlopeChoiceNames().size(), 5);
    for (const char* id : { "slope_1", "slope_2" })
        EXPECT_EQ (dynamic_cast<juce::AudioParameterChoice*> (tree.getParameter (id))->choices, getSlopeChoiceNames())
            << id;

    // "bands" is an integer parameter that runs from 1 to 3.
    auto* bands = dynamic_cast<juce::AudioParameterInt*> (tree.getParameter ("bands"));
    EXPECT_EQ (bands->getRange().getStart(), 1);
    EXPECT_EQ (bands->getRange().getEnd(), 3);
}

//==============================================================================
TEST (ProcessorPrepare, ZeroRateAndBlockFallBack)
{
    KorvalithAudioProcessor processor;
    // A zero rate falls back to 44100 Hz and a zero block size falls back to 1. The channel count
    // still comes from the default stereo bus. The maximum frequency is 0.49 × 44100 = 21609 Hz.
    processor.prepareToPlay (0.0, 0);
    EXPECT_DOUBLE_EQ (processor.getPreparedSampleRate(), 44100.0);
    EXPECT_EQ (processor.getPreparedBlockSize(), 1);
    EXPECT_EQ (processor.getPreparedChannels(), 2);
    EXPECT_FLOAT_EQ (processor.getMaxFrequency(), 21609.0f);
}

TEST (ProcessorPrepare, EnvelopeCoefficientsAtBaseAndOversampledRate)
{
    KorvalithAudioProcessor processor;
    processor.prepareToPlay (48000.0, 256);

    // There are four time constants, in seconds. Entries 0 to 3 are computed at the base rate, and
    // entries 4 to 7 at eight times that rate (384000 Hz). Each coefficient is exp(-1 / (t ×
    // rate)).
    const float times[] = { 0.002f, 0.055f, 0.012f, 0.180f };
    const auto& coefficients = processor.getEnvelopeCoefficients();
    for (int i = 0; i < 4; ++i)
    {
        EXPECT_FLOAT_EQ (coefficients[(size_t) i], std::exp (-1.0f / (float) (times[i] * 48000.0)));
        EXPECT_FLOAT_EQ (coefficients[(size_t) i + 4], std::exp (-1.0f / (float) (times[i] * 384000.0)));
    }
    // A cross-check in double precision: 0.002 s × 48000 Hz = 96 samples, so the coefficient is
    // exp(-1/96).
    EXPECT_NEAR (coefficients[0], std::exp (-1.0 / 96.0), 1e-6);
}

TEST (ProcessorPrepare, OversamplersKeptOrRebuilt)
{
    KorvalithAudioProcessor processor;
    // No oversampler exists before the first prepare.
    EXPECT_EQ (processor.getOversampler (0, 1), nullptr);

    processor.prepareToPlay (48000.0, 512);
    // The (0, 1) oversampler runs at 8x. An out-of-range first argument clamps (-5 acts as 0, 9 as
    // 3), and so does the second (7 acts as 2). A second argument of 0 gives no oversampler.
    auto* iir = processor.getOversampler (0, 1);
    auto* fir = processor.getOversampler (3, 2);
    ASSERT_NE (iir, nullptr);
    ASSERT_NE (fir, nullptr);
    EXPECT_EQ (iir->getOversamplingFactor(), 8u);
    EXPECT_EQ (processor.getOversampler (0, 0), nullptr);
    EXPECT_EQ (processor.getOversampler (-5, 1), iir);
    EXPECT_EQ (processor.getOversampler (9, 7), fir);

    // Pointer identity shows reuse: re-preparing with the same channel count and a block no larger
    // than before keeps the objects, even at a new rate.
    processor.prepareToPlay (44100.0, 256); // same channels, smaller block: kept
    EXPECT_EQ (processor.getOversampler (0, 1), iir);
    EXPECT_EQ (processor.getOversampler (3, 2), fir);

    // A block larger than any prepared before forces the oversamplers to be rebuilt.
    processor.prepareToPlay (44100.0, 1024); // larger block: rebuilt
    EXPECT_NE (processor.getOversampler (0, 1), iir);

    auto* before = processor.getOversampler (0, 1);
    // Changing the channel count through setPlayConfigDetails forces a rebuild on the next prepare
    // and sets the prepared channel count to 1.
    processor.setPlayConfigDetails (1, 1, 44100.0, 1024); // mono: rebuilt
    processor.prepareToPlay (44100.0, 1024);
    EXPECT_NE (processor.getOversampler (0, 1), before);
    EXPECT_EQ (processor.getPreparedChannels(), 1);
}

TEST (ProcessorPrepare, LookaheadWindowAndHistory)
{
    KorvalithAudioProcessor processor;
    processor.prepareToPlay (48000.0, 512);
    // The maximum window is 4800 samples at 48 kHz. The history holds 8 entries more than the
    // window, and every entry starts at -1, meaning that no fundamental is known.
    EXPECT_EQ (processor.getMaxLookaheadSamples(), 4800);
    const auto& history = processor.getFundamentalHistory();
    ASSERT_EQ (history.size(), 4808u);
    for (auto v : history)
        ASSERT_EQ (v, -1.0f);
}

//==============================================================================
TEST (ProcessorBlock, UnpreparedBlockIsLeftUntouched)
{
    KorvalithAudioProcessor processor;
    juce::AudioBuffer<float> buffer (2, 64);
    korvalith::test::fillNoise (buffer, 1);
    juce::AudioBuffer<float> original (buffer);
    juce::MidiBuffer midi;
    // processBlock before any prepare leaves the buffer bit-identical to its input.
    processor.processBlock (buffer, midi);

    for (int ch = 0; ch < 2; ++ch)
        for (int i = 0; i < 64; ++i)
            ASSERT_EQ (buffer.getSample (ch, i), original.getSample (ch, i));
}

TEST (ProcessorBlock, ExtraChannelsAreCleared)
{
    struct Case
    {
        int preparedChannels;
        int bufferChannels;
    };
    // One prepared channel is given a 2-channel buffer, and two prepared channels are given a
    // 4-channel buffer. Every channel past the prepared count must come out zeroed.
    for (const auto c : { Case { 1, 2 }, Case { 2, 4 } })
    {
        KorvalithAudioProcessor processor;
        processor.setPlayConfigDetails (c.preparedChannels, c.preparedChannels, 48000.0, 128);
        processor.prepareToPlay (48000.0, 128);

        juce::AudioBuffer<float> buffer (c.bufferChannels, 128);
        korvalith::test::fillNoise (buffer, 2);
        juce::MidiBuffer midi;
        processor.processBlock (buffer, midi);

        for (int ch = c.preparedChannels; ch < c.bufferChannels; ++ch)
            EXPECT_EQ (buffer.getMagnitude (ch, 0, 128), 0.0f) << "channel " << ch;
        // Channel 0 must still carry audio, so the clearing does not reach the prepared channels.
        EXPECT_GT (buffer.getMagnitude (0, 0, 128), 0.0f);
    }
}

TEST (ProcessorBlock, MidiNoteOnsSetTheFundamental)
{
    KorvalithAudioProcessor processor;
    processor.prepareToPlay (48000.0, 256);

    struct Event
    {
        int sample;
        juce::uint8 status, note, velocity;
        int numBytes;
    };
    struct Case
    {
        std::vector<Event> events;
        float expected;
        const char* what;
    };
    // Note numbers map to 440 × 2^((n - 69) / 12), clamped to 27.5–2000 Hz: note 21 gives 27.5 Hz,
    // note 0 clamps up to 27.5 Hz, and note 127 clamps down to 2000 Hz. A note-on with velocity 0,
    // a note-off and a two-byte note-on all leave -1. MidiBuffer orders events by sample position,
    // so note 69 at sample 5 comes before note 57 at sample 10, and 220 Hz remains.
    const Case cases[] = {
        { { { 0, 0x90, 69, 100, 3 } }, 440.0f, "A4" },
        { { { 0, 0x90, 21, 100, 3 } }, 27.5f, "A0" },
        { { { 0, 0x90, 0, 100, 3 } }, 27.5f, "clamped low" },
        { { { 0, 0x90, 127, 100, 3 } }, 2000.0f, "clamped high" },
        { { { 0, 0x9f, 45, 1, 3 } }, 110.0f, "any channel" },
        { { { 0, 0x90, 69, 0, 3 } }, -1.0f, "velocity 0 is no note-on" },
        { { { 0, 0x80, 69, 100, 3 } }, -1.0f, "note-off" },
        { { { 10, 0x90, 57, 100, 3 }, { 5, 0x90, 69, 100, 3 } }, 220.0f, "the later event in buffer order wins" },
        { { { 0, 0x90, 69, 100, 2 } }, -1.0f, "truncated note-on" },
    };

    for (const auto& c : cases)
    {
        // reset returns the MIDI fundamental to -1, so the cases do not leak into one another.
        processor.reset();
        juce::MidiBuffer midi;
        for (const auto& e : c.events)
        {
            const juce::uint8 bytes[] = { e.status, e.note, e.velocity };
            midi.addEvent (bytes, e.numBytes, e.sample);
        }

        juce::AudioBuffer<float> buffer (2, 256);
        buffer.clear();
        processor.processBlock (buffer, midi);
        EXPECT_NEAR (processor.getMidiFundamental(), c.expected, 1e-3f) << c.what;
    }

    // A later note-off or velocity-0 note-on keeps the last note.
    processor.reset();
    juce::AudioBuffer<float> buffer (2, 256);
    juce::MidiBuffer midi;
    // Note 57 is 220 Hz; the next block checks that the note-off and the velocity-0 note-on do not
    // clear it.
    midi.addEvent (juce::MidiMessage::noteOn (1, 57, (juce::uint8) 90), 0);
    processor.processBlock (buffer, midi);
    midi.clear();
    midi.addEvent (juce::MidiMessage::noteOff (1, 57), 0);
    midi.addEvent (juce::MidiMessage::noteOn (1, 60, (juce::uint8) 0), 1);
    processor.processBlock (buffer, midi);
    EXPECT_NEAR (processor.getMidiFundamental(), 220.0f, 1e-3f);
}

TEST (ProcessorBlock, CurrentFundamentalBySource)
{
    KorvalithAudioProcessor processor;
    processor.prepareToPlay (48000.0, 256);
    setParameter (processor, "harmonic_f0", 220.0f);

    // Source 0 (Manual) reports the "harmonic_f0" value.
    setParameter (processor, "harmonic_source", 0.0f);
    EXPECT_NEAR (processor.getCurrentFundamental(), 220.0f, 0.01f);

    // Source 1 (MIDI) with no note received yet still reports the manual 220 Hz.
    setParameter (processor, "harmonic_source", 1.0f); // MIDI, no note yet: tracked, else manual
    EXPECT_NEAR (processor.getCurrentFundamental(), 220.0f, 0.01f);

    juce::AudioBuffer<float> buffer (2, 256);
    buffer.clear();
    juce::MidiBuffer midi;
    midi.addEvent (juce::MidiMessage::noteOn (1, 45, (juce::uint8) 100), 0);
    processor.processBlock (buffer, midi);
    // After the note-on, MIDI note 45 gives 110 Hz.
    EXPECT_NEAR (processor.getCurrentFundamental(), 110.0f, 1e-3f);

    setParameter (processor, "harmonic_source", 0.0f); // Manual ignores MIDI
    EXPECT_NEAR (processor.getCurrentFundamental(), 220.0f, 0.01f);
}

//==============================================================================
namespace
{
// Sets up the settings under which these tests engage the lookahead: harmonic lock on, manual
// source, three bands and crossover mode 0. The lookahead amount comes last.
void engageHarmonicLookahead (KorvalithAudioProcessor& processor, float lookaheadMs)
{
    setParameter (processor, "harmonic_lock", 1.0f);
    setParameter (processor, "harmonic_source", 0.0f);
    setParameter (processor, "bands", 3.0f);
    setParameter (processor, "crossover_mode", 0.0f);
    setParameter (processor, "harmonic_lookahead", lookaheadMs);
}

// Processes silence, so only the processor's internal state moves.
void runSilence (KorvalithAudioProcessor& processor, int numSamples, int blockSize)
{
    juce::AudioBuffer<float> buffer (2, numSamples);
    buffer.clear();
    korvalith::test::processInBlocks (processor, buffer, blockSize);
}
} // namespace

TEST (ProcessorLookahead, CrossfadeThenReportsLatencyOnce)
{
    KorvalithAudioProcessor processor;
    processor.prepareToPlay (48000.0, 64);
    EXPECT_EQ (processor.getLatencySamples(), 0);

    engageHarmonicLookahead (processor, 50.0f);

    // 12 ms at 48 kHz is 576 samples: the crossfade runs through nine 64-sample blocks.
    runSilence (processor, 512, 64);
    // 512 of the 576 crossfade samples have run, so the fade is unfinished and nothing has been
    // reported yet.
    EXPECT_LT (processor.getLookaheadFadePosition(), 1.0f);
    EXPECT_EQ (processor.getReportedLookaheadSamples(), 0);

    // 640 samples now exceed 576, so the fade reaches 1 and the full 4800-sample window is both
    // current and reported.
    runSilence (processor, 128, 64);
    EXPECT_EQ (processor.getLookaheadFadePosition(), 1.0f);
    EXPECT_EQ (processor.getLookaheadCurrentSamples(), 4800);
    EXPECT_EQ (processor.getReportedLookaheadSamples(), 4800);

    // The reported amount becomes host latency only here.
    processor.handleAsyncUpdate();
    EXPECT_EQ (processor.getLatencySamples(), 4800);

    // After reset the amounts stay; the history reads -1 again.
    processor.reset();
    EXPECT_EQ (processor.getReportedLookaheadSamples(), 4800);
    EXPECT_EQ (processor.getFundamentalHistory().front(), -1.0f);
}

TEST (ProcessorLookahead, ReversesFromWhereItWas)
{
    KorvalithAudioProcessor processor;
    processor.prepareToPlay (48000.0, 64);
    engageHarmonicLookahead (processor, 50.0f);
    runSilence (processor, 192, 64);
    const float reached = processor.getLookaheadFadePosition();
    // Three 64-sample blocks of a 576-sample fade give 192 / 576 ≈ 0.333.
    EXPECT_NEAR (reached, 192.0f / 576.0f, 1e-4f);

    setParameter (processor, "harmonic_lookahead", 0.0f);
    runSilence (processor, 64, 64);
    // Reversing mirrors the position and then keeps advancing: 1 - 0.333 + 64 / 576 ≈ 0.778. The
    // fade does not restart from 0.
    EXPECT_NEAR (processor.getLookaheadFadePosition(), 1.0f - reached + 64.0f / 576.0f, 1e-4f);

    // 1024 more samples complete the reverse fade, and both the current and the reported amounts
    // fall to 0.
    runSilence (processor, 1024, 64);
    EXPECT_EQ (processor.getLookaheadCurrentSamples(), 0);
    EXPECT_EQ (processor.getReportedLookaheadSamples(), 0);
}

TEST (ProcessorLookahead, DelaysAudioByTheWholeWindowOnceSettled)
{
    constexpr int window = 4800;
    KorvalithAudioProcessor processor;
    engageHarmonicLookahead (processor, 100.0f);
    setParameter (processor, "sat_on", 0.0f);
    setParameter (processor, "filters_on", 0.0f);
    // Because the parameters are set before prepare, the latency is 4800 at once, without a fade
    // or handleAsyncUpdate.
    processor.prepareToPlay (48000.0, 512); // prepared already settled at the full window
    EXPECT_EQ (processor.getLatencySamples(), window);

    juce::AudioBuffer<float> input (2, 3 * window);
    korvalith::test::fillNoise (input, 7);
    juce::AudioBuffer<float> output (input);
    korvalith::test::processInBlocks (processor, output, 512);

    // The first 4800 output samples come from the empty delay line and are zero. After that, the
    // output is the input shifted by exactly 4800 samples, bit for bit.
    for (int ch = 0; ch < 2; ++ch)
    {
        for (int i = 0; i < window; ++i)
            ASSERT_EQ (output.getSample (ch, i), 0.0f);
        for (int i = window; i < 3 * window; ++i)
            ASSERT_EQ (output.getSample (ch, i), input.getSample (ch, i - window)) << i;
    }
}

TEST (ProcessorLookahead, ZeroMillisecondsMeansNoDelay)
{
    KorvalithAudioProcessor processor;
    // An amount of 0 keeps both the current lookahead and the latency at 0.
    engageHarmonicLookahead (processor, 0.0f);
    processor.prepareToPlay (48000.0, 256);
    runSilence (processor, 2048, 256);
    EXPECT_EQ (processor.getLookaheadCurrentSamples(), 0);
    EXPECT_EQ (processor.getLatencySamples(), 0);
}

TEST (ProcessorLookahead, FirstReadBackFallsBackTo110Hz)
{
    KorvalithAudioProcessor processor;
    engageHarmonicLookahead (processor, 50.0f);
    setParameter (processor, "harmonic_source", 2.0f); // Audio
    processor.prepareToPlay (48000.0, 256);
    runSilence (processor, 256, 256);
    // With the Audio source and nothing detected, the read-back falls back to 110 Hz, and that
    // value fills every history entry.
    EXPECT_FLOAT_EQ (processor.getLookaheadFundamental(), 110.0f);
    for (auto v : processor.getFundamentalHistory())
        ASSERT_EQ (v, 110.0f);

    // 100 ms with pre-attack: no read-back, the detected value (none yet) is used.
    setParameter (processor, "harmonic_lookahead", 100.0f);
    runSilence (processor, 256, 256);
    EXPECT_FLOAT_EQ (processor.getLookaheadFundamental(), -1.0f);
}

// Every continuous parameter's range as the layout gives it: ends, step (the range's interval,
// which values snap to), skew and default, in the parameter's units.
TEST (ProcessorParameters, ContinuousRangesStepsSkewsAndDefaults)
{
    struct Case
    {
        const char* id;
        float start, end, step, skew, defaultValue;
    };

    // The centred skew of "harmonic_f0": ln 0.5 / ln ((110 - 27.5) / (2000 - 27.5)).
    const auto f0Skew = (float) (std::log (0.5) / std::log ((110.0 - 27.5) / (2000.0 - 27.5)));

    // The expected values are compared as the layout gives them, in each parameter's own units.
    const Case cases[] = {
        { "trim_in", -15.0f, 15.0f, 0.1f, 1.0f, 0.0f },
        { "trim_out", -15.0f, 15.0f, 0.1f, 1.0f, 0.0f },
        { "hpf_freq", 20.0f, 20000.0f, 1.0f, 0.25f, 20.0f },
        { "lpf_freq", 20.0f, 20000.0f, 1.0f, 0.25f, 20000.0f },
        { "drive_1", 0.0f, 100.0f, 0.1f, 1.0f, 0.0f },
        { "mix_2", 0.0f, 100.0f, 0.1f, 1.0f, 100.0f },
        { "dynamics_3", 0.0f, 100.0f, 0.1f, 1.0f, 50.0f },
        { "drive_4", 0.0f, 100.0f, 0.1f, 1.0f, 0.0f },
        { "guitar_drive", 0.0f, 100.0f, 0.1f, 1.0f, 100.0f },
        { "guitar_level", -24.0f, 24.0f, 0.1f, 1.0f, 0.0f },
        { "guitar_mix", 0.0f, 100.0f, 0.1f, 1.0f, 100.0f },
        { "guitar_dynamics", 0.0f, 100.0f, 0.1f, 1.0f, 50.0f },
        { "cross_1", 20.0f, 20000.0f, 1.0f, 0.3f, 250.0f },
        { "cross_2", 20.0f, 20000.0f, 1.0f, 0.3f, 2500.0f },
        { "harmonic_f0", 27.5f, 2000.0f, 0.01f, f0Skew, 110.0f },
        { "harmonic_bias", 0.0f, 100.0f, 0.1f, 1.0f, 0.0f },
        { "harmonic_confidence", 0.0f, 100.0f, 1.0f, 1.0f, 50.0f },
    };

    KorvalithAudioProcessor processor;

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.id);
        // A null from the cast, when the ID is not a float parameter, stops this case through the
        // ASSERT.
        auto* parameter = dynamic_cast<juce::AudioParameterFloat*> (processor.valueTreeState.getParameter (c.id));
        ASSERT_NE (parameter, nullptr);
        const auto& range = parameter->getNormalisableRange();
        // The ends must match exactly, while the interval uses float equality and the skew a 1e-6
        // tolerance. For "harmonic_f0", (110 - 27.5) / (2000 - 27.5) ≈ 0.0418 raised to the skew
        // (≈ 0.218) gives 0.5.
        EXPECT_EQ (range.start, c.start);
        EXPECT_EQ (range.end, c.end);
        EXPECT_FLOAT_EQ (range.interval, c.step);
        EXPECT_NEAR (range.skew, c.skew, 1.0e-6f);
        EXPECT_FLOAT_EQ (parameter->get(), c.defaultValue);
    }
}
