#include <gtest/gtest.h>

#include "processor/PluginProcessor.h"
#include "support/AllocationCounter.h"
#include "support/ProcessorTestUtils.h"

#include <cmath>

using korvalith::test::setParameter;

namespace
{
struct Setting
{
    const char* id;
    float value;
};

std::unique_ptr<KorvalithAudioProcessor> makeProcessor (double rate, std::initializer_list<Setting> settings,
                                                        int blockSize = 256)
{
    auto processor = std::make_unique<KorvalithAudioProcessor>();
    for (const auto& s : settings)
        setParameter (*processor, s.id, s.value);
    processor->setRateAndBufferSizeDetails (rate, blockSize);
    processor->prepareToPlay (rate, blockSize);
    return processor;
}

void runBlocks (KorvalithAudioProcessor& processor, int numSamples, int blockSize = 256,
                juce::MidiBuffer* midi = nullptr)
{
    juce::AudioBuffer<float> buffer (2, blockSize);
    juce::MidiBuffer empty;
    for (int done = 0; done < numSamples; done += blockSize)
    {
        korvalith::test::fillNoise (buffer, (uint32_t) done, 0.1f);
        processor.processBlock (buffer, midi != nullptr && done == 0 ? *midi : empty);
    }
}

std::array<float, 3> splits (const KorvalithAudioProcessor& processor)
{
    return { processor.currentSplitFrequencies[0].load(), processor.currentSplitFrequencies[1].load(),
             processor.currentSplitFrequencies[2].load() };
}

/** Samples a copy of the smoother takes to reach a new target. */
int glideLength (ZeroLatencyCrossover::SplitSmoother smoother)
{
    smoother.setTargetValue (smoother.getTargetValue() + 1.0f);
    int steps = 0;
    while (smoother.isSmoothing() && steps < 1000000)
    {
        smoother.skip (1);
        ++steps;
    }
    return steps;
}

/** Split frequencies are published per sub-block from log-domain smoothers in single precision. */
constexpr float kRelativeTolerance = 1.0e-4f;
} // namespace

//==============================================================================
TEST (SplitTargets, FixedSplitsFollowTheParameters)
{
    const juce::ScopedJuceInitialiser_GUI messageThread;

    struct Case
    {
        double rate;
        float cross1, cross2, expected1, expected2;
        const char* what;
    };
    const Case cases[] = {
        { 48000.0, 250.0f, 2500.0f, 250.0f, 2500.0f, "defaults" },
        { 32000.0, 20000.0f, 20000.0f, 15680.0f, 15690.0f, "held below 0.49 x rate, split 2 ten above" },
        { 48000.0, 95.0f, 100.0f, 95.0f, 105.0f, "split 2 at least 10 Hz above split 1" },
        { 48000.0, 20.0f, 20.0f, 20.0f, 30.0f, "bottom of the range" },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        auto processor = makeProcessor (c.rate, { { "cross_1", c.cross1 }, { "cross_2", c.cross2 } });
        runBlocks (*processor, 512);
        const auto s = splits (*processor);
        EXPECT_NEAR (s[0], c.expected1, c.expected1 * kRelativeTolerance);
        EXPECT_NEAR (s[1], c.expected2, c.expected2 * kRelativeTolerance);
        EXPECT_EQ (s[2], 0.0f);
    }
}

TEST (SplitTargets, HarmonicSplitsFollowTheFundamental)
{
    const juce::ScopedJuceInitialiser_GUI messageThread;

    struct Case
    {
        double rate;
        float f0;
        int bands;
        std::array<float, 3> expected;
    };
    const Case cases[] = {
        { 48000.0, 110.0f, 3, { 165.0f, 385.0f, 825.0f } },
        { 48000.0, 27.5f, 3, { 41.25f, 96.25f, 206.25f } },
        { 48000.0, 440.0f, 3, { 660.0f, 1540.0f, 3300.0f } },
        { 48000.0, 2000.0f, 3, { 3000.0f, 7000.0f, 15000.0f } },
        { 24000.0, 2000.0f, 3, { 3000.0f, 7000.0f, 11760.0f } }, // 7.5 x F0 held at 0.49 x rate
        { 48000.0, 110.0f, 2, { 165.0f, 2500.0f, 0.0f } },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (std::to_string (c.f0) + " Hz, " + std::to_string (c.bands) + " bands at "
                      + std::to_string (c.rate));
        auto processor = makeProcessor (c.rate, { { "harmonic_lock", 1.0f },
                                                  { "harmonic_source", 0.0f },
                                                  { "harmonic_f0", c.f0 },
                                                  { "bands", (float) c.bands } });
        runBlocks (*processor, 4096);
        const auto s = splits (*processor);
        for (size_t i = 0; i < 3; ++i)
            EXPECT_NEAR (s[i], c.expected[i], c.expected[i] * kRelativeTolerance + 0.01f) << "split " << i + 1;
    }
}

TEST (SplitTargets, MidiNoteDrivesTheHarmonicSplits)
{
    const juce::ScopedJuceInitialiser_GUI messageThread;
    auto processor = makeProcessor (48000.0, { { "harmonic_lock", 1.0f }, { "harmonic_source", 1.0f } });

    juce::MidiBuffer midi;
    midi.addEvent (juce::MidiMessage::noteOn (1, 45, (juce::uint8) 100), 0);
    runBlocks (*processor, 4096, 256, &midi);

    const auto s = splits (*processor);
    EXPECT_NEAR (s[0], 165.0f, 0.05f);
    EXPECT_NEAR (s[1], 385.0f, 0.05f);
    EXPECT_NEAR (s[2], 825.0f, 0.1f);
}

TEST (SplitTargets, GlideLengthsInSamples)
{
    const juce::ScopedJuceInitialiser_GUI messageThread;

    for (const double rate : { 44100.0, 48000.0 })
    {
        SCOPED_TRACE (rate);
        auto processor = makeProcessor (rate, {});
        const auto& crossover = processor->getCrossover();
        EXPECT_EQ (glideLength (crossover.getNormalSplitSmoother (0)), (int) std::floor (0.04 * rate));
        EXPECT_EQ (glideLength (crossover.getHarmonicSplitSmoother (0)), (int) std::floor (0.015 * rate));
    }
}

TEST (SplitTargets, NormalSplitGlidesInTheLogDomain)
{
    const juce::ScopedJuceInitialiser_GUI messageThread;
    auto processor = makeProcessor (48000.0, { { "cross_1", 250.0f } }, 32);
    runBlocks (*processor, 256, 32);

    setParameter (*processor, "cross_1", 1000.0f);
    // Half of the 40 ms glide: 20 ms = 960 samples; the published value is the start of the last
    // 32-sample sub-block, so run one sub-block further.
    runBlocks (*processor, 960 + 32, 32);
    EXPECT_NEAR (splits (*processor)[0], 500.0f, 500.0f * 0.02f);

    runBlocks (*processor, 2048, 32);
    EXPECT_NEAR (splits (*processor)[0], 1000.0f, 1000.0f * kRelativeTolerance);
}

TEST (SplitTargets, BandCountChangeJumpsAndHarmonicEngageAddsAFourthBandAtOnce)
{
    const juce::ScopedJuceInitialiser_GUI messageThread;
    auto processor = makeProcessor (48000.0, { { "bands", 2.0f } });
    runBlocks (*processor, 512);

    setParameter (*processor, "cross_1", 1000.0f);
    setParameter (*processor, "bands", 3.0f);
    runBlocks (*processor, 256);
    EXPECT_NEAR (splits (*processor)[0], 1000.0f, 1000.0f * kRelativeTolerance) << "a band-count change jumps";

    setParameter (*processor, "harmonic_lock", 1.0f);
    setParameter (*processor, "harmonic_source", 0.0f);
    setParameter (*processor, "harmonic_f0", 110.0f);
    runBlocks (*processor, 256);

    const auto& crossover = processor->getCrossover();
    for (int i = 0; i < 3; ++i)
        EXPECT_TRUE (crossover.isHarmonicSplitEngaged (i));

    // Split 3 is placed at once; while split 2 glides down from 2500 Hz, split 3 is held 10 Hz
    // above it.
    EXPECT_NEAR (crossover.getHarmonicSplitSmoother (2).getCurrentValue(), std::log (825.0f), 1.0e-5f);
    EXPECT_FALSE (crossover.getHarmonicSplitSmoother (2).isSmoothing());
    const auto s = splits (*processor);
    EXPECT_GT (s[0], 165.5f) << "split 1 glides from where it was";
    EXPECT_GE (s[1], s[0] + 10.0f * (1.0f - kRelativeTolerance));
    EXPECT_GE (s[2], (s[1] + 10.0f) * (1.0f - kRelativeTolerance));

    runBlocks (*processor, 2048);
    EXPECT_NEAR (splits (*processor)[0], 165.0f, 0.05f);
}

TEST (SplitTargets, LookaheadDelaysTheAudioByTheWindowOnceEngaged)
{
    const juce::ScopedJuceInitialiser_GUI messageThread;
    auto processor = makeProcessor (
        48000.0, { { "harmonic_lock", 1.0f }, { "harmonic_source", 0.0f }, { "harmonic_lookahead", 1.0f } });
    EXPECT_EQ (processor->getLatencySamples(), 4800);

    setParameter (*processor, "harmonic_lock", 0.0f);
    runBlocks (*processor, 1024);
    processor->handleAsyncUpdate();
    EXPECT_EQ (processor->getLatencySamples(), 0);
}

//==============================================================================
TEST (CrossoverModeSwitch, FirstChunkIsTheOldPathThenA20msFade)
{
    const juce::ScopedJuceInitialiser_GUI messageThread;
    constexpr int block = 240; // 5 ms at 48 kHz
    auto processor = makeProcessor (48000.0, {}, block);
    runBlocks (*processor, 4 * block, block);
    EXPECT_FALSE (processor->isCrossoverModeCrossfadeActive());

    setParameter (*processor, "crossover_mode", 1.0f);
    runBlocks (*processor, block, block);
    EXPECT_TRUE (processor->isCrossoverModeCrossfadeActive());
    EXPECT_EQ (processor->getCrossoverModeCrossfadePosition(), 0.0f) << "the first chunk keeps the old path whole";

    for (int chunk = 1; chunk <= 3; ++chunk)
    {
        runBlocks (*processor, block, block);
        EXPECT_NEAR (processor->getCrossoverModeCrossfadePosition(), 0.25f * (float) chunk, 1.0e-5f);
        EXPECT_TRUE (processor->isCrossoverModeCrossfadeActive());
    }

    runBlocks (*processor, block, block);
    EXPECT_FALSE (processor->isCrossoverModeCrossfadeActive());
    EXPECT_EQ (processor->getCrossoverModeCrossfadePosition(), 1.0f);
    processor->handleAsyncUpdate();
    EXPECT_EQ (processor->getLatencySamples(), 127) << "the linear-phase latency, once the dry path has faded to it";
}

TEST (CrossoverModeSwitch, LinearPhaseRedesignRequests)
{
    const juce::ScopedJuceInitialiser_GUI messageThread;
    auto processor = makeProcessor (48000.0, { { "crossover_mode", 1.0f } });
    runBlocks (*processor, 256);
    processor->handleAsyncUpdate(); // takes any request

    // A split moving by more than 1 Hz, or any slope change, asks for new kernels.
    struct Case
    {
        const char* id;
        float value;
        bool requests;
    };
    const Case cases[] = {
        { "cross_1", 250.5f, false }, { "cross_1", 252.0f, true }, { "cross_2", 2500.0f, false },
        { "slope_1", 3.0f, true },    { "slope_2", 2.0f, false },  { "slope_2", 1.0f, true },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (std::string (c.id) + " = " + std::to_string (c.value));
        setParameter (*processor, c.id, c.value);
        runBlocks (*processor, 256);
        EXPECT_EQ (processor->isLinearPhaseRedesignPending(), c.requests);
        processor->handleAsyncUpdate();
    }
}

TEST (CrossoverModeSwitch, SwitchesAndSplitChangesAllocateNothing)
{
    const juce::ScopedJuceInitialiser_GUI messageThread;
    auto processor = makeProcessor (48000.0, { { "drive_1", 30.0f }, { "drive_2", 30.0f } });
    runBlocks (*processor, 2048);

    juce::AudioBuffer<float> buffer (2, 256);
    juce::MidiBuffer midi;
    const Setting changes[] = {
        { "crossover_mode", 1.0f }, { "crossover_mode", 0.0f }, { "slope_1", 1.0f },   { "slope_2", 4.0f },
        { "harmonic_lock", 1.0f },  { "bands", 2.0f },          { "bands", 3.0f },     { "harmonic_source", 0.0f },
        { "harmonic_f0", 440.0f },  { "harmonic_lock", 0.0f },  { "cross_1", 900.0f }, { "slope_1", 0.0f },
    };

    for (const auto& change : changes)
    {
        setParameter (*processor, change.id, change.value);
        korvalith::test::fillNoise (buffer, 11, 0.2f);
        AllocationCounter::ScopedCount count;
        for (int i = 0; i < 8; ++i)
            processor->processBlock (buffer, midi);
        EXPECT_EQ (count.getCount(), 0u) << change.id << " = " << change.value;
        for (int ch = 0; ch < 2; ++ch)
            for (int i = 0; i < buffer.getNumSamples(); ++i)
                ASSERT_TRUE (std::isfinite (buffer.getSample (ch, i)));
    }
}

//==============================================================================
namespace
{
/** Runs one one-sample block: the published splits are then the smoothers' values at its start. */
std::array<float, 3> splitsAtNextSample (KorvalithAudioProcessor& processor)
{
    runBlocks (processor, 1, 1);
    return splits (processor);
}
} // namespace

// A split that comes under harmonic control, or leaves it, carries on from where it stands and
// glides from there (15 ms under harmonic control, 40 ms otherwise); it never jumps. And a glide
// under way when the crossover turns linear phase keeps time there, so that it has ended when
// the zero-latency crossover comes back.
TEST (SplitTargets, SplitsChangingHandsCarryOnFromWhereTheyStand)
{
    const juce::ScopedJuceInitialiser_GUI messageThread;
    const std::initializer_list<Setting> fixed { { "cross_1", 1000.0f },
                                                 { "cross_2", 3000.0f },
                                                 { "harmonic_source", 0.0f },
                                                 { "harmonic_f0", 110.0f },
                                                 { "bands", 3.0f } };

    {
        SCOPED_TRACE ("harmonic lock on: splits 1 and 2 leave 2000 and 4000 Hz for 165 and 385 Hz");
        auto processor = makeProcessor (48000.0, fixed);
        runBlocks (*processor, 256);
        setParameter (*processor, "cross_1", 2000.0f); // glided to, not where the preparation put them
        setParameter (*processor, "cross_2", 4000.0f);
        runBlocks (*processor, 4096);
        setParameter (*processor, "harmonic_lock", 1.0f);
        const auto s = splitsAtNextSample (*processor);
        EXPECT_NEAR (s[0], 2000.0f, 2000.0f * kRelativeTolerance);
        EXPECT_NEAR (s[1], 4000.0f, 4000.0f * kRelativeTolerance);
    }

    {
        SCOPED_TRACE ("harmonic lock off: splits 1 and 2 leave 165 and 385 Hz for 1000 and 3000 Hz");
        auto processor = makeProcessor (48000.0, fixed);
        setParameter (*processor, "harmonic_lock", 1.0f);
        runBlocks (*processor, 4096);
        setParameter (*processor, "harmonic_lock", 0.0f);
        const auto s = splitsAtNextSample (*processor);
        EXPECT_NEAR (s[0], 165.0f, 165.0f * kRelativeTolerance);
        EXPECT_NEAR (s[1], 385.0f, 385.0f * kRelativeTolerance);
    }

    {
        SCOPED_TRACE ("three bands to two in harmonic mode: split 2 leaves harmonic control by a jump");
        auto processor = makeProcessor (48000.0, fixed);
        setParameter (*processor, "harmonic_lock", 1.0f);
        runBlocks (*processor, 4096);
        setParameter (*processor, "bands", 2.0f);
        const auto s = splitsAtNextSample (*processor);
        EXPECT_NEAR (s[0], 165.0f, 165.0f * kRelativeTolerance);
        EXPECT_NEAR (s[1], 3000.0f, 3000.0f * kRelativeTolerance);
    }

    {
        SCOPED_TRACE ("a 40 ms glide of split 2 runs on in linear phase");
        auto processor = makeProcessor (48000.0, fixed);
        runBlocks (*processor, 256);
        setParameter (*processor, "cross_2", 6000.0f);
        runBlocks (*processor, 256);
        setParameter (*processor, "crossover_mode", 1.0f);
        runBlocks (*processor, 4096); // far beyond the rest of the glide
        setParameter (*processor, "crossover_mode", 0.0f);
        const auto s = splitsAtNextSample (*processor);
        EXPECT_NEAR (s[0], 1000.0f, 1000.0f * kRelativeTolerance);
        EXPECT_NEAR (s[1], 6000.0f, 6000.0f * kRelativeTolerance);
    }
}

//==============================================================================
// Switching the crossover mode starts the new path clean: the zero-latency filter sets it
// enters are cleared, the linear-phase histories and alignment lines start empty, and the
// oversamplers that become current are reset. So nothing heard before a switch sounds after the
// switch back. Two runs differ only in the sign of the audio up to a first switch and through
// the 20 ms in which the old path still runs; after that both hear the same audio, long enough
// for every running state to agree again, and then switch back: from there the two must agree
// to the bit. "Hard Clip" bands keep no state that the sign could leave behind.
TEST (CrossoverModeSwitch, TheNewPathStartsClean)
{
    const juce::ScopedJuceInitialiser_GUI messageThread;

    for (const float first : { 0.0f, 1.0f })
    {
        SCOPED_TRACE (first < 0.5f ? "zero latency, linear phase, zero latency"
                                   : "linear phase, zero latency, linear phase");
        auto processor = makeProcessor (48000.0, { { "crossover_mode", first },
                                                   { "high_quality", 1.0f },
                                                   { "filters_on", 0.0f },
                                                   { "mode_1", 0.0f },
                                                   { "mode_2", 0.0f },
                                                   { "mode_3", 0.0f },
                                                   { "drive_1", 50.0f },
                                                   { "drive_2", 50.0f },
                                                   { "drive_3", 50.0f } });

        juce::AudioBuffer<float> before (2, 9600), between (2, 14400), after (2, 9600);
        korvalith::test::fillNoise (before, 51, 0.5f);
        korvalith::test::fillNoise (between, 52, 0.5f);
        korvalith::test::fillNoise (after, 53, 0.5f);
        constexpr int oldPathSamples = 1280; // the 20 ms old path (960 samples), in whole blocks

        auto run = [&] (float sign)
        {
            setParameter (*processor, "crossover_mode", first);
            processor->prepareToPlay (48000.0, 256);
            auto a = before;
            a.applyGain (sign);
            korvalith::test::processInBlocks (*processor, a, 256);

            setParameter (*processor, "crossover_mode", 1.0f - first);
            auto b = between;
            b.applyGain (0, oldPathSamples, sign);
            korvalith::test::processInBlocks (*processor, b, 256);

            setParameter (*processor, "crossover_mode", first);
            auto c = after;
            korvalith::test::processInBlocks (*processor, c, 256);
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

// While one path switch fades, another changes course instead of stacking a second fade: a
// crossover-mode switch stops a running oversampling crossfade, and an oversampling change
// during a crossover-mode crossfade takes over at once.
TEST (CrossoverModeSwitch, OversamplingChangesDuringItTakeOverAtOnce)
{
    const juce::ScopedJuceInitialiser_GUI messageThread;

    {
        SCOPED_TRACE ("a crossover switch stops a running oversampling crossfade");
        auto processor = makeProcessor (48000.0, { { "drive_1", 30.0f } });
        runBlocks (*processor, 1024);
        setParameter (*processor, "high_quality", 1.0f);
        runBlocks (*processor, 256);
        ASSERT_TRUE (processor->isOversamplingCrossfadeActive());

        setParameter (*processor, "crossover_mode", 1.0f);
        runBlocks (*processor, 256);
        EXPECT_TRUE (processor->isCrossoverModeCrossfadeActive());
        EXPECT_FALSE (processor->isOversamplingCrossfadeActive());
        runBlocks (*processor, 4096);
        EXPECT_FALSE (processor->isOversamplingCrossfadeActive());
        EXPECT_EQ (processor->getActiveOversamplingMode(), 1);
    }

    {
        SCOPED_TRACE ("an oversampling change during a crossover-mode crossfade");
        auto processor = makeProcessor (48000.0, { { "drive_1", 30.0f } });
        runBlocks (*processor, 1024);
        setParameter (*processor, "crossover_mode", 1.0f);
        runBlocks (*processor, 256);
        ASSERT_TRUE (processor->isCrossoverModeCrossfadeActive());

        setParameter (*processor, "high_quality", 2.0f);
        runBlocks (*processor, 256);
        EXPECT_EQ (processor->getActiveOversamplingMode(), 2);
        EXPECT_FALSE (processor->isOversamplingCrossfadeActive());
        runBlocks (*processor, 4096);
        EXPECT_FALSE (processor->isOversamplingCrossfadeActive());
    }
}

// Across a crossover-mode crossfade the chunk's weight of the new path goes linearly from the
// crossfade's position at the chunk's start (blockStart) towards its position at the end
// (blockEnd): sample i of n gets blockStart + (i / n) (blockEnd - blockStart), the first chunk
// after the switch keeping the old path whole, then 20 ms. One band, soloed and bypassed, is the
// input itself on the zero-latency crossover and the input 127 samples late on the linear-phase
// one (24 dB/oct kernels): a ramp input x = k t then reads the weight back from
// y = old + w (new - old).
TEST (CrossoverModeSwitch, FadesLinearlyAcrossEachChunk)
{
    const juce::ScopedJuceInitialiser_GUI messageThread;
    constexpr int delay = 127;
    constexpr float slope = 1.0e-4f;

    for (const int block : { 256, 100 })
    {
        SCOPED_TRACE ("chunks of " + std::to_string (block));
        auto processor = makeProcessor (
            48000.0, { { "bands", 1.0f }, { "bypass_1", 1.0f }, { "solo", 1.0f }, { "filters_on", 0.0f } }, block);

        const int switchAt = 20 * block; // past the chain's 30 ms fade-in
        const int total = switchAt + 1200 + 2 * block;
        juce::AudioBuffer<float> buffer (2, total);

        for (int channel = 0; channel < 2; ++channel)
            for (int t = 0; t < total; ++t)
                buffer.setSample (channel, t, slope * (float) t);

        auto process = [&] (int start, int length)
        {
            juce::AudioBuffer<float> view (buffer.getArrayOfWritePointers(), 2, start, length);
            korvalith::test::processInBlocks (*processor, view, block);
        };

        process (0, switchAt);
        setParameter (*processor, "crossover_mode", 1.0f);
        process (switchAt, total - switchAt);

        // Positions from the 20 ms length: blockEnd = min (blockStart + n / 960, 1).
        float position = 0.0f;
        float largestError = 0.0f;

        for (int start = switchAt; start + block <= total; start += block)
        {
            const bool first = start == switchAt;
            const float blockStart = position;
            const float blockEnd = first ? 0.0f : juce::jmin (position + (float) block / 960.0f, 1.0f);

            for (int i = 0; i < block; ++i)
            {
                const int t = start + i;
                const float expected = blockStart + ((float) i / (float) block) * (blockEnd - blockStart);
                // The linear-phase path starts with empty lines: nothing comes out of it for its
                // first 127 samples.
                const float oldPath = slope * (float) t;
                const float newPath = t - delay >= switchAt ? slope * (float) (t - delay) : 0.0f;
                const float weight = (buffer.getSample (0, t) - oldPath) / (newPath - oldPath);
                largestError = juce::jmax (largestError, std::abs (weight - expected));
            }

            position = blockEnd;
        }

        // The ramp reaches 1.4 here: its float rounding (2^-24 x 1.4 per sample value) divided by
        // k x 127 is below 10^-4 of the weight; the positions add a few parts in 10^7.
        EXPECT_LE (largestError, 1.0e-4f);
        EXPECT_EQ (position, 1.0f);
    }
}
