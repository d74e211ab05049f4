#include <gtest/gtest.h>

#include "dsp/ImpulseResponseLoader.h"
#include "tests/dsp/ImpulseFileSupport.h"

#include <chrono>
#include <cmath>
#include <fstream>
#include <random>

using namespace impulseFiles;

namespace
{
/** Damages a file the way a broken download, a bad tool or a hostile file would: flipped bits,
    overwritten header words (sizes, counts, rates), truncation and inserted junk. */
class Mutator
{
public:
    explicit Mutator (std::uint32_t seed)
        : random (seed)
    {
    }

    juce::MemoryBlock mutate (const juce::MemoryBlock& original)
    {
        std::string bytes (static_cast<const char*> (original.getData()), original.getSize());

        for (int edits = 1 + (int) below (4); edits > 0 && ! bytes.empty(); --edits)
        {
            switch (below (5))
            {
                case 0: // flip bits anywhere
                    for (auto flips = 1 + below (4); flips > 0; --flips)
                        bytes[below (bytes.size())] ^= (char) (1u << below (8));
                    break;

                case 1: // an extreme 32-bit word in the first 64 bytes, where the headers keep sizes
                {
                    const std::uint32_t words[] = {
                        0u, 1u, 0x7fffffffu, 0x80000000u, 0xffffffffu, 0x0000ffffu, (std::uint32_t) random()
                    };
                    const auto value = words[below (7)];
                    const auto at = below (std::min<std::size_t> (bytes.size(), 64));
                    for (int b = 0; b < 4 && at + (std::size_t) b < bytes.size(); ++b)
                        bytes[at + (std::size_t) b] = (char) (value >> (8 * (random() % 2 == 0 ? b : 3 - b)));
                    break;
                }

                case 2: // truncate
                    bytes.resize (below (bytes.size() + 1));
                    break;

                case 3: // insert junk
                {
                    std::string junk (1 + below (16), '\0');
                    for (auto& c : junk)
                        c = (char) below (256);
                    bytes.insert (below (bytes.size() + 1), junk);
                    break;
                }

                default: // overwrite one header byte
                    bytes[below (std::min<std::size_t> (bytes.size(), 48))] = (char) below (256);
                    break;
            }
        }

        return { bytes.data(), bytes.size() };
    }

private:
    std::size_t below (std::size_t n) { return n == 0 ? 0 : random() % n; }

    std::mt19937 random;
};

/** Rewrites a file in place (no temporary file and rename: thousands of these must be quick). */
bool overwrite (const juce::File& file, const juce::MemoryBlock& bytes)
{
    std::ofstream out (file.getFullPathName().toStdString(), std::ios::binary | std::ios::trunc);
    out.write (static_cast<const char*> (bytes.getData()), (std::streamsize) bytes.getSize());
    return out.good();
}
} // namespace

/** Thousands of damaged WAV, AIFF and FLAC files through the reader (run under AddressSanitizer
    and UndefinedBehaviorSanitizer by the sanitizer script): every one is refused or read within
    the limits, with finite samples, and none takes long. */
TEST (ImpulseResponseFuzz, DamagedFilesAreReadWithinTheLimitsOrRefused)
{
    // Thousands of small files: in memory when the system has a memory file system.
#if JUCE_WINDOWS
    ScratchFolder scratch (juce::File::getSpecialLocation (juce::File::tempDirectory));
#else
    const juce::File sharedMemory ("/dev/shm");
    ScratchFolder scratch (sharedMemory.isDirectory() ? sharedMemory
                                                      : juce::File::getSpecialLocation (juce::File::tempDirectory));
#endif
    constexpr int filesPerFormat = 1000;

    auto ringing = [] (int channel, int n) { return 0.7f * std::exp (-n / 60.0f) * (channel == 0 ? 1.0f : -0.5f); };

    struct Seed
    {
        const char* name;
        int channels, bits;
    };

    int read = 0, refused = 0;
    const auto start = std::chrono::steady_clock::now();

    for (const auto& seed : { Seed { "seed.wav", 2, 24 }, Seed { "seed.aiff", 2, 16 }, Seed { "seed.flac", 1, 16 } })
    {
        const auto seedFile = scratch.file (seed.name);
        ASSERT_TRUE (writeFile (seedFile, seed.channels, 48000.0, 300, seed.bits, ringing));

        juce::MemoryBlock original;
        ASSERT_TRUE (seedFile.loadFileAsData (original));

        Mutator mutator (0x5eed0000u + (std::uint32_t) seed.bits * 31u + (std::uint32_t) seed.channels);
        const auto damaged = scratch.file (juce::String ("damaged") + seedFile.getFileExtension());

        for (int i = 0; i < filesPerFormat; ++i)
        {
            const auto bytes = mutator.mutate (original);
            ASSERT_TRUE (overwrite (damaged, bytes));

            const auto mono = ImpulseResponseLoader::readMono (damaged);

            if (! mono.has_value())
            {
                ++refused;
                continue;
            }

            ++read;
            ASSERT_LE (mono->samples.size(), (size_t) ImpulseResponseLoader::maxFrames) << seed.name << " " << i;
            ASSERT_GE (mono->sampleRate, ImpulseResponseLoader::minFileRate);
            ASSERT_LE (mono->sampleRate, ImpulseResponseLoader::maxFileRate);

            for (auto sample : mono->samples)
                ASSERT_TRUE (std::isfinite (sample)) << seed.name << " " << i;
        }
    }

    // Both outcomes occur, so the mutations reach past the header checks.
    EXPECT_GT (read, 100);
    EXPECT_GT (refused, 100);

    const auto seconds = std::chrono::duration<double> (std::chrono::steady_clock::now() - start).count();
    EXPECT_LT (seconds, 60.0) << "a damaged file took far too long to read";
}
