#pragma once

#include <juce_graphics/juce_graphics.h>

#include <vector>

namespace korvalith::test
{

/**
    A graphics context that draws nothing and logs every run of text glyphs drawn into it, with
    the font, the colour and where each glyph goes (in the coordinates of the Graphics it was
    created for, after any origin, transform or clip the drawing code sets).

    The framework draws a text (Graphics::drawText, drawFittedText, a GlyphArrangement) as one
    drawGlyph call per visible glyph, each translated to the glyph's anchor on the baseline;
    white space is skipped. A run is a sequence of glyphs drawn with no other change of the
    context between them (fill, font, state, any other drawing), which is one text per drawText.

    Test code; message thread.
*/
class TextRecordingContext : public juce::LowLevelGraphicsContext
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

    explicit TextRecordingContext (juce::Rectangle<int> bounds);

    [[nodiscard]] const std::vector<Run>& getRuns() const noexcept { return runs; }

    /** The glyphs Graphics::drawText lays out for a text in a rectangle, white space left out, as
        they would reach this context (no transform). */
    [[nodiscard]] static std::vector<Glyph> layOut (const juce::String& text, const juce::Font& font,
                                                    juce::Rectangle<float> area, juce::Justification justification);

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

    void fillRect (const juce::Rectangle<int>&, bool) override { endRun(); }
    void fillRect (const juce::Rectangle<float>&) override { endRun(); }
    void fillRectList (const juce::RectangleList<float>&) override { endRun(); }
    void fillPath (const juce::Path&, const juce::AffineTransform&) override { endRun(); }
    void drawImage (const juce::Image&, const juce::AffineTransform&) override { endRun(); }
    void drawLine (const juce::Line<float>&) override { endRun(); }

    void setFont (const juce::Font&) override;
    const juce::Font& getFont() override { return current.font; }
    void drawGlyph (int glyphNumber, const juce::AffineTransform&) override;

private:
    void endRun() noexcept { runOpen = false; }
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
    bool runOpen = false;
};

} // namespace korvalith::test
