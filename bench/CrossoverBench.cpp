// Zero-latency crossover: one chunk split and phase-aligned the way the signal chain does it.
// "rtf" is seconds of stereo 48 kHz audio processed per CPU second (the real-time factor).

#include "dsp/ZeroLatencyCrossover.h"
#include "dsp/oracle/ZeroLatencyCrossover.h"

#include <benchmark/benchmark.h>

#include <cmath>

namespace
{
// Used both to prepare the crossover and to turn frames into seconds for "rtf".
constexpr double sampleRate = 48000.0;
constexpr int chunkLength = 512;
constexpr int numChannels = 2;

enum class Glide
{
    none,
    normal,  // both normal splits always moving (40 ms ramps, 32-sample sub-blocks, per-sample all-pass)
    harmonic // four harmonic bands always moving (15 ms ramps, 8-sample sub-blocks)
};

/** Crossover is ZeroLatencyCrossover, or oracle::ZeroLatencyCrossover for the code before the
    speed work (the "Reference" rows). */
template<typename Crossover>
struct Setup
{
    // Both splits start at 250 Hz and 2500 Hz with the same slope index. The band and fade-out
    // buffers are sized for a full stereo chunk, and the input is seeded noise in [-1, 1).
    Setup (int slope)
    {
        crossover.prepare (sampleRate, chunkLength, numChannels, 250.0f, 2500.0f, slope, slope);

        for (auto* set : { &bands, &fadeOutBands })
            for (auto& buffer : *set)
                buffer.setSize (numChannels, chunkLength);

        input.setSize (numChannels, chunkLength);
        juce::Random random (1);

        for (int c = 0; c < numChannels; ++c)
            for (int i = 0; i < chunkLength; ++i)
                input.setSample (c, i, random.nextFloat() * 2.0f - 1.0f);
    }

    // Engages the three harmonic splits at 1.5, 3.5 and 7.5 times the fundamental. Their smoothers
    // jump straight to the log of those frequencies, so nothing glides at the start. With 110 Hz
    // that gives 165, 385 and 825 Hz, and the third split is reset at 825 Hz.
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

    // Sets new log-frequency targets in the direction given by up. Normal splits alternate between
    // 400/3000 and 200/2000 Hz. Harmonic ones use a 130 Hz or 110 Hz fundamental; for example, the
    // first split goes to 195 or 165 Hz. Glide::none leaves the targets alone.
    void retarget (Glide glide, bool up)
    {
        if (glide == Glide::normal)
        {
            crossover.getNormalSplitSmoother (0).setTargetValue (std::log (up ? 400.0f : 200.0f));
            crossover.getNormalSplitSmoother (1).setTargetValue (std::log (up ? 3000.0f : 2000.0f));
        }
        else if (glide == Glide::harmonic)
        {
            const float multiples[] = { 1.5f, 3.5f, 7.5f };

            for (int i = 0; i < 3; ++i)
                crossover.getHarmonicSplitSmoother (i).setTargetValue (
                    std::log (multiples[i] * (up ? 130.0f : 110.0f)));
        }
    }

    // Splits 2 and 3 are read from the published values before processCrossover writes them. Each
    // band's all-pass compensation then gets both the values from before the chunk and those after
    // it.
    void runChunk (int bandCount, int slope)
    {
        const auto split2Before = published[1].load (std::memory_order_relaxed);
        const auto split3Before = published[2].load (std::memory_order_relaxed);

        crossover.processCrossover (input, chunkLength, numChannels, bandCount, true, true, slope, slope, false, bands,
                                    fadeOutBands, published);

        // One compensation pass per band, on the main side, for as many bands as were split.
        for (int k = 0; k < bandCount; ++k)
            crossover.processAllpassCompensation (bands[(size_t) k], k, chunkLength, numChannels, Crossover::Side::main,
                                                  bandCount, split2Before,
                                                  published[1].load (std::memory_order_relaxed), split3Before,
                                                  published[2].load (std::memory_order_relaxed));
    }

    Crossover crossover;
    typename Crossover::BandBuffers bands, fadeOutBands;
    typename Crossover::PublishedSplits published {};
    juce::AudioBuffer<float> input;
};

void report (benchmark::State& state)
{
    const auto frames = (double) state.iterations() * chunkLength;
    state.SetItemsProcessed ((int64_t) frames);
    state.SetBytesProcessed ((int64_t) (frames * numChannels * sizeof (float)));
    state.counters["rtf"] = benchmark::Counter (frames / sampleRate, benchmark::Counter::kIsRate);
}

template<typename Crossover>
void run (benchmark::State& state, int bandCount, int slope, Glide glide)
{
    // One chunk runs before the timed loop, so the first timed chunk starts from state left by a
    // processed chunk.
    Setup<Crossover> setup (slope);

    if (glide == Glide::harmonic)
        setup.engageHarmonic (110.0f);

    setup.runChunk (bandCount, slope);
    auto up = true;

    for (auto _ : state)
    {
        // Flipping up every iteration reverses the targets each chunk, so gliding runs keep the
        // smoothers moving.
        setup.retarget (glide, up);
        up = ! up;
        setup.runChunk (bandCount, slope);
        benchmark::DoNotOptimize (setup.bands[0].getReadPointer (0));
        // DoNotOptimize and ClobberMemory keep the band outputs from being treated as unused.
        benchmark::ClobberMemory();
    }

    report (state);
}

/** Arguments: bands (1 to 3), slope index (0 to 4). */
template<typename Crossover>
void BM_CrossoverSteady (benchmark::State& state)
{
    run<Crossover> (state, (int) state.range (0), (int) state.range (1), Glide::none);
}

/** Arguments: bands (2 or 3), slope index; both splits glide all the time. */
template<typename Crossover>
void BM_CrossoverGliding (benchmark::State& state)
{
    run<Crossover> (state, (int) state.range (0), (int) state.range (1), Glide::normal);
}

/** Four harmonic bands at 48 dB/oct; argument 1 = the splits glide all the time, 0 = steady. */
template<typename Crossover>
void BM_CrossoverHarmonic (benchmark::State& state)
{
    // Always four bands at the harmonic slope. The argument only chooses between steady and
    // gliding harmonic splits.
    run<Crossover> (state, 4, ZeroLatencyCrossover::harmonicSlope,
                    state.range (0) != 0 ? Glide::harmonic : Glide::none);
}
} // namespace

using Reference = oracle::ZeroLatencyCrossover;

// The product gives 3 band counts × 5 slope indices, or 15 rows per crossover.
BENCHMARK_TEMPLATE (BM_CrossoverSteady, ZeroLatencyCrossover)
    ->ArgNames ({ "bands", "slope" })
    ->ArgsProduct ({ { 1, 2, 3 }, { 0, 1, 2, 3, 4 } });
BENCHMARK_TEMPLATE (BM_CrossoverSteady, Reference)
    ->ArgNames ({ "bands", "slope" })
    ->ArgsProduct ({ { 1, 2, 3 }, { 0, 1, 2, 3, 4 } });
// Gliding runs only with 2 or 3 bands and slope indices 0, 2 and 4, giving 6 rows per crossover.
BENCHMARK_TEMPLATE (BM_CrossoverGliding, ZeroLatencyCrossover)
    ->ArgNames ({ "bands", "slope" })
    ->ArgsProduct ({ { 2, 3 }, { 0, 2, 4 } });
BENCHMARK_TEMPLATE (BM_CrossoverGliding, Reference)
    ->ArgNames ({ "bands", "slope" })
    ->ArgsProduct ({ { 2, 3 }, { 0, 2, 4 } });
BENCHMARK_TEMPLATE (BM_CrossoverHarmonic, ZeroLatencyCrossover)->ArgName ("gliding")->Arg (0)->Arg (1);
BENCHMARK_TEMPLATE (BM_CrossoverHarmonic, Reference)->ArgName ("gliding")->Arg (0)->Arg (1);
