#include "EditorTestSupport.h"

#include "editor/SpectrumAnalyser.h"

#include <cmath>
#include <memory>
#include <optional>
#include <vector>

// The display level the analysis gives for signals whose spectrum is known in closed form, worked
// out here in double precision from the analysis' own definition: a 16384-point transform of
// 8192 samples windowed by a Blackman-Harris window normalised to sum 8192, magnitudes scaled by
// 2 / (8192 * 0.35875), each display point's power the largest interpolated magnitude in its band
// squared (faded in below 25 Hz), a Gaussian over the points 0.28 octave wide at 22 Hz narrowing
// to 0.016 octave from 700 Hz on, and the level (10 log10 S + 4 + log2 (f / 1 kHz) + 86) / 92.

namespace
{
constexpr int kPoints = SpectrumAnalyser::numPoints;
constexpr int kLastPoint = kPoints - 1;
constexpr int kBlock = SpectrumAnalyser::blockSize;
constexpr double kTransformSize = 16384.0;
constexpr double kMagnitudeScale = 0.0006805314; // 2 / (8192 * 0.35875) as the analysis rounds it

/** One decibel in display-level units: the level spans 92 dB. */
constexpr double kLevelPerDecibel = 1.0 / 92.0;

double pointFrequency (double index)
{
    return 20.0 * std::pow (1000.0, index / kLastPoint);
}

/** The Gaussian's width in points at a display point. */
double sigmaAt (int k)
{
    const auto q = juce::jlimit (0.0, 1.0, std::log (pointFrequency (k) / 22.0) / std::log (700.0 / 22.0));
    const auto octaves = 0.28 - 0.264 * q * q * (3.0 - 2.0 * q);
    return octaves * kLastPoint / std::log2 (1000.0);
}

int radiusAt (int k)
{
    return juce::jlimit (1, 64, (int) std::ceil (2.4 * sigmaAt (k)));
}

/** Point k's smoothed power for per-point powers P (the Gaussian over its neighbours). */
double smoothedPower (const std::vector<double>& power, int k)
{
    const auto sigma = sigmaAt (k);
    const auto r = radiusAt (k);
    double sum = 0.0, weights = 0.0;

    for (int l = std::max (k - r, 0); l <= std::min (k + r, kLastPoint); ++l)
    {
        const auto w = std::exp (-double ((l - k) * (l - k)) / (2.0 * sigma * sigma));
        sum += w * power[(size_t) l];
        weights += w;
    }

    return sum / weights;
}

double levelOf (double smoothed, double frequency)
{
    const auto level =
        (10.0 * std::log10 (smoothed + 1.0e-20) + 4.0 + std::log2 (std::max (frequency, 20.0) / 1000.0) + 86.0) / 92.0;
    return juce::jlimit (0.0, 1.0, level);
}

/** The low-frequency fade of a point's power: (f - 15) / 10 in amplitude, squared. */
double fadeOfPower (int j)
{
    const auto fade = juce::jlimit (0.0, 1.0, (pointFrequency (j) - 15.0) / 10.0);
    return fade * fade;
}

/** Sample n of the analysis window, normalised so that the 8192 samples sum to 8192. */
double windowSample (int n)
{
    auto raw = [] (int i)
    {
        const auto x = juce::MathConstants<double>::twoPi * i / (kBlock - 1);
        return 0.35875 - 0.48829 * std::cos (x) + 0.14128 * std::cos (2.0 * x) - 0.01168 * std::cos (3.0 * x);
    };

    static const double sum = [&]
    {
        double s = 0.0;
        for (int i = 0; i < kBlock; ++i)
            s += raw (i);
        return s;
    }();

    return raw (n) * kBlock / sum;
}

/** Where a display point looks for its peak: its band in bins and the positions it samples. */
struct PointBand
{
    double lo, hi;
    std::vector<double> samples;
};

/** A band whose doubled width lies within 1e-3 of a whole number may take either count of
    positions in single precision: roundUp picks the larger. */
PointBand bandOf (int j, double sampleRate, bool roundUp = false)
{
    const auto binWidth = sampleRate / kTransformSize;
    PointBand band;
    band.lo = juce::jlimit (1.0, 8190.999, pointFrequency (std::max (j - 0.5, 0.0)) / binWidth);
    band.hi = juce::jlimit (1.0, 8190.999, pointFrequency (std::min (j + 0.5, (double) kLastPoint)) / binWidth);
    const auto width = band.hi - band.lo;
    const auto doubled = std::max (width, 0.35) * 2.0;
    const auto count = juce::jlimit (3, 10, (int) std::ceil (doubled + (roundUp ? 1.0e-3 : -1.0e-3)));
    for (int k = 0; k < count; ++k)
        band.samples.push_back (band.lo + width * k / (count - 1));
    return band;
}

/**
    A sine the analysis measures exactly: on a transform bin that one of its display point's peak
    positions lands on (within 0.05 bin), with the window's whole main lobe (8 bins either side)
    inside that point's band. Its point then holds the peak power alone; every other point sees
    only side lobes, 92 dB down or more.
*/
struct ExactSine
{
    int point;
    double frequency;
};

std::optional<ExactSine> findExactSine (double nominalFrequency, double sampleRate)
{
    const auto nearest = juce::roundToInt (kLastPoint * std::log (nominalFrequency / 20.0) / std::log (1000.0));

    for (int offset = 0; offset < 60; ++offset)
    {
        for (const auto j : { nearest + offset, nearest - offset })
        {
            if (j < 0 || j > kLastPoint)
                continue;

            const auto band = bandOf (j, sampleRate);
            for (const auto p : band.samples)
            {
                const auto bin = std::round (p);
                if (std::abs (p - bin) <= 0.05 && bin - band.lo >= 8.0 && band.hi - bin >= 8.0)
                    return ExactSine { j, bin * sampleRate / kTransformSize };
            }
        }
    }

    return std::nullopt;
}

std::vector<float> sineBlock (double frequency, double sampleRate, double amplitude)
{
    std::vector<float> block ((size_t) kBlock);
    for (int i = 0; i < kBlock; ++i)
        block[(size_t) i] =
            (float) (amplitude * std::sin (juce::MathConstants<double>::twoPi * frequency * i / sampleRate));
    return block;
}

constexpr int kImpulseAt = kBlock / 2;

/** An impulse in the middle of the block: windowed, it stays one sample, so its spectrum is flat
    with magnitude amplitude * window (4096) * scale at every bin. The mean removal adds the
    window's own spectrum scaled by 1/8192 around 0 Hz; from bin 6 on (20 Hz at 48 kHz) that is
    below 0.6 % of the flat magnitude (0.05 dB), at 25 Hz and up far less. */
std::vector<float> impulseBlock (double flatMagnitude)
{
    std::vector<float> block ((size_t) kBlock, 0.0f);
    block[(size_t) kImpulseAt] = (float) (flatMagnitude / (windowSample (kImpulseAt) * kMagnitudeScale));
    return block;
}

/** Expected levels of the flat spectrum at every point: faded in below 25 Hz, then Gaussian-smoothed. */
std::vector<double> flatSpectrumLevels (double flatMagnitude)
{
    std::vector<double> power ((size_t) kPoints);
    for (int j = 0; j < kPoints; ++j)
        power[(size_t) j] = flatMagnitude * flatMagnitude * fadeOfPower (j);

    std::vector<double> levels ((size_t) kPoints);
    for (int k = 0; k < kPoints; ++k)
        levels[(size_t) k] = levelOf (smoothedPower (power, k), pointFrequency (k));
    return levels;
}

/**
    Two impulses of opposite sign placed symmetrically about the window's middle, d samples
    apart: the block's mean is 0 and, windowed, they stay two samples of equal weight w, so bin k
    holds exactly 2 A w |sin (pi k d / 16384)|: a comb with notches every rate / d Hz.
*/
struct Comb
{
    int spacing; // d, odd so that both impulses sit at the same window weight
    double amplitude;

    [[nodiscard]] int first() const { return (kBlock - 1 - spacing) / 2; }

    [[nodiscard]] std::vector<float> block() const
    {
        std::vector<float> b ((size_t) kBlock, 0.0f);
        b[(size_t) first()] = (float) amplitude;
        b[(size_t) (first() + spacing)] = (float) -amplitude;
        return b;
    }

    [[nodiscard]] double magnitude (int bin) const
    {
        return 2.0 * amplitude * windowSample (first()) * kMagnitudeScale
               * std::abs (std::sin (juce::MathConstants<double>::pi * bin * spacing / kTransformSize));
    }
};

/** The display levels of a spectrum known at every bin, step by step as the analysis defines
    them: each point's largest raised-cosine interpolation at its peak positions, squared and
    faded, then the Gaussian and the level mapping. */
template<typename Magnitude>
std::vector<double> levelsOfBins (Magnitude&& magnitude, double sampleRate, bool roundCountsUp)
{
    std::vector<double> power ((size_t) kPoints);

    for (int j = 0; j < kPoints; ++j)
    {
        double peak = 0.0;
        for (const auto p : bandOf (j, sampleRate, roundCountsUp).samples)
        {
            const auto i = (int) std::floor (p);
            const auto u = p - i;
            const auto blend = 0.5 - 0.5 * std::cos (juce::MathConstants<double>::pi * u);
            peak = std::max (peak, magnitude (i) + blend * (magnitude (i + 1) - magnitude (i)));
        }
        power[(size_t) j] = peak * peak * fadeOfPower (j);
    }

    std::vector<double> levels ((size_t) kPoints);
    for (int k = 0; k < kPoints; ++k)
        levels[(size_t) k] = levelOf (smoothedPower (power, k), pointFrequency (k));
    return levels;
}

std::unique_ptr<SpectrumAnalyser> makeAnalyser()
{
    return std::make_unique<SpectrumAnalyser>();
}
} // namespace

TEST (SpectrumLevel, SinesLandAtTheLevelOfTheirAmplitude)
{
    // A sine of amplitude A on a bin gives the magnitude A * 8192 / 2 * scale (the window sums to
    // 8192). Its point holds that power alone, so the Gaussian leaves it divided by the sum of its
    // point's weights. Error budget: the peak position up to 0.05 bin off the bin (under 0.01 dB),
    // side lobes (under 0.001 dB), float arithmetic: 0.05 dB is generous and ten times tighter
    // than a wrong magnitude scale (a factor 2 is 6 dB).
    const struct
    {
        double sampleRate, nominalFrequency, amplitude;
    } cases[] = {
        { 44100.0, 13000.0, 0.5 }, { 44100.0, 16500.0, 0.1 },  { 44100.0, 19500.0, 0.02 },
        { 48000.0, 13000.0, 0.1 }, { 48000.0, 16500.0, 0.02 }, { 48000.0, 19500.0, 0.5 },
    };

    auto analyser = makeAnalyser();

    for (const auto& c : cases)
    {
        SCOPED_TRACE (juce::String (c.nominalFrequency) + " Hz at " + juce::String (c.sampleRate) + " Hz, amplitude "
                      + juce::String (c.amplitude));
        const auto sine = findExactSine (c.nominalFrequency, c.sampleRate);
        ASSERT_TRUE (sine.has_value());

        analyser->analyse (sineBlock (sine->frequency, c.sampleRate, c.amplitude).data(), c.sampleRate);
        const auto& targets = analyser->getTargetSpectrum();

        std::vector<double> power ((size_t) kPoints, 0.0);
        const auto magnitude = c.amplitude * kBlock / 2.0 * kMagnitudeScale;
        power[(size_t) sine->point] = magnitude * magnitude;
        const auto expected = levelOf (smoothedPower (power, sine->point), pointFrequency (sine->point));

        ASSERT_GT (expected, 0.1);
        ASSERT_LT (expected, 0.99);
        EXPECT_EQ (std::max_element (targets.begin(), targets.end()) - targets.begin(), sine->point);
        EXPECT_NEAR (targets[(size_t) sine->point], expected, 0.05 * kLevelPerDecibel);
    }
}

TEST (SpectrumLevel, HighSineCurveIsTheGaussianOfItsWidth)
{
    // Above 700 Hz the Gaussian is 0.016 octave (about 2.46 points) wide and reaches 2.4 of its
    // widths (6 points): a sine lit in one point draws exactly that bell, each neighbour l points
    // away lower by 10 log10 (exp (-l^2 / 2 sigma^2)) dB (about 0.36 l^2 dB, so -3 dB is passed
    // between 2 and 3 points) and rising by the one-unit-per-octave tilt; beyond 6 points only
    // side lobes 92 dB down reach it, below the display's floor at this amplitude.
    constexpr double amplitude = 0.1;
    auto analyser = makeAnalyser();

    for (const double sampleRate : { 44100.0, 48000.0 })
    {
        for (const double nominal : { 13000.0, 16500.0 })
        {
            SCOPED_TRACE (juce::String (nominal) + " Hz at " + juce::String (sampleRate));
            const auto sine = findExactSine (nominal, sampleRate);
            ASSERT_TRUE (sine.has_value());
            ASSERT_EQ (radiusAt (sine->point), 6);

            analyser->analyse (sineBlock (sine->frequency, sampleRate, amplitude).data(), sampleRate);
            const auto& targets = analyser->getTargetSpectrum();

            std::vector<double> power ((size_t) kPoints, 0.0);
            const auto magnitude = amplitude * kBlock / 2.0 * kMagnitudeScale;
            power[(size_t) sine->point] = magnitude * magnitude;

            int aboveThreeDecibelsDown = 0;
            const auto peak = targets[(size_t) sine->point];

            for (int l = -9; l <= 9; ++l)
            {
                const auto k = sine->point + l;
                const auto expected = std::abs (l) <= 6 ? levelOf (smoothedPower (power, k), pointFrequency (k)) : 0.0;
                EXPECT_NEAR (targets[(size_t) k], expected, 0.05 * kLevelPerDecibel) << "offset " << l;
                if (targets[(size_t) k] >= peak - 3.0 * kLevelPerDecibel)
                    ++aboveThreeDecibelsDown;
            }

            EXPECT_EQ (aboveThreeDecibelsDown, 5);
        }
    }
}

TEST (SpectrumLevel, FlatSpectrumFollowsTheTiltAndFadesInBelowTwentyFiveHertz)
{
    // A flat spectrum lights every point with the same power: from 25 Hz up (and once a point's
    // Gaussian reaches no faded point) the level is the flat magnitude's with the tilt alone;
    // below, the fade of each point's power, spread by the low-frequency Gaussian (0.28 octave,
    // at most 64 points either side). Tolerance: the mean removal's 0 Hz lobe (0.05 dB at worst
    // at 20 Hz, see impulseBlock) and float arithmetic: 0.1 dB.
    constexpr double flatMagnitude = 0.01; // -40 dB: levels 0.45 to 0.6 over the axis

    const auto expected = flatSpectrumLevels (flatMagnitude);
    auto analyser = makeAnalyser();

    for (const double sampleRate : { 44100.0, 48000.0 })
    {
        SCOPED_TRACE (sampleRate);
        analyser->analyse (impulseBlock (flatMagnitude).data(), sampleRate);
        const auto& targets = analyser->getTargetSpectrum();

        for (int k = 0; k < kPoints; ++k)
            ASSERT_NEAR (targets[(size_t) k], expected[(size_t) k], 0.1 * kLevelPerDecibel)
                << "point " << k << " (" << pointFrequency (k) << " Hz)";
    }

    // The fade shows: the 20 Hz point lies well below an unfaded flat level there, and from
    // 40 Hz on nothing is faded any more (within the tolerance).
    const auto unfaded = [&] (int k) { return levelOf (flatMagnitude * flatMagnitude, pointFrequency (k)); };
    EXPECT_LT (expected[0], unfaded (0) - 1.0 * kLevelPerDecibel);
    const auto firstAt40Hz = (int) std::ceil (kLastPoint * std::log (2.0) / std::log (1000.0));
    EXPECT_NEAR (expected[(size_t) firstAt40Hz + 10], unfaded (firstAt40Hz + 10), 0.01 * kLevelPerDecibel);
}

TEST (SpectrumLevel, CombNotchesFillByTheGaussianOfTheirFrequency)
{
    // Combs with notches every 700 Hz and every 147 Hz (at 44.1 kHz) put structure where the
    // Gaussian's width changes with frequency (0.28 octave at 22 Hz to 0.016 octave from 700 Hz,
    // a smoothstep in between): how far a notch is filled shows the width at its frequency. A
    // comb with a notch every 4 bins shows how each point samples its band for the peak (3 to 10
    // positions, raised-cosine interpolation between bins). The bins are
    // exact here (no leakage: the windowed block is two samples), so what is left is the
    // analysis' float arithmetic, far below the 0.05 dB allowed, and the few bands whose number
    // of peak positions single precision may round either way (either count is accepted).
    const struct
    {
        double sampleRate;
        Comb comb;
    } cases[] = {
        { 44100.0, { 63, 1.0 } },  { 48000.0, { 63, 1.0 } },   { 44100.0, { 301, 1.0 } },
        { 48000.0, { 301, 1.0 } }, { 44100.0, { 4095, 1.0 } }, { 48000.0, { 4095, 1.0 } },
    };

    auto analyser = makeAnalyser();

    for (const auto& c : cases)
    {
        SCOPED_TRACE (juce::String (c.comb.spacing) + " samples apart at " + juce::String (c.sampleRate));
        const auto magnitude = [&] (int bin) { return c.comb.magnitude (bin); };
        const auto down = levelsOfBins (magnitude, c.sampleRate, false);
        const auto up = levelsOfBins (magnitude, c.sampleRate, true);

        analyser->analyse (c.comb.block().data(), c.sampleRate);
        const auto& targets = analyser->getTargetSpectrum();

        for (int k = 0; k < kPoints; ++k)
        {
            const auto lowest = std::min (down[(size_t) k], up[(size_t) k]) - 0.05 * kLevelPerDecibel;
            const auto highest = std::max (down[(size_t) k], up[(size_t) k]) + 0.05 * kLevelPerDecibel;
            ASSERT_TRUE (targets[(size_t) k] >= lowest && targets[(size_t) k] <= highest)
                << "point " << k << " (" << pointFrequency (k) << " Hz): " << targets[(size_t) k] << " outside "
                << lowest << " to " << highest;
        }
    }
}

TEST (SpectrumLevel, DisplayRisesAndFallsOverTimerTicks)
{
    // The timer takes a flat-spectrum block, then silence. Per tick a point moves by
    // (1 - 0.4 d) * 0.088 of the gap rising and (1 - 0.35 d) * 0.018 falling, d = (220 - f) / 200
    // clamped to 0..1: after n ticks towards a target T from 0 it stands at T (1 - (1 - rise)^n),
    // and m ticks after the target has dropped to 0 at that times (1 - fall)^m. Each float step
    // rounds within 2e-7 of a value up to 1: 1e-5 over 40 ticks.
    using korvalith::test::EditorFixture;
    EditorFixture f;
    const auto& analyser = f.editor->getSpectrumAnalyser();

    const auto block = impulseBlock (0.01);
    std::copy (block.begin(), block.end(), f.processor.analyserData.begin());
    f.processor.analyserDataReady.store (true);

    // The band activity levels follow by 22 % per tick.
    const std::array<float, 4> bandLevels { 0.9f, 0.5f, 0.25f, 0.0f };
    for (size_t k = 0; k < 4; ++k)
        f.processor.bandMeterLevels[k].store (bandLevels[k]);

    const int points[] = { 0, 150, 300, 869, 1400 }; // 20, 39 and 77 Hz, 1 and 11 kHz

    auto steps = [] (int j)
    {
        const auto d = juce::jlimit (0.0, 1.0, (220.0 - pointFrequency (j)) / 200.0);
        return std::pair { (1.0 - 0.4 * d) * 0.088, (1.0 - 0.35 * d) * 0.018 };
    };

    int ticks = 0;
    std::array<float, kPoints> targets {};

    for (const int rising : { 1, 10, 40 })
    {
        while (ticks < rising)
        {
            EditorTestAccess::tick (*f.editor);
            ++ticks;
        }

        if (ticks == 1)
        {
            EXPECT_FALSE (f.processor.analyserDataReady.load());
            targets = analyser.getTargetSpectrum();
        }

        for (const auto j : points)
        {
            const auto t = (double) targets[(size_t) j];
            ASSERT_GT (t, 0.3) << j;
            EXPECT_NEAR (analyser.getDisplaySpectrum()[(size_t) j], t * (1.0 - std::pow (1.0 - steps (j).first, ticks)),
                         1.0e-5)
                << "point " << j << " after " << ticks << " ticks";
        }

        for (size_t k = 0; k < 4; ++k)
            EXPECT_NEAR (f.editor->getDisplayBandLevels()[k], bandLevels[k] * (1.0 - std::pow (0.78, ticks)), 1.0e-5)
                << "band " << k + 1 << " after " << ticks << " ticks";
    }

    std::array<double, kPoints> risen {};
    for (const auto j : points)
        risen[(size_t) j] = analyser.getDisplaySpectrum()[(size_t) j];

    std::fill (f.processor.analyserData.begin(), f.processor.analyserData.end(), 0.0f);
    f.processor.analyserDataReady.store (true);
    int falling = 0;

    for (const int wanted : { 1, 10, 40 })
    {
        while (falling < wanted)
        {
            EditorTestAccess::tick (*f.editor);
            ++falling;
        }

        for (const auto j : points)
            EXPECT_NEAR (analyser.getDisplaySpectrum()[(size_t) j],
                         risen[(size_t) j] * std::pow (1.0 - steps (j).second, falling), 1.0e-5)
                << "point " << j << " after " << falling << " falling ticks";
    }
}

TEST (SpectrumLevel, TheTimerAnalysesAtTheProcessorsRate)
{
    // The editor's timer hands the block over with the processor's sample rate: at 48 kHz a
    // sine lands at its own point (at 44.1 kHz it would be read 8.8 % lower in frequency).
    using korvalith::test::EditorFixture;
    constexpr double sampleRate = 48000.0, amplitude = 0.1;
    const auto sine = findExactSine (16500.0, sampleRate);
    ASSERT_TRUE (sine.has_value());

    EditorFixture f;
    f.processor.setRateAndBufferSizeDetails (sampleRate, 512);
    const auto block = sineBlock (sine->frequency, sampleRate, amplitude);
    std::copy (block.begin(), block.end(), f.processor.analyserData.begin());
    f.processor.analyserDataReady.store (true);
    EditorTestAccess::tick (*f.editor);

    std::vector<double> power ((size_t) kPoints, 0.0);
    const auto magnitude = amplitude * kBlock / 2.0 * kMagnitudeScale;
    power[(size_t) sine->point] = magnitude * magnitude;

    const auto& targets = f.editor->getSpectrumAnalyser().getTargetSpectrum();
    EXPECT_EQ (std::max_element (targets.begin(), targets.end()) - targets.begin(), sine->point);
    EXPECT_NEAR (targets[(size_t) sine->point],
                 levelOf (smoothedPower (power, sine->point), pointFrequency (sine->point)), 0.05 * kLevelPerDecibel);
}
