#include "lib/Bench.h"

#include "lib/TestSignals.h"

#include <algorithm>
#include <ctime>

namespace korvalith::host
{

namespace
{
[[nodiscard]] double processCpuSeconds() noexcept
{
    timespec now {};
    clock_gettime (CLOCK_PROCESS_CPUTIME_ID, &now);
    return (double) now.tv_sec + 1.0e-9 * (double) now.tv_nsec;
}

[[nodiscard]] double median (std::vector<double> values)
{
    if (values.empty())
        return 0.0;

    std::sort (values.begin(), values.end());
    const auto middle = values.size() / 2;
    return values.size() % 2 == 1 ? values[middle] : 0.5 * (values[middle - 1] + values[middle]);
}

/** Processes the whole buffer in place, block by block. */
void processInBlocks (PluginHost& host, juce::AudioBuffer<float>& audio, juce::MidiBuffer& midi)
{
    for (int start = 0; start < audio.getNumSamples(); start += host.getBlockSize())
    {
        const auto count = juce::jmin (host.getBlockSize(), audio.getNumSamples() - start);
        juce::AudioBuffer<float> block (audio.getArrayOfWritePointers(), audio.getNumChannels(), start, count);
        host.processBlock (block, midi);
    }
}
} // namespace

const std::vector<BenchScenario>& getBenchScenarios()
{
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

    const char* characters[] = { "Hard Clip", "Warm Tape", "Tube", "Wavefolder", "GuitarBoost1", "Amp2" };
    const char* characterTags[] = { "hardclip", "tape", "tube", "fold", "boost", "amp2" };
    const char* oversampling[] = { "Off", "IIR 8x", "FIR 8x" };
    const char* oversamplingTags[] = { "off", "iir8x", "fir8x" };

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
    static const std::vector<BenchScenario> all = []
    {
        auto scenarios = getBenchScenarios();
        for (auto& scenario : makeGridScenarios())
            scenarios.push_back (std::move (scenario));
        return scenarios;
    }();

    return all;
}

const BenchScenario* findBenchScenario (const juce::String& name)
{
    for (const auto& scenario : getAllBenchScenarios())
        if (scenario.name == name)
            return &scenario;

    return nullptr;
}

std::optional<BenchResult> runBenchScenario (const juce::File& bundle, const BenchScenario& scenario,
                                             const BenchOptions& options, juce::String& error)
{
    auto host = PluginHost::create (bundle, error);
    if (host == nullptr || ! host->applySettings (scenario.settings, error)
        || ! host->prepare (options.sampleRate, options.blockSize, options.numChannels, error))
    {
        return std::nullopt;
    }

    SignalSpec spec;
    spec.kind = SignalKind::phrase;
    spec.sampleRate = options.sampleRate;
    spec.numChannels = options.numChannels;
    spec.numSamples = juce::jmax (1, (int) std::lround (options.secondsPerRun * options.sampleRate));
    const auto signal = makeTestSignal (spec);

    juce::AudioBuffer<float> work;
    juce::MidiBuffer midi;

    // Warm-up: caches fill and anything the plug-in fades in settles.
    work.makeCopyOf (signal);
    work.setSize (work.getNumChannels(), juce::jmin (work.getNumSamples(), (int) (0.5 * options.sampleRate)), true);
    processInBlocks (*host, work, midi);
    host->pumpMessages (20);

    BenchResult result;
    result.name = scenario.name;

    for (int run = 0; run < juce::jmax (1, options.runs); ++run)
    {
        work.makeCopyOf (signal, true);

        const auto start = processCpuSeconds();
        processInBlocks (*host, work, midi);
        const auto elapsed = processCpuSeconds() - start;

        result.realTimeFactors.push_back (elapsed > 0.0 ? (double) spec.numSamples / options.sampleRate / elapsed
                                                        : 0.0);
    }

    result.medianRealTimeFactor = median (result.realTimeFactors);
    return result;
}

} // namespace korvalith::host
