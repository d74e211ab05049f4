/*
 * Drives the editor's spectrum display and its split queries through the test access hooks,
 * without a window. A sine written into the processor's analyser feed, with the ready flag raised,
 * acts as an audio block. Each timer tick consumes that flag, recomputes the target spectrum, and
 * eases the displayed spectrum and band meters towards their targets. Other tests check three
 * things: ticks after the first allocate nothing, frequency-to-x mapping and split queries follow
 * the parameters, and painting a snapshot fills the spectrum hit areas.
 */
#include "EditorTestSupport.h"

#include "support/AllocationCounter.h"

#include <cmath>

using korvalith::test::EditorFixture;

namespace
{
// Zeroes the whole feed first, then writes one analyser block of the sine at a 44100 Hz sample
// rate, so any samples beyond blockSize stay silent.
void fillFeedWithSine (KorvalithAudioProcessor& processor, double frequency, float amplitude)
{
    processor.analyserData.fill (0.0f);
    for (int i = 0; i < SpectrumAnalyser::blockSize; ++i)
        processor.analyserData[(size_t) i] =
            amplitude * (float) std::sin (juce::MathConstants<double>::twoPi * frequency * i / 44100.0);
}

// Index of the largest target value; max_element returns the first of equal maxima, so an all-zero
// spectrum gives 0.
int peakPoint (const SpectrumAnalyser& analyser)
{
    const auto& targets = analyser.getTargetSpectrum();
    return (int) (std::max_element (targets.begin(), targets.end()) - targets.begin());
}
} // namespace

TEST (EditorSpectrum, TimerTakesTheReadyBlockAndFollowsTheBandLevels)
{
    EditorFixture f;
    const auto& analyser = f.editor->getSpectrumAnalyser();
    // Nothing has been analysed yet, so no path has been built.
    EXPECT_TRUE (analyser.getPath().isEmpty());

    // Before preparation the rate is unknown: 44100 Hz, where 1 kHz is display point 869.
    fillFeedWithSine (f.processor, 1000.0, 0.1f);
    f.processor.analyserDataReady.store (true);
    f.processor.bandMeterLevels[1].store (1.0f);

    EditorTestAccess::tick (*f.editor);

    // The tick clears the ready flag of the block it took.
    EXPECT_FALSE (f.processor.analyserDataReady.load());
    EXPECT_EQ (peakPoint (analyser), 869);
    EXPECT_FALSE (analyser.getPath().isEmpty());
    // The display starts below its target and covers only part of the distance on the first tick.
    EXPECT_NEAR (analyser.getDisplaySpectrum()[869], analyser.getTargetSpectrum()[869] * 0.088f, 1.0e-6f);
    // Band 2's meter rose from 0 towards its level of 1.0 by one step; band 1 has no level and
    // stays at 0.
    EXPECT_FLOAT_EQ (f.editor->getDisplayBandLevels()[1], 0.22f);
    EXPECT_FLOAT_EQ (f.editor->getDisplayBandLevels()[0], 0.0f);

    // Without a new block the targets stay and the display keeps moving towards them.
    const auto targets = analyser.getTargetSpectrum();
    EditorTestAccess::tick (*f.editor);
    EXPECT_EQ (analyser.getTargetSpectrum(), targets);
    // The second step covers the same share of the remaining gap: 0.22 + 0.78 × 0.22 = 0.3916.
    EXPECT_NEAR (f.editor->getDisplayBandLevels()[1], 0.22f + 0.78f * 0.22f, 1.0e-6f);
}

TEST (EditorSpectrum, TimerTickAllocatesNothingAfterTheFirst)
{
    EditorFixture f;
    fillFeedWithSine (f.processor, 1000.0, 0.1f);
    f.processor.analyserDataReady.store (true);
    // The first tick is kept outside any counted scope.
    EditorTestAccess::tick (*f.editor);

    f.processor.analyserDataReady.store (true);
    {
        AllocationCounter::ScopedCount allocations;
        // Two spectrum steps must both run without allocating, the first with a fresh block and
        // the second without one.
        EditorTestAccess::advanceSpectrum (*f.editor);
        EditorTestAccess::advanceSpectrum (*f.editor);
        EXPECT_EQ (allocations.getCount(), 0u);
        EXPECT_FALSE (f.processor.analyserDataReady.load());
    }

    // The whole tick (controls brought in line, animations, spectrum), with a new block and
    // without, in every source and anti-aliasing state it shows a text for.
    for (const auto& [source, quality] : { std::pair { 0.0f, 0.0f }, { 1.0f, 1.0f }, { 2.0f, 2.0f } })
    {
        // The uncounted tick after each change lets the controls follow the new state, so only the
        // steady-state ticks are counted.
        f.set ("harmonic_source", source);
        f.set ("high_quality", quality);
        EditorTestAccess::tick (*f.editor);

        f.processor.analyserDataReady.store (true);
        AllocationCounter::ScopedCount allocations;
        EditorTestAccess::tick (*f.editor);
        EditorTestAccess::tick (*f.editor);
        EXPECT_EQ (allocations.getCount(), 0u) << "source " << source;
    }
}

TEST (EditorSpectrum, DisplayQueriesReadTheParameters)
{
    EditorFixture f;
    // The axis spans three decades from 20 Hz: 32 + 1836 × log(50) / log(1000) = 32 + 1836 ×
    // 0.5663 ≈ 1071.77.
    EXPECT_NEAR (f.editor->frequencyToX (1000.0f), 1071.76964f, 0.01f);
    // An x left of the spectrum area maps to the axis floor of 20 Hz rather than below it.
    EXPECT_FLOAT_EQ (f.editor->xToFrequency (0.0f), 20.0f);

    f.set ("bands", 3.0f);
    f.set ("cross_1", 300.0f);
    f.set ("cross_2", 3000.0f);
    EXPECT_FALSE (f.editor->isHarmonicSplitMode());
    EXPECT_EQ (f.editor->getDisplayedBandCount(), 3);
    EXPECT_FLOAT_EQ (f.editor->getSplitFrequency (2), 3000.0f);
    // Three bands have no third split, so the query returns 0.
    EXPECT_FLOAT_EQ (f.editor->getSplitFrequency (3), 0.0f);

    // Harmonic lock in Zero Latency: four bands following the fundamental; live splits win once valid.
    f.set ("harmonic_lock", 1.0f);
    f.set ("crossover_mode", 0.0f);
    f.set ("harmonic_f0", 110.0f);
    EXPECT_TRUE (f.editor->isHarmonicSplitMode());
    EXPECT_EQ (f.editor->getDisplayedBandCount(), 4);
    // The third split sits at 7.5 × F0: 7.5 × 110 = 825.
    EXPECT_FLOAT_EQ (f.editor->getSplitFrequency (3), 825.0f);
    // A live split frequency stored by the processor replaces the computed one for split 1.
    f.processor.currentSplitFrequencies[0].store (200.0f);
    EXPECT_FLOAT_EQ (f.editor->getSplitFrequency (1), 200.0f);
}

TEST (EditorSpectrum, PaintingRecordsTheHitAreas)
{
    EditorFixture f;
    f.set ("bands", 3.0f);
    f.set ("filters_on", 1.0f);
    f.set ("hpf_freq", 20.0f);
    f.set ("lpf_freq", 20000.0f);
    // Tick so the controls follow the parameters before painting.
    EditorTestAccess::tick (*f.editor);

    (void) f.editor->createComponentSnapshot (f.editor->getLocalBounds());
    // Hit areas are filled as a side effect of painting; the reference is read again after the
    // next snapshot.
    const auto& hits = f.editor->getSpectrumHitAreas();
    // The high-pass at 20 Hz lies at the axis's left end and the low-pass at 20 kHz at its right
    // end, x 1868; each handle is a 14 px square.
    EXPECT_EQ (hits.filterHandles[0], juce::Rectangle<float> (32.0f, 347.0f, 14.0f, 14.0f));
    EXPECT_EQ (hits.filterHandles[1], juce::Rectangle<float> (1850.0f, 347.0f, 14.0f, 14.0f));
    // Three bands give two splits, so only slope chips 0 and 1 are filled.
    EXPECT_FALSE (hits.slopeChips[1].isEmpty());
    EXPECT_TRUE (hits.slopeChips[2].isEmpty());

    // Harmonic mode at F0 110 Hz: three markers; filters off: no handles.
    f.set ("harmonic_lock", 1.0f);
    f.set ("harmonic_f0", 110.0f);
    f.set ("filters_on", 0.0f);
    (void) f.editor->createComponentSnapshot (f.editor->getLocalBounds());
    // With filters off, no handle area is recorded.
    EXPECT_TRUE (hits.filterHandles[0].isEmpty());
    // Markers sit at 1.5, 3.5 and 7.5 times 110 Hz, each slope chip centred on its marker's x.
    const float expected[] = { 165.0f, 385.0f, 825.0f };
    for (size_t i = 0; i < 3; ++i)
        EXPECT_FLOAT_EQ (hits.slopeChips[i].getCentreX(), f.editor->frequencyToX (expected[i])) << i;
}
