// The ways through the chain (full, guitar-only, idle), how the chain fades in and out between
// them, and how each lines up with the latency the host is told.

#include <gtest/gtest.h>

#include "processor/PluginProcessor.h"
#include "support/ProcessorTestUtils.h"
#include "tests/dsp/ImpulseFileSupport.h"

#include <cmath>
#include <string>
#include <vector>

using korvalith::test::setParameter;

namespace
{
using Setting = korvalith::test::ParameterSetting;

constexpr double kRate = 48000.0;
constexpr int kRampSamples = 1440; // the 30 ms chain-activity and bypass ramps at 48 kHz

std::unique_ptr<KorvalithAudioProcessor> makeProcessor (const std::vector<Setting>& settings, int blockSize)
{
    auto processor = std::make_unique<KorvalithAudioProcessor>();
    for (const auto& s : settings)
        setParameter (*processor, s.id, s.value);
    processor->prepareToPlay (kRate, blockSize);
    return processor;
}

/** Processes [start, start + length) of the buffer in host blocks of blockSize. */
void processRange (KorvalithAudioProcessor& processor, juce::AudioBuffer<float>& buffer, int start, int length,
                   int blockSize)
{
    juce::AudioBuffer<float> view (buffer.getArrayOfWritePointers(), buffer.getNumChannels(), start, length);
    korvalith::test::processInBlocks (processor, view, blockSize);
}

/** Largest difference between the output and the input delayed by `delay` samples and scaled,
    over [start, end). */
float largestDelayedError (const juce::AudioBuffer<float>& output, const juce::AudioBuffer<float>& input, int delay,
                           float gain, int start, int end)
{
    float largest = 0.0f;

    for (int channel = 0; channel < 2; ++channel)
        for (int i = start; i < end; ++i)
            largest = juce::jmax (
                largest, std::abs (output.getSample (channel, i) - gain * input.getSample (channel, i - delay)));

    return largest;
}

/** Value of the 30 ms linear ramp (steps of 1 / 1440) s samples after it left `from` for `to`. */
float rampAt (int s, float from, float to)
{
    const float travelled = (float) juce::jmin (s, kRampSamples) / (float) kRampSamples;
    return from + (to - from) * travelled;
}
} // namespace

//==============================================================================
// When the chain becomes active it fades in from the aligned dry signal over 30 ms, and when
// nothing is active any more it fades back out, and the idle path takes over where the fade ends.
// Within a chunk of n samples starting s samples into the fade, the chain's weight goes linearly
// from the ramp's value a(s) at the first sample to a(s + n) at the last; a chunk whose two
// values are both 0.999 or more is not faded.
//
// The input is steady (0.25) and the output trim g applies to both sides of the fade, so the
// weight shows where the chain's output holds none of the input:
// - fading in, two bypassed bands with solo on band 2: the chain plays the high band, which
//   holds nothing of a steady input once the split has settled (100 ms of idle path first):
//   out = g (1 - a) d;
// - fading out, one "Warm Tape" band, whose tone stage blocks a steady input (a 20.8 Hz
//   high-pass, settled within the 0.5 s before; its noise floor is 6e-8): the band leaves with
//   its own 30 ms ramp r, alongside the chain, so out = g (1 - r a) d with r = a, except that
//   the band's mix has no 0.999 rule and fades in every chunk.
TEST (ChainActivity, FadesInAndOutOverThirtyMilliseconds)
{
    struct Case
    {
        const char* name;
        std::vector<Setting> settings;
        int selectedBand;
        const char* toggled;
        float before, after;
        bool fadingIn;
        int settleSamples;
    };

    const Case cases[] = {
        { "fading in: solo of the empty high band",
          { { "bands", 2.0f }, { "bypass_1", 1.0f }, { "bypass_2", 1.0f } },
          2,
          "solo",
          0.0f,
          1.0f,
          true,
          4800 },
        { "fading out: a Warm Tape band that blocks the input",
          { { "bands", 1.0f }, { "mode_1", 1.0f } },
          1,
          "sat_on",
          1.0f,
          0.0f,
          false,
          24000 },
    };

    constexpr float input = 0.25f;
    const float g = std::pow (10.0f, 6.0f / 20.0f);

    for (const auto& c : cases)
    {
        for (const int blockSize : { 256, 100, 7 })
        {
            SCOPED_TRACE (std::string (c.name) + ", chunks of " + std::to_string (blockSize));
            auto settings = c.settings;
            settings.push_back ({ "filters_on", 0.0f });
            settings.push_back ({ "trim_out", 6.0f });
            settings.push_back ({ c.toggled, c.before });
            auto processor = makeProcessor (settings, blockSize);
            processor->setSelectedBandUi (c.selectedBand);

            const int settle = (c.settleSamples / blockSize + 1) * blockSize;
            const int fade = (kRampSamples / blockSize + 2) * blockSize;
            const int total = settle + fade;
            juce::AudioBuffer<float> buffer (2, total);

            for (int channel = 0; channel < 2; ++channel)
                juce::FloatVectorOperations::fill (buffer.getWritePointer (channel), input, total);

            processRange (*processor, buffer, 0, settle, blockSize);
            setParameter (*processor, c.toggled, c.after);
            processRange (*processor, buffer, settle, fade, blockSize);

            // The share of the output that holds none of the input: 1 - out / (g d).
            auto shareAt = [&] (int channel, int i) { return 1.0f - buffer.getSample (channel, i) / (g * input); };

            int checked = 0;
            float largestError = 0.0f;

            for (int start = settle; start < total; start += blockSize)
            {
                const int s = start - settle;
                const float a0 = c.fadingIn ? rampAt (s, 0.0f, 1.0f) : rampAt (s, 1.0f, 0.0f);
                const float a1 = c.fadingIn ? rampAt (s + blockSize, 0.0f, 1.0f) : rampAt (s + blockSize, 1.0f, 0.0f);

                // Past the fade-out (a0 = a1 = 0) the idle path plays the trimmed dry signal.
                for (int i = 0; i < blockSize; ++i)
                {
                    const float linear = a0 + (float) i * (a1 - a0) / (float) (blockSize - 1);
                    const float chain = a0 >= 0.999f && a1 >= 0.999f ? 1.0f : linear;
                    const float expected = c.fadingIn ? chain : chain * linear;

                    for (int channel = 0; channel < 2; ++channel)
                        largestError = juce::jmax (largestError, std::abs (shareAt (channel, start + i) - expected));

                    ++checked;
                }
            }

            // A ramp adds 1/1440 per sample in single precision: after 1440 steps its value is
            // off by at most 1440 x 2^-24 (9e-5), so a product of two such ramps by up to twice
            // that. The share read back from the samples adds a few parts in 10^7, and what is
            // left of the input in the chain's output (the rounding of the split's states, the
            // tone stage's noise) about as much.
            EXPECT_LE (largestError, c.fadingIn ? 1.0e-4f : 2.0e-4f);
            EXPECT_GT (checked, kRampSamples);
        }
    }
}

// The output trim holds on every path and through every activity fade between them. Solo of one
// bypassed band makes an active chain that passes the signal unchanged, so whatever the chain
// weight, the output is the input delayed by the latency times the output trim: going idle (solo
// or saturation off), coming back, and the fade-in after preparation. A fade between an
// untrimmed and a trimmed signal would leave the output off by up to |g - 1| x |input| and jump
// by as much where the fade hands over to the idle path.
TEST (ChainActivity, TheOutputTrimHoldsThroughEveryActivityFade)
{
    struct Case
    {
        const char* name;
        std::vector<Setting> settings;
        const char* toggled;
        float trimOut;
    };

    const Case cases[] = {
        { "solo, -12 dB", {}, "solo", -12.0f },
        { "solo, +6 dB", {}, "solo", 6.0f },
        { "saturation switch, -12 dB", {}, "sat_on", -12.0f },
        { "solo, IIR oversampling, -12 dB", { { "high_quality", 1.0f } }, "solo", -12.0f },
        { "solo, FIR oversampling, +6 dB", { { "high_quality", 2.0f } }, "solo", 6.0f },
    };

    constexpr int stretch = 3 * kRampSamples; // each stretch outlasts its 30 ms fade

    for (const auto& c : cases)
    {
        for (const int blockSize : { 256, 7 })
        {
            SCOPED_TRACE (std::string (c.name) + ", chunks of " + std::to_string (blockSize));
            std::vector<Setting> settings { { "bands", 1.0f },
                                            { "filters_on", 0.0f },
                                            { "bypass_1", 1.0f },
                                            { "solo", 1.0f },
                                            { "trim_out", c.trimOut } };
            settings.insert (settings.end(), c.settings.begin(), c.settings.end());
            auto processor = makeProcessor (settings, blockSize);
            const int latency = processor->getLatencySamples();

            juce::AudioBuffer<float> input (2, 3 * stretch);
            korvalith::test::fillNoise (input, 49, 0.4f);
            auto output = input;

            processRange (*processor, output, 0, stretch, blockSize);
            setParameter (*processor, c.toggled, 0.0f);
            processRange (*processor, output, stretch, stretch, blockSize);
            setParameter (*processor, c.toggled, 1.0f);
            processRange (*processor, output, 2 * stretch, stretch, blockSize);
            EXPECT_EQ (processor->getLatencySamples(), latency);

            // The chain and the dry signal are the same samples, so a fade between them changes
            // nothing, and the trim ramp stands at its target: one product, rounded (2^-24 of
            // |g x| < 0.8), with a gain that may be an ulp off the test's own: below 1e-6.
            const float gain = std::pow (10.0f, c.trimOut / 20.0f);
            EXPECT_LE (largestDelayedError (output, input, latency, gain, latency, input.getNumSamples()), 1.0e-6f);
        }
    }
}

// Whichever way the chunk goes (idle, guitar-only, the full path of the linear-phase
// crossover), the output is the trimmed input delayed by exactly the latency the host is told.
// The impulse-response section runs at its smallest wet amount (0.1 %), so it moves the output
// by at most 0.001 x |level x convolved - dry| from that.
TEST (ChainPaths, EveryPathLinesUpWithTheReportedLatency)
{
    struct Case
    {
        const char* name;
        std::vector<Setting> settings;
    };

    const std::vector<Setting> guitar { { "guitar_on", 1.0f }, { "guitar_drive", 0.1f } };
    auto with = [] (std::vector<Setting> a, const std::vector<Setting>& b)
    {
        a.insert (a.end(), b.begin(), b.end());
        return a;
    };

    const Case cases[] = {
        { "idle", {} },
        { "idle, linear phase", { { "crossover_mode", 1.0f } } },
        { "idle, IIR oversampling", { { "high_quality", 1.0f } } },
        { "guitar only", guitar },
        { "guitar only, IIR oversampling", with (guitar, { { "high_quality", 1.0f } }) },
        { "guitar only, FIR oversampling", with (guitar, { { "high_quality", 2.0f } }) },
        { "guitar only, linear phase", with (guitar, { { "crossover_mode", 1.0f } }) },
        { "guitar only, linear phase and FIR oversampling",
          with (guitar, { { "crossover_mode", 1.0f }, { "high_quality", 2.0f } }) },
    };

    const float gain = std::pow (10.0f, (3.0f - 4.0f) / 20.0f);
    juce::AudioBuffer<float> input (2, 24000);
    korvalith::test::fillNoise (input, 41, 0.4f);

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        auto processor = makeProcessor (
            with ({ { "sat_on", 0.0f }, { "filters_on", 0.0f }, { "trim_in", 3.0f }, { "trim_out", -4.0f } },
                  c.settings),
            256);
        const int latency = processor->getLatencySamples();

        // The latency is the sum of the parts in use: the oversampler's rounded delay, half the
        // longer linear-phase kernel (order 254 at 24 dB/oct: 127) and, while the section is
        // on with any wet amount, the impulse response's delay.
        const int mode = processor->getOversamplingMode();
        const int oversampling =
            mode > 0 ? (int) std::lround (processor->getOversampler (0, mode)->getLatencyInSamples()) : 0;
        const int linearPhase = korvalith::test::getParameter (*processor, "crossover_mode") > 0.5f ? 127 : 0;
        const int impulse =
            korvalith::test::getParameter (*processor, "guitar_on") > 0.5f ? processor->getImpulseResponseLatency() : 0;
        EXPECT_EQ (latency, oversampling + linearPhase + impulse);

        auto output = input;
        korvalith::test::processInBlocks (*processor, output, 256);
        EXPECT_EQ (processor->getLatencySamples(), latency);

        // The noise stays within +-0.4 and a levelled impulse keeps the convolved signal within
        // a few times that: 0.001 x (|c| + |d|) stays far below 0.01. A misaligned path is off by
        // the noise itself, up to 0.8.
        const int from = latency + 4800; // past the section's 30 ms fade-in
        EXPECT_LE (largestDelayedError (output, input, latency, gain, from, input.getNumSamples()), 0.01f);
    }
}

// A crossover-mode change made while playing moves the latency by the linear-phase part alone,
// whatever the oversampling mode: once the 20 ms mode crossfade and the 20 ms dry-path fade have
// passed, the host is told the oversampler's rounded delay plus, in Linear Phase, half the longer
// kernel (order 254 at 24 dB/oct: 127), and the idle chain's output is the trimmed input delayed
// by exactly that.
TEST (ChainPaths, ACrossoverModeChangeMovesTheLatencyUnderEveryOversamplingMode)
{
    struct Case
    {
        float oversampling, fromMode, toMode;
    };
    const Case cases[] = {
        { 0.0f, 0.0f, 1.0f }, { 1.0f, 0.0f, 1.0f }, { 2.0f, 0.0f, 1.0f },
        { 0.0f, 1.0f, 0.0f }, { 1.0f, 1.0f, 0.0f }, { 2.0f, 1.0f, 0.0f },
    };

    const float gain = std::pow (10.0f, (3.0f - 4.0f) / 20.0f);
    juce::AudioBuffer<float> input (2, 36000);
    korvalith::test::fillNoise (input, 43, 0.4f);

    for (const auto& c : cases)
    {
        SCOPED_TRACE ("oversampling " + std::to_string ((int) c.oversampling) + ", crossover mode "
                      + std::to_string ((int) c.fromMode) + " to " + std::to_string ((int) c.toMode));
        auto processor = makeProcessor ({ { "sat_on", 0.0f },
                                          { "filters_on", 0.0f },
                                          { "trim_in", 3.0f },
                                          { "trim_out", -4.0f },
                                          { "high_quality", c.oversampling },
                                          { "crossover_mode", c.fromMode } },
                                        256);
        const int mode = processor->getOversamplingMode();
        const int oversampling =
            mode > 0 ? (int) std::lround (processor->getOversampler (0, mode)->getLatencyInSamples()) : 0;
        EXPECT_EQ (processor->getLatencySamples(), oversampling + (c.fromMode > 0.5f ? 127 : 0));

        auto output = input;
        processRange (*processor, output, 0, 4800, 256);
        setParameter (*processor, "crossover_mode", c.toMode);
        processRange (*processor, output, 4800, 2400, 256);
        processor->handleAsyncUpdate(); // designs the kernels the switch asked for
        processRange (*processor, output, 7200, 4800, 256);
        processor->handleAsyncUpdate(); // reports the latency reached once the fades have ended

        const int latency = oversampling + (c.toMode > 0.5f ? 127 : 0);
        EXPECT_EQ (processor->getLatencySamples(), latency);

        // Past every fade only float rounding of the two trims separates output and delayed input;
        // a path on the old delay is off by the noise itself, up to 0.8.
        processRange (*processor, output, 12000, input.getNumSamples() - 12000, 256);
        EXPECT_LE (largestDelayedError (output, input, latency, gain, 14400, input.getNumSamples()), 1.0e-5f);
    }
}

// The lookahead adds its window to whatever the rest of the chain delays: the report after
// the lookahead's crossfade is the window plus the chain latency, and back to the chain latency
// alone when the lookahead goes.
TEST (LookaheadLatency, ReportIsTheWindowPlusTheChainLatency)
{
    const juce::ScopedJuceInitialiser_GUI messageThread;

    for (const auto& extra :
         std::vector<Setting> { { "high_quality", 1.0f }, { "high_quality", 2.0f }, { "guitar_on", 1.0f } })
    {
        SCOPED_TRACE (std::string (extra.id) + " " + std::to_string (extra.value));
        auto processor =
            makeProcessor ({ { "harmonic_lock", 1.0f }, { "harmonic_source", 0.0f }, { "bands", 3.0f }, extra }, 256);
        const int chainLatency = processor->getLatencySamples();
        ASSERT_GT (chainLatency, 0);

        juce::AudioBuffer<float> buffer (2, 2048); // past the 12 ms crossfade (576 samples)
        buffer.clear();

        setParameter (*processor, "harmonic_lookahead", 50.0f);
        korvalith::test::processInBlocks (*processor, buffer, 256);
        processor->handleAsyncUpdate();
        EXPECT_EQ (processor->getLatencySamples(), 4800 + chainLatency);

        setParameter (*processor, "harmonic_lookahead", 0.0f);
        korvalith::test::processInBlocks (*processor, buffer, 256);
        processor->handleAsyncUpdate();
        EXPECT_EQ (processor->getLatencySamples(), chainLatency);
    }
}

//==============================================================================
// The impulse-response section alone takes over at once; when solo (or a band) is active as
// well the chain fades in over 30 ms. Solo of one band that carries everything, with the band
// bypassed, ends up at the very output the section alone gives once the fade is over.
TEST (ChainPaths, TheImpulseSectionAloneStartsAtOnceSoloFadesIn)
{
    juce::AudioBuffer<float> input (2, 9600);
    korvalith::test::fillNoise (input, 42, 0.4f);

    const std::vector<Setting> common {
        { "bands", 1.0f }, { "bypass_1", 1.0f }, { "filters_on", 0.0f }, { "guitar_on", 1.0f }, { "trim_out", 6.0f }
    };
    auto alone = makeProcessor (common, 256);
    auto withSolo = makeProcessor (common, 256);
    setParameter (*withSolo, "solo", 1.0f);
    withSolo->prepareToPlay (kRate, 256);

    auto outputAlone = input;
    auto outputWithSolo = input;
    korvalith::test::processInBlocks (*alone, outputAlone, 256);
    korvalith::test::processInBlocks (*withSolo, outputWithSolo, 256);

    int differencesDuringFade = 0, differencesAfter = 0;
    const int fadeEnd = (kRampSamples / 256 + 1) * 256;

    for (int channel = 0; channel < 2; ++channel)
        for (int i = 0; i < input.getNumSamples(); ++i)
        {
            const bool differs = outputAlone.getSample (channel, i) != outputWithSolo.getSample (channel, i);
            (i < kRampSamples ? differencesDuringFade : differencesAfter) += (differs && i < kRampSamples) ? 1 : 0;
            differencesAfter += (differs && i >= fadeEnd) ? 1 : 0;
        }

    EXPECT_GT (differencesDuringFade, 0) << "solo must fade the chain in";
    EXPECT_EQ (differencesAfter, 0);
}

//==============================================================================
// A changed impulse-response choice is noticed by the audio thread and loaded by the next
// asynchronous update on the message thread.
TEST (ImpulseChoice, AChangedChoiceIsLoadedByTheNextUpdate)
{
    auto processor = makeProcessor ({ { "guitar_on", 1.0f } }, 256);
    ASSERT_EQ (processor->getLoadedImpulseIndex(), 0);

    juce::AudioBuffer<float> buffer (2, 256);
    buffer.clear();
    juce::MidiBuffer midi;
    processor->processBlock (buffer, midi);
    processor->handleAsyncUpdate();
    EXPECT_FALSE (processor->isAsyncUpdateRequested());

    for (const int choice : { 1, 0 })
    {
        SCOPED_TRACE (choice);
        setParameter (*processor, "guitar_ir", (float) choice);
        EXPECT_FALSE (processor->isAsyncUpdateRequested());
        processor->processBlock (buffer, midi);
        EXPECT_TRUE (processor->isAsyncUpdateRequested());
        processor->handleAsyncUpdate();
        EXPECT_EQ (processor->getLoadedImpulseIndex(), choice);
    }
}

//==============================================================================
// A band that comes back after being silent starts from clean states (its oversampler and its
// saturator's channel states): what it plays then owes nothing to what it played before.
TEST (BandReactivation, ABandThatComesBackStartsClean)
{
    for (const float oversampling : { 0.0f, 1.0f, 2.0f })
    {
        SCOPED_TRACE ("oversampling mode " + std::to_string (oversampling));

        // One band (no crossover filters to remember anything), "Hard Clip" (no tone stage);
        // one instance, so the noise seeds agree.
        auto processor = makeProcessor ({ { "bands", 1.0f },
                                          { "filters_on", 0.0f },
                                          { "mode_1", 0.0f },
                                          { "drive_1", 70.0f },
                                          { "high_quality", oversampling } },
                                        256);

        // The band plays `before`, is bypassed for `pause` (it still runs through its 30 ms
        // fade-out, 1536 samples in chunks of 256, then stands still), and comes back for
        // `after`. Two runs differ only in the sign of what the band last played: the first
        // 2048 samples of the pause and all before it. The rest of the pause is the same in
        // both and outlasts every compensation delay.
        juce::AudioBuffer<float> before (2, 9600), pause (2, 4800), after (2, 9600);
        korvalith::test::fillNoise (before, 43, 0.6f);
        korvalith::test::fillNoise (pause, 44, 0.6f);
        korvalith::test::fillNoise (after, 45, 0.6f);
        constexpr int lastHeard = 2048;

        auto run = [&] (float sign)
        {
            processor->prepareToPlay (kRate, 256);
            setParameter (*processor, "bypass_1", 0.0f);
            auto first = before;
            first.applyGain (sign);
            korvalith::test::processInBlocks (*processor, first, 256);

            setParameter (*processor, "bypass_1", 1.0f);
            auto second = pause;
            second.applyGain (0, lastHeard, sign);
            korvalith::test::processInBlocks (*processor, second, 256);

            setParameter (*processor, "bypass_1", 0.0f);
            auto third = after;
            korvalith::test::processInBlocks (*processor, third, 256);
            return third;
        };

        const auto afterPositive = run (1.0f);
        const auto afterNegative = run (-1.0f);

        int differences = 0;
        for (int channel = 0; channel < 2; ++channel)
            for (int i = 0; i < after.getNumSamples(); ++i)
                differences += afterPositive.getSample (channel, i) != afterNegative.getSample (channel, i) ? 1 : 0;

        EXPECT_EQ (differences, 0);
    }
}

//==============================================================================
// The global bypass is complete (the untrimmed input, bit for bit) only once its 30 ms ramp
// stands above 0.999 at the start of a chunk: with one-sample chunks, 1439 samples after it
// was engaged (1438 / 1440 < 0.999 < 1439 / 1440).
TEST (GlobalBypass, CompleteOnlyOnceTheRampHasPassed0999)
{
    auto processor = makeProcessor ({ { "sat_on", 0.0f }, { "filters_on", 0.0f }, { "trim_in", 6.0f } }, 1);
    juce::AudioBuffer<float> input (2, 4000);
    korvalith::test::fillNoise (input, 46, 0.4f);
    auto output = input;

    const int engage = 1000;
    processRange (*processor, output, 0, engage, 1);
    setParameter (*processor, "global_bypass", 1.0f);
    processRange (*processor, output, engage, input.getNumSamples() - engage, 1);

    int firstExact = -1;
    for (int i = engage; i < input.getNumSamples() && firstExact < 0; ++i)
        if (output.getSample (0, i) == input.getSample (0, i) && output.getSample (1, i) == input.getSample (1, i))
            firstExact = i;

    EXPECT_EQ (firstExact - engage, 1439);

    int inexactAfter = 0;
    for (int channel = 0; channel < 2; ++channel)
        for (int i = engage + 1439; i < input.getNumSamples(); ++i)
            inexactAfter += output.getSample (channel, i) != input.getSample (channel, i) ? 1 : 0;

    EXPECT_EQ (inexactAfter, 0);
}

//==============================================================================
// With only the impulse-response section at work, the output is the input delayed by the
// oversampling latency (the aligned input) and by the impulse's peak (the section's dry line).
// A change of either delay moves the line over 20 ms, never in one step: a slow sine shows no
// step beyond its own plus what a 20 ms crossfade between two delays of it adds. That holds
// for oversampling switched on or off too (a latency to or from 0): the aligned input follows
// the audio at every latency, so the fade starts from what the line should hold.
TEST (ChainPaths, DelayChangesOnTheImpulseOnlyPathFadeWithoutAStep)
{
    struct Change
    {
        const char* name;
        const char* id;
        float from, to;
    };

    const Change changes[] = {
        { "impulse 0 to 1 (peak 33 to 1)", "guitar_ir", 0.0f, 1.0f },
        { "impulse 1 to 0", "guitar_ir", 1.0f, 0.0f },
        { "oversampling IIR to FIR 8x", "high_quality", 1.0f, 2.0f },
        { "oversampling FIR to IIR 8x", "high_quality", 2.0f, 1.0f },
        { "oversampling off to IIR 8x", "high_quality", 0.0f, 1.0f },
        { "oversampling IIR 8x to off", "high_quality", 1.0f, 0.0f },
        { "oversampling off to FIR 8x", "high_quality", 0.0f, 2.0f },
        { "oversampling FIR 8x to off", "high_quality", 2.0f, 0.0f },
    };

    constexpr double frequency = 200.0;
    constexpr float amplitude = 0.4f;
    constexpr int fadeSamples = 960; // 20 ms

    for (const auto& c : changes)
    {
        SCOPED_TRACE (c.name);
        auto processor = makeProcessor ({ { "sat_on", 0.0f },
                                          { "filters_on", 0.0f },
                                          { "guitar_on", 1.0f },
                                          { "guitar_drive", 0.1f },
                                          { c.id, c.from } },
                                        256);
        juce::AudioBuffer<float> buffer (2, 256);
        juce::MidiBuffer midi;
        int64_t position = 0;
        float previous = 0.0f, largestStep = 0.0f;

        auto render = [&] (int blocks)
        {
            for (int b = 0; b < blocks; ++b)
            {
                korvalith::test::fillSine (buffer, frequency, kRate, amplitude, position);
                position += 256;
                processor->processBlock (buffer, midi);

                for (int i = 0; i < 256; ++i)
                {
                    if (position > 256 || i > 64) // the first samples rise from the delay's silence
                        largestStep = juce::jmax (largestStep, std::abs (buffer.getSample (0, i) - previous));

                    previous = buffer.getSample (0, i);
                }
            }
        };

        render (20);
        setParameter (*processor, c.id, c.to);
        render (1);
        processor->handleAsyncUpdate(); // loads a newly chosen impulse
        render (40);
        processor->handleAsyncUpdate();
        EXPECT_EQ (processor->getLatencySamples(),
                   processor->getOversamplingLatencySamples() + processor->getImpulseResponseLatency());

        // The sine's own largest step, 2 pi f / rate x A; a crossfade between two delays of it
        // adds |b - a| / 960 <= 2 A / 960 per sample; the 0.1 % wet convolution a little more
        // (its own steps, at most 0.001 of a few times the sine's).
        const float naturalStep = (float) (2.0 * juce::MathConstants<double>::pi * frequency / kRate) * amplitude;
        const float limit = naturalStep + 2.0f * amplitude / (float) fadeSamples + 0.001f * 4.0f * amplitude;
        EXPECT_LE (largestStep, limit);
    }
}

// Prepared with the bypass on, the output is the untrimmed input from the first sample: the
// bypass ramp starts where the parameter puts it.
TEST (GlobalBypass, PreparedBypassedIsCompleteFromTheStart)
{
    auto processor = makeProcessor ({ { "global_bypass", 1.0f }, { "trim_in", 6.0f }, { "drive_1", 50.0f } }, 256);
    juce::AudioBuffer<float> input (2, 4096);
    korvalith::test::fillNoise (input, 47, 0.4f);
    auto output = input;
    korvalith::test::processInBlocks (*processor, output, 256);

    int inexact = 0;
    for (int channel = 0; channel < 2; ++channel)
        for (int i = 0; i < input.getNumSamples(); ++i)
            inexact += output.getSample (channel, i) != input.getSample (channel, i) ? 1 : 0;

    EXPECT_EQ (processor->getLatencySamples(), 0);
    EXPECT_EQ (inexact, 0);
}

//==============================================================================
// At the largest delay the compensation lines hold, 8702 samples, the output still lines up
// with the reported latency, bypassed or not: FIR oversampling, the longest linear-phase kernels (48 dB/oct,
// 255 samples) and a user impulse whose peak lies further out than the room left, so that its
// delay is held to that room (8702 - the larger oversampling delay - 255).
TEST (ChainPaths, TheLongestLatencyStillLinesUp)
{
    const juce::ScopedJuceInitialiser_GUI messageThread;
    const impulseFiles::ScratchFolder scratch;
    const auto file = scratch.file ("far.wav");
    ASSERT_TRUE (impulseFiles::writeFile (file, 1, kRate, 9800, 24,
                                          [] (int, int n) { return n == 9500 ? 0.9f : 0.3f * std::exp (-n / 20.0f); }));

    auto processor = makeProcessor ({ { "sat_on", 0.0f },
                                      { "filters_on", 0.0f },
                                      { "crossover_mode", 1.0f },
                                      { "slope_1", 4.0f },
                                      { "slope_2", 4.0f },
                                      { "high_quality", 2.0f },
                                      { "guitar_on", 1.0f },
                                      { "guitar_drive", 0.1f } },
                                    256);
    ASSERT_TRUE (processor->loadCustomImpulseResponse (file.getFullPathName()));

    juce::AudioBuffer<float> input (2, 48000);
    korvalith::test::fillNoise (input, 48, 0.4f);
    auto output = input;
    juce::AudioBuffer<float> head (output.getArrayOfWritePointers(), 2, 0, 24000);
    korvalith::test::processInBlocks (*processor, head, 256);
    processor->handleAsyncUpdate();
    juce::AudioBuffer<float> tail (output.getArrayOfWritePointers(), 2, 24000, 24000);
    korvalith::test::processInBlocks (*processor, tail, 256);
    processor->handleAsyncUpdate();

    constexpr int latency = 8702;
    EXPECT_EQ (processor->getLatencySamples(), latency);
    EXPECT_EQ (processor->getImpulseResponseLatency(), processor->getImpulseResponseLatencyLimit());

    // The section at 0.1 % wet moves the output by at most 0.001 x (|c| + |d|): the impulse's
    // sum of |h| is about 0.9 + 0.3 x 20 = 6.9, and its levelling gain near 1 (the spike carries
    // its level), so |c| stays below 3 for noise within +-0.4, and the error below 0.004.
    float largest = 0.0f;
    for (int channel = 0; channel < 2; ++channel)
        for (int i = 24000 + latency; i < input.getNumSamples(); ++i)
            largest =
                juce::jmax (largest, std::abs (output.getSample (channel, i) - input.getSample (channel, i - latency)));

    EXPECT_LE (largest, 0.01f);

    // Bypassed, the output is the input delayed by exactly that latency, through the dry lines
    // that hold the whole of it.
    setParameter (*processor, "global_bypass", 1.0f);
    auto bypassed = input;
    korvalith::test::processInBlocks (*processor, bypassed, 256);
    int inexact = 0;

    for (int channel = 0; channel < 2; ++channel)
        for (int i = latency; i < input.getNumSamples(); ++i) // well past the 30 ms bypass fade
            inexact += bypassed.getSample (channel, i) != input.getSample (channel, i - latency) ? 1 : 0;

    EXPECT_EQ (inexact, 0);
}
