/*
 * Checks the coefficients that EmphasisFilters and CharacterFilters compute in prepare (rate,
 * drive). Each biquad's magnitude is compared against the analogue cookbook prototype at chosen
 * frequencies. Drive is clamped to 0..100 before use, and small drives leave sections as the
 * identity. The tests also check that level compensation equals the product of section gains at
 * fixed frequencies. Designs below 1 kHz reuse the 1 kHz coefficients. The low bump is simulated
 * sample by sample from its exposed coefficients, and every section's poles are checked for
 * stability across rates and drives.
 */
#include "dsp/CharacterFilters.h"

#include "CookbookPrototypes.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <string>

using cookbook::Shape;

namespace
{
// The identity biquad passes input unchanged; sections left inactive by a low drive must be
// exactly this.
bool isIdentity (const BiquadCoefficientsD& c)
{
    return c.b0 == 1.0 && c.b1 == 0.0 && c.b2 == 0.0 && c.a1 == 0.0 && c.a2 == 0.0;
}

void expectStable (const BiquadCoefficientsD& c, const char* name)
{
    // Checks the recursive part only, since stability depends on a1 and a2 alone.
    EXPECT_TRUE (cookbook::polesInsideUnitCircle (c.a1, c.a2)) << name << ": a1 " << c.a1 << ", a2 " << c.a2;
}

double dbToGain (double db)
{
    return std::pow (10.0, db / 20.0);
}
} // namespace

TEST (EmphasisFilters, DriveSetsTheShelfLift)
{
    for (const auto rate : { 44100.0, 48000.0, 96000.0 })
    {
        for (const auto drive : { -10.0f, 0.0f, 0.5f, 0.99f, 1.01f, 25.0f, 50.0f, 72.5f, 100.0f, 150.0f })
        {
            SCOPED_TRACE ("drive " + std::to_string (drive) + " at " + std::to_string (rate));

            EmphasisFilters filters;
            const auto returned = filters.prepare (rate, drive);
            // The shelf lift is 0.02 dB per unit of clamped drive. Drive 50 gives 1 dB, and 150
            // clamps to 100 and gives 2 dB.
            const auto liftDb = 0.02 * std::clamp ((double) drive, 0.0, 100.0);

            // prepare returns the compensation it stores, so callers may use either.
            EXPECT_EQ (returned, filters.levelCompensation);

            // Drive 0.99 gives 0.0198 dB, which is below the threshold, so the filters stay as
            // identities. Drive 1.01 gives 0.0202 dB and designs the shelves, and -10 clamps to 0.
            if (liftDb < 0.02)
            {
                EXPECT_TRUE (isIdentity (filters.preEmphasis));
                EXPECT_TRUE (isIdentity (filters.deEmphasis));
                EXPECT_EQ (filters.levelCompensation, 1.0);
                continue;
            }

            // A cookbook shelf reaches its full gain exactly at half the rate.
            EXPECT_NEAR (filters.preEmphasis.magnitudeAt (0.5 * rate, rate), dbToGain (liftDb), 1.0e-9);
            EXPECT_NEAR (filters.preEmphasis.magnitudeAt (0.0, rate), 1.0, 1.0e-12);
            // The compensation is read at exactly 1 kHz on the pre-emphasis shelf. That shelf has
            // its corner at 450 Hz and Q 0.707.
            EXPECT_EQ (filters.levelCompensation, filters.preEmphasis.magnitudeAt (1000.0, rate));
            EXPECT_NEAR (filters.levelCompensation,
                         cookbook::magnitude (Shape::highShelf, rate, 450.0, liftDb, 0.707, 1000.0), 1.0e-9);

            // The mirror shelf undoes the lift at every frequency.
            for (const auto f : { 20.0, 450.0, 1000.0, 5000.0, 20000.0 })
                EXPECT_NEAR (filters.preEmphasis.magnitudeAt (f, rate) * filters.deEmphasis.magnitudeAt (f, rate), 1.0,
                             1.0e-9)
                    << f;
        }
    }
}

TEST (CharacterFilters, DriveSetsEqualisersBiasAndLevel)
{
    for (const auto rate : { 8000.0, 44100.0, 48000.0, 96000.0 })
    {
        for (const auto drive : { -5.0f, 0.0f, 0.1f, 0.3f, 50.0f, 100.0f, 130.0f })
        {
            SCOPED_TRACE ("drive " + std::to_string (drive) + " at " + std::to_string (rate));

            CharacterFilters filters;
            filters.prepare (rate, drive);
            // h is the drive as a fraction from 0 to 1. The EQ turns on from h 0.002, that is
            // drive 0.2, so 0.1 leaves it off and 0.3 turns it on.
            const auto h = std::clamp ((double) drive, 0.0, 100.0) * 0.01;

            EXPECT_EQ (filters.eqActive, h >= 0.002);
            EXPECT_NEAR (filters.biasAmount, 0.073 * h, 1.0e-15);
            // One-pole smoothing coefficient for a 10 ms time constant. At 48 kHz it is 1 -
            // exp(-1/480).
            EXPECT_NEAR (filters.levelSmoothing, 1.0 - std::exp (-1.0 / (0.01 * rate)), 1.0e-15);
            // The value 0.68 is the cookbook high-pass Q at its 21.2 Hz corner.
            EXPECT_NEAR (filters.highPass.magnitudeAt (21.2, rate), 0.68, 1.0e-9); // |H| = Q at the cut-off
            EXPECT_NEAR (filters.presencePeak.magnitudeAt (1206.0, rate), dbToGain (1.55), 1.0e-9);

            // From half the rate up (8 kHz here) the air shelf is the identity.
            const auto airGain =
                9730.0 < 0.5 * rate ? cookbook::magnitude (Shape::highShelf, rate, 9730.0, 2.7, 0.5, 500.0) : 1.0;
            // The fixed presence peak and air shelf are always present, so their gains at 500 Hz
            // enter the compensation at every drive.
            const auto fixedGain = airGain * cookbook::magnitude (Shape::peak, rate, 1206.0, 1.55, 1.6, 500.0);

            if (filters.eqActive)
            {
                EXPECT_NEAR (filters.preCut.magnitudeAt (280.0, rate), dbToGain (-6.0 * h), 1.0e-9);
                EXPECT_NEAR (filters.preBoost.magnitudeAt (1200.0, rate), dbToGain (5.0 * h), 1.0e-9);
                EXPECT_NEAR (filters.postBoost.magnitudeAt (280.0, rate), dbToGain (3.0 * h), 1.0e-9);
                // The shelf's full cut at half the rate; at 8 kHz its corner is there, the identity.
                EXPECT_NEAR (filters.postShelf.magnitudeAt (0.5 * rate, rate),
                             8000.0 < 0.5 * rate ? dbToGain (-3.0 * h) : 1.0, 1.0e-9);

                // When active, the drive-dependent pre-cut adds its 1 kHz gain to the
                // compensation, while the fixed sections are read at 500 Hz.
                const auto cut = cookbook::magnitude (Shape::peak, rate, 280.0, -6.0 * h, 0.9, 1000.0);
                EXPECT_NEAR (filters.levelCompensation, cut * fixedGain, 1.0e-9);
            }
            else
            {
                EXPECT_TRUE (isIdentity (filters.preCut));
                EXPECT_TRUE (isIdentity (filters.preBoost));
                EXPECT_TRUE (isIdentity (filters.postBoost));
                EXPECT_TRUE (isIdentity (filters.postShelf));
                EXPECT_NEAR (filters.levelCompensation, fixedGain, 1.0e-9);
            }
        }
    }
}

// A 500 Hz rate must give the same coefficients as 1 kHz, bit for bit.
TEST (CharacterFilters, RatesBelow1kHzDesignAt1kHz)
{
    CharacterFilters low, reference;
    low.prepare (500.0, 60.0f);
    reference.prepare (1000.0, 60.0f);

    EXPECT_EQ (low.levelCompensation, reference.levelCompensation);
    EXPECT_EQ (low.levelSmoothing, reference.levelSmoothing);
    EXPECT_EQ (low.bumpA1, reference.bumpA1);
    EXPECT_EQ (low.airShelf.a1, reference.airShelf.a1);
    EXPECT_EQ (low.preCut.a2, reference.preCut.a2);
}

TEST (CharacterFilters, BumpIsAPlus238dBBellAt39_7Hz)
{
    // 1200 samples per period of 39.7 Hz, so an RMS over whole periods of the settled output is
    // exact. The bell settles within milliseconds; it runs for a second first.
    constexpr double rate = 39.7 * 1200.0;
    constexpr int period = 1200;

    CharacterFilters filters;
    filters.prepare (rate, 0.0f);

    // ic1 and ic2 are the two states of the bump section. Each sample forms bp and lp from them,
    // then updates each state as twice its output minus the old state. The bell adds bumpGain
    // times bp to the input.
    double ic1 = 0.0, ic2 = 0.0, sumOfSquares = 0.0;

    for (int n = 0; n < 60 * period; ++n)
    {
        // Taking n modulo the period keeps the sine phase exact over the 60 periods.
        const auto x = std::sin (2.0 * cookbook::pi * (n % period) / period);
        const auto e = x - ic2;
        const auto bp = filters.bumpA1 * ic1 + filters.bumpA2 * e;
        const auto lp = ic2 + filters.bumpA2 * ic1 + filters.bumpA3 * e;
        ic1 = 2.0 * bp - ic1;
        ic2 = 2.0 * lp - ic2;
        const auto y = x + filters.bumpGain * bp;

        // The first 40 periods are skipped; only the last 20 are summed.
        if (n >= 40 * period)
            sumOfSquares += y * y;
    }

    // The RMS of a sine times sqrt 2 is its amplitude, and the input amplitude is 1, so this is
    // the gain.
    const auto gain = std::sqrt (sumOfSquares / (20.0 * period)) * std::sqrt (2.0);
    EXPECT_NEAR (gain, dbToGain (2.38), 1.0e-7);
}

TEST (FilterSets, StableAtEveryRateAndDrive)
{
    for (const auto baseRate : { 8000.0, 11025.0, 16000.0, 22050.0, 32000.0, 44100.0, 48000.0, 96000.0, 192000.0 })
    {
        // Rates reach 1536000 Hz at eight times 192 kHz.
        for (const auto factor : { 1.0, 8.0 }) // base rate and eight-times oversampling
        {
            const auto rate = baseRate * factor;

            // Steps 0 to 200 cover drive 0 to 100 in halves. Steps 201 and 202 add 0.1 and 0.3,
            // either side of the 0.2 EQ threshold.
            for (int step = 0; step <= 202; ++step)
            {
                const auto drive = step <= 200 ? 0.5f * (float) step : (step == 201 ? 0.1f : 0.3f);
                SCOPED_TRACE ("drive " + std::to_string (drive) + " at " + std::to_string (rate));

                EmphasisFilters emphasis;
                emphasis.prepare (rate, drive);
                expectStable (emphasis.preEmphasis, "preEmphasis");
                expectStable (emphasis.deEmphasis, "deEmphasis");
                EXPECT_TRUE (std::isfinite (emphasis.levelCompensation) && emphasis.levelCompensation >= 1.0e-9);

                CharacterFilters character;
                character.prepare (rate, drive);
                expectStable (character.preCut, "preCut");
                expectStable (character.postShelf, "postShelf");
                expectStable (character.preBoost, "preBoost");
                expectStable (character.postBoost, "postBoost");
                expectStable (character.presencePeak, "presencePeak");
                expectStable (character.airShelf, "airShelf");
                expectStable (character.highPass, "highPass");
                EXPECT_TRUE (std::isfinite (character.levelCompensation) && character.levelCompensation >= 1.0e-9);
                // The bump's first coefficient must stay within (0, 1].
                EXPECT_GT (character.bumpA1, 0.0);
                EXPECT_LE (character.bumpA1, 1.0);
                EXPECT_TRUE (std::isfinite (character.bumpA3) && std::isfinite (character.bumpGain));
            }
        }
    }
}
