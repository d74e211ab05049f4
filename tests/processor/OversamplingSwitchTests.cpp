// Oversampling mode changes seen through the processor: the first chunk keeps the old path whole,
// a 20 ms fade follows, the latency is reported once the dry paths have faded, and nothing clicks.

#include <gtest/gtest.h>

#include "processor/PluginProcessor.h"
#include "support/AllocationCounter.h"
#include "support/ProcessorTestUtils.h"

#include <cmath>

using korvalith::test::setParameter;

namespace
{
constexpr double kRate = 48000.0;
constexpr int kBlock = 256;
constexpr int kFadeSamples = 960; // 20 ms at 48 kHz

using Setting = korvalith::test::ParameterSetting;

std::unique_ptr<KorvalithAudioProcessor> makeProcessor (std::initializer_list<Setting> settings)
{
    return korvalith::test::makePreparedProcessor (settings, kRate, kBlock);
}

/** Three driven Hard Clip bands: the modes sound different, so a fade between them shows. */
const std::initializer_list<Setting> drivenBands { { "bands", 3.0f },    { "mode_1", 0.0f },    { "mode_2", 0.0f },
                                                   { "mode_3", 0.0f },   { "drive_1", 60.0f },  { "drive_2", 60.0f },
                                                   { "drive_3", 60.0f }, { "filters_on", 0.0f } };

/** A steady signal, continuous across blocks. */
struct SineSource
{
    double frequency = 220.0;
    float amplitude = 0.5f;
    int64_t position = 0;

    void fill (juce::AudioBuffer<float>& block)
    {
        korvalith::test::fillSine (block, frequency, kRate, amplitude, position);
        position += block.getNumSamples();
    }
};

int oversamplerLatency (const KorvalithAudioProcessor& processor, int mode)
{
    auto* oversampler = processor.getOversampler (0, mode);
    return oversampler == nullptr ? 0 : (int) std::lround (oversampler->getLatencyInSamples());
}

struct Transition
{
    float from, to;
};

const Transition transitions[] { { 0.0f, 1.0f }, { 1.0f, 2.0f }, { 2.0f, 0.0f }, { 2.0f, 1.0f } };
} // namespace

//==============================================================================
TEST (OversamplingSwitch, FirstChunkIsTheOldPathThenA20msFadeThenTheReport)
{
    const juce::ScopedJuceInitialiser_GUI messageThread;

    for (const auto& t : transitions)
    {
        SCOPED_TRACE (std::to_string (t.from) + " -> " + std::to_string (t.to));

        // Two identical instances; only one of them switches.
        auto switching = makeProcessor (drivenBands);
        auto staying = makeProcessor (drivenBands);
        for (auto* p : { switching.get(), staying.get() })
        {
            setParameter (*p, "high_quality", t.from);
            p->prepareToPlay (kRate, kBlock);
        }

        const int oldLatency = oversamplerLatency (*switching, (int) t.from);
        const int newLatency = oversamplerLatency (*switching, (int) t.to);
        ASSERT_EQ (switching->getLatencySamples(), oldLatency) << "prepared in a mode, its latency is reported at once";

        SineSource a, b;
        juce::AudioBuffer<float> blockA (2, kBlock), blockB (2, kBlock);
        juce::MidiBuffer midi;

        for (int i = 0; i < 40; ++i)
        {
            a.fill (blockA);
            b.fill (blockB);
            switching->processBlock (blockA, midi);
            staying->processBlock (blockB, midi);
        }

        setParameter (*switching, "high_quality", t.to);
        a.fill (blockA);
        b.fill (blockB);
        {
            AllocationCounter::ScopedCount allocations;
            switching->processBlock (blockA, midi);
            EXPECT_EQ (allocations.getCount(), 0u) << "a mode change allocates nothing";
        }
        staying->processBlock (blockB, midi);

        EXPECT_TRUE (switching->isOversamplingCrossfadeActive());
        EXPECT_EQ (switching->getActiveOversamplingMode(), (int) t.to);
        for (int ch = 0; ch < 2; ++ch)
            for (int i = 0; i < kBlock; ++i)
                ASSERT_EQ (blockA.getSample (ch, i), blockB.getSample (ch, i)) << "first chunk, sample " << i;

        // The dry paths fade for 20 ms from this chunk on, and the new latency is reported in the
        // chunk in which their fade ends, not before. The mode crossfade kept this chunk whole, so
        // it ends one chunk later.
        const int dryFadeBlocks = (kFadeSamples + kBlock - 1) / kBlock;

        for (int block = 1; block < dryFadeBlocks; ++block)
        {
            switching->handleAsyncUpdate();
            EXPECT_EQ (switching->getLatencySamples(), oldLatency) << "block " << block;

            a.fill (blockA);
            switching->processBlock (blockA, midi);
        }

        switching->handleAsyncUpdate();
        EXPECT_EQ (switching->getLatencySamples(), newLatency);
        EXPECT_TRUE (switching->isOversamplingCrossfadeActive());

        a.fill (blockA);
        switching->processBlock (blockA, midi);
        EXPECT_FALSE (switching->isOversamplingCrossfadeActive());
        EXPECT_EQ (switching->getOversamplingLatencySamples(), newLatency);
    }
}

TEST (OversamplingSwitch, NoStepOnASteadySineThroughEveryChangeEvenDuringAFade)
{
    const juce::ScopedJuceInitialiser_GUI messageThread;

    // Each entry: the mode to set, and the blocks to run before the next change. The short gaps
    // change the mode while the previous fade still runs.
    struct Step
    {
        float mode;
        int blocks;
    };
    const Step sequence[] { { 1.0f, 30 }, { 2.0f, 30 }, { 0.0f, 30 }, { 1.0f, 1 }, { 2.0f, 2 },
                            { 0.0f, 2 },  { 2.0f, 30 }, { 1.0f, 1 },  { 2.0f, 30 } };

    auto processor = makeProcessor (drivenBands);
    SineSource source;
    juce::AudioBuffer<float> block (2, kBlock);
    juce::MidiBuffer midi;
    float previous = 0.0f;

    auto render = [&] (int blocks, float& largestStep, float& peak)
    {
        for (int b = 0; b < blocks; ++b)
        {
            source.fill (block);
            processor->processBlock (block, midi);

            for (int i = 0; i < kBlock; ++i)
            {
                const float y = block.getSample (0, i);
                largestStep = juce::jmax (largestStep, std::abs (y - previous));
                peak = juce::jmax (peak, std::abs (y));
                previous = y;
            }
        }
    };

    // The steady output's own largest step, in every mode (each settled well past its fades).
    float steadyStep = 0.0f, peak = 0.0f, ignored = 0.0f;
    for (const float mode : { 0.0f, 1.0f, 2.0f })
    {
        setParameter (*processor, "high_quality", mode);
        render (30, ignored, ignored);
        render (30, steadyStep, peak);
    }

    float switchStep = 0.0f;
    for (const auto& step : sequence)
    {
        setParameter (*processor, "high_quality", step.mode);
        render (step.blocks, switchStep, ignored);
    }

    render (20, switchStep, ignored);
    EXPECT_EQ (processor->getActiveOversamplingMode(), 2);
    EXPECT_FALSE (processor->isOversamplingCrossfadeActive());

    // Between two paths a and b faded with weight w: y' = (1 - w) a' + w b' + w' (b - a), and
    // |b - a| is at most twice the peak, with w' = 1 / (20 ms of samples) per sample.
    const float fadeTerm = 2.0f * peak / (float) kFadeSamples;
    EXPECT_LE (switchStep, steadyStep + fadeTerm);
}

TEST (OversamplingSwitch, OldPathBandLinesKeepTheDelayOfThePathTheyServe)
{
    // Solo on a band that does nothing (an amp model at drive 0): the output is the band's dry
    // signal, so the old path of a switch shows the delay of its own dry line exactly.
    auto processor = makeProcessor (
        { { "bands", 1.0f }, { "mode_1", 4.0f }, { "drive_1", 0.0f }, { "solo", 1.0f }, { "filters_on", 0.0f } });

    const int iirLatency = oversamplerLatency (*processor, 1);
    ASSERT_GT (iirLatency, 0);

    juce::AudioBuffer<float> input (2, 24 * kBlock);
    korvalith::test::fillNoise (input, 21, 0.5f);
    auto output = input;
    juce::MidiBuffer midi;

    auto process = [&] (int firstBlock, int blocks)
    {
        for (int b = firstBlock; b < firstBlock + blocks; ++b)
        {
            juce::AudioBuffer<float> view (output.getArrayOfWritePointers(), 2, b * kBlock, kBlock);
            processor->processBlock (view, midi);
        }
    };

    auto expectDelayedBy = [&] (int delay, int start, int end, const char* what)
    {
        for (int ch = 0; ch < 2; ++ch)
            for (int i = start; i < end; ++i)
                ASSERT_EQ (output.getSample (ch, i), input.getSample (ch, i - delay)) << what << ", sample " << i;
    };

    // Off to IIR 8x: a mode crossfade, during which the band alignment moves to the IIR delay.
    setParameter (*processor, "high_quality", 1.0f);
    process (0, 20);
    expectDelayedBy (iirLatency, 16 * kBlock, 20 * kBlock, "settled in IIR 8x");

    // The next path switch (here the crossover mode) keeps its first chunk on the old path, whose
    // dry line must stand at the IIR delay, not where it stood before the mode crossfade.
    setParameter (*processor, "crossover_mode", 1.0f);
    process (20, 1);
    EXPECT_TRUE (processor->isCrossoverModeCrossfadeActive());
    expectDelayedBy (iirLatency, 20 * kBlock, 21 * kBlock, "the old path whole");
}

// The oversamplers of the mode switched to start clean, so nothing heard in that mode before
// sounds when it comes back. Two runs differ only in the sign of the audio up to the switch away
// and through the 20 ms in which the old mode still runs; then both hear the same audio, long
// enough for every running state to agree again, and switch back: from there the two agree to
// the bit. "Hard Clip" bands keep no state that the sign could leave behind.
TEST (OversamplingSwitch, AModeSwitchedBackToStartsClean)
{
    for (const auto& t : { Transition { 1.0f, 0.0f }, Transition { 2.0f, 1.0f }, Transition { 1.0f, 2.0f } })
    {
        SCOPED_TRACE (std::to_string (t.from) + " -> " + std::to_string (t.to) + " -> " + std::to_string (t.from));
        auto processor = makeProcessor (drivenBands);

        juce::AudioBuffer<float> before (2, 9600), between (2, 14400), after (2, 9600);
        korvalith::test::fillNoise (before, 61, 0.5f);
        korvalith::test::fillNoise (between, 62, 0.5f);
        korvalith::test::fillNoise (after, 63, 0.5f);
        constexpr int oldPathSamples = 1280; // the 20 ms old path (960 samples), in whole blocks

        auto run = [&] (float sign)
        {
            setParameter (*processor, "high_quality", t.from);
            processor->prepareToPlay (kRate, kBlock);
            auto a = before;
            a.applyGain (sign);
            korvalith::test::processInBlocks (*processor, a, kBlock);

            setParameter (*processor, "high_quality", t.to);
            auto b = between;
            b.applyGain (0, oldPathSamples, sign);
            korvalith::test::processInBlocks (*processor, b, kBlock);

            setParameter (*processor, "high_quality", t.from);
            auto c = after;
            korvalith::test::processInBlocks (*processor, c, kBlock);
            return c;
        };

        const auto positive = run (1.0f);
        const auto negative = run (-1.0f);
        int differences = 0;

        for (int channel = 0; channel < 2; ++channel)
            for (int i = 0; i < after.getNumSamples(); ++i)
                differences += positive.getSample (channel, i) != negative.getSample (channel, i) ? 1 : 0;

        EXPECT_EQ (differences, 0);
    }
}
