#include "processor/PluginProcessor.h"

void KorvalithAudioProcessor::processChunk (juce::AudioBuffer<float>& chunk, int numSamples) noexcept
{
    const int channels = juce::jmin (preparedChannels, chunk.getNumChannels(), 2);
    if (channels < 1 || numSamples < 1)
        return;

    pushBlockToAnalyser (chunk, channels, numSamples);
}

void KorvalithAudioProcessor::pushBlockToAnalyser (const juce::AudioBuffer<float>& chunk, int numChannels,
                                                   int numSamples) noexcept
{
    const auto* left = chunk.getReadPointer (0);
    const auto* right = chunk.getReadPointer (numChannels > 1 ? 1 : 0);

    for (int i = 0; i < numSamples; ++i)
    {
        if (analyserFifoIndex > kAnalyserFifoSize - 1)
            analyserFifoIndex = 0;

        analyserFifo[(size_t) analyserFifoIndex++] = 0.5f * (left[i] + right[i]);

        if (analyserFifoIndex == kAnalyserFifoSize)
        {
            if (! analyserDataReady.load (std::memory_order_acquire))
            {
                std::fill (analyserData.begin(), analyserData.end(), 0.0f);
                std::copy (analyserFifo.begin(), analyserFifo.end(), analyserData.begin());
                analyserDataReady.store (true, std::memory_order_release);
            }

            std::copy (analyserFifo.begin() + kAnalyserHop, analyserFifo.end(), analyserFifo.begin());
            analyserFifoIndex = kAnalyserFifoSize - kAnalyserHop;
        }
    }
}
