/*
 * Builds, resets, swaps and looks up sixteen eight-times oversamplers held in two fixed arrays,
 * current and fadeOut, each laid out as four IIR slots then four FIR slots. prepare() fills both
 * arrays or keeps them, and resets everything either way. get(), getFadeOut() and
 * getLatencySamples() map a band and mode to a slot through indexFor(). swapSets() exchanges
 * matching slots so the fade-out path keeps its filter state.
 */
#include "dsp/OversamplerSets.h"

#include <cmath>

namespace
{
// Three stages give 2³ = 8, the factor prepare() checks before keeping existing objects.
constexpr std::size_t kStages = 3; // three cascaded 2x stages: 8x

std::unique_ptr<OversamplerSets::Oversampler> makeOversampler (int numChannels, int maximumBlockSize, bool fir)
{
    const auto type = fir ? OversamplerSets::Oversampler::filterHalfBandFIREquiripple
                          : OversamplerSets::Oversampler::filterHalfBandPolyphaseIIR;
    auto oversampler =
        std::make_unique<OversamplerSets::Oversampler> ((std::size_t) numChannels, kStages, type, true, true);
    // Set up for blocks up to maximumBlockSize; prepare() keeps these objects only for blocks no
    // larger than that.
    oversampler->initProcessing ((std::size_t) maximumBlockSize);
    return oversampler;
}
} // namespace

bool OversamplerSets::prepare (int numChannels, int maximumBlockSize)
{
    const int channels = juce::jlimit (1, 2, numChannels);
    const int block = juce::jmax (1, maximumBlockSize);
    const auto& firstIir = current[indexFor (0, 1)];
    const auto& firstFir = current[indexFor (0, 2)];

    const bool keep = firstIir != nullptr && firstFir != nullptr && preparedChannels == channels
                      && preparedBlockSize >= block && firstIir->getOversamplingFactor() == (std::size_t) kFactor
                      && firstFir->getOversamplingFactor() == (std::size_t) kFactor;

    if (! keep)
    {
        for (auto* set : { &current, &fadeOut })
            for (std::size_t i = 0; i < kSetSize; ++i)
                (*set)[i] = makeOversampler (channels, block, i >= (std::size_t) kNumBands);
    }

    reset();

    // The block size of this preparation is remembered even when larger objects were kept, so a
    // later preparation for a larger block than this one builds them anew.
    preparedChannels = channels;
    preparedBlockSize = block;
    return ! keep;
}

void OversamplerSets::reset() noexcept
{
    resetCurrentSet();

    for (auto& oversampler : fadeOut)
        if (oversampler != nullptr)
            oversampler->reset();
}

void OversamplerSets::resetCurrentSet() noexcept
{
    for (auto& oversampler : current)
        if (oversampler != nullptr)
            oversampler->reset();
}

void OversamplerSets::resetMode (int mode) noexcept
{
    for (int band = 0; band < kNumBands; ++band)
        if (auto* oversampler = get (band, mode))
            oversampler->reset();
}

OversamplerSets::Oversampler* OversamplerSets::get (int band, int mode) const noexcept
{
    return mode <= 0 ? nullptr : current[indexFor (band, mode)].get();
}

OversamplerSets::Oversampler* OversamplerSets::getFadeOut (int band, int mode) const noexcept
{
    return mode <= 0 ? nullptr : fadeOut[indexFor (band, mode)].get();
}

void OversamplerSets::swapSets (bool resetNewCurrent) noexcept
{
    for (int band = 0; band < kNumBands; ++band)
    {
        for (const int mode : { 1, 2 })
        {
            const auto index = indexFor (band, mode);

            // Before prepare() the slots are empty and are skipped, so the call does nothing then.
            if (current[index] == nullptr || fadeOut[index] == nullptr)
                continue;

            std::swap (current[index], fadeOut[index]);

            if (resetNewCurrent)
                current[index]->reset();
        }
    }
}

int OversamplerSets::getLatencySamples (int mode) const noexcept
{
    // Band 0 stands for the whole mode: every band of a mode is built with the same arguments.
    if (const auto* oversampler = get (0, mode))
        return (int) std::lround (oversampler->getLatencyInSamples());

    return 0;
}

std::size_t OversamplerSets::indexFor (int band, int mode) noexcept
{
    const auto bandIndex = (std::size_t) juce::jlimit (0, kNumBands - 1, band);
    // Mode 1 picks slots 0-3 and any other mode slots 4-7; only the callers turn mode 0 away.
    // Example: band 5 with mode 2 clamps to band 3, slot 7.
    return mode == 1 ? bandIndex : (std::size_t) kNumBands + bandIndex;
}
