/*
 * Constructs a processor, prepares it at 48 kHz, processes one silent 512-sample block, and checks
 * that it exposes 56 parameters.
 */
#include <gtest/gtest.h>
#include "processor/PluginProcessor.h"

TEST (Smoke, ConstructsAndPrepares)
{
    KorvalithAudioProcessor p;
    p.prepareToPlay (48000.0, 512);
    juce::AudioBuffer<float> b (2, 512);
    b.clear();
    juce::MidiBuffer m;
    p.processBlock (b, m);
    EXPECT_EQ (p.getParameters().size(), 56);
}
