/*
 * Checks, text by text, everything the editor window paints itself. Each case builds the full list
 * of expected texts from a WindowState and fixed layout arithmetic: string, colour, font height,
 * rectangle and justification. The editor's paint is then recorded, and each expected text must
 * appear exactly once and nothing else may appear. Helpers mirror the window's geometry, including
 * the logarithmic frequency axis, in single precision. Further tests follow single readouts
 * through host and knob changes, paint a SpectrumScene directly to check fading chip alphas, check
 * the preset field's prompt, and tie chip alpha to the drive drawer and the split animations.
 */
#include "EditorTestSupport.h"
#include "RecordingContext.h"
#include "editor/EditorFormatting.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <functional>
#include <optional>

// What the window paints as text, read from the glyphs its paint sends to a recording context:
// each text with its colour, its font height and where it lands, which is where drawText puts
// it in the rectangle it is given with its justification.

using korvalith::test::EditorFixture;
using korvalith::test::RecordingContext;

namespace
{
using Editor = KorvalithAudioProcessorEditor;

// Colours of the expected texts; the alpha tests derive faded variants of ink and grey with
// withAlpha.
const juce::Colour ink { 0xff191919 };
const juce::Colour grey { 0xff666666 };
const juce::Colour captionGrey { 0xff888888 };
const juce::Colour white { 0xffffffff };

// Short names for the three justifications the expected texts use.
constexpr auto L = juce::Justification::centredLeft;
constexpr auto C = juce::Justification::centred;
constexpr auto R = juce::Justification::centredRight;

// The fixed 1900 x 1000 window: spectrum area (32, 146, 1836, 402), bottom panel from P = 576,
// columns c = 633 wide (the last 634), footer from 958.
constexpr int P = 576;
// Column k starts at k × c; addPanel takes the right edges as c, 2 c and 1900.
constexpr int c = 633;
// The spectrum area: its right end is at 32 + 1836 = 1868 and its bottom at 146 + 402 = 548.
constexpr float areaX = 32.0f, areaY = 146.0f, areaW = 1836.0f, areaH = 402.0f;

/** x of a frequency on the spectrum's axis, in single precision as the window computes it. */
float xOf (float frequency)
{
    // Frequencies outside 20 Hz to 20 kHz are clamped, so they land on the area's edges.
    const auto f = juce::jlimit (20.0f, 20000.0f, frequency);
    // For 1000 Hz: 32 + 1836 × log(50) / log(1000) ≈ 1071.77, the same value the spectrum tests
    // expect from the window.
    return areaX + areaW * std::log (f / 20.0f) / std::log (1000.0f);
}

// One expected text; what only names it in failure messages, while the other fields must match a
// recorded run.
struct Text
{
    juce::String what;
    juce::String text;
    juce::Colour colour;
    float height;
    juce::Rectangle<float> area;
    juce::Justification justification;
};

Text text (juce::String what, juce::String s, juce::Colour colour, float height, juce::Rectangle<float> area,
           juce::Justification justification)
{
    return { std::move (what), std::move (s), colour, height, area, justification };
}

// Integer-rectangle form, for texts placed on whole pixels; it converts to float and forwards.
Text text (juce::String what, juce::String s, juce::Colour colour, float height, int x, int y, int w, int h,
           juce::Justification justification)
{
    return text (std::move (what), std::move (s), colour, height, juce::Rectangle<int> (x, y, w, h).toFloat(),
                 justification);
}

/** Records the window's own paint (not its children). */
std::unique_ptr<RecordingContext> paintWindow (Editor& editor)
{
    // Only the editor's paint is called, so children such as sliders and text fields record
    // nothing.
    auto context = std::make_unique<RecordingContext> (editor.getLocalBounds());
    juce::Graphics g (*context);
    editor.paint (g);
    return context;
}

bool shows (const RecordingContext::Run& run, const Text& e)
{
    return RecordingContext::shows (run, e.text, e.colour, e.height, e.area, e.justification);
}

int timesPainted (const RecordingContext& context, const Text& e)
{
    // Counts the matching runs so expectExactly can tell a missing text from a duplicated one.
    return context.countText (e.text, e.colour, e.height, e.area, e.justification);
}

juce::String describe (const RecordingContext::Run& run)
{
    // A run with no glyphs reports the origin as its position.
    const auto at = run.glyphs.empty() ? juce::Point<float>() : run.glyphs.front().anchor;
    return "\"" + run.text() + "\" (" + juce::String (run.font.getHeight()) + " px, #"
           + run.colour.toDisplayString (true) + ") first glyph at " + at.toString();
}

/** Each expected text is painted exactly once, as laid out in its rectangle, and nothing else is painted. */
void expectExactly (const RecordingContext& context, const std::vector<Text>& expected)
{
    const auto& runs = context.getRuns();

    for (const auto& e : expected)
    {
        // Any count other than one fails, listing every run of the same string to show where it
        // was painted instead.
        if (const auto found = timesPainted (context, e); found != 1)
        {
            juce::String near;
            for (const auto& run : runs)
                if (run.text() == e.text)
                    near << "\n    painted: " << describe (run);

            ADD_FAILURE() << e.what << ": \"" << e.text << "\" in " << e.area.toString() << " painted " << found
                          << " times" << near;
        }
    }

    // Second pass: every recorded run must match some expected text, so stray texts fail even when
    // all expected ones were found.
    for (const auto& run : runs)
        if (std::none_of (expected.begin(), expected.end(), [&] (const Text& e) { return shows (run, e); }))
            ADD_FAILURE() << "unexpected text " << describe (run);
}

//==============================================================================
/** What a case shows beyond the fixed texts. */
struct WindowState
{
    std::vector<float> splits;            // frequencies of the splits shown (bands - 1)
    std::vector<juce::String> chipTexts;  // the frequency chip of each split
    std::vector<juce::String> slopeTexts; // the slope chip of each split
    int selectedBand;
    std::vector<juce::String> driveTexts; // the readout of each band
    juce::String output;                  // the header's output readout
    // Values under the 13 knob captions, in the order of addPanel's knob table.
    std::array<juce::String, 13> captionValues;
    juce::String rate;
    // Mouse position over the spectrum, or none; when set, hoverText is expected beside it.
    std::optional<juce::Point<int>> hover;
    juce::String hoverText;
};

void addHeader (std::vector<Text>& t, const WindowState& s)
{
    // Header texts sit at fixed positions; only the output readout depends on the state.
    t.push_back (text ("logotype", "ZEMT", ink, 18.0f, 60, 26, 80, 20, L));
    t.push_back (text ("logotype", "AUDIO", grey, 9.0f, 60, 46, 70, 12, L));
    t.push_back (text ("title", "Multiband Saturator", ink, 22.0f, 170, 22, 340, 26, L));
    t.push_back (text ("subtitle", "HARMONIC PROCESSOR / QK-47", grey, 10.0f, 170, 50, 280, 14, L));
    t.push_back (text ("preset frame", "FACTORY", grey, 9.0f, 1172, 28, 160, 12, L));
    t.push_back (text ("preset frame", "<", grey, 9.0f, 1132, 34, 16, 20, C));
    t.push_back (text ("preset frame", ">", grey, 9.0f, 1524, 34, 16, 20, C));
    t.push_back (text ("preset frame", "A / B", ink, 13.0f, 1588, 34, 48, 20, L));
    t.push_back (text ("output label", "OUTPUT", grey, 10.0f, 1710, 28, 70, 12, R));
    t.push_back (text ("output readout", s.output, ink, 13.0f, 1680, 42, 100, 16, R));
}

void addSpectrumArea (std::vector<Text>& t, const WindowState& s)
{
    // n bands need n + 1 edges: the area's left and right ends plus one x per split.
    const int n = (int) s.splits.size() + 1;
    // Edges beyond index n stay at the right end and are never read, because the loops stop at n.
    std::array<float, 5> edges { areaX, areaX + areaW, areaX + areaW, areaX + areaW, areaX + areaW };
    for (int k = 1; k < n; ++k)
        edges[(size_t) k] = xOf (s.splits[(size_t) k - 1]);

    // Names are indexed by band, which limits the layout to four bands.
    const char* names[] = { "SUB / LOW", "LOW MID", "HIGH MID", "AIR" };

    for (int j = 0; j < n; ++j)
    {
        const auto l = edges[(size_t) j], r = edges[(size_t) j + 1];
        const auto band = juce::String (j + 1);
        // Only the selected band's number is white; with band 2 selected, "02" is white and "01"
        // and "03" are grey.
        t.push_back (text ("band number " + band, "0" + band, j + 1 == s.selectedBand ? white : grey, 11.0f,
                           (int) l + 18, 106, 23, 23, C));
        t.push_back (text ("band name " + band, names[j], grey, 11.0f, (int) l + 48, 106, 110, 23, L));
        // The S M labels are right-aligned 12 px inside the band's right edge: r - 52 + 40 = r -
        // 12.
        t.push_back (text ("band S M " + band, "S  M", grey, 11.0f, (int) r - 52, 106, 40, 23, R));

        // The drive readout is centred between the band's edges, 28 px above the area's middle: y
        // = 146 + 201 - 28 = 319.
        const auto cx = (l + r) / 2.0f;
        t.push_back (text ("drive readout " + band, s.driveTexts[(size_t) j], ink, 11.0f,
                           { cx - 32.0f, areaY + 0.5f * areaH - 28.0f, 64.0f, 22.0f }, C));
    }

    for (int k = 1; k < n; ++k)
    {
        // Both chips are centred on the split's x: the frequency chip 4 px below the area's top,
        // the slope chip ending 2 px above its bottom (548 - 26 + 24 = 546).
        const auto x = edges[(size_t) k];
        const auto split = juce::String (k);
        t.push_back (text ("frequency chip " + split, s.chipTexts[(size_t) k - 1], ink, 11.0f,
                           { x - 42.0f, areaY + 4.0f, 84.0f, 24.0f }, C));
        t.push_back (text ("slope chip " + split, s.slopeTexts[(size_t) k - 1], grey, 11.0f,
                           { x - 46.0f, areaY + areaH - 26.0f, 92.0f, 24.0f }, C));
    }

    // The axis labels: every grid frequency from 80 Hz up, centred on its line, kept inside the area.
    const std::pair<float, const char*> labels[] = { { 100.0f, "100" },   { 200.0f, "200" },  { 500.0f, "500" },
                                                     { 1000.0f, "1.0k" }, { 2000.0f, "2k" },  { 5000.0f, "5k" },
                                                     { 10000.0f, "10k" }, { 20000.0f, "20k" } };
    for (const auto& [f, label] : labels)
    {
        // Labels are 36 px wide, starting 16 px left of their line, then clamped to x 34 to 1832.
        // For example, 100 Hz at 459.77 gives 443, while 20k at 1868 gives 1852, which is clamped
        // to 1832.
        auto lx = (int) xOf (f) - 16;
        lx = lx < (int) areaX + 2 ? (int) areaX + 2 : std::min (lx, (int) (areaX + areaW) - 36);
        t.push_back (text ("axis label", label, grey, 10.0f, lx, (int) (areaY + areaH) + 6, 36, 14, C));
    }

    // The hover box starts 8 px right of the mouse and 20 px above it.
    if (s.hover.has_value())
        t.push_back (text ("hover readout", s.hoverText, ink, 10.5f,
                           { (float) s.hover->x + 8.0f, (float) s.hover->y - 20.0f, 64.0f, 16.0f }, C));
}

void addPanel (std::vector<Text>& t, const WindowState& s)
{
    // Right edges of the three columns; the last column ends at the window's edge.
    const int rights[] = { c, 2 * c, 1900 };

    const std::tuple<const char*, const char*> footers[] = { { "HarmFollow", "ADAPTIVE" },
                                                             { "Drive", "SOFT TAPE" },
                                                             { "Filters", "CLEAN CUT" } };
    const std::tuple<const char*, const char*> titles[] = { { "Adaptive harmonics", "ENVELOPE > HARMONICS" },
                                                            { "", "SATURATION ENGINE" },
                                                            { "Clean cut", "POST SATURATION" } };

    for (int k = 0; k < 3; ++k)
    {
        const auto& [name, footerCaption] = footers[k];
        // The footer name sits 52 px into each column; its caption is right-aligned 44 px inside
        // the column's right edge (rights - 174 + 130).
        t.push_back (text ("column footer", name, ink, 20.0f, k * c + 52, P + 336, 200, 28, L));
        t.push_back (text ("column footer caption", footerCaption, grey, 11.0f, rights[k] - 174, P + 340, 130, 22, R));

        const auto& [title, titleCaption] = titles[k];
        t.push_back (text ("column MODE", "MODE", grey, 10.0f, k * c + 28, P + 20, 46, 16, L));
        // An empty title adds no expected text.
        if (juce::String (title).isNotEmpty())
            t.push_back (text ("column title", title, ink, 15.0f, k * c + 78, P + 16, 220, 22, L));
        t.push_back (text ("column caption", titleCaption, captionGrey, 10.0f, rights[k] - 208, P + 20, 180, 14, R));
    }

    // Mode strips: each name in a 7 n + 22 wide cell, the next 3 px further on; the first in ink.
    const std::pair<int, std::vector<const char*>> strips[] = {
        { 28, { "Adaptive", "Fundamental", "Spectral" } },
        { c + 28, { "Tape", "Tube", "Diode", "Clip" } },
        { 2 * c + 28, { "Clean", "Warm", "Resonant" } },
    };
    for (const auto& [x, names] : strips)
    {
        // Cells start 3 px after the strip's x. A name of n characters gets 7 n + 22 px and a 3 px
        // gap: "Adaptive" (8 characters) spans 31 to 109, and "Fundamental" starts at 112.
        auto cell = x + 3;
        for (const auto* name : names)
        {
            const auto n = (int) std::strlen (name);
            // Only the first name of each strip, the one at x + 3, is ink; the rest are grey.
            t.push_back (text ("mode strip", name, cell == x + 3 ? ink : grey, 12.0f, cell, P + 61, 7 * n + 22, 26, C));
            cell += 7 * n + 25;
        }
    }

    // Knob captions: the label above the knob, the value below, at the knobs' places in the panel.
    const struct
    {
        const char* label;
        juce::Rectangle<int> knob;
    } knobs[] = {
        { "F0", { 28, 724, 86, 86 } },         { "Bias", { 136, 736, 64, 64 } },
        { "LA", { 216, 736, 64, 64 } },        { "Conf", { 296, 736, 64, 64 } },
        { "N", { 376, 736, 64, 64 } },         { "Drive", { 661, 724, 86, 86 } },
        { "Mix", { 911, 736, 64, 64 } },       { "Dyn", { 991, 736, 64, 64 } },
        { "Level", { 1071, 736, 64, 64 } },    { "High-pass", { 1294, 736, 64, 64 } },
        { "Low-pass", { 1378, 736, 64, 64 } }, { "IR", { 1462, 736, 64, 64 } },
        { "Level", { 1546, 736, 64, 64 } },
    };
    // Caption i pairs knobs[i] with captionValues[i]. For F0 at (28, 724, 86, 86), the label box
    // is (8, 706, 126, 16) and the value box is (0, 812, 142, 18).
    for (size_t i = 0; i < std::size (knobs); ++i)
    {
        const auto b = knobs[i].knob;
        const auto what = juce::String ("caption of ") + knobs[i].label;
        t.push_back (text (what, knobs[i].label, grey, 12.0f, b.getX() - 20, b.getY() - 18, b.getWidth() + 40, 16, C));
        t.push_back (
            text (what, s.captionValues[i], ink, 14.0f, b.getX() - 28, b.getBottom() + 2, b.getWidth() + 56, 18, C));
    }

    // The transfer decoration between the drive and mix knobs: L = (911 + 661 + 86) / 2 - 50, T = 724 + 6.
    t.push_back (text ("transfer", "TRANSFER", captionGrey, 10.0f, 779, 714, 100, 12, C));
    // The lower transfer label is expected to read 0.00 in every case, including the one that sets
    // harmonic_bias.
    t.push_back (text ("transfer", "BIAS 0.00", grey, 10.0f, 779, 804, 100, 12, C));

    // Fixed captions whose text and place do not depend on the state.
    t.push_back (text ("fixed", "Auto gain", grey, 10.0f, c + 28, P + 290, 80, 14, L));
    t.push_back (text ("fixed", "ODD / EVEN  50 : 50", grey, 10.0f, 2 * c - 180, P + 290, 150, 14, R));
    t.push_back (text ("fixed", "HP slope", grey, 12.0f, 2 * c + 340, P + 250, 80, 16, L));
    t.push_back (text ("fixed", "LP slope", grey, 12.0f, 2 * c + 340, P + 272, 80, 16, L));
    t.push_back (text ("fixed", "Routing", grey, 12.0f, 2 * c + 340, P + 294, 80, 16, L));
    t.push_back (text ("fixed", "DC blocker", grey, 12.0f, 2 * c + 340, P + 316, 90, 16, L));
    // The slope and routing values in the filter column are expected as fixed texts in every case.
    t.push_back (text ("fixed", "12 dB/oct", ink, 12.0f, 2 * c + 430, P + 250, 80, 16, R));
    t.push_back (text ("fixed", "24 dB/oct", ink, 12.0f, 2 * c + 430, P + 272, 80, 16, R));
    t.push_back (text ("fixed", "POST", ink, 12.0f, 2 * c + 430, P + 294, 80, 16, R));
    t.push_back (text ("fixed", "BUTTERWORTH", grey, 10.0f, 2 * c + 28, P + 290, 120, 14, L));
    t.push_back (text ("fixed", "PER BAND", grey, 10.0f, 1900 - 130, P + 290, 90, 14, R));
    t.push_back (text ("fixed", "Link bands", grey, 10.0f, 430, P + 290, 90, 14, L));
    t.push_back (text ("fixed", "H2 - H8", grey, 10.0f, c - 90, P + 290, 60, 14, R));
}

void addFooter (std::vector<Text>& t, const WindowState& s)
{
    // Footer boxes run from y 958 to the window's bottom at 1000.
    t.push_back (text ("footer", "DISPLAY", grey, 10.0f, 32, 958, 60, 42, L));
    t.push_back (text ("footer", "ANTI-ALIASING", grey, 10.0f, 930, 958, 90, 42, L));
    // The sample rate is the only footer text that varies.
    t.push_back (text ("footer sample rate", s.rate, grey, 10.0f, 1650, 958, 70, 42, L));
    t.push_back (text ("footer", "v1.0", grey, 10.0f, 1830, 958, 40, 42, L));
}

// The order of the list does not matter, because matching searches it in both directions.
std::vector<Text> windowTexts (const WindowState& s)
{
    std::vector<Text> t;
    addHeader (t, s);
    addSpectrumArea (t, s);
    addPanel (t, s);
    addFooter (t, s);
    return t;
}

// Caption values with every knob at its default, in the knob table's order.
const std::array<juce::String, 13> defaultCaptions { "110", "0",   "off", "50",  "3",     "0",  "100 %",
                                                     "50",  "0.0", "20",  "20k", "100 %", "0.0" };
} // namespace

// Each case builds a fresh fixture with its selected band, applies its changes, ticks once, and
// then compares the complete painted text set.
TEST (EditorText, EveryTextTheWindowPaints)
{
    const struct
    {
        const char* name;
        int selectedBand;
        std::function<void (EditorFixture&)> setUp;
        WindowState shows;
    } cases[] = {
        { "three bands before the processor is prepared",
          2,
          [] (EditorFixture& f)
          {
              // Splits at 180 and 4200 Hz read "180" and "4.2k"; slope indices 1 and 4 read 12 and
              // 48 dB/oct.
              f.set ("cross_1", 180.0f);
              f.set ("cross_2", 4200.0f);
              f.set ("slope_1", 1.0f);
              f.set ("slope_2", 4.0f);
              // 7.5 rounds to "8" in band 3's readout.
              f.set ("drive_3", 7.5f);
          },
          { { 180.0f, 4200.0f },
            { "180", "4.2k" },
            { "12 dB/oct", "48 dB/oct" },
            2,
            { "0", "0", "8" },
            "0.0 dB",
            defaultCaptions,
            "48 kHz",
            std::nullopt,
            {} } },
        { "one band with every knob away from its default, at 44.1 kHz, the mouse over the spectrum",
          1,
          [] (EditorFixture& f)
          {
              f.set ("bands", 1.0f);
              f.set ("trim_out", -3.5f);
              f.set ("drive_1", 42.5f); // halves round away from zero
              f.set ("mix_1", 57.3f);
              f.set ("dynamics_1", 12.5f);
              f.set ("hpf_freq", 150.0f);
              f.set ("lpf_freq", 12500.0f);
              f.set ("guitar_drive", 33.3f);
              f.set ("guitar_level", -7.3f);
              f.set ("harmonic_f0", 220.0f);
              // 12.6 rounds to "13" in the bias caption.
              f.set ("harmonic_bias", 12.6f);
              f.set ("harmonic_lookahead", 5.0f);
              f.set ("harmonic_confidence", 75.0f);
              f.set ("harmonic_pitch_count", 5.0f);
              // The rate is set without preparing the processor; the footer then reads 44.1 kHz.
              f.processor.setRateAndBufferSizeDetails (44100.0, 512);

              // 20 * 1000^((600 - 32) / 1836) = 169.49 Hz under the mouse
              const juce::Point<float> mouse { 600.0f, 300.0f };
              const auto now = juce::Time::getCurrentTime();
              // The move records the position that the window paints its hover readout beside:
              // 169.49 Hz reads "169 Hz".
              f.editor->mouseMove (juce::MouseEvent (juce::Desktop::getInstance().getMainMouseSource(), mouse, {}, 1.0f,
                                                     0.0f, 0.0f, 0.0f, 0.0f, f.editor.get(), f.editor.get(), now, mouse,
                                                     now, 1, false));
          },
          { {},
            {},
            {},
            1,
            { "43" },
            "-3.5 dB",
            { "220", "13", "5", "75", "5", "43", "57 %", "13", "-3.5", "150", "12.5k", "33 %", "-7.3" },
            "44.1 kHz",
            juce::Point<int> { 600, 300 },
            "169 Hz" } },
        { "harmonic split mode with four bands following the tracked note, band 4 selected",
          4,
          [] (EditorFixture& f)
          {
              f.set ("harmonic_lock", 1.0f);
              f.set ("harmonic_f0", 200.0f);
              f.set ("drive_2", 60.0f);
              // 99.4 rounds down to "99" in band 4's readout.
              f.set ("drive_4", 99.4f);
              f.set ("slope_1", 0.0f); // the harmonic split always shows 48 dB/oct
              // The live splits, not harmonic_f0 of 200, set the markers and their chips.
              const float live[] = { 165.0f, 385.0f, 825.0f };
              for (size_t i = 0; i < 3; ++i)
                  f.processor.currentSplitFrequencies[i].store (live[i]);
          },
          { { 165.0f, 385.0f, 825.0f },
            { "165", "385", "825" },
            { "48 dB/oct", "48 dB/oct", "48 dB/oct" },
            4,
            { "0", "60", "0", "99" },
            "0.0 dB",
            // F0 shows the fundamental the splits follow: the first live split over 1.5.
            { "110", "0", "off", "50", "3", "99", "100 %", "50", "0.0", "20", "20k", "100 %", "0.0" },
            "48 kHz",
            std::nullopt,
            {} } },
    };

    for (const auto& test : cases)
    {
        SCOPED_TRACE (test.name);
        EditorFixture f (test.selectedBand);
        test.setUp (f);
        // One tick before painting so the knobs, captions and splits reflect the set parameters.
        EditorTestAccess::tick (*f.editor);

        expectExactly (*paintWindow (*f.editor), windowTexts (test.shows));
    }
}

TEST (EditorText, OutputReadoutFollowsTheOutputKnob)
{
    // The header shows the output knob's value with one decimal and " dB"; the knob's own caption
    // the same number without the unit. The knob follows the host's changes of "trim_out"
    // through its attachment, and the parameter follows a user's turn of the knob.
    const struct
    {
        bool turnedByUser;
        float value;
        const char* number;
    } cases[] = {
        { false, -15.0f, "-15.0" }, { false, 15.0f, "15.0" }, { false, 0.1f, "0.1" },
        { false, -7.6f, "-7.6" },   { true, 4.2f, "4.2" },    { true, -0.3f, "-0.3" },
    };

    EditorFixture f;
    // The knob is found by its member name; a missing name fails the test.
    auto& knob = f.widgetAs<juce::Slider> ("outputTrimKnob");

    for (const auto& c : cases)
    {
        SCOPED_TRACE (juce::String (c.value) + (c.turnedByUser ? " from the knob" : " from the host"));
        // A synchronous notification makes the attachment write the parameter before the check.
        if (c.turnedByUser)
            knob.setValue (c.value, juce::sendNotificationSync);
        else
            f.set ("trim_out", c.value);

        // Both paths must leave the parameter at the case's value, within float tolerance.
        EXPECT_NEAR (f.parameter ("trim_out"), c.value, 1.0e-4f);

        const auto painted = paintWindow (*f.editor);
        // The header readout is the number plus " dB", in the output readout box.
        EXPECT_EQ (timesPainted (*painted,
                                 text ("readout", juce::String (c.number) + " dB", ink, 13.0f, 1680, 42, 100, 16, R)),
                   1);
        // The caption of the Level knob at (1071, 736, 64, 64) has the value box (1043, 802, 120,
        // 18).
        EXPECT_EQ (
            timesPainted (*painted, text ("caption", c.number, ink, 14.0f, 1071 - 28, 736 + 64 + 2, 64 + 56, 18, C)),
            1);
    }
}

TEST (EditorText, FadingMarkersPaintTheirChipTextsAtTheirAlpha)
{
    // A marker at alpha m draws its frequency text in ink and its slope text in grey with the
    // alpha byte 255 m rounded; a removed split's ghost the same at the ghost's alpha.
    SpectrumScene scene;
    // The scene is painted by SpectrumPainter without an editor, so only the painter's layout and
    // alpha handling are checked.
    scene.bandCount = 3;
    scene.splitFrequencies = { 250.0f, 2500.0f, 0.0f };
    // Slope indices 0 and 3 read 6 and 36 dB/oct.
    scene.slopeIndices = { 0, 3 };
    scene.markerAlpha = { 0.5f, 0.25f, 1.0f };
    // A removed split at 700 Hz with slope index 4 and ghost alpha 0.6: 255 × 0.6 = 153.
    scene.removedSplit = { true, 700.0f, 4, 0.6f };

    RecordingContext context ({ 0, 0, 1900, 1000 });
    {
        juce::Graphics g (context);
        SpectrumHitAreas hits;
        // The hit areas are filled but not checked here.
        SpectrumPainter::paintArea (g, scene, hits);
    }

    const struct
    {
        float frequency;
        const char *frequencyText, *slopeText;
        juce::uint8 alpha;
    } markers[] = {
        { 250.0f, "250", "6 dB/oct", 128 },   // 127.5 rounds up
        { 2500.0f, "2.5k", "36 dB/oct", 64 }, // 63.75
        { 700.0f, "700", "48 dB/oct", 153 },  // the ghost, 153.0
    };

    for (const auto& m : markers)
    {
        SCOPED_TRACE (m.frequencyText);
        const auto x = xOf (m.frequency);
        // Each chip must be found exactly once, at its faded colour.
        EXPECT_EQ (timesPainted (context, text ("frequency chip", m.frequencyText, ink.withAlpha (m.alpha), 11.0f,
                                                { x - 42.0f, areaY + 4.0f, 84.0f, 24.0f }, C)),
                   1);
        EXPECT_EQ (timesPainted (context, text ("slope chip", m.slopeText, grey.withAlpha (m.alpha), 11.0f,
                                                { x - 46.0f, areaY + areaH - 26.0f, 92.0f, 24.0f }, C)),
                   1);
    }
}

TEST (EditorText, PresetNameFieldShowsItsPromptWhileEmpty)
{
    // The empty name field shows "New name..." in 0xff8b939c at the field's 12 px font; typed
    // text replaces it.
    EditorFixture f;
    auto& field = EditorTestAccess::presetNameEditor (*f.editor);

    auto prompts = [&field]
    {
        RecordingContext context (field.getLocalBounds());
        {
            juce::Graphics g (context);
            // The field is painted into its own context, without needing a window.
            field.paintEntireComponent (g, true);
        }

        std::vector<RecordingContext::Run> found;
        // Runs are picked by their text alone, so colour and height can be checked separately.
        for (const auto& run : context.getRuns())
            if (run.text() == "New name...")
                found.push_back (run);
        return found;
    };

    const auto empty = prompts();
    // ASSERT stops the test before front() is called on an empty result.
    ASSERT_EQ (empty.size(), 1u);
    EXPECT_EQ (empty.front().colour, juce::Colour (0xff8b939c));
    EXPECT_EQ (empty.front().font.getHeight(), 12.0f);

    // setText without notification; the prompt must vanish once the field holds text.
    field.setText ("Mine", false);
    EXPECT_TRUE (prompts().empty());
}

TEST (EditorText, MarkerChipsFollowTheDriveDrawerAndTheirAnimations)
{
    // A marker's chip texts are drawn at the marker's alpha m (alpha byte 255 m rounded): the
    // drawer's openness while the "Drive" drawer is chosen, else 1; times the appear animation
    // of a split just added; a removed split's ghost at its own fading alpha.
    EditorFixture f;
    // Two bands give one split; its chip at 250 Hz is the one checked below.
    f.set ("bands", 2.0f);
    EditorTestAccess::tick (*f.editor);
    auto& editor = *f.editor;

    // Scans all 256 alpha bytes for one at which the chip is painted exactly once; -1 means no
    // alpha matches, as when the chip is not painted.
    auto chipAlpha = [&] (float frequency, const char* chipText)
    {
        const auto painted = paintWindow (editor);
        const auto x = xOf (frequency);
        for (int alpha = 0; alpha < 256; ++alpha)
            if (timesPainted (*painted, text ("chip", chipText, ink.withAlpha ((juce::uint8) alpha), 11.0f,
                                              { x - 42.0f, areaY + 4.0f, 84.0f, 24.0f }, C))
                == 1)
                return alpha;
        return -1;
    };
    // Alpha byte expected for a marker alpha m: 0.5 gives 127.5, which rounds to 128.
    auto byteOf = [] (float m) { return juce::roundToInt (255.0f * m); };

    // No drawer chosen: fully drawn.
    EXPECT_EQ (chipAlpha (250.0f, "250"), 255);

    // "Drive" chosen from closed: the markers start invisible and follow the openness.
    editor.selectDrawer (1);
    // Right after the drive drawer is chosen, the openness is still 0.
    EXPECT_EQ (chipAlpha (250.0f, "250"), 0);
    // The expectation reads the openness after advancing, so it holds for any elapsed time.
    juce::Thread::sleep (40);
    editor.advanceDrawerOpenness (juce::Time::getMillisecondCounterHiRes());
    EXPECT_EQ (chipAlpha (250.0f, "250"), byteOf (editor.getDrawerOpenness().current));

    // Another drawer: the markers no longer follow it.
    editor.selectDrawer (0);
    // With drawer 0 chosen, the markers no longer follow the openness.
    EXPECT_EQ (chipAlpha (250.0f, "250"), 255);
    editor.selectDrawer (-1);

    // A split added by double-click starts its fade-in at 0; the other marker stays.
    const auto x = xOf (2500.0f);
    // A double-click at 2500 Hz inside the spectrum adds a split there; a second double-click at
    // the same spot removes it.
    auto doubleClick = [&]
    {
        const auto now = juce::Time::getCurrentTime();
        editor.mouseDoubleClick (juce::MouseEvent (juce::Desktop::getInstance().getMainMouseSource(), { x, 300.0f },
                                                   juce::ModifierKeys (juce::ModifierKeys::leftButtonModifier), 1.0f,
                                                   0.0f, 0.0f, 0.0f, 0.0f, &editor, &editor, now, { x, 300.0f }, now, 2,
                                                   false));
    };
    doubleClick();
    ASSERT_EQ (f.parameter ("bands"), 3.0f);
    // The new split becomes cross_2, and its chip text is formatted with the window's own
    // frequency formatter.
    const auto added = f.parameter ("cross_2");
    const auto addedText = korvalith::editor::formatFrequency (added);
    EXPECT_EQ (chipAlpha (250.0f, "250"), 255);
    // The added split's chip starts at alpha 0 while the existing chip stays fully drawn.
    EXPECT_EQ (chipAlpha (added, addedText.toRawUTF8()), 0);

    // Once faded in (160 ms), removing it leaves a ghost that fades out from there.
    juce::Thread::sleep (170);
    EditorTestAccess::tick (editor);
    ASSERT_EQ (chipAlpha (added, addedText.toRawUTF8()), 255);
    doubleClick();
    ASSERT_EQ (f.parameter ("bands"), 2.0f);
    // 40 ms into the fade-out, the ghost is expected partway.
    juce::Thread::sleep (40);
    EditorTestAccess::tick (editor);

    // On a machine so loaded that the 160 ms passed meanwhile, the ghost is gone.
    if (EditorTestAccess::removedSplitGhost (editor).running)
    {
        // The ghost's chip must be painted at exactly the byte of its current alpha.
        const auto ghost = EditorTestAccess::ghostAlpha (editor);
        EXPECT_LT (ghost, 1.0f);
        EXPECT_EQ (chipAlpha (added, addedText.toRawUTF8()), byteOf (ghost));
    }
    else
    {
        // Once the ghost has finished, its chip is painted at no alpha at all.
        EXPECT_EQ (chipAlpha (added, addedText.toRawUTF8()), -1);
    }
}
