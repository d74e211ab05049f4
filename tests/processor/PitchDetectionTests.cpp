/*
 * Checks that the harmonic parameters reach the pitch tracker on every processed block, and that
 * tracking the input with source 2 happens only while harmonic lock is on. Both tests set
 * parameters and then run audio, because the tracker only changes inside processBlock.
 */
#include <gtest/gtest.h>

#include "processor/PluginProcessor.h"
#include "support/ProcessorTestUtils.h"

using korvalith::test::processInBlocks;
using korvalith::test::setParameter;

namespace
{
/** One second of a 110 Hz sine, stereo, amplitude 0.5. */
juce::AudioBuffer<float> tone (double rate)
{
    juce::AudioBuffer<float> buffer (2, (int) rate);
    korvalith::test::fillSine (buffer, 110.0, rate);
    return buffer;
}
} // namespace

TEST (ProcessorPitchDetection, ParametersConfigureTheTrackerEveryBlock)
{
    KorvalithAudioProcessor processor;
    processor.prepareToPlay (48000.0, 192);
    setParameter (processor, "harmonic_lock", 1.0f);
    setParameter (processor, "harmonic_source", 2.0f);

    struct Case
    {
        // Worked example: confidence 50 gives 0.22 - 0.16 x 0.5 = 0.14, and confidence 100 gives
        // 0.06.
        float confidence, pitchCount;
        bool octaveLock;
        float threshold;
        int count;
    };

    // threshold = 0.22 - 0.16 x confidence / 100; the count rounds to the nearest integer.
    const Case cases[] = {
        { 0.0f, 1.0f, false, 0.22f, 1 },
        { 50.0f, 3.0f, true, 0.14f, 3 },
        { 100.0f, 8.0f, true, 0.06f, 8 },
    };

    juce::AudioBuffer<float> block (2, 192);
    block.clear();
    juce::MidiBuffer midi;

    for (const auto& c : cases)
    {
        setParameter (processor, "harmonic_confidence", c.confidence);
        setParameter (processor, "harmonic_pitch_count", c.pitchCount);
        setParameter (processor, "harmonic_octave_lock", c.octaveLock ? 1.0f : 0.0f);
        // One silent block is enough, because the tracker is read for its settings, not for a
        // detection.
        processor.processBlock (block, midi);

        const auto& tracker = processor.getPitchTracker();
        EXPECT_NEAR (tracker.threshold, c.threshold, 1e-6f) << c.confidence;
        EXPECT_EQ (tracker.pitchCount, c.count) << c.confidence;
        EXPECT_EQ (tracker.octaveLock, c.octaveLock) << c.confidence;
    }
}

TEST (ProcessorPitchDetection, AudioSourceTracksTheInputOnlyWithHarmonicLock)
{
    for (const bool lock : { false, true })
    {
        KorvalithAudioProcessor processor;
        processor.prepareToPlay (48000.0, 192);
        setParameter (processor, "harmonic_lock", lock ? 1.0f : 0.0f);
        setParameter (processor, "harmonic_source", 2.0f);
        setParameter (processor, "harmonic_f0", 440.0f);

        // Processing 250 blocks of 192 samples covers the one-second tone, so the tracker has
        // settled before it is read.
        auto buffer = tone (48000.0);
        processInBlocks (processor, buffer, 192);

        if (lock)
        {
            // The tolerance of 0.55 Hz is 0.5% of 110 Hz.
            EXPECT_NEAR (processor.getDetectedFundamental(), 110.0f, 0.55f);
            EXPECT_NEAR (processor.getCurrentFundamental(), 110.0f, 0.55f);
        }
        else
        {
            // Without lock the detector reports -1, and the fundamental in use stays at the 440 Hz
            // set by harmonic_f0, not at the 110 Hz input.
            EXPECT_FLOAT_EQ (processor.getDetectedFundamental(), -1.0f);
            EXPECT_NEAR (processor.getCurrentFundamental(), 440.0f, 0.01f);
        }
    }
}
