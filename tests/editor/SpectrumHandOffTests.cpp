#include <gtest/gtest.h>

#include "editor/SpectrumAnalyser.h"
#include "processor/PluginProcessor.h"
#include "support/ProcessorTestUtils.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <thread>

// The processor's audio thread fills the spectrum feed while the editor's side takes blocks
// through the ready flag. Run under ThreadSanitizer (scripts/test-sanitizers.sh): any access of
// the block outside the hand-off is reported as a race.
TEST (SpectrumHandOff, ProcessorFeedsWhileTheAnalyserTakesBlocks)
{
    constexpr double sampleRate = 44100.0;
    constexpr int blockSize = 256;
    constexpr int blocksWanted = 24;

    KorvalithAudioProcessor processor;
    processor.prepareToPlay (sampleRate, blockSize);
    auto analyser = std::make_unique<SpectrumAnalyser>();

    std::atomic<bool> stop { false };
    std::atomic<int> audioBlocks { 0 };

    std::thread audioThread (
        [&]
        {
            juce::AudioBuffer<float> buffer (2, blockSize);
            juce::MidiBuffer midi;
            int64_t position = 0;

            while (! stop.load())
            {
                korvalith::test::fillSine (buffer, 1000.0, sampleRate, 0.1f, position);
                processor.processBlock (buffer, midi);
                position += blockSize;
                audioBlocks.fetch_add (1);
            }
        });

    int taken = 0;
    std::vector<int> peaks;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds (60);

    while (taken < blocksWanted && std::chrono::steady_clock::now() < deadline)
    {
        if (analyser->takeBlock (processor.analyserDataReady, processor.analyserData.data(), sampleRate))
        {
            ++taken;
            const auto& targets = analyser->getTargetSpectrum();
            peaks.push_back ((int) (std::max_element (targets.begin(), targets.end()) - targets.begin()));

            for (const auto target : targets)
                ASSERT_TRUE (target >= 0.0f && target <= 1.0f);
        }
        else
        {
            std::this_thread::yield();
        }
    }

    stop = true;
    audioThread.join();

    ASSERT_EQ (taken, blocksWanted);
    // Every block after the processor's start-up ramps is the steady 1 kHz tone.
    for (size_t i = 4; i < peaks.size(); ++i)
        EXPECT_EQ (peaks[i], 869) << "block " << i;

    // Each new block needed at least 1024 new samples.
    EXPECT_GE (audioBlocks.load() * blockSize, SpectrumAnalyser::blockSize + (blocksWanted - 1) * 1024);
}
