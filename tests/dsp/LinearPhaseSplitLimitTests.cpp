// Which splits the linear-phase kernels are designed for: the requested pair limited as the
// designer limits it, and kernels that still halve the amplitude at splits near the top.

#include "dsp/LinearPhaseCrossover.h"

#include <gtest/gtest.h>

#include <cmath>
#include <complex>
#include <string>

namespace
{
using Kernel = LinearPhaseCrossover::FirKernel;

Kernel designed (float split, double rate, int slope)
{
    Kernel kernel;
    kernel.copyFrom (*LinearPhaseCrossover::designKernel (split, rate, LinearPhaseCrossover::getOrderForSlope (slope)));
    return kernel;
}

double magnitudeDb (const Kernel& kernel, double frequency, double rate)
{
    std::complex<double> sum;
    for (int j = 0; j < kernel.count; ++j)
        sum += (double) kernel.taps[(size_t) j]
               * std::polar (1.0, -2.0 * juce::MathConstants<double>::pi * frequency * j / rate);
    return 20.0 * std::log10 (std::abs (sum));
}
} // namespace

TEST (LinearPhaseSplitLimits, KernelsAreDesignedForTheRequestLimitedToTheRate)
{
    // Split 1 within 20 Hz .. 0.49 x rate (23520 Hz at 48 kHz); split 2 at least 10 Hz above it
    // (placed there when asked for less) and otherwise within 0.49 x rate. The installed kernels,
    // once their 30 ms tap glide has ended, are the designs for those splits, tap for tap.
    constexpr double rate = 48000.0;

    struct Case
    {
        float request1, request2, split1, split2;
    };

    const Case cases[] = {
        { 250.0f, 253.0f, 250.0f, 260.0f },
        { 250.0f, 260.0f, 250.0f, 260.0f },
        { 5.0f, 8.0f, 20.0f, 30.0f },
        { 20.0f, 2500.0f, 20.0f, 2500.0f },
        { 1000.0f, 30000.0f, 1000.0f, 23520.0f },
        { 30000.0f, 30000.0f, 23520.0f, 23520.0f },
    };

    for (const auto& c : cases)
    {
        const auto where = "request " + std::to_string (c.request1) + " / " + std::to_string (c.request2);
        LinearPhaseCrossover crossover;
        crossover.prepare ({ rate, 256, 2 }, 500.0f, 5000.0f, 3, 3);

        crossover.requestRedesign (c.request1, c.request2, 3, 3);
        ASSERT_TRUE (crossover.designRequestedKernels()) << where;
        crossover.pickUpKernels();
        crossover.advanceTapGlide ((int) (0.03 * rate));

        for (int k = 0; k < 2; ++k)
        {
            const auto expected = designed (k == 0 ? c.split1 : c.split2, rate, 3);
            const auto& active = crossover.getActiveKernel (k);
            ASSERT_EQ (active.count, expected.count) << where << ", kernel " << k + 1;

            for (int j = 0; j < active.count; ++j)
                ASSERT_EQ (active.taps[(size_t) j], expected.taps[(size_t) j]) << where << ", kernel " << k + 1;
        }
    }
}

TEST (LinearPhaseSplitLimits, KernelsHalveTheAmplitudeAtSplitsUpTo49PercentOfTheRate)
{
    // A split high up is designed where it is asked for: -6.02 dB at the split, as lower down,
    // where the Blackman-Harris main lobe (4 x rate / taps each side) fits between the split and
    // its mirror image about half the rate (0.05 dB: the window's residual ripple there).
    struct Case
    {
        double rate;
        float split;
        int slope;
    };

    const Case cases[] = { { 48000.0, 23000.0f, 4 }, { 44100.0, 21000.0f, 3 }, { 96000.0, 45000.0f, 4 } };

    for (const auto& c : cases)
    {
        const auto kernel = designed (c.split, c.rate, c.slope);
        const double lobe = 4.0 * c.rate / kernel.count;
        ASSERT_LT (lobe, c.rate - 2.0 * c.split); // room to the mirror image

        EXPECT_NEAR (magnitudeDb (kernel, c.split, c.rate), -6.02, 0.05)
            << c.split << " Hz at " << c.rate << " Hz, " << kernel.count << " taps";
    }
}
