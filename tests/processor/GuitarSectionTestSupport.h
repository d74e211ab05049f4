#pragma once

// Shared by the guitar-section suites: a processor running only the impulse-response section,
// and a wait for the convolution engine to switch to a handed-over impulse.

#include "processor/PluginProcessor.h"
#include "support/ProcessorTestUtils.h"

#include <chrono>
#include <memory>
#include <thread>

namespace guitarTest
{
constexpr int kBlock = 256;

/** A processor with saturation and filters off, so only the impulse-response section colours the
    signal, with the given impulse choice, wet amount and level, prepared at rate. */
inline std::unique_ptr<KorvalithAudioProcessor>
makeProcessor (double rate, int impulse, bool on = true, float wet = 100.0f, float levelDb = 0.0f, bool prepare = true)
{
    auto processor = std::make_unique<KorvalithAudioProcessor>();
    using korvalith::test::setParameter;
    setParameter (*processor, "sat_on", 0.0f);
    setParameter (*processor, "filters_on", 0.0f);
    setParameter (*processor, "guitar_ir", (float) impulse);
    setParameter (*processor, "guitar_on", on ? 1.0f : 0.0f);
    setParameter (*processor, "guitar_drive", wet);
    setParameter (*processor, "guitar_level", levelDb);

    if (prepare)
        processor->prepareToPlay (rate, kBlock);

    return processor;
}

/** Processes silence in host blocks. */
inline void processSilence (KorvalithAudioProcessor& processor, int numSamples)
{
    juce::AudioBuffer<float> silence (2, numSamples);
    silence.clear();
    korvalith::test::processInBlocks (processor, silence, kBlock);
}

/**
    Processes silence (the test thread plays the audio thread) until the convolution engine runs
    an impulse of the given length, then 100 ms more so its own 50 ms crossfade has ended. The
    engine builds a handed-over impulse on its background thread; false after two seconds.
*/
inline bool waitForEngine (KorvalithAudioProcessor& processor, int expectedLength, double rate)
{
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds (2);

    while (processor.getGuitarSection().getEngineImpulseLength() != expectedLength)
    {
        if (std::chrono::steady_clock::now() > deadline)
            return false;

        processSilence (processor, kBlock);
        std::this_thread::sleep_for (std::chrono::milliseconds (1));
    }

    processSilence (processor, (int) (0.1 * rate));
    return true;
}
} // namespace guitarTest
