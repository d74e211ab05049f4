/*
 * Reads any audio file the basic formats can decode into one float buffer, and writes a float
 * buffer as a 32-bit float WAV file. Both report failure through a message that names the file,
 * rather than by throwing.
 */
#include "lib/AudioFiles.h"

namespace korvalith::host
{

std::optional<LoadedAudio> readAudioFile (const juce::File& file, juce::String& error)
{
    juce::AudioFormatManager formats;
    formats.registerBasicFormats();

    std::unique_ptr<juce::AudioFormatReader> reader (formats.createReaderFor (file));
    if (reader == nullptr)
    {
        error = "cannot read audio from " + file.getFullPathName();
        return std::nullopt;
    }

    // The buffer is sized with int counts, so a file longer than the int range, or one with no
    // channels, is refused before any cast.
    if (reader->lengthInSamples > std::numeric_limits<int>::max() || reader->numChannels < 1)
    {
        error = "unsupported length or channel count in " + file.getFullPathName();
        return std::nullopt;
    }

    LoadedAudio audio;
    audio.sampleRate = reader->sampleRate;
    audio.samples.setSize ((int) reader->numChannels, (int) reader->lengthInSamples);
    // Reads every sample into the start of the buffer; the two true flags fill the left and right
    // channel slots from the reader.
    reader->read (&audio.samples, 0, (int) reader->lengthInSamples, 0, true, true);
    return audio;
}

bool writeFloatWav (const juce::File& file, const juce::AudioBuffer<float>& samples, double sampleRate,
                    juce::String& error)
{
    // Deleting first makes the new file replace the old one, since a FileOutputStream on an
    // existing file writes from its end.
    file.deleteFile();
    auto stream = std::make_unique<juce::FileOutputStream> (file);

    if (! stream->openedOk())
    {
        error = "cannot write " + file.getFullPathName();
        return false;
    }

    juce::WavAudioFormat wav;
    std::unique_ptr<juce::AudioFormatWriter> writer (
        wav.createWriterFor (stream.get(), sampleRate, (unsigned int) samples.getNumChannels(), 32, {}, 0));
    if (writer == nullptr)
    {
        error = "cannot create a WAV writer for " + file.getFullPathName();
        return false;
    }

    stream.release(); // the writer owns the stream now

    if (! writer->writeFromAudioSampleBuffer (samples, 0, samples.getNumSamples()))
    {
        error = "writing " + file.getFullPathName() + " failed";
        return false;
    }

    return true;
}

} // namespace korvalith::host
