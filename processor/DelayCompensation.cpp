#include "processor/PluginProcessor.h"
#include "processor/ChainHelpers.h"

#include "dsp/ChainLatency.h"

static_assert (ChainLatency::kMaxSamples == KorvalithAudioProcessor::kMaxLatencySamples,
               "every compensation line must hold the whole chain latency");

void KorvalithAudioProcessor::setPendingLatency (int samples) noexcept
{
    const int previous = pendingLatencySamples.exchange (samples);

    if (reportLatencySynchronously)
        setLatencySamples (samples);
    else if (samples != previous)
        requestAsyncUpdate();
}

int KorvalithAudioProcessor::getImpulseResponseLatencyLimit() const noexcept
{
    return ChainLatency::impulseLimit (
        juce::jmax (oversamplers.getLatencySamples (1), oversamplers.getLatencySamples (2)));
}

// Every latency of the chain is combined here, and only here: the oversampling of the active mode,
// the linear-phase crossover and the guitar section's impulse response.
void KorvalithAudioProcessor::updateLatency() noexcept
{
    const int oversamplingMode = activeOversamplingMode >= 0 ? activeOversamplingMode : getOversamplingMode();
    const int crossoverMode = (int) parameterValues.get (ParameterValues::crossoverMode);
    const bool satOn = parameterValues.get (ParameterValues::satOn) > 0.5f;
    const bool guitarCounts = chain::isAudible (guitarSectionRamp) || isGuitarSectionActive();
    const int linearPhase = crossoverMode == 1 ? getLinearPhaseLatency() : 0;

    const int impulse = juce::jlimit (0, kMaxLatencySamples, getImpulseResponseLatency());

    const auto latency =
        ChainLatency::combine (oversamplers.getLatencySamples (oversamplingMode), linearPhase, impulse, guitarCounts);
    oversamplingLatencySamples = latency.oversampling;
    targetChainLatencySamples = latency.total;

    lastLatencyCrossoverMode = crossoverMode;
    lastLatencyOversamplingMode = oversamplingMode;
    lastLatencyGuitarSamples = guitarCounts ? impulse : 0; // the inputs, so an impulse held short
    lastLatencyImpulseSamples = impulse;                   // of its delay is not re-tested each chunk
    lastLatencySatOn = satOn ? 1 : 0;

    auto& dry = delayCrossfades[0];
    auto& bandAlignment = delayCrossfades[1];
    auto& guitarDry = delayCrossfades[2];
    const bool wasInitialised = dry.initialised;

    dry.setTarget (latency.total, ! wasInitialised);
    bandAlignment.setTarget (latency.oversampling, ! wasInitialised);
    guitarDry.setTarget (latency.impulse, ! wasInitialised);

    // While the dry path fades to its new delay, the delay in effect stays reported.
    if (wasInitialised && dry.active)
    {
        setChainLatency (dry.fromDelay);
    }
    else
    {
        bypassDryDelay.setDelay ((float) latency.total);
        chainDryDelay.setDelay ((float) latency.total);
        setChainLatency (latency.total);
    }

    // Lines whose record fades are moved sample by sample as they run and are left alone here.
    // The old-path band lines follow the band alignment whenever no switch crossfade uses them;
    // a running crossfade sets them to the delay of its own old path.
    if (! wasInitialised || ! bandAlignment.active)
    {
        const bool anySwitchFade =
            slopeCrossfade.active || crossoverModeCrossfade.active || oversamplingCrossfade.active;

        for (size_t band = 0; band < 4; ++band)
        {
            bandDelayLines[band].setDelay ((float) latency.oversampling);
            if (! anySwitchFade)
                fadeOutBandDelayLines[band].setDelay ((float) latency.oversampling);
        }

        alignedInputDelay.setDelay ((float) latency.oversampling);
    }
}

int KorvalithAudioProcessor::getOldPathBandDelay (int oversamplingMode) const noexcept
{
    return juce::jlimit (0, kMaxLatencySamples, oversamplers.getLatencySamples (oversamplingMode));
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
