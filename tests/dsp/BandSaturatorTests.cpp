/*
 * Tests the band saturator through the shared harness: how it prepares and resets its ramps and
 * noise generators, how it switches modes, what its fade-out path does, and what sound it
 * produces. Most tests settle a saturator on a signal, then render a further buffer and compare
 * the result with an expectation worked out another way: a reference oversampler, the noise
 * recurrence, an analytic filter response or a hand-written state-variable filter. Bit-exact
 * comparisons need two saturators in the same state, so several tests copy a settled saturator by
 * assignment before changing one of them. Every test runs with the loudness tables that the
 * fixture prepares.
 */
#include "BandSaturatorTestSupport.h"

#include "dsp/SaturationCharacters.h"
#include "dsp/SaturationGainLaws.h"
#include "support/AllocationCounter.h"

#include <algorithm>
#include <complex>
#include <cstring>
#include <utility>
#include <vector>

using namespace saturatortest;

namespace
{
// Compares raw bytes, so 0.0f and -0.0f count as different and two NaNs with the same bits count
// as equal. The caller must make sure b has at least as many channels and samples as a.
bool bitIdentical (const juce::AudioBuffer<float>& a, const juce::AudioBuffer<float>& b)
{
    // The loop takes its channel and sample counts from a only.
    for (int c = 0; c < a.getNumChannels(); ++c)
        if (std::memcmp (a.getReadPointer (c), b.getReadPointer (c), sizeof (float) * (size_t) a.getNumSamples()) != 0)
            return false;

    return true;
}

// The phase is computed in double from the absolute index i, so a buffer that starts at any i
// continues the same waveform with no jump.
float sine (double frequency, double rate, double amplitude, int i)
{
    return static_cast<float> (amplitude * std::sin (2.0 * pi * frequency * i / rate));
}

// True only when every listed filter, follower and bias field of one channel is exactly zero. The
// mode-change test uses it to see a full clear.
bool isCleared (const SaturatorChannelState& s)
{
    // Works on any array-like member and compares each element with 0.
    const auto zero = [] (const auto& values)
    { return std::all_of (values.begin(), values.end(), [] (auto v) { return v == 0; }); };

    return s.shaperPrevInput == 0.0 && s.shaperPrevIntegral == 0.0 && s.clipPrevInput == 0.0
           && s.clipPrevIntegral == 0.0 && s.hfCenter == 0.0 && s.hfPrevSlope == 0.0 && s.fastEnvelope == 0.0f
           && s.slowEnvelope == 0.0f && zero (s.ampS1) && zero (s.ampS2) && zero (s.emphasisState)
           && zero (s.characterEqState) && zero (s.characterState) && s.biasPrevOutput == 0.0 && s.biasMeanSquare == 0.0
           && s.biasDiffMeanSquare == 0.0 && s.harmonicHighpassS1 == 0.0f && s.harmonicHighpassS2 == 0.0f
           && s.harmonicLowpassS1 == 0.0f && s.harmonicLowpassS2 == 0.0f;
}

/** Steps until a ramp, given a new target, stops smoothing. */
int stepsToReach (juce::SmoothedValue<float> ramp, float target)
{
    // The ramp is passed by value, so only this copy moves and the caller's ramp is untouched.
    ramp.setTargetValue (target);
    int steps = 0;

    // The cap of 1,000,000 stops a ramp that never settles from hanging the test. In that case the
    // result is the cap itself.
    while (ramp.isSmoothing() && steps < 1000000)
    {
        ramp.skip (1);
        ++steps;
    }

    return steps;
}
} // namespace

// prepare must give the five short ramps 30 ms and the two long ones 50 ms. It must also leave
// every ramp at rest with its starting value.
TEST_F (BandSaturatorTest, PrepareSetsRampLengthsAndRestingValues)
{
    for (const auto rate : { 44100.0, 48000.0 })
    {
        SCOPED_TRACE (rate);
        BandSaturator saturator;
        saturator.prepare (rate);

        // Floor of the time multiplied by the rate, for example 0.03 x 44100 = 1323 and 0.05 x
        // 48000 = 2400.
        const auto shortSteps = static_cast<int> (std::floor (0.03 * rate));
        const auto longSteps = static_cast<int> (std::floor (0.05 * rate));
        EXPECT_EQ (shortSteps, rate == 44100.0 ? 1323 : 1440);
        EXPECT_EQ (longSteps, rate == 44100.0 ? 2205 : 2400);

        // Each entry pairs a ramp with the number of steps it should take to reach any new target.
        const std::vector<std::pair<const juce::SmoothedValue<float>*, int>> ramps {
            { &saturator.driveGainRamp, shortSteps }, { &saturator.mixRamp, shortSteps },
            { &saturator.wetFadeRamp, shortSteps },   { &saturator.bandActiveRamp, shortSteps },
            { &saturator.auxRamp, shortSteps },       { &saturator.dynamicsRamp, longSteps },
            { &saturator.loudnessRamp, longSteps },
        };

        for (const auto& [ramp, steps] : ramps)
        {
            EXPECT_FALSE (ramp->isSmoothing());
            // A linear SmoothedValue takes the same number of steps whatever the distance, so the
            // target 0.75 is arbitrary.
            EXPECT_EQ (stepsToReach (*ramp, 0.75f), steps);
        }

        EXPECT_EQ (saturator.bandActiveRamp.getCurrentValue(), 0.0f);
        EXPECT_EQ (saturator.auxRamp.getCurrentValue(), 0.0f);
        EXPECT_EQ (saturator.loudnessRamp.getCurrentValue(), 1.0f);
        EXPECT_EQ (saturator.driveGainRamp.getCurrentValue(), 0.0f);
        // A mode of -1 means no mode has been applied yet, so the first process call counts as a
        // switch.
        EXPECT_EQ (saturator.currentMode, -1);
        EXPECT_FALSE (saturator.wasActive);
    }
}

// Both harnesses are already prepared by their constructors. The test needs each saturator to have
// its own nonzero seeds, and the noise generators to start at those seeds.
TEST_F (BandSaturatorTest, ResetReseedsPerObjectAndRestartsTheLoudnessGlide)
{
    Harness first (48000.0), second (48000.0);

    for (auto* saturator : { first.saturator.get(), second.saturator.get() })
    {
        EXPECT_EQ (saturator->noise[0].rngState, saturator->noiseSeeds[0]);
        EXPECT_EQ (saturator->noise[1].rngState, saturator->noiseSeeds[1]);

        for (const auto seed : { saturator->tone[0].rngState, saturator->tone[1].rngState, saturator->noiseSeeds[0],
                                 saturator->noiseSeeds[1] })
            EXPECT_NE (seed, 0u);
    }

    // Two saturators made one after the other must still get different seeds.
    EXPECT_NE (first.saturator->noiseSeeds[0], second.saturator->noiseSeeds[0]);
    EXPECT_NE (first.saturator->tone[0].rngState, second.saturator->tone[0].rngState);

    // Settle at drive 40, then reset: the drive gain stays, the loudness factor restarts at 1.
    const BandSaturationSettings settings { 40.0f, 0, 100.0f, 50.0f };
    first.settle (settings, [] (int, int) { return 0.1f; });
    const auto driveGain = first.saturator->driveGainRamp.getCurrentValue();
    // After a quarter second at drive 40, the drive ramp has reached the gain law's value for mode
    // 0.
    EXPECT_FLOAT_EQ (driveGain, driveGainForMode (40.0f, 0));

    // reset keeps the drive gain, sets the loudness factor back to 1 and forgets the mode. The
    // loudness factor then has to glide again to the table value.
    first.saturator->reset();
    EXPECT_EQ (first.saturator->driveGainRamp.getCurrentValue(), driveGain);
    EXPECT_EQ (first.saturator->loudnessRamp.getCurrentValue(), 1.0f);
    EXPECT_EQ (first.saturator->currentMode, -1);

    const auto table = lookupLoudnessCompensation (getLoudnessCompensationTables(), 0, 40.0f);
    // At 48 kHz the 50 ms glide is 2400 samples. After 2399 it is still moving, and the 2400th
    // sample lands exactly on the table value.
    const auto glide = static_cast<int> (std::floor (0.05 * 48000.0));
    // The harness splits these 2399 samples into 512-sample blocks, so the glide must not depend
    // on where the block edges fall.
    auto buffer = first.render (settings, glide - 1, [] (int, int) { return 0.1f; });
    EXPECT_TRUE (first.saturator->loudnessRamp.isSmoothing());
    buffer = first.render (settings, 1, [] (int, int) { return 0.1f; });
    EXPECT_FALSE (first.saturator->loudnessRamp.isSmoothing());
    EXPECT_EQ (first.saturator->loudnessRamp.getCurrentValue(), table);
}

TEST_F (BandSaturatorTest, ModeChangeOnTheMainPathClearsStatesButNotGenerators)
{
    Harness harness (44100.0);
    // The fields are drive, mode, mix and dynamics in that order. Mode 2 is "Tube".
    const BandSaturationSettings tube { 60.0f, 2, 100.0f, 50.0f };
    // The two channels get different frequencies, so neither channel's state can pass by copying
    // the other.
    harness.settle (tube, [] (int c, int i) { return sine (220.0 + 110.0 * c, 44100.0, 0.5, i); });

    auto& saturator = *harness.saturator;
    // Checks that the settled state is nonzero, so the later clearing check really shows a change.
    EXPECT_NE (saturator.state.channels[0].characterState[4], 0.0);
    // Marker values in the tone and noise filter states show that a mode switch clears these
    // filters too.
    saturator.tone[0].filterState.fill (0.25);
    saturator.noise[1].filterState.fill (0.5);

    // The generator positions are recorded so the test can show that a switch leaves them where
    // they were.
    const auto toneGenerators = std::array { saturator.tone[0].rngState, saturator.tone[1].rngState };
    const auto noiseGenerators = std::array { saturator.noise[0].rngState, saturator.noise[1].rngState };

    // A zero-length call makes the switch without processing anything.
    juce::AudioBuffer<float> empty (2, 16);
    // Mode 5 ("Amp2") differs from the settled mode 2. No oversampler is passed, matching the
    // harness, which was built with oversampling off.
    saturator.process (empty, 0, 2, { 60.0f, 5, 100.0f, 50.0f }, nullptr, harness.envelope, harness.harmonic());

    EXPECT_EQ (saturator.currentMode, 5);

    for (const auto& channel : saturator.state.channels)
        EXPECT_TRUE (isCleared (channel));

    // Tone and noise filter states are zeroed, but each random generator keeps its sequence
    // position.
    for (size_t c = 0; c < 2; ++c)
    {
        for (const auto& record : { saturator.tone[c], saturator.noise[c] })
            for (const auto value : record.filterState)
                EXPECT_EQ (value, 0.0);

        EXPECT_EQ (saturator.tone[c].rngState, toneGenerators[c]);
        EXPECT_EQ (saturator.noise[c].rngState, noiseGenerators[c]);
    }
}

TEST_F (BandSaturatorTest, FadeOutPathRetargetsButNeverAdvancesRamps)
{
    Harness harness (48000.0);
    // Drive 0, mix 100 and dynamics 50 bring mix to 1.0 and dynamics to 0.5 once settled.
    const BandSaturationSettings settled { 0.0f, 0, 100.0f, 50.0f };
    harness.settle (settled, [] (int, int) { return 0.2f; });

    auto& saturator = *harness.saturator;
    // Copies of the settled state and generators act as the separate state that the fade-out path
    // runs on.
    SaturatorState fadeState = saturator.state;
    ToneNoiseChannels fadeTone = saturator.tone, fadeNoise = saturator.noise;
    const auto before = saturator.driveGainRamp.getCurrentValue();

    const BandSaturationSettings changed { 50.0f, 0, 40.0f, 80.0f };
    constexpr int n = 256;
    juce::AudioBuffer<float> buffer (2, n);
    buffer.clear();
    // With the changed settings, fade-out must set the ramp targets to the new values but leave
    // their current values alone. The main path then advances them.
    saturator.processFadeOut (buffer, n, 2, changed, nullptr, harness.envelope, harness.harmonic(),
                              { fadeState, fadeTone, fadeNoise });

    EXPECT_EQ (saturator.driveGainRamp.getCurrentValue(), before);
    // The new drive target is the gain law for drive 50. The mix target 40 becomes 0.4.
    EXPECT_EQ (saturator.driveGainRamp.getTargetValue(), driveGainForMode (50.0f, 0));
    EXPECT_EQ (saturator.mixRamp.getCurrentValue(), 1.0f);
    EXPECT_FLOAT_EQ (saturator.mixRamp.getTargetValue(), 0.4f);
    EXPECT_EQ (saturator.dynamicsRamp.getCurrentValue(), 0.5f);

    // The main call that follows moves each ramp by exactly n steps.
    const auto expectedDrive = rampValueAfter (saturator.driveGainRamp, n);
    const auto expectedMix = rampValueAfter (saturator.mixRamp, n);
    const auto expectedDynamics = rampValueAfter (saturator.dynamicsRamp, n);
    // Makes sure the drive ramp really moves over 256 steps, so the comparison below cannot pass
    // trivially.
    EXPECT_NE (expectedDrive, before);

    saturator.process (buffer, n, 2, changed, nullptr, harness.envelope, harness.harmonic());
    EXPECT_EQ (saturator.driveGainRamp.getCurrentValue(), expectedDrive);
    EXPECT_EQ (saturator.mixRamp.getCurrentValue(), expectedMix);
    EXPECT_EQ (saturator.dynamicsRamp.getCurrentValue(), expectedDynamics);
}

TEST_F (BandSaturatorTest, RampValueAfterMatchesSkipWithoutMovingTheRamp)
{
    // reset (100) sets a 100-step ramp. The current value is fixed at 0 before the target becomes
    // 1, so the ramp is smoothing from 0 to 1.
    juce::SmoothedValue<float> ramp;
    ramp.reset (100);
    ramp.setCurrentAndTargetValue (0.0f);
    ramp.setTargetValue (1.0f);

    // A 100-step linear ramp from 0 to 1 is at min (n, 100) / 100 after n steps (to float
    // rounding of the per-step increment) and lands exactly on its target.
    for (const auto n : { 0, 1, 37, 99, 100, 101, 5000 })
    {
        // rampValueAfter is expected to run on the audio path, so it must not allocate for any n,
        // including ones past the end of the ramp.
        AllocationCounter::ScopedCount allocations;
        const auto value = rampValueAfter (ramp, n);
        EXPECT_EQ (allocations.getCount(), 0u);

        if (n >= 100)
            EXPECT_EQ (value, 1.0f) << n;
        else
            EXPECT_NEAR (value, (float) n / 100.0f, 1.0e-6f) << n;

        // Every n is evaluated against the same ramp, which shows it stays at 0 after each call.
        EXPECT_EQ (ramp.getCurrentValue(), 0.0f) << "the ramp itself does not move";
    }
}

TEST_F (BandSaturatorTest, MixZeroLeavesTheBandUntouched)
{
    // Modes whose only processing is inside the mix; the amp models need drive to be active.
    for (const auto rate : { 44100.0, 48000.0 })
    {
        // Modes 1 and 2 are left out, since the comment above notes that the amp models need drive
        // to be active.
        for (const auto mode : { 0, 3, 4, 5 })
        {
            for (const auto kind : { Oversampling::off, Oversampling::iir, Oversampling::fir })
            {
                SCOPED_TRACE (std::string (modeName (mode)) + ", " + oversamplingName (kind) + " at "
                              + std::to_string (rate));
                // A block size of 256 matches the reference oversampler, so both see the same
                // block boundaries.
                Harness harness (rate, kind, 256);
                // Drive 70 with mix 0: the saturator may do work internally, but no wet signal
                // reaches the output.
                const BandSaturationSettings settings { 70.0f, mode, 0.0f, 30.0f };
                const auto signal = [rate] (int c, int i) { return sine (1000.0 + 500.0 * c, rate, 0.9, i); };
                // Each channel uses its own frequency, 1000 Hz and 1500 Hz, at 0.9 amplitude.
                const auto output = harness.render (settings, 4096, signal);

                juce::AudioBuffer<float> expected (2, 4096);

                for (int c = 0; c < 2; ++c)
                    for (int i = 0; i < 4096; ++i)
                        expected.setSample (c, i, signal (c, i));

                // Oversampled, the band goes through the same up- and down-sampling with nothing in between.
                if (auto reference = makeOversampler (kind, 2, 256))
                {
                    for (size_t start = 0; start < 4096; start += 256)
                    {
                        // Works in place on the expected buffer in the same 256-sample blocks, so
                        // filter latency and rounding match the saturator's own round trip.
                        auto block = juce::dsp::AudioBlock<float> (expected).getSubBlock (start, 256);
                        (void) reference->processSamplesUp (block);
                        reference->processSamplesDown (block);
                    }
                }

                // An exact match is required, not just closeness.
                EXPECT_TRUE (bitIdentical (output, expected));
            }
        }
    }
}

TEST_F (BandSaturatorTest, SilenceGivesEachSaturatorItsOwnNoiseFloor)
{
    for (const auto rate : { 44100.0, 48000.0 })
    {
        SCOPED_TRACE (rate);
        // One second of silence per channel: 44100 or 48000 samples.
        const auto numSamples = static_cast<int> (rate);

        // "Tube": the bare generator sequence at +-6e-8 (RMS 6e-8 / sqrt 3).
        Harness first (rate), second (rate);
        // The seeds are read before rendering, because the generators move from them as samples
        // are produced.
        const auto seeds = first.saturator->noiseSeeds;
        const BandSaturationSettings tube { 50.0f, 2, 100.0f, 50.0f };
        const auto a = first.render (tube, numSamples, [] (int, int) { return 0.0f; });
        const auto b = second.render (tube, numSamples, [] (int, int) { return 0.0f; });

        for (int c = 0; c < 2; ++c)
        {
            // Each channel has its own seed and sequence.
            auto s = seeds[(size_t) c];
            double sumSquares = 0.0;

            for (int i = 0; i < numSamples; ++i)
            {
                // The state advances before each sample is read, so the first output sample comes
                // from nextNoiseState (seed), not from the seed.
                s = nextNoiseState (s);
                ASSERT_EQ (a.getSample (c, i), noiseSample (s)) << c << ", " << i;
                sumSquares += (double) a.getSample (c, i) * a.getSample (c, i);
            }

            // Uniform noise: the RMS estimate of this many samples is within a few tenths of a percent.
            EXPECT_NEAR (std::sqrt (sumSquares / numSamples), 6.0e-8 / std::sqrt (3.0),
                         0.02 * 6.0e-8 / std::sqrt (3.0));
        }

        // Different seeds give different floors even when input and settings are the same.
        EXPECT_FALSE (bitIdentical (a, b));

        // "Warm Tape": the same floor through the tone filters, different per saturator, always finite.
        Harness third (rate), fourth (rate);
        // Mode 1 is "Warm Tape", whose floor passes through the tone filters. The noise can
        // therefore only be checked statistically, not sample by sample.
        const BandSaturationSettings tape { 50.0f, 1, 100.0f, 50.0f };
        const auto t1 = third.render (tape, numSamples, [] (int, int) { return 0.0f; });
        const auto t2 = fourth.render (tape, numSamples, [] (int, int) { return 0.0f; });
        EXPECT_FALSE (bitIdentical (t1, t2));

        for (int c = 0; c < 2; ++c)
        {
            double sumSquares = 0.0;

            for (int i = 0; i < numSamples; ++i)
            {
                ASSERT_TRUE (std::isfinite (t1.getSample (c, i)));
                sumSquares += (double) t1.getSample (c, i) * t1.getSample (c, i);
            }

            // The tone curve lifts white noise by less than 1.5 dB overall and never cuts it by 1 dB.
            const auto rms = std::sqrt (sumSquares / numSamples);
            // 0.89 is about -1 dB and 1.19 is about +1.5 dB relative to the bare uniform floor.
            EXPECT_GT (rms, 6.0e-8 / std::sqrt (3.0) * 0.89);
            EXPECT_LT (rms, 6.0e-8 / std::sqrt (3.0) * 1.19);
        }
    }
}

TEST_F (BandSaturatorTest, HighFrequencyCorrectionRestoresTheTopOctave)
{
    // Inside the clip the anti-aliased shaper is (1 + z^-1) / 2 and the correction makes the
    // whole small-signal path 0.9 (1 + z^-1) / (1 + 0.8 z^-1).
    const auto analyticDb = [] (double frequency, double rate)
    {
        // z^-1 on the unit circle. At 12 kHz and 48 kHz it is -i: |1 - i| / |1 - 0.8i| x 0.9 =
        // 1.414 / 1.281 x 0.9 = 0.994, which is about -0.05 dB.
        const auto z1 = std::polar (1.0, -2.0 * pi * frequency / rate);
        // At 20 kHz and 48 kHz the numerator magnitude is about 0.518 and the denominator about
        // 0.504. Times 0.9 this gives 0.924, about -0.689 dB.
        return toDb (std::abs (0.9 * (1.0 + z1) / (1.0 + 0.8 * z1)));
    };

    struct Case
    {
        double rate, frequency, listedDb;
    };

    // NAN means there is no listed value for that case. Every case is still measured against the
    // formula.
    const Case cases[] { { 48000.0, 12000.0, -0.053 }, { 48000.0, 20000.0, -0.689 }, { 48000.0, 1000.0, NAN },
                         { 44100.0, 12000.0, NAN },    { 44100.0, 20000.0, NAN },    { 44100.0, 1000.0, NAN } };

    for (const auto& test : cases)
    {
        SCOPED_TRACE (std::to_string (test.frequency) + " Hz at " + std::to_string (test.rate));

        // Only the two listed 48 kHz values check the formula against fixed numbers.
        if (! std::isnan (test.listedDb))
        {
            EXPECT_NEAR (analyticDb (test.frequency, test.rate), test.listedDb, 0.001);
        }

        Harness harness (test.rate);
        // Drive 0 keeps a 0.25 sine inside the linear region described above.
        const BandSaturationSettings settings { 0.0f, 0, 100.0f, 50.0f };
        const auto signal = [&] (int, int i) { return sine (test.frequency, test.rate, 0.25, i); };
        // settle renders int (0.25 x rate) samples, which is 12000 at 48 kHz.
        harness.settle (settings, signal);

        // A whole number of periods: 1 s holds 1000, 12000 or 20000 of them at either rate.
        const auto numSamples = static_cast<int> (test.rate);
        const auto output = harness.render (settings, numSamples,
                                            [&] (int c, int i) { return signal (c, i + (int) (0.25 * test.rate)); });
        const auto comp = lookupLoudnessCompensation (getLoudnessCompensationTables(), 0, 0.0f);
        // The tone's amplitude is divided by the input amplitude, the loudness factor for mode 0
        // at drive 0 and the test's fixed scale. What remains is the small-signal path's gain.
        const auto gain =
            amplitudeAt (output.getReadPointer (0), numSamples, test.frequency, test.rate) / (0.25 * 1.005 * comp);

        EXPECT_NEAR (toDb (gain), analyticDb (test.frequency, test.rate), 0.002);
    }
}

TEST_F (BandSaturatorTest, OversamplingSwitchesCorrectionAndFollowerTimes)
{
    struct Case
    {
        int mode;
        Oversampling kind;
        double releaseSeconds;
        bool corrected;
    };

    // Only mode 0 at the base rate is expected to run the correction. Mode 0 releases with the 55
    // ms time from makeEnvelopeCoefficients, and mode 5 is expected to release with 28 ms.
    const Case cases[] { { 0, Oversampling::off, 0.055, true },
                         { 0, Oversampling::iir, 0.055, false },
                         { 0, Oversampling::fir, 0.055, false },
                         { 5, Oversampling::off, 0.028, false },
                         { 5, Oversampling::iir, 0.028, false } };

    for (const auto rate : { 44100.0, 48000.0 })
    {
        for (const auto& test : cases)
        {
            SCOPED_TRACE (std::string (modeName (test.mode)) + ", " + oversamplingName (test.kind) + " at "
                          + std::to_string (rate));
            Harness harness (rate, test.kind, 512);
            const BandSaturationSettings settings { 10.0f, test.mode, 100.0f, 50.0f };
            harness.settle (settings, [rate] (int, int i) { return sine (440.0, rate, 0.5, i); });

            const auto& channel = harness.saturator->state.channels[0];
            // The correction's state is nonzero exactly when it has run. So it must be zero with
            // oversampling, and zero for mode 5.
            EXPECT_EQ (channel.hfCenter != 0.0 || channel.hfPrevSlope != 0.0, test.corrected);

            // Release from a settled level: once the interpolators have rung out, every processed
            // sample multiplies the fast follower by its release coefficient.
            (void) harness.render (settings, 512, [] (int, int) { return 0.0f; });
            const auto levelA = channel.fastEnvelope;
            (void) harness.render (settings, 512, [] (int, int) { return 0.0f; });
            const auto levelB = channel.fastEnvelope;

            // Oversampled, 512 input samples become 4096 processed samples at 8x the rate, so the
            // expected ratio stays the same. For 55 ms at 48 kHz it is exp (-512 / 2640), about
            // 0.824.
            const auto processingRate = rate * (test.kind == Oversampling::off ? 1.0 : 8.0);
            const auto processed = 512.0 * (test.kind == Oversampling::off ? 1.0 : 8.0);
            const auto expected = std::exp (-processed / (test.releaseSeconds * processingRate));
            EXPECT_NEAR (levelB / levelA, expected, 2.0e-3 * expected);
        }
    }
}

TEST_F (BandSaturatorTest, HarmonicPostFiltersFollowTheSplitsAndGlide)
{
    // Reference state-variable filter, written from its definition.
    struct Reference
    {
        float g, h, stepG, stepH;
        bool lowPass;
        float s1 = 0.0f, s2 = 0.0f;

        float process (float x)
        {
            const auto k = 1.41421356f;

            // The low-pass recomputes h from the gliding g. The high-pass instead moves h by its
            // own linear step, which is why the low-pass case sets stepH to 0.
            if (lowPass)
                h = 1.0f / (1.0f + k * g + g * g);

            // The high-pass output comes from the input and the two integrator states. The
            // band-pass and low-pass outputs follow, and each state is updated with its doubled
            // trapezoidal term.
            const auto hp = (x - (g + k) * s1 - s2) * h;
            const auto v = g * hp;
            const auto bp = v + s1;
            s1 = bp + v;
            const auto w = g * bp;
            const auto lp = w + s2;
            s2 = lp + w;
            g += stepG;
            h += stepH;
            return lowPass ? lp : hp;
        }
    };

    // The cutoff is clamped to 0.45 times the rate before prewarping. At 48 kHz, 166.7 Hz gives g
    // = tan (pi x 166.7 / 48000), about 0.0109.
    const auto coefficientG = [] (float fc, float rate)
    { return std::tan (3.14159265f * std::min (0.45f * rate, fc) / rate); };
    const auto coefficientH = [] (float g) { return 1.0f / (1.0f + 1.41421356f * g + g * g); };

    struct Case
    {
        int band;
        float split1, split2, drive;
        bool runs;
    };

    const Case cases[] {
        { 0, 100.0f, 1000.0f, 30.0f, true }, // low-pass at 166.7 Hz
        { 1, 100.0f, 1000.0f, 30.0f, true }, // high-pass at 55 Hz
        { 2, 100.0f, 1000.0f, 30.0f, true }, // high-pass at 550 Hz
        { 1, 40.0f, 1000.0f, 30.0f, false }, // 22 Hz is below 25 Hz
        { 0, 15.0f, 1000.0f, 30.0f, false }, // 25 Hz is below 30 Hz
        { 1, 100.0f, 1000.0f, 1.0f, false }, // drive of exactly 1 % keeps them off
    };

    for (const auto rate : { 44100.0, 48000.0 })
    {
        for (const auto& test : cases)
        {
            SCOPED_TRACE ("band " + std::to_string (test.band) + ", split " + std::to_string (test.split1) + ", drive "
                          + std::to_string (test.drive) + " at " + std::to_string (rate));

            // Small-signal "Hard Clip" is linear, so the filtered band is the unfiltered band run
            // through the filter (scaled by the loudness factor around it).
            const auto numSamples = 2048;
            const BandSaturationSettings settings { test.drive, 0, 100.0f, 50.0f };
            // Tones at 70 Hz and 900 Hz sit on either side of the cutoffs, and both are small
            // enough to stay linear.
            const auto signal = [rate] (int, int i)
            { return sine (70.0, rate, 0.01, i) + sine (900.0, rate, 0.005, i); };

            // Both harnesses use the same band and splits. Only filtered has the post filters
            // engaged.
            Harness plain (rate), filtered (rate);
            filtered.band = plain.band = test.band;
            filtered.splits = plain.splits = { test.split1, test.split2, test.split2 };
            filtered.harmonicEngaged = true;
            plain.settle (settings, signal);
            *filtered.saturator = *plain.saturator; // the same settled state

            // The memory holds an older split: the first block glides from it.
            const auto oldG = 0.01f, oldH = coefficientH (0.01f);
            const auto index = (size_t) test.band;
            filtered.memory.highpassValid[index] = filtered.memory.lowpassValid[index] = true;
            filtered.memory.highpassG[index] = filtered.memory.lowpassG[index] = oldG;
            filtered.memory.highpassH[index] = oldH;

            // One block covers the whole render, so the glide runs over exactly numSamples
            // samples.
            filtered.blockSize = plain.blockSize = numSamples;
            const auto dry = plain.render (settings, numSamples, signal);
            const auto wet = filtered.render (settings, numSamples, signal);

            const auto lowPass = test.band == 0;

            if (! test.runs)
            {
                // When the filter does not run, the output matches the unfiltered band exactly and
                // the band's memory flag is cleared.
                EXPECT_TRUE (bitIdentical (dry, wet));
                EXPECT_FALSE (lowPass ? filtered.memory.lowpassValid[index] : filtered.memory.highpassValid[index]);
                continue;
            }

            // Band 0 low-passes at split1 x 5/3. Band 1 high-passes at 0.55 x split1 and band 2 at
            // 0.55 x split2. For splits of 100 Hz and 1000 Hz that gives 166.7, 55 and 550 Hz.
            const auto fc = lowPass ? test.split1 * 1.6666666f : 0.55f * (test.band == 1 ? test.split1 : test.split2);
            const auto g = coefficientG (fc, (float) rate);
            EXPECT_TRUE (lowPass ? filtered.memory.lowpassValid[index] : filtered.memory.highpassValid[index]);
            // The memory must end the block holding the new coefficient exactly, so the next block
            // starts from it.
            EXPECT_EQ (lowPass ? filtered.memory.lowpassG[index] : filtered.memory.highpassG[index], g);

            const auto comp = plain.saturator->loudnessRamp.getCurrentValue();
            // Each sample adds (g - 0.01) / 2048 to the reference's g. For the high-pass, h also
            // moves to its new value by the same number of steps.
            Reference reference { oldG, oldH, (g - oldG) / numSamples,
                                  lowPass ? 0.0f : (coefficientH (g) - oldH) / numSamples, lowPass };

            for (int i = 0; i < numSamples; ++i)
            {
                // The reference filters the band with the loudness factor divided out, then puts
                // the factor back, because the saturator filters inside that factor.
                const auto expected = reference.process (dry.getSample (0, i) / comp) * comp;
                // Only the float rounding of undoing the loudness factor differs: a few ulps of the signal.
                ASSERT_NEAR (wet.getSample (0, i), expected, 1.0e-7) << i;
            }
        }
    }
}

TEST_F (BandSaturatorTest, FadeOutPathReadsButNeverWritesTheHarmonicMemory)
{
    Harness harness (48000.0);
    harness.band = 1;
    // With a 40 Hz split, band 1's high-pass lands at 22 Hz and stays off, so the main path would
    // mark the memory invalid.
    harness.splits = { 40.0f, 1000.0f, 1000.0f }; // high-pass at 22 Hz: off
    harness.harmonicEngaged = true;
    harness.memory.highpassValid[1] = true;
    harness.memory.highpassG[1] = 0.02f;

    // Default-built fade state, tone and noise are enough here. Only the memory's writes are being
    // checked.
    SaturatorState fadeState;
    ToneNoiseChannels fadeTone, fadeNoise;
    juce::AudioBuffer<float> buffer (2, 64);
    buffer.clear();
    harness.saturator->processFadeOut (buffer, 64, 2, { 50.0f, 0, 100.0f, 50.0f }, nullptr, harness.envelope,
                                       harness.harmonic(), { fadeState, fadeTone, fadeNoise });
    // The flag survives fade-out even though the filter is off.
    EXPECT_TRUE (harness.memory.highpassValid[1]);

    harness.saturator->process (buffer, 64, 2, { 50.0f, 0, 100.0f, 50.0f }, nullptr, harness.envelope,
                                harness.harmonic());
    // The main path, with the same settings, does invalidate the stored filter.
    EXPECT_FALSE (harness.memory.highpassValid[1]);

    harness.memory.highpassValid[2] = harness.memory.lowpassValid[0] = true;
    harness.memory.lowpassG[0] = 0.3f;
    // reset covers all four bands: both filters invalid, g set to 0, and the high-pass h set to 1.
    harness.memory.reset();

    for (size_t band = 0; band < 4; ++band)
    {
        EXPECT_FALSE (harness.memory.highpassValid[band]);
        EXPECT_FALSE (harness.memory.lowpassValid[band]);
        EXPECT_EQ (harness.memory.highpassG[band], 0.0f);
        EXPECT_EQ (harness.memory.highpassH[band], 1.0f);
        EXPECT_EQ (harness.memory.lowpassG[band], 0.0f);
    }
}

TEST_F (BandSaturatorTest, ResultDoesNotDependOnTheChunking)
{
    for (const auto rate : { 44100.0, 48000.0 })
    {
        for (int mode = 0; mode < kSaturationModeCount; ++mode)
        {
            SCOPED_TRACE (std::string (modeName (mode)) + " at " + std::to_string (rate));
            const BandSaturationSettings settings { 65.0f, mode, 80.0f, 30.0f };
            const auto signal = [rate] (int c, int i) { return sine (330.0 * (c + 1), rate, 0.7, i); };

            // Block size 1024 lets the whole 1000-sample render run as a single call.
            Harness whole (rate, Oversampling::off, 1024), split (rate, Oversampling::off, 1024);
            whole.settle (settings, signal);
            split.settle (settings, signal);
            *split.saturator = *whole.saturator;

            const auto expected = whole.render (settings, 1000, signal);

            juce::AudioBuffer<float> chunked (2, 1000);
            for (int c = 0; c < 2; ++c)
                for (int i = 0; i < 1000; ++i)
                    chunked.setSample (c, i, signal (c, i));

            int start = 0;
            // Uneven chunks that add up to 1000, including single-sample calls, must give
            // bit-identical output to one long call.
            for (const auto n : { 1, 37, 200, 1, 512, 249 })
            {
                // The chunk refers to the chunked buffer's memory at the start offset, so each
                // process call writes into place.
                juce::AudioBuffer<float> chunk (chunked.getArrayOfWritePointers(), 2, start, n);
                split.saturator->process (chunk, n, 2, settings, nullptr, split.envelope, split.harmonic());
                start += n;
            }

            ASSERT_EQ (start, 1000);
            EXPECT_TRUE (bitIdentical (expected, chunked));
        }
    }
}

TEST_F (BandSaturatorTest, AnySettingAndInputGivesFiniteOutputWithoutAllocating)
{
    using Signal = std::function<float (int, int)>;
    // Extreme inputs: a full-scale square wave, opposite DC on the two channels, spikes of plus or
    // minus 1e6 every 97 samples, and silence.
    const std::vector<std::pair<const char*, Signal>> inputs {
        { "square", [] (int, int i) { return (i / 50) % 2 == 0 ? 1.0f : -1.0f; } },
        { "dc", [] (int c, int) { return c == 0 ? 1.0f : -1.0f; } },
        { "spikes", [] (int, int i) { return i % 97 == 0 ? (i % 2 == 0 ? 1.0e6f : -1.0e6f) : 0.0f; } },
        { "silence", [] (int, int) { return 0.0f; } },
    };

    for (const auto kind : { Oversampling::off, Oversampling::iir, Oversampling::fir })
    {
        for (int mode = 0; mode < kSaturationModeCount; ++mode)
        {
            for (const auto& [inputName, input] : inputs)
            {
                Harness harness (44100.0, kind, 256);
                // The band position and the engaged state change with the mode, so the harmonic
                // post filters are tried across low, middle and high bands.
                harness.band = mode % 4;
                harness.harmonicEngaged = mode % 2 == 0;
                juce::AudioBuffer<float> buffer (2, 256);

                // One harness lives across all 27 drive, mix and dynamics combinations, so every
                // setting change also exercises ramps and state carried over from the previous
                // one.
                for (const auto drive : { 0.0f, 50.0f, 100.0f })
                {
                    for (const auto mix : { 0.0f, 50.0f, 100.0f })
                    {
                        for (const auto dynamics : { 0.0f, 50.0f, 100.0f })
                        {
                            SCOPED_TRACE (std::string (modeName (mode)) + ", " + oversamplingName (kind) + ", "
                                          + inputName + ", drive " + std::to_string (drive) + ", mix "
                                          + std::to_string (mix) + ", dynamics " + std::to_string (dynamics));

                            // Two consecutive blocks per combination, with the input index
                            // continuing across them, so the signal stays continuous at block
                            // edges.
                            for (int block = 0; block < 2; ++block)
                            {
                                for (int c = 0; c < 2; ++c)
                                    for (int i = 0; i < 256; ++i)
                                        buffer.setSample (c, i, input (c, block * 256 + i));

                                // The count covers only the process call, so filling the buffer
                                // and the trace string are not counted.
                                AllocationCounter::ScopedCount allocations;
                                harness.saturator->process (buffer, 256, 2, { drive, mode, mix, dynamics },
                                                            harness.oversampler.get(), harness.envelope,
                                                            harness.harmonic());
                                ASSERT_EQ (allocations.getCount(), 0u);

                                for (int c = 0; c < 2; ++c)
                                    for (int i = 0; i < 256; ++i)
                                        ASSERT_TRUE (std::isfinite (buffer.getSample (c, i))) << c << ", " << i;
                            }
                        }
                    }
                }
            }
        }
    }
}
