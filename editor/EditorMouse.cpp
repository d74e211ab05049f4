/*
 * Turns mouse gestures over the spectrum into parameter changes. Hit tests against
 * spectrumHitAreas, and against split positions converted with frequencyToX, decide what a press
 * grabs. mouseDown sets dragTarget (1 and 2 for splits, 3 and 4 for the high- and low-pass
 * handles), mouseDrag maps x to a frequency for that target, and mouseUp clears it. A double-click
 * first undoes its first press, using the state saved in firstPress. It then adds or removes a
 * split, moving band parameters around and starting the split-appear tween or the removed-split
 * ghost fade.
 */
#include "editor/PluginEditor.h"

#include "processor/PluginProcessor.h"

// Mouse interaction on the spectrum area: dragging the split markers and the filter handles,
// the slope menus of the split chips, band selection by click, adding and removing splits by
// double-click, and the frequency readout under the right mouse button.

namespace
{
/** Distance in pixels within which a press grabs a split marker. */
constexpr float grabDistance = 9.0f;
/** Distance in pixels within which a double-click removes a split. */
constexpr float removeDistance = 12.0f;
/** The smallest distance in Hz kept between the two splits and between the two filters. */
constexpr float minimumGap = 10.0f;
// 20 Hz to 20 kHz are the three decades that mouseDrag's 1000^c mapping covers; addSplitAt also
// rejects new splits outside them.
constexpr float lowestFrequency = 20.0f;
constexpr float highestFrequency = 20000.0f;

// mouseDown and mouseDoubleClick both compute this, so the two presses of one double-click agree.
enum class DoubleClickAction
{
    none,
    removeSplit1,
    removeSplit2,
    addSplit
};
} // namespace

//==============================================================================
bool KorvalithAudioProcessorEditor::isInSpectrumArea (juce::Point<float> point) const
{
    return getSpectrumArea().contains (point);
}

bool KorvalithAudioProcessorEditor::isInBottomPanel (juce::Point<float> point) const
{
    return getBottomPanelArea().contains (point.roundToInt());
}

// Returns the 1-based chip number of the first hit, or 0; onSlopeChosen maps chip 1 to slope_1 and
// any other to slope_2.
int KorvalithAudioProcessorEditor::hitTestSlopeChip (juce::Point<float> point) const
{
    for (size_t i = 0; i < spectrumHitAreas.slopeChips.size(); ++i)
        if (spectrumHitAreas.slopeChips[i].contains (point))
            return (int) i + 1;

    return 0;
}

// Ids 3 and 4 share dragTarget's numbering with splits 1 and 2, so mouseDrag treats all four
// alike.
int KorvalithAudioProcessorEditor::hitTestFilterHandle (juce::Point<float> point) const
{
    if (spectrumHitAreas.filterHandles[0].contains (point))
        return 3;

    if (spectrumHitAreas.filterHandles[1].contains (point))
        return 4;

    return 0;
}

int KorvalithAudioProcessorEditor::hitTestSplitHandle (juce::Point<float> point) const
{
    const auto area = getSpectrumArea();

    // Splits are grabbable only between y 164 and 24 pixels above the spectrum's bottom, outside
    // the bottom panel, and not in harmonic split mode.
    if (! isInSpectrumArea (point) || point.y < 164.0f || point.y > area.getBottom() - 24.0f || isInBottomPanel (point)
        || isHarmonicSplitMode())
        return 0;

    const auto bands = (int) getParameterValue ("bands");

    // Split 1 exists from two bands on, split 2 only with three; split 1 is tested first, so it
    // wins where both are within 9 pixels.
    if (bands > 1 && std::abs (point.x - frequencyToX (getParameterValue ("cross_1"))) < grabDistance)
        return 1;

    if (bands == 3 && std::abs (point.x - frequencyToX (getParameterValue ("cross_2"))) < grabDistance)
        return 2;

    return 0;
}

//==============================================================================
void KorvalithAudioProcessorEditor::mouseMove (const juce::MouseEvent& e)
{
    mousePosition = e.getPosition();
    showHoverReadout = isInSpectrumArea (e.position);

    // Cursor priority matches mouseDown's: slope chip, then filter handle or split.
    if (hitTestSlopeChip (e.position) != 0)
        setMouseCursor (juce::MouseCursor::PointingHandCursor);
    else if (hitTestFilterHandle (e.position) != 0 || hitTestSplitHandle (e.position) != 0)
        setMouseCursor (juce::MouseCursor::LeftRightResizeCursor);
    else
        setMouseCursor (juce::MouseCursor::NormalCursor);
}

void KorvalithAudioProcessorEditor::mouseExit (const juce::MouseEvent&)
{
    showHoverReadout = false;
    setMouseCursor (juce::MouseCursor::NormalCursor);
    repaint();
}

namespace
{
/** What a double-click at the point does, from the editor's current state. */
DoubleClickAction findDoubleClickAction (const KorvalithAudioProcessorEditor& editor, const juce::MouseEvent& e,
                                         bool inArea, bool inBottomPanel)
{
    // Chips and filter handles keep their own click meaning, so a double-click on them neither
    // adds nor removes a split.
    if (e.mods.isRightButtonDown() || ! inArea || inBottomPanel || editor.hitTestSlopeChip (e.position) != 0
        || editor.hitTestFilterHandle (e.position) != 0 || editor.isHarmonicSplitMode())
        return DoubleClickAction::none;

    const auto bands = (int) editor.getParameterValue ("bands");
    const auto x = e.position.x;

    if (bands >= 2 && std::abs (x - editor.frequencyToX (editor.getParameterValue ("cross_1"))) < removeDistance)
        return DoubleClickAction::removeSplit1;

    // Three bands is the most, so there a double-click away from both splits does nothing; with
    // fewer bands, anywhere else adds a split.
    if (bands == 3)
        return std::abs (x - editor.frequencyToX (editor.getParameterValue ("cross_2"))) < removeDistance
                   ? DoubleClickAction::removeSplit2
                   : DoubleClickAction::none;

    return DoubleClickAction::addSplit;
}
} // namespace

void KorvalithAudioProcessorEditor::mouseDown (const juce::MouseEvent& e)
{
    const auto clicks = e.getNumberOfClicks();

    if (clicks <= 1)
    {
        // Snapshot of band and both splits, so a following double-click can restore them.
        firstPress = { currentBand, getParameterValue ("cross_1"), getParameterValue ("cross_2") };
    }
    else if (findDoubleClickAction (*this, e, isInSpectrumArea (e.position), isInBottomPanel (e.position))
             != DoubleClickAction::none)
    {
        // The second press of a double-click that adds or removes a split neither grabs a split
        // nor selects a band: the double-click decides.
        firstPress.armed = clicks == 2;
        return;
    }

    // Checks run in priority order: slope chip, filter handle, right-button readout, split marker,
    // then band selection.
    if (const auto chip = hitTestSlopeChip (e.position); chip != 0)
    {
        showSlopeMenu (chip);
        return;
    }

    if (const auto handle = hitTestFilterHandle (e.position); handle != 0)
    {
        dragTarget = handle;
        return;
    }

    if (e.mods.isRightButtonDown())
    {
        mousePosition = e.getPosition();
        showHoverReadout = isInSpectrumArea (e.position);
        repaint();
        return;
    }

    if (const auto split = hitTestSplitHandle (e.position); split != 0)
    {
        dragTarget = split;
        return;
    }

    if (isInSpectrumArea (e.position) && e.position.y < (float) (getHeight() - 424) && ! isInBottomPanel (e.position))
        selectBandAt (e.position.x);
}

void KorvalithAudioProcessorEditor::selectBandAt (float x)
{
    // Boundaries are the displayed splits' x positions; a press exactly on split 1 selects the
    // band above it, exactly on split 2 or 3 the band below. E.g. with three bands, x from x1 to
    // x2 inclusive selects band 2.
    const auto n = getDisplayedBandCount();
    const auto x1 = frequencyToX (getSplitFrequency (1));
    const auto x2 = frequencyToX (getSplitFrequency (2));
    const auto x3 = frequencyToX (getSplitFrequency (3));

    auto band = 1;
    if (n == 2)
        band = x < x1 ? 1 : 2;
    else if (n == 3)
        band = x < x1 ? 1 : (x <= x2 ? 2 : 3);
    else if (n >= 4)
        band = x < x1 ? 1 : (x <= x2 ? 2 : (x <= x3 ? 3 : 4));

    if (band != currentBand)
    {
        currentBand = band;
        selectBand (band);
    }

    repaint();
}

juce::PopupMenu KorvalithAudioProcessorEditor::makeSlopeMenu (int chip)
{
    juce::PopupMenu menu;
    menu.setLookAndFeel (&lookAndFeel);

    if (isHarmonicSplitMode())
    {
        // The harmonic split always runs at 48 dB/oct.
        menu.addItem (1, "48 dB/oct", false, true);
        return menu;
    }

    // Item id i+1 is slope choice i, and the current slope is ticked; onSlopeChosen undoes the +1.
    const auto current = (int) getParameterValue (chip == 1 ? "slope_1" : "slope_2");
    const auto& names = getSlopeChoiceNames();

    for (int i = 0; i < names.size(); ++i)
        menu.addItem (i + 1, names[i], true, i == current);

    return menu;
}

void KorvalithAudioProcessorEditor::showSlopeMenu (int chip)
{
    const auto target = localAreaToGlobal (spectrumHitAreas.slopeChips[(size_t) chip - 1].toNearestInt());
    const auto options = juce::PopupMenu::Options().withTargetScreenArea (target).withDeletionCheck (*this);
    const auto harmonic = isHarmonicSplitMode();

    // In harmonic split mode the result of the single disabled item is discarded, so no slope is
    // written.
    if (harmonic)
        makeSlopeMenu (chip).showMenuAsync (options, &KorvalithAudioProcessorEditor::ignoreMenuResult);
    else
        makeSlopeMenu (chip).showMenuAsync (options, [this, chip] (int result) { onSlopeChosen (chip, result); });
}

void KorvalithAudioProcessorEditor::mouseDrag (const juce::MouseEvent& e)
{
    if (e.mods.isRightButtonDown())
    {
        mousePosition = e.getPosition();
        showHoverReadout = isInSpectrumArea (e.position);
        repaint();
        return;
    }

    if (dragTarget == 0)
        return;

    // x maps linearly over the spectrum's inset width to c in 0..1, then exponentially: c 0 is 20
    // Hz, 0.5 about 632 Hz, 1 is 20 kHz. The clamp holds the end frequency when dragging past
    // either edge.
    const auto c = juce::jlimit (0.0f, 1.0f, (float) (e.getPosition().x - 32) / (float) (getWidth() - 64));
    const auto f = lowestFrequency * std::pow (1000.0f, c);

    switch (dragTarget)
    {
        // Each target stays 10 Hz from its partner: split 1 below split 2 when three bands exist,
        // split 2 above split 1, high-pass below low-pass and low-pass above high-pass. E.g. with
        // cross_2 at 500, dragging split 1 to 700 writes 490.
        case 1:
            setParameterValue ("cross_1", (int) getParameterValue ("bands") == 3
                                              ? juce::jmin (f, getParameterValue ("cross_2") - minimumGap)
                                              : f);
            break;
        case 2:
            setParameterValue ("cross_2", juce::jmax (f, getParameterValue ("cross_1") + minimumGap));
            break;
        case 3:
            setParameterValue ("hpf_freq", juce::jmin (f, getParameterValue ("lpf_freq") - minimumGap));
            break;
        case 4:
            setParameterValue ("lpf_freq", juce::jmax (f, getParameterValue ("hpf_freq") + minimumGap));
            break;
        default:
            break;
    }
}

void KorvalithAudioProcessorEditor::mouseUp (const juce::MouseEvent&)
{
    showHoverReadout = false;
    dragTarget = 0;
    repaint();
}

//==============================================================================
void KorvalithAudioProcessorEditor::mouseDoubleClick (const juce::MouseEvent& e)
{
    const auto inArea = isInSpectrumArea (e.position);
    const auto inBottomPanel = isInBottomPanel (e.position);

    if (findDoubleClickAction (*this, e, inArea, inBottomPanel) == DoubleClickAction::none)
    {
        // Disarms a flag set by mouseDown, so a later double-click does not undo an old press.
        firstPress.armed = false;
        return;
    }

    // The double-click's first press already selected a band or moved a split; the user asked
    // for the double-click's result, so that press is undone first.
    if (std::exchange (firstPress.armed, false))
        undoFirstPressOfDoubleClick();

    // Recomputed after the undo, because restoring the splits can change which one lies within 12
    // pixels.
    switch (findDoubleClickAction (*this, e, inArea, inBottomPanel))
    {
        case DoubleClickAction::removeSplit1:
        case DoubleClickAction::removeSplit2:
            removeSplitAt (e.position.x);
            break;
        case DoubleClickAction::addSplit:
            addSplitAt (e.position.x);
            break;
        case DoubleClickAction::none:
            break;
    }
}

void KorvalithAudioProcessorEditor::undoFirstPressOfDoubleClick()
{
    if (getParameterValue ("cross_1") != firstPress.cross1)
        setParameterValue ("cross_1", firstPress.cross1);

    if (getParameterValue ("cross_2") != firstPress.cross2)
        setParameterValue ("cross_2", firstPress.cross2);

    if (currentBand != firstPress.band)
    {
        currentBand = firstPress.band;
        selectBand (currentBand);
    }
}

// Split 1 is tried first. Removing it with three bands moves split 2 and band 3 down into split 1
// and band 2, keeping the remaining splits ordered. Returns false when x is within 12 pixels of no
// split.
bool KorvalithAudioProcessorEditor::removeSplitAt (float x)
{
    const auto bands = (int) getParameterValue ("bands");
    const auto s1 = getParameterValue ("cross_1");
    const auto s2 = getParameterValue ("cross_2");
    const auto sl1 = (int) getParameterValue ("slope_1");
    const auto sl2 = (int) getParameterValue ("slope_2");

    if (bands >= 2 && std::abs (x - frequencyToX (s1)) < removeDistance)
    {
        // The ghost starts fully visible unless the removed split was still appearing; then it
        // fades from that tween's current value, and that tween stops.
        auto t = 1.0f;
        auto carrySecondSplitTween = false;

        if (splitAppearTween.running && splitAppearTween.splitIndex == 0)
        {
            t = splitAppearTween.current;
            splitAppearTween.running = false;
        }
        else if (splitAppearTween.running && splitAppearTween.splitIndex == 1)
        {
            // Split 2 is still appearing; once it becomes split 1 its tween carries over to index
            // 0.
            carrySecondSplitTween = true;
        }

        if (bands == 2)
        {
            startRemovedSplitGhost (s1, sl1, t);
            setParameterValue ("bands", 1.0f);
            currentBand = 1;
            selectBand (1);
        }
        else
        {
            // Copied before the parameter writes so split 2's running tween can be restored
            // afterwards as split 1's.
            const auto carried = splitAppearTween;
            // Merging bands 1 and 2 keeps band 1; band 3's settings replace band 2's.
            writeBandParameters (2, readBandParameters (3));
            startRemovedSplitGhost (s1, sl1, t);
            setParameterValue ("cross_1", s2);
            setParameterValue ("slope_1", (float) sl2);
            setParameterValue ("bands", 2.0f);

            if (currentBand == 3)
                currentBand = 2;

            if (carrySecondSplitTween)
            {
                // Only the Tween base part is restored, then it is re-pointed at split 1 and kept
                // running.
                static_cast<Tween&> (splitAppearTween) = carried;
                splitAppearTween.splitIndex = 0;
                splitAppearTween.running = true;
            }

            selectBand (currentBand);
        }

        repaint();
        return true;
    }

    if (bands == 3 && std::abs (x - frequencyToX (s2)) < removeDistance)
    {
        auto t = 1.0f;
        if (splitAppearTween.running && splitAppearTween.splitIndex == 1)
        {
            t = splitAppearTween.current;
            splitAppearTween.running = false;
        }

        startRemovedSplitGhost (s2, sl2, t);
        setParameterValue ("bands", 2.0f);

        if (currentBand == 3)
            currentBand = 2;

        selectBand (currentBand);
        repaint();
        return true;
    }

    return false;
}

void KorvalithAudioProcessorEditor::addSplitAt (float x)
{
    const auto bands = (int) getParameterValue ("bands");
    const auto f = xToFrequency (x);

    if (bands == 1)
    {
        // The new split's upper band starts as a copy of band 1.
        writeBandParameters (2, readBandParameters (1));
        setParameterValue ("cross_1", f);
        setParameterValue ("bands", 2.0f);
        startSplitAppearTween (1);
    }
    else if (bands == 2)
    {
        const auto s1 = getParameterValue ("cross_1");
        const auto sl1 = getParameterValue ("slope_1");

        // Splits stay ordered, so a click below split 1 creates a new split 1. The old split and
        // its slope move to split 2, band 2 moves to band 3, and bands 1 and 2 both keep band 1's
        // settings. E.g. split 1 at 1000 and a click at 995 gives a new split at 990.
        if (s1 > f)
        {
            // The new split goes below split 1 and keeps the splits' smallest distance; with no
            // room for that below split 1 nothing is added.
            const auto newSplit = juce::jmin (f, s1 - minimumGap);
            if (newSplit < lowestFrequency)
                return;

            const auto p1 = readBandParameters (1);
            const auto p2 = readBandParameters (2);
            writeBandParameters (3, p2);
            writeBandParameters (2, p1);
            setParameterValue ("cross_2", s1);
            setParameterValue ("slope_2", sl1);
            setParameterValue ("cross_1", newSplit);
            startSplitAppearTween (1);

            // Keeps the same band selected after its number moves from 2 to 3.
            if (currentBand == 2)
            {
                currentBand = 3;
                selectBand (3);
            }

            setParameterValue ("bands", 3.0f);
        }
        else
        {
            // A click above split 1 adds split 2, at least 10 Hz above it, with band 3 copied from
            // band 2; nothing is added past 20 kHz.
            const auto newSplit = juce::jmax (f, s1 + minimumGap);
            if (newSplit > highestFrequency)
                return;

            writeBandParameters (3, readBandParameters (2));
            setParameterValue ("cross_2", newSplit);
            startSplitAppearTween (2);
            setParameterValue ("bands", 3.0f);
        }
    }
    else
    {
        return;
    }

    repaint();
}

void KorvalithAudioProcessorEditor::startSplitAppearTween (int split)
{
    splitAppearTween.splitIndex = split - 1;
    splitAppearTween.current = 0.0f;
    splitAppearTween.start = 0.0f;
    splitAppearTween.end = 1.0f;
    splitAppearTween.startTime = juce::Time::getMillisecondCounterHiRes();
    splitAppearTween.running = true;
}

// The ghost fades from startAlpha to 0; a startAlpha below 1 lets a split removed mid-appearance
// fade from where it was.
void KorvalithAudioProcessorEditor::startRemovedSplitGhost (float frequency, int slopeIndex, float startAlpha)
{
    removedSplitGhost.frequency = frequency;
    removedSplitGhost.slopeIndex = slopeIndex;
    removedSplitGhost.startAlpha = startAlpha;
    removedSplitGhost.currentAlpha = startAlpha;
    removedSplitGhost.endAlpha = 0.0f;
    removedSplitGhost.startTime = juce::Time::getMillisecondCounterHiRes();
    removedSplitGhost.running = true;
}
