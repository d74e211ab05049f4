#include <gtest/gtest.h>

#include "editor/SpectrumAnalyser.h"
#include "editor/SpectrumPainter.h"

#include <memory>

namespace
{
constexpr float kWidth = 1900.0f, kHeight = 1000.0f;
// Spectrum area at 1900 x 1000: (32, 146, 1836, 402); its vertical middle is at 347.
constexpr float areaLeft = 32.0f, areaTop = 146.0f, W = 1836.0f, H = 402.0f;

const juce::Colour paper { 0xfff8f8f8 };

float xOf (float frequency)
{
    return SpectrumDisplay::frequencyToX (frequency, kWidth);
}

/** With KORVALITH_TEST_IMAGES naming a folder, every drawing is also written there as a PNG
    named after the test, for looking at. */
void keepForInspection (const juce::Image& image)
{
    const auto folder = juce::SystemStats::getEnvironmentVariable ("KORVALITH_TEST_IMAGES", {});
    if (folder.isEmpty() || ! juce::File::isAbsolutePath (folder))
        return;

    const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
    const auto file = juce::File (folder).getNonexistentChildFile (juce::String (info->name()), ".png", false);
    juce::FileOutputStream stream (file);
    if (stream.openedOk())
        juce::PNGImageFormat().writeImageToStream (image, stream);
}

/** Draws a scene onto the window's background colour, as the editor does. */
juce::Image render (const SpectrumScene& scene, SpectrumHitAreas& hits)
{
    juce::Image image (juce::Image::RGB, (int) kWidth, (int) kHeight, true);
    {
        juce::Graphics g (image);
        g.fillAll (paper);
        SpectrumPainter::paintArea (g, scene, hits);
    }
    keepForInspection (image);
    return image;
}

juce::Image render (const SpectrumScene& scene)
{
    SpectrumHitAreas hits;
    return render (scene, hits);
}

/** Draws only a chip or box with a text, the way the painter draws one, for comparing crops. */
juce::Image renderText (juce::Rectangle<float> box, const juce::String& text, juce::Colour colour, float fontHeight)
{
    juce::Image image (juce::Image::RGB, (int) kWidth, (int) kHeight, true);
    juce::Graphics g (image);
    g.fillAll (juce::Colours::white);
    g.setColour (colour);
    g.setFont (juce::Font (fontHeight));
    g.drawText (text, box, juce::Justification::centred, true);
    return image;
}

/** True when the two images hold the same pixels inside a rectangle. */
::testing::AssertionResult sameInside (const juce::Image& a, const juce::Image& b, juce::Rectangle<int> area)
{
    for (int y = area.getY(); y < area.getBottom(); ++y)
        for (int x = area.getX(); x < area.getRight(); ++x)
            if (a.getPixelAt (x, y) != b.getPixelAt (x, y))
                return ::testing::AssertionFailure() << "differs at " << x << ", " << y;

    return ::testing::AssertionSuccess();
}

/** Number of pixels in a rectangle darker than a level (0-255 on every channel). */
int darkPixels (const juce::Image& image, juce::Rectangle<int> area, int level)
{
    int count = 0;
    for (int y = area.getY(); y < area.getBottom(); ++y)
        for (int x = area.getX(); x < area.getRight(); ++x)
        {
            const auto c = image.getPixelAt (x, y);
            if (c.getRed() < level && c.getGreen() < level && c.getBlue() < level)
                ++count;
        }
    return count;
}

/** How much darker than the background a vertical line makes a row around x: the line's colour
    distance from the background times its alpha, however its 1 px width falls across pixels. */
int lineDarkness (const juce::Image& image, float x, int y)
{
    int darkness = 0;
    for (int px = (int) x - 2; px <= (int) x + 2; ++px)
        darkness += paper.getRed() - image.getPixelAt (px, y).getRed();
    return darkness;
}

/** A scene with the silent curve of a fresh analyser: flat, 3 px above the area's bottom. */
struct SilentCurve
{
    SilentCurve() { analyser->updateCurve (kWidth, kHeight); }
    std::unique_ptr<SpectrumAnalyser> analyser = std::make_unique<SpectrumAnalyser>();
    [[nodiscard]] const juce::Path* path() const { return &analyser->getPath(); }
};

SpectrumScene threeBands()
{
    SpectrumScene scene;
    scene.bandCount = 3;
    scene.splitFrequencies = { 250.0f, 2500.0f, 0.0f };
    scene.currentBand = 2;
    return scene;
}
} // namespace

TEST (SpectrumPainter, SilentCurveLiesThreePixelsAboveTheBottom)
{
    SilentCurve curve;
    auto scene = threeBands();
    scene.spectrumPath = curve.path();
    const auto image = render (scene);

    // The 1.3 px stroke is centred on y 545 (146 + 402 - 3), covering rows 544 and 545; above
    // it the band column is clear, below it the fill reaches the area's bottom.
    const int x = 1700; // inside band 3, away from grid lines, chips and readouts
    EXPECT_LT (image.getPixelAt (x, 544).getBrightness(), 0.75f);
    EXPECT_LT (image.getPixelAt (x, 545).getBrightness(), 0.75f);
    EXPECT_EQ (image.getPixelAt (x, 542), paper);
    EXPECT_EQ (image.getPixelAt (x, 300), paper);
    EXPECT_NE (image.getPixelAt (x, 547), paper);

    // Without a curve (before the first tick) nothing is drawn there.
    scene.spectrumPath = nullptr;
    EXPECT_EQ (render (scene).getPixelAt (x, 545), paper);
}

TEST (SpectrumPainter, BandColumnsChipsAndNames)
{
    const struct
    {
        const char* name;
        SpectrumScene scene;
        int columns;
    } cases[] = {
        { "one band",
          []
          {
              SpectrumScene s;
              s.currentBand = 1;
              return s;
          }(),
          1 },
        { "three bands", threeBands(), 3 },
        { "harmonic, four bands",
          []
          {
              SpectrumScene s;
              s.bandCount = 4;
              s.splitFrequencies = { 165.0f, 385.0f, 825.0f };
              s.currentBand = 4;
              return s;
          }(),
          4 },
    };

    const char* names[] = { "SUB / LOW", "LOW MID", "HIGH MID", "AIR" };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        const auto image = render (c.scene);
        std::array<float, 5> edges { areaLeft, areaLeft + W, areaLeft + W, areaLeft + W, areaLeft + W };
        for (int j = 1; j < c.columns; ++j)
            edges[(size_t) j] = xOf (c.scene.splitFrequencies[(size_t) j - 1]);

        for (int j = 0; j < c.columns; ++j)
        {
            const auto l = edges[(size_t) j];
            const bool selected = j + 1 == c.scene.currentBand;

            // Number chip (l + 18, 106, 23, 23): ink when selected, else pill grey.
            EXPECT_EQ (image.getPixelAt ((int) l + 21, 109),
                       selected ? juce::Colour (0xff191919) : juce::Colour (0xffe9e9e9))
                << "chip " << j;

            // Its number and the band's name, compared with the same texts drawn alone.
            const juce::Rectangle<float> nameBox ((float) ((int) l + 48), 106.0f, 110.0f, 23.0f);
            auto reference = juce::Image (juce::Image::RGB, (int) kWidth, (int) kHeight, true);
            {
                juce::Graphics g (reference);
                g.fillAll (paper);
                g.setColour (juce::Colour (0xff666666));
                g.setFont (juce::Font (11.0f));
                g.drawText (names[j], nameBox, juce::Justification::centredLeft, true);
            }
            EXPECT_TRUE (sameInside (image, reference, nameBox.toNearestInt().withWidth (60))) << names[j];

            // The selected column is shaded with pill grey at 0.62 over the background.
            const auto shade = image.getPixelAt ((int) l + 4, (int) (areaTop + 0.3f * H));
            EXPECT_EQ (shade, selected ? paper.interpolatedWith (juce::Colour (0xffe9e9e9), 158.0f / 255.0f) : paper);
        }

        // No chip beyond the last column.
        if (c.columns < 4)
        {
            EXPECT_EQ (image.getPixelAt ((int) (areaLeft + W) + 21, 109), paper);
        }
    }
}

TEST (SpectrumPainter, DriveReadoutShowsTheRoundedDrive)
{
    auto scene = threeBands();
    scene.drive = { 0.0f, 42.5f, 99.4f, 0.0f };
    const auto image = render (scene);

    const std::array<float, 4> edges { areaLeft, xOf (250.0f), xOf (2500.0f), areaLeft + W };
    const char* texts[] = { "0", "43", "99" };

    for (int j = 0; j < 3; ++j)
    {
        const auto cx = 0.5f * (edges[(size_t) j] + edges[(size_t) j + 1]);
        const juce::Rectangle<float> box (cx - 32.0f, areaTop + 0.5f * H - 28.0f, 64.0f, 22.0f);
        const auto reference = renderText (box, texts[j], juce::Colour (0xff191919), 11.0f);
        EXPECT_TRUE (sameInside (image, reference, box.reduced (4.0f).toNearestInt())) << texts[j];
    }
}

TEST (SpectrumPainter, FilterHandleBounds)
{
    const struct
    {
        bool on;
        float highPass, lowPass;
        juce::Rectangle<float> first, second;
    } cases[] = {
        // At 20 Hz the handle's left edge stays at the area's left; at 20 kHz at its right less 18.
        { true, 20.0f, 20000.0f, { areaLeft, 347.0f, 14.0f, 14.0f }, { areaLeft + W - 18.0f, 347.0f, 14.0f, 14.0f } },
        { true,
          300.0f,
          7000.0f,
          { xOf (300.0f) - 7.0f, 347.0f, 14.0f, 14.0f },
          { xOf (7000.0f) - 7.0f, 347.0f, 14.0f, 14.0f } },
        { false, 300.0f, 7000.0f, {}, {} },
    };

    for (const auto& c : cases)
    {
        SpectrumScene scene;
        scene.currentBand = 0; // no shaded column under the lines
        scene.filtersOn = c.on;
        scene.highPassFrequency = c.highPass;
        scene.lowPassFrequency = c.lowPass;
        SpectrumHitAreas hits;
        hits.filterHandles = { juce::Rectangle<float> (1, 2, 3, 4), juce::Rectangle<float> (1, 2, 3, 4) };
        const auto image = render (scene, hits);

        EXPECT_EQ (hits.filterHandles[0], c.first);
        EXPECT_EQ (hits.filterHandles[1], c.second);

        // The handle's line (0xbdbdbd): drawn only while the filters are on.
        EXPECT_NEAR (lineDarkness (image, xOf (c.highPass), (int) areaTop + 60), c.on ? 0xf8 - 0xbd : 0, 2);
    }
}

TEST (SpectrumPainter, SlopeChipsAndHarmonicMarkers)
{
    // Harmonic split mode at F0 110 Hz before the tracker has a split: 1.5, 3.5 and 7.5 times F0,
    // every slope 48 dB/oct.
    SpectrumDisplay::SplitInputs inputs;
    inputs.harmonicLock = 1.0f;
    inputs.bands = 3.0f;
    inputs.harmonicF0 = 110.0f;

    SpectrumScene harmonic;
    harmonic.bandCount = SpectrumDisplay::getDisplayedBandCount (inputs);
    for (int n = 1; n <= 3; ++n)
        harmonic.splitFrequencies[(size_t) n - 1] = SpectrumDisplay::getSplitFrequency (inputs, n);
    harmonic.slopeIndices = { 4, 4 };
    harmonic.currentBand = 0; // no shaded column under the lines

    auto normal = threeBands();
    normal.slopeIndices = { 0, 3 };
    normal.currentBand = 0;

    const struct
    {
        const char* name;
        SpectrumScene scene;
        int chips;
        std::array<const char*, 3> frequencyTexts, slopeTexts;
    } cases[] = {
        { "one band", SpectrumScene {}, 0, {}, {} },
        { "three bands", normal, 2, { "250", "2.5k", nullptr }, { "6 dB/oct", "36 dB/oct", nullptr } },
        { "harmonic", harmonic, 3, { "165", "385", "825" }, { "48 dB/oct", "48 dB/oct", "48 dB/oct" } },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        SpectrumHitAreas hits;
        hits.slopeChips.fill ({ 1, 2, 3, 4 });
        const auto image = render (c.scene, hits);

        for (int i = 0; i < 3; ++i)
        {
            if (i >= c.chips)
            {
                EXPECT_TRUE (hits.slopeChips[(size_t) i].isEmpty()) << i;
                continue;
            }

            // xToFrequency of the marker's x is what its chip reads.
            const auto x = xOf (c.scene.splitFrequencies[(size_t) i]);
            EXPECT_EQ (hits.slopeChips[(size_t) i],
                       juce::Rectangle<float> (x - 46.0f, areaTop + H - 26.0f, 92.0f, 24.0f));

            const juce::Rectangle<float> frequencyChip (x - 42.0f, areaTop + 4.0f, 84.0f, 24.0f);
            EXPECT_TRUE (sameInside (
                image, renderText (frequencyChip, c.frequencyTexts[(size_t) i], juce::Colour (0xff191919), 11.0f),
                frequencyChip.reduced (8.0f, 5.0f).toNearestInt()))
                << c.frequencyTexts[(size_t) i];
            EXPECT_TRUE (sameInside (
                image,
                renderText (hits.slopeChips[(size_t) i], c.slopeTexts[(size_t) i], juce::Colour (0xff666666), 11.0f),
                hits.slopeChips[(size_t) i].reduced (8.0f, 5.0f).toNearestInt()))
                << c.slopeTexts[(size_t) i];

            // The split line (0xc8c8c8), between the chips.
            EXPECT_NEAR (lineDarkness (image, x, (int) (areaTop + 0.75f * H)), 0xf8 - 0xc8, 2);
        }
    }

    // A marker fading in is drawn at its alpha; a removed split's ghost keeps no chip.
    auto fading = normal;
    fading.markerAlpha = { 0.0f, 1.0f, 1.0f };
    fading.removedSplit = { true, 700.0f, 2, 0.5f };
    SpectrumHitAreas hits;
    const auto image = render (fading, hits);
    EXPECT_EQ (lineDarkness (image, xOf (250.0f), (int) (areaTop + 0.75f * H)), 0);
    EXPECT_NEAR (lineDarkness (image, xOf (700.0f), (int) (areaTop + 0.75f * H)), (0xf8 - 0xc8) * 128 / 255, 2);
    EXPECT_FALSE (hits.slopeChips[0].isEmpty());
    EXPECT_TRUE (hits.slopeChips[2].isEmpty());
}

TEST (SpectrumPainter, DynamicsTintDarkensAboveTheCurveByDistanceFromNeutral)
{
    SilentCurve curve;
    auto scene = threeBands();
    scene.spectrumPath = curve.path();
    scene.currentBand = 1;

    // Band 2's column, away from the readouts, chips and grid: its areaTop and near 0.9 of the height.
    const int x = juce::roundToInt (xOf (700.0f));
    auto brightnessAt = [&] (float dynamics, float level, float depth)
    {
        auto s = scene;
        s.dynamics[1] = dynamics;
        s.bandLevels[1] = level;
        return render (s).getPixelAt (x, (int) (areaTop + depth * H)).getBrightness();
    };

    const auto clear = paper.getBrightness();
    EXPECT_EQ (brightnessAt (50.0f, 1.0f, 0.02f), clear);
    EXPECT_LT (brightnessAt (0.0f, 0.0f, 0.02f), clear);
    EXPECT_EQ (brightnessAt (0.0f, 0.0f, 0.02f), brightnessAt (100.0f, 0.0f, 0.02f)) << "distance, not sign";
    EXPECT_LT (brightnessAt (0.0f, 1.0f, 0.02f), brightnessAt (0.0f, 0.0f, 0.02f)) << "louder is darker";
    EXPECT_LT (brightnessAt (25.0f, 0.0f, 0.02f), clear);
    EXPECT_GT (brightnessAt (25.0f, 0.0f, 0.02f), brightnessAt (0.0f, 0.0f, 0.02f));

    // Full strength reaches 0.9 of the height; half strength 0.45 of it.
    EXPECT_LT (brightnessAt (0.0f, 1.0f, 0.8f), clear);
    EXPECT_EQ (brightnessAt (0.0f, 1.0f, 0.92f), clear);
    EXPECT_EQ (brightnessAt (25.0f, 1.0f, 0.5f), clear);

    // Without a curve there is no tint.
    scene.spectrumPath = nullptr;
    scene.dynamics[1] = 0.0f;
    EXPECT_EQ (render (scene).getPixelAt (x, (int) (areaTop + 0.02f * H)).getBrightness(), clear);
}

TEST (SpectrumPainter, HoverReadout)
{
    const struct
    {
        float frequency;
        const char* text;
    } texts[] = { { 440.0f, "440 Hz" }, { 999.4f, "999 Hz" }, { 1500.0f, "1.5k" }, { 12345.0f, "12.345k" } };

    for (const auto& t : texts)
        EXPECT_EQ (SpectrumPainter::hoverText (t.frequency), t.text);

    auto draw = [] (juce::Point<int> mouse)
    {
        juce::Image image (juce::Image::RGB, (int) kWidth, (int) kHeight, true);
        juce::Graphics g (image);
        g.fillAll (paper);
        SpectrumPainter::paintHoverReadout (g, kWidth, kHeight, mouse);
        return image;
    };

    // Over the area: a white box at (mx + 8, my - 20, 64, 16) with the frequency under the mouse.
    const juce::Point<int> mouse { juce::roundToInt (xOf (440.0f)), 300 };
    const auto image = draw (mouse);
    const juce::Rectangle<float> box ((float) mouse.x + 8.0f, 280.0f, 64.0f, 16.0f);
    EXPECT_EQ (image.getPixelAt (mouse.x + 10, 282), juce::Colours::white);
    EXPECT_GT (darkPixels (image, box.toNearestInt(), 128), 0);
    EXPECT_EQ (image.getPixelAt (mouse.x + 5, 282), paper);

    // Left of the area, or over the bottom panel: nothing.
    juce::Image blank (juce::Image::RGB, (int) kWidth, (int) kHeight, true);
    juce::Graphics (blank).fillAll (paper);
    for (const auto outside :
         { juce::Point<int> { 31, 300 }, juce::Point<int> { 1869, 300 }, juce::Point<int> { 900, 600 } })
        EXPECT_TRUE (sameInside (draw (outside), blank, blank.getBounds())) << outside.toString();
}
