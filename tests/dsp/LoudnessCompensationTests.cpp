/*
 * Checks the shared tables that loudness compensation reads. The noise table must equal an
 * independently regenerated sequence, scaled to a fixed RMS and stored 32-byte aligned. The
 * compensation factors must match measured values per mode and drive, and stay within 0.01 to 100.
 * Preparing must build everything once and keep the same storage. The lookup must interpolate
 * between whole drive percents and clamp both mode and drive.
 */
#include "dsp/LoudnessCompensation.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <cstdint>
#include <vector>

namespace
{
/** The raw measurement noise, generated independently from its definition. */
std::vector<double> rawNoise()
{
    std::vector<double> values;
    std::uint32_t s = 0x13579BDFu;

    // One value per table entry, all drawn from a single running state, so entry n depends on
    // every draw before it.
    for (int n = 0; n < kNoiseTableSize; ++n)
    {
        double sum = 0.0;

        for (int k = 0; k < 12; ++k)
        {
            s = 1664525u * s + 1013904223u;
            // Each step keeps the top 24 bits of the 32-bit state, scaled into [0, 1) and centred
            // to [-0.5, 0.5); twelve such terms of variance 1/12 sum to a value of variance about
            // 1, which the raw RMS of 1.002780 below confirms.
            sum += std::ldexp ((double) (s >> 8), -24) - 0.5;
        }

        values.push_back (sum);
    }

    return values;
}

double rms (const double* values, int count)
{
    double sum = 0.0;

    for (int i = 0; i < count; ++i)
        sum += values[i] * values[i];

    return std::sqrt (sum / count);
}
} // namespace

TEST (NoiseTable, IsTheScaledGeneratorOutput)
{
    const auto& table = getNoiseTable();
    const auto raw = rawNoise();
    // 10^-0.9 is an amplitude of about 0.1259, an RMS of -18 dB.
    const auto target = std::pow (10.0, -0.9);
    const auto rawRms = rms (raw.data(), kNoiseTableSize);

    EXPECT_NEAR (rawRms, 1.002780, 1.0e-6);
    // The table is the raw sequence times the single factor target / rawRms, so its RMS must hit
    // the target to a relative 1e-12 and each entry must equal its raw value times that factor.
    EXPECT_NEAR (rms (table.data(), kNoiseTableSize), target, 1.0e-12 * target);

    // Check values given to six decimals.
    EXPECT_NEAR (table[0], -0.178090, 1.0e-6);
    EXPECT_NEAR (table[1], 0.058088, 1.0e-6);
    EXPECT_NEAR (table[2], 0.145894, 1.0e-6);

    const auto scale = target / rawRms;

    for (int i = 0; i < kNoiseTableSize; ++i)
        ASSERT_NEAR (table[(size_t) i], raw[(size_t) i] * scale, 1.0e-14) << i;

    EXPECT_EQ (reinterpret_cast<std::uintptr_t> (table.data()) % 32, 0u);
}

TEST (LoudnessTables, MatchTheMeasuredCheckValues)
{
    prepareSaturationTables();
    const auto& tables = getLoudnessCompensationTables();

    struct Row
    {
        int drive;
        double factors[kLoudnessTableModes];
    };

    const Row rows[] {
        { 0, { 0.9950, 1.0103, 1.0199, 1.0028, 0.4044, 0.3383 } },
        { 10, { 0.6568, 0.6794, 0.7361, 0.6686, 0.2388, 0.2464 } },
        { 25, { 0.3538, 0.3909, 0.4622, 0.3744, 0.1500, 0.1758 } },
        { 50, { 0.1736, 0.1988, 0.2438, 0.1896, 0.1119, 0.1330 } },
        { 75, { 0.1392, 0.1468, 0.1666, 0.1786, 0.1032, 0.1207 } },
        { 100, { 0.1302, 0.1325, 0.1407, 0.1545, 0.1008, 0.1168 } },
    };

    // Four decimals: half a unit of the last place, plus the float storage (below 1e-7 here).
    for (const auto& row : rows)
        for (int mode = 0; mode < kLoudnessTableModes; ++mode)
            EXPECT_NEAR (tables[(size_t) mode][(size_t) row.drive], row.factors[mode], 5.1e-5)
                << "mode " << mode << ", drive " << row.drive;

    // Every stored factor, not only the sampled drives, must lie within 0.01 to 100.
    for (const auto& row : tables)
    {
        for (const auto factor : row)
        {
            EXPECT_GE (factor, 0.01f);
            EXPECT_LE (factor, 100.0f);
        }
    }
}

TEST (LoudnessTables, ExistAfterPrepareAndPreparingAgainIsCheap)
{
    prepareSaturationTables();
    EXPECT_TRUE (areSaturationTablesReady());

    // The addresses are taken before preparing again; comparing them afterwards shows the tables
    // were neither rebuilt elsewhere nor moved.
    const auto* tables = &getLoudnessCompensationTables();
    const auto* noise = &getNoiseTable();

    // Building takes 606 passes over 16384 samples (tens of milliseconds); once built, preparing
    // again only checks the one-time guard. The best of many calls stays far below a millisecond
    // even on a busy machine.
    auto best = std::chrono::steady_clock::duration::max();

    for (int i = 0; i < 100; ++i)
    {
        const auto start = std::chrono::steady_clock::now();
        prepareSaturationTables();
        best = std::min (best, std::chrono::steady_clock::now() - start);
    }

    EXPECT_LT (best, std::chrono::microseconds (20));
    EXPECT_EQ (&getLoudnessCompensationTables(), tables);
    EXPECT_EQ (&getNoiseTable(), noise);
}

TEST (LoudnessLookup, InterpolatesBetweenWholePercents)
{
    LoudnessCompensationTables tables {};

    // Entries rise by one per mode and with the square of the drive, so every mode and drive has a
    // distinct value and interpolating across the wrong pair shows.
    for (int mode = 0; mode < kLoudnessTableModes; ++mode)
        for (int drive = 0; drive < kLoudnessTableDrives; ++drive)
            tables[(size_t) mode][(size_t) drive] = (float) (1.0 + mode + 0.001 * drive * drive);

    const auto entry = [&tables] (int mode, int drive) { return tables[(size_t) mode][(size_t) drive]; };

    struct Case
    {
        int mode;
        float drive;
        float expected;
    };

    // Mode clamps to the nearest valid row (7 reads 5, -1 reads 0), drive clamps to 0..100, and a
    // NaN drive reads drive 0. For mode 2 at 37.25: 4.369 + 0.25 x (4.444 - 4.369) = 4.38775.
    const Case cases[] {
        { 2, 37.0f, entry (2, 37) },
        { 2, 37.25f, entry (2, 37) + 0.25f * (entry (2, 38) - entry (2, 37)) },
        { 1, 99.5f, 0.5f * (entry (1, 99) + entry (1, 100)) },
        { 3, 100.0f, entry (3, 100) },
        { 3, 250.0f, entry (3, 100) },
        { 4, -5.0f, entry (4, 0) },
        { 7, 50.0f, entry (5, 50) },
        { -1, 50.0f, entry (0, 50) },
        { 5, std::nanf (""), entry (5, 0) },
    };

    // EXPECT_FLOAT_EQ allows a few ulps, since the expected values are themselves computed in
    // float.
    for (const auto& c : cases)
        EXPECT_FLOAT_EQ (lookupLoudnessCompensation (tables, c.mode, c.drive), c.expected)
            << "mode " << c.mode << ", drive " << c.drive;

    // Drive 100 and beyond read the last entry as stored, without interpolating.
    EXPECT_EQ (lookupLoudnessCompensation (tables, 3, 100.0f), entry (3, 100));
    EXPECT_EQ (lookupLoudnessCompensation (tables, 3, 1.0e9f), entry (3, 100));
}
