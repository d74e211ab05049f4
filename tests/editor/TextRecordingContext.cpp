/*
 * Records text drawn through a Graphics without rendering it, as runs of glyph numbers with font,
 * colour and anchor positions. Calls that change state or draw anything other than a glyph call
 * endRun, so a run collects only back-to-back drawGlyph calls. Transform, clip, fill, opacity and
 * font live in one State, which saveState and restoreState push and pop. The clip is a single
 * absolute rectangle, so list and path clips shrink to their bounds. layOut draws a string through
 * a throwaway context, and Run::text maps glyph numbers back to printable ASCII.
 */
#include "TextRecordingContext.h"

#include <cmath>
#include <map>

namespace korvalith::test
{

juce::String TextRecordingContext::Run::text() const
{
    // Each printable character's glyph and advance in this font.
    struct Character
    {
        juce::juce_wchar character;
        float advance;
    };
    // Keyed by glyph number, so a lookup turns a recorded glyph back into its character.
    std::map<int, Character> characters;
    float spaceAdvance = 0.0f;

    for (juce::juce_wchar c = 32; c < 127; ++c)
    {
        juce::Array<int> numbers;
        juce::Array<float> offsets;
        font.getGlyphPositions (juce::String::charToString (c), numbers, offsets);
        // A character that does not map to exactly one glyph is left out, so its glyph later reads
        // as "?".
        if (numbers.size() != 1 || offsets.size() < 2)
            continue;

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
            // With spaceAdvance 4, a gap of 9 gives round(2.25) = 2 spaces, a gap of 2.5 gives one
            // through jmax, and a gap of 1.5 gives none.
            if (gap > 0.5f * spaceAdvance)
                result << juce::String::repeatedString (" ", juce::jmax (1, juce::roundToInt (gap / spaceAdvance)));
        }

        const auto found = characters.find (glyph.number);
        result << (found != characters.end() ? juce::String::charToString (found->second.character)
                                             : juce::String ("?"));
        // An unknown glyph counts as zero width, so its real width becomes part of the next gap.
        previousEnd = glyph.anchor.x + (found != characters.end() ? found->second.advance : 0.0f);
    }

    return result;
}

std::vector<TextRecordingContext::Glyph> TextRecordingContext::layOut (const juce::String& text, const juce::Font& font,
                                                                       juce::Rectangle<float> area,
                                                                       juce::Justification justification)
{
    // The clip starts wide enough that no plausible text area is clipped away, and the identity
    // transform leaves anchors in the area's own coordinates.
    TextRecordingContext context ({ -100000, -100000, 200000, 200000 });
    {
        juce::Graphics g (context);
        g.setFont (font);
        g.drawText (text, area, justification, true);
    }
    // Only the first run is returned; empty or all-white-space text yields an empty vector.
    return context.runs.empty() ? std::vector<Glyph>() : context.runs.front().glyphs;
}

TextRecordingContext::TextRecordingContext (juce::Rectangle<int> bounds)
{
    current.clip = bounds;
}

void TextRecordingContext::setOrigin (juce::Point<int> origin)
{
    addTransform (juce::AffineTransform::translation ((float) origin.x, (float) origin.y));
}

void TextRecordingContext::addTransform (const juce::AffineTransform& transform)
{
    endRun();
    // The new transform is applied before the existing one, so nested origins add up: (10,0) then
    // (5,0) moves points by 15.
    current.transform = transform.followedBy (current.transform);
}

float TextRecordingContext::getPhysicalPixelScaleFactor()
{
    // For a uniform scale s the determinant is s squared, so scale 2 gives determinant 4 and
    // returns 2.
    return std::sqrt (std::abs (current.transform.getDeterminant()));
}

juce::Rectangle<int> TextRecordingContext::toAbsolute (juce::Rectangle<int> area) const
{
    return area.toFloat().transformedBy (current.transform).getSmallestIntegerContainer();
}

bool TextRecordingContext::clipToRectangle (const juce::Rectangle<int>& area)
{
    endRun();
    current.clip = current.clip.getIntersection (toAbsolute (area));
    return ! current.clip.isEmpty();
}

bool TextRecordingContext::clipToRectangleList (const juce::RectangleList<int>& list)
{
    return clipToRectangle (list.getBounds());
}

void TextRecordingContext::clipToPath (const juce::Path& path, const juce::AffineTransform& transform)
{
    endRun();
    const auto bounds = path.getBoundsTransformed (transform.followedBy (current.transform));
    current.clip = current.clip.getIntersection (bounds.getSmallestIntegerContainer());
}

bool TextRecordingContext::clipRegionIntersects (const juce::Rectangle<int>& area)
{
    return current.clip.intersects (toAbsolute (area));
}

juce::Rectangle<int> TextRecordingContext::getClipBounds() const
{
    return current.clip.toFloat().transformedBy (current.transform.inverted()).getSmallestIntegerContainer();
}

void TextRecordingContext::saveState()
{
    endRun();
    saved.push_back (current);
}

void TextRecordingContext::restoreState()
{
    endRun();
    // A restore with nothing saved keeps the current state.
    if (! saved.empty())
    {
        current = saved.back();
        saved.pop_back();
    }
}

void TextRecordingContext::setFill (const juce::FillType& fill)
{
    endRun();
    current.fill = fill;
}

void TextRecordingContext::setOpacity (float opacity)
{
    endRun();
    current.opacity = opacity;
}

void TextRecordingContext::setFont (const juce::Font& font)
{
    endRun();
    current.font = font;
}

void TextRecordingContext::drawGlyph (int glyphNumber, const juce::AffineTransform& transform)
{
    if (! runOpen)
    {
        // Gradient and image fills have no single colour and are recorded as transparent black.
        const auto colour = current.fill.isColour() ? current.fill.colour : juce::Colours::transparentBlack;
        runs.push_back ({ current.font, colour.withMultipliedAlpha (current.opacity), {} });
        runOpen = true;
    }

    const auto placed = transform.followedBy (current.transform);
    // Only the translation part is kept, so any scale or rotation applied to the glyph is lost.
    runs.back().glyphs.push_back ({ glyphNumber, { placed.getTranslationX(), placed.getTranslationY() } });
}

} // namespace korvalith::test
