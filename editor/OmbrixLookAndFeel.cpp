/*
 * Supplies the editor's custom drawing, choosing a style from each component's ID string rather
 * than from its class. Buttons with the IDs drawerTab, aaSeg, footerCheck and footerItem skip the
 * background and draw everything, or nothing, in the text pass. Toggles branch on the power,
 * bypass and bezel IDs, and any other ID falls back to a plain boxed style. Popup items whose text
 * ends in "dB/oct" get a slope glyph, combo boxes with the ID menuCombo use tighter text metrics,
 * and the "dyn" knob draws a bipolar arc. A component must have its ID set before it paints to get
 * the matching look.
 */
#include "editor/PluginEditor.h"

namespace
{
using Editor = KorvalithAudioProcessorEditor;

// The same values as ink, line, paper and grey in the editor palette.
const juce::Colour ink { 0xff191919 };
const juce::Colour line { 0xffd8d8d8 };
const juce::Colour paper { 0xfff8f8f8 };
const juce::Colour grey { 0xff666666 };

/** A colour with its alpha replaced by the component's opacity. */
juce::Colour withComponentAlpha (juce::uint32 rgb, const juce::Component& component)
{
    // The opacity (0 to 1) is scaled to 0 to 255, capped at 255, and placed in the top byte above
    // the low 24 bits of rgb. An opacity of 0.4 gives an alpha of 102.
    const auto alpha = juce::jmin (255, juce::roundToInt (component.getAlpha() * 255.0f));
    return juce::Colour ((juce::uint32) alpha << 24 | (rgb & 0x00ffffffu));
}

juce::Rectangle<float> insetBox (const juce::Component& component, float inset)
{
    // The rectangle is shrunk on every side and clamped to zero size for components smaller than
    // twice the inset.
    return { inset, inset, juce::jmax ((float) component.getWidth() - 2.0f * inset, 0.0f),
             juce::jmax ((float) component.getHeight() - 2.0f * inset, 0.0f) };
}

/** The rounded box of "bezel" toggles and plain text buttons: dark when on, white when off. */
void drawBezelBox (juce::Graphics& g, const juce::Component& component, bool on)
{
    // The half-pixel inset keeps the 1 px outline on whole pixels.
    const auto box = insetBox (component, 0.5f);
    g.setColour (on ? ink : juce::Colours::white);
    g.fillRoundedRectangle (box, 4.0f);
    g.setColour (on ? ink : line);
    g.drawRoundedRectangle (box, 4.0f, 1.0f);
}

void drawText (juce::Graphics& g, const juce::String& text, juce::Rectangle<float> area, float height,
               juce::Justification justification)
{
    g.setFont (juce::Font (height));
    g.drawText (text, area, justification, true);
}

void strokeArc (juce::Graphics& g, float cx, float cy, float radius, float from, float to, float thickness)
{
    juce::Path arc;
    arc.addCentredArc (cx, cy, radius, radius, 0.0f, from, to, true);
    g.strokePath (arc, juce::PathStrokeType (thickness, juce::PathStrokeType::curved, juce::PathStrokeType::rounded));
}

void strokeLine (juce::Graphics& g, float x1, float y1, float x2, float y2, float thickness)
{
    juce::Path path;
    path.startNewSubPath (x1, y1);
    path.lineTo (x2, y2);
    g.strokePath (path, juce::PathStrokeType (thickness, juce::PathStrokeType::curved, juce::PathStrokeType::rounded));
}

void drawAntiAliasingSegments (juce::Graphics& g, const juce::TextButton& button)
{
    // The button text names the selected segment. It must equal one of these labels exactly, or no
    // segment is filled.
    static const char* const labels[] { "OFF", "IIR", "FIR" };
    const auto w = button.getWidth();
    const auto h = button.getHeight();
    // Three segments, with the last taking the remainder: for w = 100 the widths are 33, 33 and
    // 34.
    const auto third = w / 3;

    for (int i = 0; i < 3; ++i)
    {
        const auto x = i * third;
        const auto width = i < 2 ? third : w - 2 * third;
        // Each segment is inset by 1 px on every side, clamped at zero.
        const juce::Rectangle<float> inner ((float) x + 1.0f, 1.0f, (float) juce::jmax (width - 2, 0),
                                            (float) juce::jmax (h - 2, 0));
        const auto selected = button.getButtonText() == labels[i];

        if (selected)
        {
            g.setColour (ink);
            g.fillRoundedRectangle (inner, 4.0f);
        }

        g.setColour (selected ? juce::Colours::white : grey);
        drawText (g, labels[i], inner, 10.0f, juce::Justification::centred);
    }
}

void drawFooterCheck (juce::Graphics& g, const juce::TextButton& button)
{
    const auto w = (float) button.getWidth();
    const auto h = (float) button.getHeight();
    // The check column is 18 px wide, or the whole button if it is narrower. The 13 px box is
    // centred in that column and the label fills the rest.
    const auto column = juce::jmin (w, 18.0f);
    const auto on = button.getToggleState();
    const juce::Rectangle<float> box ((column - 13.0f) / 2.0f, (h - 13.0f) / 2.0f, 13.0f, 13.0f);

    g.setColour (on ? ink : juce::Colours::white);
    g.fillRoundedRectangle (box, 2.0f);
    g.setColour (ink);
    g.drawRoundedRectangle (box, 2.0f, 1.0f);

    if (on)
    {
        juce::Path tick;
        // The white tick is drawn only when the button is on, over the ink fill.
        tick.startNewSubPath (box.getX() + 3.0f, box.getY() + 6.5f);
        tick.lineTo (box.getX() + 5.5f, box.getY() + 10.0f);
        tick.lineTo (box.getX() + 10.0f, box.getY() + 3.0f);
        g.setColour (juce::Colours::white);
        g.strokePath (tick, juce::PathStrokeType (1.3f));
    }

    g.setColour (ink);
    drawText (g, button.getButtonText(), { column, 0.0f, w - column, h }, 11.0f, juce::Justification::centredLeft);
}

void drawPowerPill (juce::Graphics& g, const juce::Button& button, bool bezel)
{
    const auto w = (float) button.getWidth();
    const auto h = (float) button.getHeight();
    const auto on = button.getToggleState();
    // The bezel variant uses a 1 px inset and a 5.4 px symbol radius; the section variant uses 0.5
    // px and 4.8 px.
    const auto box = insetBox (button, bezel ? 1.0f : 0.5f);

    // The fill and outline colours switch with the toggle state.
    g.setColour (juce::Colour (on ? 0xfff5f6f7 : 0xff16191c));
    g.fillRoundedRectangle (box, 4.0f);
    g.setColour (juce::Colour (on ? 0xfff5f6f7 : 0xff343a40));
    g.drawRoundedRectangle (box, 4.0f, 1.0f);

    const auto radius = bezel ? 5.4f : 4.8f;
    g.setColour (withComponentAlpha (on ? 0x0b0c0e : 0x8a9198, button));
    // The power symbol is an open arc around the centre plus a vertical stroke. The stroke runs
    // from 1 px above the arc down to 0.18 of the radius above the centre.
    strokeArc (g, w / 2.0f, h / 2.0f, radius, -0.9508f, 4.0924f, 1.25f);
    strokeLine (g, w / 2.0f, h / 2.0f - radius - 1.0f, w / 2.0f, h / 2.0f - 0.18f * radius, 1.25f);
}

void drawFooterBypass (juce::Graphics& g, const juce::Button& button)
{
    const auto w = (float) button.getWidth();
    const auto h = (float) button.getHeight();

    g.setColour (withComponentAlpha (0x191919, button));
    g.drawEllipse ({ 1.0f, h / 2.0f - 6.0f, 12.0f, 12.0f }, 1.2f);
    g.drawLine (7.0f, h / 2.0f - 8.0f, 7.0f, h / 2.0f - 2.0f, 1.2f);
    // The label starts 18 px in and leaves 36 px at the right for the ON/OFF state. Both widths
    // are clamped at zero.
    drawText (g, "BYPASS", { 18.0f, 0.0f, juce::jmax (juce::jmax (w - 18.0f, 0.0f) - 36.0f, 0.0f), h }, 11.0f,
              juce::Justification::centredLeft);

    const auto on = button.getToggleState();
    g.setColour (on ? ink : juce::Colour (0xff888888));
    // The state text sits in the last 32 px of the button.
    drawText (g, on ? "ON" : "OFF", { w - 32.0f, 0.0f, 32.0f, h }, 10.0f, juce::Justification::centredLeft);
}
} // namespace

//==============================================================================
Editor::OmbrixLookAndFeel::OmbrixLookAndFeel()
{
    // A combo box shows its empty-box text ("Preset") in this colour at half alpha: ink keeps it
    // readable on the light box, where the dark scheme's white would vanish.
    setColour (juce::ComboBox::textColourId, ink);
}

void Editor::OmbrixLookAndFeel::drawButtonBackground (juce::Graphics& g, juce::Button& button, const juce::Colour&,
                                                      bool, bool)
{
    // These IDs draw their whole look in drawButtonText, so the bezel background is skipped.
    // drawerTab gets neither a background nor text from here.
    const auto id = button.getComponentID();
    if (id == "drawerTab" || id == "aaSeg" || id == "footerCheck" || id == "footerItem")
        return;

    // Every other text button gets the bezel box, following its toggle state.
    drawBezelBox (g, button, button.getToggleState());
}

void Editor::OmbrixLookAndFeel::drawButtonText (juce::Graphics& g, juce::TextButton& button, bool, bool)
{
    const auto id = button.getComponentID();
    const auto bounds = button.getLocalBounds().toFloat();

    if (id == "drawerTab")
        return;

    if (id == "aaSeg")
    {
        drawAntiAliasingSegments (g, button);
        return;
    }

    if (id == "footerCheck")
    {
        drawFooterCheck (g, button);
        return;
    }

    if (id == "footerItem")
    {
        g.setColour (withComponentAlpha (0x191919, button));
        drawText (g, button.getButtonText(), bounds, 11.0f, juce::Justification::centredLeft);
        return;
    }

    // The text colour is the inverse of the bezel fill and is multiplied by the button's alpha.
    // menuX text is 13 px; all other text is 12 px.
    const auto colour = button.getToggleState() ? juce::Colours::white : ink;
    g.setColour (colour.withMultipliedAlpha (button.getAlpha()));
    drawText (g, button.getButtonText(), bounds, id == "menuX" ? 13.0f : 12.0f, juce::Justification::centred);
}

void Editor::OmbrixLookAndFeel::drawToggleButton (juce::Graphics& g, juce::ToggleButton& button, bool, bool)
{
    const auto id = button.getComponentID();
    const auto on = button.getToggleState();
    const auto bounds = button.getLocalBounds().toFloat();

    // Both power IDs share the pill drawing and differ only in inset and symbol radius.
    if (id == "powerBezel" || id == "sectionPower")
    {
        drawPowerPill (g, button, id == "powerBezel");
        return;
    }

    if (id == "footerBypass")
    {
        drawFooterBypass (g, button);
        return;
    }

    if (id == "bezel")
    {
        drawBezelBox (g, button, on);
        g.setColour (on ? juce::Colours::white : ink);
        drawText (g, button.getButtonText(), bounds, 11.5f, juce::Justification::centred);
        return;
    }

    // The fallback for toggles with any other ID: a filled 2 px-rounded box with centred text,
    // switching colours with the state.
    const auto box = insetBox (button, 0.5f);
    g.setColour (juce::Colour (on ? 0xff1c2126 : 0xffe7ebef));
    g.fillRoundedRectangle (box, 2.0f);
    g.setColour (juce::Colour (0xff8e949a));
    g.drawRoundedRectangle (box, 2.0f, 1.0f);
    g.setColour (juce::Colour (on ? 0xfff4f7fa : 0xff1c2126));
    drawText (g, button.getButtonText(), bounds, 11.5f, juce::Justification::centred);
}

//==============================================================================
void Editor::OmbrixLookAndFeel::drawPopupMenuBackground (juce::Graphics& g, int width, int height)
{
    // The whole menu is painted paper with a 1 px line-coloured border.
    g.fillAll (paper);
    g.setColour (line);
    g.drawRect (juce::Rectangle<float> (0.0f, 0.0f, (float) width, (float) height), 1.0f);
}

// Maps a slope label to an index by its leading digits: 6 gives 0, 12 gives 1, 24 gives 2, 36
// gives 3, and anything else, such as "48 dB/oct", gives 4.
int Editor::OmbrixLookAndFeel::getSlopeClass (const juce::String& text) noexcept
{
    if (text.startsWith ("6"))
        return 0;
    if (text.startsWith ("12"))
        return 1;
    if (text.startsWith ("24"))
        return 2;
    if (text.startsWith ("36"))
        return 3;
    return 4;
}

void Editor::OmbrixLookAndFeel::drawPopupMenuItem (juce::Graphics& g, const juce::Rectangle<int>& area,
                                                   bool isSeparator, bool isActive, bool isHighlighted, bool isTicked,
                                                   bool, const juce::String& text, const juce::String&,
                                                   const juce::Drawable*, const juce::Colour*)
{
    const auto ax = area.getX(), ay = area.getY(), aw = area.getWidth(), ah = area.getHeight();

    if (isSeparator)
    {
        g.setColour (juce::Colour (0xff343c46));
        // A separator is a 1 px line at mid-height, inset 8 px on each side.
        g.fillRect (ax + 8, ay + ah / 2, juce::jmax (aw - 16, 0), 1);
        return;
    }

    const auto rw = juce::jmax (aw - 6, 0);
    const auto rh = juce::jmax (ah - 2, 0);

    // Only active items are highlighted.
    if (isHighlighted && isActive)
    {
        g.setColour (juce::Colour (0xffe9e9e9));
        g.fillRect (ax + 3, ay + 1, rw, rh);
    }

    // By default the text is indented 10 px, capped at the row width.
    auto indent = juce::jmin (rw, 10);

    // Items whose text ends in "dB/oct" get a filter-slope glyph in a column up to 28 px wide.
    if (text.endsWith ("dB/oct"))
    {
        const auto gw = juce::jmin (rw, 28);
        const auto gx = (float) (ax + 7), gy = (float) (ay + 6);
        const auto gW = (float) juce::jmax (gw - 8, 0), gH = (float) juce::jmax (rh - 10, 0);
        const auto slopeClass = (float) getSlopeClass (text);
        // The peak's half-width shrinks as the slope class rises. Class 0 gives 0.42 - 0.12 × 0.22
        // = 0.3936 of the glyph width, and class 4 gives 0.42 - 0.12 × 0.86 = 0.3168.
        const auto halfWidth = (0.42f - 0.12f * (0.22f + 0.16f * slopeClass)) * gW;
        const auto cx = gx + gW / 2.0f;
        const auto base = gy + gH - 1.0f;

        juce::Path glyph;
        // The glyph is a flat baseline that rises to a peak and falls back to the baseline.
        glyph.startNewSubPath (gx, base);
        glyph.lineTo (cx - halfWidth, base);
        glyph.lineTo (cx, gy + 1.0f);
        glyph.lineTo (cx + halfWidth, base);
        glyph.lineTo (gx + gW, base);

        // A ticked item's glyph is drawn in ink: the item has no dark fill that a light glyph would show on.
        g.setColour (isTicked ? ink : juce::Colour (0xff8b939c));
        g.strokePath (glyph, juce::PathStrokeType (1.35f, juce::PathStrokeType::curved, juce::PathStrokeType::rounded));
        // The text then starts after the glyph column instead of the default indent.
        indent = gw;
    }

    // Inactive items are drawn grey, ticked items ink, and the rest dark grey.
    g.setColour (! isActive ? juce::Colour (0xff888888) : (isTicked ? ink : juce::Colour (0xff333333)));
    drawText (g, text, juce::Rectangle<int> (ax + 3 + indent, ay + 1, rw - indent, rh).toFloat(), 13.0f,
              juce::Justification::centredLeft);
}

//==============================================================================
void Editor::OmbrixLookAndFeel::drawComboBox (juce::Graphics& g, int width, int height, bool, int, int, int, int,
                                              juce::ComboBox&)
{
    const auto w = (float) width, h = (float) height;
    // The box is inset by half a pixel so its 1 px outline stays on whole pixels.
    const juce::Rectangle<float> box (0.5f, 0.5f, juce::jmax (w - 1.0f, 0.0f), juce::jmax (h - 1.0f, 0.0f));

    g.setColour (paper);
    g.fillRoundedRectangle (box, 4.0f);
    g.setColour (line);
    g.drawRoundedRectangle (box, 4.0f, 1.0f);

    g.setColour (grey);
    // A chevron made of two strokes, 8.5 to 15.5 px from the right edge.
    g.drawLine (w - 15.5f, h / 2.0f - 1.5f, w - 12.0f, h / 2.0f + 1.8f, 1.2f);
    g.drawLine (w - 12.0f, h / 2.0f + 1.8f, w - 8.5f, h / 2.0f - 1.5f, 1.2f);
}

juce::Font Editor::OmbrixLookAndFeel::getComboBoxFont (juce::ComboBox& box)
{
    // menuCombo uses 12 px text; other combo boxes use 12.5 px.
    return juce::Font (box.getComponentID() == "menuCombo" ? 12.0f : 12.5f);
}

void Editor::OmbrixLookAndFeel::positionComboBoxText (juce::ComboBox& box, juce::Label& label)
{
    const auto menu = box.getComponentID() == "menuCombo";
    // The label starts 10 px in for menuCombo and 12 px otherwise, ending 24 or 28 px before the
    // right edge to clear the chevron. Its width never drops below 8 px.
    label.setBounds (menu ? 10 : 12, 0, juce::jmax (box.getWidth() - (menu ? 34 : 40), 8), box.getHeight());
    label.setFont (getComboBoxFont (box));
    label.setColour (juce::Label::textColourId, ink);

    // The text is always left-aligned, whatever justification the label had.
    if (label.getJustificationType() != juce::Justification::centredLeft)
        label.setJustificationType (juce::Justification::centredLeft);
}

//==============================================================================
void Editor::OmbrixLookAndFeel::drawRotarySlider (juce::Graphics& g, int x, int y, int width, int height,
                                                  float position, float startAngle, float endAngle,
                                                  juce::Slider& slider)
{
    const auto colour = [&slider] (juce::uint32 rgb) { return withComponentAlpha (rgb, slider); };
    // The radius leaves a 4 px margin inside the smaller side of the slider's bounds.
    const auto radius = (float) juce::jmin (width, height) / 2.0f - 4.0f;
    const auto cx = (float) x + (float) width / 2.0f;
    const auto cy = (float) y + (float) height / 2.0f;
    // The value angle is linear in position: with a start of -2.5 rad and an end of 2.5 rad,
    // position 0.5 gives 0.
    const auto valueAngle = startAngle + position * (endAngle - startAngle);
    const auto middleAngle = startAngle + (endAngle - startAngle) / 2.0f;
    const auto isDynamics = slider.getComponentID() == "dyn";

    // The face disc sits 6 px inside the radius, with a minimum radius of 4 px.
    const auto discRadius = juce::jmax (radius - 6.0f, 4.0f);
    const juce::Rectangle<float> disc (cx - discRadius, cy - discRadius, 2.0f * discRadius, 2.0f * discRadius);
    g.setColour (colour (0xf7f7f7));
    g.fillEllipse (disc);
    g.setColour (colour (0xd5d5d5));
    g.drawEllipse (disc, 1.0f);

    const auto arcRadius = radius - 1.5f;
    g.setColour (colour (0xd0d0d0));
    strokeArc (g, cx, cy, arcRadius, startAngle, endAngle, 1.6f);

    // The dyn knob's value arc runs between the middle of the range and the value, in either
    // direction. Other knobs fill from the start angle.
    const auto arcFrom = isDynamics ? juce::jmin (middleAngle, valueAngle) : startAngle;
    const auto arcTo = isDynamics ? juce::jmax (middleAngle, valueAngle) : valueAngle;
    // Arcs shorter than 0.02 rad are skipped, so a knob at its start, or a dyn knob at its centre,
    // shows only the grey track.
    if (arcTo - arcFrom > 0.02f)
    {
        g.setColour (colour (0x191919));
        strokeArc (g, cx, cy, arcRadius, arcFrom, arcTo, 2.0f);
    }

    if (isDynamics)
    {
        juce::Path tick;
        // The dyn knob gets a small tick at the middle angle, just outside the radius, marking its
        // zero point.
        tick.addRoundedRectangle (-0.7f, -radius - 1.0f, 1.4f, 4.0f, 0.4f);
        g.setColour (colour (0x6a727a));
        g.fillPath (tick, juce::AffineTransform::rotation (middleAngle).translated (cx, cy));
    }

    juce::Path pointer;
    // The pointer starts 3 px inside the arc, is 0.46 of the arc radius long, and is rotated to
    // the value angle.
    pointer.addRoundedRectangle (-0.8f, 3.0f - arcRadius, 1.6f, 0.46f * arcRadius, 0.5f);
    g.setColour (colour (0x191919));
    g.fillPath (pointer, juce::AffineTransform::rotation (valueAngle).translated (cx, cy));

    // A small centre dot in the pointer's colour.
    g.fillEllipse (cx - 1.6f, cy - 1.6f, 3.2f, 3.2f);
}
