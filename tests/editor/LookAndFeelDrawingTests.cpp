#include "EditorTestSupport.h"
#include "RecordingContext.h"

#include <cmath>

// What the look-and-feel draws for each style, read from a recording context: every filled
// shape in order with its colour and the bounds of its area, and every text with its colour,
// font height and rectangle. A stroke's area reaches half its thickness beyond the line, so the
// bounds also carry the thicknesses. Shapes are compared within 0.03 px: curves are flattened to
// within a few hundredths of a pixel and the corners of rounded shapes are cubic approximations.

using korvalith::test::RecordingContext;

namespace
{
using LookAndFeel = KorvalithAudioProcessorEditor::OmbrixLookAndFeel;
constexpr auto pi = juce::MathConstants<float>::pi;
constexpr float kShapeTolerance = 0.03f;

const juce::Colour ink { 0xff191919 };
const juce::Colour grey { 0xff666666 };
const juce::Colour line { 0xffd8d8d8 };
const juce::Colour paper { 0xfff8f8f8 };
const juce::Colour white { 0xffffffff };

constexpr auto L = juce::Justification::centredLeft;
constexpr auto C = juce::Justification::centred;

struct Shape
{
    const char* what;
    juce::Colour colour;
    juce::Rectangle<float> bounds;
};

struct Text
{
    juce::String text;
    juce::Colour colour;
    float height;
    juce::Rectangle<float> area;
    juce::Justification justification;
};

template<typename Draw>
std::unique_ptr<RecordingContext> record (Draw&& draw)
{
    auto context = std::make_unique<RecordingContext> (juce::Rectangle<int> (-1000, -1000, 4000, 4000));
    juce::Graphics g (*context);
    draw (g);
    return context;
}

::testing::AssertionResult sameBounds (juce::Rectangle<float> actual, juce::Rectangle<float> expected)
{
    if (std::abs (actual.getX() - expected.getX()) > kShapeTolerance
        || std::abs (actual.getY() - expected.getY()) > kShapeTolerance
        || std::abs (actual.getRight() - expected.getRight()) > kShapeTolerance
        || std::abs (actual.getBottom() - expected.getBottom()) > kShapeTolerance)
        return ::testing::AssertionFailure() << actual.toString() << " is not " << expected.toString();

    return ::testing::AssertionSuccess();
}

/** The shapes drawn are these, in this order, and the texts are these, each once. */
void expectDrawing (const RecordingContext& context, const std::vector<Shape>& shapes, const std::vector<Text>& texts)
{
    const auto& fills = context.getFills();
    EXPECT_EQ (fills.size(), shapes.size()) << "number of shapes";

    for (size_t i = 0; i < std::min (fills.size(), shapes.size()); ++i)
    {
        SCOPED_TRACE (shapes[i].what);
        EXPECT_EQ (fills[i].colour, shapes[i].colour);
        EXPECT_TRUE (sameBounds (fills[i].tightBounds(), shapes[i].bounds));
    }

    // A text too wide for its rectangle to show even an ellipsis draws nothing.
    const auto drawnTexts = std::count_if (
        texts.begin(), texts.end(),
        [] (const Text& t)
        { return ! RecordingContext::layOut (t.text, juce::Font (t.height), t.area, t.justification).empty(); });
    EXPECT_EQ ((long) context.getRuns().size(), (long) drawnTexts) << "number of texts";

    for (const auto& t : texts)
        if (! RecordingContext::layOut (t.text, juce::Font (t.height), t.area, t.justification).empty())
            EXPECT_EQ (context.countText (t.text, t.colour, t.height, t.area, t.justification), 1)
                << "\"" << t.text << "\" in " << t.area.toString();
}

/** The colour with the alpha byte an opacity gives (255 times it, rounded). */
juce::Colour withOpacity (juce::uint32 rgb, float opacity)
{
    return juce::Colour ((juce::uint32) juce::roundToInt (opacity * 255.0f) << 24 | (rgb & 0xffffffu));
}

/** Bounds of an arc of radius r about (cx, cy), angles clockwise from 12 o'clock: its ends and
    whichever of the four extreme points it passes. */
juce::Rectangle<float> arcBounds (float cx, float cy, float r, float from, float to)
{
    std::vector<juce::Point<float>> points;
    auto add = [&] (float angle) { points.push_back ({ cx + r * std::sin (angle), cy - r * std::cos (angle) }); };
    add (from);
    add (to);

    for (auto k = std::ceil (from / (0.5f * pi)); k * 0.5f * pi < to; k += 1.0f)
        add (k * 0.5f * pi);

    return juce::Rectangle<float>::findAreaContainingPoints (points.data(), (int) points.size());
}

/** Bounds of a rectangle turned by an angle about the origin and moved to a centre. */
juce::Rectangle<float> turnedBounds (juce::Rectangle<float> r, float angle, juce::Point<float> centre)
{
    const auto t = juce::AffineTransform::rotation (angle).translated (centre);
    return r.transformedBy (t);
}

/** Bounds of a straight stroke without end caps (Graphics::drawLine with a thickness). */
juce::Rectangle<float> lineBounds (juce::Point<float> a, juce::Point<float> b, float thickness)
{
    const auto direction = (b - a) / a.getDistanceFrom (b);
    const auto normal = juce::Point<float> (-direction.y, direction.x) * (thickness / 2.0f);
    const juce::Point<float> corners[] { a + normal, a - normal, b + normal, b - normal };
    return juce::Rectangle<float>::findAreaContainingPoints (corners, 4);
}

std::unique_ptr<juce::Button> makeButton (bool toggle, const char* id, const char* text, bool on, int w, int h,
                                          float alpha)
{
    std::unique_ptr<juce::Button> button;
    if (toggle)
        button = std::make_unique<juce::ToggleButton> (text);
    else
        button = std::make_unique<juce::TextButton> (text);
    button->setComponentID (id);
    button->setToggleState (on, juce::dontSendNotification);
    button->setBounds (0, 0, w, h);
    button->setAlpha (alpha);
    return button;
}
} // namespace

TEST (LookAndFeelDrawing, TextButtonsByStyle)
{
    struct Row
    {
        const char* id;
        const char* text;
        bool on;
        int w, h;
        float alpha;
    };

    const Row rows[] {
        { "bezel", "Save", true, 64, 26, 1.0f },
        { "bezel", "Save", false, 64, 26, 1.0f },
        { "menuX", "x", true, 22, 22, 1.0f },
        { "", "Load", false, 72, 24, 0.4f },
        { "drawerTab", "Drive", true, 633, 60, 1.0f },
        { "footerItem", "100%", false, 52, 26, 0.4f },
        { "aaSeg", "OFF", false, 170, 24, 1.0f },
        { "aaSeg", "IIR", true, 170, 24, 1.0f },
        { "aaSeg", "FIR", true, 170, 24, 1.0f },
        { "aaSeg", "Other", true, 170, 24, 1.0f },
        { "footerCheck", "Linear Phase", true, 160, 26, 1.0f },
        { "footerCheck", "Linear Phase", false, 160, 26, 1.0f },
    };

    for (const auto& row : rows)
    {
        SCOPED_TRACE (juce::String (row.id) + " \"" + row.text + "\"" + (row.on ? " on" : " off"));
        LookAndFeel lookAndFeel;
        const auto button = makeButton (false, row.id, row.text, row.on, row.w, row.h, row.alpha);
        auto& textButton = dynamic_cast<juce::TextButton&> (*button);
        const auto drawn = record (
            [&] (juce::Graphics& g)
            {
                lookAndFeel.drawButtonBackground (g, textButton, juce::Colours::red, false, false);
                lookAndFeel.drawButtonText (g, textButton, false, false);
            });

        const auto w = (float) row.w, h = (float) row.h;
        const juce::Rectangle<float> whole (0.0f, 0.0f, w, h);
        const auto id = juce::String (row.id);
        std::vector<Shape> shapes;
        std::vector<Text> texts;

        if (id == "drawerTab")
        {
        }
        else if (id == "footerItem")
        {
            texts.push_back ({ row.text, withOpacity (0x191919, row.alpha), 11.0f, whole, L });
        }
        else if (id == "aaSeg")
        {
            // Three segments, the first two w / 3 wide (integer division), the last the rest.
            const char* labels[] { "OFF", "IIR", "FIR" };
            const auto third = row.w / 3;
            for (int i = 0; i < 3; ++i)
            {
                const auto width = i < 2 ? third : row.w - 2 * third;
                const juce::Rectangle<float> inner ((float) (i * third + 1), 1.0f, (float) (width - 2), h - 2.0f);
                const auto selected = juce::String (row.text) == labels[i];
                if (selected)
                    shapes.push_back ({ "selected segment", ink, inner });
                texts.push_back ({ labels[i], selected ? white : grey, 10.0f, inner, C });
            }
        }
        else if (id == "footerCheck")
        {
            const juce::Rectangle<float> box (2.5f, (h - 13.0f) / 2.0f, 13.0f, 13.0f);
            shapes.push_back ({ "box", row.on ? ink : white, box });
            shapes.push_back ({ "box outline", ink, box.expanded (0.5f) });
            if (row.on)
            {
                const auto b = box.getTopLeft();
                const juce::Point<float> tick[] { b + juce::Point<float> (3.0f, 6.5f),
                                                  b + juce::Point<float> (5.5f, 10.0f),
                                                  b + juce::Point<float> (10.0f, 3.0f) };
                // Mitred corner and square-cut ends: the bounds of the three points, give or take
                // the thickness; where each stroke runs is checked below.
                shapes.push_back ({ "check mark", white, juce::Rectangle<float>::findAreaContainingPoints (tick, 3) });
            }
            texts.push_back ({ row.text, ink, 11.0f, { 18.0f, 0.0f, w - 18.0f, h }, L });
        }
        else
        {
            const juce::Rectangle<float> box (0.5f, 0.5f, w - 1.0f, h - 1.0f);
            shapes.push_back ({ "box", row.on ? ink : white, box });
            shapes.push_back ({ "box outline", row.on ? ink : line, box.expanded (0.5f) });
            texts.push_back ({ row.text, (row.on ? white : ink).withMultipliedAlpha (row.alpha),
                               id == "menuX" ? 13.0f : 12.0f, whole, C });
        }

        if (id == "footerCheck" && row.on)
        {
            // Only the check mark's own bounds depend on its corner and ends: compare its strokes.
            const auto& fills = drawn->getFills();
            ASSERT_EQ (fills.size(), 3u);
            const auto& mark = fills[2].outline;
            const auto b = juce::Point<float> (2.5f, (h - 13.0f) / 2.0f);
            EXPECT_TRUE (mark.contains (b + juce::Point<float> (4.25f, 8.25f)));
            EXPECT_TRUE (mark.contains (b + juce::Point<float> (7.75f, 6.5f)));
            EXPECT_FALSE (mark.contains (b + juce::Point<float> (4.25f + 1.0f, 8.25f - 0.7f)));
            EXPECT_EQ (fills[2].colour, white);
            EXPECT_TRUE (fills[2].tightBounds().expanded (0.01f).contains (shapes[2].bounds));
            EXPECT_TRUE (shapes[2].bounds.expanded (1.3f).contains (fills[2].tightBounds()));
            shapes.pop_back();
            EXPECT_EQ (drawn->getRuns().size(), texts.size());
            for (const auto& t : texts)
                EXPECT_EQ (drawn->countText (t.text, t.colour, t.height, t.area, t.justification), 1) << t.text;
            for (size_t i = 0; i < shapes.size(); ++i)
            {
                EXPECT_EQ (fills[i].colour, shapes[i].colour) << shapes[i].what;
                EXPECT_TRUE (sameBounds (fills[i].tightBounds(), shapes[i].bounds)) << shapes[i].what;
            }
            continue;
        }

        expectDrawing (*drawn, shapes, texts);

        // Boxes have corners of 4 px (the check box 2 px): a point 0.9 px in from both edges of
        // the corner lies outside a 4 px corner and inside a 2 px one.
        if (! shapes.empty() && std::string (shapes[0].what) == "box")
        {
            const auto& box = drawn->getFills()[0];
            const auto corner = shapes[0].bounds.getTopLeft() + juce::Point<float> (0.9f, 0.9f);
            EXPECT_EQ (box.outline.contains (corner), id == "footerCheck");
        }
    }
}

TEST (LookAndFeelDrawing, ToggleButtonsByStyle)
{
    struct Row
    {
        const char* id;
        const char* text;
        bool on;
        int w, h;
        float alpha;
    };

    const Row rows[] {
        { "sectionPower", "", true, 16, 16, 1.0f },
        { "sectionPower", "", false, 16, 16, 0.4f },
        { "powerBezel", "", true, 40, 24, 1.0f },
        { "powerBezel", "", false, 40, 24, 1.0f },
        { "footerBypass", "Bypass", true, 130, 30, 1.0f },
        { "footerBypass", "Bypass", false, 130, 30, 0.4f },
        { "footerBypass", "Bypass", true, 60, 30, 1.0f }, // "BYPASS" gets 6 px: only its first letter fits
        { "bezel", "Solo", true, 64, 26, 1.0f },
        { "bezel", "Solo", false, 64, 26, 1.0f },
        { "", "Other", true, 64, 26, 1.0f },
        { "", "Other", false, 64, 26, 1.0f },
    };

    for (const auto& row : rows)
    {
        SCOPED_TRACE (juce::String (row.id) + " \"" + row.text + "\"" + (row.on ? " on" : " off"));
        LookAndFeel lookAndFeel;
        const auto button = makeButton (true, row.id, row.text, row.on, row.w, row.h, row.alpha);
        auto& toggle = dynamic_cast<juce::ToggleButton&> (*button);
        const auto drawn = record ([&] (juce::Graphics& g) { lookAndFeel.drawToggleButton (g, toggle, false, false); });

        const auto w = (float) row.w, h = (float) row.h;
        const auto id = juce::String (row.id);
        std::vector<Shape> shapes;
        std::vector<Text> texts;
        float cornerSize = 4.0f;

        if (id == "sectionPower" || id == "powerBezel")
        {
            const auto inset = id == "powerBezel" ? 1.0f : 0.5f;
            const auto g = id == "powerBezel" ? 5.4f : 4.8f;
            const juce::Rectangle<float> pill (inset, inset, w - 2.0f * inset, h - 2.0f * inset);
            const auto glyph = withOpacity (row.on ? 0x0b0c0e : 0x8a9198, row.alpha);
            shapes.push_back ({ "pill", juce::Colour (row.on ? 0xfff5f6f7 : 0xff16191c), pill });
            shapes.push_back (
                { "pill outline", juce::Colour (row.on ? 0xfff5f6f7 : 0xff343a40), pill.expanded (0.5f) });
            // The glyph: an arc open at 9 o'clock and a stroke down from above it, 1.25 thick
            // with rounded ends.
            shapes.push_back (
                { "glyph arc", glyph, arcBounds (w / 2.0f, h / 2.0f, g, -0.9508f, 4.0924f).expanded (0.625f) });
            shapes.push_back ({ "glyph stroke", glyph,
                                juce::Rectangle<float> (w / 2.0f, h / 2.0f - g - 1.0f, 0.0f, g + 1.0f - 0.18f * g)
                                    .expanded (0.625f) });
        }
        else if (id == "footerBypass")
        {
            const auto colour = withOpacity (0x191919, row.alpha);
            shapes.push_back (
                { "circle", colour, juce::Rectangle<float> (1.0f, h / 2.0f - 6.0f, 12.0f, 12.0f).expanded (0.6f) });
            shapes.push_back (
                { "stroke", colour, lineBounds ({ 7.0f, h / 2.0f - 8.0f }, { 7.0f, h / 2.0f - 2.0f }, 1.2f) });
            texts.push_back ({ "BYPASS", colour, 11.0f, { 18.0f, 0.0f, std::max (w - 18.0f - 36.0f, 0.0f), h }, L });
            texts.push_back ({ row.on ? "ON" : "OFF",
                               row.on ? ink : juce::Colour (0xff888888),
                               10.0f,
                               { w - 32.0f, 0.0f, 32.0f, h },
                               L });
        }
        else if (id == "bezel")
        {
            const juce::Rectangle<float> box (0.5f, 0.5f, w - 1.0f, h - 1.0f);
            shapes.push_back ({ "box", row.on ? ink : white, box });
            shapes.push_back ({ "box outline", row.on ? ink : line, box.expanded (0.5f) });
            texts.push_back ({ row.text, row.on ? white : ink, 11.5f, { 0.0f, 0.0f, w, h }, C });
        }
        else
        {
            const juce::Rectangle<float> box (0.5f, 0.5f, w - 1.0f, h - 1.0f);
            shapes.push_back ({ "box", juce::Colour (row.on ? 0xff1c2126 : 0xffe7ebef), box });
            shapes.push_back ({ "box outline", juce::Colour (0xff8e949a), box.expanded (0.5f) });
            texts.push_back (
                { row.text, juce::Colour (row.on ? 0xfff4f7fa : 0xff1c2126), 11.5f, { 0.0f, 0.0f, w, h }, C });
            cornerSize = 2.0f;
        }

        expectDrawing (*drawn, shapes, texts);

        if (id != "footerBypass" && ! drawn->getFills().empty())
        {
            // 0.9 px in from both edges of the corner: outside a 4 px corner, inside a 2 px one.
            const auto corner = shapes[0].bounds.getTopLeft() + juce::Point<float> (0.9f, 0.9f);
            EXPECT_EQ (drawn->getFills()[0].outline.contains (corner), cornerSize < 3.0f);
        }
    }
}

TEST (LookAndFeelDrawing, PopupMenuItemsAndBackground)
{
    // An item area (5, 7, 120, 24): the item rectangle (8, 8, 114, 22). Slope items keep a glyph
    // column 28 wide: glyph box (12, 13, 20, 12), base line y 24, apex (22, 14), half-width
    // E = (0.42 - 0.12 (0.22 + 0.16 C)) * 20 for slope class C.
    const juce::Rectangle<int> area (5, 7, 120, 24);
    const juce::Rectangle<float> item (8.0f, 8.0f, 114.0f, 22.0f);

    struct Row
    {
        const char* text;
        bool active, highlighted, ticked;
        int slopeClass; // -1: no glyph
    };

    const Row rows[] {
        { "24 dB/oct", true, true, false, 2 },  { "24 dB/oct", true, false, true, 2 },
        { "48 dB/oct", false, true, true, 4 },  { "6 dB/oct", true, false, false, 0 },
        { "36 dB/oct", true, false, false, 3 }, { "100%", true, true, false, -1 },
        { "75%", false, false, false, -1 },
    };

    for (const auto& row : rows)
    {
        SCOPED_TRACE (juce::String (row.text) + (row.active ? "" : " inactive")
                      + (row.highlighted ? " highlighted" : "") + (row.ticked ? " ticked" : ""));
        LookAndFeel lookAndFeel;
        const auto drawn = record (
            [&] (juce::Graphics& g)
            {
                lookAndFeel.drawPopupMenuItem (g, area, false, row.active, row.highlighted, row.ticked, false, row.text,
                                               {}, nullptr, nullptr);
            });

        std::vector<Shape> shapes;
        if (row.highlighted && row.active)
            shapes.push_back ({ "highlight", juce::Colour (0xffe9e9e9), item });

        const auto glyph = row.slopeClass >= 0;
        if (glyph)
            // A ticked item's glyph is drawn in ink, as the ticked text: the item has no dark fill.
            shapes.push_back ({ "slope glyph", row.ticked ? ink : juce::Colour (0xff8b939c),
                                juce::Rectangle<float> (12.0f, 14.0f, 20.0f, 10.0f).expanded (0.675f) });

        const auto indent = glyph ? 28.0f : 10.0f;
        const auto colour = ! row.active ? juce::Colour (0xff888888) : (row.ticked ? ink : juce::Colour (0xff333333));
        expectDrawing (*drawn, shapes,
                       { { row.text, colour, 13.0f, { 8.0f + indent, 8.0f, 114.0f - indent, 22.0f }, L } });

        if (glyph)
        {
            // The glyph's rising stroke runs from (22 - E, 24) to the apex: its middle is on it,
            // a pixel to either side is not (the stroke is 1.35 thick, about 0.85 px across here).
            const auto e = (0.42f - 0.12f * (0.22f + 0.16f * (float) row.slopeClass)) * 20.0f;
            const juce::Point<float> middle (22.0f - e / 2.0f, 19.0f);
            const auto& stroke = drawn->getFills().back().outline;
            EXPECT_TRUE (stroke.contains (middle));
            EXPECT_FALSE (stroke.contains (middle + juce::Point<float> (1.0f, 0.0f)));
            EXPECT_FALSE (stroke.contains (middle - juce::Point<float> (1.0f, 0.0f)));
        }
    }

    LookAndFeel lookAndFeel;
    const auto separator =
        record ([&] (juce::Graphics& g)
                { lookAndFeel.drawPopupMenuItem (g, area, true, true, true, true, false, "x", {}, nullptr, nullptr); });
    expectDrawing (*separator, { { "separator", juce::Colour (0xff343c46), { 13.0f, 19.0f, 104.0f, 1.0f } } }, {});

    const auto background = record ([&] (juce::Graphics& g) { lookAndFeel.drawPopupMenuBackground (g, 60, 40); });
    ASSERT_EQ (background->getFills().size(), 2u);
    EXPECT_EQ (background->getFills()[0].colour, paper);
    EXPECT_EQ (background->getFills()[1].colour, line);
    EXPECT_TRUE (sameBounds (background->getFills()[1].tightBounds(), { 0.0f, 0.0f, 60.0f, 40.0f }));
    EXPECT_TRUE (background->getFills()[1].outline.contains (0.5f, 20.0f));
    EXPECT_FALSE (background->getFills()[1].outline.contains (1.5f, 20.0f)) << "a one-pixel frame";
}

TEST (LookAndFeelDrawing, ClosedComboBox)
{
    LookAndFeel lookAndFeel;

    for (const auto* id : { "menuCombo", "bezelCombo" })
    {
        SCOPED_TRACE (id);
        juce::ComboBox box;
        box.setComponentID (id);
        box.setBounds (0, 0, 120, 26);

        for (const bool down : { false, true })
        {
            const auto drawn =
                record ([&] (juce::Graphics& g) { lookAndFeel.drawComboBox (g, 120, 26, down, 80, 0, 40, 26, box); });

            // A chevron of two 1.2 px strokes under the box's right end.
            const auto w = 120.0f, h = 26.0f;
            const juce::Point<float> left (w - 15.5f, h / 2.0f - 1.5f), tip (w - 12.0f, h / 2.0f + 1.8f),
                right (w - 8.5f, h / 2.0f - 1.5f);
            const juce::Rectangle<float> fill (0.5f, 0.5f, 119.0f, 25.0f);
            expectDrawing (*drawn,
                           { { "box", paper, fill },
                             { "box outline", line, fill.expanded (0.5f) },
                             { "chevron left", grey, lineBounds (left, tip, 1.2f) },
                             { "chevron right", grey, lineBounds (tip, right, 1.2f) } },
                           {});
            EXPECT_FALSE (drawn->getFills()[0].outline.contains (1.4f, 1.4f)) << "4 px corners";
        }
    }
}

TEST (LookAndFeelDrawing, RotaryKnobs)
{
    // A knob in (10, 20, 64, 80): r = min (64, 80) / 2 - 4 = 28 about (42, 60); disc radius 22;
    // arcs at radius 26.5; the framework's rotary angles 1.2 pi to 2.8 pi (middle 2 pi).
    constexpr float start = 1.2f * pi, end = 2.8f * pi, middle = 2.0f * pi;
    constexpr float cx = 42.0f, cy = 60.0f, r = 28.0f, ra = 26.5f;

    struct Row
    {
        const char* id;
        float position, alpha;
    };

    const Row rows[] {
        { "", 0.0f, 1.0f },     { "", 0.6f, 1.0f },     { "drive", 1.0f, 0.4f },
        { "", 0.006f, 1.0f },   { "", 0.003f, 1.0f },   { "dyn", 0.5f, 1.0f },
        { "dyn", 0.75f, 1.0f }, { "dyn", 0.25f, 0.4f }, { "dyn", 0.503f, 1.0f },
    };

    for (const auto& row : rows)
    {
        SCOPED_TRACE (juce::String (row.id) + " at " + juce::String (row.position) + ", opacity "
                      + juce::String (row.alpha));
        LookAndFeel lookAndFeel;
        juce::Slider slider;
        slider.setComponentID (row.id);
        slider.setAlpha (row.alpha);
        const auto drawn =
            record ([&] (juce::Graphics& g)
                    { lookAndFeel.drawRotarySlider (g, 10, 20, 64, 80, row.position, start, end, slider); });

        const auto colour = [&] (juce::uint32 rgb) { return withOpacity (rgb, row.alpha); };
        const auto dyn = juce::String (row.id) == "dyn";
        const auto value = start + row.position * (end - start);
        const auto from = dyn ? std::min (middle, value) : start;
        const auto to = dyn ? std::max (middle, value) : value;

        std::vector<Shape> shapes {
            { "disc", colour (0xf7f7f7), { cx - 22.0f, cy - 22.0f, 44.0f, 44.0f } },
            { "disc outline", colour (0xd5d5d5), { cx - 22.5f, cy - 22.5f, 45.0f, 45.0f } },
            { "track", colour (0xd0d0d0), arcBounds (cx, cy, ra, start, end).expanded (0.8f) },
        };
        // The value arc only when it spans more than 0.02 radians (0.016 pi per 0.01 of travel).
        if (to - from > 0.02f)
            shapes.push_back ({ "value arc", colour (0x191919), arcBounds (cx, cy, ra, from, to).expanded (1.0f) });
        if (dyn)
            shapes.push_back ({ "centre tick", colour (0x6a727a),
                                turnedBounds ({ -0.7f, -r - 1.0f, 1.4f, 4.0f }, middle, { cx, cy }) });
        shapes.push_back (
            { "pointer", colour (0x191919), turnedBounds ({ -0.8f, 3.0f - ra, 1.6f, 0.46f * ra }, value, { cx, cy }) });
        shapes.push_back ({ "centre dot", colour (0x191919), { cx - 1.6f, cy - 1.6f, 3.2f, 3.2f } });

        // The tick and the pointer are filled turned rectangles with rounded corners: their
        // recorded bounds are the turned rectangles' (the corners' curves are not followed).
        const auto& fills = drawn->getFills();
        ASSERT_EQ (fills.size(), shapes.size());
        for (size_t i = 0; i < shapes.size(); ++i)
        {
            SCOPED_TRACE (shapes[i].what);
            EXPECT_EQ (fills[i].colour, shapes[i].colour);
            const auto turned =
                std::string (shapes[i].what) == "pointer" || std::string (shapes[i].what) == "centre tick";
            EXPECT_TRUE (sameBounds (turned ? fills[i].bounds : fills[i].tightBounds(), shapes[i].bounds));
        }
        EXPECT_TRUE (drawn->getRuns().empty());
    }
}
