/*
 * Paints the editor's spectrum area from a SpectrumScene and records the rectangles of filter
 * handles and slope chips in SpectrumHitAreas for mouse handling. paintArea builds one
 * AreaPainter, which derives the area and the band column edges once. It then draws layers in a
 * fixed order, each over the ones before: grid, spectrum, band columns and headers, dynamics tint,
 * filter handles, split markers, frequency labels and drive readouts. The hover readout and the
 * slope and hover texts are drawn or formatted separately.
 */
#include "editor/SpectrumPainter.h"

#include "editor/EditorFormatting.h"
#include "editor/EditorPalette.h"
#include "editor/SpectrumDisplay.h"

#include <cmath>

namespace
{
namespace palette = korvalith::editor::palette;
using korvalith::editor::formatFrequency;
using korvalith::editor::roundHalfAwayFromZero;
using korvalith::editor::text;

// The spectrum's own colours, beside the editor's palette.
const juce::Colour gridColour { 0xffe7e7e7 };
const juce::Colour spectrumFill { 0xff9a9a9a };
const juce::Colour spectrumLine { 0xff2c2c2c };
const juce::Colour filterLine { 0xffbdbdbd };

constexpr auto left = juce::Justification::centredLeft;
constexpr auto centred = juce::Justification::centred;
constexpr auto right = juce::Justification::centredRight;

// Indexed by band, up to four bands in harmonic split mode.
const char* const bandNames[] = { "SUB / LOW", "LOW MID", "HIGH MID", "AIR" };

/** The colour with its alpha byte scaled by m (rounded, at most 255). */
juce::Colour faded (juce::Colour colour, float m)
{
    // Alpha 255 with m 0.5 gives 127.5, rounded to 128; results above 255 are clamped.
    const auto alpha = juce::jlimit (0, 255, roundHalfAwayFromZero (colour.getAlpha() * (double) m));
    return colour.withAlpha ((juce::uint8) alpha);
}

/** A white chip with a line-coloured outline, both faded by m. */
void drawChip (juce::Graphics& g, juce::Rectangle<float> chip, float m)
{
    g.setColour (faded (palette::white, m));
    g.fillRoundedRectangle (chip, 4.0f);
    g.setColour (faded (palette::line, m));
    g.drawRoundedRectangle (chip, 4.0f, 1.0f);
}

// Holds the graphics context, the scene and the area geometry for one paint; fields are
// initialised in declaration order, so area is set before x0 to H read it.
struct AreaPainter
{
    juce::Graphics& g;
    const SpectrumScene& scene;
    juce::Rectangle<float> area;
    float x0, y0, W, H;
    std::array<float, 5> edges;

    AreaPainter (juce::Graphics& graphics, const SpectrumScene& s)
        : g (graphics)
        , scene (s)
        , area (SpectrumDisplay::getArea (s.width, s.height))
        , x0 (area.getX())
        , y0 (area.getY())
        , W (area.getWidth())
        , H (area.getHeight())
    {
        const auto n = juce::jlimit (1, 4, scene.bandCount);
        const auto rightEdge = x0 + W;
        std::array<float, 3> splitX {};

        for (size_t i = 0; i < 3; ++i)
            splitX[i] = xOf (scene.splitFrequencies[i]);

        // Five edges bound up to four columns; unused splits collapse to the right edge, so band j
        // always spans edges[j] to edges[j + 1]. With two bands the edges are x0, split 1, then
        // the right edge three times.
        edges = { x0, n >= 2 ? splitX[0] : rightEdge, n >= 3 ? splitX[1] : rightEdge, n == 4 ? splitX[2] : rightEdge,
                  rightEdge };
    }

    [[nodiscard]] int bandCount() const noexcept { return juce::jlimit (1, 4, scene.bandCount); }
    [[nodiscard]] float xOf (float frequency) const noexcept
    {
        return SpectrumDisplay::frequencyToX (frequency, scene.width);
    }
    [[nodiscard]] bool hasSpectrum() const noexcept
    {
        // The scene may carry no path, or an empty one before the first curve; the spectrum and
        // the tint are then skipped.
        return scene.spectrumPath != nullptr && ! scene.spectrumPath->isEmpty();
    }

    void drawGrid()
    {
        g.setColour (gridColour);

        // Six horizontal lines divide the area into fifths.
        for (int i = 0; i <= 5; ++i)
        {
            const auto y = y0 + H * (float) i / 5.0f;
            g.drawLine (x0, y, x0 + W, y, 1.0f);
        }

        for (const auto f : SpectrumPainter::gridFrequencies)
        {
            const auto x = xOf (f);
            g.drawLine (x, y0, x, y0 + H, 1.0f);
        }
    }

    void drawSpectrum()
    {
        if (! hasSpectrum())
            return;

        // The copy of the curve is closed through the bottom-right and bottom-left corners, so the
        // fill covers the area below the curve.
        auto fill = *scene.spectrumPath;
        fill.lineTo (x0 + W, y0 + H);
        fill.lineTo (x0, y0 + H);
        fill.closeSubPath();

        const juce::Graphics::ScopedSaveState saved (g);
        // Clipping keeps the fill and stroke inside the area; the saved state restores the clip
        // afterwards.
        g.reduceClipRegion (area.toNearestInt());
        g.setColour (spectrumFill.withAlpha (0.55f));
        g.fillPath (fill);
        g.setColour (spectrumLine.withAlpha (0.9f));
        g.strokePath (*scene.spectrumPath,
                      juce::PathStrokeType (1.3f, juce::PathStrokeType::curved, juce::PathStrokeType::rounded));
    }

    void drawBandColumns()
    {
        for (int j = 0; j < bandCount(); ++j)
        {
            const auto l = edges[(size_t) j];
            const auto r = edges[(size_t) j + 1];
            // currentBand counts from 1.
            const auto selected = j + 1 == scene.currentBand;

            if (selected)
            {
                g.setColour (palette::pillGrey.withAlpha (0.62f));
                g.fillRect (juce::Rectangle<float> (l, y0, juce::jmax (r - l, 0.0f), H));
            }

            g.setColour (selected ? palette::ink : palette::pillGrey);
            // The header chip sits at y 106, above the area, 18 px in from the column's left edge.
            g.fillRoundedRectangle (l + 18.0f, 106.0f, 23.0f, 23.0f, 4.0f);

            // The band number is zero-padded to two digits, e.g. 01.
            text (g, juce::String (j + 1).paddedLeft ('0', 2), selected ? palette::white : palette::grey, 11.0f,
                  (int) l + 18, 106, 23, 23, centred);
            text (g, bandNames[j], palette::grey, 11.0f, (int) l + 48, 106, 110, 23, left);
            text (g, "S  M", palette::grey, 11.0f, (int) r - 52, 106, 40, 23, right);
        }
    }

    void drawDynamicsTint()
    {
        if (! hasSpectrum())
            return;

        // The region above the curve: a dark gradient from the top, reaching further down the
        // further the band's dynamics control is from its neutral 50.
        auto tint = *scene.spectrumPath;
        // Closing through the top corners makes the tint region the part above the curve.
        tint.lineTo (x0 + W, y0);
        tint.lineTo (x0, y0);
        tint.closeSubPath();

        for (int j = 0; j < bandCount(); ++j)
        {
            const auto l = edges[(size_t) j];
            const auto r = edges[(size_t) j + 1];
            // s is 0 at dynamics 50 and 1 at 0 or 100; at 75 it is 0.5.
            const auto s = juce::jmin (std::abs (scene.dynamics[(size_t) j] - 50.0f) * 0.02f, 1.0f);

            // Bands with neutral dynamics are skipped, as are columns under 1 px wide, such as
            // those collapsed onto one edge.
            if (s < 0.0008f || r - l < 1.0f)
                continue;

            const auto level = juce::jlimit (0.0f, 1.0f, scene.bandLevels[(size_t) j]);
            // With level 1 and s 0.5, k is 0.36, so the gradient starts at alpha 0.058 and fades
            // out at 0.45 of the area's height.
            const auto k = (0.5f + 0.5f * level) * (0.1f + 0.52f * s);

            const juce::Graphics::ScopedSaveState saved (g);
            // Clipping to the column limits each band's tint to its own part of the shared region.
            g.reduceClipRegion (juce::roundToInt (l), juce::roundToInt (y0), juce::roundToInt (r - l),
                                juce::roundToInt (H));

            juce::ColourGradient gradient (palette::ink.withAlpha (0.16f * k), 0.0f, y0, palette::ink.withAlpha (0.0f),
                                           0.0f, y0 + 0.9f * H * s, false);
            gradient.addColour (0.2, palette::ink.withAlpha (0.08f * k));
            g.setGradientFill (gradient);
            g.fillPath (tint);
        }
    }

    void drawFilterHandle (float x, juce::Rectangle<float>& bounds)
    {
        g.setColour (filterLine);
        g.drawLine (x, y0, x, y0 + H, 1.0f);

        // The 14 px handle is centred on the line but kept no further left than the area's left
        // edge and no further right than 18 px before its right edge.
        const auto hx = x0 > x - 7.0f ? x0 : juce::jmin (x0 + W - 18.0f, x - 7.0f);
        // The rectangle goes into the hit areas, so hit-testing matches where the handle is drawn.
        bounds = { hx, y0 + 0.5f * H, 14.0f, 14.0f };

        g.setColour (palette::white);
        g.fillEllipse (bounds);
        g.setColour (palette::ink);
        g.drawEllipse (bounds, 1.2f);
    }

    void drawFilterHandles (SpectrumHitAreas& hits)
    {
        if (! scene.filtersOn)
        {
            // Clearing the handles when filters are off keeps earlier rectangles from being hit.
            hits.filterHandles = {};
            return;
        }

        drawFilterHandle (xOf (scene.highPassFrequency), hits.filterHandles[0]);
        drawFilterHandle (xOf (scene.lowPassFrequency), hits.filterHandles[1]);
    }

    void drawSplitMarker (float x, int slopeIndex, juce::Rectangle<float>& chipBounds, float m)
    {
        // m is the marker's fade; m 1 gives an opaque line.
        const auto lineAlpha = juce::jlimit (0, 255, roundHalfAwayFromZero (255.0 * m));
        g.setColour (
            juce::Colour ((juce::uint8) 0xc8, (juce::uint8) 0xc8, (juce::uint8) 0xc8, (juce::uint8) lineAlpha));
        g.drawLine (x, y0, x, y0 + H, 1.0f);

        const juce::Rectangle<float> frequencyChip (x - 42.0f, y0 + 4.0f, 84.0f, 24.0f);
        drawChip (g, frequencyChip, m);
        // The chip shows the frequency read back from x, so a split outside 20 Hz to 20 kHz shows
        // the clamped axis frequency.
        text (g, formatFrequency (SpectrumDisplay::xToFrequency (x, scene.width)), faded (palette::ink, m), 11.0f,
              frequencyChip, centred);

        chipBounds = { x - 46.0f, y0 + H - 26.0f, 92.0f, 24.0f };
        drawChip (g, chipBounds, m);
        text (g, SpectrumPainter::slopeText (slopeIndex), faded (palette::grey, m), 11.0f, chipBounds, centred);
    }

    void drawSplitMarkers (SpectrumHitAreas& hits)
    {
        // Chips are cleared first, so splits not drawn this time leave empty hit rectangles.
        hits.slopeChips = {};
        const auto n = bandCount();

        for (int split = 1; split < n; ++split)
        {
            const auto index = (size_t) split - 1;
            // Split 1 reads slope index 0; splits 2 and 3 both read index 1.
            drawSplitMarker (edges[(size_t) split], scene.slopeIndices[split == 1 ? 0 : 1], hits.slopeChips[index],
                             scene.markerAlpha[index]);
        }

        if (scene.removedSplit.visible)
        {
            // The removed split's chips are drawn, but its slope chip's bounds go to a local, so
            // it gets no hit area.
            juce::Rectangle<float> notKept;
            drawSplitMarker (xOf (scene.removedSplit.frequency), scene.removedSplit.slopeIndex, notKept,
                             scene.removedSplit.alpha);
        }
    }

    void drawFrequencyLabels()
    {
        for (const auto f : SpectrumPainter::gridFrequencies)
        {
            if (f < 80.0f)
                continue;

            auto lx = (int) xOf (f) - 16;
            // The 36 px label starts 16 px left of its line and is clamped to begin 2 px inside
            // the area and to end at the area's right edge.
            lx = lx < (int) x0 + 2 ? (int) x0 + 2 : juce::jmin (lx, (int) (x0 + W) - 36);
            text (g, formatFrequency (f), palette::grey, 10.0f, lx, (int) (y0 + H) + 6, 36, 14, centred);
        }
    }

    void drawDriveReadouts()
    {
        for (int j = 0; j < bandCount(); ++j)
        {
            // Each band's readout sits at its column's centre, over the middle of the area's
            // height.
            const auto cx = 0.5f * (edges[(size_t) j] + edges[(size_t) j + 1]);
            const juce::Rectangle<float> box (cx - 32.0f, y0 + 0.5f * H - 28.0f, 64.0f, 22.0f);

            g.setColour (palette::white);
            g.fillRoundedRectangle (box, 4.0f);
            g.setColour (palette::line);
            g.drawRoundedRectangle (box, 4.0f, 1.0f);
            // Drive is rounded half away from zero, so 2.5 shows as 3.
            text (g, juce::String (roundHalfAwayFromZero (scene.drive[(size_t) j])), palette::ink, 11.0f, box, centred);

            const juce::Rectangle<float> knob (cx - 6.0f, y0 + 0.5f * H, 12.0f, 12.0f);
            g.setColour (palette::white);
            g.fillEllipse (knob);
            g.setColour (palette::ink);
            g.drawEllipse (knob, 1.2f);
        }
    }
};
} // namespace

void SpectrumPainter::paintArea (juce::Graphics& g, const SpectrumScene& scene, SpectrumHitAreas& hits)
{
    // Draw order sets stacking: later layers cover earlier ones, so markers and readouts stay
    // above the spectrum and the tint.
    AreaPainter painter (g, scene);
    painter.drawGrid();
    painter.drawSpectrum();
    painter.drawBandColumns();
    painter.drawDynamicsTint();
    painter.drawFilterHandles (hits);
    painter.drawSplitMarkers (hits);
    painter.drawFrequencyLabels();
    painter.drawDriveReadouts();
}

void SpectrumPainter::paintHoverReadout (juce::Graphics& g, float editorWidth, float editorHeight,
                                         juce::Point<int> mouse)
{
    const auto area = SpectrumDisplay::getArea (editorWidth, editorHeight);
    // The bottom 424 px of the editor count as the bottom panel, where no readout is drawn.
    const juce::Rectangle<int> bottomPanel (0, (int) editorHeight - 424, (int) editorWidth, 424);

    // Only the area's horizontal span and the bottom panel are tested, so the readout also shows
    // above the area.
    if (mouse.x < (int) area.getX() || mouse.x > (int) area.getRight() || bottomPanel.contains (mouse))
        return;

    const auto frequency = SpectrumDisplay::xToFrequency ((float) mouse.x, editorWidth);
    // The box sits 8 px right of and 20 px above the cursor.
    const juce::Rectangle<float> box ((float) mouse.x + 8.0f, (float) mouse.y - 20.0f, 64.0f, 16.0f);

    g.setColour (palette::white);
    g.fillRect (box);
    g.setColour (palette::line);
    g.drawRect (box, 1.0f);
    text (g, hoverText (frequency), palette::ink, 10.5f, box, centred);
}

juce::String SpectrumPainter::slopeText (int slopeIndex)
{
    constexpr int slopes[] = { 6, 12, 24, 36, 48 };
    // The index is clamped, so 2 gives 24 dB/oct and any index above 4 gives 48 dB/oct.
    return juce::String (slopes[juce::jlimit (0, 4, slopeIndex)]) + " dB/oct";
}

juce::String SpectrumPainter::hoverText (float frequency)
{
    // Only frequencies below 1000 Hz get the Hz suffix; higher ones are left as formatFrequency
    // writes them.
    return formatFrequency (frequency) + (frequency < 1000.0f ? " Hz" : "");
}
