// Aliasing of the whole module per character and oversampling mode: the band oversamplers must
// take the folded-back products of a hard-driven high tone well below the base-rate figure.

#include <gtest/gtest.h>

#include "processor/PluginProcessor.h"
#include "support/OversampledAliasing.h"
#include "support/ProcessorTestUtils.h"

#include <array>
#include <cmath>
#include <iomanip>
#include <iostream>
#include <vector>

using korvalith::test::setParameter;

namespace
{
constexpr int kFftOrder = 15;
constexpr int kFftSize = 1 << kFftOrder;
constexpr double kRate = 44100.0;
constexpr double kTone = 5000.0;

/**
    The share (dB) of a signal's energy away from the harmonics of the tone: what folded back from
    above half the rate. Four-term Blackman-Harris window (side lobes below -92 dB); bins within 8
    of DC or of a harmonic below half the rate count as harmonic.
*/
double aliasedEnergyDb (const float* samples)
{
    std::vector<float> data (2 * kFftSize, 0.0f);
    const double twoPi = juce::MathConstants<double>::twoPi;

    for (int i = 0; i < kFftSize; ++i)
    {
        const double phase = twoPi * i / (kFftSize - 1);
        const double window =
            0.35875 - 0.48829 * std::cos (phase) + 0.14128 * std::cos (2.0 * phase) - 0.01168 * std::cos (3.0 * phase);
        data[(size_t) i] = (float) (samples[i] * window);
    }

    juce::dsp::FFT fft (kFftOrder);
    fft.performFrequencyOnlyForwardTransform (data.data());

    const double binWidth = kRate / kFftSize;
    double harmonic = 0.0, aliased = 0.0;

    for (int bin = 0; bin <= kFftSize / 2; ++bin)
    {
        const double power = (double) data[(size_t) bin] * data[(size_t) bin];
        const double nearest = std::round (bin * binWidth / kTone) * kTone;
        const bool onHarmonic = std::abs (bin * binWidth - nearest) <= 8.0 * binWidth && nearest < 0.5 * kRate;
        (onHarmonic ? harmonic : aliased) += power;
    }

    return 10.0 * std::log10 (aliased / (harmonic + aliased) + 1.0e-30);
}

/** A 0 dBFS 5 kHz tone through one full band of the character at drive 100, in a mode. */
double measure (int character, int mode)
{
    KorvalithAudioProcessor processor;
    for (const auto& [id, value] :
         std::initializer_list<std::pair<const char*, float>> { { "bands", 1.0f },
                                                                { "mode_1", (float) character },
                                                                { "drive_1", 100.0f },
                                                                { "filters_on", 0.0f },
                                                                { "high_quality", (float) mode } })
        setParameter (processor, id, value);

    processor.setRateAndBufferSizeDetails (kRate, 512);
    processor.prepareToPlay (kRate, 512);

    const int settle = (int) (0.25 * kRate);
    juce::AudioBuffer<float> buffer (2, settle + kFftSize);
    korvalith::test::fillSine (buffer, kTone, kRate, 1.0f);
    korvalith::test::processInBlocks (processor, buffer, 512);
    return aliasedEnergyDb (buffer.getReadPointer (0, settle));
}
} // namespace

TEST (OversamplingAliasing, OversampledModesFoldBackFarLessThanTheBaseRate)
{
    const char* names[] { "Hard Clip", "Warm Tape", "Tube", "Wavefolder", "GuitarBoost1", "Amp2" };
    std::cout << "Aliased energy through the module, 0 dBFS 5 kHz at 44.1 kHz, drive 100 (dB re total):\n";

    for (int character = 0; character < 6; ++character)
    {
        SCOPED_TRACE (names[character]);
        std::array<double, 3> figures {};
        for (int mode = 0; mode < 3; ++mode)
            figures[(size_t) mode] = measure (character, mode);

        std::cout << "  " << std::left << std::setw (13) << names[character] << std::fixed << std::setprecision (1)
                  << " Off " << figures[0] << "   IIR 8x " << figures[1] << "   FIR 8x " << figures[2] << '\n';

        // Every character gains; the hard clipper, whose corners fold back the most, by 20 dB at least.
        const double required = character == 0 ? 20.0 : 0.0;
        EXPECT_LT (figures[1], figures[0] - required);
        EXPECT_LT (figures[2], figures[0] - required);

        // And every character in each eight-times mode by the margin the design can give: what
        // still folds at eight times the rate against what folds at the base rate, less an
        // allowance (derived in support/OversampledAliasing.h), about 15 dB.
        const double margin = aliasingmargin::requiredReductionDb();
        EXPECT_LE (figures[1], figures[0] - margin) << "IIR 8x";
        EXPECT_LE (figures[2], figures[0] - margin) << "FIR 8x";
    }
}
