#include "processor/PluginProcessor.h"

void KorvalithAudioProcessor::setChainLatency (int samples) noexcept
{
    chainLatencySamples = juce::jmax (samples, 0);
    setPendingLatency (reportedLookaheadSamples + chainLatencySamples);
}

void KorvalithAudioProcessor::finishDryDelayCrossfade() noexcept
{
    auto& record = delayCrossfades[0];

    if (! record.active)
        return;

    record.finishBlock();

    // The host hears of the new chain latency once both dry lines have faded to it.
    if (! record.active)
    {
        bypassDryDelay.setDelay ((float) record.toDelay);
        chainDryDelay.setDelay ((float) record.toDelay);
        setChainLatency (record.toDelay);
    }
}
