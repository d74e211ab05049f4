/*
 * Builds the harness's test signals into float AudioBuffers and maps each SignalKind to its
 * command-line name. allKinds fixes the order in which names are listed and searched;
 * findSignalKind and getSignalNames both go through getSignalName. makeTestSignal writes the
 * signal into channel 0 and then copies it to the other channels. The exception is noise, which
 * draws each channel from its own seeded juce::Random and returns early. The phrase is synthesised
 * in double precision from pluck tones and scaled so that its peak equals peakLevel.
 */
#include "lib/TestSignals.h"

#include <array>
#include <cmath>
#include <vector>

namespace korvalith::host
{

namespace
{
// A new kind must be added here as well, or findSignalKind and getSignalNames will miss it.
constexpr std::array<SignalKind, 6> allKinds { SignalKind::sine,  SignalKind::sweep,   SignalKind::impulse,
                                               SignalKind::noise, SignalKind::silence, SignalKind::phrase };

constexpr double twoPi = juce::MathConstants<double>::twoPi;

/** A plucked tone: eight harmonics at 1/k, 2 ms attack, exponential decay; t in seconds from the onset. */
double pluck (double frequency, double t, double decaySeconds)
{
    // Times before the onset are silent, so a note adds nothing until it starts.
    if (t < 0.0)
        return 0.0;

    // The attack rises linearly to 1 over 2 ms; at t = 1 ms the envelope is 0.5 times the decay
    // factor.
    const auto envelope = juce::jmin (1.0, t / 0.002) * std::exp (-t / decaySeconds);
    double sum = 0.0;

    // The 1/k weights of eight harmonics add up to about 2.72, so the raw peak can exceed 1; the
    // phrase is rescaled afterwards.
    for (int k = 1; k <= 8; ++k)
        sum += std::sin (twoPi * frequency * k * t) / k;

    return envelope * sum;
}

/** One pass of the phrase, 2 s long: four bass notes of 0.25 s, then a held A minor chord. */
double phraseSample (double t)
{
    constexpr std::array<double, 4> bass { 110.0, 130.81, 164.81, 220.0 };
    constexpr std::array<double, 3> chord { 220.0, 261.63, 329.63 };

    double sum = 0.0;

    for (size_t i = 0; i < bass.size(); ++i)
    {
        // Note i sounds during [0.25 i, 0.25 i + 0.25): note 2, at 164.81 Hz, plays from 0.5 s and
        // stops abruptly at 0.75 s.
        const auto onset = 0.25 * (double) i;
        if (t >= onset && t < onset + 0.25)
            sum += pluck (bass[i], t - onset, 0.12);
    }

    // The chord starts at 1 s, just as the last bass note ends, and rings at 0.6 scale until the 2
    // s pass is over.
    if (t >= 1.0)
        for (auto frequency : chord)
            sum += 0.6 * pluck (frequency, t - 1.0, 0.5);

    return sum;
}
} // namespace

juce::String getSignalName (SignalKind kind)
{
    switch (kind)
    {
        case SignalKind::sine:
            return "sine";
        case SignalKind::sweep:
            return "sweep";
        case SignalKind::impulse:
            return "impulse";
        case SignalKind::noise:
            return "noise";
        case SignalKind::silence:
            return "silence";
        case SignalKind::phrase:
            return "phrase";
    }

    return {};
}

std::optional<SignalKind> findSignalKind (const juce::String& name)
{
    for (auto kind : allKinds)
        if (getSignalName (kind) == name)
            return kind;

    return std::nullopt;
}

juce::StringArray getSignalNames()
{
    juce::StringArray names;
    for (auto kind : allKinds)
        names.add (getSignalName (kind));

    return names;
}

juce::AudioBuffer<float> makeTestSignal (const SignalSpec& spec)
{
    // There is always at least one channel and never a negative length. A zero-length spec yields
    // an empty one-channel buffer.
    const auto channels = juce::jmax (1, spec.numChannels);
    const auto length = juce::jmax (0, spec.numSamples);
    const auto rate = spec.sampleRate;
    juce::AudioBuffer<float> buffer (channels, length);
    buffer.clear();

    auto* first = buffer.getWritePointer (0);

    switch (spec.kind)
    {
        case SignalKind::sine:
            // The sine starts at phase 0, at the frequency given.
            for (int i = 0; i < length; ++i)
                first[i] = spec.peakLevel * (float) std::sin (twoPi * spec.frequency * i / rate);
            break;

        case SignalKind::sweep:
        {
            const auto f0 = 20.0;
            // The top of the sweep is 20 kHz or 0.45 times the rate, whichever is lower; at 44100
            // Hz it is 19845 Hz.
            const auto f1 = juce::jmin (20000.0, 0.45 * rate);
            // jmax keeps the duration above zero even for an empty buffer.
            const auto duration = juce::jmax (1, length) / rate;
            const auto k = std::log (f1 / f0);

            // Exponential sweep: the phase is the integral of f0 (f1 / f0)^(t / T).
            for (int i = 0; i < length; ++i)
            {
                const auto t = i / rate;
                // At t = 0 the phase is 0. The instantaneous frequency f0 exp (k t / T) reaches f1
                // at t = T, the end of the buffer.
                const auto phase = twoPi * f0 * duration / k * (std::exp (k * t / duration) - 1.0);
                first[i] = spec.peakLevel * (float) std::sin (phase);
            }
            break;
        }

        case SignalKind::impulse:
            if (length > 0)
                first[0] = spec.peakLevel;
            break;

        case SignalKind::noise:
            for (int channel = 0; channel < channels; ++channel)
            {
                // The seed is fixed, so every run gives the same samples, and offset by the
                // channel index, so the channels differ.
                juce::Random random (0x4b6f72 + channel);
                auto* data = buffer.getWritePointer (channel);

                for (int i = 0; i < length; ++i)
                    data[i] = spec.peakLevel * (2.0f * random.nextFloat() - 1.0f);
            }
            // The early return skips the copy below that would make every channel equal to channel
            // 0.
            return buffer;

        case SignalKind::silence:
            break;

        case SignalKind::phrase:
        {
            double peak = 0.0;
            std::vector<double> samples ((size_t) length);

            for (int i = 0; i < length; ++i)
            {
                // The phrase repeats every 2 s: fmod maps sample i to its time within the current
                // pass.
                samples[(size_t) i] = phraseSample (std::fmod (i / rate, 2.0));
                peak = juce::jmax (peak, std::abs (samples[(size_t) i]));
            }

            // Scaled so that the peak equals peakLevel. A zero length leaves the peak at 0 and the
            // gain at 0.
            const auto gain = peak > 0.0 ? spec.peakLevel / peak : 0.0;
            for (int i = 0; i < length; ++i)
                first[i] = (float) (gain * samples[(size_t) i]);
            break;
        }
    }

    // Channel 0 is copied to every other channel, so those channels carry the same signal.
    for (int channel = 1; channel < channels; ++channel)
        buffer.copyFrom (channel, 0, buffer, 0, 0, length);

    return buffer;
}

} // namespace korvalith::host
