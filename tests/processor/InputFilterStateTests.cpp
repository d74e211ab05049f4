// Where the input filters start from: their states and cutoffs when the section is prepared,
// switched on again, and reset.

#include <gtest/gtest.h>

#include "processor/PluginProcessor.h"
#include "support/ProcessorTestUtils.h"

#include <cmath>
#include <memory>
#include <string>
#include <vector>

using korvalith::test::fillNoise;
using korvalith::test::processInBlocks;
using korvalith::test::setParameter;

namespace
{
constexpr double kRate = 48000.0;
constexpr int kBlock = 512; // a whole number of the filters' 32-sample sub-blocks
constexpr double kPi = juce::MathConstants<double>::pi;

struct Setting
{
    const char* id;
    float value;
};

/** Saturation off, so the output is the filtered input. */
std::unique_ptr<KorvalithAudioProcessor> makeProcessor (const std::vector<Setting>& settings)
{
    auto processor = std::make_unique<KorvalithAudioProcessor>();
    setParameter (*processor, "sat_on", 0.0f);

    for (const auto& s : settings)
        setParameter (*processor, s.id, s.value);

    processor->prepareToPlay (kRate, kBlock);
    return processor;
}

/** A 30 Hz sine (where a 1 Hz and a 20 Hz high-pass differ clearly) plus noise, both channels alike. */
juce::AudioBuffer<float> lowTone (int numSamples, uint32_t seed)
{
    juce::AudioBuffer<float> buffer (2, numSamples);
    fillNoise (buffer, seed, 0.1f);

    for (int i = 0; i < numSamples; ++i)
    {
        const float tone = 0.4f * (float) std::sin (2.0 * kPi * 30.0 * i / kRate);
        buffer.setSample (0, i, buffer.getSample (0, i) + tone);
        buffer.setSample (1, i, buffer.getSample (0, i));
    }

    return buffer;
}
} // namespace

//==============================================================================
TEST (InputFilterState, PreparedTheFiltersRunAtTheirSettingsFromTheFirstSample)
{
    // With the section on, the filters run at their settings from the first sample, from cleared
    // states, with no glide and no fade: "hpf_freq" at its bottom (20) is a second-order
    // state-variable high-pass at 1 Hz (Q 1/sqrt 2), one step up (21) at 21 Hz; "lpf_freq" below
    // 19999.5 adds the low-pass (Q 0.70710677, single precision) at the setting, limited to
    // 0.49 x rate (15680 Hz at 32 kHz) and as low as the range goes (20 Hz). The reference is the
    // framework's own sections, the high-pass in double and the low-pass in single precision, their
    // states snapped every 32 samples as the section does, the low-pass at the cutoff the section's
    // log-domain smoother holds (exp of its single-precision logarithm): the same arithmetic, so
    // they agree to the rounding of the final float, below 1e-7 for values below 1 (1e-6 through
    // the single-precision low-pass, whose input is that rounded value).
    struct Case
    {
        double rate;
        float hpf, lpf;
        double highPassCutoff;
        float lowPassCutoff; // 0: the low-pass is out
    };

    const Case cases[] = {
        { kRate, 20.0f, 20000.0f, 1.0, 0.0f },        { kRate, 21.0f, 20000.0f, 21.0, 0.0f },
        { kRate, 20.0f, 8000.0f, 1.0, 8000.0f },      { 32000.0, 20.0f, 19999.0f, 1.0, 15680.0f },
        { 32000.0, 300.0f, 2000.0f, 300.0, 2000.0f }, { kRate, 20.0f, 20.0f, 1.0, 20.0f },
        { kRate, 20.0f, 25.0f, 1.0, 25.0f },
    };

    for (const auto& c : cases)
    {
        const auto where =
            std::to_string ((int) c.rate) + " Hz, hpf " + std::to_string (c.hpf) + ", lpf " + std::to_string (c.lpf);
        auto processor = std::make_unique<KorvalithAudioProcessor>();
        setParameter (*processor, "sat_on", 0.0f);
        setParameter (*processor, "filters_on", 1.0f);
        setParameter (*processor, "hpf_freq", c.hpf);
        setParameter (*processor, "lpf_freq", c.lpf);
        processor->prepareToPlay (c.rate, kBlock);

        juce::dsp::StateVariableTPTFilter<double> highPass;
        highPass.prepare ({ c.rate, (juce::uint32) kBlock, 1 });
        highPass.setType (juce::dsp::StateVariableTPTFilterType::highpass);
        highPass.setResonance (1.0 / std::sqrt (2.0));
        highPass.setCutoffFrequency (c.highPassCutoff);
        highPass.reset();

        juce::dsp::StateVariableTPTFilter<float> lowPass;
        lowPass.prepare ({ c.rate, (juce::uint32) kBlock, 1 });
        lowPass.setType (juce::dsp::StateVariableTPTFilterType::lowpass);
        lowPass.setResonance (0.70710677f);
        if (c.lowPassCutoff > 0.0f)
            lowPass.setCutoffFrequency (std::exp (std::log (c.lowPassCutoff)));
        lowPass.reset();

        const auto input = lowTone (kBlock * 8, 3u);
        auto output = input;
        processInBlocks (*processor, output, kBlock);

        for (int i = 0; i < input.getNumSamples(); ++i)
        {
            float expected = (float) highPass.processSample (0, (double) input.getSample (0, i));
            if (c.lowPassCutoff > 0.0f)
                expected = lowPass.processSample (0, expected);

            if (i % 32 == 31)
            {
                highPass.snapToZero();
                lowPass.snapToZero();
            }

            ASSERT_NEAR (output.getSample (0, i), expected, c.lowPassCutoff > 0.0f ? 1.0e-6 : 1.0e-7)
                << where << ", sample " << i;
        }
    }
}

TEST (InputFilterState, SwitchedOnAgainTheFiltersStartClearedAtTheirTargetCutoffs)
{
    // The section runs loud at 100 Hz / 3 kHz and is switched off; while it is off both cutoffs
    // are moved (the filters stand still, their states frozen). Switched on again, both filters
    // start from cleared states at the new cutoffs: after the 20 ms fade-in the output equals,
    // bit for bit, that of a twin prepared at the new cutoffs that heard only silence before.
    // During the fade-in it is the input faded into that twin's output, g = g0 + i (g1 - g0) / (n - 1).
    auto switched = makeProcessor ({ { "filters_on", 1.0f }, { "hpf_freq", 100.0f }, { "lpf_freq", 3000.0f } });
    auto twin = makeProcessor ({ { "filters_on", 1.0f }, { "hpf_freq", 1000.0f }, { "lpf_freq", 8000.0f } });

    auto loud = lowTone (kBlock * 8, 5u);
    processInBlocks (*switched, loud, kBlock);

    setParameter (*switched, "filters_on", 0.0f);
    auto whileOff = lowTone (kBlock * 8, 6u);
    processInBlocks (*switched, whileOff, kBlock);
    setParameter (*switched, "hpf_freq", 1000.0f);
    setParameter (*switched, "lpf_freq", 8000.0f);
    processInBlocks (*switched, whileOff, kBlock);

    juce::AudioBuffer<float> silence (2, kBlock * 16);
    silence.clear();
    processInBlocks (*twin, silence, kBlock);

    setParameter (*switched, "filters_on", 1.0f);
    const auto input = lowTone (kBlock * 6, 7u);
    auto a = input, b = input;
    processInBlocks (*switched, a, kBlock);
    processInBlocks (*twin, b, kBlock);

    const int fade = (int) std::floor (0.02 * kRate); // 960 samples: the first two blocks

    for (int i = 0; i < input.getNumSamples(); ++i)
    {
        const int block = i / kBlock, j = i % kBlock;
        const double g0 = juce::jmin (1.0, (double) (block * kBlock) / fade);
        const double g1 = juce::jmin (1.0, (double) ((block + 1) * kBlock) / fade);
        const double g = g0 + j * (g1 - g0) / (kBlock - 1);
        const double x = input.getSample (0, i), filtered = b.getSample (0, i);

        if (g0 >= 1.0)
            ASSERT_EQ (a.getSample (0, i), b.getSample (0, i)) << "sample " << i;
        else // float ramp and blend of values below 1: a few ulps
            ASSERT_NEAR (a.getSample (0, i), x + (filtered - x) * g, 1.0e-6) << "sample " << i;
    }
}

TEST (InputFilterState, ResetClearsBothFilters)
{
    // After the processor's reset, silence in gives exact silence out: neither the high-pass
    // nor the low-pass keeps any of what it heard before.
    const std::vector<Setting> settings[] = {
        { { "filters_on", 1.0f }, { "hpf_freq", 200.0f } },
        { { "filters_on", 1.0f }, { "lpf_freq", 500.0f } },
        { { "filters_on", 1.0f }, { "hpf_freq", 200.0f }, { "lpf_freq", 500.0f } },
    };

    for (const auto& s : settings)
    {
        auto processor = makeProcessor (s);
        auto loud = lowTone (kBlock * 4, 9u);
        processInBlocks (*processor, loud, kBlock);

        processor->reset();

        juce::AudioBuffer<float> silence (2, kBlock * 2);
        silence.clear();
        processInBlocks (*processor, silence, kBlock);
        EXPECT_EQ (silence.getMagnitude (0, 0, silence.getNumSamples()), 0.0f) << s.size() << " settings";
        EXPECT_EQ (silence.getMagnitude (1, 0, silence.getNumSamples()), 0.0f) << s.size() << " settings";
    }
}

//==============================================================================
TEST (InputFilterClamp, HighPassCutoffIsLimitedTo49PercentOfTheRate)
{
    // At 32 kHz "hpf_freq" 20000 puts the high-pass at 0.49 x 32000 = 15680 Hz, like the
    // low-pass: a prewarped second-order Butterworth there, |H|^2 = 1 / (1 + (tan (pi fc / fs) /
    // tan (pi f / fs))^4), measured on a steady sine (0.1 dB: float rounding of a -20 dB level).
    constexpr double rate = 32000.0;
    auto processor = std::make_unique<KorvalithAudioProcessor>();
    setParameter (*processor, "sat_on", 0.0f);
    setParameter (*processor, "filters_on", 1.0f);
    setParameter (*processor, "hpf_freq", 20000.0f);
    processor->prepareToPlay (rate, kBlock);

    constexpr double frequency = 15000.0;
    const int settle = (int) (0.2 * rate), measure = 3200; // 1500 whole periods
    juce::AudioBuffer<float> buffer (2, settle + measure);
    korvalith::test::fillSine (buffer, frequency, rate, 0.5f);
    processInBlocks (*processor, buffer, kBlock);

    double inPhase = 0.0, quadrature = 0.0;
    for (int i = settle; i < settle + measure; ++i)
    {
        inPhase += buffer.getSample (0, i) * std::sin (2.0 * kPi * frequency * i / rate);
        quadrature += buffer.getSample (0, i) * std::cos (2.0 * kPi * frequency * i / rate);
    }

    const double measuredDb = 20.0 * std::log10 (2.0 * std::hypot (inPhase, quadrature) / measure / 0.5);
    const double ratio = std::tan (kPi * 15680.0 / rate) / std::tan (kPi * frequency / rate);
    const double expectedDb = -10.0 * std::log10 (1.0 + std::pow (ratio, 4.0));
    EXPECT_NEAR (measuredDb, expectedDb, 0.1);
}
