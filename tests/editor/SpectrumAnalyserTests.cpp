#include <gtest/gtest.h>

#include "editor/SpectrumAnalyser.h"
#include "support/AllocationCounter.h"

#include <algorithm>
#include <cmath>
#include <memory>
#include <vector>

namespace
{
/** Heap requests on this thread while in scope (operator new and the malloc family). */
using ScopedHeapCount = AllocationCounter::ScopedCount;

using Block = std::vector<float>;

Block constantBlock (float value)
{
    return Block ((size_t) SpectrumAnalyser::blockSize, value);
}

Block sineBlock (double frequency, double sampleRate, float amplitude)
{
    Block block ((size_t) SpectrumAnalyser::blockSize);
    for (size_t i = 0; i < block.size(); ++i)
        block[i] =
            amplitude * (float) std::sin (juce::MathConstants<double>::twoPi * frequency * (double) i / sampleRate);
    return block;
}

Block noiseBlock (float amplitude)
{
    juce::Random random (7);
    Block block ((size_t) SpectrumAnalyser::blockSize);
    for (auto& sample : block)
        sample = amplitude * (2.0f * random.nextFloat() - 1.0f);
    return block;
}

int indexOfLargest (const std::array<float, SpectrumAnalyser::numPoints>& values)
{
    return (int) (std::max_element (values.begin(), values.end()) - values.begin());
}

/** The analyser is large (transform tables, work buffers): keep it off the test's stack. */
std::unique_ptr<SpectrumAnalyser> makeAnalyser()
{
    return std::make_unique<SpectrumAnalyser>();
}
} // namespace

TEST (SpectrumAnalyser, SilenceAndDcGiveTheFloorEverywhere)
{
    auto analyser = makeAnalyser();

    for (const float value : { 0.0f, 0.5f, -1.0f, 1.0e-3f })
    {
        SCOPED_TRACE (value);
        analyser->analyse (constantBlock (value).data(), 44100.0);
        for (const auto target : analyser->getTargetSpectrum())
            ASSERT_EQ (target, 0.0f);
    }
}

TEST (SpectrumAnalyser, SinePeaksAtItsDisplayPoint)
{
    // A 0.1 sine: with the window's mean of 1, its bin magnitude is at most 0.1 / 0.35875, which
    // maps to these levels at 1 kHz and (one unit of tilt per octave) at 10 kHz. The Blackman-
    // Harris side lobes lie 92 dB down, so points away from the main lobe and the smoothing
    // (well under 0.15 octave) read the floor. Below 50 Hz the mean removal of a block holding a
    // fractional number of periods leaves a window-shaped offset (main lobe 4 bins, 23 Hz at
    // 96 kHz, widened by the broad low-frequency smoothing): not checked there.
    const struct
    {
        double frequency, sampleRate;
        int point; // the point whose band holds the frequency: 1535 * log1000 (f / 20), rounded
        float fullScaleLevel;
    } cases[] = {
        { 1000.0, 44100.0, 869, 0.857654f },
        { 10000.0, 44100.0, 1381, 0.893762f },
        { 1000.0, 96000.0, 869, 0.857654f },
    };

    auto analyser = makeAnalyser();

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.frequency);
        SCOPED_TRACE (c.sampleRate);
        analyser->analyse (sineBlock (c.frequency, c.sampleRate, 0.1f).data(), c.sampleRate);
        const auto& targets = analyser->getTargetSpectrum();

        EXPECT_EQ (indexOfLargest (targets), c.point);
        EXPECT_LE (targets[(size_t) c.point], c.fullScaleLevel + 1.0e-5f);
        EXPECT_GT (targets[(size_t) c.point], 0.5f);

        for (int j = 0; j < SpectrumAnalyser::numPoints; ++j)
        {
            const auto f = SpectrumDisplay::displayPointFrequency (j);
            if (f > 50.0f && std::abs (std::log2 (f / (float) c.frequency)) > 0.15f)
            {
                ASSERT_EQ (targets[(size_t) j], 0.0f) << "point " << j;
            }
        }
    }
}

TEST (SpectrumAnalyser, RateThatIsNotPositiveCountsAs44100)
{
    const auto block = noiseBlock (0.3f);
    auto analyser = makeAnalyser();

    analyser->analyse (block.data(), 44100.0);
    const auto expected = analyser->getTargetSpectrum();

    for (const double rate : { 0.0, -48000.0 })
    {
        analyser->analyse (block.data(), rate);
        EXPECT_EQ (analyser->getTargetSpectrum(), expected) << rate;
    }
}

TEST (SpectrumAnalyser, PowerMapsToLevels)
{
    // (10 log10 (S) + 4 + log2 (f / 1000) + 86) / 92, clamped to 0..1.
    const struct
    {
        float power, frequency, level;
    } cases[] = {
        { 1.0f, 1000.0f, 90.0f / 92.0f },
        { 1.0e-9f, 1000.0f, 0.0f },
        { 0.0f, 1000.0f, 0.0f },
        { 1.0e-8f, 1000.0f, 10.0f / 92.0f },
        { 10.0f, 1000.0f, 1.0f },
        { 1.0f, 2000.0f, 91.0f / 92.0f },
        { 1.0f, 250.0f, 88.0f / 92.0f },
        { 1.0f, 10.0f, (90.0f + std::log2 (0.02f)) / 92.0f }, // below 20 Hz the tilt stops
    };

    for (const auto& c : cases)
        EXPECT_NEAR (SpectrumAnalyser::powerToLevel (c.power, c.frequency), c.level, 1.0e-6f)
            << c.power << " at " << c.frequency;
}

TEST (SpectrumAnalyser, DisplayRisesAndFallsPerTick)
{
    auto analyser = makeAnalyser();
    analyser->analyse (noiseBlock (0.5f).data(), 44100.0);
    const auto targets = analyser->getTargetSpectrum();

    // Per tick: 8.8 % of the gap rising and 1.8 % falling from 220 Hz up, scaled down below 220 Hz
    // by 1 - 0.4 d (rising) and 1 - 0.35 d (falling), d = (220 - f) / 200 up to 1 at 20 Hz.
    auto riseAndFall = [] (int point)
    {
        const auto d = juce::jlimit (0.0f, 1.0f, (220.0f - SpectrumDisplay::displayPointFrequency (point)) / 200.0f);
        return std::pair<float, float> { (1.0f - 0.4f * d) * 0.088f, (1.0f - 0.35f * d) * 0.018f };
    };

    const int points[] = { 0, 200, 400, 869, 1535 };
    ASSERT_FLOAT_EQ (riseAndFall (0).first, 0.0528f);
    ASSERT_FLOAT_EQ (riseAndFall (869).second, 0.018f);

    for (const auto j : points)
        ASSERT_GT (targets[(size_t) j], 0.1f) << j;

    analyser->advanceDisplay();
    std::array<float, SpectrumAnalyser::numPoints> afterOne = analyser->getDisplaySpectrum();
    analyser->advanceDisplay();
    std::array<float, SpectrumAnalyser::numPoints> afterTwo = analyser->getDisplaySpectrum();

    for (const auto j : points)
    {
        SCOPED_TRACE (j);
        const auto [rise, fall] = riseAndFall (j);
        const auto t = targets[(size_t) j];
        EXPECT_NEAR (afterOne[(size_t) j], t * rise, 1.0e-6f);
        EXPECT_NEAR (afterTwo[(size_t) j], t * (rise + (1.0f - rise) * rise), 1.0e-6f);
    }

    // Silence: the targets drop to 0 and the curve decays by the fall step per tick.
    analyser->analyse (constantBlock (0.0f).data(), 44100.0);
    analyser->advanceDisplay();

    for (const auto j : points)
        EXPECT_NEAR (analyser->getDisplaySpectrum()[(size_t) j], afterTwo[(size_t) j] * (1.0f - riseAndFall (j).second),
                     1.0e-6f)
            << j;
}

TEST (SpectrumAnalyser, CurveSpansTheAreaFromItsFloor)
{
    auto analyser = makeAnalyser();
    EXPECT_TRUE (analyser->getPath().isEmpty());

    // 1900 x 1000: area (32, 146, 1836, 402); level 0 lies 3 px above the bottom at 545, level 1
    // a twentieth of the height below the top at 166.1.
    analyser->updateCurve (1900.0f, 1000.0f);
    EXPECT_FLOAT_EQ (analyser->getPointX().front(), 32.0f);
    EXPECT_NEAR (analyser->getPointX().back(), 1868.0f, 1.0e-3f);
    for (const auto y : analyser->getPointY())
        ASSERT_FLOAT_EQ (y, 545.0f);

    const auto bounds = analyser->getPath().getBounds();
    EXPECT_FLOAT_EQ (bounds.getX(), 32.0f);
    EXPECT_NEAR (bounds.getRight(), 1868.0f, 1.0e-3f);
    EXPECT_FLOAT_EQ (bounds.getHeight(), 0.0f);

    // A full-scale display point: move it towards a target of 1 until it is there within 1e-4.
    analyser->analyse (sineBlock (1000.0, 44100.0, 3.0f).data(), 44100.0);
    ASSERT_EQ (analyser->getTargetSpectrum()[869], 1.0f);
    for (int tick = 0; tick < 200; ++tick)
        analyser->advanceDisplay();
    analyser->updateCurve (1900.0f, 1000.0f);
    EXPECT_NEAR (analyser->getPointY()[869], 166.1f, 402.0f * 1.0e-4f);

    // The smallest area is 40 px high.
    analyser->updateCurve (1900.0f, 300.0f);
    EXPECT_FLOAT_EQ (analyser->getPointY()[0], 146.0f + 40.0f - 3.0f);
}

TEST (SpectrumAnalyser, CurveRunsThroughTheMidpointsPulledTowardsThePoints)
{
    // From point 0, one quadratic segment per point 1 to 1534 with that point as its control,
    // ending halfway to the next point; a straight line to point 1535 last.
    auto analyser = makeAnalyser();
    analyser->analyse (noiseBlock (0.5f).data(), 48000.0);
    for (int tick = 0; tick < 5; ++tick)
        analyser->advanceDisplay();
    analyser->updateCurve (1900.0f, 1000.0f);

    const auto& x = analyser->getPointX();
    const auto& y = analyser->getPointY();
    ASSERT_GT (*std::max_element (y.begin(), y.end()) - *std::min_element (y.begin(), y.end()), 50.0f);

    juce::Path::Iterator it (analyser->getPath());
    ASSERT_TRUE (it.next());
    EXPECT_EQ (it.elementType, juce::Path::Iterator::startNewSubPath);
    EXPECT_EQ (juce::Point<float> (it.x1, it.y1), juce::Point<float> (x[0], y[0]));

    for (size_t i = 1; i < (size_t) SpectrumAnalyser::numPoints - 1; ++i)
    {
        ASSERT_TRUE (it.next());
        ASSERT_EQ (it.elementType, juce::Path::Iterator::quadraticTo) << i;
        ASSERT_EQ (juce::Point<float> (it.x1, it.y1), juce::Point<float> (x[i], y[i])) << i;
        ASSERT_EQ (juce::Point<float> (it.x2, it.y2),
                   juce::Point<float> (0.5f * (x[i] + x[i + 1]), 0.5f * (y[i] + y[i + 1])))
            << i;
    }

    ASSERT_TRUE (it.next());
    EXPECT_EQ (it.elementType, juce::Path::Iterator::lineTo);
    EXPECT_EQ (juce::Point<float> (it.x1, it.y1), juce::Point<float> (x.back(), y.back()));
    EXPECT_FALSE (it.next());
}

TEST (SpectrumAnalyser, TickAllocatesNothingAfterTheFirst)
{
    auto analyser = makeAnalyser();
    const auto block = noiseBlock (0.5f);
    std::atomic<bool> ready { true };

    auto tick = [&]
    {
        analyser->takeBlock (ready, block.data(), 48000.0);
        analyser->advanceDisplay();
        analyser->updateCurve (1900.0f, 1000.0f);
    };

    tick(); // the first curve sizes the path's storage
    ready = true;

    ScopedHeapCount allocations;
    tick();
    ready = true;
    tick();
    EXPECT_EQ (allocations.getCount(), 0u);
    EXPECT_FALSE (ready.load());
}
