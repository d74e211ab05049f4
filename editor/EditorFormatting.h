#pragma once

#include <juce_core/juce_core.h>

#include <array>
#include <cmath>

/**
    Pure helpers of the editor: value texts, the UI-scale steps and the animation easing. No
    window is needed; safe on any thread.
*/
namespace korvalith::editor
{

/** Rounds halves away from zero (juce::roundToInt rounds them to even). */
[[nodiscard]] inline int roundHalfAwayFromZero (double value) noexcept
{
    return (int) std::round (value);
}

/**
    A frequency as the editor shows it: "250" below 1 kHz (rounded, halves away from zero),
    "1.5k" from 1 to 2 kHz (one decimal), "2.5k" / "12.5k" from 2 kHz on (up to six significant
    digits, no trailing zeros).
*/
[[nodiscard]] juce::String formatFrequency (float hz);

/** The UI-scale steps a user can choose. */
constexpr std::array<float, 5> uiScaleSteps { 0.5f, 0.75f, 1.0f, 1.25f, 1.5f };

/** The nearest UI-scale step; ties keep the smaller step; not a number, or 10 or more from every step, gives 1. */
[[nodiscard]] float snapUiScale (float scale) noexcept;

/** The step's menu and button text: "50%" ... "150%". */
[[nodiscard]] juce::String uiScaleText (float step);

/** Length of the editor's animations in milliseconds. */
constexpr double tweenMilliseconds = 160.0;

/** Ease-out cubic over 160 ms: the eased fraction 0-1 after elapsed milliseconds. */
[[nodiscard]] double easeOutFraction (double elapsedMilliseconds) noexcept;

} // namespace korvalith::editor
