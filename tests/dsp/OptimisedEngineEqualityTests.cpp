// The optimised band saturator and zero-latency crossover against frozen copies of the code they
// replaced (tests/dsp/oracle): the same input, settings and chunking through both, sample by sample.
//
// Bounds:
// - Crossover: every lane runs the same single-precision operations in the same order as the
//   framework sections did, so the bands are bit-identical (bound 0).
// - Linear-phase crossover: each output still sums its tap products in tap order in a lane of its
//   own (only more outputs share a loop, and AVX2 lanes add no fused multiply-add), so bound 0 too.
// - Saturator: the shapers evaluate exp / log1p with vector routines (a few ulp instead of libm's
//   correctly rounded ones) and derive tanh from the same exponential. The antiderivative F stays
//   double; its error (a few ulp of |F| <= 64 + 1, about 1e-13) is divided by |x - x1| >= 1e-5 in the
//   anti-aliasing quotient, so the wet sample moves by at most ~1e-8 before the float output
//   rounding. Full-scale signals then bound the difference by the output's own float rounding
//   (6e-8 relative) plus that: 1e-5 absolute covers it with a wide margin while still catching any
//   change of arithmetic or of stage order (those differ by 1e-3 and more).

#include "dsp/BandSaturator.h"
#include "dsp/LinearPhaseCrossover.h"
#include "dsp/LoudnessCompensation.h"
#include "dsp/SaturationCurves.h"
#include "dsp/ZeroLatencyCrossover.h"
#include "dsp/oracle/BandSaturator.h"
#include "dsp/oracle/LinearPhaseCrossover.h"
#include "dsp/oracle/LoudnessCompensation.h"
#include "dsp/oracle/ZeroLatencyCrossover.h"

#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <vector>

namespace
{
constexpr double rate = 48000.0;
constexpr int maxBlock = 512;
constexpr double pi = 3.14159265358979323846;

/** Chunk lengths the chain may hand over, long and short, repeated. */
constexpr int chunkPattern[] = { 512, 37, 1, 200, 511, 64, 3, 480 };

/**
    A full-scale test signal: a plucked A2 with harmonics, a chord, a log sweep to 18 kHz, steps
    and clicks at full scale, a stretch of silence and a slow ramp (the near-equal inputs of the
    anti-aliasing rule), different on the two channels.
*/
juce::AudioBuffer<float> fullScaleSignal (int numSamples)
{
    juce::AudioBuffer<float> buffer (2, numSamples);

    for (int c = 0; c < 2; ++c)
    {
        auto* out = buffer.getWritePointer (c);

        for (int i = 0; i < numSamples; ++i)
        {
            const auto t = i / rate;
            const auto segment = (i * 8) / numSamples;
            double x = 0.0;

            switch (segment)
            {
                case 0:
                    x = std::exp (-3.0 * t)
                        * (0.7 * std::sin (2 * pi * 110.0 * t) + 0.3 * std::sin (2 * pi * 330.0 * t));
                    break;
                case 1:
                    x = 0.34
                        * (std::sin (2 * pi * 220.0 * t) + std::sin (2 * pi * 261.6 * t + c)
                           + std::sin (2 * pi * 329.6 * t));
                    break;
                case 2:
                {
                    const auto phase = 2 * pi * 40.0 * (numSamples / 8.0 / rate) / std::log (450.0)
                                       * std::pow (450.0, (i - numSamples / 4.0) / (numSamples / 8.0));
                    x = std::sin (phase + 0.5 * c);
                    break;
                }
                case 3:
                    x = (i / 300) % 2 == 0 ? 1.0 : -1.0;
                    x *= (i % 150) < 2 ? 1.0 : 0.8;
                    break;
                case 4:
                    x = 0.0;
                    break;
                case 5:
                    x = -1.0 + 2.0 * std::fmod (t * 0.7, 1.0) + 1.0e-7 * c;
                    break;
                default:
                    x = std::sin (2 * pi * (55.0 + 20.0 * c) * t) * (0.5 + 0.5 * std::sin (2 * pi * 3.0 * t))
                        + 0.2 * std::sin (2 * pi * 7000.0 * t);
                    break;
            }

            out[i] = (float) juce::jlimit (-1.0, 1.0, x);
        }
    }

    return buffer;
}

std::array<float, 8> envelopeCoefficients()
{
    std::array<float, 8> result {};
    const std::array<double, 4> times { 0.002, 0.055, 0.012, 0.180 };

    for (size_t i = 0; i < 4; ++i)
    {
        result[i] = std::exp (-1.0f / static_cast<float> (times[i] * rate));
        result[i + 4] = std::exp (-1.0f / static_cast<float> (times[i] * rate * 8.0));
    }

    return result;
}

std::unique_ptr<juce::dsp::Oversampling<float>> makeOversampler (int kind)
{
    if (kind == 0)
        return {};

    auto oversampler = std::make_unique<juce::dsp::Oversampling<float>> (
        2, 3,
        kind == 1 ? juce::dsp::Oversampling<float>::filterHalfBandPolyphaseIIR
                  : juce::dsp::Oversampling<float>::filterHalfBandFIREquiripple,
        true, true);
    oversampler->initProcessing (maxBlock);
    oversampler->reset();
    return oversampler;
}

/** Largest absolute difference between two buffers over the first numChannels channels. */
double maxDifference (const juce::AudioBuffer<float>& a, const juce::AudioBuffer<float>& b, int numChannels,
                      int numSamples)
{
    double worst = 0.0;

    for (int c = 0; c < numChannels; ++c)
        for (int i = 0; i < numSamples; ++i)
        {
            const auto d = std::abs ((double) a.getSample (c, i) - (double) b.getSample (c, i));
            worst = std::isfinite (d) ? std::max (worst, d) : 1.0e9;
        }

    return worst;
}

//==============================================================================
struct SaturatorCase
{
    int mode;
    int oversampling; // 0 off, 1 IIR 8x, 2 FIR 8x
};

class SaturatorEquality : public ::testing::TestWithParam<SaturatorCase>
{
protected:
    void SetUp() override
    {
        prepareSaturationTables();
        oracle::prepareSaturationTables();
    }
};

/**
    One band through both saturators for every character and oversampling setting, with the
    controls moving between segments (drive 0, 50, 100, dynamics down, up and neutral, mix
    below 100, the harmonic low-pass and high-pass post-filters gliding) and irregular chunks.
*/
double saturatorDeviation (int mode, int oversampling)
{
    const auto input = fullScaleSignal ((int) (1.6 * rate));
    juce::AudioBuffer<float> outNew (input), outOld (input);

    BandSaturator fresh;
    auto old = std::make_unique<oracle::BandSaturator>();
    fresh.prepare (rate);
    old->prepare (rate);
    auto freshOversampler = makeOversampler (oversampling);
    auto oldOversampler = makeOversampler (oversampling);
    const auto envelope = envelopeCoefficients();

    HarmonicFilterMemory freshMemory;
    oracle::HarmonicFilterMemory oldMemory;

    int start = 0;

    for (int chunk = 0; start < input.getNumSamples(); ++chunk)
    {
        const auto n = std::min (chunkPattern[chunk % 8], input.getNumSamples() - start);
        const auto segment = (start * 6) / input.getNumSamples();

        BandSaturationSettings settings;
        settings.mode = mode;
        settings.drivePercent = segment == 0 ? 0.0f : (segment < 3 ? 50.0f : 100.0f);
        settings.dynamicsPercent = segment == 1 ? 20.0f : (segment == 2 ? 85.0f : 50.0f);
        settings.mixPercent = segment == 4 ? 60.0f : 100.0f;

        oracle::BandSaturationSettings oldSettings;
        oldSettings.mode = settings.mode;
        oldSettings.drivePercent = settings.drivePercent;
        oldSettings.dynamicsPercent = settings.dynamicsPercent;
        oldSettings.mixPercent = settings.mixPercent;

        // From the fourth segment on, the band is the lowest of a harmonic split whose split 1 glides.
        const auto harmonic = segment >= 3;
        const auto band = segment == 5 ? 1 : 0;
        const std::array<float, 3> splits { 110.0f + 0.05f * (float) (start % 4000), 900.0f, 2500.0f };

        juce::AudioBuffer<float> freshChunk (outNew.getArrayOfWritePointers(), 2, start, n);
        juce::AudioBuffer<float> oldChunk (outOld.getArrayOfWritePointers(), 2, start, n);

        fresh.process (freshChunk, n, 2, settings, freshOversampler.get(), envelope,
                       HarmonicContext { band, splits, harmonic, freshMemory });
        old->process (oldChunk, n, 2, oldSettings, oldOversampler.get(), envelope,
                      oracle::HarmonicContext { band, splits, harmonic, oldMemory });

        start += n;
    }

    return maxDifference (outNew, outOld, 2, input.getNumSamples());
}

constexpr double saturatorBound = 1.0e-5;

TEST_P (SaturatorEquality, MatchesTheFrozenReference)
{
    const auto [mode, oversampling] = GetParam();
    EXPECT_LE (saturatorDeviation (mode, oversampling), saturatorBound)
        << "mode " << mode << ", oversampling " << oversampling << ", kernels " << (int) shaperKernels();
}

// The test above runs the widest routines the processor has (eight lanes with AVX-512, four with
// AVX2); the narrower ones it also has are checked here: the two-lane ones that every x86-64
// processor runs and, where AVX-512 is the choice, the four-lane ones (at the base rate: the
// routines are the same at every rate).
class SaturatorTwoLaneEquality : public SaturatorEquality
{
};

TEST_P (SaturatorTwoLaneEquality, MatchesTheFrozenReference)
{
    const auto mode = GetParam().mode;

    for (const auto widest : { ShaperKernels::sse2, ShaperKernels::avx2 })
    {
        const auto kernels = limitShaperKernels (widest);
        const auto deviation = saturatorDeviation (mode, 0);
        limitShaperKernels (ShaperKernels::avx512);
        EXPECT_LE (deviation, saturatorBound) << "mode " << mode << ", kernels " << (int) kernels;
    }
}

INSTANTIATE_TEST_SUITE_P (OptimisedEngine, SaturatorTwoLaneEquality,
                          ::testing::Values (SaturatorCase { 0, 0 }, SaturatorCase { 1, 0 }, SaturatorCase { 2, 0 },
                                             SaturatorCase { 3, 0 }, SaturatorCase { 4, 0 }, SaturatorCase { 5, 0 }),
                          [] (const auto& test) { return "Mode" + std::to_string (test.param.mode); });

std::vector<SaturatorCase> saturatorCases()
{
    std::vector<SaturatorCase> cases;

    for (int mode = 0; mode < 6; ++mode)
        for (int oversampling = 0; oversampling < 3; ++oversampling)
            cases.push_back ({ mode, oversampling });

    return cases;
}

INSTANTIATE_TEST_SUITE_P (OptimisedEngine, SaturatorEquality, ::testing::ValuesIn (saturatorCases()),
                          [] (const auto& test) {
                              return "Mode" + std::to_string (test.param.mode) + "Oversampling"
                                     + std::to_string (test.param.oversampling);
                          });

//==============================================================================
struct CrossoverCase
{
    int bands;
    int slope1, slope2;
    bool harmonicGlide;
    /** 2, or 1 for a mono chain (one used lane, a copy in the other). */
    int channels = 2;
};

/** Drives a crossover (new or frozen) the way the chain does, chunk by chunk. */
template<typename Crossover>
struct CrossoverRig
{
    using Buffers = typename Crossover::BandBuffers;

    explicit CrossoverRig (const CrossoverCase& c)
        : channels (c.channels)
    {
        crossover.prepare (rate, maxBlock, channels, 250.0f, 2500.0f, c.slope1, c.slope2);

        for (auto* set : { &bands, &fadeBands })
            for (auto& buffer : *set)
                buffer.setSize (2, maxBlock);

        for (auto& value : published)
            value.store (0.0f);
    }

    /** Splits one chunk, phase-aligns the lower bands on both sides, steps the slope crossfade;
        returns the main bands and the fade-out bands of the chunk. */
    void processChunk (const juce::AudioBuffer<float>& chunk, int n, int numBands, int slope1, int slope2)
    {
        auto& fade = crossover.getSlopeCrossfade();
        fade.blockStart = fade.blockEnd = fade.position;
        fade.advanced = false;

        if (fade.active)
            fade.advance (n, rate, 0.03);

        const auto split2Before = published[1].load();
        const auto split3Before = published[2].load();

        crossover.processCrossover (chunk, n, channels, numBands, true, true, slope1, slope2, false, bands, fadeBands,
                                    published);

        const auto split2After = published[1].load();
        const auto split3After = published[2].load();

        for (int k = 0; k < numBands; ++k)
        {
            crossover.processAllpassCompensation (bands[(size_t) k], k, n, channels, Crossover::Side::main, numBands,
                                                  split2Before, split2After, split3Before, split3After);

            if (fade.active)
                crossover.processAllpassCompensation (fadeBands[(size_t) k], k, n, channels, Crossover::Side::fadeOut,
                                                      numBands, split2Before, split2After, split3Before, split3After);
        }

        fadeRan = fade.active;
        fade.finishBlock();
    }

    int channels;
    Crossover crossover;
    Buffers bands, fadeBands;
    typename Crossover::PublishedSplits published;
    bool fadeRan = false;
};

class CrossoverEquality : public ::testing::TestWithParam<CrossoverCase>
{
};

/**
    Both crossovers over the same chunks: the split frequencies jump (gliding in log frequency),
    a slope change mid-way starts the slope crossfade, and with a harmonic glide the splits follow
    a moving fundamental (8-sample sub-blocks, all-passes retuned per sample, split 3 engaged for
    four bands). Every band of both sides, every chunk, bit for bit.
*/
TEST_P (CrossoverEquality, MatchesTheFrozenReferenceBitForBit)
{
    const auto c = GetParam();
    CrossoverRig<ZeroLatencyCrossover> fresh (c);
    CrossoverRig<oracle::ZeroLatencyCrossover> old (c);

    const auto input = fullScaleSignal ((int) (0.8 * rate));
    int start = 0;

    for (int chunk = 0; start < input.getNumSamples(); ++chunk)
    {
        const auto n = std::min (chunkPattern[chunk % 8], input.getNumSamples() - start);
        const juce::AudioBuffer<float> view (const_cast<float* const*> (input.getArrayOfReadPointers()), 2, start, n);
        const auto later = start > input.getNumSamples() / 2;
        const auto slope1 = later ? (c.slope1 + 2) % 5 : c.slope1;
        const auto slope2 = later ? (c.slope2 + 1) % 5 : c.slope2;

        const auto steer = [&] (auto& rig)
        {
            auto& xo = rig.crossover;

            if (chunk % 40 == 10)
            {
                xo.getNormalSplitSmoother (0).setTargetValue (std::log (chunk % 80 == 10 ? 400.0f : 180.0f));
                xo.getNormalSplitSmoother (1).setTargetValue (std::log (chunk % 80 == 10 ? 1800.0f : 5000.0f));
            }

            if (c.harmonicGlide)
            {
                if (chunk == 3)
                {
                    for (int k = 0; k < 3; ++k)
                        xo.setHarmonicSplitEngaged (k, k < 2 || c.bands == 4);

                    if (c.bands == 4)
                        xo.resetThirdSplit (1320.0f);
                }

                const auto f0 = 110.0f * std::pow (2.0f, (float) ((chunk / 6) % 5) / 12.0f);
                xo.getHarmonicSplitSmoother (0).setTargetValue (std::log (f0 * 1.5f));
                xo.getHarmonicSplitSmoother (1).setTargetValue (std::log (f0 * 4.5f));
                xo.getHarmonicSplitSmoother (2).setTargetValue (std::log (f0 * 12.0f));
            }
        };

        steer (fresh);
        steer (old);

        fresh.processChunk (view, n, c.bands, slope1, slope2);
        old.processChunk (view, n, c.bands, slope1, slope2);

        ASSERT_EQ (fresh.fadeRan, old.fadeRan);

        for (int k = 0; k < c.bands; ++k)
        {
            ASSERT_EQ (maxDifference (fresh.bands[(size_t) k], old.bands[(size_t) k], c.channels, n), 0.0)
                << "band " << k << " chunk " << chunk;

            if (fresh.fadeRan)
            {
                ASSERT_EQ (maxDifference (fresh.fadeBands[(size_t) k], old.fadeBands[(size_t) k], c.channels, n), 0.0)
                    << "fade-out band " << k << " chunk " << chunk;
            }
        }

        start += n;
    }
}

std::vector<CrossoverCase> crossoverCases()
{
    std::vector<CrossoverCase> cases;

    for (int bands = 2; bands <= 3; ++bands)
        for (int slope1 = 0; slope1 < 5; ++slope1)
            for (int slope2 = 0; slope2 < 5; ++slope2)
                if (bands == 3 || slope2 == slope1)
                    cases.push_back ({ bands, slope1, slope2, false });

    for (int bands = 2; bands <= 4; ++bands)
        cases.push_back ({ bands, 2, 2, true });

    // Mono: slopes with first-order and second-order all-pass sections, and a harmonic glide.
    cases.push_back ({ 3, 3, 4, false, 1 });
    cases.push_back ({ 4, 2, 2, true, 1 });

    return cases;
}

INSTANTIATE_TEST_SUITE_P (OptimisedEngine, CrossoverEquality, ::testing::ValuesIn (crossoverCases()),
                          [] (const ::testing::TestParamInfo<CrossoverCase>& test)
                          {
                              return "Bands" + std::to_string (test.param.bands) + "Slopes"
                                     + std::to_string (test.param.slope1) + std::to_string (test.param.slope2)
                                     + (test.param.harmonicGlide ? "HarmonicGlide" : "")
                                     + (test.param.channels == 1 ? "Mono" : "");
                          });

//==============================================================================
struct LinearPhaseCase
{
    int bands;
    int slope1, slope2;
    bool baselineKernel; // the SSE2 loop even where the processor has AVX2
};

class LinearPhaseEquality : public ::testing::TestWithParam<LinearPhaseCase>
{
protected:
    void TearDown() override { LinearPhaseCrossover::useBaselineFilterKernel (false); }
};

/**
    Both splitters over the same chunks, driven as the chain drives them: kernel pick-up, tap glide
    and split per chunk. The splits move (a tap glide of kernels of unchanged length), a slope
    change swaps kernel lengths (output crossfade, fading alignment delays), one chunk runs as the
    old side of a mode crossfade (output crossfade suspended), and a reset clears the histories.
    Every band, every chunk, bit for bit.
*/
TEST_P (LinearPhaseEquality, MatchesTheFrozenReferenceBitForBit)
{
    const auto c = GetParam();
    LinearPhaseCrossover::useBaselineFilterKernel (c.baselineKernel);

    LinearPhaseCrossover fresh;
    oracle::LinearPhaseCrossover old;
    const juce::dsp::ProcessSpec spec { rate, (juce::uint32) maxBlock, 2 };
    fresh.prepare (spec, 250.0f, 2500.0f, c.slope1, c.slope2);
    old.prepare (spec, 250.0f, 2500.0f, c.slope1, c.slope2);

    LinearPhaseCrossover::BandBuffers freshBands;
    oracle::LinearPhaseCrossover::BandBuffers oldBands;

    for (auto& buffer : freshBands)
        buffer.setSize (2, maxBlock);

    for (auto& buffer : oldBands)
        buffer.setSize (2, maxBlock);

    const auto input = fullScaleSignal ((int) (0.6 * rate));
    int start = 0;

    for (int chunk = 0; start < input.getNumSamples(); ++chunk)
    {
        const auto n = std::min (chunkPattern[chunk % 8], input.getNumSamples() - start);
        const juce::AudioBuffer<float> view (const_cast<float* const*> (input.getArrayOfReadPointers()), 2, start, n);

        const auto redesign = [&] (auto& xo)
        {
            if (chunk % 12 == 4)
                xo.requestRedesign (chunk % 24 == 4 ? 400.0f : 180.0f, chunk % 24 == 4 ? 1800.0f : 5000.0f, c.slope1,
                                    c.slope2);

            if (chunk == 30)
                xo.requestRedesign (300.0f, 3000.0f, (c.slope1 + 2) % 5, (c.slope2 + 1) % 5);

            xo.designRequestedKernels();

            if (chunk == 50)
                xo.reset();

            xo.pickUpKernels();
            xo.advanceTapGlide (n);
        };

        redesign (fresh);
        redesign (old);

        const auto runFade = chunk != 33;
        fresh.process (view, n, 2, c.bands, freshBands, runFade);
        old.process (view, n, 2, c.bands, oldBands, runFade);

        ASSERT_EQ (fresh.getLatencySamples(), old.getLatencySamples()) << "chunk " << chunk;

        for (int k = 0; k < c.bands; ++k)
            ASSERT_EQ (maxDifference (freshBands[(size_t) k], oldBands[(size_t) k], 2, n), 0.0)
                << "band " << k << " chunk " << chunk
                << (LinearPhaseCrossover::filterKernelUsesAvx2() ? ", AVX2" : ", SSE2");

        start += n;
    }
}

INSTANTIATE_TEST_SUITE_P (OptimisedEngine, LinearPhaseEquality,
                          ::testing::Values (LinearPhaseCase { 3, 4, 4, false }, LinearPhaseCase { 3, 0, 2, false },
                                             LinearPhaseCase { 2, 3, 3, false }, LinearPhaseCase { 3, 1, 4, false },
                                             LinearPhaseCase { 3, 4, 4, true }, LinearPhaseCase { 3, 0, 2, true }),
                          [] (const ::testing::TestParamInfo<LinearPhaseCase>& test)
                          {
                              return "Bands" + std::to_string (test.param.bands) + "Slopes"
                                     + std::to_string (test.param.slope1) + std::to_string (test.param.slope2)
                                     + (test.param.baselineKernel ? "Sse2" : "");
                          });
} // namespace
