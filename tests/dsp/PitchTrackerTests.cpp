#include <gtest/gtest.h>

#include "dsp/PitchTracker.h"
#include "support/AllocationCounter.h"

#include <cmath>
#include <functional>
#include <limits>
#include <vector>

namespace
{
constexpr double kTwoPi = 6.283185307179586476925286766559;
constexpr double kRate = 48000.0;
constexpr int kBlock = 192; // one analysis per block at 48 kHz

/** A signal as a function of the sample index. */
using Signal = std::function<float (int64_t)>;

Signal sine (double frequency, float amplitude = 0.5f, double rate = kRate)
{
    return [=] (int64_t n) { return amplitude * (float) std::sin (kTwoPi * frequency * (double) n / rate); };
}

/** A sawtooth with its discontinuity smoothed by a two-sample polynomial (little aliasing). */
Signal saw (double frequency, float amplitude = 0.5f, double rate = kRate)
{
    return [=] (int64_t n)
    {
        const double dt = frequency / rate;
        const double phase = std::fmod ((double) n * dt, 1.0);
        double value = 2.0 * phase - 1.0;
        if (phase < dt)
        {
            const double t = phase / dt;
            value -= t + t - t * t - 1.0;
        }
        else if (phase > 1.0 - dt)
        {
            const double t = (phase - 1.0) / dt;
            value -= t * t + t + t + 1.0;
        }
        return amplitude * (float) value;
    };
}

Signal sum (Signal a, Signal b)
{
    return [=] (int64_t n) { return a (n) + b (n); };
}

/** Feeds a tracker host blocks of a signal and records each block's result. */
struct Feeder
{
    explicit Feeder (double rate = kRate, int block = kBlock)
        : sampleRate (rate)
        , blockSize (block)
    {
        tracker.prepare (rate);
        buffer.setSize (2, block);
    }

    /** Runs for a duration; returns the result of every block. Channel 1 gets `right` when given, else the same. */
    std::vector<float> run (const Signal& signal, double seconds, int channels = 1, float gain = 1.0f,
                            const Signal& right = {})
    {
        std::vector<float> results;
        const int blocks = (int) std::ceil (seconds * sampleRate / blockSize);

        for (int b = 0; b < blocks; ++b)
        {
            for (int i = 0; i < blockSize; ++i)
            {
                buffer.setSample (0, i, signal (position + i));
                buffer.setSample (1, i, right ? right (position + i) : signal (position + i));
            }

            position += blockSize;
            results.push_back (tracker.process (buffer, blockSize, channels, gain));
        }

        return results;
    }

    /** Seconds until the first held pitch in a result list, or infinity. */
    [[nodiscard]] double timeToFirst (const std::vector<float>& results) const
    {
        for (size_t i = 0; i < results.size(); ++i)
            if (results[i] > 0.0f)
                return (double) ((i + 1) * (size_t) blockSize) / sampleRate;
        return std::numeric_limits<double>::infinity();
    }

    double sampleRate;
    int blockSize;
    int64_t position = 0;
    PitchTracker tracker;
    juce::AudioBuffer<float> buffer;
};

/** The index of the first result within the tolerance of a frequency, or -1. */
int firstIndexNear (const std::vector<float>& results, float frequency, float tolerance = 0.005f)
{
    for (size_t i = 0; i < results.size(); ++i)
        if (std::abs (results[i] / frequency - 1.0f) <= tolerance)
            return (int) i;
    return -1;
}
} // namespace

//==============================================================================
TEST (PitchTracker, PrepareDerivesDecimationLagsAndHopFromTheRate)
{
    struct Case
    {
        double rate;
        int decimation;
        double decimatedRate;
        int minLag, maxLag, hop;
    };

    // D = lround (fs / 12000), at least 4 (below 5); lags ceil (fd / 1800) .. floor (fd / 27.5); hop 4 ms.
    const Case cases[] = {
        { 44100.0, 4, 11025.0, 7, 400, 176 }, { 48000.0, 4, 12000.0, 7, 436, 192 },
        { 96000.0, 8, 12000.0, 7, 436, 384 }, { 192000.0, 16, 12000.0, 7, 436, 768 },
        { 500.0, 4, 11025.0, 7, 400, 176 }, // no usable rate: 44.1 kHz
    };

    for (const auto& c : cases)
    {
        PitchTracker tracker;
        tracker.prepare (c.rate);
        EXPECT_EQ (tracker.getDecimation(), c.decimation) << c.rate;
        EXPECT_DOUBLE_EQ (tracker.getDecimatedRate(), c.decimatedRate) << c.rate;
        EXPECT_EQ (tracker.getMinLag(), c.minLag) << c.rate;
        EXPECT_EQ (tracker.getMaxLag(), c.maxLag) << c.rate;
        EXPECT_EQ (tracker.getHopSamples(), c.hop) << c.rate;
        EXPECT_FLOAT_EQ (tracker.getHeldFrequency(), -1.0f) << c.rate;
    }

    // The highest reportable pitch is the decimated rate over the shortest lag.
    PitchTracker tracker;
    tracker.prepare (44100.0);
    EXPECT_NEAR (tracker.getHighestReportableFrequency(), 11025.0 / 7.0, 1e-9);
    tracker.prepare (48000.0);
    EXPECT_NEAR (tracker.getHighestReportableFrequency(), 12000.0 / 7.0, 1e-9);
}

TEST (PitchTracker, ToneBinPowerEqualsTheDirectSum)
{
    // The recurrence against the sums of sines and cosines it replaces, over the lengths and
    // frequencies the tracker uses (32 to 960 samples, 25 Hz to 0.46 of the decimated rate).
    std::vector<float> samples (960);
    uint32_t state = 7;
    for (size_t i = 0; i < samples.size(); ++i)
    {
        state = state * 1664525u + 1013904223u;
        const float noiseValue = (float) (state >> 8) / 8388608.0f - 1.0f;
        samples[i] = 0.5f * (float) std::sin (kTwoPi * 110.0 * (double) i / 12000.0) + 0.1f * noiseValue;
    }

    for (const int n : { 32, 33, 218, 639, 872, 960 })
    {
        for (const double frequency : { 25.0, 110.0, 165.0, 220.0, 1000.0, 5520.0 })
        {
            const double omega = kTwoPi * frequency / 12000.0;
            double s = 0.0, c = 0.0;
            for (int i = 0; i < n; ++i)
            {
                s += samples[(size_t) i] * std::sin (omega * i);
                c += samples[(size_t) i] * std::cos (omega * i);
            }

            const double direct = (2.0 / n * s) * (2.0 / n * s) + (2.0 / n * c) * (2.0 / n * c);
            const double recurrence = PitchTracker::toneBinPower (samples.data(), n, omega);
            EXPECT_NEAR (recurrence, direct, 1e-6 * direct) << n << " samples, " << frequency << " Hz";
        }
    }
}

//==============================================================================
TEST (PitchTracker, AcquiresSinesAndSawsWithinEightyMilliseconds)
{
    struct Case
    {
        const char* what;
        Signal signal;
        float frequency;
    };

    const Case cases[] = {
        { "sine 41.2 Hz", sine (41.2), 41.2f },     { "sine 82.4 Hz", sine (82.4), 82.4f },
        { "sine 110 Hz", sine (110.0), 110.0f },    { "sine 330 Hz", sine (330.0), 330.0f },
        { "sine 1000 Hz", sine (1000.0), 1000.0f }, { "saw 55 Hz", saw (55.0), 55.0f },
        { "saw 220 Hz", saw (220.0), 220.0f },
    };

    constexpr double settled = 0.080;

    for (const auto& c : cases)
    {
        Feeder feeder;
        const auto results = feeder.run (c.signal, 0.5);
        const double acquired = feeder.timeToFirst (results);
        EXPECT_LE (acquired, settled) << c.what;

        for (size_t i = 0; i < results.size(); ++i)
        {
            const double time = (double) ((i + 1) * kBlock) / kRate;
            if (time < acquired)
            {
                EXPECT_FLOAT_EQ (results[i], -1.0f) << c.what << ", block " << i;
            }
            else if (time >= settled)
            {
                EXPECT_NEAR (results[i], c.frequency, 0.005f * c.frequency) << c.what << ", block " << i;
            }
        }
    }
}

//==============================================================================
TEST (PitchTracker, LevelGateAcquiresAboveMinus42AndHoldsAboveMinus50DecibelsOfTheMonoMix)
{
    const float rmsToPeak = std::sqrt (2.0f);

    struct Case
    {
        const char* what;
        int channels;
        float leftRms, rightRms, gain;
        bool acquires;
    };

    // The gate is -42 dBFS RMS (0.0079) of the mono mix (left + right) / 2 after the input gain.
    const Case cases[] = {
        { "mono -40 dBFS", 1, 0.01f, 0.0f, 1.0f, true },
        { "mono -46 dBFS", 1, 0.005f, 0.0f, 1.0f, false },
        { "mono -46 dBFS, gain +6 dB", 1, 0.005f, 0.0f, 2.0f, true },
        { "stereo -40 dBFS both", 2, 0.01f, 0.01f, 1.0f, true },
        { "stereo -40 dBFS left only (mix -46)", 2, 0.01f, 0.0f, 1.0f, false },
    };

    for (const auto& c : cases)
    {
        Feeder feeder;
        const auto results = feeder.run (sine (110.0, c.leftRms * rmsToPeak), 0.4, c.channels, c.gain,
                                         sine (110.0, c.rightRms * rmsToPeak));
        EXPECT_EQ (results.back() > 0.0f, c.acquires) << c.what;
        if (c.acquires)
        {
            EXPECT_NEAR (results.back(), 110.0f, 0.55f) << c.what;
        }
    }

    // Once a pitch is held the gate drops to -50 dBFS (0.0032): a new note at -46 dBFS is followed,
    // one at -54 dBFS is not (and the held pitch stays).
    for (const float rms : { 0.005f, 0.002f })
    {
        Feeder feeder;
        feeder.run (sine (110.0), 0.2);
        ASSERT_NEAR (feeder.tracker.getHeldFrequency(), 110.0f, 0.55f);

        const auto results = feeder.run (sine (165.0, rms * rmsToPeak), 0.4);
        EXPECT_NEAR (results.back(), rms > 0.0032f ? 165.0f : 110.0f, 0.85f) << rms;
    }
}

TEST (PitchTracker, TonesBuriedInNoiseOfTheirOwnLevelAreNotAcquired)
{
    // Noise spread over the tracker's band (40 Hz to 1.7 kHz, 160 random-phase partials) at the
    // tone's RMS: no analysis is periodic enough to acquire a pitch.
    std::vector<std::pair<double, double>> partials;
    uint32_t state = 3;
    auto next = [&state]
    {
        state = state * 1664525u + 1013904223u;
        return (double) (state >> 8) / 16777216.0;
    };
    for (int k = 0; k < 160; ++k)
        partials.emplace_back (40.0 * std::pow (1700.0 / 40.0, next()), kTwoPi * next());

    const float toneRms = 0.5f / std::sqrt (2.0f);
    const float partialPeak = toneRms * std::sqrt (2.0f / (float) partials.size());
    const Signal bandNoise = [=] (int64_t n)
    {
        double value = 0.0;
        for (const auto& [frequency, phase] : partials)
            value += std::sin (kTwoPi * frequency * (double) n / kRate + phase);
        return partialPeak * (float) value;
    };

    Feeder feeder;
    const auto results = feeder.run (sum (sine (110.0), bandNoise), 0.5);
    EXPECT_FLOAT_EQ (results.back(), -1.0f);
    EXPECT_EQ (feeder.timeToFirst (results), std::numeric_limits<double>::infinity());
}

TEST (PitchTracker, FollowsDriftAtMostHalfAPercentPerAnalysis)
{
    // 110 Hz held, then the tone steps 3 % up (within the drift range): the held value climbs by
    // at most 0.5 % per analysis (one per block here) and settles on the new pitch.
    const int64_t stepAt = (int64_t) (0.3 * kRate);
    const double from = 110.0, to = 113.3;
    const Signal stepped = [=] (int64_t n)
    {
        const double phase = n < stepAt ? from * (double) n : from * (double) stepAt + to * (double) (n - stepAt);
        return 0.5f * (float) std::sin (kTwoPi * phase / kRate);
    };

    Feeder feeder;
    const auto results = feeder.run (stepped, 0.6);
    const size_t firstAfterStep = (size_t) (stepAt / kBlock);
    ASSERT_NEAR (results[firstAfterStep - 1], 110.0f, 0.55f);

    int moves = 0;
    for (size_t i = firstAfterStep; i < results.size(); ++i)
    {
        const float ratio = results[i] / results[i - 1];
        EXPECT_LE (ratio, 1.005f * (1.0f + 1e-6f)) << "block " << i;
        EXPECT_GE (ratio, 0.995f * (1.0f - 1e-6f)) << "block " << i;
        moves += ratio != 1.0f ? 1 : 0;
    }

    EXPECT_GE (moves, 5); // 3 % in steps of at most 0.5 %
    EXPECT_NEAR (results.back(), to, 0.005 * to);
}

//==============================================================================
namespace
{
Signal switchAt (double seconds, Signal before, Signal after)
{
    const auto at = (int64_t) (seconds * kRate);
    return [=] (int64_t n) { return n < at ? before (n) : after (n); };
}

/** The block in which a tracker configured so first reports the new pitch after a switch at 0.3 s. */
int takeoverBlock (const Signal& signal, float newPitch, int pitchCount, bool octaveLock = true)
{
    Feeder feeder;
    feeder.tracker.pitchCount = pitchCount;
    feeder.tracker.octaveLock = octaveLock;
    return firstIndexNear (feeder.run (signal, 0.7), newPitch);
}
} // namespace

TEST (PitchTracker, NewPitchesNeedPitchCountConsistentAnalysesAndOctavesAtLeastFive)
{
    // A fifth (and a fourth) needs max (pitch count, 2) consistent analyses: counts 1 and 2 take
    // over in the same analysis, count 3 one analysis later, count 4 two.
    for (const double upper : { 165.0, 147.0 })
    {
        const auto jump = switchAt (0.3, saw (110.0), saw (upper));
        const int two = takeoverBlock (jump, (float) upper, 2);
        ASSERT_GT (two, (int) (0.3 * kRate / kBlock)) << upper;
        EXPECT_EQ (takeoverBlock (jump, (float) upper, 1), two) << upper;
        EXPECT_EQ (takeoverBlock (jump, (float) upper, 3), two + 1) << upper;
        EXPECT_EQ (takeoverBlock (jump, (float) upper, 4), two + 2) << upper;
    }

    // An octave needs max (pitch count + 2, 5): counts 1 to 3 take over together, 4 and 5 later.
    const auto octave = switchAt (0.3, saw (110.0), sine (220.0));
    const int five = takeoverBlock (octave, 220.0f, 3);
    ASSERT_GT (five, (int) (0.3 * kRate / kBlock));
    EXPECT_EQ (takeoverBlock (octave, 220.0f, 1), five);
    EXPECT_EQ (takeoverBlock (octave, 220.0f, 4), five + 1);
    EXPECT_EQ (takeoverBlock (octave, 220.0f, 5), five + 2);

    // The octave is taken over with the lock as well once the lower note has gone.
    EXPECT_EQ (takeoverBlock (octave, 220.0f, 3, false), five);
}

TEST (PitchTracker, OctaveLockRefusesTheOctaveWhileTheLowerNoteStillSounds)
{
    // The 110 Hz note fades to a weak component (-19 dB) under a strong 220 Hz partial: the signal
    // is still periodic at 110 Hz. Unlocked, the tracker jumps to the octave; locked, it stays.
    const auto fading = switchAt (0.3, saw (110.0), sum (sine (220.0), sine (110.0, 0.055f)));
    const auto run = [&fading] (bool lock)
    {
        Feeder feeder;
        feeder.tracker.octaveLock = lock;
        return feeder.run (fading, 0.6);
    };

    const auto unlocked = run (false);
    EXPECT_GE (firstIndexNear (unlocked, 220.0f), 0);

    const auto locked = run (true);
    EXPECT_LT (firstIndexNear (locked, 220.0f), 0);
    EXPECT_NEAR (locked.back(), 110.0f, 0.55f);
}

TEST (PitchTracker, FifthsAndOctavesRightAfterAnOnsetAreRefused)
{
    // Switching a 110 Hz saw to another saw is an onset (the waveform's edge moves). With pitch
    // count 2 a fourth and a fifth both need two consistent analyses, but for 25 ms after the
    // onset a fifth (or an octave) counts as the held pitch, so it is taken over analyses later.
    const int fourth = takeoverBlock (switchAt (0.3, saw (110.0), saw (147.0)), 147.0f, 2);
    const int fifth = takeoverBlock (switchAt (0.3, saw (110.0), saw (165.0)), 165.0f, 2);
    ASSERT_GT (fourth, (int) (0.3 * kRate / kBlock));
    EXPECT_GE (fifth, fourth + 2);
}

TEST (PitchTracker, SilenceKeepsTheLastPitch)
{
    Feeder feeder;
    feeder.run (saw (220.0), 0.2);
    const float held = feeder.tracker.getHeldFrequency();
    ASSERT_NEAR (held, 220.0f, 1.1f);

    for (const float value : feeder.run ([] (int64_t) { return 0.0f; }, 0.5))
        EXPECT_EQ (value, held);

    // Only reset clears it.
    feeder.tracker.reset();
    EXPECT_FLOAT_EQ (feeder.run ([] (int64_t) { return 0.0f; }, 0.01).back(), -1.0f);
}

//==============================================================================
TEST (PitchTracker, NonFiniteInputCountsAsSilenceAndNeverLatchesTheState)
{
    // NaN and both infinities in bursts through a 110 Hz saw: the results equal those of the same
    // signal with zeros in their place, bit for bit, and the pitch is still found and held.
    constexpr auto nan = std::numeric_limits<float>::quiet_NaN();
    constexpr auto inf = std::numeric_limits<float>::infinity();
    const auto base = saw (110.0);
    const auto isPoisoned = [] (int64_t n) { return (n >= 2000 && n < 2100) || n == 9000 || n == 9001 || n == 30000; };
    const Signal poisoned = [=] (int64_t n)
    {
        if (! isPoisoned (n))
            return base (n);
        return n == 9000 ? inf : (n == 9001 ? -inf : nan);
    };
    const Signal zeroed = [=] (int64_t n) { return isPoisoned (n) ? 0.0f : base (n); };

    Feeder withPoison, withZeros;
    const auto poisonedResults = withPoison.run (poisoned, 0.8, 2);
    const auto zeroedResults = withZeros.run (zeroed, 0.8, 2);

    ASSERT_EQ (poisonedResults.size(), zeroedResults.size());
    for (size_t i = 0; i < poisonedResults.size(); ++i)
        ASSERT_EQ (poisonedResults[i], zeroedResults[i]) << "block " << i;

    EXPECT_NEAR (poisonedResults.back(), 110.0f, 0.55f);
}

TEST (PitchTracker, ProcessingNeverAllocates)
{
    Feeder feeder;
    feeder.run (saw (110.0), 0.1); // std::function and vector growth happen outside the count

    juce::AudioBuffer<float> block (2, kBlock);
    for (int i = 0; i < kBlock; ++i)
        block.setSample (0, i, 0.5f * (float) std::sin (kTwoPi * 110.0 * i / kRate));
    block.copyFrom (1, 0, block, 0, 0, kBlock);

    AllocationCounter::ScopedCount allocations;
    for (int b = 0; b < 200; ++b)
        feeder.tracker.process (block, kBlock, 2, 1.0f);
    EXPECT_EQ (allocations.getCount(), 0u);
}
