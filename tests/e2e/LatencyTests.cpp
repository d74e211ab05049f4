// The latency the module reports, seen through the VST3 host: a table of settings and the delay
// each must report, checked against the audio with the module's own bypass, the host's bypass and
// no bypass at all.

#include "e2e/HostedModule.h"
#include "lib/ModuleInfo.h"

#include <juce_dsp/juce_dsp.h>

#include <cmath>
#include <functional>

namespace korvalith::e2e
{
namespace
{

using Settings = std::vector<host::ParameterSetting>;

Settings operator+ (Settings a, const Settings& b)
{
    a.insert (a.end(), b.begin(), b.end());
    return a;
}

/** The delay of one of the module's band oversamplers: eight times, integer latency, at full quality. */
int oversamplerLatency (juce::dsp::Oversampling<float>::FilterType type)
{
    juce::dsp::Oversampling<float> oversampler (2, 3, type, true, true);
    oversampler.initProcessing (512);
    return (int) std::lround (oversampler.getLatencyInSamples());
}

int iirLatency (double)
{
    return oversamplerLatency (juce::dsp::Oversampling<float>::filterHalfBandPolyphaseIIR);
}

int firLatency (double)
{
    return oversamplerLatency (juce::dsp::Oversampling<float>::filterHalfBandFIREquiripple);
}

/** The harmonic lookahead delays the whole input by its 100 ms window. */
int lookaheadLatency (double rate)
{
    return (int) std::lround (0.1 * rate);
}

const Settings iir { { "high_quality", "IIR 8x" } };
const Settings fir { { "high_quality", "FIR 8x" } };
const Settings lookahead {
    { "harmonic_lock", "1" }, { "harmonic_source", "Manual" }, { "bands", "3" }, { "harmonic_lookahead", "50" }
};

/** The guitar section's delay: the peak of its factory impulse (sample 30 of the cabinet's,
    sample 1 of the DI's, at 44.1 kHz) at the processing rate. */
int cabinetLatency (double rate)
{
    return (int) std::lround (30.0 * rate / 44100.0);
}

int directInputLatency (double rate)
{
    return (int) std::lround (1.0 * rate / 44100.0);
}

const Settings cabinet { { "guitar_on", "1" }, { "guitar_ir", "0" } };
const Settings directInput { { "guitar_on", "1" }, { "guitar_ir", "1" } };

/** Settings that colour the sound, so a bypass has something to bypass. */
const Settings coloured { { "trim_in", "-6" }, { "drive_1", "80" }, { "mode_1", "Hard Clip" } };

/** Nothing in the chain touches the signal, whatever delays it. */
const Settings transparent { { "sat_on", "0" }, { "filters_on", "0" } };

/**
    One row of the latency table: the settings and the latency they must report, as a sum of parts
    (each a function of the sample rate). Rows for further delaying sections are added here.
*/
struct LatencyRow
{
    const char* name;
    Settings settings;
    std::vector<std::function<int (double)>> parts;
    bool colours = false; /**< The row's own settings change the sound: only the bypasses give a delayed copy. */

    [[nodiscard]] int expected (double rate) const
    {
        int sum = 0;
        for (const auto& part : parts)
            sum += part (rate);
        return sum;
    }
};

const std::vector<LatencyRow>& latencyTable()
{
    static const std::vector<LatencyRow> rows {
        { "defaults", {}, {} },
        { "IIR 8x", iir, { iirLatency } },
        { "FIR 8x", fir, { firLatency } },
        { "lookahead", lookahead, { lookaheadLatency } },
        { "IIR 8x + lookahead", iir + lookahead, { iirLatency, lookaheadLatency } },
        { "FIR 8x + lookahead", fir + lookahead, { firLatency, lookaheadLatency } },
        { "cabinet impulse", cabinet, { cabinetLatency }, true },
        { "DI impulse", directInput, { directInputLatency }, true },
        { "FIR 8x + cabinet impulse", fir + cabinet, { firLatency, cabinetLatency }, true },
    };
    return rows;
}

struct BypassVariant
{
    const char* name;
    Settings settings;
    int settleMilliseconds; // the output is compared from here on
};

/** A few impulses, the first after every fade that the variants start with. */
juce::AudioBuffer<float> makeImpulses (double rate)
{
    juce::AudioBuffer<float> signal (2, (int) std::lround (0.6 * rate));
    signal.clear();

    for (const double seconds : { 0.15, 0.3, 0.45 })
        for (int channel = 0; channel < 2; ++channel)
            signal.setSample (channel, (int) std::lround (seconds * rate), channel == 0 ? 0.5f : -0.25f);

    return signal;
}

TEST (HostedLatency, EachRowReportsItsDelayAndTheAudioArrivesExactlyThen)
{
    // With the chain transparent the whole output is the input delayed; with either bypass the
    // output is the untouched input delayed by the same amount, even when the chain colours it.
    // The host's bypass fades in over 30 ms after the first block, so its comparison starts later.
    const BypassVariant variants[] {
        { "no bypass", transparent, 0 },
        { "global_bypass", coloured + Settings { { "global_bypass", "1" } }, 0 },
        { "host bypass", coloured + Settings { { "byps", "1" } }, 100 },
    };

    for (const double rate : { 44100.0, 48000.0 })
    {
        for (const auto& row : latencyTable())
        {
            for (const auto& variant : variants)
            {
                // Without a bypass only a row that leaves the sound alone gives a delayed copy.
                if (row.colours && &variant == &variants[0])
                    continue;

                SCOPED_TRACE (juce::String (rate) + " Hz, " + row.name + ", " + variant.name);
                const int expected = row.expected (rate);

                auto host = createPreparedHost (rate, 512, 2, variant.settings + row.settings);
                ASSERT_NE (host, nullptr);
                EXPECT_EQ (host->waitForLatency (expected), expected) << "reported at preparation";

                const auto input = makeImpulses (rate);
                const auto output = host->render (input);

                EXPECT_EQ (host->waitForLatency (expected), expected) << "still reported after processing";
                expectDelayedCopy (input, output, expected,
                                   (int) std::lround (variant.settleMilliseconds * 0.001 * rate));
            }
        }
    }
}

TEST (HostedLatency, AtTheHighestRateTheReportStillMatchesTheAudio)
{
    // 192 kHz: the lookahead alone is 19200 samples, beyond the chain's own compensation lines;
    // the report still equals the real delay.
    constexpr double rate = 192000.0;
    const LatencyRow rows[] {
        { "FIR 8x + lookahead", fir + lookahead, { firLatency, lookaheadLatency } },
        { "IIR 8x", iir, { iirLatency } },
    };

    for (const auto& row : rows)
    {
        SCOPED_TRACE (row.name);
        const int expected = row.expected (rate);
        auto host = createPreparedHost (rate, 1024, 2, transparent + row.settings);
        ASSERT_NE (host, nullptr);

        const auto input = makeImpulses (rate);
        const auto output = host->render (input);
        EXPECT_EQ (host->waitForLatency (expected), expected);
        expectDelayedCopy (input, output, expected);
    }
}

TEST (HostedLatency, SwitchingWhileProcessingReportsTheNewDelayAndTheTailFollows)
{
    constexpr double rate = 48000.0;
    const int expected = firLatency (rate);

    auto host = createPreparedHost (rate, 256, 2, transparent);
    ASSERT_NE (host, nullptr);
    ASSERT_EQ (host->waitForLatency (0, 100), 0);

    juce::String error;
    ASSERT_TRUE (host->setParameter ("high_quality", "FIR 8x", error)) << error;

    const auto input = makeImpulses (rate);
    const auto output = host->render (input);
    EXPECT_EQ (host->waitForLatency (expected), expected);

    // The delay lines fade for 20 ms; the first impulse comes well after that.
    expectDelayedCopy (input, output, expected, (int) (0.1 * rate));

    // The tail is the latency plus 8192 samples plus 50 ms, in whole samples.
    EXPECT_NEAR (host->getInstance().getTailLengthSeconds(), (expected + 8192) / rate + 0.05, 1.0 / rate);
}

TEST (HostedPrograms, OneProgramNamedDefaultThatChangesNothing)
{
    auto host = createPreparedHost (48000.0, 512, 2, { { "drive_1", "42" } });
    ASSERT_NE (host, nullptr);

    // The program list as the VST3 validator reads it: one program, with a name.
    const auto names = host::getProgramListNames (host->getInstance());
    ASSERT_TRUE (names.has_value());
    EXPECT_EQ (*names, juce::StringArray ("Default"));

    // JUCE's client adds no program-change parameter for a single program, so a host has nothing
    // to switch, and the state stays as it is.
    const auto before = host->saveState();
    host->getInstance().setCurrentProgram (0);
    host->pumpMessages (20);
    EXPECT_EQ (host->getInstance().getNumPrograms(), 0);
    EXPECT_TRUE (host->saveState() == before);
}

} // namespace
} // namespace korvalith::e2e
