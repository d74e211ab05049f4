// The impulse-response section's blend, sample by sample: out = d + (l c - d) w, then the section
// fade from the dry signal d, with the wet amount w, the level l and the section fade s each
// following its own ramp law inside a chunk.

#include <gtest/gtest.h>

#include "dsp/GuitarImpulseSection.h"

#include <cmath>
#include <functional>
#include <string>

namespace
{
constexpr double kRate = 48000.0;
constexpr int kChunk = 240; // divides both the 30 ms (1440) and the 50 ms (2400) ramps at 48 kHz
constexpr int kChunks = 14;
constexpr int kDryDelay = 5;

/** A section holding a short decaying impulse, prepared for two channels, its dry line settled at kDryDelay. */
struct Rig
{
    Rig()
    {
        juce::AudioBuffer<float> impulse (1, 64);
        for (int i = 0; i < 64; ++i)
            impulse.setSample (0, i, (float) (std::exp (-i / 12.0) * std::cos (0.7 * i)));

        section.handOver (std::move (impulse), kRate, kDryDelay);
        section.prepare ({ kRate, (juce::uint32) kChunk, 2 });
        dryFade.settle (kDryDelay, true);
    }

    GuitarImpulseSection section;
    DelayCrossfade dryFade;
};

/** Deterministic noise, the same for every rig. */
float noiseAt (int channel, int n)
{
    uint32_t state = (uint32_t) (n * 2 + channel) * 2654435761u + 12345u;
    state ^= state >> 13;
    state *= 0x5bd1e995u;
    state ^= state >> 15;
    return 0.5f * ((float) (state >> 8) / 8388608.0f - 1.0f);
}
} // namespace

TEST (GuitarImpulseSection, WetLevelAndSectionFollowTheirRampsWithinEachChunk)
{
    // A reference rig runs fully wet at unit level and full section: its output is the convolved
    // signal c. The rig under test gets the same input and, per chunk, the gains of a case. The
    // laws: w = w0 + i (w1 - w0) / n (w1 belongs to the next chunk's first sample); the level moves
    // linearly to its target over 50 ms (2400 samples) and is spread the same way over each chunk;
    // the section fade s = s0 + i (s1 - s0) / (n - 1) reaches s1 at the chunk's last sample.
    struct Case
    {
        const char* what;
        std::function<GuitarImpulseSection::Gains (int chunk)> gains;
    };

    const auto ramp = [] (float from, float to, int chunk, int chunks, bool end)
    {
        const float t = juce::jmin (1.0f, (float) (chunk + (end ? 1 : 0)) / (float) chunks);
        return from + (to - from) * t;
    };

    const Case cases[] = {
        { "wet 1 to 0.1 over six chunks",
          [&] (int k)
          {
              GuitarImpulseSection::Gains g;
              g.wetStart = ramp (1.0f, 0.1f, k, 6, false);
              g.wetEnd = ramp (1.0f, 0.1f, k, 6, true);
              return g;
          } },
        { "section 1 to 0 over six chunks",
          [&] (int k)
          {
              GuitarImpulseSection::Gains g;
              g.sectionStart = ramp (1.0f, 0.0f, k, 6, false);
              g.sectionEnd = ramp (1.0f, 0.0f, k, 6, true);
              return g;
          } },
        { "level to -12 dB",
          [] (int)
          {
              GuitarImpulseSection::Gains g;
              g.levelTarget = std::pow (10.0f, -12.0f / 20.0f);
              return g;
          } },
        { "wet 0.5 to 0.8, section 0.2 to 0.9, level to +6 dB at once",
          [&] (int k)
          {
              GuitarImpulseSection::Gains g;
              g.wetStart = ramp (0.5f, 0.8f, k, 4, false);
              g.wetEnd = ramp (0.5f, 0.8f, k, 4, true);
              g.sectionStart = ramp (0.2f, 0.9f, k, 5, false);
              g.sectionEnd = ramp (0.2f, 0.9f, k, 5, true);
              g.levelTarget = std::pow (10.0f, 6.0f / 20.0f);
              return g;
          } },
    };

    const int levelSteps = (int) std::floor (0.05 * kRate);

    for (const auto& c : cases)
    {
        Rig reference, rig;
        juce::AudioBuffer<float> wet (2, kChunk), tested (2, kChunk);
        float loudestConvolved = 0.0f;

        for (int chunk = 0; chunk < kChunks; ++chunk)
        {
            for (int channel = 0; channel < 2; ++channel)
                for (int i = 0; i < kChunk; ++i)
                {
                    wet.setSample (channel, i, noiseAt (channel, chunk * kChunk + i));
                    tested.setSample (channel, i, noiseAt (channel, chunk * kChunk + i));
                }

            const auto gains = c.gains (chunk);
            for (auto* r : { &reference, &rig })
                r->dryFade.beginBlock (kChunk, kRate);
            reference.section.process (wet, 2, kChunk, reference.dryFade, {}, chunk == 0);
            rig.section.process (tested, 2, kChunk, rig.dryFade, gains, chunk == 0);
            for (auto* r : { &reference, &rig })
                r->dryFade.finishBlock();

            loudestConvolved = juce::jmax (loudestConvolved, wet.getMagnitude (0, kChunk));

            const float levelTarget = gains.levelTarget;
            const auto levelAt = [&] (int n) // the 50 ms linear ramp from 1, n samples into the run
            { return 1.0f + (levelTarget - 1.0f) * (float) juce::jmin (n, levelSteps) / (float) levelSteps; };
            const float level0 = levelAt (chunk * kChunk);
            const float level1 = levelAt ((chunk + 1) * kChunk);

            for (int channel = 0; channel < 2; ++channel)
            {
                for (int i = 0; i < kChunk; ++i)
                {
                    const int n = chunk * kChunk + i;
                    const double d = n >= kDryDelay ? noiseAt (channel, n - kDryDelay) : 0.0;
                    const double convolved = wet.getSample (channel, i);
                    const double w = gains.wetStart + i * (gains.wetEnd - gains.wetStart) / (double) kChunk;
                    const double l = level0 + i * (level1 - level0) / (double) kChunk;
                    const double s =
                        gains.sectionStart + i * (gains.sectionEnd - gains.sectionStart) / (double) (kChunk - 1);
                    const double mixed = d + (l * convolved - d) * w;
                    const double expected = d + (mixed - d) * s;

                    // Float gains and three float blends of values below 4: a few ulps of 4.
                    ASSERT_NEAR (tested.getSample (channel, i), expected, 2.0e-6)
                        << c.what << ": chunk " << chunk << ", channel " << channel << ", sample " << i;
                }
            }
        }

        EXPECT_GT (loudestConvolved, 0.1f) << c.what << ": the impulse runs in the engine";
    }
}
