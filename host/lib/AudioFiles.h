#pragma once

#include <juce_audio_formats/juce_audio_formats.h>

#include <optional>

namespace korvalith::host
{

/** Audio read from a file, with its sample rate in Hz. */
struct LoadedAudio
{
    juce::AudioBuffer<float> samples;
    double sampleRate = 0.0;
};

/** Reads a whole WAV, AIFF, FLAC or Ogg file; nothing and an error text when it cannot. Message thread. */
[[nodiscard]] std::optional<LoadedAudio> readAudioFile (const juce::File& file, juce::String& error);

/** Writes the buffer as a 32-bit float WAV file, replacing any file there; false and an error text on failure. */
bool writeFloatWav (const juce::File& file, const juce::AudioBuffer<float>& samples, double sampleRate,
                    juce::String& error);

} // namespace korvalith::host
