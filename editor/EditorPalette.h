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
