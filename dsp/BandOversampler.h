#pragma once

#include "dsp/HalfBandFirOversampler.h"
#include "dsp/HalfBandIirOversampler.h"

#include <juce_dsp/juce_dsp.h>

#include <cstddef>
#include <memory>

/**
    A band's eight-times oversampler with the interface of juce::dsp::Oversampling<float>: at
    maximum quality with integer latency the half-band FIR kind runs on HalfBandFirOversampler and
    the polyphase IIR kind on HalfBandIirOversampler (bit-identical output, far cheaper), every
    other configuration on the framework's own object.

    Construction and initProcessing() allocate (set-up thread); reset(), processSamplesUp() and
    processSamplesDown() run on the audio thread and never allocate.
*/
class BandOversampler
{
public:
    using FilterType = juce::dsp::Oversampling<float>::FilterType;
    static constexpr FilterType filterHalfBandFIREquiripple =
        juce::dsp::Oversampling<float>::filterHalfBandFIREquiripple;
    static constexpr FilterType filterHalfBandPolyphaseIIR = juce::dsp::Oversampling<float>::filterHalfBandPolyphaseIIR;

    /** As juce::dsp::Oversampling<float> (channels, stages as a power of two, kind, maximum quality, integer latency).
     */
    BandOversampler (std::size_t numChannels, std::size_t factor, FilterType type, bool isMaxQuality,
                     bool useIntegerLatency);

    /** Sizes the buffers for blocks of up to maximumNumberOfSamplesBeforeOversampling and resets. */
    void initProcessing (std::size_t maximumNumberOfSamplesBeforeOversampling);

    void reset() noexcept;

    juce::dsp::AudioBlock<float> processSamplesUp (const juce::dsp::AudioBlock<const float>& inputBlock) noexcept;

    void processSamplesDown (juce::dsp::AudioBlock<float>& outputBlock) noexcept;

    /**
        Up-samples the blocks of count band oversamplers (none null): the same, bit for bit, as
        upsampled[i] = group[i]->processSamplesUp (inputs[i]) for each i, but those on the polyphase
        IIR kernel run side by side (HalfBandIirOversampler::processSamplesUpGroup), the others one
        by one. Audio thread; no allocation.
    */
    static void processSamplesUpGroup (BandOversampler* const* group, const juce::dsp::AudioBlock<const float>* inputs,
                                       juce::dsp::AudioBlock<float>* upsampled, int count) noexcept;

    /**
        Down-samples the blocks of count band oversamplers, as group[i]->processSamplesDown (outputs[i])
        for each i, bit for bit, those on the polyphase IIR kernel side by side. Audio thread; no
        allocation.
    */
    static void processSamplesDownGroup (BandOversampler* const* group, juce::dsp::AudioBlock<float>* outputs,
                                         int count) noexcept;

    [[nodiscard]] float getLatencyInSamples() const noexcept;

    [[nodiscard]] std::size_t getOversamplingFactor() const noexcept { return (std::size_t) 1 << numStages; }

    /** True when the half-band FIR kernel does the work. */
    [[nodiscard]] bool usesHalfBandKernel() const noexcept { return halfBand != nullptr; }

    /** True when the polyphase IIR kernel does the work. */
    [[nodiscard]] bool usesPolyphaseIirKernel() const noexcept { return polyphaseIir != nullptr; }

    const std::size_t numChannels;

private:
    std::size_t numStages;
    std::unique_ptr<HalfBandFirOversampler> halfBand;
    std::unique_ptr<HalfBandIirOversampler> polyphaseIir;
    std::unique_ptr<juce::dsp::Oversampling<float>> framework;
};

/**
    What the band saturator is handed as its oversampler: a BandOversampler, a framework
    oversampler, or none (nullptr).
*/
class OversamplerRef
{
public:
    OversamplerRef() noexcept = default;
    OversamplerRef (std::nullptr_t) noexcept {}
    OversamplerRef (BandOversampler* o) noexcept
        : band (o)
    {
    }
    OversamplerRef (juce::dsp::Oversampling<float>* o) noexcept
        : framework (o)
    {
    }

    bool operator== (std::nullptr_t) const noexcept { return band == nullptr && framework == nullptr; }
    bool operator!= (std::nullptr_t) const noexcept { return ! (*this == nullptr); }
    const OversamplerRef* operator->() const noexcept { return this; }

    juce::dsp::AudioBlock<float> processSamplesUp (const juce::dsp::AudioBlock<const float>& inputBlock) const noexcept
    {
        return band != nullptr ? band->processSamplesUp (inputBlock) : framework->processSamplesUp (inputBlock);
    }

    void processSamplesDown (juce::dsp::AudioBlock<float>& outputBlock) const noexcept
    {
        if (band != nullptr)
            band->processSamplesDown (outputBlock);
        else
            framework->processSamplesDown (outputBlock);
    }

    [[nodiscard]] std::size_t getOversamplingFactor() const noexcept
    {
        return band != nullptr ? band->getOversamplingFactor() : framework->getOversamplingFactor();
    }

private:
    BandOversampler* band = nullptr;
    juce::dsp::Oversampling<float>* framework = nullptr;
};
