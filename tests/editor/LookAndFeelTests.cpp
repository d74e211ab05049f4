#include "editor/EditorTestSupport.h"

#include <cmath>

namespace
{
using LookAndFeel = KorvalithAudioProcessorEditor::OmbrixLookAndFeel;
constexpr auto pi = juce::MathConstants<float>::pi;

/** An image of one drawing call, on a mid-grey ground so that "nothing drawn" is visible too. */
template<typename Draw>
juce::Image render (int width, int height, Draw&& draw)
{
    juce::Image image (juce::Image::ARGB, width, height, true);
    juce::Graphics g (image);
    g.fillAll (juce::Colour (0xff808080));
    draw (g);
    return image;
}

juce::uint32 rgb (const juce::Image& image, float x, float y)
{
    return image.getPixelAt ((int) std::floor (x), (int) std::floor (y)).getARGB() & 0x00ffffffu;
}

/** Pixel within `tolerance` per channel of a colour: anti-aliased edges blend, interiors do not. */
::testing::AssertionResult near (juce::uint32 actual, juce::uint32 expected, int tolerance = 0)
{
    for (int shift = 0; shift < 24; shift += 8)
        if (std::abs ((int) ((actual >> shift) & 0xff) - (int) ((expected >> shift) & 0xff)) > tolerance)
            return ::testing::AssertionFailure() << std::hex << "0x" << actual << " is not 0x" << expected;
    return ::testing::AssertionSuccess();
}

/** Brightness 0-255 of the darkest channel: ink lines are near 0x19, the track near 0xd0. */
int darkness (juce::uint32 colour)
{
    return (int) juce::jmin ((colour >> 16) & 0xff, (colour >> 8) & 0xff, colour & 0xff);
}

//==============================================================================
TEST (LookAndFeel, RotaryKnobStyles)
{
    // A 64-pixel knob: r = 28, arcs at radius 26.5, disc radius 22, the framework's rotary angles.
    constexpr float start = 1.2f * pi, end = 2.8f * pi, middle = 2.0f * pi;
    constexpr float cx = 32.0f, cy = 32.0f, arcRadius = 26.5f;

    struct Row
    {
        const char* id;
        float position;
        float sampleAngle;
        bool valueArc; // dark value arc at that angle, else the light track
    };

    const Row rows[] {
        { "", 1.0f, start + 0.3f, true },  // value arc from the start
        { "", 0.0f, start + 0.3f, false }, // at the minimum no arc
        { "drive", 0.5f, start + 0.5f * (end - start) - 0.3f, true },
        { "drive", 0.5f, start + 0.5f * (end - start) + 0.3f, false },
        { "dyn", 0.5f, middle - 0.3f, false }, // centred: no arc either side
        { "dyn", 0.5f, middle + 0.3f, false },
        { "dyn", 0.75f, middle + 0.3f, true }, // grows clockwise from the middle
        { "dyn", 0.75f, middle - 0.3f, false },
        { "dyn", 0.25f, middle - 0.3f, true }, // and counter-clockwise
        { "dyn", 0.25f, middle + 0.3f, false },
    };

    for (const auto& row : rows)
    {
        SCOPED_TRACE (juce::String (row.id) + " at " + juce::String (row.position));
        LookAndFeel lookAndFeel;
        juce::Slider slider;
        slider.setComponentID (row.id);
        const auto image = render (64, 64,
                                   [&] (juce::Graphics& g) {
                                       lookAndFeel.drawRotarySlider (g, 0, 0, 64, 64, row.position, start, end, slider);
                                   });

        const auto onArc =
            rgb (image, cx + arcRadius * std::sin (row.sampleAngle), cy - arcRadius * std::cos (row.sampleAngle));
        if (row.valueArc)
        {
            EXPECT_LT (darkness (onArc), 0x60);
        }
        else
        {
            EXPECT_GT (darkness (onArc), 0x90);
        }

        // The disc (inside, away from the pointer) and the centre dot.
        EXPECT_TRUE (near (rgb (image, cx + 12.0f * std::sin (row.sampleAngle + pi), cy + 3.0f), 0xf7f7f7, 2));
        EXPECT_TRUE (near (rgb (image, cx, cy), 0x191919, 40));

        // Only "dyn" draws the centre tick at the top (the middle angle), 1 to 3 pixels inside r.
        const auto tick = rgb (image, cx, cy - 28.0f + 1.0f);
        if (juce::String (row.id) == "dyn" && row.position == 0.25f)
        {
            EXPECT_TRUE (near (tick, 0x6a727a, 30));
        }
    }
}

TEST (LookAndFeel, PopupMenuSeparatorHighlightAndSlopeGlyphs)
{
    LookAndFeel lookAndFeel;

    // A separator in a menu 100 wide: an 84-pixel line starting 8 pixels in, at half height.
    const auto separator = render (100, 20,
                                   [&] (juce::Graphics& g) {
                                       lookAndFeel.drawPopupMenuItem (g, { 0, 0, 100, 20 }, true, true, false, false,
                                                                      false, {}, {}, nullptr, nullptr);
                                   });
    EXPECT_TRUE (near (rgb (separator, 8, 10), 0x343c46));
    EXPECT_TRUE (near (rgb (separator, 91, 10), 0x343c46));
    EXPECT_TRUE (near (rgb (separator, 7, 10), 0x808080));
    EXPECT_TRUE (near (rgb (separator, 92, 10), 0x808080));
    EXPECT_TRUE (near (rgb (separator, 50, 9), 0x808080));

    struct Row
    {
        const char* text;
        bool active, highlighted, ticked;
        juce::uint32 fill;  // at the item's right end, away from the text
        juce::uint32 glyph; // at the glyph's apex; 0 when no glyph
    };

    const Row rows[] {
        { "24 dB/oct", true, true, false, 0xe9e9e9, 0x8b939c },
        { "24 dB/oct", true, false, true, 0x808080, 0x191919 }, // ticked glyph in ink, visible on the light menu
        { "48 dB/oct", false, true, true, 0x808080, 0x191919 }, // inactive: no highlight
        { "100%", true, true, false, 0xe9e9e9, 0 },             // no glyph (its text starts where a glyph would be)
    };

    for (const auto& row : rows)
    {
        SCOPED_TRACE (juce::String (row.text) + (row.ticked ? " ticked" : ""));
        const auto image =
            render (120, 24,
                    [&] (juce::Graphics& g)
                    {
                        lookAndFeel.drawPopupMenuItem (g, { 0, 0, 120, 24 }, false, row.active, row.highlighted,
                                                       row.ticked, false, row.text, {}, nullptr, nullptr);
                    });
        EXPECT_TRUE (near (rgb (image, 114, 12), row.fill));

        // Glyph column 28 wide: box (7, 6, 20, 12), apex at (17, 7).
        if (row.glyph != 0)
        {
            EXPECT_TRUE (near (rgb (image, 17, 7.5f), row.glyph, 60));
        }
    }

    EXPECT_EQ (LookAndFeel::getSlopeClass ("6 dB/oct"), 0);
    EXPECT_EQ (LookAndFeel::getSlopeClass ("12 dB/oct"), 1);
    EXPECT_EQ (LookAndFeel::getSlopeClass ("24 dB/oct"), 2);
    EXPECT_EQ (LookAndFeel::getSlopeClass ("36 dB/oct"), 3);
    EXPECT_EQ (LookAndFeel::getSlopeClass ("48 dB/oct"), 4);

    const auto background =
        render (60, 40, [&] (juce::Graphics& g) { lookAndFeel.drawPopupMenuBackground (g, 60, 40); });
    EXPECT_TRUE (near (rgb (background, 30, 20), 0xf8f8f8));
    EXPECT_TRUE (near (rgb (background, 30, 0), 0xd8d8d8));
    EXPECT_EQ (lookAndFeel.getPopupMenuBorderSize(), 6);
}

TEST (LookAndFeel, ButtonStylesByComponentId)
{
    struct Row
    {
        const char* id;
        bool toggleButton; // a ToggleButton, else a TextButton
        const char* text;
        bool on;
        int w, h;
        float x, y;          // a pixel that identifies the style
        juce::uint32 colour; // 0x808080: nothing drawn there
        int tolerance = 24;  // per channel; wider on thin anti-aliased strokes
    };

    const Row rows[] {
        // Text buttons
        { "bezel", false, "Save", true, 64, 26, 4, 4, 0x191919 },
        { "bezel", false, "Save", false, 64, 26, 4, 4, 0xffffff },
        { "menuX", false, "x", false, 22, 22, 3, 3, 0xffffff },
        { "drawerTab", false, "Drive", true, 200, 60, 100, 30, 0x808080 },
        { "footerItem", false, "100%", false, 52, 26, 50, 2, 0x808080 },
        { "aaSeg", false, "IIR", true, 168, 24, 56 + 3, 3, 0x191919 },  // middle segment selected
        { "aaSeg", false, "IIR", true, 168, 24, 3, 3, 0x808080 },       // first one not
        { "aaSeg", false, "IIR", true, 168, 24, 112 + 3, 3, 0x808080 }, // nor the last
        { "aaSeg", false, "FIR", true, 168, 24, 112 + 3, 3, 0x191919 },
        { "footerCheck", false, "Linear Phase", true, 160, 26, 2.5f + 11, 6.5f + 11, 0x191919 },
        { "footerCheck", false, "Linear Phase", false, 160, 26, 2.5f + 11, 6.5f + 11, 0xffffff },
        { "footerCheck", false, "Linear Phase", true, 160, 26, 6.5f, 14.5f, 0xffffff, 100 }, // check mark
        // Toggle buttons
        { "bezel", true, "Solo", true, 64, 26, 4, 4, 0x191919 },
        { "bezel", true, "Solo", false, 64, 26, 4, 4, 0xffffff },
        { "sectionPower", true, "", true, 40, 24, 4, 12, 0xf5f6f7 },
        { "sectionPower", true, "", false, 40, 24, 4, 12, 0x16191c },
        { "sectionPower", true, "", true, 40, 24, 20, 12 + 4.8f, 0x0b0c0e, 60 }, // glyph arc, bottom
        { "sectionPower", true, "", false, 40, 24, 20, 12 + 4.8f, 0x8a9198, 60 },
        { "powerBezel", true, "", false, 40, 24, 1.5f, 12, 0x343a40 }, // outline at inset 1
        { "footerBypass", true, "Bypass", false, 130, 30, 100, 2, 0x808080 },
        { "", true, "Other", true, 64, 26, 4, 4, 0x1c2126 },
        { "", true, "Other", false, 64, 26, 4, 4, 0xe7ebef },
    };

    for (const auto& row : rows)
    {
        SCOPED_TRACE (juce::String (row.id) + " " + row.text + (row.on ? " on" : " off") + " at ("
                      + juce::String (row.x) + ", " + juce::String (row.y) + ")");
        LookAndFeel lookAndFeel;
        std::unique_ptr<juce::Button> button;
        if (row.toggleButton)
            button = std::make_unique<juce::ToggleButton> (row.text);
        else
            button = std::make_unique<juce::TextButton> (row.text);
        button->setComponentID (row.id);
        button->setToggleState (row.on, juce::dontSendNotification);
        button->setBounds (0, 0, row.w, row.h);

        const auto image = render (row.w, row.h,
                                   [&] (juce::Graphics& g)
                                   {
                                       if (auto* toggle = dynamic_cast<juce::ToggleButton*> (button.get()))
                                       {
                                           lookAndFeel.drawToggleButton (g, *toggle, false, false);
                                       }
                                       else
                                       {
                                           auto& text = dynamic_cast<juce::TextButton&> (*button);
                                           lookAndFeel.drawButtonBackground (g, text, {}, false, false);
                                           lookAndFeel.drawButtonText (g, text, false, false);
                                       }
                                   });

        EXPECT_TRUE (near (rgb (image, row.x, row.y), row.colour, row.tolerance));
    }
}

TEST (LookAndFeel, ComboBoxFillFontAndTextPlacement)
{
    LookAndFeel lookAndFeel;

    struct Row
    {
        const char* id;
        int labelX, labelWidth;
        float fontHeight;
    };

    for (const auto& row :
         { Row { "menuCombo", 10, 86, 12.0f }, Row { "bezelCombo", 12, 80, 12.5f }, Row { "", 12, 80, 12.5f } })
    {
        SCOPED_TRACE (row.id);
        juce::ComboBox box;
        box.setComponentID (row.id);
        box.setBounds (0, 0, 120, 26);
        juce::Label label;
        label.setJustificationType (juce::Justification::centred);
        lookAndFeel.positionComboBoxText (box, label);
        EXPECT_EQ (label.getBounds(), juce::Rectangle<int> (row.labelX, 0, row.labelWidth, 26));
        EXPECT_EQ (label.getJustificationType(), juce::Justification::centredLeft);
        EXPECT_EQ (label.findColour (juce::Label::textColourId), juce::Colour (0xff191919));
        EXPECT_FLOAT_EQ (lookAndFeel.getComboBoxFont (box).getHeight(), row.fontHeight);

        const auto image = render (
            120, 26, [&] (juce::Graphics& g) { lookAndFeel.drawComboBox (g, 120, 26, false, 0, 0, 0, 0, box); });
        EXPECT_TRUE (near (rgb (image, 20, 13), 0xf8f8f8));
        EXPECT_TRUE (near (rgb (image, 60, 0), 0xd8d8d8));
        EXPECT_LT (darkness (rgb (image, 108, 14.8f)), 0xc0); // the chevron's tip
    }

    // A narrow box keeps a label at least 8 wide.
    juce::ComboBox narrow;
    narrow.setComponentID ("menuCombo");
    narrow.setBounds (0, 0, 20, 26);
    juce::Label label;
    lookAndFeel.positionComboBoxText (narrow, label);
    EXPECT_EQ (label.getWidth(), 8);
}

TEST (LimitedSlider, SnapValuePassesTheLimitFunction)
{
    KorvalithAudioProcessorEditor::LimitedSlider slider;
    for (const auto value : { -1.0, 0.0, 37.25, 1.0e9 })
        EXPECT_EQ (slider.snapValue (value, juce::Slider::absoluteDrag), value);

    slider.limitFunction = [] (double value) { return juce::jmin (value, 990.0); };
    const std::pair<double, double> rows[] { { 5000.0, 990.0 }, { 990.0, 990.0 }, { 20.0, 20.0 } };
    for (const auto& [attempted, expected] : rows)
        for (const auto mode : { juce::Slider::notDragging, juce::Slider::absoluteDrag, juce::Slider::velocityDrag })
            EXPECT_EQ (slider.snapValue (attempted, mode), expected);
}
} // namespace
