#pragma once

#include <juce_audio_processors/juce_audio_processors.h>

class KorvalithAudioProcessor;

/** The plug-in window: a fixed 1900 x 1000 logical-pixel editor. Message thread only. */
class KorvalithAudioProcessorEditor : public juce::AudioProcessorEditor
{
public:
    explicit KorvalithAudioProcessorEditor (KorvalithAudioProcessor&);
    ~KorvalithAudioProcessorEditor() override;

    void paint (juce::Graphics&) override;

private:
    KorvalithAudioProcessor& processor;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (KorvalithAudioProcessorEditor)
};
