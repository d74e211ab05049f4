// Harmonic bias: one second of 48 kHz stereo in 512-sample chunks with the bias working at 50 %.
// "share" is its CPU time as a fraction of the audio's duration.

#include "dsp/HarmonicBias.h"

#include <benchmark/benchmark.h>

#include <cmath>

namespace
{
constexpr double sampleRate = 48000.0;
constexpr int chunkLength = 512;

void harmonicBiasOneSecond (benchmark::State& state)
{
    const int numSamples = (int) sampleRate;
    juce::AudioBuffer<float> source (2, numSamples);
    for (int i = 0; i < numSamples; ++i)
        for (int channel = 0; channel < 2; ++channel)
            source.setSample (channel, i, 0.5f * (float) std::sin (6.283185307179586 * 110.0 * i / sampleRate));

    juce::AudioBuffer<float> work (2, numSamples);
    HarmonicBias bias;
    bias.prepare (sampleRate);

    for (auto _ : state)
    {
        state.PauseTiming();
        work.makeCopyOf (source, true);
        state.ResumeTiming();

        for (int start = 0; start + chunkLength <= numSamples; start += chunkLength)
        {
            juce::AudioBuffer<float> chunk (work.getArrayOfWritePointers(), 2, start, chunkLength);
            bias.process (chunk, chunkLength, 2, 0.5f, 110.0f);
        }

        benchmark::DoNotOptimize (work.getReadPointer (0));
    }

    state.counters["share"] =
        benchmark::Counter ((double) state.iterations(), benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}
} // namespace

BENCHMARK (harmonicBiasOneSecond)->Unit (benchmark::kMillisecond);
