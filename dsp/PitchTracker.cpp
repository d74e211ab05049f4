#include "dsp/PitchTracker.h"

void PitchTracker::prepare (double newSampleRate)
{
    sampleRate = newSampleRate > 0.0 ? newSampleRate : 44100.0;
    reset();
}

void PitchTracker::reset() noexcept {}

float PitchTracker::process (const juce::AudioBuffer<float>&, int, int, float) noexcept
{
    return -1.0f;
}
