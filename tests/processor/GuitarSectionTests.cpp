/*
 * Tests the impulse-response section of the processor with saturation and filters off: the latency
 * reported for each factory impulse, its level, the exact wet/level blend with the aligned dry
 * signal, the fade when switched off, and custom files that are refused, resampled, restored from
 * state or loaded before preparation. Each test builds its own processor with makeProcessor and
 * plays the audio thread by calling processBlock itself. Work that the processor posts as an
 * asynchronous update, such as reading a custom file or reporting a new latency, happens only when
 * the test calls handleAsyncUpdate. The last test checks that taking a handed-over impulse inside
 * processBlock allocates and frees no memory.
 */
#include <gtest/gtest.h>

#include "dsp/FactoryImpulses.h"
#include "dsp/ImpulseResponseLoader.h"
#include "support/AllocationCounter.h"
#include "tests/dsp/ImpulseFileSupport.h"
#include "tests/processor/GuitarSectionTestSupport.h"

#include <cmath>
#include <complex>
#include <future>

#if JUCE_WINDOWS
#include "tests/dsp/WindowsPipeSupport.h"
#else
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

using namespace guitarTest;
using korvalith::test::fillNoise;
using korvalith::test::getParameter;
using korvalith::test::processInBlocks;
using korvalith::test::setParameter;

namespace
{
// Used only by the direct DFT in rmsMagnitudeDb.
constexpr double kPi = juce::MathConstants<double>::pi;

/** The processor's response to a unit impulse on both channels, after the section has faded in. */
std::vector<float> impulseResponse (KorvalithAudioProcessor& processor, double rate, int length)
{
    // The 0.15 s of silence lets the ramps that start at preparation finish first, and silence
    // leaves nothing in the convolution tail, so the returned samples hold only the response to
    // this impulse.
    processSilence (processor, (int) (0.15 * rate));

    juce::AudioBuffer<float> buffer (2, length);
    buffer.clear();
    // Both channels are excited, but only channel 0 is returned and measured.
    buffer.setSample (0, 0, 1.0f);
    buffer.setSample (1, 0, 1.0f);
    processInBlocks (processor, buffer, kBlock);

    return { buffer.getReadPointer (0), buffer.getReadPointer (0) + length };
}

/** RMS of |H| over 240 log-spaced points from 80 Hz to 8 kHz, by a direct DFT. */
double rmsMagnitudeDb (const std::vector<float>& h, double rate)
{
    double sum = 0.0;

    for (int i = 0; i < 240; ++i)
    {
        // Log spacing from 80 to 8000 Hz: i = 0 gives 80 Hz, i = 239 gives 80 x 100 = 8000 Hz, and
        // i = 119.5 would give 800 Hz.
        const double f = 80.0 * std::pow (100.0, i / 239.0);
        std::complex<double> x;

        // A DFT evaluated at an arbitrary frequency rather than an FFT bin; each point costs one
        // pass over h, about 2.4 million complex terms for a 10000-sample response.
        for (size_t n = 0; n < h.size(); ++n)
            x += (double) h[n] * std::polar (1.0, -2.0 * kPi * f * (double) n / rate);

        // std::norm is |X| squared, so the sum is power, and 10 log10 of its mean is the RMS
        // magnitude in dB: 0 dB means an RMS |H| of 1.
        sum += std::norm (x);
    }

    return 10.0 * std::log10 (sum / 240.0);
}

int peakIndex (const std::vector<float>& x)
{
    // Uses the loader's own peak search, so the test and the code agree on which sample counts as
    // the peak.
    return ImpulseResponseLoader::findPeakIndex (x.data(), (int) x.size());
}

// EXPECT_TRUE instead of ASSERT_TRUE below, because gtest's ASSERT macros can only be used in
// functions that return void.
juce::File writeValidImpulse (const impulseFiles::ScratchFolder& scratch, const juce::String& name, int peakAt,
                              double rate = 48000.0, int channels = 1, int frames = 2000)
{
    const auto file = scratch.file (name);
    // The spike of 0.9 at peakAt stands above the decay, which starts at 0.3 and falls with a time
    // constant of 200 samples, so peakAt is the only sample of largest magnitude.
    EXPECT_TRUE (impulseFiles::writeFile (file, channels, rate, frames, 24,
                                          [peakAt] (int, int n)
                                          { return n == peakAt ? 0.9f : 0.3f * std::exp (-n / 200.0f); }));
    return file;
}
} // namespace

//==============================================================================
TEST (GuitarSection, LatencyOfEachFactoryImpulseIsReportedAndLinesUp)
{
    struct Case
    {
        double rate;
        int impulse, latency;
    };

    // The peak's position at the processing rate: lround (30 x 48000 / 44100) = 33.
    for (const auto& c :
         { Case { 44100.0, 0, 30 }, Case { 44100.0, 1, 1 }, Case { 48000.0, 0, 33 }, Case { 48000.0, 1, 1 } })
    {
        auto processor = makeProcessor (c.rate, c.impulse);
        // With the section on, its latency is the whole latency the processor reports.
        EXPECT_EQ (processor->getImpulseResponseLatency(), c.latency) << c.rate << " " << c.impulse;
        EXPECT_EQ (processor->getLatencySamples(), c.latency) << c.rate << " " << c.impulse;
        EXPECT_EQ (processor->getLoadedImpulseIndex(), c.impulse);

        // Off, the section adds nothing to the reported latency.
        auto off = makeProcessor (c.rate, c.impulse, false);
        // Off, the reported latency drops to 0, while the section still knows its impulse's
        // latency (next line).
        EXPECT_EQ (off->getLatencySamples(), 0);
        EXPECT_EQ (off->getImpulseResponseLatency(), c.latency);

        // At the impulse's own rate the output's peak falls where the latency says.
        if (c.rate == FactoryImpulses::sampleRate)
        {
            // The peak is checked only at the impulse's own rate, where the table is used without
            // resampling; 8192 samples hold the peak.
            EXPECT_EQ (peakIndex (impulseResponse (*processor, c.rate, 8192)), c.latency);
        }
    }
}

TEST (GuitarSection, EveryImpulseIsLevelledToZeroDecibels)
{
    for (double rate : { 44100.0, 48000.0 })
        for (int impulse : { 0, 1 })
        {
            auto processor = makeProcessor (rate, impulse);
            const auto h = impulseResponse (*processor, rate, 10000);
            // Both factory impulses, at both rates, land within 0.5 dB of unity RMS gain over 80
            // Hz to 8 kHz.
            EXPECT_NEAR (rmsMagnitudeDb (h, rate), 0.0, 0.5) << rate << " " << impulse;
        }
}

TEST (GuitarSection, WetAndLevelBlendTheAlignedDrySignalWithTheConvolvedOne)
{
    // At the impulse's own rate the engine convolves with the levelled table itself, so the
    // output is known exactly: y = (1 - w) x[n - L] + w l (g h * x)[n], w = wet / 100 (at most 1),
    // l = 10^(level / 20). Fully wet leaves no dry signal at all.
    constexpr double rate = FactoryImpulses::sampleRate;

    struct Case
    {
        float wet, levelDb;
    };

    for (const auto& c : { Case { 50.0f, -6.0f }, Case { 25.0f, 6.0f }, Case { 100.0f, -6.0f } })
    {
        for (int impulse : { 0, 1 })
        {
            auto processor = makeProcessor (rate, impulse, true, c.wet, c.levelDb);
            const int latency = processor->getImpulseResponseLatency();
            const auto& table = FactoryImpulses::get (impulse);
            // This is g in the formula above: the levelling factor the loader applies to the
            // table.
            const double gain =
                ImpulseResponseLoader::computeImpulseResponseGain (table.data(), FactoryImpulses::length, rate);
            const double wet = c.wet / 100.0;
            const double level = std::pow (10.0, c.levelDb / 20.0);

            constexpr int length = 12000;
            juce::AudioBuffer<float> input (2, length);
            fillNoise (input, 17u + (uint32_t) impulse);
            auto output = input;
            processInBlocks (*processor, output, kBlock);

            // Float convolution by FFT: rounding grows with the transform's stages, relative to the
            // largest sum it forms, at most 0.5 x sum |g h| (w l is at most 1 in every case).
            double l1 = 0.0;
            for (auto x : table)
                l1 += std::abs (x) * gain;
            // The tolerance grows with the L1 norm of the levelled table, since the largest
            // rounding error scales with the largest sum the transform forms.
            const double tolerance = 0.5 * l1 * 64.0 * std::numeric_limits<float>::epsilon();

            const auto* x = input.getReadPointer (0);
            const auto* y = output.getReadPointer (0);
            double worst = 0.0;

            // From 100 ms on, the 30 ms wet and 50 ms level ramps have arrived.
            for (int n = (int) (0.1 * rate); n < length; ++n)
            {
                double convolved = 0.0;
                // The upper limit keeps k inside the table and n - k at or above 0, so the first
                // samples convolve only the input seen so far.
                for (int k = 0; k <= juce::jmin (n, FactoryImpulses::length - 1); ++k)
                    convolved += gain * table[(size_t) k] * x[n - k];

                // For wet 50 and level -6 dB this gives 0.5 x[n - L] + 0.5 x 0.501 (g h * x)[n];
                // for wet 100 the dry term vanishes.
                const double expected = (1.0 - wet) * x[n - latency] + wet * level * convolved;
                worst = std::max (worst, std::abs (y[n] - expected));
            }

            EXPECT_LT (worst, tolerance) << "wet " << c.wet << " %, level " << c.levelDb << " dB, impulse " << impulse;
        }
    }
}

TEST (GuitarSection, SwitchedOffItFadesOutAndLeavesTheSignalAlone)
{
    constexpr double rate = 48000.0;
    // 100 ms of noise fills the engine and the dry delay line, so a switch-off has a real tail to
    // fade.
    auto processor = makeProcessor (rate, 0);

    juce::AudioBuffer<float> loud (2, (int) (0.1 * rate));
    fillNoise (loud, 3u);
    processInBlocks (*processor, loud, kBlock);

    // Off: after the 30 ms fade and the 20 ms move of the dry delay, the input passes unchanged.
    setParameter (*processor, "guitar_drive", 0.0f);
    // guitar_drive is the parameter makeProcessor sets from wet, so the section is switched off
    // here through a wet amount of 0.
    juce::AudioBuffer<float> input (2, (int) (0.2 * rate));
    fillNoise (input, 4u);
    auto output = input;
    processInBlocks (*processor, output, kBlock);

    processor->handleAsyncUpdate(); // the host hears of a latency change through the asynchronous update
    EXPECT_EQ (processor->getLatencySamples(), 0);

    // From 4800 samples on, well past the 2400 samples of the fade and the dry-delay move, every
    // sample must equal the input bit for bit.
    for (int n = (int) (0.1 * rate); n < input.getNumSamples(); ++n)
        ASSERT_EQ (output.getSample (0, n), input.getSample (0, n)) << n;

    // On again with silence: the engine and the dry line start clean, nothing of the old signal
    // comes out.
    setParameter (*processor, "guitar_drive", 100.0f);
    juce::AudioBuffer<float> silence (2, (int) (0.2 * rate));
    silence.clear();
    processInBlocks (*processor, silence, kBlock);

    // An exact 0: any residue from before the switch-off would show here.
    EXPECT_EQ (silence.getMagnitude (0, silence.getNumSamples()), 0.0f);
}

//==============================================================================
TEST (GuitarSectionCustomFile, RefusalsReturnFalseAndChangeNothing)
{
    constexpr double rate = 48000.0;
    impulseFiles::ScratchFolder scratch;
    auto processor = makeProcessor (rate, 0);

    const auto good = writeValidImpulse (scratch, "good.wav", 5);
    // A valid file at latency 5 sets the baseline that every refusal below must leave untouched.
    ASSERT_TRUE (processor->loadCustomImpulseResponse (good.getFullPathName()));
    ASSERT_EQ (processor->getImpulseResponseLatency(), 5);

    // Writes raw bytes under the given name and returns the full path, so a malformed file can be
    // built in place.
    auto bytes = [&] (const juce::String& name, const juce::MemoryBlock& data)
    {
        const auto file = scratch.file (name);
        EXPECT_TRUE (file.replaceWithData (data.getData(), data.getSize()));
        return file.getFullPathName();
    };

    const std::vector<float> shortImpulse { 1.0f, 0.5f, 0.25f };
    const auto folder = scratch.file ("folder.wav");
    // A directory whose name ends in .wav, so the extension alone cannot pass it.
    folder.createDirectory();
    const auto empty = scratch.file ("empty.wav");
    empty.create();
#if JUCE_WINDOWS
    impulseFiles::ScopedNamedPipe pipe ("korvalith-guitar");
    ASSERT_TRUE (pipe.isOpen());
    const auto goodPath = good.getFullPathName();
#else
    const auto fifo = scratch.file ("pipe.wav");
    // On POSIX a plain blocking open of a FIFO for reading waits until a writer appears, which is
    // why each load below runs on its own thread with a time limit.
    ASSERT_EQ (::mkfifo (fifo.getFullPathName().toRawUTF8(), 0600), 0);
#endif

    struct Case
    {
        const char* name;
        juce::String path;
    };

    // The two rate cases lie one hertz outside 8000 and 384000 Hz; "relative" names an existing
    // file's name without its folder.
    const Case cases[] = {
        { "empty path", {} },
        { "folder", folder.getFullPathName() },
        { "missing", scratch.file ("missing.wav").getFullPathName() },
        { "relative", "good.wav" },
        { "unreadable", bytes ("text.wav", juce::MemoryBlock ("not audio, only text", 20)) },
        { "zero-length", empty.getFullPathName() },
        { "silent", bytes ("silent.wav", impulseFiles::wavBytes (1, 48000, std::vector<float> (500, 0.0f))) },
        { "nine channels", bytes ("nine.wav", impulseFiles::wavBytes (9, 48000, std::vector<float> (27, 0.5f))) },
        { "7999 Hz", bytes ("slow.wav", impulseFiles::wavBytes (1, 7999, shortImpulse)) },
        { "384001 Hz", bytes ("fast.wav", impulseFiles::wavBytes (1, 384001, shortImpulse)) },
        { "non-finite", bytes ("nan.wav", impulseFiles::wavBytes (1, 48000, { 1.0f, std::nanf (""), 0.5f })) },
#if JUCE_WINDOWS
        { "pipe", pipe.path },
        // Relative to a drive's current folder or to the current drive's root: not absolute.
        { "drive-relative", goodPath.substring (0, 2) + goodPath.substring (3) },
        { "rooted without drive", goodPath.substring (2) },
#else
        { "FIFO", fifo.getFullPathName() },
#endif
    };

    // A refusal that switched the choice back to Custom would show as guitar_ir leaving 1.
    setParameter (*processor, "guitar_ir", 1.0f); // so a change back to "Custom" would show

    for (const auto& c : cases)
    {
        // The destructor of a future from std::async waits for its thread, so a stuck load has to
        // be unblocked before the test can end.
        auto load = std::async (std::launch::async, [&] { return processor->loadCustomImpulseResponse (c.path); });

        if (load.wait_for (std::chrono::seconds (5)) != std::future_status::ready)
        {
            // Unblock the stuck open so the test can end, then fail.
#if JUCE_WINDOWS
            pipe.close();
#else
            // Opening the write end without blocking releases a reader stuck in open; if no reader
            // is waiting, POSIX makes open fail, and writer stays negative.
            const int writer = ::open (fifo.getFullPathName().toRawUTF8(), O_WRONLY | O_NONBLOCK);
            if (writer >= 0)
                ::close (writer);
#endif
            FAIL() << c.name << " blocked";
        }

        // Every refusal returns false and leaves the stored path, the parameter, the loaded index
        // (2, the custom slot) and the latency as they were.
        EXPECT_FALSE (load.get()) << c.name;
        EXPECT_EQ (processor->getStateProperty ("custom_ir_path").toString(), good.getFullPathName()) << c.name;
        EXPECT_EQ (getParameter (*processor, "guitar_ir"), 1.0f) << c.name;
        EXPECT_EQ (processor->getLoadedImpulseIndex(), 2) << c.name;
        EXPECT_EQ (processor->getImpulseResponseLatency(), 5) << c.name;
    }
}

#if JUCE_WINDOWS
// Drive-letter paths (either slash) and UNC paths ("\\?\C:\...", "\\server\share\...") are absolute.
TEST (GuitarSectionCustomFile, WindowsAbsolutePathFormsLoad)
{
    impulseFiles::ScratchFolder scratch;
    auto processor = makeProcessor (48000.0, 0);
    const auto path = writeValidImpulse (scratch, "good.wav", 7).getFullPathName();
    ASSERT_EQ (path[1], ':');

    for (const auto& form : { path, path.replaceCharacter ('\\', '/'), "\\\\?\\" + path })
    {
        SCOPED_TRACE (form);
        // Clearing the stored path first makes each form's own store visible.
        processor->setStateProperty ("custom_ir_path", {});
        EXPECT_TRUE (processor->loadCustomImpulseResponse (form));
        EXPECT_EQ (processor->getStateProperty ("custom_ir_path").toString(), form);
        EXPECT_EQ (processor->getImpulseResponseLatency(), 7);
    }
}
#endif

TEST (GuitarSectionCustomFile, LongStereoFileAtTwiceTheRateIsCutResampledAndPlayed)
{
    constexpr double rate = 48000.0;
    impulseFiles::ScratchFolder scratch;
    auto processor = makeProcessor (rate, 0);

    const auto file = scratch.file ("long96k.wav");
    // Stereo, 100000 frames at 96 kHz: a spike at frame 40 on a slow decay, with the right
    // channel's decay at half the left's level.
    ASSERT_TRUE (impulseFiles::writeFile (file, 2, 96000.0, 100000, 24,
                                          [] (int channel, int n) {
                                              return (n == 40 ? 0.9f : 0.0f)
                                                     + 0.3f * std::exp (-n / 40000.0f) * (channel == 0 ? 1.0f : 0.5f);
                                          }));

    ASSERT_TRUE (processor->loadCustomImpulseResponse (file.getFullPathName()));
    EXPECT_EQ (processor->getStateProperty ("custom_ir_path").toString(), file.getFullPathName());
    // A successful load moves the choice to Custom (2).
    EXPECT_EQ (getParameter (*processor, "guitar_ir"), 2.0f);
    EXPECT_EQ (processor->getLoadedImpulseIndex(), 2);
    // Sample 40 at 96 kHz, behind the Lagrange interpolator's delay of 2 input samples: sample
    // (40 + 2) / 2 = 21 at 48 kHz.
    EXPECT_EQ (processor->getImpulseResponseLatency(), 21);

    // The first 65536 frames, at half the rate: 32768 samples reach the engine.
    EXPECT_TRUE (waitForEngine (*processor, 32768, rate));
}

TEST (GuitarSectionCustomFile, StoredMissingFilePlaysTheCabinetAndIsNotRetried)
{
    constexpr double rate = 44100.0;
    impulseFiles::ScratchFolder scratch;
    const auto path = scratch.file ("later.wav");

    // Left unprepared so that the stored path is in place before prepareToPlay runs.
    auto processor = makeProcessor (rate, 2, true, 100.0f, 0.0f, false);
    processor->setStateProperty ("custom_ir_path", path.getFullPathName());
    processor->prepareToPlay (rate, kBlock);
    EXPECT_EQ (processor->getLoadedImpulseIndex(), -1); // a custom file waits for the asynchronous update

    processor->handleAsyncUpdate();
    // After the update the index reads 2, but the latency of 30 is factory impulse 0's at 44.1
    // kHz, and the engine runs an impulse of the factory length.
    EXPECT_EQ (processor->getLoadedImpulseIndex(), 2);
    EXPECT_EQ (getParameter (*processor, "guitar_ir"), 2.0f);
    EXPECT_EQ (processor->getImpulseResponseLatency(), 30);
    ASSERT_TRUE (waitForEngine (*processor, FactoryImpulses::length, rate));

    const auto h = impulseResponse (*processor, rate, 8192);
    EXPECT_EQ (peakIndex (h), 30);
    EXPECT_NEAR (rmsMagnitudeDb (h, rate), 0.0, 0.5);

    // The file appears: not tried again until something asks for it anew.
    writeValidImpulse (scratch, "later.wav", 3, rate);
    // A new update alone does not try the missing path again.
    processor->handleAsyncUpdate();
    EXPECT_EQ (processor->getImpulseResponseLatency(), 30);

    // Preparing again asks for the stored file anew, and this time it is found.
    processor->prepareToPlay (rate, kBlock);
    processor->handleAsyncUpdate();
    EXPECT_EQ (processor->getImpulseResponseLatency(), 3);
}

TEST (GuitarSectionCustomFile, PathSurvivesAStateRoundTrip)
{
    constexpr double rate = 48000.0;
    impulseFiles::ScratchFolder scratch;
    const auto file = writeValidImpulse (scratch, "kept.wav", 7);

    auto original = makeProcessor (rate, 0);
    ASSERT_TRUE (original->loadCustomImpulseResponse (file.getFullPathName()));

    juce::MemoryBlock state;
    // The state written by getStateInformation carries the custom path.
    original->getStateInformation (state);

    auto restored = makeProcessor (rate, 0);
    restored->setStateInformation (state.getData(), (int) state.getSize());
    EXPECT_EQ (restored->getStateProperty ("custom_ir_path").toString(), file.getFullPathName());
    // Restoring sets the path but leaves the file unread until the asynchronous update.
    EXPECT_EQ (restored->getLoadedImpulseIndex(), -1);

    restored->handleAsyncUpdate();
    EXPECT_EQ (restored->getLoadedImpulseIndex(), 2);
    EXPECT_EQ (restored->getImpulseResponseLatency(), 7);
}

TEST (GuitarSectionCustomFile, BeforePreparationAFileIsCheckedAndReadLater)
{
    constexpr double rate = 48000.0;
    impulseFiles::ScratchFolder scratch;
    auto processor = makeProcessor (rate, 0, true, 100.0f, 0.0f, false);

    // A file that cannot be used is refused even though nothing is read for real yet.
    const auto silent = scratch.file ("silent.wav");
    const auto silence = impulseFiles::wavBytes (1, 48000, std::vector<float> (100, 0.0f));
    ASSERT_TRUE (silent.replaceWithData (silence.getData(), silence.getSize()));
    // Even unprepared, a silent file is refused: the path stays void and the choice stays at 0.
    EXPECT_FALSE (processor->loadCustomImpulseResponse (silent.getFullPathName()));
    EXPECT_TRUE (processor->getStateProperty ("custom_ir_path").isVoid());
    EXPECT_EQ (getParameter (*processor, "guitar_ir"), 0.0f);

    const auto good = writeValidImpulse (scratch, "good.wav", 9);
    EXPECT_TRUE (processor->loadCustomImpulseResponse (good.getFullPathName()));
    EXPECT_EQ (processor->getStateProperty ("custom_ir_path").toString(), good.getFullPathName());
    EXPECT_EQ (getParameter (*processor, "guitar_ir"), 2.0f);
    // The file is accepted and the choice moves to Custom, but the index stays -1 until
    // preparation and an update read it.
    EXPECT_EQ (processor->getLoadedImpulseIndex(), -1);

    processor->prepareToPlay (rate, kBlock);
    processor->handleAsyncUpdate();
    EXPECT_EQ (processor->getLoadedImpulseIndex(), 2);
    EXPECT_EQ (processor->getImpulseResponseLatency(), 9);
}

//==============================================================================
TEST (GuitarSection, TakingAHandedOverImpulseAllocatesAndFreesNothing)
{
    constexpr double rate = 48000.0;
    impulseFiles::ScratchFolder scratch;
    auto processor = makeProcessor (rate, 0);
    // Four blocks first, so that setup work is not counted.
    processSilence (*processor, kBlock * 4);

    juce::AudioBuffer<float> block (2, kBlock);
    juce::MidiBuffer midi;

    // Round 0 hands over factory impulse 1, round 1 a custom file and round 2 factory impulse 0,
    // each from the message thread.
    for (int round = 0; round < 3; ++round)
    {
        // Message-thread work: a new impulse waits in the slot.
        if (round == 1)
            ASSERT_TRUE (
                processor->loadCustomImpulseResponse (writeValidImpulse (scratch, "a.wav", 2).getFullPathName()));
        else
        {
            setParameter (*processor, "guitar_ir", (float) (round == 0 ? 1 : 0));
            processor->handleAsyncUpdate();
        }

        for (int i = 0; i < 20; ++i)
        {
            fillNoise (block, (uint32_t) (round * 100 + i));
            // The scope covers only processBlock, where the handed-over impulse is taken from its
            // slot, and both allocations and frees must be zero in each of the 20 blocks of every
            // round.
            AllocationCounter::ScopedCount allocations;
            processor->processBlock (block, midi);
            ASSERT_EQ (allocations.getCount(), 0u) << round << " " << i;
            ASSERT_EQ (allocations.getDeallocationCount(), 0u) << round << " " << i;
        }
    }
}
