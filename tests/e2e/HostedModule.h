#pragma once

#include "lib/PluginHost.h"

#include <gtest/gtest.h>

#include <memory>

namespace korvalith::e2e
{

/** The Korvalith bundle these tests load. */
[[nodiscard]] juce::File getBundle();

/** A fresh hosted instance of the module; fails the current test when it cannot be created. */
[[nodiscard]] std::unique_ptr<host::PluginHost> createHost();

/** A fresh instance with the settings applied, then prepared for the rate, block size and channel count. */
[[nodiscard]] std::unique_ptr<host::PluginHost>
createPreparedHost (double sampleRate, int blockSize, int numChannels,
                    const std::vector<host::ParameterSetting>& settings = {});

/**
    Expects output sample n to be input sample n - delay (0 before the start) bit for bit, for every
    channel and every n from firstSample on; reports the first mismatch only.
*/
void expectDelayedCopy (const juce::AudioBuffer<float>& input, const juce::AudioBuffer<float>& output, int delay,
                        int firstSample = 0);

/** Output and exit code of one run of the korvalith-host executable. */
struct HostRun
{
    juce::String output; // stdout and stderr
    int exitCode = -1;
};

/** Runs korvalith-host with these arguments (the bundle is passed with --plugin) and waits up to 30 s. */
[[nodiscard]] HostRun runHostExecutable (const juce::StringArray& arguments);

} // namespace korvalith::e2e
