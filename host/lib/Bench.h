#pragma once

#include "lib/PluginHost.h"

#include <vector>

namespace korvalith::host
{

/** A named processing scenario: parameter settings applied to a fresh instance before measuring. */
struct BenchScenario
{
    juce::String name;
    juce::String description;
    std::vector<ParameterSetting> settings;
};

/** The named scenarios run by default; add a row to measure another configuration. */
[[nodiscard]] const std::vector<BenchScenario>& getBenchScenarios();

/** The default scenarios followed by the grids (character x oversampling, bands x slope), which
    run when named or with --all. */
[[nodiscard]] const std::vector<BenchScenario>& getAllBenchScenarios();

/** The scenario with this name, or null. */
[[nodiscard]] const BenchScenario* findBenchScenario (const juce::String& name);

/** How a scenario is measured. */
struct BenchOptions
{
    double sampleRate = 48000.0;
    int blockSize = 512;
    int numChannels = 2;
    double secondsPerRun = 5.0; // audio rendered per run
    int runs = 5;               // the median of these is reported
};

/** One scenario's measurement: real-time factors (seconds of audio per CPU second) per run and their median. */
struct BenchResult
{
    juce::String name;
    std::vector<double> realTimeFactors;
    double medianRealTimeFactor = 0.0;
};

/**
    Loads a fresh instance, applies the scenario, warms it up for half a second of audio, then renders
    the musical test phrase in blocks run after run, timing each run in process CPU time. Message thread.
*/
[[nodiscard]] std::optional<BenchResult> runBenchScenario (const juce::File& bundle, const BenchScenario& scenario,
                                                           const BenchOptions& options, juce::String& error);

} // namespace korvalith::host
