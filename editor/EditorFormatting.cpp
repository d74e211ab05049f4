/*
 * Pure helpers behind the editor's labels and motion: frequency text, snapping a requested UI
 * scale to the nearest allowed step, that step's percentage text, and the cubic ease-out fraction
 * the editor's tweens sample.
 */
#include "editor/EditorFormatting.h"

namespace korvalith::editor
{

juce::String formatFrequency (float hz)
{
    if (hz >= 10000.0f)
        return juce::String ((double) hz / 1000.0, 0) + "k";

    if (hz >= 1000.0f)
        return (hz < 2000.0f ? juce::String ((double) hz / 1000.0, 1) : juce::String ((double) hz / 1000.0, 0)) + "k";

    return juce::String (roundHalfAwayFromZero (hz));
}

float snapUiScale (float scale) noexcept
{
    auto best = 1.0f;
    // A start of 10 means a NaN scale, which fails every comparison, keeps 1; strict < keeps the
    // earlier, smaller step on ties, e.g. 0.625 gives 0.5.
    auto bestDistance = 10.0f;

    for (const auto step : uiScaleSteps)
    {
        const auto distance = std::abs (step - scale);
        if (distance < bestDistance)
        {
            bestDistance = distance;
            best = step;
        }
    }

    return best;
}

juce::String uiScaleText (float step)
{
    return juce::String (roundHalfAwayFromZero (step * 100.0)) + "%";
}

double easeOutFraction (double elapsedMilliseconds) noexcept
{
    const auto t = juce::jlimit (0.0, 1.0, elapsedMilliseconds / tweenMilliseconds);
    return 1.0 - std::pow (1.0 - t, 3.0);
}

} // namespace korvalith::editor
