// Frozen copy of the engine code as it was before the speed work: the reference that the
// optimised code is tested against (tests/dsp/OptimisedEngineEqualityTests.cpp). Do not change.
#include "dsp/oracle/LoudnessCompensation.h"

#include "dsp/oracle/SaturationCurves.h"
#include "dsp/oracle/SaturationGainLaws.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdint>

namespace oracle
{

namespace
{
/** RMS the noise is scaled to, and that every compensated curve is brought back to (-18 dBFS). */
double referenceRms() noexcept
{
    // The amplitude ratio 10^(-18/20) = 10^-0.9, about 0.1259.
    return std::pow (10.0, -0.9);
}

// It is set last in the tables' construction, with release ordering, so a reader that sees true
// through the acquire load also sees every factor written.
std::atomic<bool> loudnessTablesBuilt { false };

// alignas (32) on the wrapper gives the table a 32-byte aligned start.
struct alignas (32) NoiseTableStorage
{
    NoiseTable values;

    NoiseTableStorage() noexcept
    {
        std::uint32_t state = 0x13579BDFu;

        // Each new generator state yields a uniform in [-0.5, 0.5) from its top 24 bits.
        auto nextUniform = [&state]
        {
            state = 1664525u * state + 1013904223u;
            // Example: state 0x80000000 keeps 8388608, which times 2^-24 gives 0.5, and minus 0.5
            // gives 0.
            return static_cast<double> (state >> 8) * (1.0 / 16777216.0) - 0.5;
        };

        auto sumOfSquares = 0.0;

        for (auto& v : values)
        {
            // A sum of 12 uniforms: unit variance, close to Gaussian.
            auto sum = 0.0;

            for (int i = 0; i < 12; ++i)
                sum += nextUniform();

            v = sum;
            sumOfSquares += sum * sum;
        }

        // Scales by the measured RMS rather than the theoretical one, so the stored noise lands on
        // referenceRms; a measured RMS of 1.01 gives a scale of about 0.1247.
        const auto scale = referenceRms() / std::sqrt (sumOfSquares / kNoiseTableSize);

        for (auto& v : values)
            v *= scale;
    }
};

struct LoudnessTablesStorage
{
    LoudnessCompensationTables values;

    LoudnessTablesStorage() noexcept
    {
        using Curve = double (*) (double) noexcept;
        // The index is the mode number, in the same order as shaperCurve; the bare curves are
        // measured, without anti-aliasing or filters.
        static constexpr Curve curves[kLoudnessTableModes] { hardClipCurve,   warmTapeCurve,    tubeCurve,
                                                             wavefolderCurve, guitarBoostCurve, ampCurve };
        const auto& noise = getNoiseTable();
        const auto target = referenceRms();

        for (int mode = 0; mode < kLoudnessTableModes; ++mode)
        {
            for (int drive = 0; drive < kLoudnessTableDrives; ++drive)
            {
                const auto curve = curves[mode];
                const auto gain = static_cast<double> (driveGainForMode (static_cast<float> (drive), mode));
                auto sumOfSquares = 0.0;

                for (const auto v : noise)
                {
                    const auto y = curve (gain * v);
                    sumOfSquares += y * y;
                }

                const auto rms = std::sqrt (sumOfSquares / kNoiseTableSize);
                // Example: an output RMS of 0.5 gives 0.1259 / 0.5, about 0.252; a silent output
                // (RMS at or below 1e-9) keeps 1 rather than divide by near zero.
                const auto factor = rms > 1.0e-9 ? std::clamp (target / rms, 0.01, 100.0) : 1.0;
                values[(size_t) mode][(size_t) drive] = static_cast<float> (factor);
            }
        }

        loudnessTablesBuilt.store (true, std::memory_order_release);
    }
};
} // namespace

void prepareSaturationTables() noexcept
{
    // The first call builds both tables; later calls just return the reference.
    [[maybe_unused]] const auto& tables = getLoudnessCompensationTables();
}

bool areSaturationTablesReady() noexcept
{
    return loudnessTablesBuilt.load (std::memory_order_acquire);
}

const NoiseTable& getNoiseTable() noexcept
{
    // A function-local static is initialised once even with concurrent first callers, who wait
    // until it is done.
    static const NoiseTableStorage storage;
    return storage.values;
}

const LoudnessCompensationTables& getLoudnessCompensationTables() noexcept
{
    static const LoudnessTablesStorage storage;
    return storage.values;
}

float lookupLoudnessCompensation (const LoudnessCompensationTables& tables, int mode, float drivePercent) noexcept
{
    const auto& row = tables[(size_t) std::clamp (mode, 0, kLoudnessTableModes - 1)];
    // NaN would pass through std::clamp and make the int cast undefined, so it maps to drive 0.
    const auto position = std::isnan (drivePercent) ? 0.0f : std::clamp (drivePercent, 0.0f, 100.0f);
    const auto index = static_cast<int> (position);

    // Drive 100 has no column above it, so it returns the last column as is.
    if (index >= kLoudnessTableDrives - 1)
        return row[(size_t) (kLoudnessTableDrives - 1)];

    const auto lower = row[(size_t) index];
    // Example: drive 37.25 gives index 37 and fraction 0.25, so the result is row[37] + 0.25 ·
    // (row[38] - row[37]).
    return lower + (row[(size_t) index + 1] - lower) * (position - static_cast<float> (index));
}

} // namespace oracle
