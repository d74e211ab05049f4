#include "editor/PluginEditor.h"

double KorvalithAudioProcessorEditor::LimitedSlider::snapValue (double attemptedValue, DragMode)
{
    return limitFunction ? limitFunction (attemptedValue) : attemptedValue;
}

template<typename Handler>
void KorvalithAudioProcessorEditor::LimitedSlider::withLimitedResetValue (Handler&& handler)
{
    // The framework resets a slider (double-click, Alt-click) with setValue, which bypasses
    // snapValue: pass the reset value through the limit for the duration of the event.
    const auto enabled = isDoubleClickReturnEnabled();
    const auto resetValue = getDoubleClickReturnValue();

    if (enabled && limitFunction)
        setDoubleClickReturnValue (true, juce::jlimit (getMinimum(), getMaximum(), limitFunction (resetValue)));

    handler();

    if (enabled && limitFunction)
        setDoubleClickReturnValue (true, resetValue);
}

void KorvalithAudioProcessorEditor::LimitedSlider::mouseDown (const juce::MouseEvent& event)
{
    withLimitedResetValue ([&] { juce::Slider::mouseDown (event); });
}

void KorvalithAudioProcessorEditor::LimitedSlider::mouseDoubleClick (const juce::MouseEvent& event)
{
    withLimitedResetValue ([&] { juce::Slider::mouseDoubleClick (event); });
}
