/*
 * Paints the editor's fixed chrome in a fixed order: the paper background, the white header, the
 * spectrum area, the three-column bottom panel, the knob captions, the footer and finally the
 * hover readout. The header and footer use absolute pixel positions, while the bottom panel hangs
 * 424 px above the window bottom and splits the width into thirds. Captions and readouts are
 * rebuilt on every paint from the live slider values, the plugin parameters and the processor's
 * atomics, so nothing is cached between frames. The F0 caption follows the crossover split
 * whenever the splits track the note.
 */
#include "editor/PluginEditor.h"

#include "editor/EditorFormatting.h"
#include "editor/EditorPalette.h"
#include "editor/SpectrumDisplay.h"
#include "processor/PluginProcessor.h"

#include <cstring>

namespace
{
namespace palette = korvalith::editor::palette;
using korvalith::editor::formatFrequency;
using korvalith::editor::roundHalfAwayFromZero;
using korvalith::editor::text;

constexpr auto left = juce::Justification::centredLeft;
constexpr auto centred = juce::Justification::centred;
constexpr auto right = juce::Justification::centredRight;

/** A label above a knob and its value below it; nothing for a knob without a size. */
void drawKnobCaption (juce::Graphics& g, const juce::Component& knob, const juce::String& label,
                      const juce::String& value)
{
    const auto b = knob.getBounds();
    if (b.getWidth() <= 0 || b.getHeight() <= 0)
        return;

    // The label box is 40 px wider than the knob (20 px each side) and sits 18 px above it. The
    // value box widens by 56 px so that longer values such as frequencies fit before text() cuts
    // them off with an ellipsis.
    text (g, label, palette::grey, 12.0f, b.getX() - 20, b.getY() - 18, b.getWidth() + 40, 16, centred);
    text (g, value, palette::ink, 14.0f, b.getX() - 28, b.getBottom() + 2, b.getWidth() + 56, 18, centred);
}

// Draws a rounded segmented strip of mode names, sized by an estimate of 7 px per character. The
// first name is always drawn as the selected one, in ink on a white pill.
void drawModeStrip (juce::Graphics& g, int x, int y, std::initializer_list<const char*> names)
{
    // The strip starts with 6 px of padding and adds 7 px per character plus 28 px per item. For
    // Tape/Tube/Diode/Clip that is 6 + 56 + 56 + 63 + 56 = 237 px.
    auto width = 6;
    for (const auto* name : names)
        width += 7 * (int) std::strlen (name) + 28;

    g.setColour (palette::pillGrey);
    g.fillRoundedRectangle (juce::Rectangle<int> (x, y, width, 32).toFloat(), 6.0f);

    auto itemX = x + 3;
    auto first = true;
    for (const auto* name : names)
    {
        const auto n = (int) std::strlen (name);
        // Each pill is 7 px per character plus 22 px wide. The next one starts 25 px further on,
        // which leaves a 3 px gap between pills.
        const juce::Rectangle<int> item (itemX, y + 3, 7 * n + 22, 26);

        if (first)
        {
            g.setColour (palette::white);
            g.fillRoundedRectangle (item.toFloat(), 4.0f);
        }

        text (g, name, first ? palette::ink : palette::grey, 12.0f, item.toFloat(), centred);
        itemX += 7 * n + 25;
        first = false;
    }
}

/** One decimal place, as the level captions and the output readout show it. */
juce::String oneDecimal (double value)
{
    return juce::String (value, 1);
}
} // namespace

//==============================================================================
void KorvalithAudioProcessorEditor::paint (juce::Graphics& g)
{
    const auto w = getWidth();
    const auto h = getHeight();

    // The whole window is filled with paper first, and each later step draws over what came
    // before.
    g.fillAll (palette::paper);
    paintHeader (g);

    g.setColour (palette::paper);
    // Covers the band between the 90 px header and the 42 px footer. jmax keeps the height from
    // going negative in a window shorter than 132 px.
    g.fillRect (0, 90, w, juce::jmax (h - 132, 0));

    // Later calls paint over earlier ones, so the hover readout, drawn last, sits above the
    // panels, the captions and the footer.
    paintSpectrumArea (g);
    paintBottomPanel (g);
    paintKnobCaptions (g);
    paintFooter (g);
    paintHoverReadout (g);
}

void KorvalithAudioProcessorEditor::paintHeader (juce::Graphics& g)
{
    const auto w = getWidth();

    g.setColour (palette::white);
    // The header is a white band 90 px tall, with a 1 px hairline on its last row.
    g.fillRect (0, 0, w, 90);
    g.setColour (palette::line);
    g.fillRect (0, 89, w, 1);

    // Logotype
    juce::Path z;
    // The logotype is a Z stroked as one open path: a top bar at y 30, a diagonal back to x 24,
    // and a bottom bar at y 60.
    z.startNewSubPath (24.0f, 30.0f);
    z.lineTo (50.0f, 30.0f);
    z.lineTo (24.0f, 60.0f);
    z.lineTo (50.0f, 60.0f);
    g.setColour (palette::ink);
    g.strokePath (z, juce::PathStrokeType (1.6f));
    text (g, "ZEMT", palette::ink, 18.0f, 60, 26, 80, 20, left);
    text (g, "AUDIO", palette::grey, 9.0f, 60, 46, 70, 12, left);
    g.setColour (palette::line);
    g.fillRect (150, 28, 1, 34);
    text (g, "Multiband Saturator", palette::ink, 22.0f, 170, 22, 340, 26, left);
    text (g, "HARMONIC PROCESSOR / QK-47", palette::grey, 10.0f, 170, 50, 280, 14, left);

    // Frame around the preset list
    g.setColour (palette::paper);
    // The frame around the preset list sits at fixed x positions. Its outline is offset by half a
    // pixel and shrunk by one so that the 1 px stroke lands on whole pixels.
    g.fillRoundedRectangle (1120.0f, 23.0f, 438.0f, 44.0f, 6.0f);
    g.setColour (palette::line);
    g.drawRoundedRectangle (1120.5f, 23.5f, 437.0f, 43.0f, 6.0f, 1.0f);
    text (g, "FACTORY", palette::grey, 9.0f, 1172, 28, 160, 12, left);
    text (g, "<", palette::grey, 9.0f, 1132, 34, 16, 20, centred);
    text (g, ">", palette::grey, 9.0f, 1524, 34, 16, 20, centred);
    text (g, "A / B", palette::ink, 13.0f, 1588, 34, 48, 20, left);

    // Output readout
    text (g, "OUTPUT", palette::grey, 10.0f, 1710, 28, 70, 12, right);
    // Reads the output trim slider directly, so the readout matches the knob's current value with
    // one decimal place.
    text (g, oneDecimal (outputTrimKnob.getValue()) + " dB", palette::ink, 13.0f, 1680, 42, 100, 16, right);

    // Meter decoration
    g.setColour (palette::pillGrey);
    // Two fixed meter bars: grey tracks 34 px tall with ink fills 24 and 29 px high, both sharing
    // the same bottom edge. No level is read here.
    g.fillRect (1804, 28, 4, 34);
    g.fillRect (1811, 28, 4, 34);
    g.setColour (palette::ink);
    g.fillRect (1804, 38, 4, 24);
    g.fillRect (1811, 33, 4, 29);
    g.setColour (palette::grey);
    g.drawEllipse (1846.0f, 36.0f, 16.0f, 16.0f, 1.2f);
}

void KorvalithAudioProcessorEditor::paintBottomPanel (juce::Graphics& g)
{
    const auto w = getWidth();
    // The panel is 382 px tall and starts 424 px above the window bottom, so it ends exactly where
    // the 42 px footer begins.
    const auto top = getHeight() - 424;
    // There are three columns of width w/3, with a floor of 1 px. columnRight hands the last
    // column whatever is left: for w = 1000 the widths are 333, 333 and 334.
    const auto c = juce::jmax (w / 3, 1);
    const auto columnRight = [w, c] (int k) { return k < 2 ? (k + 1) * c : w; };

    for (int k = 0; k < 3; ++k)
    {
        const auto x = k * c;
        const auto width = columnRight (k) - x;
        // The middle column is paper and the outer two are panel grey.
        g.setColour (k == 1 ? palette::paper : palette::panelGrey);
        g.fillRect (x, top, width, 382);
        g.setColour (palette::white);
        // Each column ends in a white footer strip 60 px tall, running from 322 to 382 px below
        // the panel top, with a hairline on its top edge.
        g.fillRect (x, top + 322, width, 60);
        g.setColour (palette::line);
        g.fillRect (x, top, width, 1);
        g.fillRect (x, top + 322, width, 1);
        // Vertical dividers are drawn only on the left edges of the second and third columns.
        if (k > 0)
            g.fillRect (x, top, 1, 382);
    }

    const auto drawColumnFooter = [&] (int k, const char* name, bool on, const char* caption)
    {
        // The dot is ink when the section's switch parameter is above 0.5, and the off colour
        // otherwise.
        g.setColour (on ? palette::ink : palette::offDot);
        g.fillRect (k * c + 36, top + 348, 6, 6);
        text (g, name, palette::ink, 20.0f, k * c + 52, top + 336, 200, 28, left);
        // The caption is right-aligned in a 130 px box that ends 44 px before the column's right
        // edge.
        text (g, caption, palette::grey, 11.0f, columnRight (k) - 174, top + 340, 130, 22, right);
    };
    drawColumnFooter (0, "HarmFollow", getParameterValue ("harmonic_lock") > 0.5f, "ADAPTIVE");
    drawColumnFooter (1, "Drive", getParameterValue ("sat_on") > 0.5f, "SOFT TAPE");
    drawColumnFooter (2, "Filters", getParameterValue ("filters_on") > 0.5f, "CLEAN CUT");

    const auto drawColumnTitle = [&] (int k, const char* title, const char* caption)
    {
        text (g, "MODE", palette::grey, 10.0f, k * c + 28, top + 20, 46, 16, left);
        text (g, title, palette::ink, 15.0f, k * c + 78, top + 16, 220, 22, left);
        text (g, caption, palette::captionGrey, 10.0f, columnRight (k) - 208, top + 20, 180, 14, right);
    };
    drawColumnTitle (0, "Adaptive harmonics", "ENVELOPE > HARMONICS");
    // The middle column has an empty title, so only MODE and its caption appear there.
    drawColumnTitle (1, "", "SATURATION ENGINE");
    drawColumnTitle (2, "Clean cut", "POST SATURATION");

    // Each strip sits 28 px into its column and 58 px below the panel top.
    drawModeStrip (g, 28, top + 58, { "Adaptive", "Fundamental", "Spectral" });
    drawModeStrip (g, c + 28, top + 58, { "Tape", "Tube", "Diode", "Clip" });
    drawModeStrip (g, 2 * c + 28, top + 58, { "Clean", "Warm", "Resonant" });
}

// Builds one knob/label/value triple per captioned knob. paintKnobCaptions draws them, and each
// triple points at a member slider.
std::vector<KorvalithAudioProcessorEditor::KnobCaption> KorvalithAudioProcessorEditor::getKnobCaptions() const
{
    const auto rounded = [] (const juce::Slider& knob)
    { return juce::String (roundHalfAwayFromZero (knob.getValue())); };

    // With the splits following the note, F0 shows the fundamental they follow: split 1 over 1.5.
    auto fundamentalText = formatFrequency ((float) fundamentalKnob.getValue());
    // Collects the same split inputs that readSplitInputs gathers: six parameters plus the
    // processor's live split frequencies, read with relaxed atomic loads.
    SpectrumDisplay::SplitInputs splits;
    splits.harmonicLock = getParameterValue ("harmonic_lock");
    splits.crossoverMode = getParameterValue ("crossover_mode");
    splits.bands = getParameterValue ("bands");
    splits.cross1 = getParameterValue ("cross_1");
    splits.cross2 = getParameterValue ("cross_2");
    splits.harmonicF0 = getParameterValue ("harmonic_f0");
    for (size_t i = 0; i < splits.liveSplits.size(); ++i)
        splits.liveSplits[i] = processorRef.currentSplitFrequencies[i].load (std::memory_order_relaxed);

    // A split below 20 Hz is ignored and the knob's own frequency stays. For example, a split at
    // 300 Hz shows F0 as 200 Hz.
    if (SpectrumDisplay::isHarmonicSplitMode (splits))
        if (const auto split = SpectrumDisplay::getSplitFrequency (splits, 1); split >= 20.0f)
            fundamentalText = formatFrequency (split / 1.5f);

    // A lookahead that rounds to 0 or less shows "off" instead of a number.
    const auto lookahead = roundHalfAwayFromZero (lookaheadKnob.getValue());

    // Two captions share the label "Level": the output trim and the IR level, both shown with one
    // decimal place.
    return {
        { &fundamentalKnob, "F0", fundamentalText },
        { &biasKnob, "Bias", rounded (biasKnob) },
        { &lookaheadKnob, "LA", lookahead > 0 ? juce::String (lookahead) : juce::String ("off") },
        { &confidenceKnob, "Conf", rounded (confidenceKnob) },
        { &pitchCountKnob, "N", rounded (pitchCountKnob) },
        { &driveKnob, "Drive", rounded (driveKnob) },
        { &mixKnob, "Mix", rounded (mixKnob) + " %" },
        { &dynamicsKnob, "Dyn", rounded (dynamicsKnob) },
        { &outputTrimKnob, "Level", oneDecimal (outputTrimKnob.getValue()) },
        { &highPassKnob, "High-pass", formatFrequency ((float) highPassKnob.getValue()) },
        { &lowPassKnob, "Low-pass", formatFrequency ((float) lowPassKnob.getValue()) },
        { &irWetKnob, "IR", rounded (irWetKnob) + " %" },
        { &irLevelKnob, "Level", oneDecimal (irLevelKnob.getValue()) },
    };
}

juce::String KorvalithAudioProcessorEditor::getSampleRateText() const
{
    const auto rate = processorRef.getSampleRate();
    // When the rate is not positive, the footer falls back to a fixed "48 kHz". A rate of 44100
    // shows as "44.1 kHz".
    return rate > 0.0 ? oneDecimal (rate / 1000.0) + " kHz" : juce::String ("48 kHz");
}

void KorvalithAudioProcessorEditor::paintKnobCaptions (juce::Graphics& g)
{
    // The captions are rebuilt on every paint, so they follow the sliders and the split parameters
    // without any stored state.
    for (const auto& caption : getKnobCaptions())
        drawKnobCaption (g, *caption.knob, caption.label, caption.value);

    // Transfer decoration between the drive and mix knobs
    const auto w = getWidth();
    const auto top = getHeight() - 424;
    const auto c = juce::jmax (w / 3, 1);
    // The 100 px TRANSFER box is centred between the drive knob's right edge and the mix knob's
    // left edge. For example, drive at x 100 with width 80 and mix at x 260 give a centre of 220
    // and l = 170.
    const auto l = (float) (mixKnob.getX() + driveKnob.getX() + driveKnob.getWidth()) / 2.0f - 50.0f;
    const auto t = (float) (driveKnob.getY() + 6);

    text (g, "TRANSFER", palette::captionGrey, 10.0f, (int) l, (int) t - 16, 100, 12, centred);
    g.setColour (palette::line);
    // The horizontal axis runs 36 px below t; the vertical axis runs through the box centre and is
    // 70 px tall.
    g.drawLine (l, t + 36.0f, l + 100.0f, t + 36.0f, 1.0f);
    g.drawLine (l + 50.0f, t, l + 50.0f, t + 70.0f, 1.0f);

    juce::Path curve;
    // An S-shaped curve from the lower left to the upper right, passing near the axes' crossing at
    // (l + 52, t + 34).
    curve.startNewSubPath (l + 4.0f, t + 64.0f);
    curve.quadraticTo (l + 36.0f, t + 60.0f, l + 52.0f, t + 34.0f);
    curve.quadraticTo (l + 68.0f, t + 8.0f, l + 96.0f, t + 6.0f);
    g.setColour (palette::ink);
    g.strokePath (curve, juce::PathStrokeType (1.4f, juce::PathStrokeType::mitered, juce::PathStrokeType::butt));
    // Fixed text; it does not read the bias knob.
    text (g, "BIAS 0.00", palette::grey, 10.0f, (int) l, (int) t + 74, 100, 12, centred);

    // Fixed panel texts
    struct FixedText
    {
        const char* text;
        bool ink;
        float height;
        juce::Rectangle<int> area;
        juce::Justification justification;
    };

    // Most positions are offsets from the column starts c and 2c or from the right edge w, so they
    // move with the window width. "Link bands" is the exception, at an absolute x of 430.
    const FixedText fixedTexts[] {
        { "Auto gain", false, 10.0f, { c + 28, top + 290, 80, 14 }, left },
        { "ODD / EVEN  50 : 50", false, 10.0f, { 2 * c - 180, top + 290, 150, 14 }, right },
        { "HP slope", false, 12.0f, { 2 * c + 340, top + 250, 80, 16 }, left },
        { "LP slope", false, 12.0f, { 2 * c + 340, top + 272, 80, 16 }, left },
        { "Routing", false, 12.0f, { 2 * c + 340, top + 294, 80, 16 }, left },
        { "DC blocker", false, 12.0f, { 2 * c + 340, top + 316, 90, 16 }, left },
        { "12 dB/oct", true, 12.0f, { 2 * c + 430, top + 250, 80, 16 }, right },
        { "24 dB/oct", true, 12.0f, { 2 * c + 430, top + 272, 80, 16 }, right },
        { "POST", true, 12.0f, { 2 * c + 430, top + 294, 80, 16 }, right },
        { "BUTTERWORTH", false, 10.0f, { 2 * c + 28, top + 290, 120, 14 }, left },
        { "PER BAND", false, 10.0f, { w - 130, top + 290, 90, 14 }, right },
        { "Link bands", false, 10.0f, { 430, top + 290, 90, 14 }, left },
        { "H2 - H8", false, 10.0f, { c - 90, top + 290, 60, 14 }, right },
    };

    for (const auto& fixed : fixedTexts)
        text (g, fixed.text, fixed.ink ? palette::ink : palette::grey, fixed.height, fixed.area.toFloat(),
              fixed.justification);
}

void KorvalithAudioProcessorEditor::paintFooter (juce::Graphics& g)
{
    const auto w = getWidth();
    const auto h = getHeight();

    g.setColour (palette::pillGrey);
    // The footer is the bottom 42 px, topped by a hairline. Each text box is 42 px tall so that
    // centredLeft places the text mid-height.
    g.fillRect (0, h - 42, w, 42);
    g.setColour (palette::line);
    g.fillRect (0, h - 42, w, 1);

    text (g, "DISPLAY", palette::grey, 10.0f, 32, h - 42, 60, 42, left);
    // The ANTI-ALIASING label starts 20 px left of the window's centre.
    text (g, "ANTI-ALIASING", palette::grey, 10.0f, w / 2 - 20, h - 42, 90, 42, left);
    text (g, getSampleRateText(), palette::grey, 10.0f, w - 250, h - 42, 70, 42, left);
    text (g, "v1.0", palette::grey, 10.0f, w - 70, h - 42, 40, 42, left);

    g.setColour (palette::ink);
    // A 4 px ink square placed between the sample-rate text and the version text.
    g.fillRect (w - 92, h - 23, 4, 4);
}
