// The Windows module (cross-built by scripts/build-windows.sh) against this Linux module: both
// render the demo phrase through their own console host, the Windows one under Wine.

#include "e2e/HostedModule.h"
#include "lib/AudioFiles.h"

#include <algorithm>
#include <cmath>
#include <iostream>

namespace korvalith::e2e
{
namespace
{

/** The demo's render (scripts/demo.sh): the phrase through three driven bands. */
const juce::StringArray demoRender { "render",     "--signal",   "phrase",   "--seconds", "4",       "drive_1=60",
                                     "drive_2=40", "drive_3=30", "mode_1=1", "mode_2=2",  "mode_3=0" };

struct Rendered
{
    HostRun run;
    std::optional<host::LoadedAudio> audio;
};

Rendered render (juce::StringArray command, const juce::File& wav)
{
    command.addArray (demoRender);
    command.addArray ({ "--out", wav.getFullPathName() });

    Rendered result;
    juce::ChildProcess process;

    if (! process.start (command))
        return result;

    result.run.output = process.readAllProcessOutput();
    if (process.waitForProcessToFinish (120000))
        result.run.exitCode = (int) process.getExitCode();

    juce::String error;
    result.audio = host::readAudioFile (wav, error);
    return result;
}

TEST (WindowsModule, RendersTheDemoPhraseAsTheLinuxModuleDoes)
{
    // scripts/test-windows.sh names the Windows host and module (and the Wine prefix to use).
    const auto windowsHost = juce::SystemStats::getEnvironmentVariable ("KORVALITH_WINDOWS_HOST", {});
    const auto windowsModule = juce::SystemStats::getEnvironmentVariable ("KORVALITH_WINDOWS_VST3", {});

    if (windowsHost.isEmpty() || windowsModule.isEmpty())
        GTEST_SKIP() << "compares with the Windows build: scripts/test-windows.sh runs it";

    const juce::TemporaryFile linuxWav (".wav"), windowsWav (".wav");
    const auto fromLinux =
        render ({ KORVALITH_HOST_EXE, "--plugin", getBundle().getFullPathName() }, linuxWav.getFile());
    // Wine shows the file system as drive Z:.
    const auto fromWindows = render ({ "wine", windowsHost, "--plugin", "Z:" + windowsModule }, windowsWav.getFile());

    ASSERT_EQ (fromLinux.run.exitCode, 0) << fromLinux.run.output;
    ASSERT_EQ (fromWindows.run.exitCode, 0) << fromWindows.run.output;
    ASSERT_TRUE (fromLinux.audio.has_value() && fromWindows.audio.has_value());
    EXPECT_TRUE (fromWindows.run.output.contains ("latency: 0 samples")) << fromWindows.run.output;

    const auto& a = fromLinux.audio->samples;
    const auto& b = fromWindows.audio->samples;
    ASSERT_EQ (a.getNumChannels(), 2);
    ASSERT_EQ (b.getNumChannels(), a.getNumChannels());
    ASSERT_EQ (b.getNumSamples(), a.getNumSamples());
    ASSERT_EQ (fromWindows.audio->sampleRate, fromLinux.audio->sampleRate);

    // The two builds run the same code on the same processor (the same SIMD routines are chosen at
    // run time); they differ only in the C library's transcendental functions and in the vector
    // exp, log, sin and cos of the shapers (libmvec, within 4 ulp; the Windows build's own, within
    // 2 ulp). A result that differs by 4 ulp in a stage computed in float is a relative 2^-22; it
    // reaches the output through the stages after it, whose gain from any one point to the output
    // is at most 4 here (each band's oversampling down-filter and phase compensation have an
    // absolute impulse-response sum below 2, and the three bands' shapers saturate at 1), and the
    // band sum adds the three bands' errors and the dry path's: 4 x 4 x 2^-22 = 2^-18 of full
    // scale, about 3.8e-6. A wrong term in any formula, or a different code path, is orders of
    // magnitude larger.
    constexpr float tolerance = 1.0f / (1 << 18);
    float largest = 0.0f, peak = 0.0f;

    for (int channel = 0; channel < a.getNumChannels(); ++channel)
    {
        for (int i = 0; i < a.getNumSamples(); ++i)
        {
            largest = std::max (largest, std::abs (a.getSample (channel, i) - b.getSample (channel, i)));
            peak = std::max (peak, std::abs (a.getSample (channel, i)));
        }
    }

    std::cout << "largest difference between the Linux and the Windows render: " << largest << " (peak " << peak << ")"
              << std::endl;
    EXPECT_GT (peak, 0.1f) << "the phrase is heard";
    EXPECT_LE (largest, tolerance);
}

} // namespace
} // namespace korvalith::e2e
