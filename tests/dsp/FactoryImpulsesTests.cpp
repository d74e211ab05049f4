#include <gtest/gtest.h>

#include "dsp/FactoryImpulses.h"

#include <juce_core/juce_core.h>

#include <algorithm>
#include <cmath>
#include <complex>

namespace
{
/** Magnitude in dB of a factory impulse at a frequency, by its discrete-time Fourier transform. */
double magnitudeDb (const FactoryImpulses::Table& table, double frequency)
{
    std::complex<double> sum;
    for (size_t n = 0; n < table.size(); ++n)
        sum += (double) table[n]
               * std::polar (1.0, -2.0 * juce::MathConstants<double>::pi * frequency * (double) n
                                      / FactoryImpulses::sampleRate);
    return 20.0 * std::log10 (std::abs (sum));
}

/** Average of the magnitude in dB over frequencies spaced by a third of an octave. */
double averageDb (const FactoryImpulses::Table& table, double from, double to)
{
    double sum = 0.0;
    int count = 0;
    for (double f = from; f <= to * 1.0001; f *= std::pow (2.0, 1.0 / 3.0), ++count)
        sum += magnitudeDb (table, f);
    return sum / count;
}
} // namespace

TEST (FactoryImpulses, PeaksAndLengthsOfTheTables)
{
    struct Case
    {
        int index, peakAt, lastAudible;
    };

    for (const auto& c : { Case { 0, 30, 7829 }, Case { 1, 1, 1438 } })
    {
        const auto& table = FactoryImpulses::get (c.index);
        const auto byMagnitude = [] (float a, float b) { return std::abs (a) < std::abs (b); };

        const auto peak = std::max_element (table.begin(), table.end(), byMagnitude);
        EXPECT_EQ (std::distance (table.begin(), peak), c.peakAt) << c.index;
        EXPECT_EQ (*peak, 1.0f) << c.index;

        int last = -1;
        for (int n = 0; n < FactoryImpulses::length; ++n)
            if (std::abs (table[(size_t) n]) >= 1.0e-4f)
                last = n;
        EXPECT_EQ (last, c.lastAudible) << c.index;

        EXPECT_TRUE (std::all_of (table.begin(), table.end(), [] (float x) { return std::isfinite (x); }));
    }

    EXPECT_EQ (&FactoryImpulses::get (7), &FactoryImpulses::get (0));
}

TEST (FactoryImpulses, CabinetIsBandLimitedAndResonantDirectInputIsFlat)
{
    const auto& cabinet = FactoryImpulses::get (0);
    const double body = averageDb (cabinet, 150.0, 4000.0);

    // Band-limited: well down at the ends of the guitar range.
    EXPECT_LT (magnitudeDb (cabinet, 40.0), body - 6.0);
    EXPECT_LT (magnitudeDb (cabinet, 10000.0), body - 30.0);
    EXPECT_LT (magnitudeDb (cabinet, 14000.0), body - 45.0);

    // Resonant: the presence peak stands out from the notch below it.
    EXPECT_GT (magnitudeDb (cabinet, 2400.0), magnitudeDb (cabinet, 700.0) + 6.0);

    // The DI is flat within half a dB over the analysis band, and still within 3 dB at 16 kHz.
    const auto& directInput = FactoryImpulses::get (1);
    const double reference = magnitudeDb (directInput, 1000.0);

    for (double f = 80.0; f <= 8000.0; f *= std::pow (2.0, 1.0 / 3.0))
        EXPECT_NEAR (magnitudeDb (directInput, f), reference, 0.5) << f;

    EXPECT_NEAR (magnitudeDb (directInput, 16000.0), reference, 3.0);
}
