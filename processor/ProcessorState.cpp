#include "processor/PluginProcessor.h"

void KorvalithAudioProcessor::getStateInformation (juce::MemoryBlock& destData)
{
    const juce::ScopedLock lock (stateLock);
    if (auto xml = valueTreeState.copyState().createXml())
        copyXmlToBinary (*xml, destData);
}

void KorvalithAudioProcessor::setStateInformation (const void* data, int sizeInBytes)
{
    if (auto xml = getXmlFromBinary (data, sizeInBytes))
        replaceStateWithMigration (juce::ValueTree::fromXml (*xml));
}

bool KorvalithAudioProcessor::replaceStateWithMigration (const juce::ValueTree& newState)
{
    if (! newState.hasType (valueTreeState.state.getType()))
        return false;

    const juce::ScopedLock lock (stateLock);
    valueTreeState.replaceState (newState);
    refreshSelectedBandFromState();
    return true;
}

void KorvalithAudioProcessor::setSelectedBandUi (int band)
{
    const int clamped = juce::jlimit (1, 4, band);
    selectedBand.store (clamped, std::memory_order_relaxed);
    const juce::ScopedLock lock (stateLock);
    valueTreeState.state.setProperty ("selected_band_ui", clamped, nullptr);
}

void KorvalithAudioProcessor::refreshSelectedBandFromState()
{
    selectedBand.store (1, std::memory_order_relaxed);
}

void KorvalithAudioProcessor::setStateProperty (const juce::Identifier& name, const juce::var& value)
{
    const juce::ScopedLock lock (stateLock);
    valueTreeState.state.setProperty (name, value, nullptr);
}

juce::var KorvalithAudioProcessor::getStateProperty (const juce::Identifier& name) const
{
    const juce::ScopedLock lock (stateLock);
    return valueTreeState.state.getProperty (name);
}
