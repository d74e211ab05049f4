#include <gtest/gtest.h>

#include "tests/dsp/ImpulseFileSupport.h"
#include "tests/processor/GuitarSectionTestSupport.h"

#include <atomic>
#include <cmath>
#include <thread>

using namespace guitarTest;
using korvalith::test::fillNoise;
using korvalith::test::setParameter;

/** Impulses loaded again and again on one thread (custom files and factory choices, as the editor
    and the asynchronous update do) while another thread processes audio through the section
    without pause. Run under ThreadSanitizer by the sanitizer script: no race, no deadlock, and
    the output stays finite. */
TEST (GuitarSectionThreads, LoadingImpulsesWhileAnotherThreadProcesses)
{
    constexpr double rate = 48000.0;
    impulseFiles::ScratchFolder scratch;

    juce::StringArray files;
    for (int i = 0; i < 2; ++i)
    {
        const auto file = scratch.file ("ir" + juce::String (i) + ".wav");
        ASSERT_TRUE (
            impulseFiles::writeFile (file, 1 + i, 44100.0, 3000 + 1000 * i, 24, impulseFiles::decayingImpulse));
        files.add (file.getFullPathName());
    }

    auto processor = makeProcessor (rate, 0);

    std::atomic<bool> stop { false };
    std::atomic<int> blocks { 0 };
    std::atomic<bool> finite { true };

    std::thread audio (
        [&]
        {
            juce::AudioBuffer<float> block (2, kBlock);
            juce::MidiBuffer midi;

            for (uint32_t i = 0; ! stop.load(); ++i)
            {
                fillNoise (block, i);
                processor->processBlock (block, midi);

                if (! std::isfinite (block.getMagnitude (0, kBlock)))
                    finite = false;

                ++blocks;
            }
        });

    constexpr int rounds = 24;

    for (int round = 0; round < rounds; ++round)
    {
        switch (round % 3)
        {
            case 0:
                EXPECT_TRUE (processor->loadCustomImpulseResponse (files[round % 2]));
                break;
            default:
                setParameter (*processor, "guitar_ir", (float) (round % 3 - 1));
                processor->handleAsyncUpdate();
                break;
        }

        EXPECT_GE (processor->getImpulseResponseLatency(), 0);

        // Let the audio thread take some of the impulses, and miss others.
        if (round % 2 == 0)
        {
            const int until = blocks.load() + 2;
            while (blocks.load() < until)
                std::this_thread::yield();
        }
    }

    stop = true;
    audio.join();

    EXPECT_TRUE (finite.load());
    EXPECT_GT (blocks.load(), rounds);
}
