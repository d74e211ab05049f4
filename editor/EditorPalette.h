#pragma once

#include <juce_graphics/juce_graphics.h>

/** The editor's fixed palette (ARGB). */
namespace korvalith::editor::palette
{
const juce::Colour ink { 0xff191919 };         // main text, logotype, values, active dots
const juce::Colour grey { 0xff666666 };        // secondary text, labels
const juce::Colour line { 0xffd8d8d8 };        // hairlines and outlines
const juce::Colour paper { 0xfff8f8f8 };       // window background, middle column
const juce::Colour white { 0xffffffff };       // header, tab strips, chips
const juce::Colour panelGrey { 0xfff2f2f2 };   // outer columns
const juce::Colour pillGrey { 0xffe9e9e9 };    // strips, meter backgrounds, footer
const juce::Colour captionGrey { 0xff888888 }; // column captions, "TRANSFER"
const juce::Colour offDot { 0xffcfcfcf };      // dot of a section that is off
} // namespace korvalith::editor::palette

namespace korvalith::editor
{
/** Draws a text in the editor's style: the default typeface at a height, ellipsis when it does not fit. */
inline void text (juce::Graphics& g, const juce::String& s, juce::Colour colour, float height,
                  juce::Rectangle<float> area, juce::Justification justification)
{
    g.setColour (colour);
    g.setFont (juce::Font (height));
    g.drawText (s, area, justification, true);
}

/** The same, into an integer rectangle. */
inline void text (juce::Graphics& g, const juce::String& s, juce::Colour colour, float height, int x, int y, int w,
                  int h, juce::Justification justification)
{
    text (g, s, colour, height, juce::Rectangle<int> (x, y, w, h).toFloat(), justification);
}
} // namespace korvalith::editor
