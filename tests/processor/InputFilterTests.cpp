#include <gtest/gtest.h>

#include "processor/PluginProcessor.h"
#include "support/ProcessorTestUtils.h"

#include <cmath>
#include <memory>
#include <ostream>
#include <string>
#include <vector>

using korvalith::test::fillSine;
using korvalith::test::processInBlocks;
using korvalith::test::setParameter;

namespace
{
constexpr double kRate = 48000.0;
constexpr double kPi = juce::MathConstants<double>::pi;

struct Setting
{
    const char* id;
    float value;
};

/** Saturation off, so the output is the trimmed, filtered input. Settings apply before preparation. */
std::unique_ptr<KorvalithAudioProcessor> makeFilterProcessor (const std::vector<Setting>& settings, int blockSize,
                                                              double rate = kRate)
{
    auto processor = std::make_unique<KorvalithAudioProcessor>();
    setParameter (*processor, "sat_on", 0.0f);

    for (const auto& setting : settings)
        setParameter (*processor, setting.id, setting.value);

    processor->prepareToPlay (rate, blockSize);
    return processor;
}

/** Amplitude of the component at a frequency over [start, start + length), length a whole number of periods. */
double amplitudeAt (const juce::AudioBuffer<float>& buffer, double frequency, int start, int length,
                    double rate = kRate)
{
    double inPhase = 0.0, quadrature = 0.0;

    for (int i = start; i < start + length; ++i)
    {
        const double phase = 2.0 * kPi * frequency * (double) i / rate;
        inPhase += buffer.getSample (0, i) * std::sin (phase);
        quadrature += buffer.getSample (0, i) * std::cos (phase);
    }

    return 2.0 * std::sqrt (inPhase * inPhase + quadrature * quadrature) / (double) length;
}

/** Gain in dB of the processor at one frequency, measured on a steady sine after settling.
    The changes, if any, are made after the first block has played. */
double measuredGainDb (const std::vector<Setting>& settings, double frequency, double rate = kRate,
                       const std::vector<Setting>& changesWhilePlaying = {})
{
    // 2 s to settle (the slowest filter, the 1 Hz high-pass, decays as e^(-4.4 t)), then 1 s measured.
    constexpr int block = 512;
    const int settle = 2 * (int) rate;
    const int measure = (int) rate;
    juce::AudioBuffer<float> buffer (2, settle + measure);
    fillSine (buffer, frequency, rate, 0.5f);

    auto processor = makeFilterProcessor (settings, block, rate);
    juce::AudioBuffer<float> head (buffer.getArrayOfWritePointers(), 2, 0, block);
    processInBlocks (*processor, head, block);

    for (const auto& change : changesWhilePlaying)
        setParameter (*processor, change.id, change.value);

    juce::AudioBuffer<float> tail (buffer.getArrayOfWritePointers(), 2, block, buffer.getNumSamples() - block);
    processInBlocks (*processor, tail, block);
    return 20.0 * std::log10 (amplitudeAt (buffer, frequency, settle, measure, rate) / 0.5);
}

/** Gain in dB of a second-order Butterworth low-pass made by the bilinear transform with its
    cutoff prewarped: |H|^2 = 1 / (1 + (tan (pi f / fs) / tan (pi fc / fs))^4). */
double butterworthLowPassDb (double frequency, double cutoff, double rate)
{
    const double ratio = std::tan (kPi * frequency / rate) / std::tan (kPi * cutoff / rate);
    return -10.0 * std::log10 (1.0 + std::pow (ratio, 4.0));
}

juce::AudioBuffer<float> testSignal (int numSamples, int silentUntil)
{
    // One component below the high-pass and one above the low-pass, so both filters change it.
    juce::AudioBuffer<float> buffer (2, numSamples);

    for (int i = 0; i < numSamples; ++i)
    {
        const double t = (double) i / kRate;
        const float value =
            i < silentUntil
                ? 0.0f
                : (float) (0.4 * std::sin (2.0 * kPi * 700.0 * t) + 0.4 * std::sin (2.0 * kPi * 12000.0 * t));
        buffer.setSample (0, i, value);
        buffer.setSample (1, i, value);
    }

    return buffer;
}

std::vector<Setting> withSetting (std::vector<Setting> settings, Setting change)
{
    for (auto& setting : settings)
        if (std::string (setting.id) == change.id)
            setting.value = change.value;

    return settings;
}
} // namespace

//==============================================================================
TEST (InputFilters, ResponseAtNamedFrequencies)
{
    const juce::ScopedJuceInitialiser_GUI messageThread; // the processor posts asynchronous updates
    struct Case
    {
        std::vector<Setting> settings;
        double frequency, expectedDb;
    };

    // Second-order Butterworth sections: |H|^2 = 1 / (1 + (f / fc)^-4) (high-pass) or
    // 1 / (1 + (f / fc)^4) (low-pass), with the frequencies prewarped by the bilinear transform.
    const Case cases[] = {
        { { { "hpf_freq", 1000.0f } }, 1000.0, -3.01 },
        { { { "hpf_freq", 1000.0f } }, 500.0, -12.3 },
        { { { "lpf_freq", 8000.0f } }, 8000.0, -3.01 },
        { { { "lpf_freq", 8000.0f } }, 16000.0, -19.1 },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (std::string (c.settings.front().id) + " at " + std::to_string (c.frequency) + " Hz");
        EXPECT_NEAR (measuredGainDb (c.settings, c.frequency), c.expectedDb, 0.1);
    }
}

// The low-pass cutoff is clamped to 0.49 times the rate: at 44.1 kHz (clamp 21609 Hz) the top of
// the range, 19999 Hz, stays where it is; at 32 kHz anything above 15680 Hz sits at 15680 Hz. At
// the bottom of the range the cutoff is the setting itself, down to 20 Hz, whether the processor
// was prepared with it or it was set while playing (from a running low-pass, a glide; from the
// low-pass switched out, a start at the new cutoff).
TEST (InputFilters, LowPassCutoffClampFollowsTheRate)
{
    struct Case
    {
        double rate;
        float setting, cutoff, frequency;
        // "lpf_freq" at preparation, the setting being made after the first block; 0: prepared at the setting.
        float playingFrom = 0.0f;
    };

    const Case cases[] = {
        { 44100.0, 19999.0f, 19999.0f, 19999.0f },
        { 44100.0, 19999.0f, 19999.0f, 15000.0f },
        { 32000.0, 15680.0f, 15680.0f, 15680.0f },
        { 32000.0, 19999.0f, 15680.0f, 15680.0f },
        { 32000.0, 16000.0f, 15680.0f, 12000.0f },
        { kRate, 20.0f, 20.0f, 20.0f },
        { kRate, 20.0f, 20.0f, 40.0f },
        { kRate, 25.0f, 25.0f, 25.0f },
        { kRate, 20.0f, 20.0f, 20.0f, 8000.0f },
        { kRate, 25.0f, 25.0f, 25.0f, 8000.0f },
        { kRate, 20.0f, 20.0f, 20.0f, 20000.0f },
        { kRate, 25.0f, 25.0f, 25.0f, 20000.0f },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE ("\"lpf_freq\" " + std::to_string (c.setting) + " at " + std::to_string (c.rate)
                      + " Hz, measured at " + std::to_string (c.frequency) + " Hz"
                      + (c.playingFrom > 0.0f ? ", set while playing from " + std::to_string (c.playingFrom) : ""));
        const auto measured =
            c.playingFrom > 0.0f
                ? measuredGainDb ({ { "lpf_freq", c.playingFrom } }, c.frequency, c.rate, { { "lpf_freq", c.setting } })
                : measuredGainDb ({ { "lpf_freq", c.setting } }, c.frequency, c.rate);
        // Within 0.05 dB: the measurement is exact to float rounding, and a cutoff off by 1%
        // moves the gain at the cutoff by 0.09 dB (a wrong clamp by far more).
        EXPECT_NEAR (measured, butterworthLowPassDb (c.frequency, c.cutoff, c.rate), 0.05);
    }
}

TEST (InputFilters, DefaultsAreFlat)
{
    const juce::ScopedJuceInitialiser_GUI messageThread; // the processor posts asynchronous updates
    // Defaults: section on, high-pass parked at 1 Hz (-0.00003 dB at 20 Hz), low-pass out.
    for (const double frequency : { 20.0, 50.0, 100.0, 1000.0, 10000.0, 20000.0 })
        EXPECT_NEAR (measuredGainDb ({}, frequency), 0.0, 0.01) << frequency << " Hz";
}

// Switching the section, or switching the low-pass out at the top of its range, is a 20 ms linear
// crossfade between the two steady states (and never a sweep of the cutoff).
TEST (InputFilters, SwitchesCrossfadeLinearlyOver20Ms)
{
    const juce::ScopedJuceInitialiser_GUI messageThread; // the processor posts asynchronous updates
    struct Case
    {
        const char* name;
        std::vector<Setting> before;
        Setting change;
    };

    const std::vector<Setting> bothFilters { { "filters_on", 1.0f }, { "hpf_freq", 1000.0f }, { "lpf_freq", 8000.0f } };
    const std::vector<Setting> sectionOff { { "filters_on", 0.0f }, { "hpf_freq", 1000.0f }, { "lpf_freq", 8000.0f } };
    const std::vector<Setting> lowPassOut { { "filters_on", 1.0f }, { "hpf_freq", 1000.0f }, { "lpf_freq", 20000.0f } };

    const Case cases[] = {
        { "section off", bothFilters, { "filters_on", 0.0f } },
        { "section on", sectionOff, { "filters_on", 1.0f } },
        { "low-pass out at the top", bothFilters, { "lpf_freq", 20000.0f } },
        { "low-pass in", lowPassOut, { "lpf_freq", 8000.0f } },
    };

    constexpr int block = 64;
    const int switchAt = 64 * block;
    const int fadeLength = (int) (0.02 * kRate); // 960 samples
    const int total = switchAt + 3 * fadeLength;

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);

        // The signal starts at the switch, so the references' filters start from the same clean
        // states as the switched one's.
        const auto input = testSignal (total, switchAt);
        auto oldOutput = input;
        auto newOutput = input;
        auto switched = input;

        processInBlocks (*makeFilterProcessor (c.before, block), oldOutput, block);
        processInBlocks (*makeFilterProcessor (withSetting (c.before, c.change), block), newOutput, block);

        auto processor = makeFilterProcessor (c.before, block);
        juce::AudioBuffer<float> head (switched.getArrayOfWritePointers(), 2, 0, switchAt);
        processInBlocks (*processor, head, block);
        setParameter (*processor, c.change.id, c.change.value);
        juce::AudioBuffer<float> tail (switched.getArrayOfWritePointers(), 2, switchAt, total - switchAt);
        processInBlocks (*processor, tail, block);

        // switched = old + (new - old) g: g rises across each chunk to its share of the 20 ms.
        int checked = 0;
        float largestWeightError = 0.0f;

        for (int s = 0; s < fadeLength; ++s)
        {
            const int i = switchAt + s;
            const float difference = newOutput.getSample (0, i) - oldOutput.getSample (0, i);

            if (std::abs (difference) < 0.05f)
                continue;

            const int chunk = s / block;
            const float expected = ((float) (chunk * block) + (float) (s % block) * (float) block / (float) (block - 1))
                                   / (float) fadeLength;
            const float weight = (switched.getSample (0, i) - oldOutput.getSample (0, i)) / difference;
            largestWeightError = std::max (largestWeightError, std::abs (weight - expected));
            ++checked;
        }

        EXPECT_GT (checked, fadeLength / 4);
        EXPECT_LT (largestWeightError, 1.0e-4f); // float rounding of values ~0.5 divided by differences >= 0.05

        float largestSettledError = 0.0f;

        for (int i = switchAt + fadeLength; i < total; ++i)
            largestSettledError =
                std::max (largestSettledError, std::abs (switched.getSample (0, i) - newOutput.getSample (0, i)));

        EXPECT_LE (largestSettledError, 1.0e-6f);
    }
}

// A cutoff change glides with the logarithm of the cutoff moving linearly over 50 ms, the filter
// retuned every 32 samples. The reference is a plain high-pass driven by that law.
TEST (InputFilters, CutoffGlidesInTheLogDomainOver50Ms)
{
    const juce::ScopedJuceInitialiser_GUI messageThread; // the processor posts asynchronous updates
    constexpr int block = 64;
    const int changeAt = 32 * block;
    const int total = changeAt + (int) (0.1 * kRate);

    juce::AudioBuffer<float> input (2, total);
    korvalith::test::fillNoise (input, 11, 0.5f);

    auto output = input;
    auto processor = makeFilterProcessor ({ { "hpf_freq", 100.0f } }, block);
    juce::AudioBuffer<float> head (output.getArrayOfWritePointers(), 2, 0, changeAt);
    processInBlocks (*processor, head, block);
    setParameter (*processor, "hpf_freq", 1000.0f);
    juce::AudioBuffer<float> tail (output.getArrayOfWritePointers(), 2, changeAt, total - changeAt);
    processInBlocks (*processor, tail, block);

    juce::dsp::StateVariableTPTFilter<double> reference;
    reference.setType (juce::dsp::StateVariableTPTFilterType::highpass);
    reference.setResonance (1.0 / std::sqrt (2.0));
    reference.prepare ({ kRate, 32, 1 });

    // The glide written out in closed form: ln f moves linearly from ln 100 to ln 1000 over the
    // 2400 samples of 50 ms, and the filter is retuned every 32 samples to the value at the start
    // of those 32.
    const int glideSamples = (int) (0.05 * kRate);
    auto cutoffAt = [&] (int sample)
    {
        const double progress = juce::jlimit (0.0, 1.0, (double) (sample - changeAt) / (double) glideSamples);
        return 100.0 * std::pow (10.0, progress);
    };

    float largestError = 0.0f;

    for (int start = 0; start < total; start += 32)
    {
        reference.setCutoffFrequency (cutoffAt (start));

        for (int i = start; i < start + 32; ++i)
        {
            const auto expected = (float) reference.processSample (0, (double) input.getSample (0, i));
            largestError = std::max (largestError, std::abs (expected - output.getSample (0, i)));
        }
    }

    // The processor ramps ln f in single precision: its cutoffs differ from the closed form by a
    // few parts in 10^7, which moves the output by less than 1e-6 of its full scale.
    EXPECT_LE (largestError, 1.0e-6f);
}

TEST (InputFilters, HighPassAtItsBottomStaysIn)
{
    const juce::ScopedJuceInitialiser_GUI messageThread; // the processor posts asynchronous updates
    // "hpf_freq" 20 parks the high-pass at 1 Hz (DC still removed); 21 puts it at 21 Hz.
    EXPECT_NEAR (measuredGainDb ({ { "hpf_freq", 20.0f } }, 21.0), 0.0, 0.01);
    EXPECT_NEAR (measuredGainDb ({ { "hpf_freq", 21.0f } }, 21.0), -3.01, 0.1);
}
