// The optimised pitch tracker against a frozen copy of the tracker it replaced (tests/dsp/oracle):
// the same input, settings and host blocks through both, every result compared bit for bit. The
// analyses end in threshold decisions (hold, confirm, octave checks), so the optimised kernels keep
// every operation and its order: any difference in a power or a difference value is a fault, and
// the bound is zero. Besides the results, the bin powers and normalised differences of every
// analysis are compared.

#include "dsp/PitchTracker.h"
#include "dsp/oracle/PitchTracker.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <vector>

namespace
{
constexpr double kTwoPi = 6.283185307179586476925286766559;

/** Host block lengths, long and short and odd, repeated. */
constexpr int kBlockPattern[] = { 192, 37, 1, 512, 64, 3, 480, 128, 255, 16 };

struct Noise
{
    uint32_t state = 12345u;
    double next() noexcept
    {
        state = state * 1664525u + 1013904223u;
        return (double) (state >> 8) / 8388608.0 - 1.0;
    }
};

/** A band-limited-ish plucked string: harmonics with faster decay the higher they are, a noisy attack. */
double pluck (double t, double frequency, Noise& noise)
{
    double value = 0.0;
    for (int h = 1; h <= 12 && h * frequency < 5000.0; ++h)
        value += std::sin (kTwoPi * h * frequency * t) * std::exp (-t * (1.5 + 0.8 * h)) / h;
    return 0.6 * value + (t < 0.01 ? 0.3 * noise.next() * (1.0 - t / 0.01) : 0.0);
}

/**
    About 4.5 seconds of guitar-like material at a rate, left and right: plucked notes (low E to
    high notes, octave and fifth jumps), a chord, a glide, noise, silence and level steps across
    the gates, and a stretch of non-finite samples.
*/
void makeMaterial (double rate, std::vector<float>& left, std::vector<float>& right)
{
    const int length = (int) (4.5 * rate);
    left.assign ((size_t) length, 0.0f);
    right.assign ((size_t) length, 0.0f);
    Noise noise;
    double glidePhase = 0.0;

    struct Note
    {
        double start, frequency;
    };
    static constexpr Note notes[] = { { 0.0, 82.41 },  { 0.35, 164.81 }, { 0.6, 123.47 }, { 0.8, 185.0 },
                                      { 1.0, 659.26 }, { 1.15, 1318.5 }, { 1.3, 41.2 } };

    for (int i = 0; i < length; ++i)
    {
        const double t = i / rate;
        double l = 0.0, r = 0.0;

        if (t < 1.6)
        {
            // The latest note that has started.
            const Note* current = &notes[0];
            for (const auto& note : notes)
                if (t >= note.start)
                    current = &note;
            l = pluck (t - current->start, current->frequency, noise);
            r = 0.8 * l;
        }
        else if (t < 2.1)
        {
            // An E major chord, strummed.
            const double tt = t - 1.6;
            for (const double f : { 82.41, 123.47, 164.81, 207.65, 246.94, 329.63 })
                l += pluck (std::max (0.0, tt - f * 1.0e-4), f, noise) * (tt >= f * 1.0e-4 ? 0.5 : 0.0);
            r = l;
        }
        else if (t < 2.7)
        {
            // A glide from 110 Hz up two octaves and back, with vibrato.
            const double tt = t - 2.1;
            const double cents = 2400.0 * std::sin (kTwoPi * tt / 1.2) + 30.0 * std::sin (kTwoPi * 5.5 * tt);
            glidePhase += 110.0 * std::pow (2.0, cents / 1200.0) / rate;
            l = 0.4 * (2.0 * (glidePhase - std::floor (glidePhase)) - 1.0);
            r = l;
        }
        else if (t < 3.0)
        {
            l = 0.3 * noise.next();
            r = 0.3 * noise.next();
        }
        else if (t < 3.3)
        {
            l = r = 0.0; // silence: the held pitch stays
        }
        else if (t < 4.2)
        {
            // A sustained A2 stepping through levels around both gates, then a NaN stretch.
            const double tt = t - 3.3;
            static constexpr double levels[] = { 0.5, 0.006, 0.004, 0.0025, 0.02, 0.9, 0.0 };
            const double level = levels[(int) (tt / 0.13) % 7];
            l = level * (std::sin (kTwoPi * 110.0 * tt) + 0.5 * std::sin (kTwoPi * 220.0 * tt));
            r = -l;
        }
        else
        {
            l = pluck (t - 4.2, 98.0, noise);
            r = (t > 4.25 && t < 4.26) ? std::nan ("") : l;
        }

        left[(size_t) i] = (float) l;
        right[(size_t) i] = (float) r;
    }
}
template<size_t n>
bool sameBits (const std::array<float, n>& a, const std::array<float, n>& b)
{
    return std::memcmp (a.data(), b.data(), n * sizeof (float)) == 0;
}
} // namespace

/** Run with the analysis loops in their widest forms the processor has, and in their SSE2 forms
    (what a processor without AVX2 runs). */
class PitchTrackerEquality : public ::testing::TestWithParam<bool>
{
protected:
    void TearDown() override { PitchTracker::useBaselineKernels (false); }
};

TEST_P (PitchTrackerEquality, EveryResultMatchesTheFrozenTrackerBitForBit)
{
    PitchTracker::useBaselineKernels (GetParam());

    if (GetParam())
        ASSERT_FALSE (PitchTracker::kernelsUseAvx2());

    struct Settings
    {
        bool octaveLock;
        int pitchCount;
        float threshold;
        int channels;
        float gain;
    };

    const Settings settings[] = {
        { true, 3, 0.14f, 2, 1.0f },
        { false, 1, 0.28f, 1, 0.7f },
        { true, 8, 0.04f, 2, 1.6f },
    };

    for (const double rate : { 44100.0, 48000.0, 96000.0, 22050.0 })
    {
        std::vector<float> left, right;
        makeMaterial (rate, left, right);
        const int length = (int) left.size();

        for (const auto& s : settings)
        {
            PitchTracker tracker;
            oracle::PitchTracker reference;
            tracker.prepare (rate);
            reference.prepare (rate);

            juce::AudioBuffer<float> buffer (2, 512);
            int position = 0, calls = 0, held = 0, mismatches = 0;

            for (size_t b = 0; position < length; ++b)
            {
                const int n = std::min (kBlockPattern[b % std::size (kBlockPattern)], length - position);
                buffer.copyFrom (0, 0, left.data() + position, n);
                buffer.copyFrom (1, 0, right.data() + position, n);

                tracker.octaveLock = reference.octaveLock = s.octaveLock;
                tracker.pitchCount = reference.pitchCount = s.pitchCount;
                tracker.threshold = reference.threshold = s.threshold;

                const float got = tracker.process (buffer, n, s.channels, s.gain);
                const float expected = reference.process (buffer, n, s.channels, s.gain);
                position += n;
                ++calls;
                held += expected > 0.0f ? 1 : 0;

                // The results, and the intermediate values behind them: a rounding-level change in a
                // kernel rarely moves a decision within seconds, but shows in these.
                const bool samePowers = sameBits (tracker.getBinPowers(), reference.getBinPowers());
                const bool sameDifferences =
                    sameBits (tracker.getNormalisedDifferences(), reference.getNormalisedDifferences());

                if ((std::memcmp (&got, &expected, sizeof (float)) != 0 || ! samePowers || ! sameDifferences)
                    && ++mismatches <= 3)
                    ADD_FAILURE() << "rate " << rate << ", threshold " << s.threshold << ", sample " << position << ": "
                                  << got << " Hz, expected " << expected << " Hz; bin powers "
                                  << (samePowers ? "equal" : "differ") << ", differences "
                                  << (sameDifferences ? "equal" : "differ");
            }

            EXPECT_EQ (mismatches, 0) << "rate " << rate << ", threshold " << s.threshold << ", of " << calls;
            // The material must exercise the tracker: a pitch is held most of the time.
            EXPECT_GT (held, calls / 2) << "rate " << rate << ", threshold " << s.threshold;

            // A reset returns both to the same start.
            tracker.reset();
            reference.reset();
            EXPECT_EQ (tracker.getHeldFrequency(), reference.getHeldFrequency());
        }
    }
}

INSTANTIATE_TEST_SUITE_P (PitchTracker, PitchTrackerEquality, ::testing::Values (false, true),
                          [] (const ::testing::TestParamInfo<bool>& info) { return info.param ? "Sse2" : "Widest"; });
