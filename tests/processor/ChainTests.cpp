#include <gtest/gtest.h>

#include "processor/PluginProcessor.h"
#include "support/ProcessorTestUtils.h"

#include <cmath>
#include <limits>
#include <memory>
#include <ostream>
#include <string>
#include <vector>

using korvalith::test::fillNoise;
using korvalith::test::processInBlocks;
using korvalith::test::setParameter;

namespace
{
constexpr double kRate = 48000.0;

struct Setting
{
    const char* id;
    float value;
};

/** A processor with the given settings applied before preparation (so every ramp starts settled). */
std::unique_ptr<KorvalithAudioProcessor> makeProcessor (std::initializer_list<Setting> settings, int blockSize = 512)
{
    auto processor = std::make_unique<KorvalithAudioProcessor>();

    for (const auto& setting : settings)
        setParameter (*processor, setting.id, setting.value);

    processor->prepareToPlay (kRate, blockSize);
    return processor;
}

juce::AudioBuffer<float> noise (int numSamples, uint32_t seed, float amplitude = 0.5f)
{
    juce::AudioBuffer<float> buffer (2, numSamples);
    fillNoise (buffer, seed, amplitude);
    return buffer;
}

int msToSamples (double ms)
{
    return (int) std::lround (ms * 0.001 * kRate);
}

bool allFinite (const juce::AudioBuffer<float>& buffer)
{
    for (int channel = 0; channel < buffer.getNumChannels(); ++channel)
        for (int i = 0; i < buffer.getNumSamples(); ++i)
            if (! std::isfinite (buffer.getSample (channel, i)))
                return false;

    return true;
}

/** Largest absolute difference between two buffers over [start, end). */
float maxDifference (const juce::AudioBuffer<float>& a, const juce::AudioBuffer<float>& b, int start, int end)
{
    float largest = 0.0f;

    for (int channel = 0; channel < a.getNumChannels(); ++channel)
        for (int i = start; i < end; ++i)
            largest = std::max (largest, std::abs (a.getSample (channel, i) - b.getSample (channel, i)));

    return largest;
}

/** Number of samples over [start, end) that differ from the reference delayed by delay samples. */
int countInexactDelayed (const juce::AudioBuffer<float>& output, const juce::AudioBuffer<float>& input, int delay,
                         int start, int end)
{
    int mismatches = 0;

    for (int channel = 0; channel < output.getNumChannels(); ++channel)
        for (int i = start; i < end; ++i)
        {
            const float expected = i >= delay ? input.getSample (channel, i - delay) : 0.0f;
            mismatches += output.getSample (channel, i) != expected ? 1 : 0;
        }

    return mismatches;
}
} // namespace

//==============================================================================
// With nothing in the chain switched on, the chain is a wire.
TEST (ChunkChain, PassThroughIsBitExact)
{
    const juce::ScopedJuceInitialiser_GUI messageThread; // the processor posts asynchronous updates
    auto processor = makeProcessor ({ { "sat_on", 0.0f },
                                      { "filters_on", 0.0f },
                                      { "guitar_on", 0.0f },
                                      { "crossover_mode", 0.0f },
                                      { "high_quality", 0.0f } });
    ASSERT_EQ (processor->getLatencySamples(), 0);

    const auto input = noise (48000, 1);
    auto output = input;
    processInBlocks (*processor, output, 512);

    EXPECT_EQ (countInexactDelayed (output, input, 0, 0, input.getNumSamples()), 0);
}

// +6 dB in and -6 dB out cancel to within float rounding: |x| (1 + 3 ulp) for |x| <= 0.5.
TEST (ChunkChain, OppositeTrimsCancel)
{
    const juce::ScopedJuceInitialiser_GUI messageThread; // the processor posts asynchronous updates
    for (const bool setBeforePrepare : { true, false })
    {
        SCOPED_TRACE (setBeforePrepare ? "trims set before prepare" : "trims ramped in");
        auto processor = makeProcessor ({ { "sat_on", 0.0f }, { "filters_on", 0.0f } });

        if (setBeforePrepare)
        {
            setParameter (*processor, "trim_in", 6.0f);
            setParameter (*processor, "trim_out", -6.0f);
            processor->prepareToPlay (kRate, 512);
        }

        const auto input = noise (24000, 2);
        auto output = input;
        juce::AudioBuffer<float> first (output.getArrayOfWritePointers(), 2, 0, 512);
        juce::MidiBuffer midi;
        processor->processBlock (first, midi);

        if (! setBeforePrepare)
        {
            setParameter (*processor, "trim_in", 6.0f);
            setParameter (*processor, "trim_out", -6.0f);
        }

        juce::AudioBuffer<float> rest (output.getArrayOfWritePointers(), 2, 512, output.getNumSamples() - 512);
        processInBlocks (*processor, rest, 512);

        // Both ramps last 20 ms (960 samples) and are spread across whole chunks, so the gains are
        // 10^(6/20) and 10^(-6/20) from the first chunk after the one in which the ramps end.
        const int settled = 3 * 512;
        EXPECT_LE (maxDifference (output, input, settled, input.getNumSamples()), 1.0e-6f);
    }
}

// Host blocks of any size are cut into chunks of at most the prepared size; once the ramps have
// settled (every ramp is at most 50 ms long), the result does not depend on the host block size.
TEST (ChunkChain, BlockSizeDoesNotChangeTheOutput)
{
    const juce::ScopedJuceInitialiser_GUI messageThread; // the processor posts asynchronous updates
    const std::initializer_list<Setting> settings { { "trim_in", 3.0f },    { "trim_out", -2.0f },
                                                    { "hpf_freq", 200.0f }, { "lpf_freq", 5000.0f },
                                                    { "sat_on", 1.0f },     { "drive_2", 40.0f },
                                                    { "mode_3", 0.0f },     { "drive_3", 70.0f } };
    const auto input = noise (48000, 3);
    const int warmUp = msToSamples (100.0); // processed in prepared-size blocks by every run

    // One instance, prepared afresh for each run: its saturators seed their noise from their own
    // addresses, so separate instances would differ by their noise alone.
    const auto processor = makeProcessor (settings);

    auto run = [&] (int blockSize)
    {
        auto output = input;
        processor->prepareToPlay (kRate, 512);
        juce::AudioBuffer<float> head (output.getArrayOfWritePointers(), 2, 0, warmUp);
        processInBlocks (*processor, head, 512);
        juce::AudioBuffer<float> tail (output.getArrayOfWritePointers(), 2, warmUp, output.getNumSamples() - warmUp);
        processInBlocks (*processor, tail, blockSize);
        return output;
    };

    // A first run sets the ramp targets: afterwards each preparation starts every run from the
    // same settled state.
    run (512);
    const auto reference = run (512);

    for (const int blockSize : { 1, 64, 4096 })
    {
        SCOPED_TRACE ("host block " + std::to_string (blockSize));
        const auto output = run (blockSize);
        EXPECT_LE (maxDifference (output, reference, warmUp, input.getNumSamples()), 1.0e-6f);
        EXPECT_TRUE (allFinite (output));
    }
}

//==============================================================================
// Global bypass, by the parameter or by the host: the untrimmed input delayed by the reported
// latency, bit for bit, once the 30 ms crossfade is over.
TEST (ChunkChainBypass, GivesTheUntrimmedInputDelayedByTheLatency)
{
    const juce::ScopedJuceInitialiser_GUI messageThread; // the processor posts asynchronous updates
    struct Case
    {
        const char* name;
        bool hostBypass;
        bool lookahead;
    };

    const Case cases[] = { { "parameter, no latency", false, false },
                           { "parameter, lookahead latency", false, true },
                           { "host, no latency", true, false },
                           { "host, lookahead latency", true, true } };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        auto processor = makeProcessor ({ { "trim_in", 6.0f },
                                          { "trim_out", 4.0f },
                                          { "hpf_freq", 500.0f },
                                          { "harmonic_lock", c.lookahead ? 1.0f : 0.0f },
                                          { "bands", 3.0f },
                                          { "harmonic_lookahead", c.lookahead ? 50.0f : 0.0f } });
        const int latency = processor->getLatencySamples();
        EXPECT_EQ (latency, c.lookahead ? msToSamples (100.0) : 0);

        const auto input = noise (48000, 4);
        auto output = input;
        juce::MidiBuffer midi;
        const int engageAt = 8192;

        for (int offset = 0; offset < input.getNumSamples(); offset += 512)
        {
            juce::AudioBuffer<float> block (output.getArrayOfWritePointers(), 2, offset,
                                            juce::jmin (512, input.getNumSamples() - offset));

            if (offset == engageAt && ! c.hostBypass)
                setParameter (*processor, "global_bypass", 1.0f);

            if (c.hostBypass && offset >= engageAt)
                processor->processBlockBypassed (block, midi);
            else
                processor->processBlock (block, midi);
        }

        EXPECT_EQ (processor->getLatencySamples(), latency);

        // Once the crossfade has ended (30 ms, then the next chunk), the bypass is exact.
        const int exactFrom = engageAt + msToSamples (30.0) + 512;
        EXPECT_EQ (countInexactDelayed (output, input, latency, exactFrom, input.getNumSamples()), 0);

        // And the crossfade itself is not: it blends from the processed signal.
        EXPECT_GT (countInexactDelayed (output, input, latency, engageAt, engageAt + 512), 0);

        for (const auto& level : processor->bandMeterLevels)
            EXPECT_EQ (level.load(), 0.0f);
    }
}

// Leaving the host bypass crossfades back to the processed signal without a jump.
TEST (ChunkChainBypass, HostBypassFadesBackWithoutAJump)
{
    const juce::ScopedJuceInitialiser_GUI messageThread; // the processor posts asynchronous updates
    const std::initializer_list<Setting> settings { { "trim_in", 6.0f }, { "sat_on", 0.0f }, { "filters_on", 0.0f } };
    auto processor = makeProcessor (settings);

    // A slow sine: any discontinuity shows as a step far above the signal's own sample-to-sample change.
    juce::AudioBuffer<float> input (2, 24000);
    korvalith::test::fillSine (input, 50.0, kRate, 0.25f);
    auto output = input;
    juce::MidiBuffer midi;

    for (int offset = 0; offset < input.getNumSamples(); offset += 256)
    {
        juce::AudioBuffer<float> block (output.getArrayOfWritePointers(), 2, offset,
                                        juce::jmin (256, input.getNumSamples() - offset));
        const bool bypassed = offset >= 4096 && offset < 12288;

        if (bypassed)
            processor->processBlockBypassed (block, midi);
        else
            processor->processBlock (block, midi);
    }

    // Largest natural step: 2 pi 50 / 48000 x 0.25 x 2 (the +6 dB trim) = 0.0033; a 30 ms fade
    // between two gains of the same sine adds at most |1 - 2| x 0.25 / 1440 per sample.
    float largestStep = 0.0f;

    for (int i = 1; i < output.getNumSamples(); ++i)
        largestStep = std::max (largestStep, std::abs (output.getSample (0, i) - output.getSample (0, i - 1)));

    EXPECT_LT (largestStep, 0.0036f);

    // Bypassed and settled: the untrimmed input.
    for (int i = 4096 + msToSamples (30.0) + 256; i < 12288; ++i)
        ASSERT_EQ (output.getSample (0, i), input.getSample (0, i)) << i;

    // Unbypassed and settled again: the +6 dB trim applies.
    const float gain = std::pow (10.0f, 6.0f / 20.0f);
    float largestError = 0.0f;

    for (int i = 12288 + msToSamples (30.0) + 256; i < output.getNumSamples(); ++i)
        largestError = std::max (largestError, std::abs (output.getSample (0, i) - gain * input.getSample (0, i)));

    EXPECT_LE (largestError, 1.0e-6f);
}

//==============================================================================
// The spectrum feed: a block of the mono output every 1024 samples, never overwritten while offered.
TEST (ChunkChainAnalyser, OffersBlocksOfTheMonoOutput)
{
    const juce::ScopedJuceInitialiser_GUI messageThread; // the processor posts asynchronous updates
    auto processor = makeProcessor ({ { "sat_on", 0.0f }, { "filters_on", 0.0f } }, 256);

    // Left x, right 3x: the mono average is 2x.
    juce::AudioBuffer<float> input (2, 8192 + 3 * 1024);

    for (int i = 0; i < input.getNumSamples(); ++i)
    {
        const float x = (float) (i % 4001) * 1.0e-4f;
        input.setSample (0, i, x);
        input.setSample (1, i, 3.0f * x);
    }

    auto expectBlockFrom = [&] (int firstSample)
    {
        ASSERT_TRUE (processor->analyserDataReady.load());
        int mismatches = 0;

        for (int i = 0; i < KorvalithAudioProcessor::kAnalyserFifoSize; ++i)
            mismatches +=
                processor->analyserData[(size_t) i]
                        != 0.5f * (input.getSample (0, firstSample + i) + input.getSample (1, firstSample + i))
                    ? 1
                    : 0;

        for (size_t i = KorvalithAudioProcessor::kAnalyserFifoSize; i < processor->analyserData.size(); ++i)
            mismatches += processor->analyserData[i] != 0.0f ? 1 : 0;

        EXPECT_EQ (mismatches, 0);
    };

    auto output = input;
    auto run = [&] (int start, int length)
    {
        juce::AudioBuffer<float> view (output.getArrayOfWritePointers(), 2, start, length);
        processInBlocks (*processor, view, 256);
    };

    run (0, 8191);
    EXPECT_FALSE (processor->analyserDataReady.load());
    run (8191, 1);
    expectBlockFrom (0);

    // Not taken: the next offers are dropped and the block stays as it was.
    run (8192, 1024);
    expectBlockFrom (0);

    // Taken: the next block follows within 1024 samples, starting 1024 samples later than due.
    processor->analyserDataReady.store (false);
    run (9216, 1023);
    EXPECT_FALSE (processor->analyserDataReady.load());
    run (10239, 1);
    expectBlockFrom (10240 - 8192);
}

TEST (ChunkChainMeters, LevelFollowsTheEnvelopeLaw)
{
    const juce::ScopedJuceInitialiser_GUI messageThread; // the processor posts asynchronous updates
    struct Case
    {
        float envelope, level;
    };

    // v / (v + 0.35): 0 at silence, one half at 0.35, approaching 1.
    for (const auto& c : { Case { 0.0f, 0.0f }, Case { 0.35f, 0.5f }, Case { 1.05f, 0.75f }, Case { 3.15f, 0.9f } })
        EXPECT_NEAR (KorvalithAudioProcessor::bandMeterLevelFromEnvelope (c.envelope), c.level, 1.0e-6f) << c.envelope;

    // Bands that are not in use read 0.
    auto processor = makeProcessor ({ { "bands", 1.0f } });
    auto buffer = noise (4096, 5);
    processInBlocks (*processor, buffer, 512);

    for (size_t band = 1; band < 4; ++band)
        EXPECT_EQ (processor->bandMeterLevels[band].load(), 0.0f);
}

//==============================================================================
// Damaged input on every path: the host always gets finite samples, and normal audio is back
// within 200 ms of the end of a burst.
TEST (ChunkChainNonFinite, OutputStaysFiniteAndRecovers)
{
    const juce::ScopedJuceInitialiser_GUI messageThread; // the processor posts asynchronous updates
    enum class Burst
    {
        nan,
        infinity,
        overflow // finite input that overflows after the +15 dB input trim
    };

    struct Case
    {
        const char* name;
        std::vector<Setting> settings;
        Burst burst;
    };

    const std::vector<Setting> idle { { "sat_on", 0.0f }, { "filters_on", 0.0f } };
    const std::vector<Setting> idleFiltered { { "sat_on", 0.0f }, { "hpf_freq", 1000.0f }, { "lpf_freq", 8000.0f } };
    const std::vector<Setting> full { { "sat_on", 1.0f }, { "filters_on", 0.0f } };
    const std::vector<Setting> fullFiltered { { "sat_on", 1.0f }, { "hpf_freq", 1000.0f }, { "lpf_freq", 8000.0f } };
    const std::vector<Setting> guitar { { "sat_on", 0.0f }, { "filters_on", 0.0f }, { "guitar_on", 1.0f } };
    const std::vector<Setting> bypass { { "global_bypass", 1.0f } };

    const Case cases[] = {
        { "idle, NaN", idle, Burst::nan },           { "idle, infinity", idle, Burst::infinity },
        { "idle, overflow", idle, Burst::overflow }, { "idle with filters, overflow", idleFiltered, Burst::overflow },
        { "full, NaN", full, Burst::nan },           { "full, infinity", full, Burst::infinity },
        { "full with filters, infinity", fullFiltered, Burst::infinity },
        { "full, overflow", full, Burst::overflow }, { "full with filters, overflow", fullFiltered, Burst::overflow },
        { "guitar only, NaN", guitar, Burst::nan },  { "guitar only, overflow", guitar, Burst::overflow },
        { "bypass, NaN", bypass, Burst::nan },       { "bypass, infinity", bypass, Burst::infinity },
    };

    const int burstStart = msToSamples (200.0);
    const int burstEnd = burstStart + msToSamples (50.0);
    const int recoveredFrom = burstEnd + msToSamples (200.0);
    const int total = recoveredFrom + msToSamples (100.0);

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);

        // One instance for both runs, prepared afresh for each: the saturators seed their noise
        // from their own addresses, so two instances would differ by their noise alone.
        auto processor = std::make_unique<KorvalithAudioProcessor>();
        setParameter (*processor, "trim_in", c.burst == Burst::overflow ? 15.0f : 0.0f);

        for (const auto& setting : c.settings)
            setParameter (*processor, setting.id, setting.value);

        processor->prepareToPlay (kRate, 512);

        auto clean = noise (total, 6, 0.1f);
        auto damaged = clean;

        for (int channel = 0; channel < 2; ++channel)
            for (int i = burstStart; i < burstEnd; ++i)
            {
                const float value = c.burst == Burst::nan ? std::numeric_limits<float>::quiet_NaN()
                                    : c.burst == Burst::infinity
                                        ? ((i & 1) != 0 ? 1.0f : -1.0f) * std::numeric_limits<float>::infinity()
                                        : ((i & 1) != 0 ? 1.0f : -1.0f) * 3.0e38f;
                damaged.setSample (channel, i, value);
                clean.setSample (channel, i, 0.0f);
            }

        // A first pass sets the ramp targets: afterwards each preparation starts a run from the
        // same settled state.
        auto warmUp = clean;
        processInBlocks (*processor, warmUp, 512);

        processor->prepareToPlay (kRate, 512);
        processInBlocks (*processor, clean, 512);
        processor->prepareToPlay (kRate, 512);
        processInBlocks (*processor, damaged, 512);

        EXPECT_TRUE (allFinite (damaged));

        // The reference heard silence where the burst was; 200 ms later the two agree. Every
        // filter in the chain has decayed by then (the slowest, 1 kHz, within a millisecond).
        EXPECT_LE (maxDifference (damaged, clean, recoveredFrom, total), 1.0e-6f);
        // Up to the chunk in which the burst starts, nothing differs.
        EXPECT_EQ (maxDifference (damaged, clean, 0, burstStart - burstStart % 512), 0.0f);
    }
}

// Non-finite parameter values (a damaged host message) never reach the output either.
TEST (ChunkChainNonFinite, NonFiniteParameterValuesKeepTheOutputFinite)
{
    const juce::ScopedJuceInitialiser_GUI messageThread; // the processor posts asynchronous updates
    const char* ids[] = { "trim_in", "trim_out", "hpf_freq", "lpf_freq", "drive_1", "mix_1", "global_bypass", "bands" };

    for (const auto* id : ids)
    {
        SCOPED_TRACE (id);
        auto processor = makeProcessor ({});
        processor->valueTreeState.getRawParameterValue (id)->store (std::numeric_limits<float>::quiet_NaN());

        auto buffer = noise (8192, 7);
        processInBlocks (*processor, buffer, 512);
        EXPECT_TRUE (allFinite (buffer));
    }
}
