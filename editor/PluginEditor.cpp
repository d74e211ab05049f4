/*
 * Creates the plug-in window at a fixed size and paints it as a dark background with the centred
 * title text.
 */
#include "editor/PluginEditor.h"

#include "processor/PluginProcessor.h"

KorvalithAudioProcessorEditor::KorvalithAudioProcessorEditor (KorvalithAudioProcessor& p)
    : juce::AudioProcessorEditor (p)
    , processor (p)
{
    setSize (1900, 1000);
}

KorvalithAudioProcessorEditor::~KorvalithAudioProcessorEditor() = default;

void KorvalithAudioProcessorEditor::paint (juce::Graphics& g)
{
    // Filling the whole area first leaves no leftover pixels from earlier paints behind the title.
    g.fillAll (juce::Colour (0xff15171c));
    g.setColour (juce::Colours::white);
    g.setFont (juce::Font (28.0f));
    g.drawText ("Korvalith", getLocalBounds(), juce::Justification::centred);
}
