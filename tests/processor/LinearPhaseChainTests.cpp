#include <gtest/gtest.h>

#include "processor/PluginProcessor.h"
#include "support/ProcessorTestUtils.h"

#include <chrono>
#include <future>
#include <string>
#include <thread>

using korvalith::test::setParameter;

namespace
{
struct Setting
{
    const char* id;
    float value;
};

constexpr int kBlock = 256;

std::unique_ptr<KorvalithAudioProcessor> makeProcessor (double rate, std::initializer_list<Setting> settings)
{
    auto processor = std::make_unique<KorvalithAudioProcessor>();
    setParameter (*processor, "crossover_mode", 1.0f);
    for (const auto& s : settings)
        setParameter (*processor, s.id, s.value);
    processor->setRateAndBufferSizeDetails (rate, kBlock);
    processor->prepareToPlay (rate, kBlock);
    return processor;
}

void runBlocks (KorvalithAudioProcessor& processor, int numBlocks, uint32_t seed = 1)
{
    juce::AudioBuffer<float> buffer (2, kBlock);
    juce::MidiBuffer midi;
    for (int b = 0; b < numBlocks; ++b)
    {
        korvalith::test::fillNoise (buffer, seed + (uint32_t) b, 0.3f);
        processor.processBlock (buffer, midi);
    }
}

/** Noise through the processor; returns the largest deviation from the input delayed by delay. */
float deviationFromDelayedInput (KorvalithAudioProcessor& processor, int delay, int numSamples, uint32_t seed)
{
    juce::AudioBuffer<float> input (2, numSamples);
    korvalith::test::fillNoise (input, seed, 0.4f);
    auto output = input;
    korvalith::test::processInBlocks (processor, output, kBlock);

    float worst = 0.0f;
    for (int ch = 0; ch < 2; ++ch)
        for (int i = delay; i < numSamples; ++i)
            worst = juce::jmax (worst, std::abs (output.getSample (ch, i) - input.getSample (ch, i - delay)));
    return worst;
}

/** Bands whose saturation is a plain gain at these levels (drive 0 keeps Hard Clip linear below its
    clip point): the band sum then cannot depend on how the signal was split. */
const std::initializer_list<Setting> kLinearBands = {
    { "mode_1", 0.0f },  { "mode_2", 0.0f },  { "mode_3", 0.0f },
    { "drive_1", 0.0f }, { "drive_2", 0.0f }, { "drive_3", 0.0f },
};
} // namespace

//==============================================================================
// L and the alignment delays for each slope pair, as prepared and after a change at run time;
// the host hears L once the dry path has faded to it, and with saturation and filters off the
// output is then the input delayed by exactly the reported latency, bit for bit.
TEST (LinearPhaseChain, LatencyTableIsReportedAndTheDryPathMatchesIt)
{
    struct Case
    {
        int slope1, slope2, latency, full, lowPass1, lowPass2;
    };
    const Case cases[] = {
        { 0, 0, 32, 32, 0, 0 },     { 1, 1, 64, 64, 0, 0 },     { 2, 2, 127, 127, 0, 0 },
        { 3, 0, 191, 191, 0, 159 }, { 4, 1, 255, 255, 0, 191 }, { 0, 4, 255, 255, 223, 0 },
    };

    for (const double rate : { 44100.0, 48000.0 })
        for (const auto& c : cases)
        {
            SCOPED_TRACE (std::to_string (rate) + " Hz, slopes " + std::to_string (c.slope1) + "/"
                          + std::to_string (c.slope2));
            const std::array<int, 3> delays { c.full, c.lowPass1, c.lowPass2 };

            auto prepared = makeProcessor (rate, { { "slope_1", (float) c.slope1 },
                                                   { "slope_2", (float) c.slope2 },
                                                   { "sat_on", 0.0f },
                                                   { "filters_on", 0.0f } });
            EXPECT_EQ (prepared->getLatencySamples(), c.latency);
            EXPECT_EQ (prepared->getLinearPhaseCrossover().getAlignmentDelays(), delays);
            EXPECT_EQ (deviationFromDelayedInput (*prepared, c.latency, 2048, 3), 0.0f);

            // The same pair reached from the default slopes while running.
            auto changed = makeProcessor (rate, { { "sat_on", 0.0f }, { "filters_on", 0.0f } });
            setParameter (*changed, "slope_1", (float) c.slope1);
            setParameter (*changed, "slope_2", (float) c.slope2);
            runBlocks (*changed, 1);
            changed->handleAsyncUpdate(); // designs the requested kernels
            runBlocks (*changed, 8);      // picks them up; the dry path fades over 20 ms
            changed->handleAsyncUpdate(); // reports the latency
            EXPECT_EQ (changed->getLatencySamples(), c.latency);
            EXPECT_EQ (changed->getLinearPhaseCrossover().getAlignmentDelays(), delays);
            EXPECT_EQ (deviationFromDelayedInput (*changed, c.latency, 2048, 4), 0.0f);
        }
}

// The bands as the chain forms them: soloing a band whose saturation is bypassed plays that band
// unchanged. For one, two and three bands, the soloed bands add up to the input delayed by L
// (float rounding of the band differences only). Slopes 6 and 48 dB/oct: L = 255, low-pass 1
// aligned by 223.
TEST (LinearPhaseChain, SoloedBandsSumToTheDelayedInput)
{
    const int latency = 255;
    const int total = 8192;
    juce::AudioBuffer<float> input (2, total);
    korvalith::test::fillNoise (input, 5, 0.4f);

    for (int bands = 1; bands <= 3; ++bands)
    {
        SCOPED_TRACE (std::to_string (bands) + " bands");
        juce::AudioBuffer<float> sum (2, total);
        sum.clear();

        for (int band = 1; band <= bands; ++band)
        {
            auto processor = makeProcessor (48000.0, { { "bands", (float) bands },
                                                       { "slope_1", 0.0f },
                                                       { "slope_2", 4.0f },
                                                       { "solo", 1.0f },
                                                       { "filters_on", 0.0f },
                                                       { "bypass_1", 1.0f },
                                                       { "bypass_2", 1.0f },
                                                       { "bypass_3", 1.0f } });
            processor->setSelectedBandUi (band);
            runBlocks (*processor, 8); // the chain's 30 ms fade-in to the soloed band

            auto output = input;
            korvalith::test::processInBlocks (*processor, output, kBlock);
            for (int ch = 0; ch < 2; ++ch)
                sum.addFrom (ch, 0, output, ch, 0, total);
        }

        float worst = 0.0f;
        for (int ch = 0; ch < 2; ++ch)
            for (int i = latency; i < total; ++i)
                worst = juce::jmax (worst, std::abs (sum.getSample (ch, i) - input.getSample (ch, i - latency)));
        EXPECT_LE (worst, 1.0e-6f);
    }
}

// A kernel-length change that lands while a crossover-mode crossfade runs: the crossfade's old
// side (the zero-latency bands) must not be touched by the linear-phase band formation. With
// transparent bands and L unchanged, the output cannot depend on whether the kernels change.
TEST (LinearPhaseChain, KernelCrossfadeLeavesAModeCrossfadeAlone)
{
    // Both end at slopes 36/48 in zero latency; only the first still holds order-254 kernels.
    auto changing = makeProcessor (48000.0, kLinearBands);
    auto steady = makeProcessor (48000.0, kLinearBands);

    for (auto* processor : { changing.get(), steady.get() })
    {
        setParameter (*processor, "crossover_mode", 0.0f);
        setParameter (*processor, "slope_2", 4.0f);
    }
    setParameter (*steady, "slope_1", 3.0f);
    steady->prepareToPlay (48000.0, kBlock);
    changing->prepareToPlay (48000.0, kBlock);
    setParameter (*changing, "slope_1", 3.0f);

    juce::AudioBuffer<float> silence (2, kBlock);
    juce::MidiBuffer midi;
    for (int b = 0; b < 16; ++b) // silence while the zero-latency slope fade settles
    {
        silence.clear();
        changing->processBlock (silence, midi);
        silence.clear();
        steady->processBlock (silence, midi);
    }

    ASSERT_EQ (changing->getLinearPhaseCrossover().getKernelOrders()[0], 254);
    ASSERT_EQ (steady->getLinearPhaseCrossover().getKernelOrders()[0], 382);

    juce::AudioBuffer<float> a (2, kBlock), b (2, kBlock);
    float worst = 0.0f;
    bool overlapped = false;

    for (int block = 0; block < 12; ++block)
    {
        if (block == 0)
            for (auto* processor : { changing.get(), steady.get() })
                setParameter (*processor, "crossover_mode", 1.0f);

        korvalith::test::fillNoise (a, 40 + (uint32_t) block, 0.3f);
        b.makeCopyOf (a);
        changing->processBlock (a, midi);
        steady->processBlock (b, midi);

        overlapped = overlapped
                     || (changing->isCrossoverModeCrossfadeActive()
                         && changing->getLinearPhaseCrossover().isOutputCrossfadeActive());

        for (int ch = 0; ch < 2; ++ch)
            for (int i = 0; i < kBlock; ++i)
                worst = juce::jmax (worst, std::abs (a.getSample (ch, i) - b.getSample (ch, i)));

        if (block == 0)
        {
            changing->handleAsyncUpdate();
            steady->handleAsyncUpdate();
        }
    }

    EXPECT_TRUE (overlapped) << "the kernel crossfade ran inside the mode crossfade";
    EXPECT_EQ (changing->getLinearPhaseCrossover().getKernelOrders()[0], 382);
    EXPECT_LE (worst, 1.0e-6f);
}

//==============================================================================
// Kernels are designed only when the message thread runs its update; a thread holding the
// hand-off lock never holds up processBlock, which picks the kernels up once the lock is free.
TEST (LinearPhaseChain, DesignStaysOffTheAudioThreadAndABusyLockNeverBlocks)
{
    auto processor = makeProcessor (48000.0, {});
    setParameter (*processor, "slope_1", 4.0f);
    runBlocks (*processor, 16);
    EXPECT_TRUE (processor->isLinearPhaseRedesignPending());
    EXPECT_EQ (processor->getLinearPhaseCrossover().getKernelOrders()[0], 254);

    processor->handleAsyncUpdate();
    EXPECT_FALSE (processor->isLinearPhaseRedesignPending());
    EXPECT_TRUE (processor->getLinearPhaseCrossover().areKernelsPending());

    std::promise<void> locked, release;
    std::thread holder (
        [&]
        {
            const juce::SpinLock::ScopedLockType lock (processor->getLinearPhaseCrossover().getKernelLock());
            locked.set_value();
            release.get_future().wait();
        });
    locked.get_future().wait();

    auto audio = std::async (std::launch::async, [&] { runBlocks (*processor, 4); });
    const bool returned = audio.wait_for (std::chrono::seconds (5)) == std::future_status::ready;
    release.set_value();
    holder.join();
    audio.wait();

    ASSERT_TRUE (returned) << "processBlock waited for the kernel lock";
    EXPECT_EQ (processor->getLinearPhaseCrossover().getKernelOrders()[0], 254);

    runBlocks (*processor, 1);
    EXPECT_EQ (processor->getLinearPhaseCrossover().getKernelOrders()[0], 510);
    EXPECT_TRUE (processor->getLinearPhaseCrossover().isOutputCrossfadeActive());
}

// A split move glides the taps over 30 ms in per-block steps without an output crossfade.
TEST (LinearPhaseChain, SplitMoveGlidesTheTaps)
{
    auto processor = makeProcessor (48000.0, {});
    setParameter (*processor, "cross_1", 300.0f);
    runBlocks (*processor, 1);
    processor->handleAsyncUpdate();

    const float step = (float) kBlock / (0.03f * 48000.0f);
    for (int b = 1; b * step < 1.0f; ++b)
    {
        runBlocks (*processor, 1);
        EXPECT_NEAR (processor->getLinearPhaseCrossover().getTapGlidePosition(), (float) b * step, 1.0e-5f);
        EXPECT_FALSE (processor->getLinearPhaseCrossover().isOutputCrossfadeActive());
    }
    runBlocks (*processor, 1);
    EXPECT_EQ (processor->getLinearPhaseCrossover().getTapGlidePosition(), 1.0f);
    EXPECT_EQ (processor->getLatencySamples(), 127);
}

// A state restore designs from the restored splits and slopes, not from the last request.
TEST (LinearPhaseChain, StateRestoreDesignsFromTheRestoredValues)
{
    KorvalithAudioProcessor source;
    setParameter (source, "crossover_mode", 1.0f);
    setParameter (source, "cross_1", 1000.0f);
    setParameter (source, "slope_1", 4.0f);

    auto processor = makeProcessor (48000.0, {});
    runBlocks (*processor, 2);
    ASSERT_TRUE (processor->replaceStateWithMigration (source.valueTreeState.copyState()));
    EXPECT_EQ (processor->getRequestedSplits()[0], 1000.0f);

    processor->handleAsyncUpdate();
    runBlocks (*processor, 1); // picks up what the update designed
    EXPECT_EQ (processor->getLinearPhaseCrossover().getKernelOrders()[0], 510);
}
