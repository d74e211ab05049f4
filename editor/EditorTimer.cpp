/*
 * Each tick syncs controls, advances drawer and spectrum animations, then repaints.
 */
#include "editor/PluginEditor.h"

void KorvalithAudioProcessorEditor::timerCallback()
{
    refreshControls();

    const auto now = juce::Time::getMillisecondCounterHiRes();
    advanceDrawerOpenness (now);
    advanceSpectrum (now);

    repaint();
}
