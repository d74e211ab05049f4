// The harmonic split following a note played into the hosted module.

#include "e2e/HostedModule.h"

#include <cmath>

namespace korvalith::e2e
{
namespace
{
constexpr double kTwoPi = 6.283185307179586476925286766559;

/** A sawtooth summed from its harmonics up to 20 kHz (no aliasing), peak about the amplitude. */
juce::AudioBuffer<float> makeSaw (double frequency, double rate, int channels, double seconds, float amplitude)
{
    juce::AudioBuffer<float> buffer (channels, (int) std::lround (seconds * rate));
    const int harmonics = (int) (20000.0 / frequency);

    for (int i = 0; i < buffer.getNumSamples(); ++i)
    {
        double value = 0.0;
        for (int k = 1; k <= harmonics; ++k)
            value += ((k % 2) != 0 ? 1.0 : -1.0) * std::sin (kTwoPi * k * frequency * i / rate) / k;

        for (int channel = 0; channel < channels; ++channel)
            buffer.setSample (channel, i, amplitude * (float) (value * 2.0 / juce::MathConstants<double>::pi));
    }

    return buffer;
}

/** Amplitude of one frequency over samples [start, start + length) of channel 0 (a whole number of periods). */
double amplitudeAt (const juce::AudioBuffer<float>& buffer, double frequency, double rate, int start, int length)
{
    double s = 0.0, c = 0.0;
    for (int i = start; i < start + length; ++i)
    {
        const double x = buffer.getSample (0, i);
        s += x * std::sin (kTwoPi * frequency * i / rate);
        c += x * std::cos (kTwoPi * frequency * i / rate);
    }
    return 2.0 / length * std::sqrt (s * s + c * c);
}

/** Magnitude of a 48 dB/oct (squared fourth-order Butterworth) low-pass at f for a cutoff fc. */
double lowPass48 (double f, double fc)
{
    return 1.0 / (1.0 + std::pow (f / fc, 8.0));
}
} // namespace

TEST (HostedHarmonicTracking, TrackedSawMovesTheFirstSplitToOneAndAHalfTimesItsPitch)
{
    // Harmonic lock, three bands (four harmonic bands), fundamental from the audio, band 1 soloed
    // and bypassed: the output is the input through the first split's low-pass, whose cut-off
    // follows 1.5 x the tracked 110 Hz. The 220 Hz harmonic lies 0.415 octave above that split.
    constexpr double rate = 48000.0;
    const std::vector<host::ParameterSetting> settings {
        { "harmonic_lock", "1" },
        { "harmonic_source", "Audio" },
        { "bands", "3" },
        { "crossover_mode", "0" },
        { "harmonic_lookahead", "0" },
        { "solo", "1" },
        { "sat_on", "1" },
        { "bypass_1", "1" },
        { "filters_on", "0" },
        { "harmonic_f0", "440" }, // manual value: only tracking can put the split at 165 Hz
    };

    auto host = createPreparedHost (rate, 192, 1, settings);
    ASSERT_NE (host, nullptr);

    const auto input = makeSaw (110.0, rate, 1, 1.0, 0.5f);
    const auto output = host->render (input);

    // The last half second: 55 periods of 110 Hz, long after acquisition and the 15 ms split glide.
    const int start = (int) rate / 2;
    const int length = (int) rate / 2;

    // A split within 1 % of 165 Hz bounds each harmonic's gain.
    struct Harmonic
    {
        double frequency;
        double lowestGain, highestGain;
    };
    const Harmonic harmonics[] = {
        { 110.0, lowPass48 (110.0, 165.0 * 0.99), lowPass48 (110.0, 165.0 * 1.01) },
        { 220.0, lowPass48 (220.0, 165.0 * 0.99), lowPass48 (220.0, 165.0 * 1.01) },
        { 330.0, lowPass48 (330.0, 165.0 * 0.99), lowPass48 (330.0, 165.0 * 1.01) },
    };

    for (const auto& h : harmonics)
    {
        const double gain = amplitudeAt (output, h.frequency, rate, start, length)
                            / amplitudeAt (input, h.frequency, rate, start, length);
        EXPECT_GE (gain, h.lowestGain) << h.frequency << " Hz";
        EXPECT_LE (gain, h.highestGain) << h.frequency << " Hz";
    }
}

} // namespace korvalith::e2e
