// Audio through the hosted module: pass-through, host bypass, the lookahead latency and the tail.

#include "e2e/HostedModule.h"
#include "lib/ModuleInfo.h"
#include "lib/TestSignals.h"

#include <cmath>

namespace korvalith::e2e
{
namespace
{

using host::SignalKind;

/** Saturation and input filters off: nothing in the chain may touch the signal. */
const std::vector<host::ParameterSetting> chainOff { { "sat_on", "0" }, { "filters_on", "0" } };

/** The harmonic split engaged on a fixed fundamental with a 50 ms lookahead. */
const std::vector<host::ParameterSetting> lookahead50ms {
    { "harmonic_lock", "1" },  { "harmonic_source", "0" },     { "bands", "3" },
    { "crossover_mode", "0" }, { "harmonic_lookahead", "50" },
};

std::vector<host::ParameterSetting> operator+ (std::vector<host::ParameterSetting> a,
                                               const std::vector<host::ParameterSetting>& b)
{
    a.insert (a.end(), b.begin(), b.end());
    return a;
}

juce::AudioBuffer<float> makeSignal (SignalKind kind, double rate, int channels, double seconds)
{
    host::SignalSpec spec;
    spec.kind = kind;
    spec.sampleRate = rate;
    spec.numChannels = channels;
    spec.numSamples = (int) std::lround (seconds * rate);
    spec.frequency = 441.0;
    return host::makeTestSignal (spec);
}

struct PassThroughCase
{
    const char* name;
    double rate;
    int blockSize;
    int channels;
    SignalKind signal;
};

TEST (HostedProcessing, OutputEqualsInputWithSaturationAndFiltersOff)
{
    const PassThroughCase cases[] {
        { "stereo noise, 48 kHz, 512", 48000.0, 512, 2, SignalKind::noise },
        { "mono phrase, 44.1 kHz, 64", 44100.0, 64, 1, SignalKind::phrase },
        { "stereo sweep, 96 kHz, odd block 1000", 96000.0, 1000, 2, SignalKind::sweep },
        { "stereo impulse, 48 kHz, 1", 48000.0, 1, 2, SignalKind::impulse },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        auto host = createPreparedHost (c.rate, c.blockSize, c.channels, chainOff);
        ASSERT_NE (host, nullptr);

        const auto input = makeSignal (c.signal, c.rate, c.channels, c.blockSize == 1 ? 0.05 : 0.5);
        const auto output = host->render (input);

        EXPECT_EQ (host->waitForLatency (0, 100), 0);
        expectDelayedCopy (input, output, 0);
    }
}

struct BypassCase
{
    const char* name;
    std::vector<host::ParameterSetting> settings;
    int expectedLatency;
};

TEST (HostedProcessing, HostBypassOutputsTheInputDelayedByTheReportedLatency)
{
    // Settings that would change the sound, so that the bypass has something to bypass.
    const std::vector<host::ParameterSetting> coloured { { "trim_in", "-6" }, { "drive_1", "80" }, { "byps", "1" } };

    const BypassCase cases[] {
        { "no latency", coloured, 0 },
        { "50 ms lookahead", coloured + lookahead50ms, 4800 },
    };

    constexpr double rate = 48000.0;

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        auto host = createPreparedHost (rate, 512, 2, c.settings);
        ASSERT_NE (host, nullptr);

        const auto input = makeSignal (SignalKind::noise, rate, 2, 0.5);
        const auto output = host->render (input);
        const auto latency = host->waitForLatency (c.expectedLatency);
        EXPECT_EQ (latency, c.expectedLatency);

        // Skip the first 100 ms: the bypass crossfade (30 ms) and the lookahead crossfade (12 ms) settle there.
        expectDelayedCopy (input, output, latency, (int) (0.1 * rate));
    }
}

struct LookaheadCase
{
    const char* name;
    bool switchedOnWhileProcessing;
};

TEST (HostedProcessing, LookaheadIsReportedAsLatencyAndDelaysTheOutput)
{
    constexpr double rate = 48000.0;
    constexpr int block = 512;

    // Any lookahead delays the audio by the whole 100 ms window (the splits then read the fundamental
    // 50 ms ahead): 4800 samples at 48 kHz.
    const auto expected = (int) std::lround (0.1 * rate);

    const LookaheadCase cases[] {
        { "set before preparation", false },
        { "switched on while processing", true },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        auto host =
            createPreparedHost (rate, block, 2, c.switchedOnWhileProcessing ? chainOff : lookahead50ms + chainOff);
        ASSERT_NE (host, nullptr);

        int firstCompared = 0;

        if (c.switchedOnWhileProcessing)
        {
            EXPECT_EQ (host->waitForLatency (0, 100), 0);
            juce::String error;
            ASSERT_TRUE (host->applySettings (lookahead50ms, error)) << error;

            // The delay crossfades in over 12 ms (576 samples, rounded up to whole blocks here); from
            // its end the output is the delay line alone.
            firstCompared = (int) std::ceil (0.012 * rate / block) * block;
        }
        else
        {
            // Preparation starts at the full delay and reports it at once.
            EXPECT_EQ (host->waitForLatency (expected), expected);
        }

        const auto input = makeSignal (SignalKind::noise, rate, 2, 0.25);
        ASSERT_GT (input.getNumSamples(), 2 * expected);
        const auto output = host->render (input);

        // Reported once the crossfade to the new delay has ended, through the message loop.
        EXPECT_EQ (host->waitForLatency (expected), expected);

        // Silence until the delay has filled, then the input 4800 samples late.
        expectDelayedCopy (input, output, expected, firstCompared);
    }
}

struct TailCase
{
    const char* name;
    double rate;
    std::vector<host::ParameterSetting> settings;
    int latency;
};

TEST (HostedProcessing, TailIsTheLatencyPlus8192SamplesPlus50ms)
{
    const TailCase cases[] {
        { "48 kHz", 48000.0, {}, 0 },
        { "96 kHz", 96000.0, {}, 0 },
        { "48 kHz with 50 ms lookahead", 48000.0, lookahead50ms, 4800 },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        auto host = createPreparedHost (c.rate, 512, 2, c.settings);
        ASSERT_NE (host, nullptr);

        const auto input = makeSignal (SignalKind::silence, c.rate, 2, 0.1);
        [[maybe_unused]] const auto output = host->render (input);
        ASSERT_EQ (host->waitForLatency (c.latency), c.latency);

        // The module reports whole samples: (latency + 8192) / rate + 0.05 s, times the rate, rounded.
        const auto expectedSamples = c.latency + 8192 + (int) std::lround (0.05 * c.rate);
        EXPECT_EQ (host::getRawTailSamples (host->getInstance()), (juce::uint32) expectedSamples);
        EXPECT_NEAR (host->getInstance().getTailLengthSeconds(), expectedSamples / c.rate, 1.0e-12);
    }
}

TEST (HostedProcessing, TailBeforePreparationUsesTheClientsDefaultRate)
{
    // The VST3 client sets up 44.1 kHz when the component initialises, so through VST3 the rate is
    // never unknown: an unprepared instance reports 8192 samples plus 50 ms at 44.1 kHz.
    auto host = createHost();
    ASSERT_NE (host, nullptr);
    EXPECT_EQ (host::getRawTailSamples (host->getInstance()), (juce::uint32) (8192 + 2205));
}

} // namespace
} // namespace korvalith::e2e
