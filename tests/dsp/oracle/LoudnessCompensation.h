// Frozen copy of the engine code as it was before the speed work: the reference that the
// optimised code is tested against (tests/dsp/OptimisedEngineEqualityTests.cpp). Do not change.
#pragma once

#include <array>

namespace oracle
{

/**
    Loudness compensation of the saturation characters.

    Each mode's bare curve, driven by the mode's drive law, is measured once on a fixed noise
    signal at every whole drive percent; the factor that brings the output's RMS back to the
    input's is kept in a 6 x 101 table and interpolated per block.

    Building the tables takes 6 x 101 passes over 16384 samples, far too long for an audio
    callback, so prepareSaturationTables() builds them up front; the processor calls it from its
    constructor and from prepareToPlay. The getters also build on first use (thread-safe one-time
    initialisation) so nothing can read an unbuilt table, but once the tables exist a getter is a
    lock-free read and the audio thread never pays for, or waits on, the build.
*/

/** Number of values in the measurement noise. */
inline constexpr int kNoiseTableSize = 16384;
/** Number of table rows: one per saturation mode. */
inline constexpr int kLoudnessTableModes = 6;
/** Number of table columns: one per whole drive percent 0..100. */
inline constexpr int kLoudnessTableDrives = 101;

/** The measurement noise: approximately Gaussian, RMS exactly 10^-0.9 (-18 dBFS). */
using NoiseTable = std::array<double, kNoiseTableSize>;
/** Loudness factors by mode (row) and whole drive percent (column). */
using LoudnessCompensationTables = std::array<std::array<float, kLoudnessTableDrives>, kLoudnessTableModes>;

/**
    Builds the noise and loudness tables if they do not exist yet. Call it from a non-audio thread
    before processing starts (the processor's constructor and prepareToPlay). The first call takes
    tens of milliseconds; later calls return at once. Thread safe.
*/
void prepareSaturationTables() noexcept;

/** True once the loudness tables exist, so that audio-thread code can check it was prepared. */
[[nodiscard]] bool areSaturationTablesReady() noexcept;

/**
    The 16384-value measurement noise: sums of 12 uniforms from a fixed linear congruential
    generator, scaled to an RMS of 10^-0.9. Stored 32-byte aligned with static storage.
    Built on first use; see prepareSaturationTables().
*/
[[nodiscard]] const NoiseTable& getNoiseTable() noexcept;

/**
    The 6 x 101 loudness-compensation factors, each within 0.01..100.
    Built on first use; see prepareSaturationTables(). After that, safe on the audio thread.
*/
[[nodiscard]] const LoudnessCompensationTables& getLoudnessCompensationTables() noexcept;

/**
    The factor for a mode (clamped to 0..5) and a drive in percent (clamped to 0..100), linearly
    interpolated between whole percents. Audio thread.
*/
[[nodiscard]] float lookupLoudnessCompensation (const LoudnessCompensationTables& tables, int mode,
                                                float drivePercent) noexcept;

} // namespace oracle
