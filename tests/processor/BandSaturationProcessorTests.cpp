// The band saturation as the processor runs it: the band meters read from the saturator's
// envelopes, and the old path of an oversampling change continuing each character's state.

#include <gtest/gtest.h>

#include "processor/PluginProcessor.h"
#include "support/ProcessorTestUtils.h"

#include <algorithm>
#include <cmath>
#include <string>

using korvalith::test::setParameter;

namespace
{
constexpr double kRate = 48000.0;
constexpr int kBlock = 480;

using Setting = korvalith::test::ParameterSetting;

const char* const characterNames[] { "Hard Clip", "Warm Tape", "Tube", "Wavefolder", "GuitarBoost1", "Amp2" };

/** Runs numBlocks blocks of a constant level per channel through the processor. */
void processConstant (KorvalithAudioProcessor& processor, float left, float right, int numBlocks)
{
    juce::AudioBuffer<float> block (2, kBlock);
    juce::MidiBuffer midi;

    for (int b = 0; b < numBlocks; ++b)
    {
        juce::FloatVectorOperations::fill (block.getWritePointer (0), left, kBlock);
        juce::FloatVectorOperations::fill (block.getWritePointer (1), right, kBlock);
        processor.processBlock (block, midi);
    }
}
} // namespace

TEST (BandMeter, ShowsTheLargerOfBothEnvelopesOfBothChannels)
{
    // A band's meter is v / (v + 0.35), v the largest fast or slow envelope of its two channels.
    // After a long steady level both envelopes of a channel sit at the driven level, so the meter
    // gives v0 = 0.35 m / (1 - m), the louder channel's driven level. In the silence after it every follower decays by
    // its release coefficient per sample, the fast one with 55 ms and the slow one with 180 ms: after N samples the
    // slow one leads, at v0 exp (-N / (0.18 rate)) (float: c^N carries up to N roundings of 6e-8, under 1e-3 of v for N
    // = 14400), while the fast one alone would give v0 exp (-N / (0.055 rate)), a quarter of that already after 0.1 s.
    for (const auto louder : { 0, 1 })
    {
        SCOPED_TRACE ("louder channel " + std::to_string (louder));
        auto processor = korvalith::test::makePreparedProcessor (
            { { "bands", 1.0f }, { "mode_1", 0.0f }, { "drive_1", 20.0f }, { "filters_on", 0.0f } }, kRate, kBlock);

        processConstant (*processor, louder == 0 ? 0.3f : 0.1f, louder == 0 ? 0.1f : 0.3f, 100);
        const auto steady = processor->bandMeterLevels[0].load();
        ASSERT_GT (steady, 0.0f);
        const auto v0 = 0.35 * steady / (1.0 - steady);

        // That is the louder channel's driven level: "Hard Clip" at drive 20 drives by
        // 63.68159^0.2 x 1.005 (float rounding of the meter and the followers: 1e-5).
        EXPECT_NEAR (v0, 0.3 * std::pow (63.68159, 0.2) * 1.005, 1.0e-5);

        for (const auto silentBlocks : { 10, 20, 30 })
        {
            processConstant (*processor, 0.0f, 0.0f, 10);
            const auto n = silentBlocks * kBlock;
            const auto v = v0 * std::exp (-n / (0.18 * kRate));
            EXPECT_NEAR (processor->bandMeterLevels[0].load(), v / (v + 0.35), 1.0e-3 * v / (v + 0.35))
                << n << " samples of silence";
        }

        for (int k = 1; k < 4; ++k)
            EXPECT_EQ (processor->bandMeterLevels[(size_t) k].load(), 0.0f) << "band " << k + 1 << " is not in use";
    }
}

TEST (OversamplingSwitchCharacters, FirstChunkContinuesEveryCharacterOnItsOldPath)
{
    // At a change of oversampling mode each band's state, tone and noise records are copied to the
    // fade-out copies, and the first chunk is the old path alone, continuing from them: it sounds
    // as if nothing had changed. Two instances differ only in their noise generators (each
    // saturator seeds its own): "Tube" adds noise within +-6e-8, "Warm Tape" the same through its
    // tone sections (gain below 1.65), so three bands of two instances differ by under 6e-7.
    const juce::ScopedJuceInitialiser_GUI messageThread;
    const std::pair<float, float> transitions[] { { 0.0f, 1.0f }, { 1.0f, 2.0f } };

    for (int character = 0; character < 6; ++character)
    {
        for (const auto& [from, to] : transitions)
        {
            SCOPED_TRACE (std::string (characterNames[character]) + ", oversampling " + std::to_string ((int) from)
                          + " -> " + std::to_string ((int) to));
            const auto c = (float) character;
            const std::initializer_list<Setting> settings { { "bands", 3.0f },       { "mode_1", c },
                                                            { "mode_2", c },         { "mode_3", c },
                                                            { "drive_1", 60.0f },    { "drive_2", 60.0f },
                                                            { "drive_3", 60.0f },    { "filters_on", 0.0f },
                                                            { "high_quality", from } };
            auto switching = korvalith::test::makePreparedProcessor (settings, kRate, kBlock);
            auto staying = korvalith::test::makePreparedProcessor (settings, kRate, kBlock);

            juce::AudioBuffer<float> a (2, kBlock), b (2, kBlock);
            juce::MidiBuffer midi;
            int64_t position = 0;

            const auto next = [&]
            {
                korvalith::test::fillSine (a, 220.0, kRate, 0.5f, position);
                korvalith::test::fillSine (b, 220.0, kRate, 0.5f, position);
                position += kBlock;
            };

            for (int i = 0; i < 20; ++i)
            {
                next();
                switching->processBlock (a, midi);
                staying->processBlock (b, midi);
            }

            setParameter (*switching, "high_quality", to);
            next();
            switching->processBlock (a, midi);
            staying->processBlock (b, midi);
            ASSERT_TRUE (switching->isOversamplingCrossfadeActive());

            float largest = 0.0f;

            for (int ch = 0; ch < 2; ++ch)
                for (int i = 0; i < kBlock; ++i)
                    largest = std::max (largest, std::abs (a.getSample (ch, i) - b.getSample (ch, i)));

            EXPECT_LE (largest, 1.0e-6f);
        }
    }
}

TEST (HarmonicPostFilterInTheChain, TwoHarmonicBandsLowPassTheLowBandsSaturation)
{
    // Harmonic mode with two bands: split 1 follows the fundamental (110 Hz x 1.5 = 165 Hz) and the
    // lowest band's wet signal is low-passed at 165 x 1.6666666 = 275 Hz (state-variable,
    // k = sqrt 2: the bilinear Butterworth, |H (f)| = 1 / sqrt (1 + (tan (pi f / r) / tan (pi fc / r))^4)).
    // The 110 Hz tone clipped at drive 100 (a gain near 25 into the clip) is a square wave to
    // within 1.3 % on its 7th harmonic, so its 770 Hz to 330 Hz ratio, 3 / 7 unfiltered, becomes
    // 3 / 7 x |H (770)| / |H (330)|. The upper band (drive 0, well inside the clip) stays linear and
    // adds neither harmonic. 10 % covers the clip's rounding of the square.
    const juce::ScopedJuceInitialiser_GUI messageThread;
    auto processor = korvalith::test::makePreparedProcessor ({ { "harmonic_lock", 1.0f },
                                                               { "harmonic_source", 0.0f },
                                                               { "harmonic_f0", 110.0f },
                                                               { "bands", 2.0f },
                                                               { "mode_1", 0.0f },
                                                               { "drive_1", 100.0f },
                                                               { "mode_2", 0.0f },
                                                               { "drive_2", 0.0f },
                                                               { "filters_on", 0.0f } },
                                                             kRate, kBlock);

    const int settle = 48 * kBlock, measured = 100 * kBlock; // 1 s: 110 whole cycles
    juce::AudioBuffer<float> buffer (2, settle + measured);
    korvalith::test::fillSine (buffer, 110.0, kRate, 0.5f);
    korvalith::test::processInBlocks (*processor, buffer, kBlock);

    const auto amplitude = [&] (double frequency)
    {
        double re = 0.0, im = 0.0;

        for (int i = 0; i < measured; ++i)
        {
            const auto phase = 2.0 * juce::MathConstants<double>::pi * frequency * i / kRate;
            re += buffer.getSample (0, settle + i) * std::cos (phase);
            im += buffer.getSample (0, settle + i) * std::sin (phase);
        }

        return std::hypot (re, im);
    };

    const auto lowPass = [] (double f)
    {
        const auto ratio = std::tan (juce::MathConstants<double>::pi * f / kRate)
                           / std::tan (juce::MathConstants<double>::pi * 275.0 / kRate);
        return 1.0 / std::sqrt (1.0 + std::pow (ratio, 4.0));
    };

    const auto expected = 3.0 / 7.0 * lowPass (770.0) / lowPass (330.0);
    EXPECT_NEAR (amplitude (770.0) / amplitude (330.0), expected, 0.1 * expected);
}

TEST (BandReactivation, ABandComingBackStartsFromSilence)
{
    // A band that was silent for a chunk starts again with its oversampler and its saturator
    // states cleared. Loud noise fills them and goes on until the band, bypassed, has faded out
    // (30 ms) and stopped; the input then turns silent long enough to empty every delay line, and
    // the band comes back: with silence going in, nothing but silence may come out. Anything left
    // in the oversampler's filters or the shaper's previous input would sound as a click of old
    // signal.
    const juce::ScopedJuceInitialiser_GUI messageThread;

    for (const auto mode : { 0.0f, 1.0f, 2.0f })
    {
        SCOPED_TRACE ("oversampling " + std::to_string ((int) mode));
        auto processor = korvalith::test::makePreparedProcessor ({ { "bands", 1.0f },
                                                                   { "mode_1", 0.0f },
                                                                   { "drive_1", 50.0f },
                                                                   { "filters_on", 0.0f },
                                                                   { "high_quality", mode } },
                                                                 kRate, kBlock);

        juce::AudioBuffer<float> block (2, kBlock);
        juce::MidiBuffer midi;

        for (int i = 0; i < 20; ++i)
        {
            korvalith::test::fillNoise (block, (uint32_t) (i + 1), 0.8f);
            processor->processBlock (block, midi);
        }

        // The noise goes on through the bypass fade (30 ms), so the band stops with it in its
        // filters; then silence, while the band rests.
        setParameter (*processor, "bypass_1", 1.0f);

        for (int i = 0; i < 30; ++i)
        {
            if (i < 10)
                korvalith::test::fillNoise (block, (uint32_t) (i + 100), 0.8f);
            else
                block.clear();

            processor->processBlock (block, midi);
        }

        setParameter (*processor, "bypass_1", 0.0f);
        float largest = 0.0f;

        for (int i = 0; i < 10; ++i)
        {
            block.clear();
            processor->processBlock (block, midi);
            largest = std::max (largest, block.getMagnitude (0, kBlock));
        }

        EXPECT_EQ (largest, 0.0f);
    }
}

TEST (SlopeCrossfadeOversampling, OldSideKeepsTheRunningOversamplers)
{
    // A slope change hands the running oversamplers to the old side of its 30 ms crossfade and
    // gives the new side reset ones. Within the first chunk the weight of the new side rises
    // from 0 by 1 / (0.03 x rate) per sample, so sample i of it differs from an instance that
    // never changed by at most i / 1440 times the largest difference of the two sides (twice the
    // peak); the old side alone continues exactly (float rounding: 1e-6).
    const juce::ScopedJuceInitialiser_GUI messageThread;

    for (const auto mode : { 1.0f, 2.0f })
    {
        SCOPED_TRACE ("oversampling " + std::to_string ((int) mode));
        const std::initializer_list<Setting> settings { { "bands", 2.0f },     { "mode_1", 0.0f },
                                                        { "mode_2", 0.0f },    { "drive_1", 60.0f },
                                                        { "drive_2", 60.0f },  { "filters_on", 0.0f },
                                                        { "cross_1", 400.0f }, { "high_quality", mode } };
        auto switching = korvalith::test::makePreparedProcessor (settings, kRate, kBlock);
        auto staying = korvalith::test::makePreparedProcessor (settings, kRate, kBlock);

        juce::AudioBuffer<float> a (2, kBlock), b (2, kBlock);
        juce::MidiBuffer midi;
        int64_t position = 0;
        float peak = 0.0f;

        const auto next = [&]
        {
            korvalith::test::fillSine (a, 330.0, kRate, 0.5f, position);
            korvalith::test::fillSine (b, 330.0, kRate, 0.5f, position);
            position += kBlock;
            switching->processBlock (a, midi);
            staying->processBlock (b, midi);
            peak = std::max (peak, b.getMagnitude (0, kBlock));
        };

        for (int i = 0; i < 20; ++i)
            next();

        setParameter (*switching, "slope_1", 4.0f);
        next();

        for (int ch = 0; ch < 2; ++ch)
            for (int i = 0; i < 48; ++i)
                ASSERT_NEAR (a.getSample (ch, i), b.getSample (ch, i), 2.0f * peak * (float) i / 1440.0f + 1.0e-6f)
                    << "sample " << i;
    }
}
