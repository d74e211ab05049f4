/*
 * Tests BandSaturator's characters against values and filters written out here, separately from
 * the saturator's own code. Constant inputs must settle at each curve's limit times the loudness
 * compensation, and CharacterSetup's derived parameters must follow drive and rate. The amp-model
 * biquad sections are checked against cookbook designs at many processing rates, and the tube
 * equaliser states must clear while those equalisers are off. At zero mix only the base-rate tone
 * or noise stage may remain, which is checked exactly. The references repeat the saturator's
 * arithmetic step for step, so several checks demand exact equality, down to the noise generator's
 * recovery from a zero state.
 */
#include "BandSaturatorTestSupport.h"

#include "CookbookPrototypes.h"
#include "dsp/SaturationCharacters.h"
#include "dsp/SaturationGainLaws.h"

#include <complex>
#include <vector>

using namespace saturatortest;

namespace
{
// Expected output scale for a mode and drive: the same table lookup, with factors of 1.35 for mode
// 4 and 1.12 for mode 5 applied on top.
float loudness (int mode, float drive)
{
    auto factor = lookupLoudnessCompensation (getLoudnessCompensationTables(), mode, drive);
    return mode == 4 ? factor * 1.35f : (mode == 5 ? factor * 1.12f : factor);
}

/** The "Warm Tape" tone stage written from its definition, for one channel. */
void referenceToneStage (float* samples, int n, std::uint32_t& rng, std::array<double, 8>& s, double rate)
{
    // The four sections are designed in double precision, in the order samples pass through them.
    const auto hp = designHighPassD (rate, 20.8, 0.68);
    const auto peak = designPeakD (rate, 1245.0, 0.98, 2.0);
    const auto shelf = designHighShelfD (rate, 8000.0, 1.0, 0.707);
    // The 41 Hz bell is a trapezoidal state-variable filter with g = tan(pi f0 / rate) and k = 1 /
    // Q; a1, a2 and a3 are its update coefficients.
    const auto g = std::tan (pi * 41.0 / rate);
    const auto k = 1.0 / 0.49;
    const auto a1 = 1.0 / (1.0 + g * (g + k));
    const auto a2 = a1 * g, a3 = a1 * g * g;
    // 0.1175 is 2.35 / 20, so this is the +2.35 dB linear gain minus one. The factor k normalises
    // the band output, which alone peaks at Q at the centre, to unity there.
    const auto gain = (std::pow (10.0, 0.1175) - 1.0) * k;

    for (int i = 0; i < n; ++i)
    {
        // One xorshift32 step per sample. A zero state would stay zero forever, so it is replaced
        // with a fixed nonzero default, matching nextNoiseState in the last test.
        rng ^= rng << 13;
        rng ^= rng >> 17;
        rng ^= rng << 5;

        if (rng == 0)
            rng = 0xa341316cu;

        // Reading the state as a signed 32-bit integer and dividing by 2^31 gives a value in [-1,
        // 1), which is scaled to a 6e-8 floor before any filtering.
        const auto noise = (float) (std::int32_t) rng * (1.0f / 2147483648.0f) * 6.0e-8f;
        auto x = (double) samples[i] + (double) noise;
        // Each biquad keeps its own pair of states in s: 2 and 3 for the high-pass, 4 and 5 for
        // the peak, and 6 and 7 for the shelf.
        x = processBiquad (hp, x, s[2], s[3]);
        // s[0] and s[1] are the state-variable filter's two integrator states. Each is updated as
        // twice its output minus its previous value.
        const auto e = x - s[1];
        const auto bp = a1 * s[0] + a2 * e;
        const auto lp = s[1] + a2 * s[0] + a3 * e;
        s[0] = 2.0 * bp - s[0];
        s[1] = 2.0 * lp - s[1];
        // Adding the scaled band output to the input makes the boost around 41 Hz, leaving
        // frequencies far from it untouched.
        x += gain * bp;
        x = processBiquad (peak, x, s[4], s[5]);
        x = processBiquad (shelf, x, s[6], s[7]);
        samples[i] = (float) x;
    }
}
} // namespace

TEST_F (BandSaturatorTest, ConstantInputsSettleAtTheCurvesLimits)
{
    // Dynamics 50 is neutral (gain 1), so a constant u = drive gain x input reaches the curve and
    // the output settles at curve (u) x loudness factor.
    struct Case
    {
        int mode;
        float drive, input;
        double expectedCurve;
    };

    // Past 5 pi / 2 the wavefolder holds at plus or minus one.
    const auto fold = 5.0 * pi / 2.0;
    // At drive 0 the gain into the curve is 1.005, so 0.5 in reaches the curve as 0.5025, inside
    // mode 0's clip. An input of 3 / 1.005 reaches it as exactly 3, past the clip. At drive 100
    // the gain is 32, so plus or minus 0.5 becomes 16 and is clipped to one.
    const Case cases[] {
        { 0, 0.0f, 0.5f, 0.5 * 1.005 },                                      // inside the clip
        { 0, 0.0f, -0.25f, -0.25 * 1.005 }, { 0, 100.0f, 0.5f, 1.0 },        // u = 32: clipped
        { 0, 100.0f, -0.5f, -1.0 },         { 0, 0.0f, 3.0f / 1.005f, 1.0 }, // u = 3
        { 3, 100.0f, 0.5f, 1.0 }, // beyond +-5 pi / 2 the folder holds at +-1
        { 3, 100.0f, -0.5f, -1.0 },         { 3, 0.0f, 0.3f, std::sin (0.3 * 1.005) },
    };

    for (const auto rate : { 44100.0, 48000.0 })
    {
        for (const auto& test : cases)
        {
            SCOPED_TRACE (std::string (modeName (test.mode)) + ", drive " + std::to_string (test.drive) + ", input "
                          + std::to_string (test.input) + " at " + std::to_string (rate));

            Harness harness (rate);
            const BandSaturationSettings settings { test.drive, test.mode, 100.0f, 50.0f };
            const auto signal = [&] (int, int) { return test.input; };
            // Settling first lets the filters and envelopes reach steady state, so a constant
            // input renders constant samples; the last of 64 is checked.
            harness.settle (settings, signal);
            const auto output = harness.render (settings, 64, signal);

            // For the folder's saturated cases, confirms the driven input really lies beyond the
            // fold limit, so the expected one is the held value and not a crossing of the sine.
            if (test.mode == 3 && std::abs (test.expectedCurve) == 1.0)
            {
                EXPECT_GT (std::abs (driveGainForMode (test.drive, 3) * test.input), fold);
            }

            const auto expected = test.expectedCurve * loudness (test.mode, test.drive);

            for (int c = 0; c < 2; ++c)
                EXPECT_NEAR (output.getSample (c, 63), expected, 1.0e-6);

            // Past the clip, exactly the loudness factor.
            if (std::abs (test.expectedCurve) == 1.0)
            {
                // Where the curve returns exactly plus or minus one, the output must equal the
                // loudness factor bit for bit.
                EXPECT_EQ (output.getSample (0, 63), (float) expected);
            }
        }

        // Drive 0 is unity overall: 1.005 into the curve, about 1 / 1.005 back out.
        Harness harness (rate);
        // At drive 0 the loudness factor undoes the 1.005 gain to within 1e-4, so 0.5 in comes out
        // at about 0.5.
        harness.settle ({ 0.0f, 0, 100.0f, 50.0f }, [] (int, int) { return 0.5f; });
        EXPECT_NEAR (harness.render ({ 0.0f, 0, 100.0f, 50.0f }, 8, [] (int, int) { return 0.5f; }).getSample (0, 7),
                     0.5, 1.0e-4);
    }
}

TEST_F (BandSaturatorTest, CharacterSetupsFollowDriveAndRate)
{
    // The list includes eight times 44.1 and 48 kHz, so each derived coefficient must follow
    // whichever rate prepare receives.
    for (const auto rate : { 44100.0, 48000.0, 8.0 * 44100.0, 8.0 * 48000.0 })
    {
        SCOPED_TRACE (rate);
        CharacterSetup setup;

        // "Warm Tape" at drive 0: identity emphasis, no level compensation.
        setup.prepare (1, rate, 0.0f);
        // At drive 0 the checked emphasis coefficients are those of an identity, and no level
        // compensation applies.
        EXPECT_EQ (setup.levelCompensation, 1.0);
        EXPECT_EQ (setup.emphasis.preEmphasis.b0, 1.0);
        EXPECT_EQ (setup.emphasis.preEmphasis.a1, 0.0);
        EXPECT_EQ (setup.emphasis.deEmphasis.b1, 0.0);
        setup.prepare (1, rate, 60.0f);
        EXPECT_GT (setup.levelCompensation, 1.0);

        // "Tube": equalisers from 0.2 % drive, bias only above 0.
        setup.prepare (2, rate, 0.1f);
        // Drive 0.1 is below the 0.2 % threshold, so the tube equalisers stay off; the bias is
        // exactly zero at drive 0.
        EXPECT_FALSE (setup.tube.eqActive);
        setup.prepare (2, rate, 0.0f);
        EXPECT_EQ (setup.tube.biasAmount, 0.0);
        setup.prepare (2, rate, 50.0f);
        EXPECT_TRUE (setup.tube.eqActive);
        EXPECT_EQ (setup.levelCompensation, setup.tube.levelCompensation);

        // "GuitarBoost1": the gain into its clip stage.
        for (const auto& [drive, gain] : std::vector<std::pair<float, double>> {
                 { 0.0f, 1.15 }, { 50.0f, 2.0 }, { 100.0f, 2.85 }, { 130.0f, 2.85 } })
        {
            // The clip gain rises as 1.15 + 0.017 x drive: 2.0 at 50 and 2.85 at 100. Drive 130 is
            // held at the value for 100.
            setup.prepare (4, rate, drive);
            EXPECT_NEAR (setup.clipGain, gain, 1.0e-12) << drive;
            EXPECT_FALSE (setup.replacesEnvelopes);
        }

        // "Amp2": its own follower times at the processing rate, whatever the oversampling.
        setup.prepare (5, rate, 50.0f);
        EXPECT_TRUE (setup.replacesEnvelopes);
        // Follower times in seconds, each turned into a one-pole coefficient exp(-1 / (rate x
        // time)). At 48 kHz, 0.5 ms gives exp(-1 / 24), about 0.959.
        const std::array<double, 4> times { 0.0005, 0.028, 0.010, 0.180 };

        for (size_t i = 0; i < 4; ++i)
            EXPECT_FLOAT_EQ (setup.envelopeCoefficients[i], (float) std::exp (-1.0 / (rate * times[i]))) << i;

        // Modes 0 to 3 keep the shared envelopes.
        for (const auto mode : { 0, 1, 2, 3 })
        {
            setup.prepare (mode, rate, 50.0f);
            EXPECT_FALSE (setup.replacesEnvelopes);
        }
    }
}

TEST_F (BandSaturatorTest, AmpModelSectionsMatchTheirDesignAtEveryProcessingRate)
{
    struct Section
    {
        int mode, stage;
        cookbook::Shape shape;
        double frequency, gainDb, q;
    };

    using cookbook::Shape;
    // Each row gives the character mode, the index into ampStages, and the cookbook shape,
    // frequency, gain in dB and Q that stage must realise.
    const Section sections[] {
        { 4, 0, Shape::highPass, 48.0, 0.0, 0.8 },     { 4, 1, Shape::peak, 410.0, -7.5, 1.2 },
        { 4, 2, Shape::peak, 980.0, 5.0, 0.7 },        { 4, 3, Shape::peak, 145.0, 5.0, 1.05 },
        { 4, 4, Shape::lowPass, 7200.0, 0.0, 0.68 },   { 5, 0, Shape::highPass, 38.0, 0.0, 0.62 },
        { 5, 1, Shape::peak, 430.0, -3.5, 0.7 },       { 5, 2, Shape::peak, 1150.0, 2.8, 0.55 },
        { 5, 3, Shape::highShelf, 4200.0, 2.2, 0.65 }, { 5, 4, Shape::peak, 95.0, 2.0, 0.55 },
        { 5, 5, Shape::highShelf, 6500.0, 1.8, 0.6 },  { 5, 6, Shape::lowPass, 16000.0, 0.0, 0.55 },
    };

    const double frequencies[] { 20.0, 45.0, 100.0, 400.0, 1000.0, 4000.0, 10000.0, 20000.0 };

    // Base rates up to 192 kHz, each also times eight, so the designs are checked from 44.1 kHz to
    // 1.536 MHz.
    for (const auto baseRate : { 44100.0, 48000.0, 88200.0, 96000.0, 176400.0, 192000.0 })
    {
        for (const auto factor : { 1.0, 8.0 })
        {
            const auto rate = baseRate * factor;
            CharacterSetup setup;

            for (const auto& section : sections)
            {
                setup.prepare (section.mode, rate, 50.0f);
                const auto& coefficients = setup.ampStages[(size_t) section.stage];
                // Poles inside the unit circle first, so the simulated sine below can settle at
                // all.
                EXPECT_TRUE (cookbook::polesInsideUnitCircle (coefficients.a1, coefficients.a2));

                for (const auto frequency : frequencies)
                {
                    SCOPED_TRACE (std::string (modeName (section.mode)) + " stage " + std::to_string (section.stage)
                                  + ", " + std::to_string (frequency) + " Hz at " + std::to_string (rate));

                    // Run a sine through the section as the character runs it, past the settling
                    // of the slowest section (38 Hz, Q 0.62: well under 0.1 s), then measure.
                    const auto settleSamples = (int) (0.1 * rate);
                    // About 50 ms of whole cycles, at least one. At 20 Hz that is one cycle, 2400
                    // samples at 48 kHz; at 1 kHz it is fifty cycles, also 2400 samples.
                    const auto cycles = std::max (1.0, std::round (0.05 * frequency));
                    const auto measureSamples = (int) std::round (cycles * rate / frequency);
                    std::vector<float> output ((size_t) measureSamples);
                    double s1 = 0.0, s2 = 0.0;

                    for (int i = 0; i < settleSamples + measureSamples; ++i)
                    {
                        const auto x = std::sin (2.0 * pi * frequency * i / rate);
                        const auto y = processBiquad (coefficients, x, s1, s2);

                        if (i >= settleSamples)
                            output[(size_t) (i - settleSamples)] = (float) y;
                    }

                    const auto measuredDb = toDb (amplitudeAt (output.data(), measureSamples, frequency, rate));
                    const auto designDb = toDb (cookbook::magnitude (section.shape, rate, section.frequency,
                                                                     section.gainDb, section.q, frequency));
                    // The simulated measurement only has to agree within 0.5 dB; the tight check
                    // follows.
                    EXPECT_NEAR (measuredDb, designDb, 0.5);

                    // The coefficients give the prototype's response exactly, to rounding: checked
                    // within 0.01 dB, where a 0.1 dB slip in a stage's gain shows.
                    const auto z1 = std::polar (1.0, -2.0 * pi * frequency / rate);
                    const auto& c = coefficients;
                    // z1 is e^(-j omega), the z^-1 of the transfer function, so this ratio is H
                    // evaluated exactly on the unit circle.
                    const auto exact =
                        std::abs ((c.b0 + c.b1 * z1 + c.b2 * z1 * z1) / (1.0 + c.a1 * z1 + c.a2 * z1 * z1));
                    EXPECT_NEAR (toDb (exact), designDb, 0.01);
                }
            }
        }
    }
}

TEST_F (BandSaturatorTest, AmpModelSectionsAtA32kHzBaseRate)
{
    // Without oversampling at 32 kHz every section below 16 kHz is the exact cookbook design,
    // including those above 0.45 of the rate; the "Amp2" 16 kHz low-pass sits at half the rate,
    // where it is the identity (its limit there). Double designs: rounding only, 1e-9.
    constexpr double rate = 32000.0;

    struct Section
    {
        int mode, stage;
        cookbook::Shape shape;
        double frequency, gainDb, q;
    };

    using cookbook::Shape;
    const Section sections[] {
        { 4, 0, Shape::highPass, 48.0, 0.0, 0.8 },     { 4, 1, Shape::peak, 410.0, -7.5, 1.2 },
        { 4, 2, Shape::peak, 980.0, 5.0, 0.7 },        { 4, 3, Shape::peak, 145.0, 5.0, 1.05 },
        { 4, 4, Shape::lowPass, 7200.0, 0.0, 0.68 },   { 5, 0, Shape::highPass, 38.0, 0.0, 0.62 },
        { 5, 1, Shape::peak, 430.0, -3.5, 0.7 },       { 5, 2, Shape::peak, 1150.0, 2.8, 0.55 },
        { 5, 3, Shape::highShelf, 4200.0, 2.2, 0.65 }, { 5, 4, Shape::peak, 95.0, 2.0, 0.55 },
        { 5, 5, Shape::highShelf, 6500.0, 1.8, 0.6 },
    };

    CharacterSetup setup;

    for (const auto& section : sections)
    {
        setup.prepare (section.mode, rate, 50.0f);

        // Checked at the design frequency, an octave below, and at 14.4 and 15.5 kHz, which are
        // 0.45 and about 0.48 of the rate, close to half the rate.
        for (const auto f : { section.frequency, 0.5 * section.frequency, 14400.0, 15500.0 })
        {
            SCOPED_TRACE (std::string (modeName (section.mode)) + " stage " + std::to_string (section.stage) + " at "
                          + std::to_string (f) + " Hz");
            EXPECT_NEAR (setup.ampStages[(size_t) section.stage].magnitudeAt (f, rate),
                         cookbook::magnitude (section.shape, rate, section.frequency, section.gainDb, section.q, f),
                         1.0e-9);
        }
    }

    setup.prepare (5, rate, 50.0f);
    // At 32 kHz the 16 kHz low-pass sits exactly at half the rate, and its coefficients must be
    // those of the identity.
    const auto& lowPass = setup.ampStages[6];
    EXPECT_EQ (lowPass.b0, 1.0);
    EXPECT_EQ (lowPass.b1, 0.0);
    EXPECT_EQ (lowPass.b2, 0.0);
    EXPECT_EQ (lowPass.a1, 0.0);
    EXPECT_EQ (lowPass.a2, 0.0);

    // A little above 32 kHz the same low-pass is exact again: |H| = Q at 16 kHz.
    setup.prepare (5, 33000.0, 50.0f);
    // At 33 kHz, 16 kHz lies just below half the rate, and a cookbook low-pass has magnitude Q at
    // its corner, here 0.55.
    EXPECT_NEAR (setup.ampStages[6].magnitudeAt (16000.0, 33000.0), 0.55, 1.0e-9);
}

TEST_F (BandSaturatorTest, TubeEqualiserStatesEmptyWhileItsEqualisersAreOff)
{
    Harness harness (48000.0);
    harness.settle ({ 60.0f, 2, 100.0f, 50.0f }, [] (int, int i) { return 0.3f * std::sin (0.05f * (float) i); });
    // Drive 60 switches the tube equalisers on, so after settling their first state is nonzero.
    EXPECT_NE (harness.saturator->state.channels[0].characterEqState[0], 0.0);

    (void) harness.render ({ 0.1f, 2, 100.0f, 50.0f }, 128,
                           [] (int, int i) { return 0.3f * std::sin (0.05f * (float) i); });

    // Rendering at drive 0.1, below the threshold, must leave every equaliser state at exactly
    // zero.
    for (const auto& channel : harness.saturator->state.channels)
        for (const auto value : channel.characterEqState)
            EXPECT_EQ (value, 0.0);
}

TEST_F (BandSaturatorTest, TapeAndTubeAtMixZeroAddOnlyTheirBaseRateStage)
{
    for (const auto rate : { 44100.0, 48000.0 })
    {
        for (const auto mode : { 1, 2 })
        {
            SCOPED_TRACE (std::string (modeName (mode)) + " at " + std::to_string (rate));
            Harness harness (rate);
            const auto signal = [rate] (int c, int i)
            { return (float) (0.6 * std::sin (2.0 * pi * (200.0 + 300.0 * c) * i / rate)); };
            // The third setting is the mix, here 0, so only the base-rate stage changes the dry
            // signal.
            const BandSaturationSettings settings { 80.0f, mode, 0.0f, 50.0f };

            // The generator states are copied before rendering so the reference can replay the
            // same sequence; tube starts from noiseSeeds instead.
            std::array<std::uint32_t, 2> rng { harness.saturator->tone[0].rngState,
                                               harness.saturator->tone[1].rngState };
            if (mode == 2)
                rng = harness.saturator->noiseSeeds;

            const auto output = harness.render (settings, 4096, signal);

            for (int c = 0; c < 2; ++c)
            {
                std::vector<float> expected (4096);

                for (int i = 0; i < 4096; ++i)
                    expected[(size_t) i] = signal (c, i);

                if (mode == 1)
                {
                    std::array<double, 8> filterState {};
                    // The saturator processes in 512-sample chunks; the tone stage is per sample,
                    // so one pass over the whole signal is the same.
                    referenceToneStage (expected.data(), 4096, rng[(size_t) c], filterState, rate);
                }
                else
                {
                    // For tube the base-rate stage is noise alone: advance the state, then add its
                    // sample, in that order.
                    for (auto& sample : expected)
                    {
                        rng[(size_t) c] = nextNoiseState (rng[(size_t) c]);
                        sample += noiseSample (rng[(size_t) c]);
                    }
                }

                // Exact equality, since the reference repeats the saturator's arithmetic sample by
                // sample.
                for (int i = 0; i < 4096; ++i)
                    ASSERT_EQ (output.getSample (c, i), expected[(size_t) i]) << c << ", " << i;
            }
        }
    }
}

TEST_F (BandSaturatorTest, ZeroGeneratorStateRestartsFromItsDefault)
{
    Harness harness (44100.0);
    // A zero state is a fixed point of xorshift, so the generator must replace it with its default
    // before drawing.
    harness.saturator->noise[0].rngState = 0;
    const auto output = harness.render ({ 10.0f, 2, 100.0f, 50.0f }, 1, [] (int, int) { return 0.0f; });

    EXPECT_EQ (harness.saturator->noise[0].rngState, 0xa341316cu);
    // With a zero input and one sample, the output is exactly the noise drawn from the default
    // state, using the reference tone stage's 2^31 scaling and 6e-8 level.
    EXPECT_EQ (output.getSample (0, 0), (float) (std::int32_t) 0xa341316cu * (1.0f / 2147483648.0f) * 6.0e-8f);
    EXPECT_EQ (nextNoiseState (0), 0xa341316cu);
}
