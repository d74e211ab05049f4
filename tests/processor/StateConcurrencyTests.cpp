#include <gtest/gtest.h>

#include "tests/processor/StateTestSupport.h"

#include <atomic>
#include <cmath>
#include <map>
#include <thread>

using namespace stateTest;

namespace
{
constexpr int kRoundTrips = 150;

/** What a block saved during the run must show: the fixed parameter values, and properties
    that the writer thread actually wrote. Returns a description of the first problem, or empty. */
juce::String findProblem (const juce::MemoryBlock& block, const std::map<juce::String, juce::String>& fixedValues)
{
    const auto xml = xmlFromBlock (block);

    if (xml == nullptr || xml->getTagName() != "Parameters")
        return "unreadable block";

    int withValue = 0;

    for (auto* child : xml->getChildIterator())
    {
        if (! child->hasAttribute ("value"))
            continue;

        ++withValue;
        const auto found = fixedValues.find (child->getStringAttribute ("id"));

        if (found == fixedValues.end() || found->second != child->getStringAttribute ("value"))
            return "value of " + child->getStringAttribute ("id") + " changed to "
                   + child->getStringAttribute ("value");
    }

    if (withValue != KorvalithAudioProcessor::kNumParameters)
        return "only " + juce::String (withValue) + " parameter values";

    const auto band = xml->getIntAttribute ("selected_band_ui");

    if (xml->getIntAttribute ("korvalith_dyn_law") != 2 || band < 1 || band > 4)
        return "version or band lost";

    if (! xml->getStringAttribute ("preset_name").startsWith ("p")
        || ! xml->getStringAttribute ("custom_ir_path").startsWith ("/ir/")
        || xml->getDoubleAttribute ("ui_scale") < 1.0)
        return "a property lost";

    return {};
}
} // namespace

//==============================================================================
TEST (StateConcurrency, SaveAndRestoreBesidePropertyWritesAndProcessing)
{
    KorvalithAudioProcessor processor;
    processor.prepareToPlay (48000.0, 256);

    setValue (processor, "drive_1", 35.0f);
    setValue (processor, "mix_2", 80.0f);
    setValue (processor, "trim_in", 2.0f);
    processor.setSelectedBandUi (1);
    processor.setStateProperty ("preset_name", "p0");
    processor.setStateProperty ("custom_ir_path", "/ir/0");
    processor.setStateProperty ("ui_scale", 1.0);

    std::map<juce::String, juce::String> fixedValues;

    const auto initial = xmlFromBlock (save (processor));

    for (auto* child : initial->getChildIterator())
        fixedValues[child->getStringAttribute ("id")] = child->getStringAttribute ("value");

    ASSERT_EQ ((int) fixedValues.size(), KorvalithAudioProcessor::kNumParameters);

    std::atomic<bool> hostDone { false };
    std::atomic<int> problems { 0 };
    juce::String firstProblem; // written by the host thread only, read after it joined
    std::atomic<int> propertyWrites { 0 }, blocksProcessed { 0 };

    // The host saves and restores on a thread of its own: at least kRoundTrips times, and on
    // until the editor and the audio thread have each done their work at least once beside it
    // (on a loaded machine they may start late), within a minute.
    std::thread host (
        [&]
        {
            const auto deadline = juce::Time::getMillisecondCounterHiRes() + 60000.0;

            for (int i = 0; i < kRoundTrips
                            || ((propertyWrites.load() == 0 || blocksProcessed.load() == 0)
                                && juce::Time::getMillisecondCounterHiRes() < deadline);
                 ++i)
            {
                const auto block = save (processor);
                const auto problem = findProblem (block, fixedValues);

                if (problem.isNotEmpty() && problems.fetch_add (1) == 0)
                    firstProblem = problem;

                restore (processor, block);
            }

            hostDone = true;
        });

    // The editor writes tree properties on the message thread.
    std::thread editor (
        [&]
        {
            for (int i = 1; ! hostDone; ++i)
            {
                processor.setSelectedBandUi (1 + i % 4);
                processor.setStateProperty ("preset_name", "p" + juce::String (i));
                processor.setStateProperty ("custom_ir_path", "/ir/" + juce::String (i));
                processor.setStateProperty ("ui_scale", 1.0 + 0.25 * (i % 4));

                if (processor.getStateProperty ("preset_name").isVoid())
                    problems.fetch_add (1);

                propertyWrites.fetch_add (1);
            }
        });

    // The audio thread keeps processing.
    std::thread audio (
        [&]
        {
            juce::AudioBuffer<float> buffer (2, 256);
            juce::MidiBuffer midi;

            while (! hostDone)
            {
                for (int ch = 0; ch < 2; ++ch)
                    for (int n = 0; n < 256; ++n)
                        buffer.setSample (ch, n, 0.25f * std::sin (0.05f * (float) n));

                processor.processBlock (buffer, midi);
                blocksProcessed.fetch_add (1);
            }
        });

    host.join();
    editor.join();
    audio.join();

    EXPECT_EQ (problems.load(), 0) << firstProblem;
    EXPECT_GT (propertyWrites.load(), 0);
    EXPECT_GT (blocksProcessed.load(), 0);

    // Nothing lost: the parameters are as set, and the band agrees with its mirror.
    EXPECT_EQ (findProblem (save (processor), fixedValues), juce::String());
    EXPECT_EQ (processor.selectedBand.load(), (int) processor.getStateProperty ("selected_band_ui"));
    EXPECT_TRUE (allValuesFiniteAndInRange (processor));
}
