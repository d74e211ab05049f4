// The editor's spectrum tick: one block analysed (16384-point transform, 1536 display points,
// smoothing across points), one display step and the curve rebuilt; the editor's timer runs
// one every 16 ms.

#include "editor/PluginEditor.h"
#include "editor/SpectrumAnalyser.h"
#include "processor/PluginProcessor.h"

#include <benchmark/benchmark.h>

#include <atomic>
#include <cstdlib>
#include <memory>
#include <vector>

/** The editor lets its test access struct reach the timer; this tool ticks it the same way. */
struct EditorTestAccess
{
    static void tick (KorvalithAudioProcessorEditor& editor) { editor.timerCallback(); }
};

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
/** One full paint of the editor into an image at a UI scale (1 = 100 %, 1.5 = 150 %), with a
    spectrum, three bands and the filters on. */
void editorPaint (benchmark::State& state)
{
    static const juce::ScopedJuceInitialiser_GUI gui;

    // The editor lists the user's presets: give it an empty home of its own.
    const auto home = juce::File::getSpecialLocation (juce::File::tempDirectory)
                          .getNonexistentChildFile ("korvalith-bench-home", "", false);
    (void) home.createDirectory();
    const auto previousHome = juce::SystemStats::getEnvironmentVariable ("HOME", {});
    ::setenv ("HOME", home.getFullPathName().toRawUTF8(), 1);
    const auto scale = (float) state.range (0) / 100.0f;

    KorvalithAudioProcessor processor;
    for (const auto& [id, value] :
         { std::pair<const char*, float> { "bands", 3.0f }, { "filters_on", 1.0f }, { "dynamics_2", 20.0f } })
        if (auto* parameter = processor.valueTreeState.getParameter (id))
            parameter->setValueNotifyingHost (parameter->convertTo0to1 (value));

    auto editor = std::make_unique<KorvalithAudioProcessorEditor> (processor);
    const auto block = noiseBlock();
    std::copy (block.begin(), block.end(), processor.analyserData.begin());
    processor.analyserDataReady.store (true);
    for (int tick = 0; tick < 30; ++tick)
        EditorTestAccess::tick (*editor);

    juce::Image image (juce::Image::ARGB, juce::roundToInt (1900 * scale), juce::roundToInt (1000 * scale), true);

    for (auto _ : state)
    {
        juce::Graphics g (image);
        g.addTransform (juce::AffineTransform::scale (scale));
        editor->paintEntireComponent (g, true);
    }

    processor.editorBeingDeleted (editor.get());
    editor.reset();
    ::setenv ("HOME", previousHome.toRawUTF8(), 1);
    home.deleteRecursively();
}
} // namespace

BENCHMARK (spectrumTickWithBlock)->Unit (benchmark::kMicrosecond);
BENCHMARK (spectrumTickWithoutBlock)->Unit (benchmark::kMicrosecond);
BENCHMARK (editorPaint)->Arg (100)->Arg (150)->Unit (benchmark::kMicrosecond);
