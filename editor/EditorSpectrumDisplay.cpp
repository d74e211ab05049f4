/*
 * Links the editor to SpectrumDisplay and SpectrumPainter. On each timer tick, advanceSpectrum
 * steps the split-appear and removed-split tweens, hands the processor's analyser block to
 * spectrumAnalyser, smooths the display, rebuilds the curve at the current window size and eases
 * the per-band meter levels. Every split query goes through readSplitInputs, which rereads the
 * parameters and the processor's live split frequencies on each call. Painting takes a
 * SpectrumScene snapshot of that state, plus the tween alphas, and passes it, together with
 * spectrumHitAreas, to SpectrumPainter.
 */
#include "editor/PluginEditor.h"

#include "editor/EditorFormatting.h"
#include "processor/PluginProcessor.h"

// The spectrum display's side of the editor: the timer's spectrum step (animations, block
// hand-off, display smoothing, curve, band levels), the display queries shared with painting and
// mouse handling, and the drawing of the spectrum area from the editor's state.

namespace
{
/** One 160 ms tween step at the tick's time: eased while it runs, at its end value once done. */
void advanceTween (double now, double startTime, bool& running, float& current, float start, float end,
                   float (*tweenValue) (double, float, float))
{
    // An idle tween leaves its current value untouched.
    if (! running)
        return;

    // The eased value comes from startTime and the two end points. The tick time now is used only
    // to decide when the tween is finished.
    current = tweenValue (startTime, start, end);

    // Once tweenMilliseconds have passed, the value is set to exactly end and the tween stops, so
    // later ticks skip it.
    if (now - startTime >= korvalith::editor::tweenMilliseconds)
    {
        current = end;
        running = false;
    }
}
} // namespace

void KorvalithAudioProcessorEditor::advanceSpectrum (double now)
{
    // The alpha of a newly appearing split marker.
    advanceTween (now, splitAppearTween.startTime, splitAppearTween.running, splitAppearTween.current,
                  splitAppearTween.start, splitAppearTween.end, &tweenValue);
    // The fading alpha of the ghost left behind by a removed split.
    advanceTween (now, removedSplitGhost.startTime, removedSplitGhost.running, removedSplitGhost.currentAlpha,
                  removedSplitGhost.startAlpha, removedSplitGhost.endAlpha, &tweenValue);

    spectrumAnalyser.takeBlock (processorRef.analyserDataReady, processorRef.analyserData.data(),
                                processorRef.getSampleRate());
    spectrumAnalyser.advanceDisplay();
    // The curve is rebuilt each tick at the current window size, so a resize shows up on the next
    // frame.
    spectrumAnalyser.updateCurve ((float) getWidth(), (float) getHeight());

    for (size_t k = 0; k < displayBandLevels.size(); ++k)
    {
        const auto level = processorRef.bandMeterLevels[k].load (std::memory_order_relaxed);
        // One-pole smoothing: each tick moves 22 % of the remaining distance toward the meter
        // level. Rising from 0 toward 1, it reads 0.22, then 0.39, then 0.53.
        displayBandLevels[k] += (level - displayBandLevels[k]) * 0.22f;
    }
}

//==============================================================================
float KorvalithAudioProcessorEditor::displayPointFrequency (int index)
{
    return SpectrumDisplay::displayPointFrequency (index);
}

float KorvalithAudioProcessorEditor::frequencyToX (float frequency) const
{
    return SpectrumDisplay::frequencyToX (frequency, (float) getWidth());
}

float KorvalithAudioProcessorEditor::xToFrequency (float x) const
{
    return SpectrumDisplay::xToFrequency (x, (float) getWidth());
}

SpectrumDisplay::SplitInputs KorvalithAudioProcessorEditor::readSplitInputs() const
{
    // Called afresh by every query below, so no two calls share a stale snapshot.
    SpectrumDisplay::SplitInputs in;
    in.harmonicLock = getParameterValue ("harmonic_lock");
    in.crossoverMode = getParameterValue ("crossover_mode");
    in.bands = getParameterValue ("bands");
    in.cross1 = getParameterValue ("cross_1");
    in.cross2 = getParameterValue ("cross_2");
    in.harmonicF0 = getParameterValue ("harmonic_f0");

    for (size_t i = 0; i < in.liveSplits.size(); ++i)
        in.liveSplits[i] = processorRef.currentSplitFrequencies[i].load (std::memory_order_relaxed);

    return in;
}

bool KorvalithAudioProcessorEditor::isHarmonicSplitMode() const
{
    return SpectrumDisplay::isHarmonicSplitMode (readSplitInputs());
}

int KorvalithAudioProcessorEditor::getDisplayedBandCount() const
{
    return SpectrumDisplay::getDisplayedBandCount (readSplitInputs());
}

float KorvalithAudioProcessorEditor::getSplitFrequency (int split) const
{
    return SpectrumDisplay::getSplitFrequency (readSplitInputs(), split);
}

//==============================================================================
SpectrumScene KorvalithAudioProcessorEditor::makeSpectrumScene() const
{
    SpectrumScene scene;
    scene.width = (float) getWidth();
    scene.height = (float) getHeight();
    scene.spectrumPath = &spectrumAnalyser.getPath();

    const auto inputs = readSplitInputs();
    const auto harmonic = SpectrumDisplay::isHarmonicSplitMode (inputs);
    scene.bandCount = SpectrumDisplay::getDisplayedBandCount (inputs);

    // Splits 1 to 3 go into array slots 0 to 2.
    for (int n = 1; n <= 3; ++n)
        scene.splitFrequencies[(size_t) n - 1] = SpectrumDisplay::getSplitFrequency (inputs, n);

    scene.currentBand = currentBand;

    for (int band = 1; band <= 4; ++band)
    {
        // Per-band parameters are named with the suffixes _1 to _4, so band 1 fills slot 0.
        scene.dynamics[(size_t) band - 1] = getParameterValue ("dynamics_" + juce::String (band));
        scene.drive[(size_t) band - 1] = getParameterValue ("drive_" + juce::String (band));
    }

    scene.bandLevels = displayBandLevels;
    scene.filtersOn = getParameterValue ("filters_on") > 0.5f;
    scene.highPassFrequency = getParameterValue ("hpf_freq");
    scene.lowPassFrequency = getParameterValue ("lpf_freq");

    // The harmonic split always runs at 48 dB/oct.
    scene.slopeIndices =
        harmonic ? std::array<int, 2> { 4, 4 }
                 : std::array<int, 2> { (int) getParameterValue ("slope_1"), (int) getParameterValue ("slope_2") };

    // When markersFollowDrawer is set, the markers fade with the drawer's openness; otherwise they
    // start fully opaque.
    const auto base = markersFollowDrawer ? drawerOpenness.current : 1.0f;

    // Only the split whose index matches a running appear tween is scaled by the tween value. For
    // example, base 0.5 with the tween at 0.4 gives 0.2.
    for (int index = 0; index < 3; ++index)
        scene.markerAlpha[(size_t) index] =
            base * (splitAppearTween.running && splitAppearTween.splitIndex == index ? splitAppearTween.current : 1.0f);

    // The ghost's state is copied by value into the scene.
    scene.removedSplit = { removedSplitGhost.running, removedSplitGhost.frequency, removedSplitGhost.slopeIndex,
                           removedSplitGhost.currentAlpha };
    return scene;
}

void KorvalithAudioProcessorEditor::paintSpectrumArea (juce::Graphics& g)
{
    SpectrumPainter::paintArea (g, makeSpectrumScene(), spectrumHitAreas);
}

void KorvalithAudioProcessorEditor::paintHoverReadout (juce::Graphics& g)
{
    if (showHoverReadout)
        SpectrumPainter::paintHoverReadout (g, (float) getWidth(), (float) getHeight(), mousePosition);
}
