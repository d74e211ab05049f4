// Oversampling up and down by 8 (three 2x stages), stereo 512-sample chunks: the framework's FIR
// and IIR half-band oversamplers and the kernels that give their output (polyphase FIR with the
// widest kernels the processor has, or sse2:1 for the SSE2 ones; all-pass IIR with both branches
// of both channels in SSE lanes, one oversampler at a time or several side by side).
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

// Three bands' oversamplers (8x IIR, stereo 512-sample chunks): one by one (group:0) or through the
// grouped calls (group:1) with the routines of the given width (lanes: 0 several SSE registers,
// 1 AVX2, 2 AVX-512). Items are base-rate frames of all three bands.
void BM_OversamplerHalfBandIirThreeBands (benchmark::State& state)
{
    constexpr int bands = 3;
    const auto grouped = state.range (0) != 0;
    const auto widest = (HalfBandIirOversampler::GroupKernels) state.range (1);

    if (HalfBandIirOversampler::limitGroupKernels (widest) != widest)
    {
        state.SkipWithError ("this processor lacks the instruction set");
        return;
    }

    HalfBandIirOversampler oversamplers[bands];
    HalfBandIirOversampler* group[bands];
    const auto input = makeInput();
    juce::AudioBuffer<float> work[bands];
    juce::dsp::AudioBlock<float> blocks[bands];
    juce::dsp::AudioBlock<const float> inputs[bands];
    juce::dsp::AudioBlock<float> upsampled[bands];

    for (int b = 0; b < bands; ++b)
    {
        oversamplers[b].prepare (numChannels, 3, chunkLength);
        group[b] = &oversamplers[b];
        work[b].setSize (numChannels, chunkLength);
        blocks[b] = juce::dsp::AudioBlock<float> (work[b]);
        inputs[b] = blocks[b];
    }

    for (auto _ : state)
    {
        for (auto& w : work)
            w.makeCopyOf (input, true);

        if (grouped)
        {
            HalfBandIirOversampler::processSamplesUpGroup (group, inputs, upsampled, bands);
            benchmark::DoNotOptimize (upsampled[0].getChannelPointer (0));
            HalfBandIirOversampler::processSamplesDownGroup (group, blocks, bands);
        }
        else
        {
            for (int b = 0; b < bands; ++b)
            {
                upsampled[b] = oversamplers[b].processSamplesUp (inputs[b]);
                benchmark::DoNotOptimize (upsampled[b].getChannelPointer (0));
            }

            for (int b = 0; b < bands; ++b)
                oversamplers[b].processSamplesDown (blocks[b]);
        }

        benchmark::DoNotOptimize (work[0].getReadPointer (0));
        benchmark::ClobberMemory();
    }

    HalfBandIirOversampler::limitGroupKernels (HalfBandIirOversampler::GroupKernels::avx512);
    state.SetItemsProcessed ((int64_t) state.iterations() * chunkLength * bands);
}
} // namespace

BENCHMARK (BM_OversamplerFramework)->ArgName ("iir")->Arg (0)->Arg (1);
BENCHMARK (BM_OversamplerHalfBandFir)->ArgName ("sse2")->Arg (0)->Arg (1);
BENCHMARK (BM_OversamplerHalfBandIir);
BENCHMARK (BM_OversamplerHalfBandIirThreeBands)
    ->ArgNames ({ "group", "lanes" })
    ->Args ({ 0, 2 })
    ->Args ({ 1, 0 })
    ->Args ({ 1, 1 })
    ->Args ({ 1, 2 });
