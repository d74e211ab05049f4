#include <gtest/gtest.h>

#include "tests/processor/GuitarSectionTestSupport.h"

#include <cmath>

using namespace guitarTest;
using korvalith::test::fillNoise;
using korvalith::test::setParameter;

TEST (GuitarSectionFade, SwitchedOffTheConvolutionKeepsRunningUntilTheFadeEnds)
{
    // Noise through the cabinet, then silence as the section is switched off: the cabinet's tail y
    // keeps sounding through the 30 ms fade as in a twin processor that stays on, faded towards
    // the dry signal d (the input 33 samples late, lround (30 x 48000 / 44100)) by the section
    // fade r = r0 + i (r1 - r0) / (n - 1) in each chunk: out = d + (y - d) r. With the section
    // the only active part, nothing else fades. Then silence.
    constexpr double rate = 48000.0;
    constexpr int chunk = 240; // the 1440-sample fade is six chunks
    constexpr int fadeChunks = 6;

    auto fading = makeProcessor (rate, 0);
    auto staying = makeProcessor (rate, 0);
    const int latency = fading->getImpulseResponseLatency();
    ASSERT_EQ (latency, 33);

    juce::MidiBuffer midi;
    juce::AudioBuffer<float> noise (2, chunk), a (2, chunk), b (2, chunk);
    std::vector<float> lastNoise;

    for (int block = 0; block < 40; ++block)
    {
        fillNoise (noise, 7u + (uint32_t) block, 0.4f);
        a.makeCopyOf (noise);
        b.makeCopyOf (noise);
        fading->processBlock (a, midi);
        staying->processBlock (b, midi);
    }
    lastNoise.assign (noise.getReadPointer (0) + chunk - latency, noise.getReadPointer (0) + chunk);

    setParameter (*fading, "guitar_on", 0.0f);
    float loudestTail = 0.0f;

    for (int block = 0; block < fadeChunks + 4; ++block)
    {
        a.clear();
        b.clear();
        fading->processBlock (a, midi);
        staying->processBlock (b, midi);

        const float r0 = juce::jmax (0.0f, 1.0f - (float) block / (float) fadeChunks);
        const float r1 = juce::jmax (0.0f, 1.0f - (float) (block + 1) / (float) fadeChunks);

        for (int i = 0; i < chunk; ++i)
        {
            const double d = block == 0 && i < latency ? lastNoise[(size_t) i] : 0.0;
            const double y = b.getSample (0, i);
            const double r = block < fadeChunks ? r0 + i * (r1 - r0) / (double) (chunk - 1) : 0.0;
            const double expected = d + (y - d) * r;

            // A float ramp and a float blend of values below 2: a few ulps of 2.
            ASSERT_NEAR (a.getSample (0, i), expected, 1.0e-6) << "chunk " << block << ", sample " << i;

            if (block > 0 && block < fadeChunks)
                loudestTail = juce::jmax (loudestTail, std::abs (a.getSample (0, i)));
        }
    }

    EXPECT_GT (loudestTail, 1.0e-3f); // a tail a thousand times the tolerance: the comparison means something
}
