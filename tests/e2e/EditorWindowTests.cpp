#include "HostedModule.h"

#include "lib/EditorWindow.h"

#include <atomic>
#include <cmath>
#include <thread>

#if JUCE_WINDOWS
#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>
#include <psapi.h>
#else
#include <unistd.h>
#endif

namespace korvalith::e2e
{
namespace
{

#if JUCE_WINDOWS
std::size_t residentBytes()
{
    PROCESS_MEMORY_COUNTERS counters {};
    counters.cb = sizeof (counters);
    return ::K32GetProcessMemoryInfo (::GetCurrentProcess(), &counters, sizeof (counters)) ? counters.WorkingSetSize
                                                                                           : 0;
}
#else
std::size_t residentBytes()
{
    long pages = 0, resident = 0;
    if (auto* file = std::fopen ("/proc/self/statm", "r"))
    {
        if (std::fscanf (file, "%ld %ld", &pages, &resident) != 2)
            resident = 0;
        std::fclose (file);
    }
    return (std::size_t) resident * (std::size_t) sysconf (_SC_PAGESIZE);
}
#endif

/** How long a step may take on a loaded machine before the test gives up on it. */
constexpr int patience = 20000;

/** Opens the editor and pumps messages until the module has drawn the whole window. */
std::unique_ptr<host::EditorWindow> openPainted (host::PluginHost& host)
{
    juce::String error;
    auto window = host::EditorWindow::open (host.getInstance(), error);
    EXPECT_NE (window, nullptr) << error;

    if (window != nullptr && ! host.pumpMessagesUntil ([&] { return window->hasPainted(); }, patience))
        ADD_FAILURE() << "the editor did not draw its window (on a screen of "
                      << juce::Desktop::getInstance().getDisplays().getTotalBounds (false).toString()
                      << ": it needs room for the whole 1900 x 1000 window at 24-bit depth, as scripts/test.sh's "
                         "xvfb-run screen gives)";

    return window;
}

/** Processes a sine block after block on its own thread, as a host's audio thread does. */
class AudioThread
{
public:
    explicit AudioThread (juce::AudioPluginInstance& instance, int blockSize)
        : thread ([this, &instance, blockSize] { run (instance, blockSize); })
    {
    }

    ~AudioThread()
    {
        stop = true;
        thread.join();
    }

    [[nodiscard]] int getBlocks() const noexcept { return blocks.load(); }
    [[nodiscard]] bool sawNonFiniteOutput() const noexcept { return nonFinite.load(); }

private:
    void run (juce::AudioPluginInstance& instance, int blockSize)
    {
        juce::AudioBuffer<float> buffer (2, blockSize);
        juce::MidiBuffer midi;
        double phase = 0.0;

        while (! stop)
        {
            for (int i = 0; i < blockSize; ++i, phase += 2.0 * juce::MathConstants<double>::pi * 220.0 / 48000.0)
                for (int channel = 0; channel < 2; ++channel)
                    buffer.setSample (channel, i, 0.5f * (float) std::sin (phase));

            instance.processBlock (buffer, midi);

            for (int channel = 0; channel < 2; ++channel)
                for (int i = 0; i < blockSize; ++i)
                    if (! std::isfinite (buffer.getSample (channel, i)))
                        nonFinite = true;

            ++blocks;
            std::this_thread::sleep_for (std::chrono::milliseconds (2));
        }
    }

    std::atomic<bool> stop { false };
    std::atomic<int> blocks { 0 };
    std::atomic<bool> nonFinite { false };
    std::thread thread;
};

TEST (EditorWindow, OpensAndClosesFiftyTimesWhileAudioRuns)
{
    if (! host::isDisplayAvailable())
        GTEST_SKIP() << "needs an X display; scripts/test.sh runs the tests under xvfb-run";

    auto host = createPreparedHost (48000.0, 256, 2);
    ASSERT_NE (host, nullptr);
    auto& instance = host->getInstance();
    const auto peersBefore = juce::ComponentPeer::getNumPeers();
    std::size_t residentAfterWarmUp = 0;

    {
        AudioThread audio (instance, 256);

        for (int cycle = 0; cycle < 50; ++cycle)
        {
            SCOPED_TRACE ("cycle " + std::to_string (cycle));
            const auto blocksBefore = audio.getBlocks();

            {
                juce::String error;
                auto window = host::EditorWindow::open (instance, error);
                ASSERT_NE (window, nullptr) << error;
                EXPECT_NE (instance.getActiveEditor(), nullptr);
                host->pumpMessages (20); // the editor's timer ticks and it paints
                host->pumpMessagesUntil ([&] { return audio.getBlocks() > blocksBefore; }, patience);
            }

            host->pumpMessages (10);
            EXPECT_EQ (instance.getActiveEditor(), nullptr);

            // The window's life never holds the audio thread up.
            EXPECT_GT (audio.getBlocks(), blocksBefore);

            if (cycle == 9)
                residentAfterWarmUp = residentBytes();
        }

        EXPECT_FALSE (audio.sawNonFiniteOutput());
    }

    EXPECT_EQ (juce::ComponentPeer::getNumPeers(), peersBefore);

    // A leaked window keeps at least its 1900 x 1000 backing image (4 bytes a pixel): forty more
    // cycles must not grow the process by one.
    EXPECT_LT (residentBytes(), residentAfterWarmUp + 1900u * 1000u * 4u);
}

TEST (EditorWindow, RealClicksReachTheControlsOverTheTabStrip)
{
    if (! host::isDisplayAvailable())
        GTEST_SKIP() << "needs an X display; scripts/test.sh runs the tests under xvfb-run";

    auto host = createPreparedHost (48000.0, 256, 2);
    ASSERT_NE (host, nullptr);
    auto* saturation = host->findParameter ("sat_on");
    auto* fundamental = host->findParameter ("harmonic_f0");
    ASSERT_NE (saturation, nullptr);
    ASSERT_NE (fundamental, nullptr);

    auto window = openPainted (*host);
    ASSERT_NE (window, nullptr);

    // A click elsewhere on the Drive footer reaches its drawer tab, not the parameter. Its effect
    // cannot be waited for; the click below can: had this one reached the button, that one would
    // turn saturation back on.
    ASSERT_TRUE (window->click ({ 900, 928 }));
    host->pumpMessages (200);
    EXPECT_EQ (saturation->getValue(), 1.0f);

    // The saturation power button lies in the same strip, above the tab.
    ASSERT_TRUE (window->click ({ 669, 924 }));
    host->pumpMessagesUntil ([&] { return saturation->getValue() == 0.0f; }, patience);
    EXPECT_EQ (saturation->getValue(), 0.0f);

    // A double-click on the F0 knob returns it to 110 Hz.
    juce::String error;
    const auto defaultF0 = host->toNormalised (*fundamental, "110", error);
    ASSERT_TRUE (defaultF0.has_value()) << error;
    // The knob must show 440 Hz first: a knob already at its default ignores the double-click.
    const auto knob = juce::Rectangle<int> (11, 707, 120, 120) + window->getScreenBounds().getPosition();
    const auto knobAt110 = host::grabScreenArea (knob);
    ASSERT_TRUE (host->setParameter ("harmonic_f0", "440", error)) << error;
    host->pumpMessagesUntil ([&] { return ! host::haveSamePixels (host::grabScreenArea (knob), knobAt110); }, patience);
    host->pumpMessages (200);
    ASSERT_TRUE (window->click ({ 71, 767 }, true));
    host->pumpMessagesUntil ([&] { return std::abs (fundamental->getValue() - *defaultF0) <= 1e-6f; }, patience);
    EXPECT_NEAR (fundamental->getValue(), *defaultF0, 1e-6f);
}

TEST (EditorWindow, DraggingSplitOneChangesTheHostsCrossOne)
{
    if (! host::isDisplayAvailable())
        GTEST_SKIP() << "needs an X display; scripts/test.sh runs the tests under xvfb-run";

    auto host = createPreparedHost (48000.0, 256, 2);
    ASSERT_NE (host, nullptr);
    auto* cross1 = host->findParameter ("cross_1");
    ASSERT_NE (cross1, nullptr);

    juce::String error;
    ASSERT_TRUE (host->setParameter ("bands", "2", error)) << error;
    ASSERT_TRUE (host->setParameter ("cross_1", "250", error)) << error;

    auto window = openPainted (*host);
    ASSERT_NE (window, nullptr);

    // At 100 % the spectrum axis runs from x 32 (20 Hz) over 1836 pixels to 20 kHz: 250 Hz lies
    // at x 703, and x 950 is the axis' middle, 20 * sqrt (1000) = 632.5 Hz, snapped to 632.
    const auto expected = host->toNormalised (*cross1, "632", error);
    ASSERT_TRUE (expected.has_value()) << error;
    ASSERT_TRUE (window->drag ({ 703, 300 }, { 950, 300 }));
    host->pumpMessagesUntil ([&] { return std::abs (cross1->getValue() - *expected) <= 1e-5f; }, patience);
    EXPECT_NEAR (cross1->getValue(), *expected, 1e-5f);
}

TEST (EditorWindow, AScaleChosenInTheMenuResizesTheWindowAndStaysForTheNextOpening)
{
    if (! host::isDisplayAvailable())
        GTEST_SKIP() << "needs an X display; scripts/test.sh runs the tests under xvfb-run";

    // The menu opens below the scale button when the screen has room for it there.
    if (juce::Desktop::getInstance().getDisplays().getTotalBounds (false).getHeight() < 1200)
        GTEST_SKIP() << "needs a screen at least 1200 pixels high";

    auto host = createPreparedHost (48000.0, 256, 2);
    ASSERT_NE (host, nullptr);

    {
        auto window = openPainted (*host);
        ASSERT_NE (window, nullptr);
        EXPECT_EQ (window->getScreenBounds().getWidth(), 1900);

        // The "100%" footer item, then the menu's last item, "150%" (five items of the framework's
        // default height below the button). The menu opens below the window, so it shows once
        // that strip of the screen changes; the framework ignores clicks in its first 250 ms.
        const auto menuItem = juce::Rectangle<int> (0, 1083, 300, 20) + window->getScreenBounds().getPosition();
        const auto beforeMenu = host::grabScreenArea (menuItem);
        ASSERT_TRUE (window->click ({ 122, 979 }));
        ASSERT_TRUE (host->pumpMessagesUntil (
            [&] { return ! host::haveSamePixels (host::grabScreenArea (menuItem), beforeMenu); }, patience))
            << "no menu";
        host->pumpMessages (300);

        ASSERT_TRUE (window->click ({ 130, 1093 }));
        host->pumpMessagesUntil (
            [&]
            {
                const auto bounds = window->getScreenBounds();
                return bounds.getWidth() == 2850 && bounds.getHeight() == 1500;
            },
            patience);
        EXPECT_EQ (window->getScreenBounds().getWidth(), 2850);
        EXPECT_EQ (window->getScreenBounds().getHeight(), 1500);
    }

    host->pumpMessages (50);
    auto reopened = openPainted (*host);
    ASSERT_NE (reopened, nullptr);
    host->pumpMessagesUntil ([&] { return reopened->getScreenBounds().getWidth() == 2850; }, patience);
    EXPECT_EQ (reopened->getScreenBounds().getWidth(), 2850);
}

TEST (EditorWindow, ScreenshotShowsTheModulesEditor)
{
    const juce::TemporaryFile png (".png");
    const juce::StringArray screenshot { KORVALITH_HOST_EXE,
                                         "screenshot",
                                         "--plugin",
                                         getBundle().getFullPathName(),
                                         "--out",
                                         png.getFile().getFullPathName(),
                                         "--wait",
                                         "300" };
#if JUCE_WINDOWS
    // Wine's windows all go to the display the tests run on (scripts/test-windows.sh uses xvfb-run).
    if (! host::isDisplayAvailable())
        GTEST_SKIP() << "needs a display for Wine's windows (run under xvfb-run)";

    const auto command = screenshot;
#else
    // A virtual screen of its own, large enough for the window at any UI scale and 24 bits deep.
    if (! juce::File ("/usr/bin/xvfb-run").existsAsFile())
        GTEST_SKIP() << "needs xvfb-run (scripts/setup.sh installs it)";

    juce::StringArray command { "xvfb-run", "-a", "-s", "-screen 0 3000x1700x24" };
    command.addArray (screenshot);
#endif
    juce::ChildProcess process;
    ASSERT_TRUE (process.start (command));
    const auto output = process.readAllProcessOutput();
    ASSERT_TRUE (process.waitForProcessToFinish (60000));
    ASSERT_EQ (process.getExitCode(), 0u) << output;

    const auto image = juce::ImageFileFormat::loadFrom (png.getFile());
    ASSERT_TRUE (image.isValid());
    EXPECT_EQ (image.getWidth(), 1900);
    EXPECT_EQ (image.getHeight(), 1000);

    // Fills of the regions, drawn by the module in its own window.
    const std::tuple<const char*, int, int, juce::uint32> fills[] {
        { "header", 1000, 10, 0xffffff },    { "spectrum body", 10, 300, 0xf8f8f8 },
        { "column 0", 600, 700, 0xf2f2f2 },  { "column 1", 1200, 700, 0xf8f8f8 },
        { "column 2", 1850, 700, 0xf2f2f2 }, { "tab strip", 300, 945, 0xffffff },
        { "footer", 1000, 996, 0xe9e9e9 },
    };

    for (const auto& [region, x, y, colour] : fills)
        EXPECT_EQ (image.getPixelAt (x, y).getARGB() & 0xffffffu, colour) << region;
}

} // namespace
} // namespace korvalith::e2e
