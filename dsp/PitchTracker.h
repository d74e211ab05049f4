#pragma once

#include <juce_audio_basics/juce_audio_basics.h>

/**
    Fundamental-frequency tracker run on the undelayed input.

    Not yet a detector: process() reports no fundamental, so the harmonic splits use the MIDI or
    manual fundamental until tracking lands. The configuration fields and the life cycle are final.
*/
class PitchTracker
{
public:
    /** Holds an octave once found instead of following octave jumps. */
    bool octaveLock = true;
    /** How many consecutive agreeing detections are needed before a pitch is held (1-8). */
    int pitchCount = 3;
    /** Detection threshold; lower accepts less periodic input. */
    float threshold = 0.14f;

    /** Prepares for a sample rate and resets. May allocate. */
    void prepare (double sampleRate);
    /** Clears the detection state. Never allocates. */
    void reset() noexcept;
    /** Analyses numSamples of numChannels with the given input gain; the held fundamental in Hz, or -1 for none. */
    float process (const juce::AudioBuffer<float>& buffer, int numSamples, int numChannels, float inputGain) noexcept;

private:
    double sampleRate = 44100.0;
};
