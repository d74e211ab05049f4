#include "dsp/SlopeFilter.h"
#include "support/AllocationCounter.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <complex>
#include <limits>
#include <ostream>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace
{
constexpr double rate = 48000.0;
constexpr float cutoff = 1000.0f;
constexpr int numNoiseSamples = 4800;
constexpr int impulseLength = 8192; // the slowest pole at 1 kHz (Q 1.31) has decayed by e^-400 by then

enum class Chain
{
    low,
    high,
    allPass
};

constexpr Chain allChains[] = { Chain::low, Chain::high, Chain::allPass };

void run (SlopeFilter& filter, Chain chain, std::vector<float>& samples, size_t start = 0,
          size_t length = std::numeric_limits<size_t>::max())
{
    length = std::min (length, samples.size() - start);
    float* channels[] = { samples.data() + start };
    juce::dsp::AudioBlock<float> block (channels, 1, length);
    const juce::dsp::ProcessContextReplacing<float> context (block);

    switch (chain)
    {
        case Chain::low:
            filter.processLowBand (context);
            break;
        case Chain::high:
            filter.processHighBand (context);
            break;
        case Chain::allPass:
            filter.processAllPass (context);
            break;
    }
}

std::vector<float> processed (SlopeFilter& filter, Chain chain, std::vector<float> samples)
{
    run (filter, chain, samples);
    return samples;
}

std::vector<float> noise (int numSamples, juce::int64 seed)
{
    juce::Random random (seed);
    std::vector<float> samples ((size_t) numSamples);

    for (auto& s : samples)
        s = random.nextFloat() * 2.0f - 1.0f;

    return samples;
}

std::vector<float> impulse (int numSamples = impulseLength)
{
    std::vector<float> samples ((size_t) numSamples, 0.0f);
    samples[0] = 1.0f;
    return samples;
}

void prepare (SlopeFilter& filter)
{
    filter.prepare ({ rate, 512, 1 });
}

SlopeFilter makeFilter (int slope, float cutoffHz = cutoff)
{
    SlopeFilter filter;
    prepare (filter);
    filter.setSlopeAndCutoff (rate, cutoffHz, slope);
    return filter;
}

/** Magnitude in dB of an impulse response at a frequency, by its discrete-time Fourier transform. */
double magnitudeDb (const std::vector<float>& response, double frequency)
{
    const auto omega = juce::MathConstants<double>::twoPi * frequency / rate;
    std::complex<double> sum;

    for (size_t n = 0; n < response.size(); ++n)
        sum += (double) response[n] * std::polar (1.0, -omega * (double) n);

    return 20.0 * std::log10 (std::abs (sum));
}

void expectSamplesNear (const std::vector<float>& actual, const std::vector<float>& expected, float tolerance)
{
    ASSERT_EQ (actual.size(), expected.size());
    size_t failures = 0;

    for (size_t n = 0; n < actual.size() && failures < 5; ++n)
        if (! (std::abs (actual[n] - expected[n]) <= tolerance))
            ADD_FAILURE() << "sample " << n << ": " << actual[n] << " vs " << expected[n] << " (failure " << ++failures
                          << ")";
}

void expectAllZero (const std::vector<float>& samples)
{
    for (size_t n = 0; n < samples.size(); ++n)
        ASSERT_EQ (samples[n], 0.0f) << "sample " << n;
}

bool anyNonZero (const std::vector<float>& samples)
{
    return std::any_of (samples.begin(), samples.end(), [] (float s) { return s != 0.0f; });
}

//==============================================================================
/**
    Each chain is a Butterworth response of order n applied k times (k = 2 is Linkwitz-Riley).
    The nominal values are the rounded analog figures.
*/
struct SlopeCase
{
    int index;
    const char* name;
    int butterworthOrder;
    int repeats;
    float polarity;      // sign of the high band in the flat recombination
    double cutoffDb;     // nominal, at the cutoff
    double octaveAwayDb; // nominal, one octave into the stop band
};

constexpr SlopeCase slopeCases[] = {
    { 0, "Slope6dB", 1, 1, 1.0f, -3.01, -7.0 },   { 1, "Slope12dB", 1, 2, -1.0f, -6.02, -14.0 },
    { 2, "Slope24dB", 2, 2, 1.0f, -6.02, -24.7 }, { 3, "Slope36dB", 3, 2, -1.0f, -6.02, -36.4 },
    { 4, "Slope48dB", 4, 2, 1.0f, -6.02, -48.4 },
};

/**
    Exact magnitude of the bilinear-transformed chain: the analog Butterworth response at the
    prewarped frequency tan (pi f / fs) / tan (pi fc / fs).
*/
double expectedDb (const SlopeCase& slope, Chain chain, double frequency)
{
    const auto pi = juce::MathConstants<double>::pi;
    const auto w = std::tan (pi * frequency / rate) / std::tan (pi * (double) cutoff / rate);
    const auto w2n = std::pow (w, 2.0 * slope.butterworthOrder);
    const auto powerGain = chain == Chain::low ? 1.0 / (1.0 + w2n) : w2n / (1.0 + w2n);
    return 10.0 * slope.repeats * std::log10 (powerGain);
}

void PrintTo (const SlopeCase& slope, std::ostream* os)
{
    *os << slope.name;
}

class SlopeFilterSlopes : public ::testing::TestWithParam<SlopeCase>
{
};

// Single-precision rounding leaves a floor near -130 dB under the response; 0.02 dB (0.23 %)
// needs the measured level some 55 dB above it, so deeper stop-band points are not compared.
constexpr double exactToleranceDb = 0.02;
constexpr double deepestCheckedDb = -70.0;
constexpr double nominalCutoffToleranceDb = 0.01;
constexpr double nominalOctaveToleranceDb = 0.2;

TEST_P (SlopeFilterSlopes, MagnitudeAtCutoffAndOneOctaveAway)
{
    const auto& slope = GetParam();
    auto filter = makeFilter (slope.index);
    const auto low = processed (filter, Chain::low, impulse());
    const auto high = processed (filter, Chain::high, impulse());

    EXPECT_NEAR (magnitudeDb (low, cutoff), slope.cutoffDb, nominalCutoffToleranceDb);
    EXPECT_NEAR (magnitudeDb (high, cutoff), slope.cutoffDb, nominalCutoffToleranceDb);
    EXPECT_NEAR (magnitudeDb (low, 2.0 * cutoff), slope.octaveAwayDb, nominalOctaveToleranceDb);
    EXPECT_NEAR (magnitudeDb (high, 0.5 * cutoff), slope.octaveAwayDb, nominalOctaveToleranceDb);

    for (const auto frequency : { 100.0, 250.0, 500.0, 700.0, 1000.0, 1400.0, 2000.0, 4000.0, 8000.0 })
    {
        for (const auto& [chain, response] : { std::pair { Chain::low, &low }, std::pair { Chain::high, &high } })
        {
            const auto expected = expectedDb (slope, chain, frequency);

            if (expected >= deepestCheckedDb)
            {
                EXPECT_NEAR (magnitudeDb (*response, frequency), expected, exactToleranceDb) << frequency << " Hz";
            }
        }
    }
}

TEST_P (SlopeFilterSlopes, RecombinedPairEqualsAllPass)
{
    const auto& slope = GetParam();
    auto filter = makeFilter (slope.index);
    EXPECT_EQ (filter.getSlopeIndex(), slope.index);
    EXPECT_EQ (filter.getPolarity(), slope.polarity);
    EXPECT_EQ (SlopeFilter::polarityForSlope (slope.index), slope.polarity);

    const auto input = noise (numNoiseSamples, 1);
    const auto low = processed (filter, Chain::low, input);
    const auto high = processed (filter, Chain::high, input);
    const auto allPass = processed (filter, Chain::allPass, input);

    std::vector<float> recombined (input.size());

    for (size_t n = 0; n < input.size(); ++n)
        recombined[n] = low[n] + slope.polarity * high[n];

    // Unit-peak input through at most four single-precision sections per path: the rounding of
    // the three paths stays well inside 1e-5.
    expectSamplesNear (recombined, allPass, 1.0e-5f);
}

TEST_P (SlopeFilterSlopes, AllPassIsFlat)
{
    auto filter = makeFilter (GetParam().index);
    const auto response = processed (filter, Chain::allPass, impulse());

    for (const auto frequency : { 50.0, 500.0, 1000.0, 2000.0, 15000.0 })
        EXPECT_NEAR (magnitudeDb (response, frequency), 0.0, exactToleranceDb) << frequency << " Hz";
}

TEST_P (SlopeFilterSlopes, BlockSizeDoesNotChangeTheOutput)
{
    const auto input = noise (numNoiseSamples, 2);

    for (const auto chain : allChains)
    {
        auto whole = makeFilter (GetParam().index);
        auto split = makeFilter (GetParam().index);
        const auto expected = processed (whole, chain, input);

        auto actual = input;
        const size_t blockSizes[] = { 1, 7, 64, 13, 480, 2 };

        for (size_t start = 0, i = 0; start < actual.size(); ++i)
        {
            const auto length = blockSizes[i % std::size (blockSizes)];
            run (split, chain, actual, start, length);
            start += length;
        }

        // Only the end-of-block flush of states below 1e-8 can differ.
        expectSamplesNear (actual, expected, 1.0e-7f);
    }
}

TEST_P (SlopeFilterSlopes, ResetClearsStateAndKeepsTuning)
{
    auto filter = makeFilter (GetParam().index, 700.0f);
    auto fresh = makeFilter (GetParam().index, 700.0f);

    for (const auto chain : allChains)
        processed (filter, chain, noise (numNoiseSamples, 3));

    filter.reset();

    for (const auto chain : allChains)
        EXPECT_EQ (processed (filter, chain, impulse (2048)), processed (fresh, chain, impulse (2048)));
}

TEST_P (SlopeFilterSlopes, CutoffRetuneKeepsStateSlopeChangeClearsIt)
{
    const auto index = GetParam().index;
    // A slope that runs some of the same sections, so stale state would show.
    constexpr int sharingSections[] = { 1, 3, 3, 4, 2 };
    const auto otherIndex = sharingSections[index];
    const std::vector<float> silence (256, 0.0f);

    auto filter = makeFilter (index);

    for (const auto chain : allChains)
        processed (filter, chain, noise (numNoiseSamples, 4));

    // setSlopeAndCutoff with the slope in force and retuneCutoff are the same cutoff-only move.
    auto retuned = filter;
    auto viaRetune = filter;
    retuned.setSlopeAndCutoff (rate, 1500.0f, index);
    viaRetune.retuneCutoff (rate, 1500.0f);
    EXPECT_FLOAT_EQ (retuned.getCutoffFrequency(), 1500.0f);
    EXPECT_EQ (viaRetune.getSlopeIndex(), index);

    for (const auto chain : allChains)
    {
        const auto ringing = processed (retuned, chain, silence);
        EXPECT_EQ (processed (viaRetune, chain, silence), ringing);

        // The 6 dB/oct all-pass is the identity and holds no state.
        if (chain != Chain::allPass || index != 0)
        {
            EXPECT_TRUE (anyNonZero (ringing));
        }
    }

    filter.setSlopeAndCutoff (rate, 1500.0f, otherIndex);

    for (const auto chain : allChains)
        expectAllZero (processed (filter, chain, silence));
}

// The compensation all-pass follows a moving split per sample with cutoff-only retunes of its
// sections; each must leave the all-pass exactly as a full retune to that cutoff leaves it, state
// kept. Same arguments, same coefficient expressions: equal to the last bit.
TEST_P (SlopeFilterSlopes, AllPassRetunesMatchAFullRetuneAndKeepState)
{
    const auto index = GetParam().index;
    const auto signal = noise (numNoiseSamples, 5);
    const auto next = noise (1024, 6);

    for (const auto newCutoff : { 1500.0f, 430.0f })
    {
        SCOPED_TRACE (newCutoff);
        auto full = makeFilter (index);
        processed (full, Chain::allPass, signal);

        auto viaRetune = full;
        auto viaLike = full;
        auto source = full;

        full.setSlopeAndCutoff (rate, newCutoff, index);
        viaRetune.retuneAllPassCutoff (rate, newCutoff);
        source.retuneAllPassCutoff (rate, newCutoff);
        viaLike.retuneAllPassLike (source, rate, newCutoff);

        const auto expected = processed (full, Chain::allPass, next);
        EXPECT_EQ (processed (viaRetune, Chain::allPass, next), expected);
        EXPECT_EQ (processed (viaLike, Chain::allPass, next), expected);
    }
}

// A new rate re-derives every section's coefficients from the cutoff and resonance it holds, so a
// prepared-again filter sounds as one tuned afresh at that rate (the same expressions from the
// same inputs: equal to the last bit), starting from silence.
TEST_P (SlopeFilterSlopes, PreparingAtANewRateKeepsTheTuning)
{
    const auto index = GetParam().index;

    for (const auto newRate : { 96000.0, 44100.0 })
    {
        SCOPED_TRACE (newRate);
        auto filter = makeFilter (index, 700.0f);

        for (const auto chain : allChains)
            processed (filter, chain, noise (numNoiseSamples, 7));

        filter.prepare ({ newRate, 512, 1 });

        SlopeFilter fresh;
        fresh.prepare ({ newRate, 512, 1 });
        fresh.setSlopeAndCutoff (newRate, 700.0f, index);

        EXPECT_EQ (filter.getSlopeIndex(), index);

        for (const auto chain : allChains)
            EXPECT_EQ (processed (filter, chain, impulse (2048)), processed (fresh, chain, impulse (2048)));
    }
}

// Each low and high section flushes its states to exactly zero once they are at most 1e-8 at the
// end of a block, so a chain falls silent soon after its input does. At 50 Hz the slowest
// pole (Q 1.31) decays by e^-1 in Q fs / (pi fc) = 400 samples: 1e-8 after about 7400 samples,
// while an unflushed float state would stay non-zero for some 40000 (down to 1e-45).
TEST_P (SlopeFilterSlopes, LowAndHighChainsFallToExactSilence)
{
    constexpr int block = 512;
    constexpr int silentBlocks = 24; // 12288 samples

    for (const auto chain : { Chain::low, Chain::high })
    {
        SCOPED_TRACE (chain == Chain::low ? "low" : "high");
        auto filter = makeFilter (GetParam().index, 50.0f);
        processed (filter, chain, noise (numNoiseSamples, 8));
        std::vector<float> output;

        for (int b = 0; b < silentBlocks; ++b)
            output = processed (filter, chain, std::vector<float> ((size_t) block, 0.0f));

        expectAllZero (output);
    }
}

TEST_P (SlopeFilterSlopes, ProcessingTuningAndSwappingDoNotAllocate)
{
    const auto index = GetParam().index;
    auto a = makeFilter (index);
    auto b = makeFilter ((index + 2) % SlopeFilter::numSlopes, 300.0f);
    auto c = makeFilter (0);
    auto buffer = noise (512, 5);

    AllocationCounter::ScopedCount allocations;

    for (const auto chain : allChains)
    {
        run (a, chain, buffer);
        run (b, chain, buffer);
    }

    a.setSlopeAndCutoff (rate, 1200.0f, index);
    a.setSlopeAndCutoff (rate, 1200.0f, (index + 1) % SlopeFilter::numSlopes);
    a.retuneCutoff (rate, 900.0f);
    a.reset();
    a.swap (b);
    swap (a, b);
    a.swapAndReset (b);
    c = a;

    for (const auto chain : allChains)
        run (c, chain, buffer);

    const auto numAllocations = allocations.getCount();
    const auto numDeallocations = allocations.getDeallocationCount();
    EXPECT_EQ (numAllocations, 0u);
    EXPECT_EQ (numDeallocations, 0u);
}

// The two-channel forms run both channels' filters side by side; each channel must still hear
// only its own filter. The channels are tuned an octave and more apart (same slope), so a
// coefficient or state taken from the other channel moves the output by a large fraction of its
// level. The reference is each filter run alone; the side-by-side form performs the same float
// operations per sample, but allow a few single-precision roundings (1e-5 of a unit-peak signal).
TEST_P (SlopeFilterSlopes, TwoChannelFormsKeepEachChannelOnItsOwnFilter)
{
    const auto index = GetParam().index;
    constexpr float channelCutoffs[] = { 350.0f, 2600.0f };
    constexpr float allPassCutoffs[2][2] = { { 180.0f, 900.0f }, { 4200.0f, 7000.0f } };
    constexpr float tolerance = 1.0e-5f;
    constexpr int numSamples = 2048;

    {
        SlopeFilter lanes[2] = { makeFilter (index, channelCutoffs[0]), makeFilter (index, channelCutoffs[1]) };
        SlopeFilter alone[2] = { makeFilter (index, channelCutoffs[0]), makeFilter (index, channelCutoffs[1]) };
        std::vector<float> input[2] = { noise (numSamples, 11), noise (numSamples, 12) };
        std::vector<float> low[2] = { std::vector<float> ((size_t) numSamples),
                                      std::vector<float> ((size_t) numSamples) };
        std::vector<float> high[2] = { low[0], low[1] };
        SlopeFilter* filters[] = { &lanes[0], &lanes[1] };
        const float* inputs[] = { input[0].data(), input[1].data() };
        float* lows[] = { low[0].data(), low[1].data() };
        float* highs[] = { high[0].data(), high[1].data() };
        SlopeFilter::processSplit (filters, 2, inputs, lows, highs, numSamples);

        for (int c = 0; c < 2; ++c)
        {
            SCOPED_TRACE ("split, channel " + std::to_string (c));
            expectSamplesNear (low[c], processed (alone[c], Chain::low, input[c]), tolerance);
            expectSamplesNear (high[c], processed (alone[c], Chain::high, input[c]), tolerance);
        }
    }

    {
        SlopeFilter lanes[2][2], alone[2][2];

        for (int s = 0; s < 2; ++s)
            for (int c = 0; c < 2; ++c)
            {
                lanes[s][c] = makeFilter (index, allPassCutoffs[s][c]);
                alone[s][c] = makeFilter (index, allPassCutoffs[s][c]);
            }

        const SlopeFilter::AllPassStage stages[] = { { &lanes[0][0], &lanes[0][1] }, { &lanes[1][0], &lanes[1][1] } };
        ASSERT_TRUE (SlopeFilter::canRunAllPassStages (stages, 2, 2, rate, false));
        std::vector<float> samples[2] = { noise (numSamples, 13), noise (numSamples, 14) };
        std::vector<float> expected[2] = { samples[0], samples[1] };
        float* channels[] = { samples[0].data(), samples[1].data() };
        SlopeFilter::processAllPassStages (stages, 2, channels, 2, numSamples);

        for (int c = 0; c < 2; ++c)
        {
            SCOPED_TRACE ("all-pass stages, channel " + std::to_string (c));
            run (alone[0][c], Chain::allPass, expected[c]);
            run (alone[1][c], Chain::allPass, expected[c]);
            expectSamplesNear (samples[c], expected[c], tolerance);
        }
    }
}

INSTANTIATE_TEST_SUITE_P (SlopeFilter, SlopeFilterSlopes, ::testing::ValuesIn (slopeCases),
                          [] (const ::testing::TestParamInfo<SlopeCase>& param)
                          { return std::string (param.param.name); });

//==============================================================================
TEST (SlopeFilter, SlopeIndexIsClamped)
{
    struct Case
    {
        int requested, applied;
    };

    for (const auto [requested, applied] : { Case { 7, 4 }, Case { -3, 0 }, Case { 2, 2 } })
    {
        auto filter = makeFilter (requested);
        auto reference = makeFilter (applied);
        EXPECT_EQ (filter.getSlopeIndex(), applied) << requested;

        for (const auto chain : allChains)
            EXPECT_EQ (processed (filter, chain, impulse (1024)), processed (reference, chain, impulse (1024)))
                << requested;
    }
}

TEST (SlopeFilter, CutoffIsClamped)
{
    struct Case
    {
        float requested, applied;
    };

    const auto nan = std::numeric_limits<float>::quiet_NaN();
    const auto infinity = std::numeric_limits<float>::infinity();

    // 0.49 x 48000 = 23520
    for (const auto [requested, applied] : { Case { 5.0f, 20.0f }, Case { 30000.0f, 23520.0f }, Case { -100.0f, 20.0f },
                                             Case { nan, 20.0f }, Case { infinity, 23520.0f }, Case { 20.0f, 20.0f } })
    {
        for (const auto slope : { 1, 4 })
        {
            auto filter = makeFilter (slope, requested);
            auto reference = makeFilter (slope, applied);
            EXPECT_EQ (filter.getCutoffFrequency(), applied) << requested;

            for (const auto chain : allChains)
            {
                const auto response = processed (filter, chain, impulse (2048));
                EXPECT_EQ (response, processed (reference, chain, impulse (2048))) << requested;
                EXPECT_TRUE (
                    std::all_of (response.begin(), response.end(), [] (float s) { return std::isfinite (s); }));
            }
        }
    }
}

TEST (SlopeFilter, SixDecibelSlopeIsTransparentWhenRecombined)
{
    auto filter = makeFilter (0);
    const auto input = noise (numNoiseSamples, 6);
    const auto low = processed (filter, Chain::low, input);
    const auto high = processed (filter, Chain::high, input);

    EXPECT_EQ (processed (filter, Chain::allPass, input), input);

    std::vector<float> sum (input.size());

    for (size_t n = 0; n < input.size(); ++n)
        sum[n] = low[n] + high[n];

    // high = x - low in single precision, so the sum is x to within one rounding.
    expectSamplesNear (sum, input, 1.0e-6f);
}

TEST (SlopeFilter, FreshFilterIsUntunedAndSkipsCutoffRetunes)
{
    SlopeFilter filter;
    EXPECT_EQ (filter.getSlopeIndex(), -1);
    EXPECT_EQ (filter.getPolarity(), 1.0f);
    EXPECT_EQ (filter.getCutoffFrequency(), 0.0f);

    prepare (filter);
    EXPECT_EQ (filter.getSlopeIndex(), -1);

    filter.retuneCutoff (rate, 500.0f);
    EXPECT_EQ (filter.getSlopeIndex(), -1);
    EXPECT_EQ (filter.getCutoffFrequency(), 0.0f);

    // No section in use: every chain passes the signal through.
    const auto input = noise (256, 7);

    for (const auto chain : allChains)
        EXPECT_EQ (processed (filter, chain, input), input);
}

TEST (SlopeFilter, SwapAndCopyCarryCoefficientsAndState)
{
    auto a = makeFilter (2, 500.0f);
    auto b = makeFilter (4, 3000.0f);

    for (const auto chain : allChains)
    {
        processed (a, chain, noise (1000, 8));
        processed (b, chain, noise (1000, 9));
    }

    const auto formerA = a;
    const auto formerB = b;
    auto copyOfA = makeFilter (0);
    copyOfA = a;

    swap (a, b);
    EXPECT_EQ (a.getSlopeIndex(), 4);
    EXPECT_EQ (b.getSlopeIndex(), 2);

    const auto input = noise (1000, 10);

    for (const auto chain : allChains)
    {
        auto expectedA = formerB;
        auto expectedB = formerA;
        EXPECT_EQ (processed (a, chain, input), processed (expectedA, chain, input));
        EXPECT_EQ (processed (b, chain, input), processed (expectedB, chain, input));

        auto copySource = formerA;
        EXPECT_EQ (processed (copyOfA, chain, input), processed (copySource, chain, input));
    }
}

// A slope change hands the running filter to the fade-out side and takes back the previous
// fade-out filter, which may already hold the new slope together with stale state from an
// earlier crossfade. Retuning to an unchanged slope keeps state, so the swap itself must clear it.
TEST (SlopeFilter, SwapAndResetStartsTheActiveSideFromSilence)
{
    constexpr int oldSlope = 2, newSlope = 1;

    const auto makeSides = []
    {
        auto active = makeFilter (oldSlope);
        auto fadeOut = makeFilter (newSlope);

        for (const auto chain : allChains)
        {
            processed (active, chain, noise (1000, 11));
            processed (fadeOut, chain, noise (1000, 12));
        }

        return std::pair { active, fadeOut };
    };

    auto fresh = makeFilter (newSlope);
    const auto input = noise (1000, 13);

    {
        auto [active, fadeOut] = makeSides();
        const auto runningFilter = active;

        active.swapAndReset (fadeOut);
        active.setSlopeAndCutoff (rate, cutoff, newSlope);

        for (const auto chain : allChains)
        {
            auto freshCopy = fresh;
            auto runningCopy = runningFilter;
            EXPECT_EQ (processed (active, chain, input), processed (freshCopy, chain, input));
            EXPECT_EQ (processed (fadeOut, chain, input), processed (runningCopy, chain, input));
        }
    }

    {
        // A plain swap leaves the stale state in place.
        auto [active, fadeOut] = makeSides();
        active.swap (fadeOut);
        active.setSlopeAndCutoff (rate, cutoff, newSlope);

        auto freshCopy = fresh;
        EXPECT_NE (processed (active, Chain::low, input), processed (freshCopy, Chain::low, input));
    }
}

//==============================================================================
TEST (SlopeFilterAllocationCounter, CountsCopyConstructionOfPreparedFilter)
{
    // A prepared framework section owns its state in a vector, so a copy allocates. (The slope
    // filter's own sections are plain data, which is what keeps its copies allocation-free.)
    juce::dsp::StateVariableTPTFilter<float> prepared;
    prepared.prepare ({ rate, 512, 2 });
    std::size_t numAllocations = 0;

    {
        AllocationCounter::ScopedCount allocations;
        const auto copy (prepared);
        juce::ignoreUnused (copy);
        numAllocations = allocations.getCount();
    }

    EXPECT_GT (numAllocations, 0u);
}

TEST (SlopeFilterAllocationCounter, IgnoresOtherThreads)
{
    std::atomic<int> stage { 0 };
    std::thread other (
        [&stage]
        {
            while (stage.load() != 1)
                std::this_thread::yield();

            std::vector<int> allocated (1000);
            juce::ignoreUnused (allocated);
            stage.store (2);
        });

    std::size_t numAllocations = 0;

    {
        AllocationCounter::ScopedCount allocations;
        stage.store (1);

        while (stage.load() != 2)
            std::this_thread::yield();

        numAllocations = allocations.getCount();
    }

    other.join();
    EXPECT_EQ (numAllocations, 0u);
}
} // namespace
