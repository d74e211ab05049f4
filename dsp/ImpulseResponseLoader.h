#pragma once

#include <juce_audio_formats/juce_audio_formats.h>

#include <optional>
#include <vector>

/**
    Reads an impulse-response file (WAV, AIFF, FLAC or Ogg Vorbis) and conditions it for the
    convolution: averaged to mono, resampled to the processing rate, trimmed of trailing
    near-silence; and computes the gain that levels any impulse to about 0 dB.

    A file is outside input: only a regular file of at most maxFileBytes is opened (a FIFO or a
    device, or on Windows a pipe or a device, is refused without blocking), a file with more than maxChannels channels or a rate
    outside minFileRate to maxFileRate is refused before any sample is read, at most maxFrames
    frames are read, every read is checked and a non-finite sample refuses the whole file.

    Threads: everything here may allocate and do I/O — message or background thread, never the
    audio thread. The functions keep no state and may run on several threads at once.
*/
class ImpulseResponseLoader
{
public:
    static constexpr int maxFrames = 65536;
    static constexpr int maxChannels = 8;
    static constexpr double minFileRate = 8000.0;
    static constexpr double maxFileRate = 384000.0;
    /** Far beyond any impulse response (65536 frames of 8 channels of 64-bit samples are 4 MiB). */
    static constexpr juce::int64 maxFileBytes = 256 * 1024 * 1024;
    /** Trailing samples below this magnitude are cut, keeping at least minimumLength samples. */
    static constexpr float trimThreshold = 1.0e-4f;
    static constexpr int minimumLength = 33;
    /** An impulse whose largest magnitude is below this after conditioning is refused. */
    static constexpr float silenceThreshold = 1.0e-8f;

    /** A file's first frames, averaged to mono, at the file's own rate. */
    struct MonoFile
    {
        std::vector<float> samples;
        double sampleRate = 0.0;
    };

    /** Reads the first (at most maxFrames) frames of a file and averages its channels; nothing
        when the file is not a readable audio file within the limits above. */
    [[nodiscard]] static std::optional<MonoFile> readMono (const juce::File& file);

    /** Resamples a mono impulse from fileRate to rate (unchanged when they differ by less than
        1 Hz; low-passed first when going down), keeps at most maxFrames samples and trims the
        trailing near-silence. Empty when the result is silent. */
    [[nodiscard]] static std::vector<float> condition (std::vector<float> mono, double fileRate, double rate);

    /** readMono, then condition at rate: the impulse ready for the convolution, or nothing. */
    [[nodiscard]] static std::optional<std::vector<float>> load (const juce::File& file, double rate);

    /**
        Low-passes the samples in place at 0.45 x rate before a rate reduction from fileRate:
        a zero-delay Blackman-windowed sinc of half length ceil (64 fileRate / rate), in double
        precision, with unit gain at DC (near the ends fewer taps take part, with the same scale).
    */
    static void lowpassForDownsampling (std::vector<float>& samples, double fileRate, double rate);

    /**
        The gain that brings the RMS of an impulse's magnitude response over 240 log-spaced points
        from 80 Hz to 8 kHz (those below 0.49 x rate) to 1, limited to -24 dB to +24 dB; 1 without
        samples, without a rate, without usable points or without energy.
    */
    [[nodiscard]] static float computeImpulseResponseGain (const float* samples, int count, double rate) noexcept;

    /** Index of the first sample of largest magnitude (0 for no samples). */
    [[nodiscard]] static int findPeakIndex (const float* samples, int count) noexcept;
};
