#pragma once

#include <juce_graphics/juce_graphics.h>

#include <array>

/** Everything one drawing of the spectrum area shows, gathered by the editor from its state and
    its parameters (plain values). Logical editor pixels and Hz. */
struct SpectrumScene
{
    float width = 1900.0f;
    float height = 1000.0f;

    /** The analysed spectrum's curve; nothing of the spectrum or the dynamics tint is drawn while it is empty. */
    const juce::Path* spectrumPath = nullptr;

    int bandCount = 1;                        ///< bands shown, 1 to 4
    std::array<float, 3> splitFrequencies {}; ///< where splits 1 to 3 are shown, in Hz
    int currentBand = 1;                      ///< the selected band, 1 to 4

    std::array<float, 4> dynamics { 50.0f, 50.0f, 50.0f, 50.0f }; ///< "dynamics_1" to "dynamics_4"
    std::array<float, 4> drive {};                                ///< "drive_1" to "drive_4"
    std::array<float, 4> bandLevels {};                           ///< smoothed band activity 0 to 1

    bool filtersOn = false;
    float highPassFrequency = 20.0f;
    float lowPassFrequency = 20000.0f;

    /** Slope choice of split 1 and of splits 2 and 3 (0 = 6 dB/oct ... 4 = 48 dB/oct). */
    std::array<int, 2> slopeIndices { 2, 2 };
    /** Opacity of the markers of splits 1 to 3. */
    std::array<float, 3> markerAlpha { 1.0f, 1.0f, 1.0f };

    /** A removed split fading out; its chip cannot be hit. */
    struct RemovedSplit
    {
        bool visible = false;
        float frequency = 1000.0f;
        int slopeIndex = 0;
        float alpha = 0.0f;
    } removedSplit;
};

/** Where the clickable parts of the spectrum area were last drawn; empty rectangles for parts not drawn. */
struct SpectrumHitAreas
{
    std::array<juce::Rectangle<float>, 3> slopeChips;    ///< slope chips of splits 1, 2 and 3
    std::array<juce::Rectangle<float>, 2> filterHandles; ///< high-pass, then low-pass handle
};

/**
    Draws the spectrum area: grid, spectrum curve, band columns with the selected band, dynamics
    tint, filter handles, split markers with their frequency and slope chips, frequency labels and
    drive readouts; and the frequency readout beside the mouse.

    Pure drawing of a scene into any graphics context (an image in tests). Message thread.
*/
struct SpectrumPainter
{
    /** Draws every layer of the area in order and records the hit areas of this drawing. */
    static void paintArea (juce::Graphics&, const SpectrumScene&, SpectrumHitAreas&);

    /** The readout beside the mouse: the frequency under it, drawn when the mouse lies over the
        spectrum area's width and not over the bottom panel. */
    static void paintHoverReadout (juce::Graphics&, float editorWidth, float editorHeight, juce::Point<int> mouse);

    /** "6 dB/oct" ... "48 dB/oct" for slope index 0 to 4 (clamped). */
    [[nodiscard]] static juce::String slopeText (int slopeIndex);

    /** The text of the hover readout at a frequency: "440 Hz", "1.5k", "12.345k". */
    [[nodiscard]] static juce::String hoverText (float frequency);

    /** Frequencies of the vertical grid lines. */
    static constexpr std::array<float, 9> gridFrequencies { 50.0f,   100.0f,  200.0f,   500.0f,  1000.0f,
                                                            2000.0f, 5000.0f, 10000.0f, 20000.0f };
};
