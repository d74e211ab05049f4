// The band saturation as the processor runs it: the band meters read from the saturator's
// envelopes, and the old path of an oversampling change continuing each character's state.

#include <gtest/gtest.h>

#include "processor/PluginProcessor.h"
#include "support/ProcessorTestUtils.h"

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
