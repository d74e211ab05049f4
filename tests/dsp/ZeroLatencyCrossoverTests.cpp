#include "dsp/ZeroLatencyCrossover.h"
#include "support/AllocationCounter.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <complex>
#include <ostream>
#include <string>
#include <vector>

namespace
{
using Side = ZeroLatencyCrossover::Side;
using SetId = ZeroLatencyCrossover::SetId;

constexpr double defaultRate = 48000.0;
constexpr int defaultBlock = 512;

juce::AudioBuffer<float> noise (int numChannels, int numSamples, juce::int64 seed)
{
    juce::Random random (seed);
    juce::AudioBuffer<float> buffer (numChannels, numSamples);

    for (int c = 0; c < numChannels; ++c)
        for (int i = 0; i < numSamples; ++i)
            buffer.setSample (c, i, random.nextFloat() * 2.0f - 1.0f);

    return buffer;
}

juce::AudioBuffer<float> impulse (int numChannels, int numSamples)
{
    juce::AudioBuffer<float> buffer (numChannels, numSamples);
    buffer.clear();

    for (int c = 0; c < numChannels; ++c)
        buffer.setSample (c, 0, 1.0f);

    return buffer;
}

/** A chunk of a longer signal, referring to its samples. */
juce::AudioBuffer<float> view (const juce::AudioBuffer<float>& signal, int start, int numSamples)
{
    return { const_cast<float* const*> (signal.getArrayOfReadPointers()), signal.getNumChannels(), start, numSamples };
}

/** A crossover with its band buffers, driven chunk by chunk the way the signal chain drives it. */
struct Rig
{
    Rig (float split1, float split2, int slope1In, int slope2In, int channels = 2, int block = defaultBlock,
         double sampleRate = defaultRate)
        : slope1 (slope1In)
        , slope2 (slope2In)
        , numChannels (channels)
        , rate (sampleRate)
    {
        crossover.prepare (rate, block, channels, split1, split2, slope1, slope2);

        for (auto* set : { &bands, &fadeOutBands })
            for (auto& buffer : *set)
                buffer.setSize (channels, block);
    }

    /** Four bands following a fundamental: splits at 1.5, 3.5 and 7.5 x f0, placed at once. */
    void engageHarmonic (float fundamental)
    {
        const float multiples[] = { 1.5f, 3.5f, 7.5f };

        for (int i = 0; i < 3; ++i)
        {
            crossover.setHarmonicSplitEngaged (i, true);
            crossover.getHarmonicSplitSmoother (i).setCurrentAndTargetValue (std::log (multiples[i] * fundamental));
        }

        crossover.resetThirdSplit (multiples[2] * fundamental);
    }

    /** One chunk: crossfade block start, split, all-pass compensation of both sides, crossfade block end.
        Returns whether a slope crossfade started. */
    bool runChunk (const juce::AudioBuffer<float>& chunk, int n, int bandCount, bool modeCrossfadeActive = false)
    {
        auto& crossfade = crossover.getSlopeCrossfade();
        crossfade.blockStart = crossfade.blockEnd = crossfade.position;
        crossfade.advanced = false;

        if (crossfade.active)
            crossfade.advance (n, rate, ZeroLatencyCrossover::slopeCrossfadeSeconds);

        const auto split2Before = published[1].load();
        const auto split3Before = published[2].load();

        const auto started = crossover.processCrossover (chunk, n, numChannels, bandCount, true, true, slope1, slope2,
                                                         modeCrossfadeActive, bands, fadeOutBands, published);

        for (int k = 0; k < bandCount; ++k)
        {
            crossover.processAllpassCompensation (bands[(size_t) k], k, n, numChannels, Side::main, bandCount,
                                                  split2Before, published[1], split3Before, published[2]);

            if (crossfade.active)
                crossover.processAllpassCompensation (fadeOutBands[(size_t) k], k, n, numChannels, Side::fadeOut,
                                                      bandCount, split2Before, published[1], split3Before,
                                                      published[2]);
        }

        crossfade.finishBlock();
        return started;
    }

    /** Runs a whole signal through in chunks cycling through chunkSizes; returns the compensated bands. */
    ZeroLatencyCrossover::BandBuffers runSignal (const juce::AudioBuffer<float>& input, int bandCount,
                                                 const std::vector<int>& chunkSizes)
    {
        ZeroLatencyCrossover::BandBuffers output;

        for (auto& buffer : output)
            buffer.setSize (numChannels, input.getNumSamples());

        for (int start = 0, i = 0; start < input.getNumSamples(); ++i)
        {
            const auto n = std::min (chunkSizes[(size_t) i % chunkSizes.size()], input.getNumSamples() - start);
            runChunk (view (input, start, n), n, bandCount);

            for (int k = 0; k < bandCount; ++k)
                for (int c = 0; c < numChannels; ++c)
                    output[(size_t) k].copyFrom (c, start, bands[(size_t) k], c, 0, n);

            start += n;
        }

        return output;
    }

    ZeroLatencyCrossover crossover;
    ZeroLatencyCrossover::BandBuffers bands, fadeOutBands;
    ZeroLatencyCrossover::PublishedSplits published {};
    int slope1, slope2, numChannels;
    double rate;
};

/** b0 + s1 b1 + s1 s2 b2 + s1 s2 s3 b3 for one channel. */
std::vector<double> signedBandSum (const ZeroLatencyCrossover::BandBuffers& bands, const std::array<float, 4>& signs,
                                   int bandCount, int channel)
{
    std::vector<double> sum ((size_t) bands[0].getNumSamples(), 0.0);

    for (int k = 0; k < bandCount; ++k)
        for (size_t i = 0; i < sum.size(); ++i)
            sum[i] += (double) signs[(size_t) k] * (double) bands[(size_t) k].getSample (channel, (int) i);

    return sum;
}

/** In-place radix-2 FFT in double precision, so the measurement adds no error near the tolerance. */
void fft (std::vector<std::complex<double>>& x)
{
    const auto n = x.size();

    for (size_t i = 1, j = 0; i < n; ++i)
    {
        auto bit = n >> 1;

        for (; (j & bit) != 0; bit >>= 1)
            j ^= bit;

        j ^= bit;

        if (i < j)
            std::swap (x[i], x[j]);
    }

    for (size_t length = 2; length <= n; length <<= 1)
    {
        const auto angle = -juce::MathConstants<double>::twoPi / (double) length;
        const std::complex<double> root (std::cos (angle), std::sin (angle));

        for (size_t i = 0; i < n; i += length)
        {
            std::complex<double> w (1.0);

            for (size_t k = 0; k < length / 2; ++k)
            {
                const auto u = x[i + k];
                const auto v = x[i + k + length / 2] * w;
                x[i + k] = u + v;
                x[i + k + length / 2] = u - v;
                w *= root;
            }
        }
    }
}

/** Largest deviation from 0 dB of an impulse response's magnitude between two frequencies. */
double largestDeviationDb (const std::vector<double>& response, double rate, double lowHz, double highHz)
{
    std::vector<std::complex<double>> spectrum (response.begin(), response.end());
    fft (spectrum);

    const auto binHz = rate / (double) spectrum.size();
    auto largest = 0.0;

    for (auto k = (size_t) std::ceil (lowHz / binHz); (double) k * binHz <= highHz; ++k)
        largest = std::max (largest, std::abs (20.0 * std::log10 (std::abs (spectrum[k]))));

    return largest;
}

float getCutoff (const ZeroLatencyCrossover& crossover, SetId set, Side side, int channel = 0)
{
    return crossover.getFilters (set, side)[(size_t) channel].getCutoffFrequency();
}

int getSlope (const ZeroLatencyCrossover& crossover, SetId set, Side side, int channel = 0)
{
    return crossover.getFilters (set, side)[(size_t) channel].getSlopeIndex();
}

void expectBuffersNear (const juce::AudioBuffer<float>& actual, const juce::AudioBuffer<float>& expected,
                        int numChannels, int numSamples, float tolerance, const std::string& what)
{
    auto failures = 0;

    for (int c = 0; c < numChannels; ++c)
        for (int i = 0; i < numSamples && failures < 5; ++i)
            if (! (std::abs (actual.getSample (c, i) - expected.getSample (c, i)) <= tolerance))
                ADD_FAILURE() << what << " channel " << c << " sample " << i << ": " << actual.getSample (c, i)
                              << " vs " << expected.getSample (c, i) << " (failure " << ++failures << ")";
}

//==============================================================================
struct FlatnessCase
{
    int bands;
    int slope1, slope2;
    float split1, split2;
    float fundamental; // > 0: harmonic configuration (four bands, 48 dB/oct)
};

void PrintTo (const FlatnessCase& c, std::ostream* os)
{
    *os << c.bands << " bands, slopes " << c.slope1 << "/" << c.slope2 << ", f0 " << c.fundamental;
}

std::vector<FlatnessCase> flatnessCases()
{
    std::vector<FlatnessCase> cases;

    for (int s1 = 0; s1 < SlopeFilter::numSlopes; ++s1)
    {
        cases.push_back ({ 2, s1, 2, 250.0f, 2500.0f, 0.0f });

        for (int s2 = 0; s2 < SlopeFilter::numSlopes; ++s2)
            cases.push_back ({ 3, s1, s2, 250.0f, 2500.0f, 0.0f });
    }

    // Splits 10 Hz apart (the closest allowed) and harmonic splits, low and mid.
    cases.push_back ({ 3, 3, 4, 300.0f, 310.0f, 0.0f });
    cases.push_back ({ 4, 4, 4, 250.0f, 2500.0f, 110.0f });
    cases.push_back ({ 4, 4, 4, 250.0f, 2500.0f, 27.5f });
    return cases;
}

class ZeroLatencyCrossoverFlatness : public ::testing::TestWithParam<FlatnessCase>
{
};

// The split sections are bilinear transforms of analog networks whose signed sum is exactly an
// all-pass, so only single-precision rounding (around 1e-6 relative, 1e-5 dB) separates the
// measured sum from 0 dB; 0.001 dB is 1.2e-4 relative. 32768 samples at 48 kHz outlast the
// slowest pole (41 Hz, Q 1.31: time constant 10 ms) by more than 60 time constants.
TEST_P (ZeroLatencyCrossoverFlatness, SignedBandSumIsAllPass)
{
    constexpr int length = 32768;
    const auto& param = GetParam();

    Rig rig (param.split1, param.split2, param.slope1, param.slope2);

    if (param.fundamental > 0.0f)
        rig.engageHarmonic (param.fundamental);

    const auto output = rig.runSignal (impulse (2, length), param.bands, { defaultBlock });
    ASSERT_FALSE (rig.crossover.getSlopeCrossfade().active);

    const auto signs = rig.crossover.getBandSigns (Side::main);
    EXPECT_EQ (signs[1], SlopeFilter::polarityForSlope (param.fundamental > 0.0f ? 4 : param.slope1));

    for (int c = 0; c < 2; ++c)
        EXPECT_LE (largestDeviationDb (signedBandSum (output, signs, param.bands, c), defaultRate, 10.0, 20000.0),
                   0.001)
            << "channel " << c;
}

INSTANTIATE_TEST_SUITE_P (ZeroLatencyCrossover, ZeroLatencyCrossoverFlatness, ::testing::ValuesIn (flatnessCases()));

//==============================================================================
TEST (ZeroLatencyCrossover, OneBandIsTheInput)
{
    Rig rig (250.0f, 2500.0f, 2, 2);
    const auto input = noise (2, 2000, 1);
    const auto output = rig.runSignal (input, 1, { 300, 7 });

    expectBuffersNear (output[0], input, 2, input.getNumSamples(), 0.0f, "band 0");
}

struct GlideCase
{
    bool harmonic;
    double rate;
    float from, to;
    double elapsedSeconds;
};

// A linear ramp of ln f: halfway through the ramp the split sits at the geometric mean
// (250 -> 1000 Hz: 500 Hz after 20 of 40 ms). The float ramp accumulates about 1e-6 of
// error in ln f, so the expected value holds to 1e-4 relative.
TEST (ZeroLatencyCrossover, SplitsGlideInLogFrequency)
{
    const GlideCase cases[] = {
        { false, 48000.0, 250.0f, 1000.0f, 0.02 },
        { false, 44100.0, 250.0f, 1000.0f, 0.02 },
        { false, 96000.0, 1000.0f, 250.0f, 0.02 },
        { true, 48000.0, 200.0f, 800.0f, 0.0075 },
    };

    for (const auto& glide : cases)
    {
        SCOPED_TRACE (std::string (glide.harmonic ? "harmonic " : "normal ") + std::to_string (glide.rate));

        Rig rig (glide.from, 5000.0f, 4, 4, 2, defaultBlock, glide.rate);
        auto& smoother =
            glide.harmonic ? rig.crossover.getHarmonicSplitSmoother (0) : rig.crossover.getNormalSplitSmoother (0);
        rig.crossover.setHarmonicSplitEngaged (0, glide.harmonic);
        smoother.setCurrentAndTargetValue (std::log (glide.from));
        smoother.setTargetValue (std::log (glide.to));

        const auto rampSteps = std::floor ((glide.harmonic ? 0.015 : 0.04) * glide.rate);
        const auto elapsed = (int) std::lround (glide.elapsedSeconds * glide.rate);
        const auto input = noise (2, elapsed + 1, 2);

        // The published value is the one at the start of the chunk's last sub-block, so a final
        // one-sample chunk shows the split at exactly `elapsed` samples.
        for (int start = 0; start < elapsed;)
        {
            const auto n = std::min (defaultBlock, elapsed - start);
            rig.runChunk (view (input, start, n), n, 2);
            start += n;

            EXPECT_NEAR (getCutoff (rig.crossover, SetId::split1, Side::main), rig.published[0].load(), 0.01f);
            EXPECT_EQ (getCutoff (rig.crossover, SetId::split1, Side::main, 1),
                       getCutoff (rig.crossover, SetId::split1, Side::main));
        }

        rig.runChunk (view (input, elapsed, 1), 1, 2);

        const auto fraction = std::min (1.0, (double) elapsed / rampSteps);
        const auto expected =
            std::exp (std::log ((double) glide.from) + fraction * std::log ((double) glide.to / glide.from));
        EXPECT_NEAR (rig.published[0].load(), expected, 1.0e-4 * expected);
        EXPECT_NEAR (rig.published[0].load(), std::sqrt ((double) glide.from * glide.to),
                     0.02 * std::sqrt ((double) glide.from * glide.to));
        EXPECT_EQ (rig.crossover.getCurrentSplitFrequencies()[0], rig.published[0].load());
        EXPECT_NEAR (getCutoff (rig.crossover, SetId::split1, Side::main), rig.published[0].load(), 0.01f);
    }
}

// Each split sits at least 10 Hz above the one below; ln / exp in float are good to a few ulps
// (about 1e-4 Hz at 1 kHz).
TEST (ZeroLatencyCrossover, SplitsKeepTenHertzSpacing)
{
    constexpr float tolerance = 1.0e-3f;

    {
        Rig rig (250.0f, 2500.0f, 2, 2);
        rig.crossover.getNormalSplitSmoother (1).setCurrentAndTargetValue (std::log (253.0f));
        rig.runChunk (noise (2, 64, 3), 64, 3);

        EXPECT_NEAR (rig.published[0].load(), 250.0f, tolerance);
        EXPECT_NEAR (rig.published[1].load(), 260.0f, tolerance);
        EXPECT_EQ (rig.published[2].load(), 0.0f);
        EXPECT_NEAR (getCutoff (rig.crossover, SetId::split2, Side::main), rig.published[1].load(), 0.01f);
    }

    {
        Rig rig (250.0f, 2500.0f, 4, 4);
        rig.engageHarmonic (100.0f);

        for (int i = 0; i < 3; ++i)
            rig.crossover.getHarmonicSplitSmoother (i).setCurrentAndTargetValue (std::log (1000.0f));

        rig.runChunk (noise (2, 64, 4), 64, 4);

        EXPECT_NEAR (rig.published[0].load(), 1000.0f, tolerance);
        EXPECT_NEAR (rig.published[1].load(), 1010.0f, tolerance);
        EXPECT_NEAR (rig.published[2].load(), 1020.0f, tolerance);
        EXPECT_NEAR (getCutoff (rig.crossover, SetId::split3, Side::main), rig.published[2].load(), 1.0e-4f);
        EXPECT_NEAR (getCutoff (rig.crossover, SetId::split3AllPass, Side::main), rig.published[2].load(), 1.0e-4f);
    }
}

// Split 2 glides on its normal ramp while the harmonic split 1 decides the sub-block length;
// the published split 2 (taken at the start of the chunk's last sub-block) reveals where that
// sub-block began.
TEST (ZeroLatencyCrossover, SubBlocksAreShortOnlyWhileAnEngagedHarmonicSplitGlides)
{
    struct Case
    {
        bool split1Engaged;
        int harmonicStepsLeft;
        int chunkLength;
        int lastSubBlockStart;
    };

    const Case cases[] = {
        { true, 720, 64, 56 },  // gliding throughout: 8-sample sub-blocks
        { true, 0, 64, 32 },    // settled: 32
        { true, 12, 64, 48 },   // 8, 8 (glide ends), then 32 and a last one of 16
        { true, 12, 40, 16 },   // 8, 8, then a last one of 24
        { true, 720, 5, 0 },    // one short sub-block
        { false, 720, 64, 32 }, // a harmonic smoother that no split follows does not count
    };

    for (const auto& test : cases)
    {
        SCOPED_TRACE (std::to_string (test.harmonicStepsLeft) + " steps, chunk " + std::to_string (test.chunkLength));

        Rig rig (250.0f, 2500.0f, 4, 4);
        rig.crossover.setHarmonicSplitEngaged (0, test.split1Engaged);

        auto& harmonic = rig.crossover.getHarmonicSplitSmoother (0);
        harmonic.setCurrentAndTargetValue (std::log (250.0f));
        harmonic.setTargetValue (std::log (300.0f));
        ASSERT_EQ (std::floor (0.015 * defaultRate), 720.0);
        harmonic.skip (720 - test.harmonicStepsLeft);

        auto& split2 = rig.crossover.getNormalSplitSmoother (1);
        split2.setTargetValue (std::log (5000.0f));

        rig.runChunk (noise (2, test.chunkLength, 5), test.chunkLength, 3);

        const auto expected = 2500.0 * std::exp (std::log (2.0) * test.lastSubBlockStart / 1920.0);
        EXPECT_NEAR (rig.published[1].load(), expected, 1.0e-4 * expected);
    }
}

//==============================================================================
// 24 -> 12 dB/oct on split 1 and back. The running filter moves to the fade-out side with its
// state; the active side starts from silence, also on the way back, when it receives a filter
// that already holds the new slope and the state it had while fading out.
TEST (ZeroLatencyCrossover, SlopeChangeCrossfadesFromRunningFiltersToClearedOnes)
{
    constexpr int n = defaultBlock;
    // The retune at the slope change puts both sides at exp (ln 250), which float rounding keeps
    // within about 1e-7 (relative) of the 250 Hz that the reference rigs run: a change far below
    // 1e-5 on noise of unit peak through a few sections, while lost or stale state shows at 1e-2.
    constexpr float tolerance = 1.0e-5f;

    const auto input = noise (2, 12 * n, 6);
    const auto chunk = [&input] (int index) { return view (input, index * n, n); };

    Rig rig (250.0f, 2500.0f, 2, 2);
    Rig unchanged (250.0f, 2500.0f, 2, 2);

    for (int i = 0; i < 3; ++i)
    {
        EXPECT_FALSE (rig.runChunk (chunk (i), n, 2));
        unchanged.runChunk (chunk (i), n, 2);
    }

    rig.slope1 = 1;
    bool started = false;

    {
        AllocationCounter::ScopedCount allocations;
        started = rig.runChunk (chunk (3), n, 2);
        EXPECT_EQ (allocations.getCount(), 0u);
        EXPECT_EQ (allocations.getDeallocationCount(), 0u);
    }

    unchanged.runChunk (chunk (3), n, 2);
    Rig fresh12 (250.0f, 2500.0f, 1, 2);
    fresh12.runChunk (chunk (3), n, 2);

    ASSERT_TRUE (started);
    const auto& crossfade = rig.crossover.getSlopeCrossfade();
    EXPECT_TRUE (crossfade.active);
    EXPECT_EQ (crossfade.position, 0.0f);

    EXPECT_EQ (getSlope (rig.crossover, SetId::split1, Side::main), 1);
    EXPECT_EQ (getSlope (rig.crossover, SetId::split1, Side::fadeOut), 2);
    EXPECT_EQ (rig.crossover.getSplitSign (0, Side::main), -1.0f);
    EXPECT_EQ (rig.crossover.getSplitSign (0, Side::fadeOut), 1.0f);
    EXPECT_EQ (rig.crossover.getBandSigns (Side::main)[1], -1.0f);
    EXPECT_EQ (rig.crossover.getBandSigns (Side::fadeOut)[1], 1.0f);

    for (int k = 0; k < 2; ++k)
    {
        expectBuffersNear (rig.fadeOutBands[(size_t) k], unchanged.bands[(size_t) k], 2, n, tolerance,
                           "old side band " + std::to_string (k));
        expectBuffersNear (rig.bands[(size_t) k], fresh12.bands[(size_t) k], 2, n, tolerance,
                           "new side band " + std::to_string (k));
    }

    // 30 ms at 48 kHz is 1440 samples: three more chunks of 512.
    for (int i = 4; i < 7; ++i)
    {
        EXPECT_TRUE (crossfade.active) << i;
        EXPECT_FALSE (rig.runChunk (chunk (i), n, 2));
    }

    EXPECT_FALSE (crossfade.active);
    EXPECT_EQ (crossfade.position, 1.0f);
    rig.runChunk (chunk (7), n, 2);

    rig.slope1 = 2;
    ASSERT_TRUE (rig.runChunk (chunk (8), n, 2));
    Rig fresh24 (250.0f, 2500.0f, 2, 2);
    fresh24.runChunk (chunk (8), n, 2);

    for (int k = 0; k < 2; ++k)
        expectBuffersNear (rig.bands[(size_t) k], fresh24.bands[(size_t) k], 2, n, tolerance,
                           "back to 24 dB/oct, band " + std::to_string (k));
}

TEST (ZeroLatencyCrossover, SlopeChangeDuringACrossfadeStartsNone)
{
    constexpr int n = 256;
    const auto input = noise (2, n, 7);

    {
        Rig rig (250.0f, 2500.0f, 2, 2);
        rig.runChunk (input, n, 3);
        rig.slope1 = 4;
        ASSERT_TRUE (rig.runChunk (input, n, 3));
        rig.runChunk (input, n, 3);
        const auto position = rig.crossover.getSlopeCrossfade().position;
        EXPECT_NEAR (position, (float) n / 1440.0f, 1.0e-6f);

        rig.slope2 = 3;
        EXPECT_FALSE (rig.runChunk (input, n, 3));
        EXPECT_NEAR (rig.crossover.getSlopeCrossfade().position, position + (float) n / 1440.0f, 1.0e-6f);

        // The active split 2 takes the new slope at once; the old side keeps the old one.
        EXPECT_EQ (getSlope (rig.crossover, SetId::split2, Side::main), 3);
        EXPECT_EQ (getSlope (rig.crossover, SetId::split2, Side::fadeOut), 2);
        EXPECT_EQ (rig.crossover.getAppliedSlopes()[1], 3);
    }

    {
        // Nor while the crossover-mode crossfade runs.
        Rig rig (250.0f, 2500.0f, 2, 2);
        rig.slope2 = 0;
        EXPECT_FALSE (rig.runChunk (input, n, 3, true));
        EXPECT_FALSE (rig.crossover.getSlopeCrossfade().active);
        EXPECT_EQ (getSlope (rig.crossover, SetId::split2, Side::main), 0);
    }
}

TEST (ZeroLatencyCrossover, SlopeChangesAndGlidesAllocateNothing)
{
    struct Case
    {
        const char* name;
        int bands, slope1, slope2;
        bool harmonic;
    };

    const Case cases[] = {
        { "split 1", 2, 1, 2, false },
        { "split 2", 3, 2, 3, false },
        { "both", 3, 0, 4, false },
        { "entering harmonic mode", 4, 2, 2, true },
    };

    constexpr int n = defaultBlock;
    const auto input = noise (2, n, 8);

    for (const auto& test : cases)
    {
        SCOPED_TRACE (test.name);
        Rig rig (250.0f, 2500.0f, 2, 2);
        rig.runChunk (input, n, std::min (test.bands, 3));

        AllocationCounter::ScopedCount allocations;

        rig.slope1 = test.slope1;
        rig.slope2 = test.slope2;

        if (test.harmonic)
            rig.engageHarmonic (150.0f);

        // A glide on top, so that the tuning and the per-sample all-pass retuning run too.
        rig.crossover.getNormalSplitSmoother (0).setTargetValue (std::log (400.0f));
        rig.crossover.getNormalSplitSmoother (1).setTargetValue (std::log (3000.0f));
        rig.crossover.getHarmonicSplitSmoother (1).setTargetValue (std::log (600.0f));

        EXPECT_TRUE (rig.runChunk (input, n, test.bands));

        for (int i = 0; i < 4; ++i)
            rig.runChunk (input, n, test.bands);

        EXPECT_EQ (allocations.getCount(), 0u);
        EXPECT_EQ (allocations.getDeallocationCount(), 0u);
    }
}

//==============================================================================
TEST (ZeroLatencyCrossover, AllpassCompensationOnlyTouchesTheLowerBandsOfThreeOrMore)
{
    struct Case
    {
        int bands, bandIndex;
    };

    const Case cases[] = { { 2, 0 }, { 2, 1 }, { 3, 1 }, { 3, 2 }, { 4, 2 }, { 4, 3 }, { 1, 0 } };
    const auto input = noise (2, 256, 9);

    for (const auto [bands, bandIndex] : cases)
    {
        Rig rig (250.0f, 1000.0f, 3, 4);
        rig.engageHarmonic (200.0f);
        auto band = input;

        // Moving splits, so neither the single pass nor the per-sample path may run.
        rig.crossover.processAllpassCompensation (band, bandIndex, 256, 2, Side::main, bands, 1000.0f, 1100.0f, 1500.0f,
                                                  1600.0f);

        expectBuffersNear (band, input, 2, 256, 0.0f,
                           std::to_string (bands) + " bands, band " + std::to_string (bandIndex));
        EXPECT_EQ (getCutoff (rig.crossover, SetId::split2, Side::main), 1000.0f);
        EXPECT_EQ (getCutoff (rig.crossover, SetId::split3AllPass, Side::main), 1500.0f);
    }
}

// Below 0.05 Hz of movement the chunk runs through the all-pass in one pass at the tuning in
// force; above it the all-pass follows the split per sample and ends on the after value.
TEST (ZeroLatencyCrossover, SplitTwoMovesOfUnderFiveHundredthsOfAHertzAreNotFollowedPerSample)
{
    struct Case
    {
        float move;
        bool perSample;
    };

    constexpr int n = 256;
    const auto input = noise (2, n, 10);

    for (const auto [move, perSample] :
         { Case { 0.04f, false }, Case { -0.04f, false }, Case { 0.06f, true }, Case { 40.0f, true } })
    {
        SCOPED_TRACE (move);
        Rig rig (250.0f, 1000.0f, 2, 2);
        auto expected = input;

        for (int c = 0; c < 2; ++c)
        {
            auto filter = rig.crossover.getFilters (SetId::split2, Side::main)[(size_t) c];
            auto block = juce::dsp::AudioBlock<float> (expected).getSingleChannelBlock ((size_t) c);
            filter.processAllPass (juce::dsp::ProcessContextReplacing<float> (block));
        }

        auto band = input;
        rig.crossover.processAllpassCompensation (band, 0, n, 2, Side::main, 3, 1000.0f, 1000.0f + move, 0.0f, 0.0f);

        if (perSample)
        {
            EXPECT_EQ (getCutoff (rig.crossover, SetId::split2, Side::main), 1000.0f + move);
            EXPECT_EQ (getCutoff (rig.crossover, SetId::split2, Side::main, 1), 1000.0f + move);
        }
        else
        {
            EXPECT_EQ (getCutoff (rig.crossover, SetId::split2, Side::main), 1000.0f);
            expectBuffersNear (band, expected, 2, n, 0.0f, "single pass");
        }
    }
}

TEST (ZeroLatencyCrossover, ResetThirdSplitClampsClearsAndTunesAt48dB)
{
    struct Case
    {
        double rate;
        float requested, applied;
    };

    // 0.45 x 44100 = 19845
    for (const auto [rate, requested, applied] : { Case { 48000.0, 12.0f, 30.0f }, Case { 44100.0, 40000.0f, 19845.0f },
                                                   Case { 48000.0, 825.0f, 825.0f }, Case { 48000.0, 30.0f, 30.0f } })
    {
        SCOPED_TRACE (requested);
        Rig rig (250.0f, 2500.0f, 2, 1, 2, defaultBlock, rate);
        rig.engageHarmonic (110.0f);
        rig.slope2 = 3;
        rig.runChunk (noise (2, defaultBlock, 11), defaultBlock, 4);

        rig.crossover.resetThirdSplit (requested);

        EXPECT_EQ (rig.crossover.getAppliedSplitFrequencies()[2], applied);
        EXPECT_EQ (rig.crossover.getAppliedSlopes()[2], 4);

        for (const auto set : { SetId::split3, SetId::split3AllPass })
        {
            for (const auto side : { Side::main, Side::fadeOut })
            {
                for (int c = 0; c < 2; ++c)
                {
                    EXPECT_EQ (getCutoff (rig.crossover, set, side, c), applied);
                    EXPECT_EQ (getSlope (rig.crossover, set, side, c), 4);

                    auto filter = rig.crossover.getFilters (set, side)[(size_t) c];
                    std::vector<float> silence (64, 0.0f);
                    float* channels[] = { silence.data() };
                    juce::dsp::AudioBlock<float> block (channels, 1, silence.size());
                    filter.processLowBand (juce::dsp::ProcessContextReplacing<float> (block));
                    filter.processAllPass (juce::dsp::ProcessContextReplacing<float> (block));
                    EXPECT_TRUE (std::all_of (silence.begin(), silence.end(), [] (float s) { return s == 0.0f; }));
                }
            }
        }
    }
}

//==============================================================================
// With steady splits the chunking only moves where section states of 1e-8 or less are flushed
// to zero, which changes the output by far less than 1e-6.
TEST (ZeroLatencyCrossover, ChunkingDoesNotChangeTheBands)
{
    struct Case
    {
        const char* name;
        int bands, channels, slope1, slope2;
        float fundamental;
    };

    constexpr int length = 4096;
    const Case cases[] = {
        { "three bands", 3, 2, 3, 1, 0.0f },
        { "four harmonic bands", 4, 2, 4, 4, 110.0f },
        { "two bands, mono", 2, 1, 0, 2, 0.0f },
    };

    for (const auto& test : cases)
    {
        SCOPED_TRACE (test.name);
        const auto input = noise (test.channels, length, 12);

        Rig whole (250.0f, 2500.0f, test.slope1, test.slope2, test.channels, length);
        Rig pieces (250.0f, 2500.0f, test.slope1, test.slope2, test.channels, length);

        if (test.fundamental > 0.0f)
        {
            whole.engageHarmonic (test.fundamental);
            pieces.engageHarmonic (test.fundamental);
        }

        const auto expected = whole.runSignal (input, test.bands, { length });
        const auto actual = pieces.runSignal (input, test.bands, { 1, 7, 32, 100, 333, 8, 1000, 31 });

        for (int k = 0; k < test.bands; ++k)
            expectBuffersNear (actual[(size_t) k], expected[(size_t) k], test.channels, length, 1.0e-6f,
                               "band " + std::to_string (k));
    }
}
} // namespace
