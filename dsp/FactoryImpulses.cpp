#include "dsp/FactoryImpulses.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <vector>

namespace
{
constexpr double kPi = 3.14159265358979323846;

/** One biquad of the Audio EQ Cookbook in transposed direct form II, double precision. */
struct Section
{
    double b0 = 1.0, b1 = 0.0, b2 = 0.0, a1 = 0.0, a2 = 0.0;

    void run (std::vector<double>& x) const
    {
        double z1 = 0.0, z2 = 0.0;

        for (auto& sample : x)
        {
            const double in = sample;
            const double out = b0 * in + z1;
            z1 = b1 * in - a1 * out + z2;
            z2 = b2 * in - a2 * out;
            sample = out;
        }
    }

    static Section normalised (double b0, double b1, double b2, double a0, double a1, double a2)
    {
        return { b0 / a0, b1 / a0, b2 / a0, a1 / a0, a2 / a0 };
    }

    static Section lowPass (double frequency, double q)
    {
        const double w = 2.0 * kPi * frequency / FactoryImpulses::sampleRate;
        const double alpha = std::sin (w) / (2.0 * q), c = std::cos (w);
        return normalised ((1.0 - c) / 2.0, 1.0 - c, (1.0 - c) / 2.0, 1.0 + alpha, -2.0 * c, 1.0 - alpha);
    }

    static Section highPass (double frequency, double q)
    {
        const double w = 2.0 * kPi * frequency / FactoryImpulses::sampleRate;
        const double alpha = std::sin (w) / (2.0 * q), c = std::cos (w);
        return normalised ((1.0 + c) / 2.0, -(1.0 + c), (1.0 + c) / 2.0, 1.0 + alpha, -2.0 * c, 1.0 - alpha);
    }

    static Section peak (double frequency, double q, double gainDb)
    {
        const double w = 2.0 * kPi * frequency / FactoryImpulses::sampleRate;
        const double alpha = std::sin (w) / (2.0 * q), c = std::cos (w);
        const double a = std::pow (10.0, gainDb / 40.0);
        return normalised (1.0 + alpha * a, -2.0 * c, 1.0 - alpha * a, 1.0 + alpha / a, -2.0 * c, 1.0 - alpha / a);
    }

    /** First-order high-pass by the bilinear transform. */
    static Section firstOrderHighPass (double frequency)
    {
        const double k = std::tan (kPi * frequency / FactoryImpulses::sampleRate);
        return normalised (1.0, -1.0, 0.0, 1.0 + k, k - 1.0, 0.0);
    }
};

std::vector<double> unitImpulse()
{
    std::vector<double> x ((size_t) FactoryImpulses::length, 0.0);
    x[0] = 1.0;
    return x;
}

/** Moves the first sample of largest magnitude to peakIndex, scales it to exactly +1, and ends
    the response at lastIndex: later samples are zero, and sample lastIndex keeps a magnitude of
    at least 1e-4. */
FactoryImpulses::Table finish (const std::vector<double>& response, int peakIndex, int lastIndex)
{
    const auto peakAt = (int) std::distance (
        response.begin(), std::max_element (response.begin(), response.end(),
                                            [] (double a, double b) { return std::abs (a) < std::abs (b); }));
    const int shift = peakIndex - peakAt; // the generators keep their peak early enough for this to be >= 0
    const double scale = 1.0 / response[(size_t) peakAt];

    FactoryImpulses::Table table {};

    for (int i = 0; i <= lastIndex; ++i)
    {
        const int source = i - shift;
        table[(size_t) i] = source >= 0 ? (float) (response[(size_t) source] * scale) : 0.0f;
    }

    table[(size_t) peakIndex] = 1.0f;

    auto& last = table[(size_t) lastIndex];
    if (std::abs (last) < 1.0e-4f)
        last = last < 0.0f ? -1.2e-4f : 1.2e-4f;

    return table;
}

/** Two microphones on one speaker: a dynamic close on the cone and a brighter-rolled, slightly
    later second one; the cabinet's body rings on as decaying, darkened noise. */
FactoryImpulses::Table makeCabinet()
{
    auto close = unitImpulse();

    for (const auto& section :
         { Section::highPass (85.0, 0.9), Section::peak (120.0, 1.4, 3.0), Section::peak (700.0, 1.5, -7.0),
           Section::peak (2400.0, 2.5, 6.0), Section::peak (3600.0, 3.0, -5.0), Section::lowPass (4500.0, 0.54),
           Section::lowPass (5000.0, 1.31), Section::lowPass (6500.0, 0.71) })
        section.run (close);

    auto second = close;
    Section::lowPass (3200.0, 0.71).run (second);

    constexpr int secondDelay = 9;
    std::vector<double> response (close.size(), 0.0);

    for (size_t i = 0; i < response.size(); ++i)
        response[i] = close[i] + (i >= (size_t) secondDelay ? 0.6 * second[i - (size_t) secondDelay] : 0.0);

    const double peak = *std::max_element (response.begin(), response.end(),
                                           [] (double a, double b) { return std::abs (a) < std::abs (b); });

    // Body: noise decaying with a 54 ms time constant, low-passed, from a 1.2% level of the peak.
    std::uint32_t state = 0x4b617276u;
    std::vector<double> body (response.size(), 0.0);

    for (auto& sample : body)
    {
        state = state * 1664525u + 1013904223u;
        sample = (double) (state >> 8) / 8388608.0 - 1.0;
    }

    Section::lowPass (1800.0, 0.71).run (body);
    Section::highPass (90.0, 0.71).run (body);

    for (size_t i = 0; i < body.size(); ++i)
    {
        const double attack = 1.0 - std::exp (-(double) i / 40.0);
        response[i] += std::abs (peak) * 0.012 * attack * std::exp (-(double) i / 2400.0) * body[i];
    }

    return finish (response, 30, 7829);
}

/** A clean direct input: AC coupling at 14 Hz and a gentle 18 kHz anti-alias filter. */
FactoryImpulses::Table makeDirectInput()
{
    auto response = unitImpulse();
    Section::firstOrderHighPass (14.0).run (response);
    Section::lowPass (18000.0, 0.6).run (response);
    return finish (response, 1, 1438);
}
} // namespace

const FactoryImpulses::Table& FactoryImpulses::get (int index)
{
    // Function-local statics: built once, safely against concurrent first use.
    static const Table cabinet = makeCabinet();
    static const Table directInput = makeDirectInput();
    return index == 1 ? directInput : cabinet;
}
