#include <gtest/gtest.h>

#include "processor/PluginProcessor.h"
#include "support/ProcessorTestUtils.h"

#include <string>

using korvalith::test::setParameter;

namespace
{
constexpr double kRate = 48000.0;
constexpr int kBlock = 256;

void runBlock (KorvalithAudioProcessor& processor, uint32_t seed)
{
    juce::AudioBuffer<float> buffer (2, kBlock);
    korvalith::test::fillNoise (buffer, seed, 0.3f);
    juce::MidiBuffer midi;
    processor.processBlock (buffer, midi);
}
} // namespace

TEST (LinearPhaseKernelFade, AdvancesOnlyWhereLinearPhaseIsTheModeInUse)
{
    // A kernel of a new length fades in at the output over 30 ms: n / (0.03 x rate) per chunk
    // from the chunk that picks it up. The fade moves in every chunk that linear phase is the
    // mode in use, also while a 20 ms crossover-mode crossfade from zero latency covers it; on the
    // old side of a crossfade away from linear phase it waits where it is.
    const float step = (float) kBlock / (float) (0.03 * kRate);

    struct Case
    {
        const char* what;
        bool towardsLinearPhase;
    };

    for (const auto& c :
         { Case { "zero latency to linear phase", true }, Case { "linear phase to zero latency", false } })
    {
        SCOPED_TRACE (c.what);
        auto processor = std::make_unique<KorvalithAudioProcessor>();
        setParameter (*processor, "crossover_mode", c.towardsLinearPhase ? 0.0f : 1.0f);
        setParameter (*processor, "slope_1", 2.0f);
        setParameter (*processor, "slope_2", 4.0f);
        processor->prepareToPlay (kRate, kBlock);

        for (uint32_t b = 0; b < 8; ++b)
            runBlock (*processor, b);

        // Kernel 1 goes from order 254 to 382: a change of length.
        setParameter (*processor, "slope_1", 3.0f);
        if (c.towardsLinearPhase)
            setParameter (*processor, "crossover_mode", 1.0f);

        runBlock (*processor, 20); // asks for the design
        processor->handleAsyncUpdate();
        runBlock (*processor, 21); // picks the kernels up and fades one chunk

        const auto& kernels = processor->getLinearPhaseCrossover();
        ASSERT_TRUE (kernels.isOutputCrossfadeActive());
        ASSERT_EQ (kernels.getKernelOrders()[0], 382);
        ASSERT_NEAR (kernels.getOutputCrossfadePosition(), step, 1.0e-6f);

        if (! c.towardsLinearPhase)
            setParameter (*processor, "crossover_mode", 0.0f);

        int chunksInModeFade = 0;

        for (int b = 2; b <= 5; ++b)
        {
            chunksInModeFade += processor->isCrossoverModeCrossfadeActive() ? 1 : 0;
            runBlock (*processor, 20 + (uint32_t) b);

            const float expected = c.towardsLinearPhase ? juce::jmin (1.0f, (float) b * step) : step;
            EXPECT_NEAR (kernels.getOutputCrossfadePosition(), expected, 1.0e-5f) << "chunk " << b;
        }

        EXPECT_GE (chunksInModeFade, 2); // the mode crossfade did overlap the kernel fade
    }
}
