#include "dsp/ImpulseResponseLoader.h"

#include <algorithm>
#include <cmath>

#if JUCE_LINUX || JUCE_MAC || JUCE_BSD
#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#elif JUCE_WINDOWS
#include <windows.h>
#endif

namespace
{
/**
    A read-only stream of a fixed length over an open file that every read addresses at an explicit
    offset; the platform's class below opens and checks the file and reads at an offset.
*/
class CheckedFileInputStream : public juce::InputStream
{
public:
    juce::int64 getTotalLength() override { return length; }
    bool isExhausted() override { return position >= length; }
    juce::int64 getPosition() override { return position; }

    bool setPosition (juce::int64 newPosition) override
    {
        position = juce::jlimit ((juce::int64) 0, length, newPosition);
        return true;
    }

    int read (void* destination, int maxBytes) override
    {
        if (maxBytes <= 0 || position >= length)
            return 0;

        const auto wanted = juce::jmin ((juce::int64) maxBytes, length - position);
        juce::int64 done = 0;

        while (done < wanted)
        {
            const auto got = readAt (static_cast<char*> (destination) + done, wanted - done, position + done);

            if (got <= 0)
                break; // an I/O error or a file that shrank: the caller sees a short read

            done += got;
        }

        position += done;
        return (int) done;
    }

protected:
    explicit CheckedFileInputStream (juce::int64 totalLength)
        : length (totalLength)
    {
    }

    /** Reads up to numBytes (at most an int's worth) at offset; returns the count read, 0 or less
        when nothing more can be read. */
    virtual juce::int64 readAt (char* destination, juce::int64 numBytes, juce::int64 offset) = 0;

private:
    const juce::int64 length;
    juce::int64 position = 0;
};

#if JUCE_LINUX || JUCE_MAC || JUCE_BSD
/**
    A stream over a file that is known to be a regular file of a sane size: the file is opened
    without blocking (a FIFO without a writer would otherwise hang the open) and the open
    descriptor is checked, so the file cannot be swapped for another kind between check and use.
*/
class RegularFileInputStream final : public CheckedFileInputStream
{
public:
    static std::unique_ptr<juce::InputStream> open (const juce::File& file)
    {
        const int fd = ::open (file.getFullPathName().toRawUTF8(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);

        if (fd < 0)
            return {};

        struct stat info
        {
        };

        if (::fstat (fd, &info) != 0 || ! S_ISREG (info.st_mode) || info.st_size <= 0
            || info.st_size > ImpulseResponseLoader::maxFileBytes)
        {
            ::close (fd);
            return {};
        }

        return std::unique_ptr<juce::InputStream> (new RegularFileInputStream (fd, (juce::int64) info.st_size));
    }

    ~RegularFileInputStream() override { ::close (fd); }

private:
    RegularFileInputStream (int fileDescriptor, juce::int64 totalLength)
        : CheckedFileInputStream (totalLength)
        , fd (fileDescriptor)
    {
    }

    juce::int64 readAt (char* destination, juce::int64 numBytes, juce::int64 offset) override
    {
        for (;;)
        {
            const auto got = ::pread (fd, destination, (size_t) numBytes, (off_t) offset);

            if (got < 0 && errno == EINTR)
                continue;

            return (juce::int64) got;
        }
    }

    const int fd;
};

std::unique_ptr<juce::InputStream> openRegularFile (const juce::File& file)
{
    return RegularFileInputStream::open (file);
}
#elif JUCE_WINDOWS
/**
    A stream over a file known to be a disk file of a sane size: the handle is opened first (a
    folder cannot be opened this way, and opening a device or a pipe does not block) and then
    checked, so the file cannot be swapped for another kind between check and use. Others may keep
    reading, writing or deleting the file meanwhile; every read is at an explicit offset.
*/
class DiskFileInputStream final : public CheckedFileInputStream
{
public:
    static std::unique_ptr<juce::InputStream> open (const juce::File& file)
    {
        const auto handle = ::CreateFileW (file.getFullPathName().toWideCharPointer(), GENERIC_READ,
                                           FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                           OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);

        if (handle == INVALID_HANDLE_VALUE)
            return {};

        BY_HANDLE_FILE_INFORMATION info {};
        LARGE_INTEGER size {};

        if (::GetFileType (handle) != FILE_TYPE_DISK || ! ::GetFileInformationByHandle (handle, &info)
            || (info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0 || ! ::GetFileSizeEx (handle, &size)
            || size.QuadPart <= 0 || size.QuadPart > ImpulseResponseLoader::maxFileBytes)
        {
            ::CloseHandle (handle);
            return {};
        }

        return std::unique_ptr<juce::InputStream> (new DiskFileInputStream (handle, (juce::int64) size.QuadPart));
    }

    ~DiskFileInputStream() override { ::CloseHandle (handle); }

private:
    DiskFileInputStream (HANDLE fileHandle, juce::int64 totalLength)
        : CheckedFileInputStream (totalLength)
        , handle (fileHandle)
    {
    }

    juce::int64 readAt (char* destination, juce::int64 numBytes, juce::int64 offset) override
    {
        OVERLAPPED at {};
        at.Offset = (DWORD) ((ULONGLONG) offset & 0xffffffffu);
        at.OffsetHigh = (DWORD) ((ULONGLONG) offset >> 32);
        DWORD got = 0;

        if (! ::ReadFile (handle, destination, (DWORD) numBytes, &got, &at))
            return -1;

        return (juce::int64) got;
    }

    const HANDLE handle;
};

std::unique_ptr<juce::InputStream> openRegularFile (const juce::File& file)
{
    return DiskFileInputStream::open (file);
}
#else
std::unique_ptr<juce::InputStream> openRegularFile (const juce::File& file)
{
    if (! file.existsAsFile() || file.getSize() <= 0 || file.getSize() > ImpulseResponseLoader::maxFileBytes)
        return {};

    return file.createInputStream();
}
#endif

/** The first registered format that claims the file's name and accepts its content gives the reader. */
std::unique_ptr<juce::AudioFormatReader> createReader (const juce::File& file)
{
    juce::AudioFormatManager formats;
    formats.registerBasicFormats();

    for (auto* format : formats)
        if (format->canHandleFile (file))
            if (auto stream = openRegularFile (file))
                if (auto* reader = format->createReaderFor (stream.release(), true))
                    return std::unique_ptr<juce::AudioFormatReader> (reader);

    return {};
}

/** The WAV and AIFF readers derive their frame size from the header's bit depth and divide by
    it: a depth that is not a whole number of bytes (0 included) would divide by zero or never
    advance. FLAC decodes any depth from 4 to 32 bits itself. */
bool hasReadableSampleSize (const juce::AudioFormatReader& reader)
{
    const auto bits = reader.bitsPerSample;

    if (reader.getFormatName() == "FLAC file")
        return bits >= 4 && bits <= 32;

    return bits == 8 || bits == 16 || bits == 24 || bits == 32;
}

constexpr double kPi = juce::MathConstants<double>::pi;
} // namespace

//==============================================================================
std::optional<ImpulseResponseLoader::MonoFile> ImpulseResponseLoader::readMono (const juce::File& file)
{
    auto reader = createReader (file);

    if (reader == nullptr)
        return {};

    const auto channels = (int) reader->numChannels;
    const double fileRate = reader->sampleRate;

    // The header decides the sizes below: refuse what no impulse response looks like first.
    if (channels < 1 || channels > maxChannels || ! (fileRate >= minFileRate && fileRate <= maxFileRate)
        || reader->lengthInSamples <= 0 || ! hasReadableSampleSize (*reader))
        return {};

    const int frames = (int) juce::jmin ((juce::int64) maxFrames, reader->lengthInSamples);
    constexpr int blockFrames = 4096;

    juce::AudioBuffer<float> block (channels, blockFrames);
    MonoFile result;
    result.samples.assign ((size_t) frames, 0.0f);
    result.sampleRate = fileRate;
    const float channelGain = 1.0f / (float) channels;

    for (int start = 0; start < frames; start += blockFrames)
    {
        const int count = juce::jmin (blockFrames, frames - start);

        if (! reader->read (block.getArrayOfWritePointers(), channels, start, count))
            return {};

        for (int channel = 0; channel < channels; ++channel)
        {
            const auto* data = block.getReadPointer (channel);

            for (int i = 0; i < count; ++i)
            {
                if (! std::isfinite (data[i]))
                    return {};

                result.samples[(size_t) (start + i)] += data[i] * channelGain;
            }
        }
    }

    return result;
}

std::vector<float> ImpulseResponseLoader::condition (std::vector<float> mono, double fileRate, double rate)
{
    if (mono.empty() || ! (fileRate > 0.0) || ! (rate > 0.0))
        return {};

    if (mono.size() > (size_t) maxFrames)
        mono.resize ((size_t) maxFrames);

    if (std::abs (fileRate - rate) >= 1.0)
    {
        if (fileRate > rate)
            lowpassForDownsampling (mono, fileRate, rate);

        const auto frames = (int) mono.size();
        const auto length = (int) juce::jlimit ((long) 1, (long) maxFrames, std::lround (frames * rate / fileRate));
        std::vector<float> resampled ((size_t) length, 0.0f);

        juce::LagrangeInterpolator interpolator;
        interpolator.reset();
        interpolator.process (fileRate / rate, mono.data(), resampled.data(), length, frames, 0);
        mono = std::move (resampled);
    }

    auto last = mono.size() - 1;

    while (last > (size_t) (minimumLength - 1) && std::abs (mono[last]) < trimThreshold)
        --last;

    mono.resize (last + 1);

    const auto peak = std::abs (mono[(size_t) findPeakIndex (mono.data(), (int) mono.size())]);

    if (! (peak >= silenceThreshold))
        return {};

    return mono;
}

std::optional<std::vector<float>> ImpulseResponseLoader::load (const juce::File& file, double rate)
{
    auto mono = readMono (file);

    if (! mono.has_value())
        return {};

    auto impulse = condition (std::move (mono->samples), mono->sampleRate, rate);

    if (impulse.empty())
        return {};

    return impulse;
}

void ImpulseResponseLoader::lowpassForDownsampling (std::vector<float>& samples, double fileRate, double rate)
{
    if (samples.empty() || ! (fileRate > rate) || ! (rate > 0.0))
        return;

    const int d = (int) std::ceil (64.0 * fileRate / rate);
    const double w = 2.0 * kPi * 0.45 * rate / fileRate;

    std::vector<double> taps ((size_t) (2 * d + 1));
    double sum = 0.0;

    for (int i = -d; i <= d; ++i)
    {
        const double sinc = i == 0 ? 1.0 : std::sin (w * i) / (w * i);
        const double window = 0.42 + 0.5 * std::cos (kPi * i / (d + 1)) + 0.08 * std::cos (2.0 * kPi * i / (d + 1));
        taps[(size_t) (i + d)] = sinc * window;
        sum += sinc * window;
    }

    const std::vector<double> input (samples.begin(), samples.end());
    const int n = (int) input.size();

    for (int k = 0; k < n; ++k)
    {
        double y = 0.0;

        for (int i = juce::jmax (-d, k - n + 1); i <= juce::jmin (k, d); ++i)
            y += input[(size_t) (k - i)] * taps[(size_t) (i + d)];

        samples[(size_t) k] = (float) (y / sum);
    }
}

float ImpulseResponseLoader::computeImpulseResponseGain (const float* samples, int count, double rate) noexcept
{
    if (samples == nullptr || count <= 0 || ! (rate > 0.0))
        return 1.0f;

    constexpr int numPoints = 240;
    const double highest = 0.5 * 0.98 * rate;
    double sum = 0.0;
    int used = 0;

    for (int point = 0; point < numPoints; ++point)
    {
        const double frequency = 80.0 * std::pow (100.0, (double) point / (double) (numPoints - 1));

        if (frequency >= highest)
            break;

        // X = sum of x_n e^(-j w n), the phasor advanced by rotation.
        const double w = 2.0 * kPi * frequency / rate;
        const double stepRe = std::cos (w), stepIm = -std::sin (w);
        double phasorRe = 1.0, phasorIm = 0.0, re = 0.0, im = 0.0;

        for (int n = 0; n < count; ++n)
        {
            re += samples[n] * phasorRe;
            im += samples[n] * phasorIm;
            const double nextRe = phasorRe * stepRe - phasorIm * stepIm;
            phasorIm = phasorRe * stepIm + phasorIm * stepRe;
            phasorRe = nextRe;
        }

        sum += re * re + im * im;
        ++used;
    }

    if (used == 0 || sum <= 1.0e-20)
        return 1.0f;

    return (float) juce::jlimit (0.0630957344, 15.8489319, 1.0 / std::sqrt (sum / used));
}

int ImpulseResponseLoader::findPeakIndex (const float* samples, int count) noexcept
{
    int peak = 0;

    for (int i = 1; i < count; ++i)
        if (std::abs (samples[i]) > std::abs (samples[peak]))
            peak = i;

    return peak;
}
