#pragma once

#include <cmath>
#include <complex>

/**
    Analogue prototypes of the Audio EQ Cookbook sections. A cookbook biquad is the bilinear
    transform of its prototype, pre-warped at the design frequency, so its response at f equals the
    prototype's at s = j tan (pi f / fs) / tan (pi f0 / fs) up to rounding.
*/
namespace cookbook
{
enum class Shape
{
    highPass,
    lowPass,
    peak,
    highShelf
};

inline constexpr double pi = 3.14159265358979323846;

inline double magnitude (Shape shape, double sampleRate, double f0, double gainDb, double q, double f)
{
    const std::complex<double> s { 0.0, std::tan (pi * f / sampleRate) / std::tan (pi * f0 / sampleRate) };
    const auto A = std::pow (10.0, gainDb / 40.0);
    const auto s2 = s * s;

    switch (shape)
    {
        case Shape::highPass:
            return std::abs (s2 / (s2 + s / q + 1.0));
        case Shape::lowPass:
            return std::abs (1.0 / (s2 + s / q + 1.0));
        case Shape::peak:
            return std::abs ((s2 + s * (A / q) + 1.0) / (s2 + s / (A * q) + 1.0));
        case Shape::highShelf:
            break;
    }

    const auto b = std::sqrt (A) / q;
    return std::abs (A * (A * s2 + b * s + 1.0) / (s2 + b * s + A));
}

/** Both roots of z^2 + a1 z + a2 strictly inside the unit circle (Jury's conditions). */
inline bool polesInsideUnitCircle (double a1, double a2)
{
    return std::abs (a2) < 1.0 && std::abs (a1) < 1.0 + a2;
}
} // namespace cookbook
