// Linear-phase crossover: three bands of one chunk at each kernel order, steady, while the taps
// glide, and during the output crossfade of a length change; and the message-thread design of
// one redesign (two kernels). "rtf" is seconds of stereo 48 kHz audio processed per CPU second.
// The "Reference" rows run the frozen copy of the splitter from before its filter loop was widened.

#include "dsp/LinearPhaseCrossover.h"
#include "dsp/oracle/LinearPhaseCrossover.h"

#include <benchmark/benchmark.h>

namespace
{
constexpr double sampleRate = 48000.0;
constexpr int chunkLength = 512;
constexpr int numChannels = 2;

enum class Transition
{
    none,
    glide,    // a split move in every chunk: the taps interpolate once per chunk
    crossfade // the old kernels run alongside the new ones in every chunk
};

template<typename Crossover>
struct Setup
{
    explicit Setup (int slope)
    {
        crossover.prepare ({ sampleRate, (juce::uint32) chunkLength, (juce::uint32) numChannels }, 250.0f, 2500.0f,
                           slope, slope);

        for (auto& buffer : bands)
            buffer.setSize (numChannels, chunkLength);

        input.setSize (numChannels, chunkLength);
        juce::Random random (1);

        for (int c = 0; c < numChannels; ++c)
            for (int i = 0; i < chunkLength; ++i)
                input.setSample (c, i, random.nextFloat() * 2.0f - 1.0f);
    }

    /** Hands over kernels for the next chunk: same length for a glide, the other length for a crossfade. */
    void handOver (Transition transition, int slope, bool up)
    {
        const int otherSlope = slope == 0 ? 1 : slope - 1;
        const int nextSlope = transition == Transition::crossfade && up ? otherSlope : slope;
        crossover.requestRedesign (up ? 300.0f : 250.0f, 2500.0f, nextSlope, nextSlope);
        crossover.designRequestedKernels();
    }

    void runChunk()
    {
        crossover.pickUpKernels();
        crossover.advanceTapGlide (chunkLength);
        crossover.process (input, chunkLength, numChannels, 3, bands, true);
    }

    Crossover crossover;
    typename Crossover::BandBuffers bands;
    juce::AudioBuffer<float> input;
};

void report (benchmark::State& state)
{
    const auto frames = (double) state.iterations() * chunkLength;
    state.SetItemsProcessed ((int64_t) frames);
    state.counters["rtf"] = benchmark::Counter (frames / sampleRate, benchmark::Counter::kIsRate);
}

template<typename Crossover>
void run (benchmark::State& state, int slope, Transition transition)
{
    Setup<Crossover> setup (slope);
    setup.runChunk();
    auto up = true;

    for (auto _ : state)
    {
        if (transition != Transition::none)
        {
            // The design belongs to the message thread: not timed.
            state.PauseTiming();
            setup.handOver (transition, slope, up);
            up = ! up;
            state.ResumeTiming();
        }

        setup.runChunk();
        benchmark::DoNotOptimize (setup.bands[0].getReadPointer (0));
        benchmark::ClobberMemory();
    }

    report (state);
}

/** Three bands steady; argument: slope index 0 to 4 (orders 64, 128, 254, 382, 510). */
template<typename Crossover>
void BM_LinearPhaseThreeBands (benchmark::State& state)
{
    run<Crossover> (state, (int) state.range (0), Transition::none);
}

/** Three bands with a pick-up and tap glide in every chunk. */
template<typename Crossover>
void BM_LinearPhaseThreeBandsGliding (benchmark::State& state)
{
    run<Crossover> (state, (int) state.range (0), Transition::glide);
}

/** Three bands with a length change, so an output crossfade, in every chunk. */
template<typename Crossover>
void BM_LinearPhaseThreeBandsCrossfading (benchmark::State& state)
{
    run<Crossover> (state, (int) state.range (0), Transition::crossfade);
}

/** One redesign on the message thread: request, two kernels designed and handed over. */
void BM_LinearPhaseRedesign (benchmark::State& state)
{
    const auto slope = (int) state.range (0);
    LinearPhaseCrossover crossover;
    crossover.prepare ({ sampleRate, (juce::uint32) chunkLength, (juce::uint32) numChannels }, 250.0f, 2500.0f, slope,
                       slope);
    auto up = true;

    for (auto _ : state)
    {
        crossover.requestRedesign (up ? 300.0f : 250.0f, 2500.0f, slope, slope);
        up = ! up;
        benchmark::DoNotOptimize (crossover.designRequestedKernels());
    }
}
} // namespace

using Reference = oracle::LinearPhaseCrossover;

BENCHMARK_TEMPLATE (BM_LinearPhaseThreeBands, LinearPhaseCrossover)->ArgName ("slope")->DenseRange (0, 4);
BENCHMARK_TEMPLATE (BM_LinearPhaseThreeBands, Reference)->ArgName ("slope")->DenseRange (0, 4);
BENCHMARK_TEMPLATE (BM_LinearPhaseThreeBandsGliding, LinearPhaseCrossover)->ArgName ("slope")->Arg (2)->Arg (4);
BENCHMARK_TEMPLATE (BM_LinearPhaseThreeBandsGliding, Reference)->ArgName ("slope")->Arg (2)->Arg (4);
BENCHMARK_TEMPLATE (BM_LinearPhaseThreeBandsCrossfading, LinearPhaseCrossover)->ArgName ("slope")->Arg (2)->Arg (4);
BENCHMARK_TEMPLATE (BM_LinearPhaseThreeBandsCrossfading, Reference)->ArgName ("slope")->Arg (2)->Arg (4);
BENCHMARK (BM_LinearPhaseRedesign)->ArgName ("slope")->DenseRange (0, 4)->Unit (benchmark::kMicrosecond);
