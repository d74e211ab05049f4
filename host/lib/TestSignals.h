#pragma once

#include <juce_audio_basics/juce_audio_basics.h>

#include <optional>

namespace korvalith::host
{

/** The built-in test signals. */
enum class SignalKind
{
    sine,    // a sine at the given frequency
    sweep,   // an exponential sweep from 20 Hz to 20 kHz (or the Nyquist limit) over the whole length
    impulse, // one sample at the given level at time 0, silence after
    noise,   // white noise, uniform, reproducible (fixed seed per channel)
    silence,
    phrase // a short plucked bass-and-chord phrase (A2 C3 E3 A3, then an A minor chord)
};

/** The signal name as written on a command line ("sine", "sweep", ...). */
[[nodiscard]] juce::String getSignalName (SignalKind kind);

/** The kind for a name, or nothing for an unknown name. */
[[nodiscard]] std::optional<SignalKind> findSignalKind (const juce::String& name);

/** All signal names, for help texts. */
[[nodiscard]] juce::StringArray getSignalNames();

/** How a test signal is made. */
struct SignalSpec
{
    SignalKind kind = SignalKind::sine;
    double sampleRate = 48000.0;
    int numChannels = 2;
    int numSamples = 96000;
    double frequency = 1000.0; // Hz, sine only
    float peakLevel = 0.5f;    // linear peak (sine, sweep, impulse, noise, phrase)
};

/** Makes a test signal; every channel carries the same signal except noise, which differs per channel. May allocate. */
[[nodiscard]] juce::AudioBuffer<float> makeTestSignal (const SignalSpec& spec);

} // namespace korvalith::host
