#include "dsp/BandOversampler.h"

BandOversampler::BandOversampler (std::size_t channels, std::size_t factor, FilterType type, bool isMaxQuality,
                                  bool useIntegerLatency)
    : numChannels (channels)
    , numStages (factor)
{
    const auto kernelCase = isMaxQuality && useIntegerLatency && factor >= 1 && factor <= 4;

    if (kernelCase && type == filterHalfBandFIREquiripple)
        halfBand = std::make_unique<HalfBandFirOversampler>();
    else if (kernelCase && type == filterHalfBandPolyphaseIIR)
        polyphaseIir = std::make_unique<HalfBandIirOversampler>();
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
    else if (polyphaseIir != nullptr)
    {
        polyphaseIir->prepare ((int) numChannels, (int) numStages, (int) maximumNumberOfSamplesBeforeOversampling);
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
    else if (polyphaseIir != nullptr)
        polyphaseIir->reset();
    else
        framework->reset();
}

juce::dsp::AudioBlock<float>
BandOversampler::processSamplesUp (const juce::dsp::AudioBlock<const float>& inputBlock) noexcept
{
    if (halfBand != nullptr)
        return halfBand->processSamplesUp (inputBlock);

    if (polyphaseIir != nullptr)
        return polyphaseIir->processSamplesUp (inputBlock);

    return framework->processSamplesUp (inputBlock);
}

void BandOversampler::processSamplesDown (juce::dsp::AudioBlock<float>& outputBlock) noexcept
{
    if (halfBand != nullptr)
        halfBand->processSamplesDown (outputBlock);
    else if (polyphaseIir != nullptr)
        polyphaseIir->processSamplesDown (outputBlock);
    else
        framework->processSamplesDown (outputBlock);
}

float BandOversampler::getLatencyInSamples() const noexcept
{
    if (halfBand != nullptr)
        return halfBand->getLatencyInSamples();

    return polyphaseIir != nullptr ? polyphaseIir->getLatencyInSamples() : framework->getLatencyInSamples();
}
