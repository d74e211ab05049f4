// The base-rate stages that run outside the saturator cores, against the code they replaced: the
// "Warm Tape" tone stage (frozen copy in tests/dsp/oracle), also grouped over bands, the input filters (the framework's
// state-variable section, driven as the processor drove it) and the lookahead delay (the
// framework's linearly interpolating delay line, driven sample by sample as before). The new code
// keeps every operation and its order (two channels side by side in SSE2 lanes, block copies
// instead of per-sample ring access), so the bound is 0: the same bits, sample for sample, over
// irregular chunks, resets and setting changes.

#include "dsp/LookaheadDelay.h"
#include "dsp/SaturationCharacters.h"
#include "dsp/TwoChannelStateVariableFilter.h"
#include "dsp/WarmToneStages.h"
#include "dsp/oracle/SaturationCharacters.h"
#include "support/AllocationCounter.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <random>
#include <string>
#include <vector>

namespace
{
constexpr double pi = 3.14159265358979323846;

/** Chunk lengths the chain may hand over, long and short and past the delay's copy block. */
constexpr int chunkPattern[] = { 512, 37, 1, 200, 511, 64, 3, 480, 1300, 32, 31, 33 };

std::uint32_t bitsOf (float x)
{
    std::uint32_t bits;
    std::memcpy (&bits, &x, sizeof (bits));
    return bits;
}

/**
    Two different full-scale channels: noise at full scale, a log sweep to 20 kHz, a square wave
    with clicks, a stretch of silence and a stretch at 1e-9 (where the filters' states are snapped
    to zero). No negative zeros (see the lookahead test).
*/
std::vector<std::vector<float>> testSignal (int numSamples, double rate)
{
    std::vector<std::vector<float>> channels (2, std::vector<float> ((size_t) numSamples));
    std::mt19937 random (1234);
    std::uniform_real_distribution<float> uniform (-1.0f, 1.0f);

    for (int c = 0; c < 2; ++c)
    {
        for (int i = 0; i < numSamples; ++i)
        {
            const auto t = i / rate;
            double x = 0.0;

            switch ((i * 6) / numSamples)
            {
                case 0:
                    x = uniform (random);
                    break;
                case 1:
                    x = std::sin (2.0 * pi * 20.0 * t * std::pow (1000.0, (double) i / numSamples) + c);
                    break;
                case 2:
                    x = ((i / (97 + c)) % 2 == 0 ? 1.0 : -1.0) * (i % 150 < 2 ? 1.0 : 0.7);
                    break;
                case 3:
                    x = 0.0;
                    break;
                case 4:
                    x = 1.0e-9 * uniform (random);
                    break;
                default:
                    x = 0.5 * uniform (random) + 0.4 * std::sin (2.0 * pi * 55.0 * t);
                    break;
            }

            const auto sample = (float) x;
            channels[(size_t) c][(size_t) i] = sample == 0.0f ? 0.0f : sample;
        }
    }

    return channels;
}

/** Counts the samples where two runs differ in any bit. */
int countDifferences (const std::vector<std::vector<float>>& a, const std::vector<std::vector<float>>& b,
                      int numChannels)
{
    int differences = 0;

    for (int c = 0; c < numChannels; ++c)
        for (size_t i = 0; i < a[(size_t) c].size(); ++i)
            differences += bitsOf (a[(size_t) c][i]) != bitsOf (b[(size_t) c][i]) ? 1 : 0;

    return differences;
}
} // namespace

//==============================================================================
// "Warm Tape" tone stage: both channels in lanes and the coefficients kept from block to block
// give the bits of the per-channel stage that designed its sections every block.
TEST (BaseRateStageEquality, WarmToneStageIsBitIdenticalOverChunksRateChangesAndResets)
{
    struct Case
    {
        const char* name;
        int numChannels;
    };

    for (const auto& test : { Case { "stereo", 2 }, Case { "mono", 1 } })
    {
        SCOPED_TRACE (test.name);
        const int length = 48000;
        const auto input = testSignal (length, 48000.0);
        auto expected = input;
        auto actual = input;

        ToneNoiseChannels tone;
        oracle::ToneNoiseChannels oldTone;
        tone[0].rngState = oldTone[0].rngState = 0x12345678u;
        tone[1].rngState = oldTone[1].rngState = 0x9abcdef0u;

        // The base rate changes twice (the cached sections must follow) and the states are
        // cleared once, as a character change does.
        const double rates[] = { 48000.0, 44100.0, 96000.0, 48000.0 };
        int chunkIndex = 0;

        for (int start = 0; start < length; ++chunkIndex)
        {
            const int n = std::min (chunkPattern[(size_t) chunkIndex % std::size (chunkPattern)], length - start);
            const double rate = rates[(size_t) (start * 4 / length)];

            if (chunkIndex == 40)
            {
                for (int c = 0; c < 2; ++c)
                {
                    tone[(size_t) c].filterState.fill (0.0);
                    oldTone[(size_t) c].filterState.fill (0.0);
                }
            }

            float* channels[2] = { actual[0].data() + start, actual[1].data() + start };
            applyWarmToneStage (channels, test.numChannels, n, tone, rate);

            for (int c = 0; c < test.numChannels; ++c)
                oracle::applyWarmToneStage (expected[(size_t) c].data() + start, n, oldTone[(size_t) c], rate);

            start += n;
        }

        EXPECT_EQ (countDifferences (actual, expected, test.numChannels), 0);

        for (int c = 0; c < test.numChannels; ++c)
        {
            EXPECT_EQ (tone[(size_t) c].rngState, oldTone[(size_t) c].rngState);

            for (size_t k = 0; k < 8; ++k)
                EXPECT_EQ (tone[(size_t) c].filterState[k], oldTone[(size_t) c].filterState[k]) << "state " << k;
        }

        // After the first block nothing is designed again, so nothing may allocate either.
        AllocationCounter::ScopedCount allocations;
        float* channels[2] = { actual[0].data(), actual[1].data() };
        applyWarmToneStage (channels, test.numChannels, 512, tone, 48000.0);
        EXPECT_EQ (allocations.getCount(), 0u);
    }
}

//==============================================================================
// Grouped tone stages: one to four bands, mono, stereo and mixed, on both kernels, against each
// band's own stage (proven above). The bands run at different base rates that change during the
// run, carry different signals and generators, and one band's states are cleared midway, so a
// lane that takes another band's sections, states, generator or samples shows.
TEST (BaseRateStageEquality, GroupedWarmToneStagesMatchEachBandOnItsOwn)
{
    struct Case
    {
        const char* name;
        std::vector<int> channelsPerBand;
    };

    const Case cases[] = { { "one stereo band", { 2 } },
                           { "two stereo bands", { 2, 2 } },
                           { "three stereo bands", { 2, 2, 2 } },
                           { "four stereo bands", { 2, 2, 2, 2 } },
                           { "one mono band", { 1 } },
                           { "three mono bands", { 1, 1, 1 } },
                           { "four mono bands", { 1, 1, 1, 1 } },
                           { "mono and stereo", { 1, 2, 1 } },
                           { "stereo, mono, stereo, stereo", { 2, 1, 2, 2 } } };

    const double rates[] = { 48000.0, 44100.0, 96000.0, 32000.0 };
    const int length = 12000;
    const auto source = testSignal (length, 48000.0);

    for (const auto kernels : { WarmToneKernels::avx512, WarmToneKernels::sse2 })
    {
        const auto chosen = limitWarmToneKernels (kernels);

        if (chosen != kernels)
            continue; // this processor has no such routines

        for (const auto& test : cases)
        {
            SCOPED_TRACE (std::string (test.name) + (kernels == WarmToneKernels::sse2 ? ", SSE2" : ", AVX-512"));
            const auto numBands = (int) test.channelsPerBand.size();

            // Band b's channels: the test signal turned by b x 1777 samples (and the channels swapped
            // for odd bands), at a level of its own.
            std::vector<std::vector<std::vector<float>>> expected ((size_t) numBands);

            for (size_t b = 0; b < (size_t) numBands; ++b)
            {
                auto& band = expected[b];
                band.assign (2, std::vector<float> ((size_t) length));

                for (size_t c = 0; c < 2; ++c)
                    for (size_t i = 0; i < (size_t) length; ++i)
                        band[c][i] = source[(c + b) % 2][(i + b * 1777) % (size_t) length] * (1.0f - 0.2f * (float) b);
            }

            auto actual = expected;
            std::vector<ToneNoiseChannels> tone ((size_t) numBands), ownTone ((size_t) numBands);

            for (size_t b = 0; b < (size_t) numBands; ++b)
                for (size_t c = 0; c < 2; ++c)
                    tone[b][c].rngState = ownTone[b][c].rngState = 0x9e3779b9u * (std::uint32_t) (2 * b + c + 1);

            int chunkIndex = 0;

            for (int start = 0; start < length; ++chunkIndex)
            {
                const int n = std::min (chunkPattern[(size_t) chunkIndex % std::size (chunkPattern)], length - start);
                const auto phase = (size_t) (start * 3 / length);
                WarmToneBand group[kMaxWarmToneBands];

                for (size_t b = 0; b < (size_t) numBands; ++b)
                {
                    const auto channels = test.channelsPerBand[b];
                    const auto rate = rates[(b + phase) % std::size (rates)];

                    if (chunkIndex == 25 && b + 1 == (size_t) numBands)
                        for (size_t c = 0; c < 2; ++c)
                        {
                            tone[b][c].filterState.fill (0.0);
                            ownTone[b][c].filterState.fill (0.0);
                        }

                    group[b] = {
                        { actual[b][0].data() + start, actual[b][1].data() + start }, channels, &tone[b], rate
                    };
                    float* own[2] = { expected[b][0].data() + start, expected[b][1].data() + start };
                    applyWarmToneStage (own, channels, n, ownTone[b], rate);
                }

                applyWarmToneStages (group, numBands, n);
                start += n;
            }

            for (size_t b = 0; b < (size_t) numBands; ++b)
            {
                SCOPED_TRACE ("band " + std::to_string (b));
                const auto channels = test.channelsPerBand[b];
                EXPECT_EQ (countDifferences (actual[b], expected[b], 2), 0);

                for (size_t c = 0; c < (size_t) channels; ++c)
                {
                    EXPECT_EQ (tone[b][c].rngState, ownTone[b][c].rngState);

                    for (size_t k = 0; k < 8; ++k)
                        EXPECT_EQ (tone[b][c].filterState[k], ownTone[b][c].filterState[k]) << "state " << k;
                }
            }

            AllocationCounter::ScopedCount allocations;
            WarmToneBand group[kMaxWarmToneBands];

            for (size_t b = 0; b < (size_t) numBands; ++b)
                group[b] = { { actual[b][0].data(), actual[b][1].data() }, test.channelsPerBand[b], &tone[b], 48000.0 };

            applyWarmToneStages (group, numBands, 512);
            applyWarmToneStages (group, numBands, 512);
            EXPECT_EQ (allocations.getCount(), 0u);
        }
    }

    limitWarmToneKernels (WarmToneKernels::avx512);
}

//==============================================================================
namespace
{
/**
    The input filters as the processor ran them: one framework section per channel, retuned
    every 32 samples, sample by sample, states snapped after each 32-sample segment.
*/
template<typename SampleType>
struct FrameworkFilters
{
    FrameworkFilters (juce::dsp::StateVariableTPTFilterType type, double rate, SampleType resonance, SampleType cutoff)
    {
        for (auto& filter : filters)
        {
            filter.setType (type);
            filter.setResonance (resonance);
            filter.prepare ({ rate, 512, 1 });
            filter.setCutoffFrequency (cutoff);
            filter.reset();
        }
    }

    std::array<juce::dsp::StateVariableTPTFilter<SampleType>, 2> filters;
};

template<typename SampleType>
void expectFilterBitIdentical (bool highPass, SampleType resonance)
{
    const double rate = 48000.0;
    const int length = 24000;
    const auto input = testSignal (length, rate);
    auto expected = input;
    auto actual = input;

    // Cutoff glides (a retune every segment), jumps, and sits still.
    auto cutoffAt = [length] (int sample)
    {
        const auto position = (double) sample / length;
        if (position < 0.3)
            return (SampleType) (20.0 * std::pow (900.0, position / 0.3));
        if (position < 0.5)
            return (SampleType) 1.0;
        if (position < 0.7)
            return (SampleType) 12000.0;
        return (SampleType) (400.0 + 300.0 * std::sin (position * 40.0));
    };

    const auto type =
        highPass ? juce::dsp::StateVariableTPTFilterType::highpass : juce::dsp::StateVariableTPTFilterType::lowpass;
    FrameworkFilters<SampleType> old (type, rate, resonance, cutoffAt (0));

    using Filter = TwoChannelStateVariableFilter<SampleType>;
    Filter filter;
    filter.setType (highPass ? Filter::Type::highpass : Filter::Type::lowpass);
    filter.setResonance (resonance);
    filter.prepare (rate);
    filter.setCutoffFrequency (cutoffAt (0));
    filter.reset();

    int chunkIndex = 0;

    for (int start = 0; start < length; ++chunkIndex)
    {
        const int n = std::min (chunkPattern[(size_t) chunkIndex % std::size (chunkPattern)], length - start);

        // Whole reset, and one channel's reset (after a non-finite sample on it).
        if (chunkIndex == 30)
        {
            filter.reset();
            for (auto& f : old.filters)
                f.reset();
        }
        else if (chunkIndex == 50)
        {
            filter.reset (1);
            old.filters[1].reset();
        }

        for (int segment = 0; segment < n; segment += 32)
        {
            const int m = std::min (32, n - segment);
            const auto cutoff = cutoffAt (start + segment);
            filter.setCutoffFrequency (cutoff);

            float* channels[2] = { actual[0].data() + start + segment, actual[1].data() + start + segment };
            filter.process (channels, 2, m);
            filter.snapToZero();

            for (size_t c = 0; c < 2; ++c)
            {
                auto& f = old.filters[c];
                f.setCutoffFrequency (cutoff);
                auto* data = expected[c].data() + start + segment;

                for (int i = 0; i < m; ++i)
                    data[i] = (float) f.processSample (0, (SampleType) data[i]);

                f.snapToZero();
            }
        }

        // The float output hides most double-precision differences, so the states are compared
        // too, through the full-precision output of one probe sample on copies.
        for (int c = 0; c < 2; ++c)
        {
            auto probe = filter;
            auto reference = old.filters[(size_t) c];
            const auto x = (SampleType) 0.25;
            ASSERT_EQ (probe.processSample (c, x), reference.processSample (0, x)) << "chunk " << chunkIndex;
        }

        start += n;
    }

    EXPECT_EQ (countDifferences (actual, expected, 2), 0);

    // The one-channel form is the lane form's scalar twin.
    Filter mono;
    mono.setType (highPass ? Filter::Type::highpass : Filter::Type::lowpass);
    mono.setResonance (resonance);
    mono.prepare (rate);
    mono.setCutoffFrequency ((SampleType) 350.0);
    auto& reference = old.filters[0];
    reference.reset();
    reference.setCutoffFrequency ((SampleType) 350.0);
    auto monoActual = input;
    auto monoExpected = input;
    float* monoChannels[1] = { monoActual[0].data() };
    mono.process (monoChannels, 1, length);

    for (auto& x : monoExpected[0])
        x = (float) reference.processSample (0, (SampleType) x);

    EXPECT_EQ (countDifferences (monoActual, monoExpected, 1), 0);
}
} // namespace

// The processor's high-pass runs in double, its low-pass in single precision.
TEST (BaseRateStageEquality, InputFiltersAreBitIdenticalToTheFrameworkSectionThroughGlidesAndResets)
{
    {
        SCOPED_TRACE ("double high-pass");
        expectFilterBitIdentical<double> (true, 0.70710678118654752440);
    }
    {
        SCOPED_TRACE ("float low-pass");
        expectFilterBitIdentical<float> (false, 0.70710677f);
    }
    {
        SCOPED_TRACE ("double low-pass, resonant");
        expectFilterBitIdentical<double> (false, 4.0);
    }
    {
        SCOPED_TRACE ("float high-pass, resonant");
        expectFilterBitIdentical<float> (true, 3.0f);
    }
}

//==============================================================================
namespace
{
using FrameworkDelayLine = juce::dsp::DelayLine<float, juce::dsp::DelayLineInterpolationTypes::Linear>;

/** The lookahead delay as the processor ran it: push and pop per sample and channel. */
float frameworkLookahead (FrameworkDelayLine& line, float* const* channels, int numChannels, int numSamples, int from,
                          int to, float position, float step)
{
    for (int s = 0; s < numSamples; ++s)
    {
        if (position < 1.0f)
            position = juce::jmin (1.0f, position + step);

        for (int channel = 0; channel < numChannels; ++channel)
        {
            auto* data = channels[channel];
            line.pushSample (channel, data[s]);

            if (position >= 1.0f || from == to)
            {
                data[s] = line.popSample (channel, (float) to, true);
            }
            else
            {
                const float a = line.popSample (channel, (float) from, false);
                const float b = line.popSample (channel, (float) to, true);
                data[s] = a + position * (b - a);
            }
        }
    }

    return position;
}
} // namespace

// Steady delays (0 included), fades both ways, a fade reversed halfway and resets, over chunks
// shorter and longer than the copy block. The framework line interpolates, but the lookahead only
// ever asks for whole samples, where its interpolation adds 0 x (next - this): the same bits as the
// sample itself for every finite input but -0 (which it turns into +0; the signal has none).
TEST (BaseRateStageEquality, LookaheadDelayIsBitIdenticalToTheFrameworkLine)
{
    for (const int maxLookahead : { 4800, 2, 700 })
    {
        SCOPED_TRACE (maxLookahead);
        const double rate = 48000.0;
        const int length = 48000;
        const auto input = testSignal (length, rate);
        auto expected = input;
        auto actual = input;

        FrameworkDelayLine line;
        line.setMaximumDelayInSamples (maxLookahead + 1);
        line.prepare ({ rate, 512, 2 });
        line.reset();

        LookaheadDelay delay;
        delay.prepare (maxLookahead + 1, 2);
        ASSERT_EQ (delay.getMaximumDelayInSamples(), line.getMaximumDelayInSamples());

        const float step = 1.0f / (float) (0.012 * rate);
        // A target per two chunks (a fade lasts about three): steady at 0, fade up, turned back
        // halfway, steady at the maximum, between long delays, back to 0.
        const int targets[] = { 0,
                                0,
                                0,
                                maxLookahead,
                                maxLookahead,
                                maxLookahead,
                                0,
                                maxLookahead,
                                maxLookahead,
                                maxLookahead,
                                maxLookahead,
                                maxLookahead / 2,
                                maxLookahead / 2,
                                maxLookahead / 2,
                                maxLookahead,
                                0,
                                0,
                                0 };
        int current = 0, fadeFrom = 0, fadeTo = 0;
        float position = 1.0f;
        int chunkIndex = 0;

        for (int start = 0; start < length; ++chunkIndex)
        {
            const int n = std::min (chunkPattern[(size_t) chunkIndex % std::size (chunkPattern)], length - start);
            const int target = targets[(size_t) (chunkIndex / 2) % std::size (targets)];

            if (chunkIndex == 45)
            {
                line.reset();
                delay.reset();
            }

            // The processor's fade record.
            if (position >= 1.0f)
            {
                if (target != current)
                {
                    fadeFrom = current;
                    fadeTo = target;
                    position = fadeFrom == fadeTo ? 1.0f : 0.0f;
                }
            }
            else if (target != fadeTo)
            {
                fadeFrom = fadeTo;
                fadeTo = target;
                position = 1.0f - position;
            }

            float* newChannels[2] = { actual[0].data() + start, actual[1].data() + start };
            float* oldChannels[2] = { expected[0].data() + start, expected[1].data() + start };
            const float oldPosition = frameworkLookahead (line, oldChannels, 2, n, fadeFrom, fadeTo, position, step);

            if (position >= 1.0f)
                delay.process (newChannels, 2, n, fadeTo);
            else
                EXPECT_EQ (delay.processFading (newChannels, 2, n, fadeFrom, fadeTo, position, step), oldPosition);

            position = oldPosition;

            if (position >= 1.0f)
                current = fadeTo;

            start += n;
        }

        EXPECT_EQ (countDifferences (actual, expected, 2), 0);

        AllocationCounter::ScopedCount allocations;
        float* channels[2] = { actual[0].data(), actual[1].data() };
        delay.process (channels, 2, 2000, maxLookahead);
        delay.processFading (channels, 2, 2000, 0, maxLookahead, 0.0f, step);
        EXPECT_EQ (allocations.getCount(), 0u);
    }
}
