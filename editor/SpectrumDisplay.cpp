/*
 * Maps between frequency and x on a logarithmic axis across the spectrum area, gives the display
 * points' frequencies, and decides where split markers go from parameter values and the
 * processor's live splits. Every function depends only on its arguments and on logFrequencyRange.
 */
#include "editor/SpectrumDisplay.h"

#include <cmath>

namespace
{
// ln(1000), the axis span in natural logarithm, used as the divisor in frequencyToX.
const float logFrequencyRange = std::log (SpectrumDisplay::maxFrequency / SpectrumDisplay::minFrequency);
} // namespace

juce::Rectangle<float> SpectrumDisplay::getArea (float editorWidth, float editorHeight) noexcept
{
    return { areaLeft, areaTop, editorWidth - 2.0f * areaLeft,
             juce::jmax (editorHeight - heightOutsideArea, minAreaHeight) };
}

float SpectrumDisplay::displayPointFrequency (int index) noexcept
{
    return minFrequency * std::pow (1000.0f, (float) index / (float) (numPoints - 1));
}

float SpectrumDisplay::frequencyToX (float frequency, float editorWidth) noexcept
{
    const auto clamped = juce::jlimit (minFrequency, maxFrequency, frequency);
    // On a 1000 px editor the area is 936 px wide, so 632.5 Hz, the geometric middle of the axis,
    // lands at x = 500.
    return areaLeft + (editorWidth - 2.0f * areaLeft) * std::log (clamped / minFrequency) / logFrequencyRange;
}

float SpectrumDisplay::xToFrequency (float x, float editorWidth) noexcept
{
    const auto position = juce::jlimit (0.0f, 1.0f, (x - areaLeft) / (editorWidth - 2.0f * areaLeft));
    return minFrequency * std::pow (1000.0f, position);
}

bool SpectrumDisplay::isHarmonicSplitMode (const SplitInputs& in) noexcept
{
    return in.harmonicLock > 0.5f && in.crossoverMode < 0.5f && (int) in.bands > 1;
}

int SpectrumDisplay::getDisplayedBandCount (const SplitInputs& in) noexcept
{
    const auto bands = juce::jlimit (1, 3, (int) in.bands);
    // In harmonic split mode three chosen bands show as four, so a third split is drawn.
    return isHarmonicSplitMode (in) && bands > 2 ? 4 : bands;
}

float SpectrumDisplay::getSplitFrequency (const SplitInputs& in, int split) noexcept
{
    const auto base = split == 1 ? in.cross1 : (split == 2 ? in.cross2 : 0.0f);

    if (! isHarmonicSplitMode (in) || split < 1 || split > 3)
        return base;

    // Splits beyond the bands in use keep their base value: cross_2 for split 2, 0 for split 3.
    if ((split == 2 && (int) in.bands < 3) || (split == 3 && getDisplayedBandCount (in) < 4))
        return base;

    const auto live = in.liveSplits[(size_t) split - 1];

    if (live >= 20.0f)
        return live;

    // No valid split from the processor yet: where the split will follow the manual fundamental.
    constexpr float harmonicRatios[] = { 1.5f, 3.5f, 7.5f };
    // With harmonic_f0 at 110 Hz the fallback splits are 165, 385 and 825 Hz.
    return juce::jlimit (30.0f, 18000.0f, in.harmonicF0 * harmonicRatios[split - 1]);
}
