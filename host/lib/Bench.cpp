/*
 * Defines the benchmark scenarios and times a hosted module on them. Each scenario is a list of
 * parameter settings, plus optional MIDI notes that repeat. ScenarioRunner loads an instance,
 * applies the settings and prepares it, builds the test phrase and its MIDI once, then renders
 * that phrase block by block against a CPU clock. runBenchScenario reports the real-time factor of
 * each run and their median. compareBenchScenario interleaves the runs of two modules on one
 * scenario to give a median speed-up.
 */
#include "lib/Bench.h"

#include "lib/TestSignals.h"

#include <algorithm>
#include <ctime>
#include <memory>

namespace korvalith::host
{

namespace
{
[[nodiscard]] double processCpuSeconds() noexcept
{
#if JUCE_WINDOWS
    // Windows counts process CPU time in scheduler ticks (and Wine in coarser steps still), too
    // coarse for runs of a tenth of a second: the one processing thread's wall-clock time stands in.
    return juce::Time::getMillisecondCounterHiRes() * 1.0e-3;
#else
    // Here the clock counts CPU time used by all threads of this process, so time the machine
    // spends on other work is not charged to the run.
    timespec now {};
    clock_gettime (CLOCK_PROCESS_CPUTIME_ID, &now);
    return (double) now.tv_sec + 1.0e-9 * (double) now.tv_nsec;
#endif
}

// Takes the vector by value, so sorting leaves the caller's order alone. {3, 1, 2} gives 2; with
// an even count the two middle values are averaged, so {4, 1, 3, 2} gives 2.5. An empty vector
// gives 0.
[[nodiscard]] double median (std::vector<double> values)
{
    if (values.empty())
        return 0.0;

    std::sort (values.begin(), values.end());
    const auto middle = values.size() / 2;
    return values.size() % 2 == 1 ? values[middle] : 0.5 * (values[middle - 1] + values[middle]);
}
} // namespace

const std::vector<BenchScenario>& getBenchScenarios()
{
    // Built on the first call and returned by reference after that. Rows with notes list each note
    // as time, length, note number and velocity, then a period of 2 s, so the four notes repeat
    // every two seconds.
    static const std::vector<BenchScenario> scenarios {
        { "default", "every parameter at its default", {} },
        { "dry", "saturation and filters off", { { "sat_on", "0" }, { "filters_on", "0" } } },
        { "drive", "three bands driven at 50 %", { { "drive_1", "50" }, { "drive_2", "50" }, { "drive_3", "50" } } },
        { "iir8x",
          "three driven bands, IIR 8x oversampling",
          { { "drive_1", "50" }, { "drive_2", "50" }, { "drive_3", "50" }, { "high_quality", "IIR 8x" } } },
        { "fir8x",
          "three driven bands, FIR 8x oversampling",
          { { "drive_1", "50" }, { "drive_2", "50" }, { "drive_3", "50" }, { "high_quality", "FIR 8x" } } },
        { "linear_phase", "linear-phase crossover", { { "crossover_mode", "Linear Phase" } } },
        { "harmonic",
          "splits follow the tracked fundamental, 50 ms lookahead",
          { { "harmonic_lock", "1" }, { "harmonic_lookahead", "50" } } },
        { "guitar_ir", "guitar impulse response on", { { "guitar_on", "1" } } },
        { "amp2",
          "three Amp2 bands at drive 70",
          { { "mode_1", "Amp2" },
            { "mode_2", "Amp2" },
            { "mode_3", "Amp2" },
            { "drive_1", "70" },
            { "drive_2", "70" },
            { "drive_3", "70" } } },
        { "iir8x_default", "every parameter at its default, IIR 8x oversampling", { { "high_quality", "IIR 8x" } } },
        { "fir8x_default", "every parameter at its default, FIR 8x oversampling", { { "high_quality", "FIR 8x" } } },
        { "tube_fir8x",
          "three Tube bands at drive 50, FIR 8x oversampling",
          { { "mode_1", "Tube" },
            { "mode_2", "Tube" },
            { "mode_3", "Tube" },
            { "drive_1", "50" },
            { "drive_2", "50" },
            { "drive_3", "50" },
            { "high_quality", "FIR 8x" } } },
        { "harmonic_midi",
          "splits follow MIDI notes (A2 C3 E3 A3 every half second)",
          { { "harmonic_lock", "1" }, { "harmonic_source", "MIDI" } },
          { { 0.0, 0.45, 45, 100 }, { 0.5, 0.45, 48, 100 }, { 1.0, 0.45, 52, 100 }, { 1.5, 0.45, 57, 100 } },
          2.0 },
        { "harmonic_bias",
          "splits and the bias oscillator follow MIDI notes (as harmonic_midi), harmonic bias at 50 %",
          { { "harmonic_lock", "1" }, { "harmonic_source", "MIDI" }, { "harmonic_bias", "50" } },
          { { 0.0, 0.45, 45, 100 }, { 0.5, 0.45, 48, 100 }, { 1.0, 0.45, 52, 100 }, { 1.5, 0.45, 57, 100 } },
          2.0 },
    };

    return scenarios;
}

namespace
{
/** Every character, with each oversampling mode, on three bands driven at 50 %; then every band
    count at every slope with driven bands. */
std::vector<BenchScenario> makeGridScenarios()
{
    std::vector<BenchScenario> grid;

    // The character and tag arrays run in parallel, as do the oversampling ones. For example c = 2
    // and o = 2 give the name "tube_fir8x" with mode "Tube" and "FIR 8x".
    const char* characters[] = { "Hard Clip", "Warm Tape", "Tube", "Wavefolder", "GuitarBoost1", "Amp2" };
    const char* characterTags[] = { "hardclip", "tape", "tube", "fold", "boost", "amp2" };
    const char* oversampling[] = { "Off", "IIR 8x", "FIR 8x" };
    const char* oversamplingTags[] = { "off", "iir8x", "fir8x" };

    // Six characters by three oversampling modes give 18 scenarios; the loop below adds 15 more.
    for (int c = 0; c < 6; ++c)
        for (int o = 0; o < 3; ++o)
        {
            BenchScenario scenario { juce::String (characterTags[c]) + "_" + oversamplingTags[o],
                                     juce::String (characters[c]) + " on three bands at drive 50, oversampling "
                                         + oversampling[o],
                                     { { "high_quality", oversampling[o] } } };
            for (int band = 1; band <= 3; ++band)
            {
                scenario.settings.push_back ({ "mode_" + juce::String (band), characters[c] });
                scenario.settings.push_back ({ "drive_" + juce::String (band), "50" });
            }
            grid.push_back (std::move (scenario));
        }

    const char* slopeTags[] = { "6db", "12db", "24db", "36db", "48db" };
    // The band count runs from 1 to 3 and the slope index from 0 to 4, set on both slope_1 and
    // slope_2. Only bands 1 up to the count get drive 30, so "bands2_24db" drives bands 1 and 2.
    for (int bands = 1; bands <= 3; ++bands)
        for (int slope = 0; slope < 5; ++slope)
        {
            BenchScenario scenario { "bands" + juce::String (bands) + "_" + slopeTags[slope],
                                     "bands " + juce::String (bands) + " (all driven), both splits at "
                                         + slopeTags[slope],
                                     { { "bands", juce::String (bands) },
                                       { "slope_1", juce::String (slope) },
                                       { "slope_2", juce::String (slope) } } };
            for (int band = 1; band <= bands; ++band)
                scenario.settings.push_back ({ "drive_" + juce::String (band), "30" });
            grid.push_back (std::move (scenario));
        }

    return grid;
}
} // namespace

const std::vector<BenchScenario>& getAllBenchScenarios()
{
    // Runs once; the default list is copied and the grid is appended after it, so the default
    // scenarios keep their places at the front.
    static const std::vector<BenchScenario> all = []
    {
        auto scenarios = getBenchScenarios();
        for (auto& scenario : makeGridScenarios())
            scenarios.push_back (std::move (scenario));
        return scenarios;
    }();

    return all;
}

// A linear search in which the first matching name wins. Both lists make "tube_fir8x", so the
// default row is the one returned. The pointer refers into the static list and stays valid.
const BenchScenario* findBenchScenario (const juce::String& name)
{
    for (const auto& scenario : getAllBenchScenarios())
        if (scenario.name == name)
            return &scenario;

    return nullptr;
}

namespace
{
/** One prepared instance of a module with the scenario applied, its input and its MIDI, ready to be timed. */
class ScenarioRunner
{
public:
    static std::unique_ptr<ScenarioRunner> create (const juce::File& bundle, const BenchScenario& scenario,
                                                   const BenchOptions& options, juce::String& error)
    {
        auto host = PluginHost::create (bundle, error);
        // Short-circuit order: settings are applied before prepare, and the first step to fail
        // leaves its text in error. The partly set-up host is then released.
        if (host == nullptr || ! host->applySettings (scenario.settings, error)
            || ! host->prepare (options.sampleRate, options.blockSize, options.numChannels, error))
        {
            return nullptr;
        }

        return std::unique_ptr<ScenarioRunner> (new ScenarioRunner (std::move (host), scenario, options));
    }

    /** Renders half a second so that caches fill and whatever the plug-in fades in settles. */
    void warmUp()
    {
        work.makeCopyOf (signal);
        // Copies the signal, then trims the copy to at most half a second while keeping its start
        // (24000 samples at 48 kHz).
        work.setSize (work.getNumChannels(), juce::jmin (work.getNumSamples(), (int) (0.5 * sampleRate)), true);
        processInBlocks (work);
        host->pumpMessages (20);
    }

    /** One timed run over the whole signal: its real-time factor. */
    double timeOneRun()
    {
        // Restores the full input for each run, reusing the buffer's memory where it can, so every
        // run processes the same phrase and not the previous run's output.
        work.makeCopyOf (signal, true);

        const auto start = processCpuSeconds();
        processInBlocks (work);
        const auto elapsed = processCpuSeconds() - start;

        // Seconds of audio divided by seconds measured: 5 s rendered in 0.25 s gives 20. A zero
        // reading gives 0 instead of a division by zero.
        return elapsed > 0.0 ? (double) signal.getNumSamples() / sampleRate / elapsed : 0.0;
    }

private:
    ScenarioRunner (std::unique_ptr<PluginHost> hostToUse, const BenchScenario& scenario, const BenchOptions& options)
        : host (std::move (hostToUse))
        , sampleRate (options.sampleRate)
    {
        SignalSpec spec;
        spec.kind = SignalKind::phrase;
        spec.sampleRate = options.sampleRate;
        spec.numChannels = options.numChannels;
        spec.numSamples = juce::jmax (1, (int) std::lround (options.secondsPerRun * options.sampleRate));
        signal = makeTestSignal (spec);

        const auto seconds = (double) spec.numSamples / options.sampleRate;
        // Without a period the step is longer than the run, so the loop below plays the notes
        // once, at offset 0.
        const auto period = scenario.notePeriod > 0.0 ? scenario.notePeriod : seconds + 1.0;

        // Repeats the notes every period and drops any that start at or after the end of the run.
        // With a 5 s run and a period of 2, offsets 0, 2 and 4 play; at offset 4 only the notes at
        // 4.0 s and 4.5 s fit.
        for (double offset = 0.0; offset < seconds; offset += period)
            for (const auto& note : scenario.notes)
                if (offset + note.time < seconds)
                    addNote (midi, options.sampleRate, offset + note.time, note.number, note.velocity, note.length);

        // Reserves space once, so clearing and refilling the per-block events during timed runs
        // need not grow the buffer up to that many bytes.
        blockMidi.ensureSize (4096);
    }

    /** Processes the whole buffer in place, block by block, with the MIDI events that fall in each block. */
    void processInBlocks (juce::AudioBuffer<float>& audio)
    {
        for (int start = 0; start < audio.getNumSamples(); start += host->getBlockSize())
        {
            const auto count = juce::jmin (host->getBlockSize(), audio.getNumSamples() - start);
            // A buffer over the same channel memory, starting at the block's first sample, so
            // processing writes straight into audio without a copy.
            juce::AudioBuffer<float> block (audio.getArrayOfWritePointers(), audio.getNumChannels(), start, count);
            blockMidi.clear();
            // Takes the events in [start, start + count) and shifts them by -start so their times
            // are relative to the block. For example, an event at 1100 in the block starting at
            // 1024 lands at 76.
            blockMidi.addEvents (midi, start, count, -start);
            host->processBlock (block, blockMidi);
        }
    }

    std::unique_ptr<PluginHost> host;
    double sampleRate;
    juce::AudioBuffer<float> signal, work;
    juce::MidiBuffer midi, blockMidi;
};
} // namespace

std::optional<BenchResult> runBenchScenario (const juce::File& bundle, const BenchScenario& scenario,
                                             const BenchOptions& options, juce::String& error)
{
    auto runner = ScenarioRunner::create (bundle, scenario, options, error);
    if (runner == nullptr)
        return std::nullopt;

    runner->warmUp();

    BenchResult result;
    result.name = scenario.name;

    for (int run = 0; run < juce::jmax (1, options.runs); ++run)
        result.realTimeFactors.push_back (runner->timeOneRun());

    result.medianRealTimeFactor = median (result.realTimeFactors);
    return result;
}

std::optional<BenchComparison> compareBenchScenario (const juce::File& bundle, const juce::File& otherBundle,
                                                     const BenchScenario& scenario, const BenchOptions& options,
                                                     juce::String& error)
{
    auto runner = ScenarioRunner::create (bundle, scenario, options, error);
    if (runner == nullptr)
        return std::nullopt;

    auto otherRunner = ScenarioRunner::create (otherBundle, scenario, options, error);
    if (otherRunner == nullptr)
    {
        // Puts the second module's file name in front of its error, so the caller can tell which
        // of the two failed.
        error = otherBundle.getFileName() + ": " + error;
        return std::nullopt;
    }

    runner->warmUp();
    otherRunner->warmUp();

    BenchComparison comparison;
    comparison.name = scenario.name;
    comparison.measured.name = comparison.other.name = scenario.name;
    std::vector<double> ratios;

    for (int run = 0; run < juce::jmax (1, options.runs); ++run)
    {
        // Alternate which module goes first, so neither always runs on a warmer or cooler machine.
        const auto thisFirst = run % 2 == 0;
        // Even runs time this module first and odd runs the other; mine and theirs then sort the
        // two timings back to their owners.
        const auto first = (thisFirst ? runner : otherRunner)->timeOneRun();
        const auto second = (thisFirst ? otherRunner : runner)->timeOneRun();
        const auto mine = thisFirst ? first : second;
        const auto theirs = thisFirst ? second : first;

        comparison.measured.realTimeFactors.push_back (mine);
        comparison.other.realTimeFactors.push_back (theirs);
        // 20 against 10 gives 2, meaning this module rendered twice as fast; a zero reading for
        // the other module gives 0.
        ratios.push_back (theirs > 0.0 ? mine / theirs : 0.0);
    }

    comparison.measured.medianRealTimeFactor = median (comparison.measured.realTimeFactors);
    comparison.other.medianRealTimeFactor = median (comparison.other.realTimeFactors);
    // The median of the per-run ratios, not the ratio of the two medians, so each ratio compares
    // one back-to-back pair.
    comparison.medianSpeedUp = median (ratios);
    return comparison;
}

} // namespace korvalith::host
