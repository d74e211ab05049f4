// Oversampling up and down by 8 (three 2x stages), stereo 512-sample chunks: the framework's FIR
// and IIR half-band oversamplers and the kernels that give their output (polyphase FIR with the
// widest kernels the processor has, or sse2:1 for the SSE2 ones; all-pass IIR with both branches
// of both channels in SSE lanes).
// "rtf" is seconds of stereo 48 kHz audio processed per CPU second (the real-time factor).

#include "dsp/HalfBandFirOversampler.h"
#include "dsp/HalfBandIirOversampler.h"

#include <benchmark/benchmark.h>

namespace
{
constexpr double sampleRate = 48000.0;
constexpr int chunkLength = 512;
constexpr int numChannels = 2;

juce::AudioBuffer<float> makeInput()
{
    juce::AudioBuffer<float> input (numChannels, chunkLength);
    juce::Random random (1);

    for (int c = 0; c < numChannels; ++c)
        for (int i = 0; i < chunkLength; ++i)
            input.setSample (c, i, random.nextFloat() * 2.0f - 1.0f);

    return input;
}

template<typename Oversampler>
void runUpDown (benchmark::State& state, Oversampler& oversampler)
{
    const auto input = makeInput();
    juce::AudioBuffer<float> work (numChannels, chunkLength);

    for (auto _ : state)
    {
        work.makeCopyOf (input, true);
        juce::dsp::AudioBlock<float> block (work);
        auto up = oversampler.processSamplesUp (block);
        benchmark::DoNotOptimize (up.getChannelPointer (0));
        oversampler.processSamplesDown (block);
        benchmark::DoNotOptimize (work.getReadPointer (0));
        benchmark::ClobberMemory();
    }

    const auto frames = (double) state.iterations() * chunkLength;
    state.SetItemsProcessed ((int64_t) frames);
    state.counters["rtf"] = benchmark::Counter (frames / sampleRate, benchmark::Counter::kIsRate);
}

void BM_OversamplerFramework (benchmark::State& state)
{
    const auto type = state.range (0) == 0 ? juce::dsp::Oversampling<float>::filterHalfBandFIREquiripple
                                           : juce::dsp::Oversampling<float>::filterHalfBandPolyphaseIIR;
    juce::dsp::Oversampling<float> oversampler (numChannels, 3, type, true, true);
    oversampler.initProcessing (chunkLength);
    oversampler.reset();
    runUpDown (state, oversampler);
}

void BM_OversamplerHalfBandFir (benchmark::State& state)
{
    HalfBandFirOversampler oversampler;
    oversampler.useBaselineKernels (state.range (0) != 0);
    oversampler.prepare (numChannels, 3, chunkLength);
    runUpDown (state, oversampler);
}

void BM_OversamplerHalfBandIir (benchmark::State& state)
{
    HalfBandIirOversampler oversampler;
    oversampler.prepare (numChannels, 3, chunkLength);
    runUpDown (state, oversampler);
}
} // namespace

BENCHMARK (BM_OversamplerFramework)->ArgName ("iir")->Arg (0)->Arg (1);
BENCHMARK (BM_OversamplerHalfBandFir)->ArgName ("sse2")->Arg (0)->Arg (1);
BENCHMARK (BM_OversamplerHalfBandIir);
