#pragma once

#include "processor/PluginProcessor.h"

#include <cmath>
#include <initializer_list>
#include <memory>

namespace korvalith::test
{
/** Sets a parameter by ID in its own units (dB, Hz, percent, choice index, 0/1). */
inline void setParameter (KorvalithAudioProcessor& processor, const juce::String& id, float value)
{
    auto* parameter = processor.valueTreeState.getParameter (id);
    jassert (parameter != nullptr);
    parameter->setValueNotifyingHost (parameter->convertTo0to1 (value));
}

/** Reads a parameter by ID in its own units. */
inline float getParameter (const KorvalithAudioProcessor& processor, const juce::String& id)
{
    return processor.valueTreeState.getRawParameterValue (id)->load();
}

/** Fills a buffer with a sine of the given frequency and amplitude, phase continuing from startSample. */
inline void fillSine (juce::AudioBuffer<float>& buffer, double frequency, double sampleRate, float amplitude = 0.5f,
                      int64_t startSample = 0)
{
    for (int channel = 0; channel < buffer.getNumChannels(); ++channel)
        for (int i = 0; i < buffer.getNumSamples(); ++i)
            buffer.setSample (channel, i,
                              amplitude
                                  * (float) std::sin (2.0 * juce::MathConstants<double>::pi * frequency
                                                      * (double) (startSample + i) / sampleRate));
}

/** Deterministic white noise in [-amplitude, amplitude]. */
inline void fillNoise (juce::AudioBuffer<float>& buffer, uint32_t seed, float amplitude = 0.5f)
{
    uint32_t state = seed * 747796405u + 2891336453u;
    for (int channel = 0; channel < buffer.getNumChannels(); ++channel)
        for (int i = 0; i < buffer.getNumSamples(); ++i)
        {
            state = state * 1664525u + 1013904223u;
            buffer.setSample (channel, i, amplitude * ((float) (state >> 8) / 8388608.0f - 1.0f));
        }
}

/** Processes a whole buffer through the processor in host blocks of the given size. */
inline void processInBlocks (KorvalithAudioProcessor& processor, juce::AudioBuffer<float>& buffer, int blockSize)
{
    juce::MidiBuffer midi;
    for (int offset = 0; offset < buffer.getNumSamples(); offset += blockSize)
    {
        const int length = juce::jmin (blockSize, buffer.getNumSamples() - offset);
        juce::AudioBuffer<float> view (buffer.getArrayOfWritePointers(), buffer.getNumChannels(), offset, length);
        processor.processBlock (view, midi);
    }
}

/** A parameter ID and a value in its own units. */
struct ParameterSetting
{
    const char* id;
    float value;
};

/** A processor with the given settings, prepared at a rate and block size. */
inline std::unique_ptr<KorvalithAudioProcessor> makePreparedProcessor (std::initializer_list<ParameterSetting> settings,
                                                                       double rate, int blockSize)
{
    auto processor = std::make_unique<KorvalithAudioProcessor>();
    for (const auto& s : settings)
        setParameter (*processor, s.id, s.value);
    processor->setRateAndBufferSizeDetails (rate, blockSize);
    processor->prepareToPlay (rate, blockSize);
    return processor;
}
} // namespace korvalith::test
