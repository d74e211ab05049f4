/*
 * Tests the crossover inside the whole processor chain, and the latency reporting that comes with
 * oversampling. Each test builds a prepared processor through the shared helpers, renders sines,
 * noise or a three-tone mix in blocks, and then checks the result. The checks compare levels in
 * decibels against a second processor, compare samples exactly against the input, or track the
 * largest sample-to-sample step. Every processor is created fresh, so no filter state carries over
 * between cases except where a test reuses one on purpose.
 */
#include <gtest/gtest.h>

#include "processor/PluginProcessor.h"
#include "support/AllocationCounter.h"
#include "support/ProcessorTestUtils.h"

#include <cmath>

using korvalith::test::setParameter;

namespace
{
using Setting = korvalith::test::ParameterSetting;

// All tests here run at 48 kHz. At this rate the 24000-sample buffers in sineLevel last half a
// second.
constexpr double kRate = 48000.0;
constexpr int kBlock = 256;

// Fixes the rate and block size so that each test only states its parameter settings.
std::unique_ptr<KorvalithAudioProcessor> makeProcessor (std::initializer_list<Setting> settings)
{
    return korvalith::test::makePreparedProcessor (settings, kRate, kBlock);
}

// RMS over the half-open range [start, end) of one channel, accumulated in double. If end equals
// start, the division gives NaN.
double rms (const juce::AudioBuffer<float>& buffer, int channel, int start, int end)
{
    double sum = 0.0;
    for (int i = start; i < end; ++i)
        sum += (double) buffer.getSample (channel, i) * buffer.getSample (channel, i);
    return std::sqrt (sum / (double) (end - start));
}

// A ratio of 0.5 gives about -6.02 dB, and a ratio of zero gives minus infinity.
double decibels (double ratio)
{
    return 20.0 * std::log10 (ratio);
}

/** Renders a sine of the given frequency through a processor and returns its steady-state RMS. */
double sineLevel (KorvalithAudioProcessor& processor, double frequency, float amplitude = 0.25f)
{
    juce::AudioBuffer<float> buffer (2, 24000);
    korvalith::test::fillSine (buffer, frequency, kRate, amplitude);
    korvalith::test::processInBlocks (processor, buffer, kBlock);
    // Only channel 0 is measured, and only the second half. Skipping the first 12000 samples (250
    // ms) lets the filter transients die away.
    return rms (buffer, 0, 12000, 24000);
}
} // namespace

//==============================================================================
TEST (CrossoverInChain, SoloOfTheMiddleBandKeepsItsRangeOnly)
{
    struct Case
    {
        double frequency;
        bool inBand;
    };
    // 1000 Hz is expected to pass the soloed band untouched. 100 Hz and 10 kHz lie outside it and
    // must be at least 25 dB down.
    const Case cases[] = { { 1000.0, true }, { 100.0, false }, { 10000.0, false } };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.frequency);
        // Both processors are rebuilt for each frequency so that every measurement starts from
        // silence.
        auto full = makeProcessor ({});
        auto soloed = makeProcessor ({ { "solo", 1.0f } });
        soloed->setSelectedBandUi (2);

        // Compares the soloed output with the full chain at the same frequency. The in-band case
        // must stay within 1 dB, for example a ratio of 1.0 gives 0 dB.
        const double difference = decibels (sineLevel (*soloed, c.frequency) / sineLevel (*full, c.frequency));
        if (c.inBand)
            EXPECT_NEAR (difference, 0.0, 1.0);
        else
            EXPECT_LE (difference, -25.0);
    }
}

TEST (CrossoverInChain, TransparentBandsSumToAnAllPass)
{
    // Hard Clip at drive 0 on a quiet signal is linear and level-compensated, so what the chain
    // does to the spectrum is the crossover's band sum: an all-pass, unit energy at every
    // frequency, with the phase turned.
    for (const int bands : { 2, 3 })
    {
        // The slope parameter is set by its choice index, and every index from 0 to 4 is covered.
        for (const int slope : { 0, 1, 2, 3, 4 })
        {
            SCOPED_TRACE ("bands " + std::to_string (bands) + ", slope " + std::to_string (slope));
            auto processor = makeProcessor ({ { "bands", (float) bands },
                                              { "slope_1", (float) slope },
                                              { "slope_2", (float) slope },
                                              { "mode_1", 0.0f },
                                              { "mode_2", 0.0f },
                                              { "mode_3", 0.0f },
                                              { "filters_on", 0.0f } });

            for (const double frequency : { 60.0, 250.0, 700.0, 2500.0, 6000.0 })
            {
                // The reference has saturation and filters off, so the comparison isolates the
                // band split. The tested processor is reused across frequencies, and only the
                // steady-state half of each render is measured.
                auto reference = makeProcessor ({ { "sat_on", 0.0f }, { "filters_on", 0.0f } });
                const double gain =
                    decibels (sineLevel (*processor, frequency, 0.01f) / sineLevel (*reference, frequency, 0.01f));
                // The high-frequency correction of the shaper stays within 0.06 dB below 12 kHz.
                EXPECT_NEAR (gain, 0.0, 0.1) << frequency << " Hz";
            }
        }
    }
}

TEST (CrossoverInChain, NoActiveBandGivesTheDryInput)
{
    // All three bands are bypassed. ASSERT_EQ on floats demands bit-exact output, so there can be
    // no gain change and no delay.
    auto processor =
        makeProcessor ({ { "bypass_1", 1.0f }, { "bypass_2", 1.0f }, { "bypass_3", 1.0f }, { "filters_on", 0.0f } });
    juce::AudioBuffer<float> input (2, 8192);
    korvalith::test::fillNoise (input, 5, 0.3f);
    auto output = input;
    korvalith::test::processInBlocks (*processor, output, kBlock);

    for (int ch = 0; ch < 2; ++ch)
        for (int i = 0; i < output.getNumSamples(); ++i)
            ASSERT_EQ (output.getSample (ch, i), input.getSample (ch, i));
}

TEST (CrossoverInChain, SlopeChangeFadesWithoutAStep)
{
    struct Case
    {
        const char* id;
        float from, to;
    };
    // The cases include a jump across the whole range, from index 4 to 0, as well as a change on
    // the second split.
    const Case cases[] = { { "slope_1", 2.0f, 1.0f }, { "slope_1", 4.0f, 0.0f }, { "slope_2", 2.0f, 3.0f } };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (std::string (c.id) + " " + std::to_string (c.from) + " -> " + std::to_string (c.to));
        auto processor =
            makeProcessor ({ { c.id, c.from }, { "mode_1", 0.0f }, { "mode_2", 0.0f }, { "mode_3", 0.0f } });

        // A sum of sines across all three bands.
        juce::AudioBuffer<float> buffer (2, kBlock);
        juce::MidiBuffer midi;
        int64_t position = 0;
        // previous carries over between blocks and between the two render calls, so steps at block
        // boundaries are counted too.
        float previous = 0.0f;
        float steadyStep = 0.0f;
        float fadeStep = 0.0f;

        auto render = [&] (int blocks, float& largestStep)
        {
            for (int b = 0; b < blocks; ++b)
            {
                for (int i = 0; i < kBlock; ++i)
                {
                    const double t = (double) (position + i) / kRate;
                    const float x = (float) (0.1 * std::sin (2.0 * juce::MathConstants<double>::pi * 150.0 * t)
                                             + 0.1 * std::sin (2.0 * juce::MathConstants<double>::pi * 900.0 * t)
                                             + 0.1 * std::sin (2.0 * juce::MathConstants<double>::pi * 4000.0 * t));
                    buffer.setSample (0, i, x);
                    buffer.setSample (1, i, x);
                }
                position += kBlock;

                // Counts heap allocations made during processBlock. The count must stay zero both
                // while settled and during the slope crossfade.
                AllocationCounter::ScopedCount count;
                processor->processBlock (buffer, midi);
                EXPECT_EQ (count.getCount(), 0u);

                for (int i = 0; i < kBlock; ++i)
                {
                    const float y = buffer.getSample (0, i);
                    largestStep = juce::jmax (largestStep, std::abs (y - previous));
                    previous = y;
                }
            }
        };

        // 40 blocks is 10240 samples, about 213 ms.
        render (40, steadyStep); // settled, so the reference is the chain's own output

        setParameter (*processor, c.id, c.to);
        // 12 blocks is 3072 samples, about 64 ms.
        render (12, fadeStep); // the starting chunk plus 30 ms and more

        // During the fade, the largest step may exceed the settled one by at most 5%. A hard
        // switch between slopes would show up here as a jump.
        EXPECT_LE (fadeStep, steadyStep * 1.05f);
    }
}

//==============================================================================
TEST (LatencyCompensation, OversamplingLatencyIsReportedAndTheDryPathsFollowIt)
{
    // Both non-zero high_quality modes are tested, and each mode selects its own oversampler.
    for (const float mode : { 1.0f, 2.0f })
    {
        SCOPED_TRACE (mode);
        auto processor = makeProcessor ({ { "high_quality", mode }, { "sat_on", 0.0f }, { "filters_on", 0.0f } });
        auto* oversampler = processor->getOversampler (0, (int) mode);
        ASSERT_NE (oversampler, nullptr);
        // The latency is rounded to whole samples, which is how the processor is expected to
        // report it.
        const int latency = (int) std::lround (oversampler->getLatencyInSamples());
        ASSERT_GT (latency, 0);
        EXPECT_EQ (processor->getLatencySamples(), latency);

        // With nothing active the output is the input delayed by exactly the reported latency.
        juce::AudioBuffer<float> input (2, 4096);
        korvalith::test::fillNoise (input, 9, 0.4f);
        auto output = input;
        korvalith::test::processInBlocks (*processor, output, kBlock);

        // The first latency samples have no delayed input to compare with, so the check starts at
        // index latency.
        for (int ch = 0; ch < 2; ++ch)
            for (int i = latency; i < input.getNumSamples(); ++i)
                ASSERT_EQ (output.getSample (ch, i), input.getSample (ch, i - latency)) << i;
    }
}

TEST (LatencyCompensation, SwitchingOversamplingOnReportsTheNewLatencyAfterTheDryFade)
{
    // Keeps the JUCE GUI and message system initialised for the whole test, before the processor
    // is built.
    const juce::ScopedJuceInitialiser_GUI messageThread;
    auto processor = makeProcessor ({});
    EXPECT_EQ (processor->getLatencySamples(), 0);

    setParameter (*processor, "high_quality", 1.0f);
    juce::AudioBuffer<float> buffer (2, kBlock);
    korvalith::test::fillNoise (buffer, 4, 0.2f);
    juce::MidiBuffer midi;

    processor->processBlock (buffer, midi);
    processor->handleAsyncUpdate();
    // One block plus an async update is not enough, so the old latency of zero is still reported.
    EXPECT_EQ (processor->getLatencySamples(), 0) << "the delay in effect stays reported while the dry path fades";

    // 8 blocks is 2048 samples, about 43 ms, so the fade has ended before the second
    // handleAsyncUpdate.
    for (int i = 0; i < 8; ++i) // 20 ms at 48 kHz is under four blocks of 256
        processor->processBlock (buffer, midi);
    processor->handleAsyncUpdate();
    EXPECT_EQ (processor->getLatencySamples(),
               (int) std::lround (processor->getOversampler (0, 1)->getLatencyInSamples()));
}
