#pragma once

/**
    Second-order sections of the saturation characters: coefficient records, the Audio EQ Cookbook
    designers and a transposed direct form II runner.

    Below half the design rate every section is exactly the cookbook's. At or above half the rate
    the formulas put the poles on (and beyond it outside) the unit circle, so a design there gets
    the section's limit as its frequency approaches half the rate: the low-pass, peak and shelf
    become the identity, the high-pass passes nothing. A rate that is not positive is treated as
    44100 Hz. Every section thus has its poles inside the unit circle whatever rate the host runs
    at. The designers are pure functions and cheap enough to call once per block on the audio
    thread.
*/

/** Design frequencies at or above this fraction of the design rate get the limit sections. */
inline constexpr double kMaxDesignFrequencyRatio = 0.5;

/** Normalised (a0 = 1) single-precision biquad coefficients. The default is the identity. */
struct BiquadCoefficients
{
    float b0 = 1.0f, b1 = 0.0f, b2 = 0.0f, a1 = 0.0f, a2 = 0.0f;
};

/** Normalised (a0 = 1) double-precision biquad coefficients. The default is the identity. */
struct BiquadCoefficientsD
{
    double b0 = 1.0, b1 = 0.0, b2 = 0.0, a1 = 0.0, a2 = 0.0;

    /** Linear magnitude of the section at a frequency in Hz for a sample rate in Hz (rates below
        1 Hz are treated as 1 Hz). */
    [[nodiscard]] double magnitudeAt (double frequency, double sampleRate) const noexcept;
};

/** Cookbook high-pass at a cut-off frequency (Hz) and Q, designed in double precision. */
[[nodiscard]] BiquadCoefficients designHighPass (double sampleRate, double frequency, double q) noexcept;
/** Cookbook low-pass at a cut-off frequency (Hz) and Q, designed in double precision. */
[[nodiscard]] BiquadCoefficients designLowPass (double sampleRate, double frequency, double q) noexcept;
/** Cookbook peaking equaliser at a centre frequency (Hz), gain (dB) and Q. */
[[nodiscard]] BiquadCoefficients designPeak (double sampleRate, double frequency, double gainDb, double q) noexcept;
/** Cookbook high shelf at a corner frequency (Hz), high-frequency gain (dB) and Q. */
[[nodiscard]] BiquadCoefficients designHighShelf (double sampleRate, double frequency, double gainDb,
                                                  double q) noexcept;

/** Double-precision version of designHighPass(). */
[[nodiscard]] BiquadCoefficientsD designHighPassD (double sampleRate, double frequency, double q) noexcept;
/** Double-precision version of designLowPass(). */
[[nodiscard]] BiquadCoefficientsD designLowPassD (double sampleRate, double frequency, double q) noexcept;
/** Double-precision version of designPeak(). */
[[nodiscard]] BiquadCoefficientsD designPeakD (double sampleRate, double frequency, double gainDb, double q) noexcept;
/** Double-precision version of designHighShelf(). */
[[nodiscard]] BiquadCoefficientsD designHighShelfD (double sampleRate, double frequency, double gainDb,
                                                    double q) noexcept;

/** Runs one sample through a transposed direct form II section with states s1 and s2. Audio thread. */
[[nodiscard]] inline float processBiquad (const BiquadCoefficients& c, float x, float& s1, float& s2) noexcept
{
    const auto y = c.b0 * x + s1;
    s1 = c.b1 * x - c.a1 * y + s2;
    s2 = c.b2 * x - c.a2 * y;
    return y;
}

/** Runs one sample through a transposed direct form II section with states s1 and s2. Audio thread. */
[[nodiscard]] inline double processBiquad (const BiquadCoefficientsD& c, double x, double& s1, double& s2) noexcept
{
    const auto y = c.b0 * x + s1;
    s1 = c.b1 * x - c.a1 * y + s2;
    s2 = c.b2 * x - c.a2 * y;
    return y;
}
