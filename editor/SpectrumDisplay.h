#pragma once

#include <juce_graphics/juce_graphics.h>

#include <array>

/**
    The spectrum display's coordinates and the split positions it shows: the mapping between
    x positions and frequencies on the logarithmic 20 Hz to 20 kHz axis, the display points of
    the analysed spectrum, and which splits are shown at which frequency.

    Pure functions of their arguments (logical editor pixels, Hz); safe on any thread.
*/
struct SpectrumDisplay
{
    /** Number of display points of the analysed spectrum. */
    static constexpr int numPoints = 1536;
    /** Lowest and highest frequency of the axis, in Hz. */
    static constexpr float minFrequency = 20.0f;
    static constexpr float maxFrequency = 20000.0f;
    /** Left edge and top of the spectrum area; the area is inset by the left edge on both sides. */
    static constexpr float areaLeft = 32.0f;
    static constexpr float areaTop = 146.0f;
    /** Height taken below the area (bottom panel, band header row) and above it. */
    static constexpr float heightOutsideArea = 598.0f;
    static constexpr float minAreaHeight = 40.0f;

    /** The spectrum area (32, 146, w - 64, max (h - 598, 40)) of an editor of the given size. */
    [[nodiscard]] static juce::Rectangle<float> getArea (float editorWidth, float editorHeight) noexcept;

    /** Frequency of display point i (0 to 1535): 20 * 1000^(i / 1535) Hz. */
    [[nodiscard]] static float displayPointFrequency (int index) noexcept;

    /** x of a frequency, clamped to 20 Hz..20 kHz, on an editor of the given width. */
    [[nodiscard]] static float frequencyToX (float frequency, float editorWidth) noexcept;

    /** Frequency at an x position; 20 Hz left of the area, 20 kHz right of it. */
    [[nodiscard]] static float xToFrequency (float x, float editorWidth) noexcept;

    /** The parameter values (plain units) and live split frequencies the split display reads. */
    struct SplitInputs
    {
        float harmonicLock = 0.0f;  ///< "harmonic_lock", on above 0.5
        float crossoverMode = 0.0f; ///< "crossover_mode", 0 Zero Latency, 1 Linear Phase
        float bands = 1.0f;         ///< "bands", 1 to 3
        float cross1 = 250.0f;      ///< "cross_1" in Hz
        float cross2 = 2500.0f;     ///< "cross_2" in Hz
        float harmonicF0 = 110.0f;  ///< "harmonic_f0" in Hz
        /** The processor's live split frequencies in Hz; below 20 means no valid split yet. */
        std::array<float, 3> liveSplits {};
    };

    /** True when the splits follow the fundamental: harmonic lock on, Zero Latency, more than one band. */
    [[nodiscard]] static bool isHarmonicSplitMode (const SplitInputs&) noexcept;

    /** Bands shown: 4 in harmonic split mode with three bands chosen, else "bands" (1 to 3). */
    [[nodiscard]] static int getDisplayedBandCount (const SplitInputs&) noexcept;

    /** Frequency in Hz at which split 1, 2 or 3 is shown (0 for a split that is not in use). */
    [[nodiscard]] static float getSplitFrequency (const SplitInputs&, int split) noexcept;
};
