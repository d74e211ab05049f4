#pragma once

#include <juce_graphics/juce_graphics.h>

#include <vector>

namespace korvalith::test
{

/**
    A graphics context that draws nothing and logs what is drawn into it, in the coordinates of
    the Graphics it was created for (after any origin, transform or clip the drawing code sets):

    - every run of text glyphs, with its font, its colour and where each glyph goes. The framework
      draws a text (Graphics::drawText, drawFittedText, a GlyphArrangement) as one drawGlyph call
      per visible glyph, translated to the glyph's anchor on the baseline; white space is skipped.
      A run is a sequence of glyphs drawn with no other change of the context between them (fill,
      font, state, any other drawing): one text per drawText.
    - every filled shape: rectangles, paths (fills and strokes alike: the framework turns a stroke
      into the outline it fills) and hairlines, with its colour and outline.

    It reports a fine physical pixel scale, so that the framework flattens curves finely when it
    strokes them: a stroke's outline then lies within a few hundredths of a pixel of the curve.

    Test code; message thread.
*/
class RecordingContext : public juce::LowLevelGraphicsContext
{
public:
    struct Glyph
    {
        int number;
        juce::Point<float> anchor; // on the baseline
    };

    struct Run
    {
        juce::Font font;
        juce::Colour colour; // the fill colour with the context's opacity
        std::vector<Glyph> glyphs;

        /** The characters of the run, spaces restored from the gaps between glyphs. */
        [[nodiscard]] juce::String text() const;
    };

    struct Fill
    {
        juce::Colour colour;           // the fill colour with the context's opacity; transparent for gradients
        juce::FillType fillType;       // the fill as set (a colour or a gradient)
        juce::Path outline;            // the filled area, placed
        juce::Rectangle<float> bounds; // the shape's own bounds, placed (for a transformed path, its
                                       // untransformed bounds transformed)
        juce::Rectangle<int> clip;     // the clip region's bounds when it was drawn

        /** The bounds of the filled area itself (curves followed, not their control points). */
        [[nodiscard]] juce::Rectangle<float> tightBounds() const;
    };

    explicit RecordingContext (juce::Rectangle<int> bounds);

    [[nodiscard]] const std::vector<Run>& getRuns() const noexcept { return runs; }
    [[nodiscard]] const std::vector<Fill>& getFills() const noexcept { return fills; }

    /** The glyphs Graphics::drawText lays out for a text in a rectangle (with an ellipsis when it
        does not fit), white space left out, as they would reach this context (no transform). */
    [[nodiscard]] static std::vector<Glyph> layOut (const juce::String& text, const juce::Font& font,
                                                    juce::Rectangle<float> area, juce::Justification justification);

    /** True when a run shows a text as Graphics::drawText lays it out in an area, in a colour and a
        font height (positions within 0.01 px: single-precision layout of the same rectangle). */
    [[nodiscard]] static bool shows (const Run&, const juce::String& text, juce::Colour colour, float height,
                                     juce::Rectangle<float> area, juce::Justification justification);

    /** How many runs show a text so. */
    [[nodiscard]] int countText (const juce::String& text, juce::Colour colour, float height,
                                 juce::Rectangle<float> area, juce::Justification justification) const;

    //==============================================================================
    bool isVectorDevice() const override { return false; }
    void setOrigin (juce::Point<int>) override;
    void addTransform (const juce::AffineTransform&) override;
    float getPhysicalPixelScaleFactor() override;

    bool clipToRectangle (const juce::Rectangle<int>&) override;
    bool clipToRectangleList (const juce::RectangleList<int>&) override;
    void excludeClipRectangle (const juce::Rectangle<int>&) override { endRun(); }
    void clipToPath (const juce::Path&, const juce::AffineTransform&) override;
    void clipToImageAlpha (const juce::Image&, const juce::AffineTransform&) override { endRun(); }
    bool clipRegionIntersects (const juce::Rectangle<int>&) override;
    juce::Rectangle<int> getClipBounds() const override;
    bool isClipEmpty() const override { return current.clip.isEmpty(); }

    void saveState() override;
    void restoreState() override;
    void beginTransparencyLayer (float) override { saveState(); }
    void endTransparencyLayer() override { restoreState(); }

    void setFill (const juce::FillType&) override;
    void setOpacity (float) override;
    void setInterpolationQuality (juce::Graphics::ResamplingQuality) override {}

    void fillRect (const juce::Rectangle<int>&, bool) override;
    void fillRect (const juce::Rectangle<float>&) override;
    void fillRectList (const juce::RectangleList<float>&) override;
    void fillPath (const juce::Path&, const juce::AffineTransform&) override;
    void drawImage (const juce::Image&, const juce::AffineTransform&) override { endRun(); }
    void drawLine (const juce::Line<float>&) override;

    void setFont (const juce::Font&) override;
    const juce::Font& getFont() override { return current.font; }
    void drawGlyph (int glyphNumber, const juce::AffineTransform&) override;

private:
    void endRun() noexcept { runOpen = false; }
    void addFill (const juce::Path& path, const juce::AffineTransform& transform);
    [[nodiscard]] juce::Colour currentColour() const;
    [[nodiscard]] juce::Rectangle<int> toAbsolute (juce::Rectangle<int>) const;

    struct State
    {
        juce::AffineTransform transform;
        juce::Rectangle<int> clip; // absolute
        juce::FillType fill;
        float opacity = 1.0f;
        juce::Font font;
    };

    State current;
    std::vector<State> saved;
    std::vector<Run> runs;
    std::vector<Fill> fills;
    bool runOpen = false;
};

} // namespace korvalith::test
