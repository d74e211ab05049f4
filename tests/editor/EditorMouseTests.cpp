/*
 * Drives the editor's spectrum-area mouse handling by calling mouseDown, mouseDrag, mouseUp,
 * mouseMove and mouseDoubleClick directly with synthetic events, so no window or message loop is
 * needed except in the one on-screen test. xOf and dragFrequency mirror the editor's logarithmic
 * 20 Hz to 20 kHz mapping across the area, letting rows name positions by frequency. Slope chips
 * and filter handles only get hit bounds once painted, so tests that need them take a snapshot
 * first. Drag targets are reported as 0 for none, 1 and 2 for the splits, 3 for the high-pass and
 * 4 for the low-pass handle.
 */
#include "EditorTestSupport.h"

#include <cmath>

using korvalith::test::EditorFixture;

namespace
{
using Editor = KorvalithAudioProcessorEditor;

// The default 1900 x 1000 editor: the spectrum area is (32, 146, 1836, 402), the bottom panel
// starts at y 576.
constexpr float areaLeft = 32.0f;
constexpr float areaWidth = 1836.0f;
// Between y 164 and 524, where split lines can be grabbed.
constexpr float inArea = 300.0f; // a y inside the area where splits can be grabbed

float xOf (float frequency)
{
    // Logarithmic mapping of 20 Hz..20 kHz onto the area: xOf (250) = 32 + 1836 * ln 12.5 / ln
    // 1000, about 703.4; xOf (2500) is about 1315.3.
    return areaLeft + areaWidth * std::log (frequency / 20.0f) / std::log (1000.0f);
}

/** The frequency a drag to integer x asks for, snapped to the 1 Hz step of the frequency parameters. */
float dragFrequency (int x)
{
    // Inverse of xOf, clamped to the area: x 950 gives c = 918 / 1836 = 0.5, 20 * 1000^0.5 =
    // 632.46, rounded to 632 Hz; x 0 or 1900 clamp to 20 Hz and 20 kHz.
    const auto c = juce::jlimit (0.0f, 1.0f, ((float) x - areaLeft) / areaWidth);
    return std::round (20.0f * std::pow (1000.0f, c));
}

/** Mouse events sent straight to the editor, as the framework delivers them. */
struct Mouse
{
    explicit Mouse (Editor& e)
        : editor (e)
    {
    }

    // The editor is both event and originating component, so positions are in its coordinates. The
    // mouse-down position equals the current one and the dragged flag is false, so these events
    // never report distance from a drag start; the click count is passed through for double
    // clicks.
    juce::MouseEvent event (juce::Point<float> p, bool right, int clicks) const
    {
        const auto now = juce::Time::getCurrentTime();
        const auto mods = juce::ModifierKeys (right ? juce::ModifierKeys::rightButtonModifier
                                                    : juce::ModifierKeys::leftButtonModifier);
        return { juce::Desktop::getInstance().getMainMouseSource(),
                 p,
                 mods,
                 1.0f,
                 0.0f,
                 0.0f,
                 0.0f,
                 0.0f,
                 &editor,
                 &editor,
                 now,
                 p,
                 now,
                 clicks,
                 false };
    }

    // mouseMove receives the left-button modifier and a click count of 1.
    void move (juce::Point<float> p) { editor.mouseMove (event (p, false, 1).withNewPosition (p)); }
    void down (juce::Point<float> p, bool right = false, int clicks = 1)
    {
        editor.mouseDown (event (p, right, clicks));
    }
    void drag (juce::Point<float> p, bool right = false) { editor.mouseDrag (event (p, right, 1)); }
    void up (juce::Point<float> p, bool right = false, int clicks = 1) { editor.mouseUp (event (p, right, clicks)); }
    void doubleClick (juce::Point<float> p, bool right = false) { editor.mouseDoubleClick (event (p, right, 2)); }

    // Held by reference: a Mouse must not outlive the fixture's editor.
    Editor& editor;
};

/** Paints once so that the slope chips and filter handles have their hit bounds. */
void paint (EditorFixture& f)
{
    (void) f.editor->createComponentSnapshot (f.editor->getLocalBounds());
}

//==============================================================================
TEST (EditorMouse, DragsMoveSplitsAndFiltersKeepingTenHertzApart)
{
    struct Row
    {
        const char* name;
        float bands, cross1, cross2, hpf, lpf;
        float pressX, pressY;
        int dragX;
        // Drag target after the press; 0 rows check that the parameter keeps its set value.
        int target; // expected drag target after the press
        const char* parameter;
        float expected;
    };

    const auto x250 = xOf (250.0f), x2500 = xOf (2500.0f);
    // Press offsets of 8.5 px hit and 9 px miss, y 521 and 164 lie inside the grab band, 163 lies
    // outside it. Limits keep 10 Hz from the neighbour: split 1 stops at 2500 - 10 = 2490, split 2
    // at 250 + 10 = 260, and the filters stop at 990 and 510.
    const Row rows[] {
        { "split 1, two bands, to the middle", 2, 250, 2500, 20, 20000, x250, inArea, 950, 1, "cross_1",
          dragFrequency (950) },
        { "split 1, two bands, past the right edge", 2, 250, 2500, 20, 20000, x250 + 8.5f, inArea, 1900, 1, "cross_1",
          20000.0f },
        { "split 1, three bands, stops below split 2", 3, 250, 2500, 20, 20000, x250 - 8.5f, inArea, 1900, 1, "cross_1",
          2490.0f },
        { "split 1 down to the range", 2, 250, 2500, 20, 20000, x250, 521.0f, 0, 1, "cross_1", 20.0f },
        { "split 2 down stops above split 1", 3, 250, 2500, 20, 20000, x2500, inArea, 32, 2, "cross_2", 260.0f },
        { "split 2 up to the range", 3, 250, 2500, 20, 20000, x2500, 164.0f, 1900, 2, "cross_2", 20000.0f },
        { "split 2 not in use with two bands", 2, 250, 2500, 20, 20000, x2500, inArea, 950, 0, "cross_2", 2500.0f },
        { "split above y 164 is not grabbed", 2, 250, 2500, 20, 20000, x250, 163.0f, 950, 0, "cross_1", 250.0f },
        { "split 9 px away is not grabbed", 2, 250, 2500, 20, 20000, x250 + 9.0f, inArea, 950, 0, "cross_1", 250.0f },
        { "high-pass handle", 2, 250, 2500, 20, 20000, 39, 354, 950, 3, "hpf_freq", dragFrequency (950) },
        { "high-pass stops below the low-pass", 2, 250, 2500, 20, 1000, 39, 354, 1900, 3, "hpf_freq", 990.0f },
        { "low-pass handle", 2, 250, 2500, 20, 20000, 1857, 354, 950, 4, "lpf_freq", dragFrequency (950) },
        { "low-pass stops above the high-pass", 2, 250, 2500, 500, 20000, 1857, 354, 0, 4, "lpf_freq", 510.0f },
    };

    for (const auto& row : rows)
    {
        SCOPED_TRACE (row.name);
        EditorFixture f;
        f.set ("bands", row.bands);
        f.set ("cross_1", row.cross1);
        f.set ("cross_2", row.cross2);
        f.set ("filters_on", 1.0f);
        f.set ("hpf_freq", row.hpf);
        f.set ("lpf_freq", row.lpf);
        // The filter-handle rows need hit bounds, which exist only after painting.
        paint (f);

        Mouse mouse (*f.editor);
        const juce::Point<float> press { row.pressX, row.pressY };
        mouse.down (press);
        EXPECT_EQ (f.editor->getDragTarget(), row.target);
        mouse.drag ({ (float) row.dragX, row.pressY });
        // 0.01 Hz: the single-precision round trip through the skewed normalised range.
        EXPECT_NEAR (f.parameter (row.parameter), row.expected, 0.01f);
        mouse.up ({ (float) row.dragX, row.pressY });
        // Releasing the button clears the drag target.
        EXPECT_EQ (f.editor->getDragTarget(), 0);

        // After the release a drag moves nothing.
        const auto before = f.parameter (row.parameter);
        // Same y, a new x: with no target the parameter must not move.
        mouse.drag ({ 600.0f, row.pressY });
        EXPECT_EQ (f.parameter (row.parameter), before);
    }
}

TEST (EditorMouse, FilterHandlesAndSplitsCannotBeGrabbedWhereTheyAreNotShown)
{
    // Filters off: no handles are drawn, a press there selects a band instead.
    {
        EditorFixture f;
        f.set ("filters_on", 0.0f);
        paint (f);
        Mouse mouse (*f.editor);
        // This point lies inside the high-pass handle when filters are on; with them off the press
        // takes no target and the drag moves nothing.
        mouse.down ({ 39.0f, 354.0f });
        EXPECT_EQ (f.editor->getDragTarget(), 0);
        mouse.drag ({ 950.0f, 354.0f });
        EXPECT_EQ (f.parameter ("hpf_freq"), 20.0f);
    }

    // The grab band of a split line runs from y 164 to 24 px above the area's bottom (the slope
    // chip there takes precedence when drawn).
    {
        EditorFixture f;
        f.set ("bands", 2.0f);
        const auto x1 = xOf (250.0f);
        // The area's bottom is 146 + 402 = 548, so the band ends at 524. Nothing is painted here,
        // so no slope chip covers the bottom end. Horizontally 8.9 px hits and 9.0 misses, so the
        // reach is under 9 px.
        const std::pair<juce::Point<float>, int> rows[] {
            { { x1, 164.0f }, 1 }, { { x1, 163.9f }, 0 },        { { x1, 524.0f }, 1 },
            { { x1, 524.1f }, 0 }, { { x1 + 8.9f, inArea }, 1 }, { { x1 - 9.0f, inArea }, 0 },
        };
        for (const auto& [point, split] : rows)
            EXPECT_EQ (f.editor->hitTestSplitHandle (point), split) << point.toString();
    }

    // Harmonic split mode: the splits follow the note and are never dragged.
    {
        EditorFixture f;
        f.set ("bands", 2.0f);
        // harmonic_lock on with crossover_mode 0 is the harmonic split mode; with crossover_mode 1
        // the F0 caption test shows the splits are no longer tied to the note.
        f.set ("harmonic_lock", 1.0f);
        f.set ("crossover_mode", 0.0f);
        Mouse mouse (*f.editor);
        mouse.down ({ xOf (250.0f), inArea });
        EXPECT_EQ (f.editor->getDragTarget(), 0);
        mouse.drag ({ 950.0f, inArea });
        EXPECT_EQ (f.parameter ("cross_1"), 250.0f);
    }
}

TEST (EditorMouse, ClickSelectsTheBandUnderThePointer)
{
    struct Row
    {
        float bands;
        bool harmonic;
        float x;
        float y;
        int expected; // 0: the selection stays at its start (band 1)
    };

    const auto x1 = xOf (250.0f), x2 = xOf (2500.0f);
    // Live split positions at 165, 385 and 825 Hz, set on the processor below.
    const auto h1 = xOf (165.0f), h2 = xOf (385.0f), h3 = xOf (825.0f);
    // y 150 lies in the area but above the grab band and y 540 below it, so those presses select
    // rather than grab; y 140 is above the area's top at 146, y 600 in the bottom panel and x 20
    // left of the area's start at 32.
    const Row rows[] {
        { 1, false, 1500.0f, inArea, 1 },
        { 2, false, x1 - 0.5f, 150.0f, 1 },
        { 2, false, x1 + 9.5f, 540.0f, 2 },
        { 3, false, x1 + 9.5f, inArea, 2 },
        { 3, false, x2 - 9.5f, inArea, 2 },
        { 3, false, x2 + 9.5f, inArea, 3 },
        // Exactly on a split, at a height where it cannot be grabbed: split 1 selects the band
        // above it, split 2 the band below it.
        { 3, false, x1, 150.0f, 2 },
        { 3, false, x2, 150.0f, 2 },
        // Harmonic split mode with three bands shows four, split at the live frequencies.
        { 3, true, h1 - 1.0f, inArea, 1 },
        { 3, true, h2, inArea, 2 },
        { 3, true, h3, inArea, 3 },
        { 3, true, h3 + 1.0f, inArea, 4 },
        // Outside the area and in the bottom panel nothing is selected.
        { 3, false, 1500.0f, 140.0f, 0 },
        { 3, false, 1500.0f, 600.0f, 0 },
        { 3, false, 20.0f, inArea, 0 },
    };

    for (const auto& row : rows)
    {
        SCOPED_TRACE (juce::String (row.bands) + " bands at " + juce::String (row.x) + ", " + juce::String (row.y));
        EditorFixture f;
        f.set ("bands", row.bands);
        f.set ("cross_1", 250.0f);
        f.set ("cross_2", 2500.0f);
        if (row.harmonic)
        {
            f.set ("harmonic_lock", 1.0f);
            f.processor.currentSplitFrequencies[0] = 165.0f;
            f.processor.currentSplitFrequencies[1] = 385.0f;
            f.processor.currentSplitFrequencies[2] = 825.0f;
        }

        Mouse mouse (*f.editor);
        mouse.down ({ row.x, row.y });
        mouse.up ({ row.x, row.y });
        // The fixture starts on band 1, so a click that selects nothing leaves band 1.
        const auto expected = row.expected == 0 ? 1 : row.expected;
        EXPECT_EQ (f.editor->getCurrentBand(), expected);
        // The processor's selectedBand must follow the editor's choice.
        EXPECT_EQ (f.processor.selectedBand.load(), expected);
        EXPECT_EQ (f.editor->getDragTarget(), 0);
    }
}

TEST (EditorMouse, CursorsOverChipsHandlesAndSplits)
{
    EditorFixture f;
    f.set ("bands", 3.0f);
    f.set ("cross_1", 250.0f);
    f.set ("cross_2", 2500.0f);
    f.set ("filters_on", 1.0f);
    paint (f);

    // The first chip's bounds are only known after paint.
    const auto chip = f.editor->getSpectrumHitAreas().slopeChips[0];
    ASSERT_FALSE (chip.isEmpty());

    // The hover readout must show exactly when the point is inside the spectrum area, whatever the
    // cursor.
    const std::pair<juce::Point<float>, juce::MouseCursor::StandardCursorType> rows[] {
        { chip.getCentre(), juce::MouseCursor::PointingHandCursor },
        { { 39.0f, 354.0f }, juce::MouseCursor::LeftRightResizeCursor },
        { { xOf (250.0f) + 8.0f, inArea }, juce::MouseCursor::LeftRightResizeCursor },
        { { xOf (2500.0f), inArea }, juce::MouseCursor::LeftRightResizeCursor },
        // Over the frequency chip at the top of a split line the split cannot be grabbed.
        { { xOf (250.0f), 160.0f }, juce::MouseCursor::NormalCursor },
        { { 1500.0f, inArea }, juce::MouseCursor::NormalCursor },
        { { 1500.0f, 700.0f }, juce::MouseCursor::NormalCursor },
    };

    Mouse mouse (*f.editor);
    for (const auto& [point, cursor] : rows)
    {
        SCOPED_TRACE (point.toString());
        mouse.move (point);
        // MouseCursor is compared by equality, as there is no printer for gtest.
        EXPECT_TRUE (f.editor->getMouseCursor() == juce::MouseCursor (cursor));
        EXPECT_EQ (f.editor->isHoverReadoutShown(), f.editor->getSpectrumArea().contains (point));
    }

    // Leaving the editor must hide the readout and reset the cursor even though the last move left
    // a resize cursor or readout.
    f.editor->mouseExit (mouse.event ({ 1500.0f, inArea }, false, 1));
    EXPECT_FALSE (f.editor->isHoverReadoutShown());
    EXPECT_TRUE (f.editor->getMouseCursor() == juce::MouseCursor (juce::MouseCursor::NormalCursor));
}

TEST (EditorMouse, RightButtonShowsTheReadoutWithoutSelectingOrDragging)
{
    EditorFixture f;
    f.set ("bands", 3.0f);
    f.set ("filters_on", 1.0f);
    paint (f);
    Mouse mouse (*f.editor);

    // Over a band: the readout, no band selection.
    mouse.down ({ 1500.0f, inArea }, true);
    EXPECT_TRUE (f.editor->isHoverReadoutShown());
    EXPECT_EQ (f.editor->getCurrentBand(), 1);
    // x 20 is left of the area, so the readout hides, and comes back when the drag returns inside.
    mouse.drag ({ 20.0f, inArea }, true);
    EXPECT_FALSE (f.editor->isHoverReadoutShown());
    mouse.drag ({ 900.0f, inArea }, true);
    EXPECT_TRUE (f.editor->isHoverReadoutShown());
    mouse.up ({ 900.0f, inArea }, true);
    EXPECT_FALSE (f.editor->isHoverReadoutShown());

    // On a filter handle the press takes the handle, but a right drag only moves the readout.
    mouse.down ({ 39.0f, 354.0f }, true);
    EXPECT_EQ (f.editor->getDragTarget(), 3);
    mouse.drag ({ 900.0f, 354.0f }, true);
    EXPECT_EQ (f.parameter ("hpf_freq"), 20.0f);
    EXPECT_TRUE (f.editor->isHoverReadoutShown());
    mouse.up ({ 900.0f, 354.0f }, true);
    EXPECT_EQ (f.editor->getDragTarget(), 0);

    // On a split the right button does not grab it.
    mouse.down ({ xOf (250.0f), inArea }, true);
    EXPECT_EQ (f.editor->getDragTarget(), 0);
    mouse.up ({ xOf (250.0f), inArea }, true);
}

TEST (EditorMouse, LeavingTheWindowHidesTheReadout)
{
    EditorFixture f;
    Mouse mouse (*f.editor);
    mouse.move ({ 1500.0f, inArea });
    ASSERT_TRUE (f.editor->isHoverReadoutShown());

    f.editor->mouseExit (mouse.event ({ 1500.0f, inArea }, false, 1));
    EXPECT_FALSE (f.editor->isHoverReadoutShown());
}

TEST (EditorMouse, OverlappingFilterHandlesGiveTheHighPassFirst)
{
    // A hundred hertz apart at 10 kHz the two 14 px handles lie 2.7 px apart: a press on both takes the
    // high-pass handle, which is tested first.
    EditorFixture f;
    f.set ("filters_on", 1.0f);
    f.set ("lpf_freq", 10100.0f);
    f.set ("hpf_freq", 10000.0f);
    paint (f);

    // Index 0 is the high-pass handle and 1 the low-pass, matching targets 3 and 4.
    const auto& handles = f.editor->getSpectrumHitAreas().filterHandles;
    const auto both = handles[0].getIntersection (handles[1]);
    ASSERT_FALSE (both.isEmpty());

    EXPECT_EQ (f.editor->hitTestFilterHandle (both.getCentre()), 3);
    // Half a pixel inside the low-pass handle's right edge lies outside the high-pass handle, so
    // that point gives 4.
    EXPECT_EQ (f.editor->hitTestFilterHandle ({ handles[1].getRight() - 0.5f, handles[1].getCentreY() }), 4);

    Mouse mouse (*f.editor);
    mouse.down (both.getCentre());
    EXPECT_EQ (f.editor->getDragTarget(), 3);
}

//==============================================================================
/** Band k's five settings, all different from every other band's and from the defaults. */
Editor::BandParameters bandSettings (int k)
{
    // Band 1 gets 10, 90, 51, 1 and an unset flag; band 3 gets 30, 70, 53, 3 and an unset flag;
    // only band 2 has the flag set. Distinct values let the test tell which band's settings ended
    // up where.
    return { 10.0f * (float) k, 100.0f - 10.0f * (float) k, 50.0f + (float) k, (float) k, k == 2 ? 1.0f : 0.0f };
}

enum class Sequence
{
    doubleClickOnly,
    // The second press carries a click count of 2 and is released before the double-click event.
    frameworkOrder, // down, up, down, up, double-click: how the framework delivers it
    // The double-click event arrives while the second press is still held.
    pressOrder,     // down, up, down, double-click, up
};

void doubleClickAt (Mouse& mouse, juce::Point<float> p, Sequence sequence, bool right = false)
{
    if (sequence == Sequence::doubleClickOnly)
    {
        mouse.doubleClick (p, right);
        return;
    }

    // The hand moves 2 px during the first press, as a real one does.
    mouse.down (p, right, 1);
    mouse.drag (p.translated (2.0f, 0.0f), right);
    mouse.up (p.translated (2.0f, 0.0f), right, 1);
    // The second press is back at p and carries two clicks.
    mouse.down (p, right, 2);

    if (sequence == Sequence::frameworkOrder)
        mouse.up (p, right, 2);

    mouse.doubleClick (p, right);

    if (sequence == Sequence::pressOrder)
        mouse.up (p, right, 2);
}

TEST (EditorMouse, DoubleClickAddsAndRemovesSplits)
{
    struct Row
    {
        const char* name;
        int bands;
        float cross1, cross2;
        int slope1, slope2;
        int selected;
        juce::Point<float> at;
        bool right;
        // expected
        int bandsAfter;
        float cross1After, cross2After;
        int slope1After, slope2After;
        std::array<int, 3> bandSources; // band k holds the settings band bandSources[k - 1] had
        int selectedAfter;
        int tweenSplit; // split index the appear tween runs on, -1 for none
        float ghostAt;  // frequency of the removed split's fading marker, 0 for none
        int ghostSlope;
    };

    // Worked cases: adding below split 1 at 200 Hz moves the old split to position 2 with its
    // slope 1, splits band 1 into two copies ({1, 1, 2}) and shifts selection 2 to 3; removing
    // split 1 of three moves 2500 Hz and slope 3 down and gives band 2 band 3's settings ({1, 3,
    // 3}). A double click 11.5 px from a split removes it, though a press at 9 px cannot grab it.
    // With three bands there is no room to add, and 15 Hz would fall below 20 Hz.
    const Row rows[] {
        { "one band: add at 1 kHz",
          1,
          250,
          2500,
          1,
          3,
          1,
          { xOf (1000.0f), inArea },
          false,
          2,
          1000,
          2500,
          1,
          3,
          { 1, 1, 3 },
          1,
          0,
          0,
          0 },
        { "two bands: remove split 1 (11.5 px away)",
          2,
          1000,
          2500,
          1,
          3,
          2,
          { xOf (1000.0f) + 11.5f, inArea },
          false,
          1,
          1000,
          2500,
          1,
          3,
          { 1, 2, 3 },
          1,
          -1,
          1000,
          1 },
        { "three bands: remove split 1",
          3,
          250,
          2500,
          1,
          3,
          3,
          { xOf (250.0f), inArea },
          false,
          2,
          2500,
          2500,
          3,
          3,
          { 1, 3, 3 },
          2,
          -1,
          250,
          1 },
        { "three bands: remove split 2",
          3,
          250,
          2500,
          1,
          3,
          3,
          { xOf (2500.0f) - 11.5f, inArea },
          false,
          2,
          250,
          2500,
          1,
          3,
          { 1, 2, 3 },
          2,
          -1,
          2500,
          3 },
        { "three bands: between the splits",
          3,
          250,
          2500,
          1,
          3,
          2,
          { xOf (800.0f), inArea },
          false,
          3,
          250,
          2500,
          1,
          3,
          { 1, 2, 3 },
          2,
          -1,
          0,
          0 },
        { "two bands: add below split 1",
          2,
          1000,
          2500,
          1,
          3,
          2,
          { xOf (200.0f), inArea },
          false,
          3,
          200,
          1000,
          1,
          1,
          { 1, 1, 2 },
          3,
          0,
          0,
          0 },
        { "two bands: add above split 1",
          2,
          1000,
          2500,
          1,
          3,
          2,
          { xOf (5000.0f), inArea },
          false,
          3,
          1000,
          5000,
          1,
          3,
          { 1, 2, 2 },
          2,
          1,
          0,
          0 },
        // 12 px from a split at 100 Hz is under 5 Hz: the new split keeps 10 Hz.
        { "add just above a low split keeps 10 Hz",
          2,
          100,
          2500,
          1,
          3,
          1,
          { xOf (100.0f) + 12.5f, inArea },
          false,
          3,
          100,
          110,
          1,
          3,
          { 1, 2, 2 },
          1,
          1,
          0,
          0 },
        { "add just below a low split keeps 10 Hz",
          2,
          100,
          2500,
          1,
          3,
          1,
          { xOf (100.0f) - 12.5f, inArea },
          false,
          3,
          90,
          100,
          1,
          1,
          { 1, 1, 2 },
          1,
          0,
          0,
          0 },
        { "no room for 10 Hz below split 1: nothing",
          2,
          25,
          2500,
          1,
          3,
          2,
          { xOf (25.0f) - 12.5f, inArea },
          false,
          2,
          25,
          2500,
          1,
          3,
          { 1, 2, 3 },
          2,
          -1,
          0,
          0 },
        { "right button: nothing",
          1,
          250,
          2500,
          1,
          3,
          1,
          { xOf (1000.0f), inArea },
          true,
          1,
          250,
          2500,
          1,
          3,
          { 1, 2, 3 },
          1,
          -1,
          0,
          0 },
        { "outside the area: nothing",
          1,
          250,
          2500,
          1,
          3,
          1,
          { xOf (1000.0f), 140.0f },
          false,
          1,
          250,
          2500,
          1,
          3,
          { 1, 2, 3 },
          1,
          -1,
          0,
          0 },
        { "bottom panel: nothing",
          1,
          250,
          2500,
          1,
          3,
          1,
          { xOf (1000.0f), 700.0f },
          false,
          1,
          250,
          2500,
          1,
          3,
          { 1, 2, 3 },
          1,
          -1,
          0,
          0 },
        { "filter handle: nothing",
          1,
          250,
          2500,
          1,
          3,
          1,
          { 39.0f, 354.0f },
          false,
          1,
          250,
          2500,
          1,
          3,
          { 1, 2, 3 },
          1,
          -1,
          0,
          0 },
    };

    // Every row is replayed in all three event orders, each on a fresh fixture, so the result must
    // not depend on whether the up comes before or after the double-click event.
    for (const auto sequence : { Sequence::doubleClickOnly, Sequence::frameworkOrder, Sequence::pressOrder })
    {
        for (const auto& row : rows)
        {
            SCOPED_TRACE (juce::String (row.name) + ", sequence " + juce::String ((int) sequence));
            // The fixture starts with the row's band selected.
            EditorFixture f (row.selected);
            f.set ("bands", (float) row.bands);
            f.set ("cross_1", row.cross1);
            f.set ("cross_2", row.cross2);
            f.set ("slope_1", (float) row.slope1);
            f.set ("slope_2", (float) row.slope2);
            f.set ("filters_on", 1.0f);
            // Writes distinct settings to all three bands so the checks below can trace which band
            // moved where.
            for (int k = 1; k <= 3; ++k)
                f.editor->writeBandParameters (k, bandSettings (k));
            // Needed for the filter-handle row, whose handle has no hit bounds until painted.
            paint (f);
            ASSERT_EQ (f.editor->getCurrentBand(), row.selected);

            Mouse mouse (*f.editor);
            // Taken before the clicks so the appear tween must have started during them.
            const auto start = juce::Time::getMillisecondCounterHiRes();
            doubleClickAt (mouse, row.at, sequence, row.right);

            EXPECT_EQ (f.parameter ("bands"), (float) row.bandsAfter);
            EXPECT_NEAR (f.parameter ("cross_1"), row.cross1After, 0.01f);
            EXPECT_NEAR (f.parameter ("cross_2"), row.cross2After, 0.01f);
            EXPECT_EQ (f.parameter ("slope_1"), (float) row.slope1After);
            EXPECT_EQ (f.parameter ("slope_2"), (float) row.slope2After);
            EXPECT_EQ (f.editor->getCurrentBand(), row.selectedAfter);
            EXPECT_EQ (f.processor.selectedBand.load(), row.selectedAfter);

            for (int k = 1; k <= 3; ++k)
            {
                const auto got = f.editor->readBandParameters (k);
                const auto want = bandSettings (row.bandSources[(size_t) k - 1]);
                EXPECT_NEAR (got.drive, want.drive, 1e-3f) << "band " << k;
                EXPECT_NEAR (got.mix, want.mix, 1e-3f) << "band " << k;
                EXPECT_NEAR (got.dynamics, want.dynamics, 1e-3f) << "band " << k;
                EXPECT_EQ (got.mode, want.mode) << "band " << k;
                EXPECT_EQ (got.bypass, want.bypass) << "band " << k;
            }

            int tweenSplit = -1;
            // Returns the tween and writes, through the reference, the split index it runs on.
            const auto& tween = EditorTestAccess::splitAppear (*f.editor, tweenSplit);
            if (row.tweenSplit >= 0)
            {
                EXPECT_TRUE (tween.running);
                EXPECT_EQ (tweenSplit, row.tweenSplit);
                EXPECT_EQ (tween.start, 0.0f);
                EXPECT_EQ (tween.end, 1.0f);
                EXPECT_GE (tween.startTime, start);
            }
            else
            {
                EXPECT_FALSE (tween.running);
            }

            // The ghost is the fading marker of a removed split; it runs only in removal rows,
            // starting fully opaque at the removed frequency with its slope.
            const auto ghost = EditorTestAccess::removedSplitGhost (*f.editor);
            EXPECT_EQ (ghost.running, row.ghostAt > 0.0f);
            if (row.ghostAt > 0.0f)
            {
                EXPECT_NEAR (ghost.frequency, row.ghostAt, 0.01f);
                EXPECT_EQ (ghost.slopeIndex, row.ghostSlope);
                EXPECT_EQ (ghost.startAlpha, 1.0f);
            }
        }
    }
}

TEST (EditorMouse, RemovingSplitOneCarriesTheAppearingSplitTwoOver)
{
    EditorFixture f;
    f.set ("bands", 2.0f);
    f.set ("cross_1", 250.0f);
    Mouse mouse (*f.editor);

    // With one split at 250 Hz, 4 kHz lies above it, so the new split is the second (index 1) and
    // starts its appear tween.
    mouse.doubleClick ({ xOf (4000.0f), inArea });
    ASSERT_EQ (f.parameter ("bands"), 3.0f);
    int split = -1;
    const auto started = EditorTestAccess::splitAppear (*f.editor, split).startTime;
    ASSERT_EQ (split, 1);

    // Split 1 goes while split 2 still fades in: the fade continues on the split now numbered 1,
    // and the removed marker fades out from full opacity.
    mouse.doubleClick ({ xOf (250.0f), inArea });
    const auto& tween = EditorTestAccess::splitAppear (*f.editor, split);
    EXPECT_EQ (split, 0);
    EXPECT_TRUE (tween.running);
    // The same start time shows the tween was carried over to the renumbered split, not restarted.
    EXPECT_EQ (tween.startTime, started);
    EXPECT_NEAR (f.parameter ("cross_1"), 4000.0f, 0.01f);
    EXPECT_EQ (EditorTestAccess::removedSplitGhost (*f.editor).startAlpha, 1.0f);

    // Removing the split that is fading in stops its fade; the ghost starts from where it was.
    mouse.doubleClick ({ xOf (4000.0f), inArea });
    EXPECT_FALSE (EditorTestAccess::splitAppear (*f.editor, split).running);
    EXPECT_EQ (f.parameter ("bands"), 1.0f);
    EXPECT_LT (EditorTestAccess::removedSplitGhost (*f.editor).startAlpha, 1.0f);
}

TEST (EditorMouse, HarmonicSplitModeRefusesSplitChanges)
{
    for (const auto bands : { 2.0f, 3.0f })
    {
        SCOPED_TRACE (bands);
        EditorFixture f;
        f.set ("bands", bands);
        f.set ("harmonic_lock", 1.0f);
        f.set ("crossover_mode", 0.0f);
        paint (f);
        Mouse mouse (*f.editor);

        // Both split positions and two empty places, so neither removal nor addition may happen.
        for (const auto x : { xOf (250.0f), xOf (2500.0f), xOf (60.0f), xOf (10000.0f) })
            doubleClickAt (mouse, { x, inArea }, Sequence::frameworkOrder);

        EXPECT_EQ (f.parameter ("bands"), bands);
        EXPECT_EQ (f.parameter ("cross_1"), 250.0f);
        EXPECT_EQ (f.parameter ("cross_2"), 2500.0f);

        // The slope chip offers only the fixed, disabled and ticked 48 dB/oct.
        const auto menu = EditorTestAccess::slopeMenu (*f.editor, 1);
        // Walks the menu's items in order; the single item must be the only one.
        juce::PopupMenu::MenuItemIterator items (menu);
        ASSERT_TRUE (items.next());
        EXPECT_EQ (items.getItem().itemID, 1);
        EXPECT_EQ (items.getItem().text, "48 dB/oct");
        EXPECT_FALSE (items.getItem().isEnabled);
        EXPECT_TRUE (items.getItem().isTicked);
        EXPECT_FALSE (items.next());
    }
}

TEST (EditorMouse, SlopeMenusOfferTheFiveSlopesAndWriteTheChoice)
{
    EditorFixture f;
    f.set ("bands", 3.0f);
    f.set ("slope_1", 1.0f);
    f.set ("slope_2", 4.0f);

    // Chip and the expected ticked item index: chip 1 follows slope_1, while chips 2 and 3 both
    // follow slope_2.
    for (const auto& [chip, ticked] : { std::pair { 1, 1 }, std::pair { 2, 4 }, std::pair { 3, 4 } })
    {
        SCOPED_TRACE (chip);
        const auto menu = EditorTestAccess::slopeMenu (*f.editor, chip);
        juce::PopupMenu::MenuItemIterator items (menu);
        for (int i = 0; i < 5; ++i)
        {
            ASSERT_TRUE (items.next());
            EXPECT_EQ (items.getItem().itemID, i + 1);
            EXPECT_EQ (items.getItem().text, getSlopeChoiceNames()[i]);
            EXPECT_TRUE (items.getItem().isEnabled);
            // Item IDs are the slope value plus 1, so the ticked item's index equals the stored
            // value.
            EXPECT_EQ (items.getItem().isTicked, i == ticked);
        }
        EXPECT_FALSE (items.next());
    }

    struct Row
    {
        int chip, result;
        float slope1, slope2;
    };
    // A result r writes slope value r - 1 and 0 writes nothing. Chips 2 and 3 both write slope_2:
    // chip 2 with 1 sets it to 0, chip 3 with 5 sets it to 4; chip 1 with 5 sets slope_1 to 4.
    const Row rows[] {
        { 1, 2, 1, 4 },                                 // "12 dB/oct" on chip 1
        { 2, 1, 1, 0 }, { 3, 5, 1, 4 }, { 1, 0, 1, 4 }, // dismissed
        { 1, 5, 4, 4 },
    };
    for (const auto& row : rows)
    {
        SCOPED_TRACE (juce::String (row.chip) + " / " + juce::String (row.result));
        // Applies a menu result as if the chip's menu had returned it, without showing a menu.
        EditorTestAccess::chooseSlope (*f.editor, row.chip, row.result);
        EXPECT_EQ (f.parameter ("slope_1"), row.slope1);
        EXPECT_EQ (f.parameter ("slope_2"), row.slope2);
    }
}

TEST (EditorOnScreen, PressOnASlopeChipOpensItsMenuWithEitherButton)
{
    if (! korvalith::test::prepareDisplayForWindows())
        GTEST_SKIP() << "a pop-up menu needs an X display; scripts/test.sh runs the tests under xvfb-run";

    EditorFixture f;
    f.set ("bands", 2.0f);
    paint (f);
    const auto chip = f.editor->getSpectrumHitAreas().slopeChips[0];
    ASSERT_FALSE (chip.isEmpty());
    Mouse mouse (*f.editor);

    for (const auto right : { false, true })
    {
        SCOPED_TRACE (right);
        // Either button opens the chip's menu as the single modal component, without selecting a
        // band or taking a drag target.
        mouse.down (chip.getCentre(), right);
        EXPECT_EQ (juce::ModalComponentManager::getInstance()->getNumModalComponents(), 1);
        EXPECT_EQ (f.editor->getCurrentBand(), 1);
        EXPECT_EQ (f.editor->getDragTarget(), 0);
        // Dismissed before the release so the next iteration starts with no modal component.
        juce::PopupMenu::dismissAllActiveMenus();
        mouse.up (chip.getCentre(), right);
    }

    // The removed split's chip (and a chip not drawn) cannot be hit.
    EXPECT_EQ (f.editor->hitTestSlopeChip (f.editor->getSpectrumHitAreas().slopeChips[1].getCentre()), 0);
}

} // namespace
