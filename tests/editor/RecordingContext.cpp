/*
 * Records text runs and filled shapes in a graphics context instead of drawing them, and provides
 * helpers that compare a recorded run with the layout Graphics::drawText would produce. Every
 * state change (transform, clip, fill, opacity, font, save or restore) and every fill calls
 * endRun. So drawGlyph calls with nothing between them share one Run, and the next glyph after any
 * change opens a new one. The transform and the absolute clip live in a State that saveState
 * pushes and restoreState pops. layOut draws text into a throwaway context to get the expected
 * glyphs, shows compares them with one run, and countText applies shows to every run.
 */
#include "RecordingContext.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <limits>
#include <map>

namespace korvalith::test
{

// Builds a table from glyph number to character by laying out each printable ASCII character (32
// to 126) alone in the run's font. It then walks the glyphs, mapping each number back to its
// character and inserting spaces where the gap after the previous glyph is wide enough.
juce::String RecordingContext::Run::text() const
{
    // Each printable character's glyph and advance in this font.
    struct Character
    {
        juce::juce_wchar character;
        float advance;
    };
    std::map<int, Character> characters;
    float spaceAdvance = 0.0f;

    for (juce::juce_wchar c = 32; c < 127; ++c)
    {
        juce::Array<int> numbers;
        juce::Array<float> offsets;
        font.getGlyphPositions (juce::String::charToString (c), numbers, offsets);
        // Characters that don't yield exactly one glyph with an end offset are left out of the
        // table, so their glyphs later read as '?'.
        if (numbers.size() != 1 || offsets.size() < 2)
            continue;

        // Spaces never reach drawGlyph, so their advance is kept only to measure gaps; if it stays
        // 0, no spaces are inserted at all.
        if (c == ' ')
            spaceAdvance = offsets[1];
        else
            characters.emplace (numbers[0], Character { c, offsets[1] });
    }

    juce::String result;
    float previousEnd = 0.0f;

    for (size_t i = 0; i < glyphs.size(); ++i)
    {
        const auto& glyph = glyphs[i];

        // White space draws no glyph: it shows as a gap after the previous glyph's advance.
        if (i > 0 && spaceAdvance > 0.0f)
        {
            const auto gap = glyph.anchor.x - previousEnd;
            // A gap under half a space counts as spacing noise; otherwise it is rounded to at
            // least one space. With a 4 px space, a 1.5 px gap adds none, a 3 px gap adds 1 (0.75
            // rounds to 1) and a 9 px gap adds 2 (2.25 rounds to 2).
            if (gap > 0.5f * spaceAdvance)
                result << juce::String::repeatedString (" ", juce::jmax (1, juce::roundToInt (gap / spaceAdvance)));
        }

        const auto found = characters.find (glyph.number);
        result << (found != characters.end() ? juce::String::charToString (found->second.character)
                                             : juce::String ("?"));
        // An unknown glyph contributes no advance, so the next gap is measured from its anchor.
        previousEnd = glyph.anchor.x + (found != characters.end() ? found->second.advance : 0.0f);
    }

    return result;
}

std::vector<RecordingContext::Glyph> RecordingContext::layOut (const juce::String& text, const juce::Font& font,
                                                               juce::Rectangle<float> area,
                                                               juce::Justification justification)
{
    // The identity transform gives glyphs in the area's own coordinates, and the clip is far
    // larger than any test area, so no glyph is clipped away.
    RecordingContext context ({ -100000, -100000, 200000, 200000 });
    {
        // The scope ends the Graphics before the recorded runs are read.
        juce::Graphics g (context);
        g.setFont (font);
        g.drawText (text, area, justification, true);
    }
    // Only the first run is taken, since nothing changes the context between the glyphs of one
    // drawText; a text with no visible glyph opens no run and yields an empty vector.
    return context.runs.empty() ? std::vector<Glyph>() : context.runs.front().glyphs;
}

juce::Rectangle<float> RecordingContext::Fill::tightBounds() const
{
    // Rectangle::getUnion skips empty rectangles, and a flattened segment may be one.
    auto left = std::numeric_limits<float>::max(), top = left;
    auto right = std::numeric_limits<float>::lowest(), bottom = right;

    // The 0.0005 tolerance makes the flattened segments follow curves closely, so the bounds come
    // from points on the curve, not from its control points.
    for (juce::PathFlatteningIterator it (outline, {}, 0.0005f); it.next();)
    {
        left = std::min ({ left, it.x1, it.x2 });
        right = std::max ({ right, it.x1, it.x2 });
        top = std::min ({ top, it.y1, it.y2 });
        bottom = std::max ({ bottom, it.y1, it.y2 });
    }

    // With no segments, left stays above right and the result is an empty rectangle.
    return left <= right ? juce::Rectangle<float>::leftTopRightBottom (left, top, right, bottom)
                         : juce::Rectangle<float>();
}

bool RecordingContext::shows (const Run& run, const juce::String& text, juce::Colour colour, float height,
                              juce::Rectangle<float> area, juce::Justification justification)
{
    // The height and colour are compared exactly, so the caller must pass the very values the run
    // was drawn with.
    if (run.font.getHeight() != height || run.colour != colour)
        return false;

    // The expected layout uses a default font of that height, so glyph numbers only match runs
    // drawn in the same typeface.
    const auto laidOut = layOut (text, juce::Font (height), area, justification);

    if (run.glyphs.size() != laidOut.size())
        return false;

    for (size_t i = 0; i < laidOut.size(); ++i)
        if (run.glyphs[i].number != laidOut[i].number
            || run.glyphs[i].anchor.getDistanceFrom (laidOut[i].anchor) > 0.01f)
            return false;

    return true;
}

int RecordingContext::countText (const juce::String& text, juce::Colour colour, float height,
                                 juce::Rectangle<float> area, juce::Justification justification) const
{
    return (int) std::count_if (runs.begin(), runs.end(),
                                [&] (const Run& run)
                                { return shows (run, text, colour, height, area, justification); });
}

RecordingContext::RecordingContext (juce::Rectangle<int> bounds)
{
    current.clip = bounds;
}

void RecordingContext::setOrigin (juce::Point<int> origin)
{
    addTransform (juce::AffineTransform::translation ((float) origin.x, (float) origin.y));
}

void RecordingContext::addTransform (const juce::AffineTransform& transform)
{
    endRun();
    // The new transform applies first, then the existing one: after an origin of (10, 0) and a
    // scale of 2, x = 1 maps to 2 * 1 + 10 = 12.
    current.transform = transform.followedBy (current.transform);
}

float RecordingContext::getPhysicalPixelScaleFactor()
{
    // Finer than any screen: strokes are flattened to within a few hundredths of a pixel.
    constexpr float fineFlattening = 32.0f;
    // The square root of the determinant's magnitude is the transform's linear scale, so a context
    // scaled by 2 reports 32 * 2 = 64.
    return fineFlattening * std::sqrt (std::abs (current.transform.getDeterminant()));
}

juce::Rectangle<int> RecordingContext::toAbsolute (juce::Rectangle<int> area) const
{
    // Rounds outward, so a rotated or fractional area becomes its integer bounding box.
    return area.toFloat().transformedBy (current.transform).getSmallestIntegerContainer();
}

bool RecordingContext::clipToRectangle (const juce::Rectangle<int>& area)
{
    endRun();
    // The clip is a single absolute rectangle that only ever shrinks; once it is empty, this
    // returns false.
    current.clip = current.clip.getIntersection (toAbsolute (area));
    return ! current.clip.isEmpty();
}

bool RecordingContext::clipToRectangleList (const juce::RectangleList<int>& list)
{
    // Only the list's bounding box narrows the clip, so gaps between its rectangles are not
    // recorded.
    return clipToRectangle (list.getBounds());
}

void RecordingContext::clipToPath (const juce::Path& path, const juce::AffineTransform& transform)
{
    endRun();
    const auto bounds = path.getBoundsTransformed (transform.followedBy (current.transform));
    // A path clip is likewise reduced to the integer box around the placed path.
    current.clip = current.clip.getIntersection (bounds.getSmallestIntegerContainer());
}

bool RecordingContext::clipRegionIntersects (const juce::Rectangle<int>& area)
{
    return current.clip.intersects (toAbsolute (area));
}

juce::Rectangle<int> RecordingContext::getClipBounds() const
{
    // Maps the absolute clip back through the inverse transform into the caller's current
    // coordinates, rounding outward.
    return current.clip.toFloat().transformedBy (current.transform.inverted()).getSmallestIntegerContainer();
}

void RecordingContext::saveState()
{
    endRun();
    saved.push_back (current);
}

void RecordingContext::restoreState()
{
    endRun();
    // A restore without a matching save leaves the state unchanged.
    if (! saved.empty())
    {
        current = saved.back();
        saved.pop_back();
    }
}

void RecordingContext::setFill (const juce::FillType& fill)
{
    endRun();
    current.fill = fill;
}

void RecordingContext::setOpacity (float opacity)
{
    endRun();
    current.opacity = opacity;
}

void RecordingContext::setFont (const juce::Font& font)
{
    endRun();
    current.font = font;
}

juce::Colour RecordingContext::currentColour() const
{
    // Gradient and image fills are recorded as transparent black, then the opacity scales the
    // alpha.
    const auto colour = current.fill.isColour() ? current.fill.colour : juce::Colours::transparentBlack;
    return colour.withMultipliedAlpha (current.opacity);
}

void RecordingContext::addFill (const juce::Path& path, const juce::AffineTransform& transform)
{
    endRun();
    // The call's transform applies first, then the context's; the outline and the bounds are both
    // placed with it, and the clip is copied as it stands at this moment.
    const auto placement = transform.followedBy (current.transform);
    auto outline = path;
    outline.applyTransform (placement);
    fills.push_back (
        { currentColour(), current.fill, std::move (outline), path.getBoundsTransformed (placement), current.clip });
}

void RecordingContext::fillRect (const juce::Rectangle<int>& area, bool)
{
    // The antialiasing flag has no effect on what is recorded.
    fillRect (area.toFloat());
}

void RecordingContext::fillRect (const juce::Rectangle<float>& area)
{
    juce::Path path;
    path.addRectangle (area);
    addFill (path, {});
}

void RecordingContext::fillRectList (const juce::RectangleList<float>& list)
{
    juce::Path path;
    for (const auto& area : list)
        path.addRectangle (area);
    addFill (path, {});
}

void RecordingContext::fillPath (const juce::Path& path, const juce::AffineTransform& transform)
{
    addFill (path, transform);
}

void RecordingContext::drawLine (const juce::Line<float>& line)
{
    // A hairline: one pixel wide.
    juce::Path path;
    // A rectangle one unit thick centred on the line, in current coordinates, so a scaled context
    // widens it.
    path.addLineSegment (line, 1.0f);
    addFill (path, {});
}

void RecordingContext::drawGlyph (int glyphNumber, const juce::AffineTransform& transform)
{
    // The first glyph after any endRun opens a new run, with the font and colour in force at that
    // moment.
    if (! runOpen)
    {
        runs.push_back ({ current.font, currentColour(), {} });
        runOpen = true;
    }

    const auto placed = transform.followedBy (current.transform);
    // Only the placed translation is kept as the anchor; any scale or rotation of the glyph is
    // dropped.
    runs.back().glyphs.push_back ({ glyphNumber, { placed.getTranslationX(), placed.getTranslationY() } });
}

} // namespace korvalith::test
