// The editor's spectrum tick: one block analysed (16384-point transform, 1536 display points,
// smoothing across points), one display step and the curve rebuilt; the editor's timer runs
// one every 16 ms.

#include "editor/SpectrumAnalyser.h"

#include <benchmark/benchmark.h>

#include <atomic>
#include <memory>
#include <vector>

namespace
{
std::vector<float> noiseBlock()
{
    juce::Random random (3);
    std::vector<float> block ((size_t) SpectrumAnalyser::blockSize);
    for (auto& sample : block)
        sample = 0.5f * (2.0f * random.nextFloat() - 1.0f);
    return block;
}

/** A tick that takes a new block, as when the feed delivers one per timer period. */
void spectrumTickWithBlock (benchmark::State& state)
{
    auto analyser = std::make_unique<SpectrumAnalyser>();
    const auto block = noiseBlock();
    std::atomic<bool> ready { true };

    for (auto _ : state)
    {
        ready.store (true, std::memory_order_release);
        analyser->takeBlock (ready, block.data(), 48000.0);
        analyser->advanceDisplay();
        analyser->updateCurve (1900.0f, 1000.0f);
        benchmark::DoNotOptimize (analyser->getPath().getBounds());
    }
}

/** A tick without a new block: the display step and the curve only. */
void spectrumTickWithoutBlock (benchmark::State& state)
{
    auto analyser = std::make_unique<SpectrumAnalyser>();
    const auto block = noiseBlock();
    analyser->analyse (block.data(), 48000.0);

    for (auto _ : state)
    {
        analyser->advanceDisplay();
        analyser->updateCurve (1900.0f, 1000.0f);
        benchmark::DoNotOptimize (analyser->getPath().getBounds());
    }
}
} // namespace

BENCHMARK (spectrumTickWithBlock)->Unit (benchmark::kMicrosecond);
BENCHMARK (spectrumTickWithoutBlock)->Unit (benchmark::kMicrosecond);
