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
    /** MIDI notes played over every run (time in seconds from the start of the run, note
        number, velocity, length in seconds). */
    struct Note
    {
        double time, length;
        int number, velocity;
    };
    std::vector<Note> notes;
    /** The notes repeat with this period in seconds over the whole run (0: played once). */
    double notePeriod = 0.0;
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

/** One scenario measured on two modules: real-time factors of each and their ratio. */
struct BenchComparison
{
    juce::String name;
    BenchResult measured, other;
    /** Median over the runs of (measured / other) real-time factor, each pair taken back to back. */
    double medianSpeedUp = 0.0;
};

/**
    Loads a fresh instance, applies the scenario, warms it up for half a second of audio, then renders
    the musical test phrase in blocks run after run, timing each run in process CPU time. Message thread.
*/
[[nodiscard]] std::optional<BenchResult> runBenchScenario (const juce::File& bundle, const BenchScenario& scenario,
                                                           const BenchOptions& options, juce::String& error);

/**
    Measures a scenario on two modules in this process: prepares an instance of each, then
    alternates their runs (this one, the other, this one, ...) so that load on the machine falls on
    both alike. Message thread.
*/
[[nodiscard]] std::optional<BenchComparison> compareBenchScenario (const juce::File& bundle,
                                                                   const juce::File& otherBundle,
                                                                   const BenchScenario& scenario,
                                                                   const BenchOptions& options, juce::String& error);

} // namespace korvalith::host
