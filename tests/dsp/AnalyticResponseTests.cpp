// Responses of fixed filter stages checked against closed forms written out here from their
// descriptions (centre or corner frequency, gain, Q), never against the code's own designers.

#include "CookbookPrototypes.h"

#include "dsp/HarmonicPostFilters.h"
#include "dsp/SaturationCharacters.h"

#include <gtest/gtest.h>

#include <complex>
#include <functional>
#include <string>
#include <vector>

namespace
{
constexpr double pi = cookbook::pi;

double toDb (double gain)
{
    return 20.0 * std::log10 (gain);
}

/** The prewarped analogue frequency variable of a bilinear-transform design at f0: s / j. */
double warped (double frequency, double f0, double rate)
{
    return std::tan (pi * frequency / rate) / std::tan (pi * f0 / rate);
}

/**
    Gain of a filter at an integer frequency, measured on a unit sine: the first settleSeconds are
    skipped, then one second (a whole number of periods) is correlated with sine and cosine.
*/
double measuredGain (const std::function<void (std::vector<float>&)>& filter, double frequency, double rate,
                     double settleSeconds)
{
    const auto settle = (int) (settleSeconds * rate);
    const auto measure = (int) rate;
    std::vector<float> signal ((size_t) (settle + measure));

    for (size_t i = 0; i < signal.size(); ++i)
        signal[i] = (float) (0.5 * std::sin (2.0 * pi * frequency * (double) i / rate));

    filter (signal);

    double inPhase = 0.0, quadrature = 0.0;

    for (int i = settle; i < settle + measure; ++i)
    {
        const auto phase = 2.0 * pi * frequency * (double) i / rate;
        inPhase += signal[(size_t) i] * std::sin (phase);
        quadrature += signal[(size_t) i] * std::cos (phase);
    }

    return 2.0 * std::hypot (inPhase, quadrature) / measure / 0.5;
}
} // namespace

// The "Warm Tape" tone stage, measured through its processing: a 20.8 Hz high-pass (Q 0.68), a
// +2.35 dB state-variable bell at 41 Hz (Q 0.49), a +0.98 dB peak at 1245 Hz (Q 2) and a +1 dB
// high shelf at 8 kHz (Q 0.707), in series.
TEST (AnalyticResponse, WarmToneStageIsItsFourSectionsInSeries)
{
    const auto expectedDb = [] (double f, double rate)
    {
        using namespace std::complex_literals;
        const std::complex<double> hp = warped (f, 20.8, rate) * 1i;
        const auto highPass = hp * hp / (hp * hp + hp / 0.68 + 1.0);

        // Bell of a state-variable filter: x plus (G - 1) times its band-pass output, where the
        // band-pass k s / (s^2 + k s + 1) (k = 1 / Q) is 1 at the centre.
        const std::complex<double> sb = warped (f, 41.0, rate) * 1i;
        const auto k = 1.0 / 0.49;
        const auto bell = 1.0 + (std::pow (10.0, 2.35 / 20.0) - 1.0) * k * sb / (sb * sb + k * sb + 1.0);

        const auto peak = cookbook::magnitude (cookbook::Shape::peak, rate, 1245.0, 0.98, 2.0, f);
        const auto shelf = cookbook::magnitude (cookbook::Shape::highShelf, rate, 8000.0, 1.0, 0.707, f);
        return toDb (std::abs (highPass) * std::abs (bell) * peak * shelf);
    };

    for (const auto rate : { 44100.0, 48000.0 })
    {
        for (const double frequency : { 20.0, 41.0, 120.0, 1245.0, 4000.0, 8000.0, 16000.0 })
        {
            const auto gain = measuredGain (
                [rate] (std::vector<float>& signal)
                {
                    ToneNoiseState tone;
                    applyWarmToneStage (signal.data(), (int) signal.size(), tone, rate);
                },
                frequency, rate, 0.5);

            // The noise floor (6e-8) and float output rounding stay far below 0.01 dB.
            EXPECT_NEAR (toDb (gain), expectedDb (frequency, rate), 0.01) << frequency << " Hz at " << rate;
        }
    }
}

// The harmonic post-filters are second-order Butterworth sections (prewarped state-variable
// filters, k = sqrt 2): the lowest band low-passed at 5/3 of split 1, a higher band high-passed at
// 0.55 times its lower split. |H|^2 = 1 / (1 + r^4) and r^4 / (1 + r^4), r the warped ratio.
TEST (AnalyticResponse, HarmonicPostFiltersAreButterworthSections)
{
    constexpr double rate = 48000.0;
    const std::array<float, 3> splits { 300.0f, 2400.0f, 9000.0f };

    struct Case
    {
        int band;
        double cutoff;
        bool lowPass;
    };

    for (const auto& c : { Case { 0, 500.0, true }, Case { 1, 165.0, false }, Case { 2, 1320.0, false } })
    {
        for (const auto ratio : { 1.0, 0.5, 2.0, 4.0 })
        {
            const auto frequency = std::round (c.cutoff * ratio);
            const auto gain = measuredGain (
                [&] (std::vector<float>& signal)
                {
                    HarmonicFilterMemory memory;
                    const HarmonicContext context { c.band, splits, true, memory };
                    const auto plan = HarmonicPostFilter::plan (context, 50.0f, rate, (int) signal.size(), true);
                    ASSERT_EQ (plan.kind,
                               c.lowPass ? HarmonicPostFilter::Kind::lowPass : HarmonicPostFilter::Kind::highPass);

                    SaturatorChannelState state {};
                    HarmonicPostFilter::Channel channel (plan, state);
                    for (auto& x : signal)
                        x = channel.process (x);
                },
                frequency, rate, 0.2);

            const auto r4 = std::pow (warped (frequency, c.cutoff, rate), 4.0);
            const auto expected = c.lowPass ? 1.0 / (1.0 + r4) : r4 / (1.0 + r4);

            // Single-precision coefficients and states: within 0.01 dB of the closed form.
            EXPECT_NEAR (toDb (gain), 10.0 * std::log10 (expected), 0.01)
                << "band " << c.band << ", " << frequency << " Hz";
        }
    }
}
