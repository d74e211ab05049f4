// When the tracker's held answer changes, counted in analyses.
//
// An analysis looks at the latest 2T ring samples (T the longest lag), i.e. 2 x maxLag x D input
// samples. A host block at least twice that long holds one analysis (at most one runs per call)
// whose frame, and the decimation filters' memory, hold nothing but that block's note: fed such
// blocks, every analysis after a note change sees only the new note, and the answer of each one is
// unambiguous. The counts then follow from the hold rules alone:
//  - a first pitch is held at the second consistent analysis;
//  - a change needs Q consistent analyses, Q = max (pitch count + 2, 5) for an octave, twelfth or
//    double octave up, max (pitch count, 2) otherwise, 2 for a fall onto the lowest spectral peak;
//  - the first analysis that finds the new note is absorbed by the median of the last three
//    results, so the new pitch is held at analysis Q + 1 after the change;
//  - silence clears the confirmation (not the median's history).

#include <gtest/gtest.h>

#include "dsp/PitchTracker.h"

#include <algorithm>
#include <cmath>
#include <functional>
#include <string>

namespace
{
constexpr double kTwoPi = 6.283185307179586476925286766559;

/** A note as a function of the sample index counted from its start. */
using Note = std::function<float (int64_t)>;

Note sine (double frequency, double rate)
{
    return [=] (int64_t n) { return 0.5f * (float) std::sin (kTwoPi * frequency * (double) n / rate); };
}

/** A sawtooth with its discontinuity smoothed by a two-sample polynomial (little aliasing). */
Note saw (double frequency, double rate)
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
        return 0.5f * (float) value;
    };
}

/** Harmonics 2 to 4 of a fundamental that is itself absent (periodic at the fundamental). */
Note missingFundamental (double frequency, double rate)
{
    return [=] (int64_t n)
    {
        const double t = (double) n / rate;
        return (float) (0.25 * std::sin (kTwoPi * 2.0 * frequency * t) + 0.2 * std::sin (kTwoPi * 3.0 * frequency * t)
                        + 0.15 * std::sin (kTwoPi * 4.0 * frequency * t));
    };
}

enum class Shape
{
    sine,
    saw,
    missingFundamental
};

Note makeNote (Shape shape, double frequency, double rate)
{
    switch (shape)
    {
        case Shape::saw:
            return saw (frequency, rate);
        case Shape::missingFundamental:
            return missingFundamental (frequency, rate);
        case Shape::sine:
            break;
    }
    return sine (frequency, rate);
}

/** Feeds a tracker one host block at a time; each note starts at its own sample 0. */
struct Driver
{
    Driver (double rate, int pitchCount, bool octaveLock)
        : sampleRate (rate)
    {
        tracker.prepare (rate);
        tracker.pitchCount = pitchCount;
        tracker.octaveLock = octaveLock;

        // Twice the analysis frame: the frame and the decimation filters' memory (a 30 Hz one-pole,
        // 5.3 ms, i.e. e^-13 gone after one more frame) hold only this block's note.
        longBlock = 2 * (2 * tracker.getMaxLag() * tracker.getDecimation());
        buffer.setSize (1, longBlock);
    }

    /** Starts a new note (its phase from 0). */
    void play (Note note)
    {
        current = std::move (note);
        position = 0;
    }

    /** One call of the given length; returns the tracker's answer. */
    float block (int length)
    {
        for (int i = 0; i < length; ++i)
            buffer.setSample (0, i, current (position + i));
        position += length;
        return tracker.process (buffer, length, 1, 1.0f);
    }

    /** One call of a long block: exactly one analysis, of this note alone. */
    float analysis() { return block (longBlock); }

    double sampleRate;
    int longBlock = 0;
    PitchTracker tracker;
    juce::AudioBuffer<float> buffer;
    Note current = [] (int64_t) { return 0.0f; };
    int64_t position = 0;
};

/**
    Tolerance for "the tracker holds this note": the estimate of a steady note is within a few
    tenths of a percent, and drift following moves a held value by at most 0.5 % per analysis;
    the notes of every case are at least a fourth (33 %) apart, so 3 % cannot confuse them.
*/
constexpr float kNoteTolerance = 0.03f;

bool holds (float answer, double frequency)
{
    return answer > 0.0f && std::abs (answer / (float) frequency - 1.0f) < kNoteTolerance;
}

/** Consistent analyses a change needs, from the hold rules (see the top of the file). */
int requiredAnalyses (bool harmonicJump, int pitchCount)
{
    return harmonicJump ? std::max (pitchCount + 2, 5) : std::max (pitchCount, 2);
}

struct ChangeCase
{
    const char* what;
    double rate;
    Shape fromShape;
    double from;
    Shape toShape;
    double to;
    int pitchCount;
    bool octaveLock;
    int required; // consistent analyses the change needs
};

std::string describe (const ChangeCase& c)
{
    return std::string (c.what) + " at " + std::to_string ((int) c.rate) + " Hz, pitch count "
           + std::to_string (c.pitchCount) + (c.octaveLock ? ", octave lock" : "");
}

/** Holds the first note for several analyses (two acquire it, the rest fill the median's history). */
void settleOn (Driver& driver, Shape shape, double frequency)
{
    driver.play (makeNote (shape, frequency, driver.sampleRate));
    for (int i = 0; i < 6; ++i)
        driver.analysis();
}

std::vector<ChangeCase> changeCases()
{
    constexpr auto sineShape = Shape::sine;
    constexpr auto sawShape = Shape::saw;
    constexpr auto absent = Shape::missingFundamental;
    return {
        // Up a fourth (not harmonic): max (pitch count, 2).
        { "fourth up, sines", 48000.0, sineShape, 110.0, sineShape, 147.0, 1, true, requiredAnalyses (false, 1) },
        { "fourth up, sines", 48000.0, sineShape, 110.0, sineShape, 147.0, 2, true, requiredAnalyses (false, 2) },
        { "fourth up, sines", 48000.0, sineShape, 110.0, sineShape, 147.0, 3, true, requiredAnalyses (false, 3) },
        { "fourth up, sines", 44100.0, sineShape, 110.0, sineShape, 147.0, 3, false, requiredAnalyses (false, 3) },
        { "fourth up, sines", 96000.0, sineShape, 110.0, sineShape, 147.0, 5, true, requiredAnalyses (false, 5) },
        { "fourth up, saws", 48000.0, sawShape, 110.0, sawShape, 147.0, 8, true, requiredAnalyses (false, 8) },
        { "fifth up, saws", 44100.0, sawShape, 110.0, sawShape, 165.0, 4, true, requiredAnalyses (false, 4) },

        // Up an octave, a twelfth, two octaves (the lower note gone): max (pitch count + 2, 5),
        // with the octave lock or without.
        { "octave up, sines", 48000.0, sineShape, 110.0, sineShape, 220.0, 1, true, requiredAnalyses (true, 1) },
        { "octave up, sines", 48000.0, sineShape, 110.0, sineShape, 220.0, 3, true, requiredAnalyses (true, 3) },
        { "octave up, sines", 48000.0, sineShape, 110.0, sineShape, 220.0, 3, false, requiredAnalyses (true, 3) },
        { "octave up, sines", 44100.0, sineShape, 110.0, sineShape, 220.0, 4, true, requiredAnalyses (true, 4) },
        { "octave up, sines", 48000.0, sineShape, 110.0, sineShape, 220.0, 8, false, requiredAnalyses (true, 8) },
        { "twelfth up, sines", 48000.0, sineShape, 110.0, sineShape, 330.0, 3, true, requiredAnalyses (true, 3) },
        { "two octaves up, sines", 44100.0, sineShape, 110.0, sineShape, 440.0, 6, false, requiredAnalyses (true, 6) },

        // Falls whose new note is the lowest spectral peak: 2, whatever the pitch count.
        { "fifth down, sines", 48000.0, sineShape, 165.0, sineShape, 110.0, 6, true, 2 },
        { "octave down, saws", 44100.0, sawShape, 220.0, sawShape, 110.0, 8, true, 2 },

        // A fall to a twelfth below (ratio 1/3) whose fundamental has no spectral peak of its own:
        // periodic enough, so 2 as well.
        { "twelfth down, no fundamental", 48000.0, sineShape, 330.0, absent, 110.0, 7, true, 2 },
    };
}
} // namespace

//==============================================================================
TEST (PitchTrackerTakeover, FirstPitchIsHeldAtTheSecondAnalysisWithTheMedianFilledWithIt)
{
    // The acquisition fills the median's history with the new pitch, so a fourth played right
    // after it is absorbed once and held at analysis Q + 1 like any later change.
    const int pitchCount = 3;
    const int required = requiredAnalyses (false, pitchCount);

    for (const double rate : { 44100.0, 48000.0, 96000.0 })
    {
        for (const double frequency : { 55.0, 110.0, 440.0 })
        {
            const auto where = std::to_string ((int) rate) + " Hz, " + std::to_string ((int) frequency) + " Hz note";
            Driver driver (rate, pitchCount, true);
            driver.play (sine (frequency, rate));
            EXPECT_FLOAT_EQ (driver.analysis(), -1.0f) << where;
            EXPECT_TRUE (holds (driver.analysis(), frequency)) << where;

            const double fourth = frequency * 4.0 / 3.0;
            driver.play (sine (fourth, rate));
            for (int analysis = 1; analysis <= required + 1; ++analysis)
            {
                const float answer = driver.analysis();
                EXPECT_TRUE (holds (answer, analysis == required + 1 ? fourth : frequency))
                    << where << ": analysis " << analysis << " after the fourth answers " << answer;
            }
        }
    }
}

TEST (PitchTrackerTakeover, NewNoteIsHeldAtTheAnalysisItsRequiredCountGives)
{
    for (const auto& c : changeCases())
    {
        Driver driver (c.rate, c.pitchCount, c.octaveLock);
        settleOn (driver, c.fromShape, c.from);
        ASSERT_TRUE (holds (driver.tracker.getHeldFrequency(), c.from)) << describe (c);

        driver.play (makeNote (c.toShape, c.to, c.rate));
        for (int analysis = 1; analysis <= c.required + 1; ++analysis)
        {
            const float answer = driver.analysis();
            const bool taken = analysis == c.required + 1;
            EXPECT_TRUE (holds (answer, taken ? c.to : c.from))
                << describe (c) << ": analysis " << analysis << " after the change answers " << answer;
        }
    }
}

TEST (PitchTrackerTakeover, AnalysesRunEveryFourMillisecondsOfInputAtMostOncePerCall)
{
    // After one long block of the new note (the first analysis, absorbed by the median), short
    // blocks of it: a call runs an analysis once int (0.004 fs) input samples have gone since the
    // last one, so every ceil (hop / block) calls, and the change is held on call Q x that.
    struct Case
    {
        double rate;
        int blockSize;
    };

    const Case cases[] = {
        { 48000.0, 192 }, { 48000.0, 100 }, { 48000.0, 64 }, { 48000.0, 37 },  { 48000.0, 1000 },
        { 44100.0, 176 }, { 44100.0, 88 },  { 44100.0, 89 }, { 96000.0, 128 },
    };

    for (const auto& c : cases)
    {
        const int hop = (int) (0.004 * c.rate);
        const int callsPerAnalysis = (hop + c.blockSize - 1) / c.blockSize;
        const int pitchCount = 3;
        const int required = requiredAnalyses (false, pitchCount);
        const int takeoverCall = required * callsPerAnalysis;

        Driver driver (c.rate, pitchCount, true);
        settleOn (driver, Shape::saw, 110.0);
        driver.play (saw (147.0, c.rate));
        driver.analysis();

        for (int call = 1; call <= takeoverCall; ++call)
        {
            const float answer = driver.block (c.blockSize);
            EXPECT_TRUE (holds (answer, call == takeoverCall ? 147.0 : 110.0))
                << c.rate << " Hz, blocks of " << c.blockSize << ": call " << call << " answers " << answer;
        }
    }
}

TEST (PitchTrackerTakeover, SilenceClearsTheConfirmationButNotTheMedianHistory)
{
    // Q - 1 analyses confirm a fourth (one short), then a silent block: the pitch stays and the
    // confirmation starts again. The median's history already holds the new note, so none is
    // absorbed now: the change is held at the Q-th analysis after the silence.
    for (const int pitchCount : { 2, 3, 5 })
    {
        const int required = requiredAnalyses (false, pitchCount);
        Driver driver (48000.0, pitchCount, true);
        settleOn (driver, Shape::saw, 110.0);

        driver.play (saw (147.0, 48000.0));
        for (int analysis = 1; analysis <= required; ++analysis)
            ASSERT_TRUE (holds (driver.analysis(), 110.0)) << pitchCount << ", analysis " << analysis;

        driver.play ([] (int64_t) { return 0.0f; });
        EXPECT_TRUE (holds (driver.analysis(), 110.0)) << pitchCount;

        driver.play (saw (147.0, 48000.0));
        for (int analysis = 1; analysis <= required; ++analysis)
        {
            const float answer = driver.analysis();
            EXPECT_TRUE (holds (answer, analysis == required ? 147.0 : 110.0))
                << "pitch count " << pitchCount << ": analysis " << analysis << " after the silence answers " << answer;
        }
    }
}

//==============================================================================
namespace
{
/** A note's RMS level: the notes above peak at 0.5, so the level's gain scales them. */
Note atRms (Note note, double rms)
{
    const auto gain = (float) (rms * std::sqrt (2.0) / 0.5);
    return [=] (int64_t n) { return gain * note (n); };
}

/** A note at RMS `before` for its first `at` samples and at RMS `after` from then on. */
Note levelJump (Note note, int64_t at, double before, double after)
{
    const auto quiet = atRms (note, before), loud = atRms (note, after);
    return [=] (int64_t n) { return n < at ? quiet (n) : loud (n); };
}
} // namespace

TEST (PitchTrackerTakeover, LevelJumpOverOnePointFiveFiveTimesAndAboveMinus38Point4DecibelsIsAnOnsetThatRefusesAFifth)
{
    // Holding a note, its fifth arrives at RMS a: one long analysis of it (absorbed by the median),
    // then calls of 872 samples (one period of the fifth, more than a hop: one analysis each) at
    // RMS b. The level follower has settled on a, and each call's RMS is exactly b. A call with
    // b > 0.012 and b > 1.55 a is an onset: its analysis (within 25 ms of it) counts the fifth as
    // the held pitch and clears the confirmation, so at pitch count 2 the fifth is held at call 3
    // instead of call 2. The next call is 1744 samples (36 ms) after the onset: no longer refused.
    //
    // Both notes lie far below 160 Hz, so the sample-level onset follower (which listens above it)
    // stays under its 0.008 floor at these levels, and the jump falls on a zero crossing: only the
    // level rule can see the jump.
    constexpr double rate = 48000.0;
    constexpr int period = 872;
    constexpr double fifth = rate / period;
    constexpr double root = fifth / 1.5;

    struct Case
    {
        double before, ratio;
        bool onset;
    };

    const Case cases[] = {
        { 0.009, 1.50, false },     // 1.5 a: under the ratio
        { 0.009, 1.52, false },     // just under it
        { 0.009, 1.58, true },      // just over it (0.0142 RMS)
        { 0.0071875, 1.60, false }, // over the ratio but 0.0115 RMS: under 0.012
        { 0.008125, 1.60, true },   // 0.0130 RMS
    };

    for (const auto& c : cases)
    {
        const auto where = std::to_string (c.before) + " RMS x " + std::to_string (c.ratio);
        Driver driver (rate, 2, true);
        ASSERT_EQ (driver.longBlock, 8 * period);

        // Acquired above the -42 dBFS gate, then held at a (the -50 dBFS gate).
        driver.play (atRms (sine (root, rate), 0.009));
        for (int i = 0; i < 3; ++i)
            driver.analysis();
        driver.play (atRms (sine (root, rate), c.before));
        for (int i = 0; i < 3; ++i)
            driver.analysis();
        ASSERT_TRUE (holds (driver.tracker.getHeldFrequency(), root)) << where;

        driver.play (levelJump (sine (fifth, rate), driver.longBlock, c.before, c.before * c.ratio));
        ASSERT_TRUE (holds (driver.analysis(), root)) << where;

        const int takeoverCall = c.onset ? 3 : 2;
        for (int call = 1; call <= takeoverCall; ++call)
        {
            const float answer = driver.block (period);
            EXPECT_TRUE (holds (answer, call == takeoverCall ? fifth : root))
                << where << ": call " << call << " after the jump answers " << answer;
        }
    }
}

TEST (PitchTrackerTakeover, LevelOnsetReArmsThirtyMillisecondsAfterTheLastOne)
{
    // As above, the fifth arrives at RMS 0.009 and jumps to 0.0142 at call 1: a level onset, which
    // arms the onset countdown for int (0.03 fs) = 1440 input samples. Call 2 (g samples at 0.0142,
    // whole half periods) confirms the fifth once. Call 3 is one sample on a zero crossing: under the
    // gate, it clears the level follower (and the confirmation), so the J samples of call 4 rise
    // from level 0, a qualifying jump at any RMS above 0.012 (J samples from a zero crossing are at
    // least 0.87 x 0.0142). Whether it is an onset rests on the countdown alone: the countdown runs
    // one step per input sample, so call 4 is an onset when g + 1 + J >= 1440. An onset there
    // (J < 1200: within 25 ms of it) refuses the fifth, so at pitch count 2 the fifth is held at
    // call 6 instead of call 5.
    constexpr double rate = 48000.0;
    constexpr int period = 872;
    constexpr double fifth = rate / period;
    constexpr double root = fifth / 1.5;
    constexpr double quiet = 0.009, loud = 0.0142;
    constexpr int rearm = (int) (0.03 * rate);

    struct Case
    {
        int filler, jumpCall;
        bool onset;
    };

    const Case cases[] = {
        { period / 2, rearm - period / 2 - 2, false }, // ends 1439 samples after the onset
        { period / 2, rearm - period / 2 - 1, true },  // ends 1440 samples after it
        { period, rearm - period - 2, false },
        { period, rearm - period - 1, true },
    };

    for (const auto& c : cases)
    {
        const auto where = "call 2 of " + std::to_string (c.filler) + ", call 4 of " + std::to_string (c.jumpCall);
        ASSERT_EQ (c.filler + 1 + c.jumpCall >= rearm, c.onset) << where;

        Driver driver (rate, 2, true);
        ASSERT_EQ (driver.longBlock, 8 * period);

        driver.play (atRms (sine (root, rate), quiet));
        for (int i = 0; i < 6; ++i)
            driver.analysis();
        ASSERT_TRUE (holds (driver.tracker.getHeldFrequency(), root)) << where;

        driver.play (levelJump (sine (fifth, rate), driver.longBlock, quiet, loud));
        ASSERT_TRUE (holds (driver.analysis(), root)) << where;
        EXPECT_TRUE (holds (driver.block (period), root)) << where << ": the onset call";
        EXPECT_TRUE (holds (driver.block (c.filler), root)) << where << ": call 2";
        EXPECT_TRUE (holds (driver.block (1), root)) << where << ": the gated sample";

        const int takeoverCall = c.onset ? 6 : 5;
        for (int call = 4; call <= takeoverCall; ++call)
        {
            const float answer = driver.block (call == 4 ? c.jumpCall : period);
            EXPECT_TRUE (holds (answer, call == takeoverCall ? fifth : root))
                << where << ": call " << call << " answers " << answer;
        }
    }
}
