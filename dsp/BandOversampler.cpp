#include "dsp/BandOversampler.h"

BandOversampler::BandOversampler (std::size_t channels, std::size_t factor, FilterType type, bool isMaxQuality,
                                  bool useIntegerLatency)
    : numChannels (channels)
    , numStages (factor)
{
    if (type == filterHalfBandFIREquiripple && isMaxQuality && useIntegerLatency && factor >= 1 && factor <= 4)
        halfBand = std::make_unique<HalfBandFirOversampler>();
    else
    {
        framework =
            std::make_unique<juce::dsp::Oversampling<float>> (channels, factor, type, isMaxQuality, useIntegerLatency);
    }
}

void BandOversampler::initProcessing (std::size_t maximumNumberOfSamplesBeforeOversampling)
{
    if (halfBand != nullptr)
    {
        halfBand->prepare ((int) numChannels, (int) numStages, (int) maximumNumberOfSamplesBeforeOversampling);
        halfBand->reset();
    }
    else
    {
        framework->initProcessing (maximumNumberOfSamplesBeforeOversampling);
    }
}

void BandOversampler::reset() noexcept
{
    if (halfBand != nullptr)
        halfBand->reset();
    else
        framework->reset();
}

juce::dsp::AudioBlock<float>
BandOversampler::processSamplesUp (const juce::dsp::AudioBlock<const float>& inputBlock) noexcept
{
    return halfBand != nullptr ? halfBand->processSamplesUp (inputBlock) : framework->processSamplesUp (inputBlock);
}

void BandOversampler::processSamplesDown (juce::dsp::AudioBlock<float>& outputBlock) noexcept
{
    if (halfBand != nullptr)
        halfBand->processSamplesDown (outputBlock);
    else
        framework->processSamplesDown (outputBlock);
}

float BandOversampler::getLatencyInSamples() const noexcept
{
    return halfBand != nullptr ? halfBand->getLatencyInSamples() : framework->getLatencyInSamples();
}
