/*
 * Computes the drive-dependent filter settings of the saturation character. EmphasisFilters builds
 * a high-shelf pre-emphasis and a de-emphasis of opposite gain at 450 Hz. CharacterFilters builds
 * fixed presence, air and high-pass sections, the coefficients of a low state-variable bell, and
 * an EQ set scaled by drive. Both clamp drive through clampedDrive and store a level compensation
 * read from their sections' magnitudes.
 */
#include "dsp/CharacterFilters.h"
#include "dsp/ScalarMaths.h"

#include <algorithm>
#include <array>
#include <cmath>

namespace
{
constexpr double kPi = 3.14159265358979323846;

/** Drive percent limited to 0..100; a value that is not a number counts as 0. */
double clampedDrive (float drivePercent) noexcept
{
    // std::clamp passes NaN through unchanged, so NaN is caught first.
    return std::isnan (drivePercent) ? 0.0 : std::clamp (static_cast<double> (drivePercent), 0.0, 100.0);
}
} // namespace

double EmphasisFilters::prepare (double sampleRate, float drivePercent) noexcept
{
    // Emphasis in dB over drive, in 20 % steps: a straight line of 0.02 dB per percent.
    static constexpr std::array<double, 6> emphasisDb { 0.0, 0.4, 0.8, 1.2, 1.6, 2.0 };

    // p maps drive 0..100 onto 0..5 table steps. For example, drive 50 gives p 2.5 and i 2, so the
    // gain is 0.8 + 0.4 × 0.5 = 1.0 dB.
    const auto p = clampedDrive (drivePercent) * 0.05;
    // The index is capped at 4, so drive 100 (p = 5) uses the last segment with fraction 1 and
    // gives 2.0 dB.
    const auto i = std::min (static_cast<int> (p), 4);
    const auto gainDb = emphasisDb[(size_t) i] + (emphasisDb[(size_t) i + 1] - emphasisDb[(size_t) i]) * (p - i);

    // Below 0.02 dB (drive under 1 %) both sections become the identity and the compensation is 1.
    if (std::abs (gainDb) < 0.02)
    {
        preEmphasis = {};
        deEmphasis = {};
        levelCompensation = 1.0;
        return levelCompensation;
    }

    const auto rate = std::max (sampleRate, 1.0);
    preEmphasis = designHighShelfD (rate, 450.0, gainDb, 0.707);
    deEmphasis = designHighShelfD (rate, 450.0, -gainDb, 0.707);
    // The compensation is the pre-emphasis gain at 1 kHz, floored at 1e-9 so it is never zero.
    levelCompensation = std::max (preEmphasis.magnitudeAt (1000.0, rate), 1.0e-9);
    return levelCompensation;
}

void CharacterFilters::prepare (double sampleRate, float drivePercent) noexcept
{
    // Rates below 1000 Hz are designed as 1000 Hz.
    const auto rate = std::max (sampleRate, 1000.0);

    presencePeak = designPeakD (rate, 1206.0, 1.55, 1.6);
    airShelf = designHighShelfD (rate, 9730.0, 2.7, 0.5);
    // The product of the two fixed sections' gains at 500 Hz feeds both branches of the level
    // compensation below.
    const auto fixedGain = airShelf.magnitudeAt (500.0, rate) * presencePeak.magnitudeAt (500.0, rate);

    highPass = designHighPassD (rate, 21.2, 0.68);

    // Topology-preserving state-variable bell: +2.38 dB at 39.7 Hz, Q 0.44.
    const auto g = std::tan (kPi * 39.7 / std::max (rate, 1.0));
    const auto k = 1.0 / 0.44;
    bumpA1 = 1.0 / (1.0 + g * (g + k));
    bumpA2 = bumpA1 * g;
    bumpA3 = bumpA1 * g * g;
    // 10^0.119 is the linear amplitude of 20 × 0.119 = 2.38 dB; the extra over 1 is scaled by k.
    bumpGain = (scalar_maths::pow (10.0, 0.119) - 1.0) * k;

    const auto h = clampedDrive (drivePercent) * 0.01;
    biasAmount = 0.073 * h;
    // This is a one-pole coefficient for a 10 ms time constant; at 48 kHz it is 1 - e^(-1/480) ≈
    // 0.00208.
    levelSmoothing = 1.0 - scalar_maths::exp (-1.0 / (0.01 * rate));
    // The EQ runs only from 0.2 % drive upward; below that its four sections are reset to the
    // identity.
    eqActive = h >= 0.002;

    if (eqActive)
    {
        preCut = designPeakD (rate, 280.0, -6.0 * h, 0.9);
        preBoost = designPeakD (rate, 1200.0, 5.0 * h, 1.0);
        postBoost = designPeakD (rate, 280.0, 3.0 * h, 0.9);
        postShelf = designHighShelfD (rate, 8000.0, -3.0 * h, 0.707);
        levelCompensation = std::max (preCut.magnitudeAt (1000.0, rate) * fixedGain, 1.0e-9);
    }
    else
    {
        preCut = {};
        preBoost = {};
        postBoost = {};
        postShelf = {};
        levelCompensation = std::max (fixedGain, 1.0e-9);
    }
}
