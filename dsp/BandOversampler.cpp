/*
 * Puts one of three oversampling engines behind a single interface: a half-band FIR kernel, a
 * half-band polyphase IIR kernel, or JUCE's Oversampling. The constructor chooses the engine once,
 * and each method forwards to whichever pointer is set, checking FIR, then IIR, then the
 * framework. The group calls gather the IIR-backed members of a group into batches of up to eight
 * for HalfBandIirOversampler's grouped processing, run every other member through its own call,
 * and write results back at each member's index. initProcessing sizes the chosen engine before any
 * processing call.
 */
#include "dsp/BandOversampler.h"

BandOversampler::BandOversampler (std::size_t channels, std::size_t factor, FilterType type, bool isMaxQuality,
                                  bool useIntegerLatency)
    : numChannels (channels)
    , numStages (factor)
{
    // The kernels are used only for maximum quality, integer latency and one to four stages.
    // Anything else, such as factor 0 or 5 or fractional latency, falls through to the framework.
    const auto kernelCase = isMaxQuality && useIntegerLatency && factor >= 1 && factor <= 4;

    if (kernelCase && type == filterHalfBandFIREquiripple)
        halfBand = std::make_unique<HalfBandFirOversampler>();
    else if (kernelCase && type == filterHalfBandPolyphaseIIR)
        polyphaseIir = std::make_unique<HalfBandIirOversampler>();
    else
    {
        // In the framework branch, factor is passed on as JUCE's stage count, so 3 means 2^3 = 8x.
        framework =
            std::make_unique<juce::dsp::Oversampling<float>> (channels, factor, type, isMaxQuality, useIntegerLatency);
    }
}

void BandOversampler::initProcessing (std::size_t maximumNumberOfSamplesBeforeOversampling)
{
    if (halfBand != nullptr)
    {
        // The FIR kernel is reset straight after prepare, so its first block starts from the reset
        // state.
        halfBand->prepare ((int) numChannels, (int) numStages, (int) maximumNumberOfSamplesBeforeOversampling);
        halfBand->reset();
    }
    else if (polyphaseIir != nullptr)
    {
        polyphaseIir->prepare ((int) numChannels, (int) numStages, (int) maximumNumberOfSamplesBeforeOversampling);
    }
    else
    {
        // The framework is only created when neither kernel is, so exactly one of the three
        // pointers is non-null here.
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

namespace
{
/** Polyphase IIR oversamplers handed to their grouped calls at once (at most four run side by side). */
constexpr int iirBatch = 8;

/** Hands the polyphase IIR members of group, in batches, to runIir (oversamplers, indices, size)
    and the others one by one to runAlone (index). */
template<typename RunIir, typename RunAlone>
void splitByKernel (BandOversampler* const* group, int count, HalfBandIirOversampler* (*iirOf) (BandOversampler&),
                    RunIir&& runIir, RunAlone&& runAlone) noexcept
{
    // Fixed arrays of iirBatch entries hold the batch; pending never passes eight because a full
    // batch is flushed at once.
    HalfBandIirOversampler* iir[iirBatch];
    int indices[iirBatch];
    int pending = 0;

    for (int i = 0; i < count; ++i)
    {
        // This check only fires in debug builds; a null member is otherwise dereferenced.
        jassert (group[i] != nullptr);

        // iirOf returns null for FIR and framework members, which then run alone straight away.
        // That makes execution order differ from index order: with IIR members at 0 and 2 and a
        // FIR member at 1, member 1 runs before the batch.
        if (auto* kernel = iirOf (*group[i]))
        {
            iir[pending] = kernel;
            indices[pending++] = i;

            if (pending == iirBatch)
            {
                runIir (iir, indices, pending);
                pending = 0;
            }
        }
        else
        {
            runAlone (i);
        }
    }

    // Flushes a partial batch. For example, nine IIR members give one call of eight here and one
    // of one after the loop.
    if (pending > 0)
        runIir (iir, indices, pending);
}
} // namespace

void BandOversampler::processSamplesUpGroup (BandOversampler* const* group,
                                             const juce::dsp::AudioBlock<const float>* inputs,
                                             juce::dsp::AudioBlock<float>* upsampled, int count) noexcept
{
    // Inputs are copied into contiguous arrays for the grouped call, and each returned block is
    // scattered back to upsampled at its member's original index.
    splitByKernel (
        group, count, [] (BandOversampler& o) { return o.polyphaseIir.get(); },
        [&] (HalfBandIirOversampler* const* iir, const int* indices, int size)
        {
            juce::dsp::AudioBlock<const float> in[iirBatch];
            juce::dsp::AudioBlock<float> out[iirBatch];

            for (int k = 0; k < size; ++k)
                in[k] = inputs[indices[k]];

            HalfBandIirOversampler::processSamplesUpGroup (iir, in, out, size);

            for (int k = 0; k < size; ++k)
                upsampled[indices[k]] = out[k];
        },
        [&] (int i) { upsampled[i] = group[i]->processSamplesUp (inputs[i]); });
}

void BandOversampler::processSamplesDownGroup (BandOversampler* const* group, juce::dsp::AudioBlock<float>* outputs,
                                               int count) noexcept
{
    splitByKernel (
        group, count, [] (BandOversampler& o) { return o.polyphaseIir.get(); },
        [&] (HalfBandIirOversampler* const* iir, const int* indices, int size)
        {
            // AudioBlock is a view, so copying the blocks copies only pointers and sizes, and the
            // grouped call writes into the callers' samples.
            juce::dsp::AudioBlock<float> out[iirBatch];

            for (int k = 0; k < size; ++k)
                out[k] = outputs[indices[k]];

            HalfBandIirOversampler::processSamplesDownGroup (iir, out, size);
        },
        [&] (int i) { group[i]->processSamplesDown (outputs[i]); });
}

float BandOversampler::getLatencyInSamples() const noexcept
{
    if (halfBand != nullptr)
        return halfBand->getLatencyInSamples();

    // Reports latency from the same engine that processes, in the same priority order.
    return polyphaseIir != nullptr ? polyphaseIir->getLatencyInSamples() : framework->getLatencyInSamples();
}
