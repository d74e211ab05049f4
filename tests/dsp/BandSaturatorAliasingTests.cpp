#include "BandSaturatorTestSupport.h"

#include "dsp/SaturationCharacters.h"
#include "support/OversampledAliasing.h"

#include <iomanip>
#include <iostream>
#include <vector>

using namespace saturatortest;

namespace
{
constexpr int kFftOrder = 15;
constexpr int kFftSize = 1 << kFftOrder;

/**
    Share of a signal's energy (dB) that lies away from the harmonics of a fundamental: the
    products that folded back from above half the rate. Four-term Blackman-Harris window (side
    lobes below -92 dB); bins within 8 of DC or of a harmonic below half the rate count as harmonic.
*/
double aliasedEnergyDb (const float* samples, double fundamental, double rate)
{
    std::vector<float> data (2 * kFftSize, 0.0f);

    for (int i = 0; i < kFftSize; ++i)
    {
        const auto phase = 2.0 * pi * i / (kFftSize - 1);
        const auto window =
            0.35875 - 0.48829 * std::cos (phase) + 0.14128 * std::cos (2.0 * phase) - 0.01168 * std::cos (3.0 * phase);
        data[(size_t) i] = (float) (samples[i] * window);
    }

    juce::dsp::FFT fft (kFftOrder);
    fft.performFrequencyOnlyForwardTransform (data.data());

    const auto binWidth = rate / kFftSize;
    double harmonic = 0.0, aliased = 0.0;

    for (int bin = 0; bin <= kFftSize / 2; ++bin)
    {
        const auto power = (double) data[(size_t) bin] * data[(size_t) bin];
        const auto nearest = std::round (bin * binWidth / fundamental) * fundamental;
        const auto onHarmonic = std::abs (bin * binWidth - nearest) <= 8.0 * binWidth && nearest < 0.5 * rate;
        (onHarmonic ? harmonic : aliased) += power;
    }

    return 10.0 * std::log10 (aliased / (harmonic + aliased) + 1.0e-30);
}
} // namespace

TEST_F (BandSaturatorTest, OversamplingLowersAliasingOfEveryCharacter)
{
    constexpr double rate = 44100.0;
    constexpr double fundamental = 5000.0;
    const auto signal = [] (int, int i) { return (float) std::sin (2.0 * pi * fundamental * i / rate); };

    std::cout << "Aliased energy, 0 dBFS 5 kHz sine at 44.1 kHz, drive 100 (dB re total):\n";

    for (int mode = 0; mode < kSaturationModeCount; ++mode)
    {
        SCOPED_TRACE (modeName (mode));
        std::array<double, 3> figures {};

        for (const auto kind : { Oversampling::off, Oversampling::iir, Oversampling::fir })
        {
            Harness harness (rate, kind, 512);
            const BandSaturationSettings settings { 100.0f, mode, 100.0f, 50.0f };
            harness.settle (settings, signal);
            const auto output =
                harness.render (settings, kFftSize, [&] (int c, int i) { return signal (c, i + (int) (0.25 * rate)); });
            figures[(size_t) kind] = aliasedEnergyDb (output.getReadPointer (0), fundamental, rate);
        }

        std::cout << "  " << std::left << std::setw (13) << modeName (mode) << std::fixed << std::setprecision (1)
                  << " Off " << figures[0] << "   IIR 8x " << figures[1] << "   FIR 8x " << figures[2] << '\n';

        // At eight times the rate only harmonics above the 35th of a 5 kHz tone fold back, and
        // the half-band filters remove what lies above 22 kHz before decimation: oversampling
        // must take away most of the aliased energy, 15 dB for every character (the margin's
        // derivation is in support/OversampledAliasing.h).
        const auto required = aliasingmargin::requiredReductionDb();
        EXPECT_LE (figures[1], figures[0] - required) << "IIR 8x";
        EXPECT_LE (figures[2], figures[0] - required) << "FIR 8x";
    }
}
