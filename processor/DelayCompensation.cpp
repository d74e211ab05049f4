#include "processor/PluginProcessor.h"
#include "processor/ChainHelpers.h"

#include <cmath>

void KorvalithAudioProcessor::setPendingLatency (int samples) noexcept
{
    const int previous = pendingLatencySamples.exchange (samples);

    if (reportLatencySynchronously)
        setLatencySamples (samples);
    else if (samples != previous)
        requestAsyncUpdate();
}

void KorvalithAudioProcessor::updateLatency() noexcept
{
    const int oversamplingMode = getOversamplingMode();
    const int crossoverMode = (int) parameterValues.get (ParameterValues::crossoverMode);
    const bool satOn = parameterValues.get (ParameterValues::satOn) > 0.5f;
    const int linearPhaseLatency = 0; // the linear-phase path adds no delay until its kernels run
    const bool guitarCounts = chain::isAudible (guitarSectionRamp) || isGuitarSectionActive();

    int oversampling = 0;
    if (oversamplingMode > 0)
        if (auto* oversampler = getOversampler (0, oversamplingMode))
            oversampling = (int) std::lround (oversampler->getLatencyInSamples());

    const int impulse = juce::jlimit (0, kMaxLatencySamples, getImpulseResponseLatency());
    oversamplingLatencySamples = juce::jlimit (0, kMaxLatencySamples, oversampling);
    const int guitarPart = guitarCounts ? impulse : 0;
    const int total =
        juce::jlimit (0, kMaxLatencySamples, oversamplingLatencySamples + guitarPart + linearPhaseLatency);
    targetChainLatencySamples = total;

    lastLatencyCrossoverMode = crossoverMode;
    lastLatencyOversamplingMode = oversamplingMode;
    lastLatencyGuitarSamples = guitarPart;
    lastLatencyImpulseSamples = impulse;
    lastLatencySatOn = satOn ? 1 : 0;

    auto& dry = delayCrossfades[0];
    auto& bandAlignment = delayCrossfades[1];
    auto& guitarDry = delayCrossfades[2];
    const bool wasInitialised = dry.initialised;

    dry.setTarget (total, ! wasInitialised);
    bandAlignment.setTarget (oversamplingLatencySamples, ! wasInitialised);
    guitarDry.setTarget (impulse, ! wasInitialised);

    // While the dry path fades to its new delay, the delay in effect stays reported.
    if (wasInitialised && dry.active)
    {
        setChainLatency (dry.fromDelay);
    }
    else
    {
        bypassDryDelay.setDelay ((float) total);
        chainDryDelay.setDelay ((float) total);
        setChainLatency (total);
    }

    if (! wasInitialised || ! bandAlignment.active)
    {
        const bool anySwitchFade =
            slopeCrossfade.active || crossoverModeCrossfade.active || oversamplingCrossfade.active;

        for (size_t band = 0; band < 4; ++band)
        {
            bandDelayLines[band].setDelay ((float) oversamplingLatencySamples);
            if (! anySwitchFade)
                fadeOutBandDelayLines[band].setDelay ((float) oversamplingLatencySamples);
        }

        alignedInputDelay.setDelay ((float) oversamplingLatencySamples);
    }
}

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
