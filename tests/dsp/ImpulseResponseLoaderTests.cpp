/*
 * Tests the impulse-response loader's stages: the level gain taken from the magnitude response,
 * the anti-alias low-pass run before downsampling, conditioning (resampling, trimming, refusing
 * silence), and file reading that averages channels to mono and refuses anything unusable. Audio
 * files come from the shared support writers in a scratch folder that is removed when each test
 * ends. Where a header must state an exact channel count or rate, the WAV bytes are written by
 * hand. The pipe tests run the load on a second thread, so a blocking open fails the test instead
 * of hanging the run.
 */
#include <gtest/gtest.h>

#include "dsp/ImpulseResponseLoader.h"
#include "tests/dsp/ImpulseFileSupport.h"

#include <cmath>
#include <complex>
#include <future>
#include <numeric>

#if JUCE_WINDOWS
#include "tests/dsp/WindowsPipeSupport.h"
#else
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

using Loader = ImpulseResponseLoader;
using namespace impulseFiles;

namespace
{
constexpr double kPi = juce::MathConstants<double>::pi;

/** The RMS of |H| over the loader's analysis points, by a direct DFT. */
double rmsMagnitude (const std::vector<float>& h, double rate)
{
    // The running sum of |H|^2 and the count of points used; the result is the root of their mean.
    double sum = 0.0;
    int used = 0;

    // 240 log-spaced points from 80 Hz (i = 0) to 8 kHz (i = 239, 80 x 100). They rise with i, so
    // the first point at or above 0.49 x rate ends the loop: at 10 kHz everything from 4.9 kHz up
    // is left out.
    for (int i = 0; i < 240; ++i)
    {
        const double f = 80.0 * std::pow (100.0, i / 239.0);
        if (f >= 0.49 * rate)
            break;

        // A direct DFT at one frequency: the sum of h[n] times e^(-j 2 pi f n / rate).
        std::complex<double> x;
        for (size_t n = 0; n < h.size(); ++n)
            x += (double) h[n] * std::polar (1.0, -2.0 * kPi * f * (double) n / rate);

        sum += std::norm (x);
        ++used;
    }

    return std::sqrt (sum / used);
}
} // namespace

//==============================================================================
TEST (ImpulseResponseGain, LevelsTheMagnitudeResponseAndKeepsItsLimits)
{
    // Two taps [1, 1]: |H|^2 = 2 + 2 cos w, so the gain depends on which points are used: at
    // 10 kHz only those below 4.9 kHz count.
    for (double rate : { 44100.0, 10000.0 })
    {
        // At 44.1 kHz all 240 points count. At 10 kHz the points up to 4.9 kHz count, where 2 + 2
        // cos w is larger, so the gain is smaller.
        const std::vector<float> twoTaps { 1.0f, 1.0f };
        EXPECT_NEAR (Loader::computeImpulseResponseGain (twoTaps.data(), 2, rate), 1.0 / rmsMagnitude (twoTaps, rate),
                     1.0e-5)
            << rate;
    }

    struct Case
    {
        const char* name;
        std::vector<float> samples;
        double rate;
        float expected;
    };

    // A lone tap of 0.25 has |H| = 0.25 at every point, so the gain is 4. A tap of 1e-3 would need
    // 1000 but stops at 10^(24/20) = 15.85; a tap of 100 would need 0.01 but stops at 0.0631. At
    // 160 Hz, 0.49 x 160 = 78.4 lies below the first point of 80 Hz, so no point is used and the
    // gain stays 1; the same holds with no energy or no rate.
    const Case cases[] = {
        { "unit impulse", { 1.0f }, 48000.0, 1.0f },
        { "quarter impulse", { 0.0f, 0.0f, 0.25f }, 48000.0, 4.0f },
        { "quiet: +24 dB at most", { 1.0e-3f }, 48000.0, 15.8489319f },
        { "loud: -24 dB at most", { 100.0f }, 48000.0, 0.0630957344f },
        { "no energy", std::vector<float> (64, 0.0f), 48000.0, 1.0f },
        { "no analysis point below 0.49 x rate", { 0.25f }, 160.0, 1.0f },
        { "no rate", { 0.25f }, 0.0, 1.0f },
    };

    for (const auto& c : cases)
        EXPECT_NEAR (Loader::computeImpulseResponseGain (c.samples.data(), (int) c.samples.size(), c.rate), c.expected,
                     c.expected * 1.0e-6f)
            << c.name;

    // A null pointer also gives unity gain.
    EXPECT_EQ (Loader::computeImpulseResponseGain (nullptr, 10, 48000.0), 1.0f);
}

TEST (ImpulseResponseLowpass, PassesTheBandKeepsDcAndStopsAboveTheNewNyquist)
{
    // 96 kHz to 48 kHz: d = 128, cutoff 21.6 kHz. Away from the ends (more than d samples) every
    // tap takes part, so DC passes with the taps' own normalisation.
    constexpr int n = 4096, d = 128;
    const double fileRate = 96000.0, rate = 48000.0;

    auto tone = [&] (double frequency)
    {
        std::vector<float> x ((size_t) n);
        for (int i = 0; i < n; ++i)
            x[(size_t) i] = (float) std::sin (2.0 * kPi * frequency * i / fileRate);
        Loader::lowpassForDownsampling (x, fileRate, rate);
        float peak = 0.0f;
        // The peak is taken only between d and n - d, where the full kernel lies inside the
        // signal.
        for (int i = d; i < n - d; ++i)
            peak = std::max (peak, std::abs (x[(size_t) i]));
        return peak;
    };

    std::vector<float> dc ((size_t) n, 1.0f);
    Loader::lowpassForDownsampling (dc, fileRate, rate);

    // Inside the edges a constant passes at exactly 1, which shows the taps are divided by their
    // own sum.
    for (int i = d; i < n - d; ++i)
        ASSERT_NEAR (dc[(size_t) i], 1.0f, 1.0e-6f) << i;

    EXPECT_LT (dc[0], 0.75f); // at the ends only part of the taps, divided by the full sum

    EXPECT_NEAR (tone (1000.0), 1.0f, 1.0e-3f);
    EXPECT_LT (tone (30000.0), 1.0e-3f); // Blackman stop band: below -60 dB
    EXPECT_LT (tone (40000.0), 1.0e-3f);
}

TEST (ImpulseResponseCondition, ResamplesTrimsAndRefusesSilence)
{
    auto ringing = [] (int length)
    {
        std::vector<float> x ((size_t) length);
        for (int i = 0; i < length; ++i)
            x[(size_t) i] = 0.5f * (float) std::cos (0.3 * i) * (i == 0 ? 2.0f : 0.9f);
        return x;
    };

    // Same rate within 1 Hz: untouched.
    const auto original = ringing (1000);
    // 44100 and 44100.5 differ by less than 1 Hz, so the samples come back equal, element for
    // element.
    EXPECT_EQ (Loader::condition (original, 44100.0, 44100.5), original);

    // Up from 44.1 kHz to 48 kHz: lround (4410 x 48000 / 44100) samples.
    EXPECT_EQ (Loader::condition (ringing (4410), 44100.0, 48000.0).size(), 4800u);

    // Down from 96 kHz to 48 kHz: 65536 frames become 32768 samples.
    EXPECT_EQ (Loader::condition (ringing (65536), 96000.0, 48000.0).size(), 32768u);

    // Trailing near-silence goes, but never below 33 samples.
    auto shortTail = ringing (1000);
    // From sample 11 on everything is 0.5e-4, under the trim level. Trimming would leave 11
    // samples, but 33 are kept.
    std::fill (shortTail.begin() + 11, shortTail.end(), 0.5e-4f);
    EXPECT_EQ (Loader::condition (shortTail, 48000.0, 48000.0).size(), 33u);

    auto longTail = ringing (1000);
    // The last 499 samples sit at magnitude 0.9e-4 and are trimmed, leaving 501. A negative sign
    // does not save them, so the test is on magnitude.
    std::fill (longTail.begin() + 501, longTail.end(), -0.9e-4f);
    EXPECT_EQ (Loader::condition (longTail, 48000.0, 48000.0).size(), 501u);

    // Silent: refused (empty).
    EXPECT_TRUE (Loader::condition (std::vector<float> (500, 0.0f), 48000.0, 48000.0).empty());
    // A constant level just under 1e-8 counts as silence and one just over it does not. The signal
    // is constant, so its peak and its RMS are the same value.
    EXPECT_TRUE (Loader::condition (std::vector<float> (500, 0.9e-8f), 48000.0, 48000.0).empty());
    EXPECT_FALSE (Loader::condition (std::vector<float> (500, 1.1e-8f), 48000.0, 48000.0).empty());
}

//==============================================================================
TEST (ImpulseResponseFile, ReadsEachFormatAveragedToMono)
{
    ScratchFolder scratch;

    struct Case
    {
        const char* name;
        int bits;
        double tolerance; // one quantisation step of the format's samples, averaged
    };

    // Each case writes the same stereo data at 88.2 kHz, once for each bit depth and container,
    // including both AIFF extensions.
    const Case cases[] = {
        { "ir16.wav", 16, 1.0 / 32768.0 },    { "ir24.wav", 24, 1.0 / 8388608.0 }, { "ir32.wav", 32, 1.0e-7 },
        { "ir16.aiff", 16, 1.0 / 32768.0 },   { "ir24.aif", 24, 1.0 / 8388608.0 }, { "ir16.flac", 16, 1.0 / 32768.0 },
        { "ir24.flac", 24, 1.0 / 8388608.0 },
    };

    auto stereo = [] (int channel, int n)
    { return channel == 0 ? decayingImpulse (0, n) : -0.25f * decayingImpulse (0, n); };

    for (const auto& c : cases)
    {
        const auto file = scratch.file (c.name);
        ASSERT_TRUE (writeFile (file, 2, 88200.0, 3000, c.bits, stereo)) << c.name;

        const auto mono = Loader::readMono (file);
        ASSERT_TRUE (mono.has_value()) << c.name;
        // readMono reports the file's own rate and does not resample.
        EXPECT_EQ (mono->sampleRate, 88200.0) << c.name;
        ASSERT_EQ (mono->samples.size(), 3000u) << c.name;

        for (int n = 0; n < 3000; ++n)
            ASSERT_NEAR (mono->samples[(size_t) n], 0.5f * (stereo (0, n) + stereo (1, n)), c.tolerance)
                << c.name << " " << n;
    }
}

TEST (ImpulseResponseFile, LongStereoFileAtTwiceTheRateIsCutAndResampled)
{
    ScratchFolder scratch;
    const auto file = scratch.file ("long.wav");
    // 100000 frames at 96 kHz: readMono cuts them to maxFrames, and load to 48 kHz then halves
    // that count.
    ASSERT_TRUE (writeFile (file, 2, 96000.0, 100000, 24,
                            [] (int, int n) { return 0.8f * std::exp (-n / 30000.0f) * (float) std::cos (0.01 * n); }));

    const auto mono = Loader::readMono (file);
    ASSERT_TRUE (mono.has_value());
    EXPECT_EQ (mono->samples.size(), (size_t) Loader::maxFrames);

    const auto impulse = Loader::load (file, 48000.0);
    ASSERT_TRUE (impulse.has_value());
    EXPECT_EQ (impulse->size(), 32768u); // nothing below 1e-4 at its end to trim
}

TEST (ImpulseResponseFile, RefusesWhatIsNotAUsableImpulse)
{
    ScratchFolder scratch;
    const std::vector<float> oneImpulse { 1.0f, 0.5f, 0.25f };

    auto writeBytes = [&] (const juce::String& name, const juce::MemoryBlock& bytes)
    {
        const auto file = scratch.file (name);
        EXPECT_TRUE (file.replaceWithData (bytes.getData(), bytes.getSize()));
        return file;
    };

    auto withSample = [&] (float value)
    {
        auto samples = oneImpulse;
        samples[1] = value;
        return wavBytes (1, 48000, samples);
    };

    const auto folder = scratch.file ("folder.wav");
    folder.createDirectory();
    const auto empty = scratch.file ("empty.wav");
    empty.create();
#if JUCE_WINDOWS
    // The Windows null device, named through the device namespace, stands in for a device file.
    const juce::File device ("\\\\?\\NUL");
#else
    const auto device = scratch.file ("device.wav");
    // A link with a .wav name that leads to /dev/zero, a device that never ends.
    ASSERT_EQ (::symlink ("/dev/zero", device.getFullPathName().toRawUTF8()), 0);
#endif

    struct Case
    {
        const char* name;
        juce::File file;
    };

    // Each case breaks one rule: a readable regular file, at least one frame, one to eight
    // channels, 8000 to 384000 Hz, finite samples, not silent.
    const Case cases[] = {
        { "a folder", folder },
        { "a missing file", scratch.file ("missing.wav") },
        { "a zero-length file", empty },
        { "text, not audio", writeBytes ("text.wav", juce::MemoryBlock ("not a wave file at all", 22)) },
        { "a device", device },
        { "no frames", writeBytes ("noframes.wav", wavBytes (1, 48000, {})) },
        { "nine channels", writeBytes ("nine.wav", wavBytes (9, 48000, std::vector<float> (27, 0.5f))) },
        { "7999 Hz", writeBytes ("slow.wav", wavBytes (1, 7999, oneImpulse)) },
        { "384001 Hz", writeBytes ("fast.wav", wavBytes (1, 384001, oneImpulse)) },
        { "a NaN", writeBytes ("nan.wav", withSample (std::numeric_limits<float>::quiet_NaN())) },
        { "an infinity", writeBytes ("inf.wav", withSample (-std::numeric_limits<float>::infinity())) },
        { "silence", writeBytes ("silent.wav", wavBytes (2, 48000, std::vector<float> (2000, 0.0f))) },
    };

    for (const auto& c : cases)
        EXPECT_FALSE (Loader::load (c.file, 48000.0).has_value()) << c.name;

    // The limits themselves are accepted.
    const Case accepted[] = {
        { "eight channels", writeBytes ("eight.wav", wavBytes (8, 48000, std::vector<float> (24, 0.5f))) },
        { "8000 Hz", writeBytes ("lowest.wav", wavBytes (1, 8000, oneImpulse)) },
        { "384000 Hz", writeBytes ("highest.wav", wavBytes (1, 384000, oneImpulse)) },
    };

    // These go through readMono, so the limits are checked at reading, before any resampling.
    for (const auto& c : accepted)
        EXPECT_TRUE (Loader::readMono (c.file).has_value()) << c.name;
}

#if JUCE_WINDOWS
// Windows has no FIFOs: its named pipes are the same hazard, and the same refusal.
TEST (ImpulseResponseFile, APipeIsRefusedWithoutBlocking)
{
    ScopedNamedPipe pipe ("korvalith-impulse");
    ASSERT_TRUE (pipe.isOpen());
    ASSERT_EQ (juce::File (pipe.path).getFullPathName(), pipe.path);

    // The load runs on its own thread so that a blocked open can be timed out after five seconds.
    auto result =
        std::async (std::launch::async, [&] { return Loader::load (juce::File (pipe.path), 48000.0).has_value(); });
    const bool finished = result.wait_for (std::chrono::seconds (5)) == std::future_status::ready;

    if (! finished)
        pipe.close(); // unblocks the stuck reader so the test can end, then fails

    ASSERT_TRUE (finished) << "reading a pipe blocked";
    EXPECT_FALSE (result.get());
}
#else
TEST (ImpulseResponseFile, AFifoIsRefusedWithoutBlocking)
{
    ScratchFolder scratch;
    const auto fifo = scratch.file ("pipe.wav");
    // Mode 0600: owner read and write. Opening a FIFO to read waits until a writer opens it, so a
    // loader that simply opens it would hang here.
    ASSERT_EQ (::mkfifo (fifo.getFullPathName().toRawUTF8(), 0600), 0);

    // The future from std::async waits for its task when destroyed, so the stuck reader must be
    // freed below before the test can return.
    auto result = std::async (std::launch::async, [&] { return Loader::load (fifo, 48000.0).has_value(); });
    const bool finished = result.wait_for (std::chrono::seconds (5)) == std::future_status::ready;

    if (! finished)
    {
        // Unblock the stuck reader so the test can end, then fail.
        const int writer = ::open (fifo.getFullPathName().toRawUTF8(), O_WRONLY | O_NONBLOCK);
        if (writer >= 0)
            ::close (writer);
    }

    ASSERT_TRUE (finished) << "opening a FIFO blocked";
    EXPECT_FALSE (result.get());
}
#endif
