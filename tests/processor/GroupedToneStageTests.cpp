// The chain runs the "Warm Tape" tone stages of all its bands together, after every band's
// saturation. Against the chain running each band's tone stage inside that band's saturation, the
// output must be the same bits through everything that decides which bands take part: character
// changes, bands switched off and on (activity ramps), the band count from one to four (harmonic
// split), an oversampling switch (whose old path keeps its own tone stages) and mono and stereo
// layouts.

#include <gtest/gtest.h>

#include "dsp/WarmToneStages.h"
#include "processor/PluginProcessor.h"
#include "support/ProcessorTestUtils.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <new>
#include <string>
#include <vector>

using korvalith::test::fillNoise;
using korvalith::test::setParameter;

namespace
{
constexpr double kRate = 48000.0;
constexpr int kPreparedBlock = 512;

struct Change
{
    int atBlock;
    const char* id;
    float value;
};

/** Three "Warm Tape" bands at the default drive of 0 to start with. */
const Change initialSettings[] = {
    { 0, "drive_1", 0.0f },       { 0, "drive_2", 0.0f },       { 0, "drive_3", 0.0f },
    { 0, "drive_4", 0.0f },       { 0, "mode_1", 1.0f },        { 0, "mode_2", 1.0f },
    { 0, "mode_3", 1.0f },        { 0, "mode_4", 1.0f },        { 0, "bypass_1", 0.0f },
    { 0, "bypass_2", 0.0f },      { 0, "bypass_3", 0.0f },      { 0, "bands", 3.0f },
    { 0, "high_quality", 0.0f },  { 0, "harmonic_lock", 0.0f }, { 0, "harmonic_source", 0.0f },
    { 0, "harmonic_f0", 110.0f }, { 0, "mix_2", 100.0f }
};

/** What happens during the render, by host block (blocks of irregular lengths, about 6 ms each). */
const Change script[] = { { 20, "drive_2", 60.0f },  { 40, "mode_3", 2.0f },         { 60, "bypass_1", 1.0f },
                          { 80, "bands", 2.0f },     { 100, "bypass_1", 0.0f },      { 100, "mode_3", 1.0f },
                          { 100, "bands", 3.0f },    { 120, "harmonic_lock", 1.0f }, { 140, "mode_2", 0.0f },
                          { 160, "mode_2", 1.0f },   { 160, "mix_2", 40.0f },        { 180, "high_quality", 1.0f },
                          { 200, "bypass_2", 1.0f }, { 220, "harmonic_lock", 0.0f }, { 240, "bands", 1.0f },
                          { 260, "bands", 3.0f },    { 260, "bypass_2", 0.0f },      { 280, "high_quality", 0.0f } };

constexpr int blockLengths[] = { 512, 37, 1, 200, 511, 64, 3, 480, 300, 32 };
constexpr int kBlocks = 300;

/** Renders the script through a new processor built in the given storage: its saturators seed
    their noise from their own addresses, so only a processor at the same address gives the same
    noise (and a fresh one shares no history with an earlier render). */
std::vector<float> render (void* storage, int numChannels, bool grouped)
{
    useGroupedWarmToneStages (grouped);
    auto& processor = *new (storage) KorvalithAudioProcessor();

    for (const auto& setting : initialSettings)
        setParameter (processor, setting.id, setting.value);

    juce::MidiBuffer midi;
    processor.setPlayConfigDetails (numChannels, numChannels, kRate, kPreparedBlock);
    processor.prepareToPlay (kRate, kPreparedBlock);

    std::vector<float> output;
    std::uint32_t seed = 1;

    for (int block = 0; block < kBlocks; ++block)
    {
        for (const auto& change : script)
            if (change.atBlock == block)
                setParameter (processor, change.id, change.value);

        const int n = blockLengths[(size_t) block % std::size (blockLengths)];
        juce::AudioBuffer<float> buffer (numChannels, n);
        fillNoise (buffer, seed++, 0.7f);
        processor.processBlock (buffer, midi);

        for (int c = 0; c < numChannels; ++c)
            output.insert (output.end(), buffer.getReadPointer (c), buffer.getReadPointer (c) + n);
    }

    processor.~KorvalithAudioProcessor();
    useGroupedWarmToneStages (true);
    return output;
}

int countBitDifferences (const std::vector<float>& a, const std::vector<float>& b)
{
    int differences = 0;

    for (size_t i = 0; i < a.size(); ++i)
        differences += std::memcmp (&a[i], &b[i], sizeof (float)) != 0 ? 1 : 0;

    return differences;
}
} // namespace

TEST (GroupedToneStage, ChainOutputIsBitIdenticalToPerBandToneStages)
{
    const juce::ScopedJuceInitialiser_GUI messageThread; // the processor posts asynchronous updates

    for (const int numChannels : { 2, 1 })
    {
        SCOPED_TRACE (numChannels == 2 ? "stereo" : "mono");
        alignas (KorvalithAudioProcessor) static unsigned char storage[sizeof (KorvalithAudioProcessor)];
        const auto perBand = render (storage, numChannels, false);
        const auto grouped = render (storage, numChannels, true);

        ASSERT_EQ (grouped.size(), perBand.size());
        EXPECT_EQ (countBitDifferences (grouped, perBand), 0);

        float peak = 0.0f;
        for (const auto x : grouped)
            peak = std::max (peak, std::abs (x));
        EXPECT_GT (peak, 0.1f);
    }
}
