#include "EditorTestSupport.h"
#include "RecordingContext.h"
#include "editor/SpectrumPainter.h"

#include <algorithm>
#include <cmath>

// What the window's own paint draws (its children aside), read from a recording context: every
// filled shape in order, with its colour and the bounds of its area. A stroke's area reaches half
// its thickness beyond the line, so the bounds carry the thicknesses too. Shapes are compared
// within 0.03 px: curves are flattened to within a few hundredths of a pixel and the corners of
// rounded shapes are cubic approximations.

using korvalith::test::EditorFixture;
using korvalith::test::RecordingContext;

namespace
{
// The 1900 x 1000 window's spectrum area (32, 146, 1836, 402).
constexpr float areaX = 32.0f, areaY = 146.0f, areaW = 1836.0f, areaH = 402.0f;

float xOf (float frequency)
{
    return areaX + areaW * std::log (frequency / 20.0f) / std::log (1000.0f);
}

const juce::Colour ink { 0xff191919 }, grey { 0xff666666 }, line { 0xffd8d8d8 }, paper { 0xfff8f8f8 },
    white { 0xffffffff }, panelGrey { 0xfff2f2f2 }, pillGrey { 0xffe9e9e9 }, offDot { 0xffcfcfcf };

/** A colour at an alpha given as a fraction: the byte 255 a, rounded. */
juce::Colour atAlpha (juce::Colour colour, float alpha)
{
    return colour.withAlpha ((juce::uint8) juce::roundToInt (alpha * 255.0f));
}

struct Shape
{
    juce::String what;
    juce::Colour colour;
    juce::Rectangle<float> bounds;
    float corner = 0.0f; // a rounded rectangle's corner size, checked at its top-left corner
};

Shape box (juce::String what, juce::Colour colour, float x, float y, float w, float h, float corner = 0.0f)
{
    return { std::move (what), colour, { x, y, w, h }, corner };
}

/** A straight stroke of a thickness from a to b without end caps, as Graphics::drawLine draws it. */
Shape stroke (juce::String what, juce::Colour colour, juce::Point<float> a, juce::Point<float> b, float thickness)
{
    const auto d = (b - a) / a.getDistanceFrom (b);
    const auto n = juce::Point<float> (-d.y, d.x) * (thickness / 2.0f);
    const juce::Point<float> corners[] { a + n, a - n, b + n, b - n };
    return { std::move (what), colour, juce::Rectangle<float>::findAreaContainingPoints (corners, 4) };
}

::testing::AssertionResult sameBounds (juce::Rectangle<float> actual, juce::Rectangle<float> expected)
{
    constexpr float tolerance = 0.03f;
    if (std::abs (actual.getX() - expected.getX()) > tolerance || std::abs (actual.getY() - expected.getY()) > tolerance
        || std::abs (actual.getRight() - expected.getRight()) > tolerance
        || std::abs (actual.getBottom() - expected.getBottom()) > tolerance)
        return ::testing::AssertionFailure() << actual.toString() << " is not " << expected.toString();
    return ::testing::AssertionSuccess();
}

/** A rounded corner of size c leaves a point 0.25 c in from both edges outside and takes one
    0.36 c in (the arc passes 0.293 c in): a corner 20 % larger or smaller fails one of them. */
::testing::AssertionResult hasCorner (const juce::Path& outline, juce::Rectangle<float> bounds, float c)
{
    const auto corner = bounds.getTopLeft();
    if (outline.contains (corner + juce::Point<float> (0.25f * c, 0.25f * c))
        || ! outline.contains (corner + juce::Point<float> (0.36f * c, 0.36f * c)))
        return ::testing::AssertionFailure() << "corner is not " << c;
    return ::testing::AssertionSuccess();
}

std::unique_ptr<RecordingContext> paintWindow (KorvalithAudioProcessorEditor& editor)
{
    auto context = std::make_unique<RecordingContext> (editor.getLocalBounds());
    juce::Graphics g (*context);
    editor.paint (g);
    return context;
}
} // namespace

TEST (EditorDrawing, DynamicsTintFallsInTheColumnOfTheBandWhoseControlMoved)
{
    // Harmonic split mode with three bands shows four columns, split at the live splits. Each
    // band's tint (a gradient, clipped to its column) follows its own "dynamics_" control: one
    // control away from 50 tints exactly its column.
    const std::array<float, 5> edges { areaX, xOf (165.0f), xOf (385.0f), xOf (825.0f), areaX + areaW };

    for (int band = 1; band <= 4; ++band)
    {
        SCOPED_TRACE (band);
        EditorFixture f;
        f.set ("harmonic_lock", 1.0f);
        const float live[] { 165.0f, 385.0f, 825.0f };
        for (size_t i = 0; i < 3; ++i)
            f.processor.currentSplitFrequencies[i].store (live[i]);
        f.set ("dynamics_" + juce::String (band), band % 2 == 0 ? 0.0f : 100.0f);
        EditorTestAccess::tick (*f.editor); // the curve the tint lies above

        std::vector<juce::Rectangle<int>> tinted;
        const auto painted = paintWindow (*f.editor);
        for (const auto& fill : painted->getFills())
            if (fill.fillType.isGradient())
                tinted.push_back (fill.clip);

        const auto l = edges[(size_t) band - 1], r = edges[(size_t) band];
        ASSERT_EQ (tinted.size(), 1u);
        EXPECT_EQ (tinted.front(), juce::Rectangle<int> (juce::roundToInt (l), juce::roundToInt (areaY),
                                                         juce::roundToInt (r - l), juce::roundToInt (areaH)));
    }
}

TEST (EditorDrawing, EveryShapeTheWindowPaints)
{
    // Three bands split at 250 Hz and 2.5 kHz (24 dB/oct), band 2 selected with its dynamics at
    // 25 and its activity shown at some level, filters on at 20 Hz and 12 kHz, saturation off,
    // the spectrum silent (its curve 3 px above the area's bottom), the mouse over the spectrum.
    EditorFixture f (2);
    f.set ("hpf_freq", 20.0f);
    f.set ("lpf_freq", 12000.0f);
    f.set ("sat_on", 0.0f);
    f.set ("dynamics_2", 25.0f);
    f.processor.bandMeterLevels[1].store (0.8f);
    EditorTestAccess::tick (*f.editor);
    EditorTestAccess::tick (*f.editor);
    const juce::Point<float> mouse { 600.0f, 300.0f };
    const auto now = juce::Time::getCurrentTime();
    f.editor->mouseMove (juce::MouseEvent (juce::Desktop::getInstance().getMainMouseSource(), mouse, {}, 1.0f, 0.0f,
                                           0.0f, 0.0f, 0.0f, f.editor.get(), f.editor.get(), now, mouse, now, 1,
                                           false));

    const auto painted = paintWindow (*f.editor);
    const auto& fills = painted->getFills();

    const float w = 1900.0f, h = 1000.0f, P = 576.0f;
    const int c = 633;
    const auto bottom = areaY + areaH; // 548
    std::vector<Shape> expected;
    auto add = [&expected] (Shape shape) { expected.push_back (std::move (shape)); };

    // Frame and header.
    add (box ("window", paper, 0, 0, w, h));
    add (box ("header", white, 0, 0, w, 90));
    add (box ("header line", line, 0, 89, w, 1));
    const auto logotype = expected.size();
    add (box ("logotype", ink, 0, 0, 0, 0)); // checked below
    add (box ("logotype divider", line, 150, 28, 1, 34));
    add (box ("preset frame", paper, 1120, 23, 438, 44, 6));
    add (box ("preset frame outline", line, 1120, 23, 438, 44));
    add (box ("meter", pillGrey, 1804, 28, 4, 34));
    add (box ("meter", pillGrey, 1811, 28, 4, 34));
    add (box ("meter level", ink, 1804, 38, 4, 24));
    add (box ("meter level", ink, 1811, 33, 4, 29));
    add (box ("meter circle", grey, 1846 - 0.6f, 36 - 0.6f, 17.2f, 17.2f));
    add (box ("body", paper, 0, 90, w, h - 132));

    // Grid: six rows and the nine frequency lines, 1 px.
    const juce::Colour grid { 0xffe7e7e7 };
    for (int i = 0; i <= 5; ++i)
    {
        const auto y = areaY + areaH * (float) i / 5.0f;
        add (stroke ("grid row", grid, { areaX, y }, { areaX + areaW, y }, 1.0f));
    }
    for (const float frequency : { 50.0f, 100.0f, 200.0f, 500.0f, 1000.0f, 2000.0f, 5000.0f, 10000.0f, 20000.0f })
        add (stroke ("grid line", grid, { xOf (frequency), areaY }, { xOf (frequency), bottom }, 1.0f));

    // The silent spectrum: filled down to the bottom, its 1.3 px line with rounded ends.
    const auto spectrumFill = expected.size();
    add (box ("spectrum fill", atAlpha (juce::Colour (0xff9a9a9a), 0.55f), areaX, bottom - 3, areaW, 3));
    add (box ("spectrum line", atAlpha (juce::Colour (0xff2c2c2c), 0.9f), areaX - 0.65f, bottom - 3 - 0.65f,
              areaW + 1.3f, 1.3f));

    // Band columns: the selected one shaded, a number chip per band.
    const std::array<float, 4> edges { areaX, xOf (250.0f), xOf (2500.0f), areaX + areaW };
    for (int j = 0; j < 3; ++j)
    {
        const auto l = edges[(size_t) j], r = edges[(size_t) j + 1];
        if (j == 1)
            add (box ("selected column", atAlpha (pillGrey, 0.62f), l, areaY, r - l, areaH));
        add (box ("number chip", j == 1 ? ink : pillGrey, l + 18, 106, 23, 23, 4));
    }

    // Band 2's tint: the area above the curve, clipped to its column.
    const auto tint = expected.size();
    add (box ("tint", juce::Colours::transparentBlack, areaX, areaY, areaW, areaH - 3));

    // Filter handles: a 1 px line and a 14 px circle (outline 1.2) at the area's middle height.
    const auto lowPass = xOf (12000.0f);
    const juce::Colour handleLine { 0xffbdbdbd };
    add (stroke ("high-pass line", handleLine, { areaX, areaY }, { areaX, bottom }, 1.0f));
    add (box ("high-pass handle", white, areaX, 347, 14, 14));
    add (box ("high-pass outline", ink, areaX - 0.6f, 347 - 0.6f, 15.2f, 15.2f));
    add (stroke ("low-pass line", handleLine, { lowPass, areaY }, { lowPass, bottom }, 1.0f));
    add (box ("low-pass handle", white, lowPass - 7, 347, 14, 14));
    add (box ("low-pass outline", ink, lowPass - 7 - 0.6f, 347 - 0.6f, 15.2f, 15.2f));

    // Split markers: the line, the frequency chip and the slope chip, each chip outlined.
    for (const float frequency : { 250.0f, 2500.0f })
    {
        const auto x = xOf (frequency);
        add (stroke ("split line", juce::Colour (0xffc8c8c8), { x, areaY }, { x, bottom }, 1.0f));
        add (box ("frequency chip", white, x - 42, areaY + 4, 84, 24, 4));
        add (box ("frequency chip outline", line, x - 42.5f, areaY + 3.5f, 85, 25));
        add (box ("slope chip", white, x - 46, bottom - 26, 92, 24, 4));
        add (box ("slope chip outline", line, x - 46.5f, bottom - 26.5f, 93, 25));
    }

    // Drive readouts at each column's centre.
    for (int j = 0; j < 3; ++j)
    {
        const auto cx = (edges[(size_t) j] + edges[(size_t) j + 1]) / 2.0f;
        add (box ("drive box", white, cx - 32, areaY + 0.5f * areaH - 28, 64, 22, 4));
        add (box ("drive box outline", line, cx - 32.5f, areaY + 0.5f * areaH - 28.5f, 65, 23));
        add (box ("drive knob", white, cx - 6, areaY + 0.5f * areaH, 12, 12));
        add (box ("drive knob outline", ink, cx - 6.6f, areaY + 0.5f * areaH - 0.6f, 13.2f, 13.2f));
    }

    // Bottom panel: three column bodies (the middle one paper), tab strips, lines and dividers.
    for (int k = 0; k < 3; ++k)
    {
        const auto x = (float) (k * c);
        const auto width = (float) (k < 2 ? c : 1900 - 2 * c);
        add (box ("column body", k == 1 ? paper : panelGrey, x, P, width, 382));
        add (box ("tab strip", white, x, P + 322, width, 60));
        add (box ("column top line", line, x, P, width, 1));
        add (box ("tab strip line", line, x, P + 322, width, 1));
        if (k > 0)
            add (box ("column divider", line, x, P, 1, 382));
    }
    for (int k = 0; k < 3; ++k) // harmonic lock off, saturation off, filters on
        add (box ("section dot", k == 2 ? ink : offDot, (float) (k * c + 36), P + 348, 6, 6));

    // Mode strips: a pill grey strip 6 + sum (7 n + 28) wide, the first name on a white cell.
    const std::pair<int, std::vector<int>> strips[] { { 28, { 8, 11, 8 } },
                                                      { c + 28, { 4, 4, 5, 4 } },
                                                      { 2 * c + 28, { 5, 4, 8 } } };
    for (const auto& [x, lengths] : strips)
    {
        auto width = 6;
        for (const auto n : lengths)
            width += 7 * n + 28;
        add (box ("mode strip", pillGrey, (float) x, P + 58, (float) width, 32, 6));
        add (box ("first mode", white, (float) x + 3, P + 61, (float) (7 * lengths.front() + 22), 26, 4));
    }

    // Transfer decoration: L = (911 + 661 + 86) / 2 - 50 = 779, T = 724 + 6 = 730.
    add (stroke ("transfer axis", line, { 779, 766 }, { 879, 766 }, 1.0f));
    add (stroke ("transfer axis", line, { 829, 730 }, { 829, 800 }, 1.0f));
    const auto curve = expected.size();
    add (box ("transfer curve", ink, 0, 0, 0, 0)); // checked below

    // Footer.
    add (box ("footer", pillGrey, 0, h - 42, w, 42));
    add (box ("footer line", line, 0, h - 42, w, 1));
    add (box ("footer dot", ink, w - 92, h - 23, 4, 4));

    // The readout beside the mouse.
    add (box ("hover box", white, mouse.x + 8, mouse.y - 20, 64, 16));
    add (box ("hover box outline", line, mouse.x + 8, mouse.y - 20, 64, 16));

    ASSERT_EQ (fills.size(), expected.size());

    for (size_t i = 0; i < expected.size(); ++i)
    {
        SCOPED_TRACE (expected[i].what + " (shape " + juce::String ((int) i) + ")");
        EXPECT_EQ (fills[i].colour, expected[i].colour);
        if (i != logotype && i != curve)
        {
            EXPECT_TRUE (sameBounds (fills[i].tightBounds(), expected[i].bounds));
        }
        if (expected[i].corner > 0.0f)
        {
            EXPECT_TRUE (hasCorner (fills[i].outline, expected[i].bounds, expected[i].corner));
        }
    }

    // The spectrum is clipped to the area, the tint to its column.
    EXPECT_EQ (fills[spectrumFill].clip, juce::Rectangle<int> (32, 146, 1836, 402));
    EXPECT_EQ (fills[tint].clip,
               juce::Rectangle<int> (juce::roundToInt (edges[1]), 146, juce::roundToInt (edges[2] - edges[1]), 402));

    // The tint's gradient: ink at 0.16 k from the area's top to 0 at 0.9 H s below it, 0.08 k
    // at a fifth of the way; s = |25 - 50| * 0.02 = 0.5, k = (0.5 + 0.5 L) (0.1 + 0.52 s) with
    // L the band's shown activity.
    {
        const auto& fillType = fills[tint].fillType;
        ASSERT_TRUE (fillType.isGradient());
        const auto& gradient = *fillType.gradient;
        const auto level = juce::jlimit (0.0f, 1.0f, f.editor->getDisplayBandLevels()[1]);
        ASSERT_GT (level, 0.1f);
        const auto k = (0.5f + 0.5f * level) * (0.1f + 0.52f * 0.5f);
        EXPECT_FALSE (gradient.isRadial);
        EXPECT_EQ (gradient.point1.y, areaY);
        EXPECT_NEAR (gradient.point2.y, areaY + 0.9f * areaH * 0.5f, 1.0e-3f);
        EXPECT_EQ (gradient.point1.x, gradient.point2.x);
        ASSERT_EQ (gradient.getNumColours(), 3);
        const std::tuple<double, float> stops[] { { 0.0, 0.16f * k }, { 0.2, 0.08f * k }, { 1.0, 0.0f } };
        for (int i = 0; i < 3; ++i)
        {
            const auto [position, alpha] = stops[i];
            EXPECT_NEAR (gradient.getColourPosition (i), position, 1.0e-6) << i;
            EXPECT_EQ (gradient.getColour (i), atAlpha (ink, alpha)) << i;
        }
    }

    // The logotype: three 1.6 px strokes forming a Z from (24, 30) to (50, 60).
    {
        const auto& z = fills[logotype].outline;
        for (const auto& [on, off] :
             { std::pair<juce::Point<float>, juce::Point<float>> { { 37, 30.7f }, { 37, 31.0f } },
               { { 37, 45 }, { 37 + 1.2f, 45 } },
               { { 37, 59.3f }, { 37, 59.0f } } })
        {
            EXPECT_TRUE (z.contains (on)) << on.toString();
            EXPECT_FALSE (z.contains (off)) << off.toString();
        }
    }

    // The transfer curve, 1.4 px: two quadratic segments from (783, 794) through (831, 764) to
    // (875, 736), controls (815, 790) and (847, 738); halfway along each it passes (811, 784.5)
    // and (850, 744).
    {
        const auto& transfer = fills[curve].outline;
        for (const juce::Point<float> on :
             { juce::Point<float> { 811.0f, 784.5f }, { 850.0f, 744.0f }, { 874.5f, 736.0f }, { 784.0f, 793.9f } })
            EXPECT_TRUE (transfer.contains (on)) << on.toString();
        for (const juce::Point<float> off :
             { juce::Point<float> { 811.0f, 783.3f }, { 811.0f, 785.7f }, { 850.0f, 742.9f }, { 874.5f, 737.0f } })
            EXPECT_FALSE (transfer.contains (off)) << off.toString();
    }
}

TEST (EditorDrawing, TintShowsTheSmallestStepAwayFromNeutral)
{
    // The tint is skipped only while |d - 50| is below 0.04: one 0.1 step either way shows it.
    const std::pair<float, size_t> rows[] { { 50.0f, 0 }, { 49.9f, 1 }, { 50.1f, 1 }, { 0.0f, 1 } };

    for (const auto& [dynamics, tints] : rows)
    {
        SCOPED_TRACE (dynamics);
        EditorFixture f;
        f.set ("dynamics_1", dynamics);
        EditorTestAccess::tick (*f.editor);

        const auto painted = paintWindow (*f.editor);
        EXPECT_EQ ((size_t) std::count_if (painted->getFills().begin(), painted->getFills().end(),
                                           [] (const auto& fill) { return fill.fillType.isGradient(); }),
                   tints);
    }
}

TEST (EditorDrawing, HoverReadoutOverTheAreaWidthInclusive)
{
    // Drawn while the mouse x lies from int (x0) to int (x0 + W) inclusive (32 to 1868) and the
    // mouse is not over the bottom panel (from y 576).
    const std::pair<juce::Point<int>, bool> rows[] {
        { { 31, 300 }, false },   { { 32, 300 }, true },  { { 1868, 300 }, true },
        { { 1869, 300 }, false }, { { 900, 575 }, true }, { { 900, 576 }, false },
    };

    for (const auto& [mouse, shown] : rows)
    {
        SCOPED_TRACE (mouse.toString());
        RecordingContext context ({ 0, 0, 1900, 1000 });
        {
            juce::Graphics g (context);
            SpectrumPainter::paintHoverReadout (g, 1900.0f, 1000.0f, mouse);
        }
        EXPECT_EQ (context.getFills().size(), shown ? 2u : 0u);
        EXPECT_EQ (context.getRuns().size(), shown ? 1u : 0u);
    }
}

TEST (EditorDrawing, FadingMarkersFadeTheirLinesAndChips)
{
    // A marker at alpha m: its line 0xc8c8c8 and its chips' white fill and line-coloured outline
    // all with the alpha byte 255 m, rounded.
    SpectrumScene scene;
    scene.bandCount = 2;
    scene.splitFrequencies = { 250.0f, 0.0f, 0.0f };
    scene.markerAlpha = { 0.25f, 1.0f, 1.0f };
    scene.currentBand = 0;

    RecordingContext context ({ 0, 0, 1900, 1000 });
    {
        juce::Graphics g (context);
        SpectrumHitAreas hits;
        SpectrumPainter::paintArea (g, scene, hits);
    }

    const auto x = xOf (250.0f);
    const auto faded = [] (juce::Colour colour) { return colour.withAlpha ((juce::uint8) 64); }; // 63.75
    const Shape marker[] {
        stroke ("split line", faded (juce::Colour (0xffc8c8c8)), { x, areaY }, { x, areaY + areaH }, 1.0f),
        box ("frequency chip", faded (white), x - 42, areaY + 4, 84, 24),
        box ("frequency chip outline", faded (line), x - 42.5f, areaY + 3.5f, 85, 25),
        box ("slope chip", faded (white), x - 46, areaY + areaH - 26, 92, 24),
        box ("slope chip outline", faded (line), x - 46.5f, areaY + areaH - 26.5f, 93, 25),
    };

    const auto& fills = context.getFills();
    for (const auto& shape : marker)
        EXPECT_EQ (std::count_if (fills.begin(), fills.end(),
                                  [&] (const auto& fill) {
                                      return fill.colour == shape.colour
                                             && sameBounds (fill.tightBounds(), shape.bounds);
                                  }),
                   1)
            << shape.what;
}
