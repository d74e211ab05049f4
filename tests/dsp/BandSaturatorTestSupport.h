#pragma once

#include "dsp/BandSaturator.h"
#include "dsp/LoudnessCompensation.h"

#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <functional>
#include <memory>
#include <string>

/** Helpers shared by the band saturator tests. */
namespace saturatortest
{
inline constexpr double pi = 3.14159265358979323846;

enum class Oversampling
{
    off,
    iir,
    fir
};

inline const char* oversamplingName (Oversampling kind)
{
    return kind == Oversampling::off ? "Off" : (kind == Oversampling::iir ? "IIR 8x" : "FIR 8x");
}

inline const char* modeName (int mode)
{
    static constexpr std::array<const char*, 6> names { "Hard Clip",  "Warm Tape",    "Tube",
                                                        "Wavefolder", "GuitarBoost1", "Amp2" };
    return names[(size_t) mode];
}

/** The follower coefficients the processor hands the saturator: 2, 55, 12 and 180 ms at the base
    rate, then at eight times it; t x rate rounded to single precision, exp taken in single precision. */
inline std::array<float, 8> makeEnvelopeCoefficients (double sampleRate)
{
    std::array<float, 8> result {};
    const std::array<double, 4> times { 0.002, 0.055, 0.012, 0.180 };

    for (size_t i = 0; i < 4; ++i)
    {
        result[i] = std::exp (-1.0f / static_cast<float> (times[i] * sampleRate));
        result[i + 4] = std::exp (-1.0f / static_cast<float> (times[i] * sampleRate * 8.0));
    }

    return result;
}

/** An oversampler as the processor builds them: three 2x stages, maximum quality, integer latency. */
inline std::unique_ptr<juce::dsp::Oversampling<float>> makeOversampler (Oversampling kind, int channels, int maxBlock)
{
    if (kind == Oversampling::off)
        return {};

    const auto type = kind == Oversampling::iir ? juce::dsp::Oversampling<float>::filterHalfBandPolyphaseIIR
                                                : juce::dsp::Oversampling<float>::filterHalfBandFIREquiripple;
    auto oversampler = std::make_unique<juce::dsp::Oversampling<float>> ((size_t) channels, 3, type, true, true);
    oversampler->setUsingIntegerLatency (true);
    oversampler->initProcessing ((size_t) maxBlock);
    oversampler->reset();
    return oversampler;
}

/** A prepared saturator with everything the chain would hand it. */
struct Harness
{
    Harness (double rate, Oversampling kind = Oversampling::off, int maxBlock = 512, int numChannels = 2)
        : sampleRate (rate)
        , channels (numChannels)
        , blockSize (maxBlock)
        , envelope (makeEnvelopeCoefficients (rate))
        , oversampler (makeOversampler (kind, numChannels, maxBlock))
    {
        saturator->prepare (rate);
    }

    [[nodiscard]] HarmonicContext harmonic() { return { band, splits, harmonicEngaged, memory }; }

    /** Runs the main path over the whole buffer in chunks of blockSize. */
    void run (juce::AudioBuffer<float>& buffer, const BandSaturationSettings& settings)
    {
        for (int start = 0; start < buffer.getNumSamples(); start += blockSize)
        {
            const auto n = std::min (blockSize, buffer.getNumSamples() - start);
            juce::AudioBuffer<float> chunk (buffer.getArrayOfWritePointers(), buffer.getNumChannels(), start, n);
            saturator->process (chunk, n, channels, settings, oversampler.get(), envelope, harmonic());
        }
    }

    /** Runs a buffer of numSamples filled by signal (channel, index) and returns it. */
    juce::AudioBuffer<float> render (const BandSaturationSettings& settings, int numSamples,
                                     const std::function<float (int, int)>& signal)
    {
        juce::AudioBuffer<float> buffer (channels, numSamples);

        for (int c = 0; c < channels; ++c)
            for (int i = 0; i < numSamples; ++i)
                buffer.setSample (c, i, signal (c, i));

        run (buffer, settings);
        return buffer;
    }

    /** Runs a quarter of a second of the signal so that every ramp has settled. */
    void settle (const BandSaturationSettings& settings, const std::function<float (int, int)>& signal)
    {
        (void) render (settings, static_cast<int> (0.25 * sampleRate), signal);
    }

    double sampleRate;
    int channels;
    int blockSize;
    std::array<float, 8> envelope;
    std::unique_ptr<juce::dsp::Oversampling<float>> oversampler;
    std::unique_ptr<BandSaturator> saturator = std::make_unique<BandSaturator>();
    HarmonicFilterMemory memory;
    int band = 0;
    std::array<float, 3> splits { 250.0f, 2500.0f, 2500.0f };
    bool harmonicEngaged = false;
};

/** Tests that need the loudness tables. */
class BandSaturatorTest : public ::testing::Test
{
protected:
    void SetUp() override { prepareSaturationTables(); }
};

/** Amplitude of the component at a frequency, by correlation over the given samples. */
inline double amplitudeAt (const float* samples, int numSamples, double frequency, double sampleRate)
{
    double re = 0.0, im = 0.0;

    for (int i = 0; i < numSamples; ++i)
    {
        const auto phase = 2.0 * pi * frequency * i / sampleRate;
        re += samples[i] * std::cos (phase);
        im += samples[i] * std::sin (phase);
    }

    return 2.0 * std::sqrt (re * re + im * im) / numSamples;
}

inline double toDb (double gain)
{
    return 20.0 * std::log10 (gain);
}
} // namespace saturatortest
