#pragma once

// Builds impulse-response files for the loader's tests: real WAV, AIFF and FLAC files written by
// the framework's own writers into a scratch folder that is removed afterwards.

#include "support/TemporaryFolder.h"
#include <juce_audio_formats/juce_audio_formats.h>

#include <functional>
#include <memory>

namespace impulseFiles
{
/** A scratch folder, deleted with everything in it when the object goes. */
class ScratchFolder
{
public:
    /** In the system's temporary folder, or under base when given. */
    explicit ScratchFolder (const juce::File& base = juce::File::getSpecialLocation (juce::File::tempDirectory))
        : folder (korvalith::test::createUniqueFolder ("korvalith-ir-test", base))
    {
    }

    ~ScratchFolder() { folder.deleteRecursively(); }

    [[nodiscard]] juce::File file (const juce::String& name) const { return folder.getChildFile (name); }
    [[nodiscard]] const juce::File& getFolder() const noexcept { return folder; }

private:
    juce::File folder;
};

/** Sample n of channel c. */
using SampleFunction = std::function<float (int channel, int n)>;

/** The writer's format for a file name's extension (wav, aif/aiff, flac). */
inline std::unique_ptr<juce::AudioFormat> formatFor (const juce::File& file)
{
    const auto extension = file.getFileExtension().toLowerCase();

    if (extension == ".flac")
        return std::make_unique<juce::FlacAudioFormat>();

    if (extension == ".aif" || extension == ".aiff")
        return std::make_unique<juce::AiffAudioFormat>();

    return std::make_unique<juce::WavAudioFormat>();
}

/** Writes frames frames of channels channels at rate with the given bit depth (32 means float
    for WAV); true on success. */
inline bool writeFile (const juce::File& file, int channels, double rate, int frames, int bits,
                       const SampleFunction& sample)
{
    file.deleteFile();
    auto format = formatFor (file);
    auto stream = file.createOutputStream();

    if (stream == nullptr)
        return false;

    std::unique_ptr<juce::AudioFormatWriter> writer (
        format->createWriterFor (stream.get(), rate, (unsigned int) channels, bits, {}, 0));

    if (writer == nullptr)
        return false;

    stream.release(); // the writer owns it now

    juce::AudioBuffer<float> buffer (channels, frames);

    for (int c = 0; c < channels; ++c)
        for (int n = 0; n < frames; ++n)
            buffer.setSample (c, n, sample (c, n));

    return writer->writeFromAudioSampleBuffer (buffer, 0, frames);
}

/** A decaying two-tone impulse: peak at sample 0, finite, never silent. */
inline float decayingImpulse (int, int n)
{
    return n == 0 ? 0.9f : 0.5f * std::exp (-n / 400.0f) * std::sin (0.05f * (float) n);
}
} // namespace impulseFiles

namespace impulseFiles
{
/** The bytes of a canonical WAV file, written by hand so a test can state any header: 32-bit
    float samples (format 3) or 16-bit PCM (format 1), interleaved. */
inline juce::MemoryBlock wavBytes (int channels, juce::uint32 rate, const std::vector<float>& interleaved,
                                   bool floatSamples = true)
{
    juce::MemoryOutputStream out;
    const int bytesPerSample = floatSamples ? 4 : 2;
    const auto dataBytes = (juce::uint32) (interleaved.size() * (size_t) bytesPerSample);

    out.write ("RIFF", 4);
    out.writeInt ((int) (36 + dataBytes));
    out.write ("WAVEfmt ", 8);
    out.writeInt (16);
    out.writeShort (floatSamples ? 3 : 1);
    out.writeShort ((short) channels);
    out.writeInt ((int) rate);
    out.writeInt ((int) (rate * (juce::uint32) (channels * bytesPerSample)));
    out.writeShort ((short) (channels * bytesPerSample));
    out.writeShort ((short) (bytesPerSample * 8));
    out.write ("data", 4);
    out.writeInt ((int) dataBytes);

    for (auto sample : interleaved)
    {
        if (floatSamples)
            out.writeFloat (sample);
        else
            out.writeShort ((short) juce::jlimit (-32768, 32767, (int) std::lround (sample * 32767.0f)));
    }

    return out.getMemoryBlock();
}
} // namespace impulseFiles
