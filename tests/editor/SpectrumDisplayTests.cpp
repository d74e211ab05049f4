/*
 * Checks SpectrumDisplay's mapping between frequency and x position on a logarithmic axis from 20
 * Hz to 20 kHz, the spacing of the display points, the plot area for an editor size, and which
 * crossover splits are shown in each mode. Each test calls static functions with fixed inputs and
 * compares the results with values worked out from the formulas in the comments.
 */
#include <gtest/gtest.h>

#include "editor/SpectrumDisplay.h"

namespace
{
// At this editor width the axis runs from x = 32 to 32 + 1836 = 1868.
constexpr float kWidth = 1900.0f;
} // namespace

TEST (SpectrumDisplay, FrequencyToXAndBack)
{
    // x = 32 + 1836 * ln (f / 20) / ln (1000) on the 1900-pixel editor.
    const struct
    {
        float frequency, x;
    } cases[] = {
        { 10.0f, 32.0f }, // clamped to 20 Hz
        { 20.0f, 32.0f },      { 100.0f, 459.76964f }, { 1000.0f, 1071.76964f },
        { 20000.0f, 1868.0f }, { 96000.0f, 1868.0f }, // clamped to 20 kHz
    };

    // For 100 Hz: ln (5) / ln (1000) = 0.23299, times 1836 is 427.77, plus 32 gives 459.77.
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.frequency);
        const auto x = SpectrumDisplay::frequencyToX (c.frequency, kWidth);
        EXPECT_NEAR (x, c.x, 0.01f);

        // Single-precision log and power: a few parts in a million over the axis.
        const auto inRange = juce::jlimit (20.0f, 20000.0f, c.frequency);
        // The round trip is compared with the clamped frequency, because 10 Hz and 96 kHz map to
        // the axis ends and come back as 20 Hz and 20 kHz.
        EXPECT_NEAR (SpectrumDisplay::xToFrequency (x, kWidth), inRange, inRange * 1.0e-5f);
    }

    // Any x left of the axis start at 32 reads as 20 Hz.
    for (const float x : { -100.0f, 0.0f, 31.9f })
        EXPECT_FLOAT_EQ (SpectrumDisplay::xToFrequency (x, kWidth), 20.0f) << x;
    // Any x past the axis end at 1868 reads as 20 kHz.
    for (const float x : { 1868.1f, 1900.0f, 5000.0f })
        EXPECT_FLOAT_EQ (SpectrumDisplay::xToFrequency (x, kWidth), 20000.0f) << x;
}

TEST (SpectrumDisplay, DisplayPointsSpanTheAxisInEqualLogSteps)
{
    EXPECT_FLOAT_EQ (SpectrumDisplay::displayPointFrequency (0), 20.0f);
    EXPECT_NEAR (SpectrumDisplay::displayPointFrequency (1535), 20000.0f, 20000.0f * 1.0e-6f);
    // 1535 / log2 (1000) points per octave.
    const float pointsPerOctave = 1535.0f / std::log2 (1000.0f);
    EXPECT_NEAR (
        std::log2 (SpectrumDisplay::displayPointFrequency (900) / SpectrumDisplay::displayPointFrequency (400)),
        500.0f / pointsPerOctave, 1.0e-5f);
    // Equal log steps map to equal x steps: point 1000 lies 1000 / 1535 of the way along 1836 px,
    // at about x = 1228.1.
    EXPECT_NEAR (SpectrumDisplay::frequencyToX (SpectrumDisplay::displayPointFrequency (1000), kWidth),
                 32.0f + 1836.0f * 1000.0f / 1535.0f, 0.01f);
}

TEST (SpectrumDisplay, AreaFollowsTheEditorSize)
{
    EXPECT_EQ (SpectrumDisplay::getArea (1900.0f, 1000.0f), juce::Rectangle<float> (32.0f, 146.0f, 1836.0f, 402.0f));
    // A 500 px editor gives the area's 40 px height.
    EXPECT_EQ (SpectrumDisplay::getArea (1900.0f, 500.0f).getHeight(), 40.0f);
}

TEST (SpectrumDisplay, SplitsShownInEachMode)
{
    using Inputs = SpectrumDisplay::SplitInputs;

    // Crossovers sit at 300 and 3000 Hz with a 110 Hz manual fundamental; only the lock, mode,
    // band count and live splits vary between cases.
    auto inputs = [] (float lock, float mode, float bands, std::array<float, 3> live = {})
    {
        Inputs in;
        in.harmonicLock = lock;
        in.crossoverMode = mode;
        in.bands = bands;
        in.cross1 = 300.0f;
        in.cross2 = 3000.0f;
        in.harmonicF0 = 110.0f;
        in.liveSplits = live;
        return in;
    };

    const struct
    {
        const char* name;
        Inputs in;
        bool harmonic;
        int shownBands;
        // Expected splits 1 to 3; the third is 0 outside the harmonic three-band cases.
        std::array<float, 3> splits;
    } cases[] = {
        { "one band", inputs (0, 0, 1), false, 1, { 300, 3000, 0 } },
        { "three bands", inputs (0, 0, 3), false, 3, { 300, 3000, 0 } },
        { "lock with one band", inputs (1, 0, 1), false, 1, { 300, 3000, 0 } },
        { "lock in linear phase", inputs (1, 1, 3, { 165, 385, 825 }), false, 3, { 300, 3000, 0 } },
        { "harmonic, two bands", inputs (1, 0, 2, { 165, 385, 825 }), true, 2, { 165, 3000, 0 } },
        { "harmonic, three bands", inputs (1, 0, 3, { 165, 385, 825 }), true, 4, { 165, 385, 825 } },
        // No valid live split yet: 1.5, 3.5 and 7.5 times the manual fundamental.
        { "harmonic, no live split", inputs (1, 0, 3, { 0, 19.9f, 0 }), true, 4, { 165, 385, 825 } },
        { "bands read by truncation", inputs (1, 0, 2.9f), true, 2, { 165, 3000, 0 } },
        // A live split of exactly 20 Hz is valid; only below 20 Hz does the fallback apply.
        { "harmonic, live split at 20 Hz", inputs (1, 0, 3, { 20, 19.9f, 825 }), true, 4, { 20, 385, 825 } },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        EXPECT_EQ (SpectrumDisplay::isHarmonicSplitMode (c.in), c.harmonic);
        // Only the harmonic three-band cases show four bands; the rest show the band count
        // truncated to an integer.
        EXPECT_EQ (SpectrumDisplay::getDisplayedBandCount (c.in), c.shownBands);
        for (int n = 1; n <= 3; ++n)
            EXPECT_FLOAT_EQ (SpectrumDisplay::getSplitFrequency (c.in, n), c.splits[(size_t) n - 1]) << n;
    }

    // The fallback stays within 30 Hz..18 kHz.
    auto low = inputs (1, 0, 3);
    // 1.5 * 10 Hz = 15 Hz, which is raised to the 30 Hz floor.
    low.harmonicF0 = 10.0f;
    EXPECT_FLOAT_EQ (SpectrumDisplay::getSplitFrequency (low, 1), 30.0f);
    // 7.5 * 4000 Hz = 30 kHz, which is capped at 18 kHz.
    low.harmonicF0 = 4000.0f;
    EXPECT_FLOAT_EQ (SpectrumDisplay::getSplitFrequency (low, 3), 18000.0f);
}
