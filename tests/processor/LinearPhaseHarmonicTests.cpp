// Harmonic lock in linear phase: no split there follows the fundamental, so nothing of the
// harmonic split engages, whatever the band count does, and splits that followed it in zero
// latency are released when the mode changes.

#include <gtest/gtest.h>

#include "processor/PluginProcessor.h"
#include "support/ProcessorTestUtils.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <vector>

using korvalith::test::setParameter;

namespace
{
constexpr double kRate = 48000.0;
constexpr int kBlock = 256;
constexpr float kCross1 = 165.0f; // 1.5 x the 110 Hz fundamental: where the first harmonic split would sit
constexpr float kCross2 = 2500.0f;

struct Scenario
{
    const char* what;
    int startMode; // crossover mode at preparation
    int bandsAtStart, bandsAfter;
    bool lockInZeroLatency = false; // harmonic lock on before the switch to linear phase too
};

/** Where the outputs with and without bias must agree: from the start, or once the bias that
    zero latency added has gone. Its amount decays with a 20 ms time constant from the switch to
    linear phase (at 0.1 s, within a block) and clears below 1e-5: 20 ms x ln 1e5 = 0.23 s later. */
int comparedFrom (const Scenario& s)
{
    return s.lockInZeroLatency ? (int) ((0.1 + 0.02 * std::log (1.0e5)) * kRate) + 2 * kBlock : 0;
}

struct Run
{
    std::vector<float> output; // channel 0
    bool anyEngaged = false;   // any harmonic split engaged after a block in linear phase
    std::array<float, 2> requestedSplits {};
};

/** A 0.5 sine at the 110 Hz manual fundamental, saturation off: 0.1 s as prepared, 0.1 s in
    linear phase with harmonic lock on, then 0.3 s after the band count changes. */
Run play (const Scenario& s, float bias)
{
    const float lockAtStart = s.startMode == 1 || s.lockInZeroLatency ? 1.0f : 0.0f;
    auto processor = korvalith::test::makePreparedProcessor ({ { "sat_on", 0.0f },
                                                               { "crossover_mode", (float) s.startMode },
                                                               { "harmonic_lock", lockAtStart },
                                                               { "harmonic_source", 0.0f },
                                                               { "harmonic_f0", 110.0f },
                                                               { "harmonic_lookahead", 0.0f },
                                                               { "harmonic_bias", bias },
                                                               { "bands", (float) s.bandsAtStart },
                                                               { "cross_1", kCross1 },
                                                               { "cross_2", kCross2 } },
                                                             kRate, kBlock);
    Run run;
    juce::AudioBuffer<float> block (2, kBlock);
    juce::MidiBuffer midi;
    int played = 0;

    auto playFor = [&] (double seconds, bool linearPhase)
    {
        for (const int end = played + (int) (seconds * kRate); played < end; played += kBlock)
        {
            korvalith::test::fillSine (block, 110.0, kRate, 0.5f, played);
            processor->processBlock (block, midi);
            run.output.insert (run.output.end(), block.getReadPointer (0), block.getReadPointer (0) + kBlock);

            for (int i = 0; linearPhase && i < 3; ++i)
                run.anyEngaged = run.anyEngaged || processor->getCrossover().isHarmonicSplitEngaged (i);
        }
    };

    playFor (0.1, s.startMode == 1);
    setParameter (*processor, "crossover_mode", 1.0f);
    setParameter (*processor, "harmonic_lock", 1.0f);
    playFor (0.1, true);
    setParameter (*processor, "bands", (float) s.bandsAfter);
    playFor (0.3, true);

    run.requestedSplits = processor->getRequestedSplits();
    return run;
}
} // namespace

// Linear phase with harmonic lock on, prepared so or reached from zero latency, and the band
// count changed while playing: no harmonic split engages, so the bias (100) adds nothing and the
// output equals, bit for bit, that of bias 0; the linear-phase splits stay at "cross_1" and
// "cross_2". Reached from zero latency, the published first split still sits at 1.5 x the input's
// frequency, so a wrongly engaged split would add the input's octave at full strength. With the
// lock already on in zero latency, the splits engaged there are released by the switch itself:
// no block in linear phase ends with one engaged, and once the bias has faded the output is that
// of bias 0 again.
TEST (LinearPhaseHarmonicSplits, ABandCountChangeEngagesNothing)
{
    const juce::ScopedJuceInitialiser_GUI messageThread; // the processor posts asynchronous updates

    const Scenario scenarios[] = {
        { "prepared in linear phase, 2 to 3 bands", 1, 2, 3 },
        { "prepared in linear phase, 3 to 2 bands", 1, 3, 2 },
        { "from zero latency, 1 to 3 bands", 0, 1, 3 },
        { "from zero latency, 3 to 2 bands", 0, 3, 2 },
        { "engaged in zero latency, 3 bands kept", 0, 3, 3, true },
        { "engaged in zero latency, 2 to 3 bands", 0, 2, 3, true },
    };

    for (const auto& s : scenarios)
    {
        SCOPED_TRACE (s.what);
        const auto biased = play (s, 100.0f);
        EXPECT_FALSE (biased.anyEngaged);
        const auto plain = play (s, 0.0f);
        const auto from = (std::ptrdiff_t) comparedFrom (s);
        EXPECT_TRUE (std::equal (biased.output.begin() + from, biased.output.end(), plain.output.begin() + from,
                                 plain.output.end()));
        // The parameters hold these values to within their float rounding.
        EXPECT_NEAR (biased.requestedSplits[0], kCross1, kCross1 * 1.0e-6f);
        EXPECT_NEAR (biased.requestedSplits[1], kCross2, kCross2 * 1.0e-6f);
    }
}
