/*
 * Runs the per-band saturation for a four-band processor. It picks one of three paths: a fade-out
 * pass on snapshot state, a pass that hands its tone stage back to the caller, or the normal pass.
 * A grouped path up-samples every eligible band in one call, runs each band's character,
 * down-samples the bands that ran in one call, then finishes them. Each pass shares the envelope
 * coefficients, a harmonic context built fresh per band, and the per-band saturators whose state
 * can be cleared, read as a level or snapshotted for fade-out.
 */
#include "processor/PluginProcessor.h"

// Reads the three split frequencies with relaxed loads, so they need not come from the same
// instant. Only split 0's engagement is passed in, together with the shared harmonic filter
// memory.
HarmonicContext KorvalithAudioProcessor::makeHarmonicContext (int bandIndex) noexcept
{
    return { bandIndex,
             { currentSplitFrequencies[0].load (std::memory_order_relaxed),
               currentSplitFrequencies[1].load (std::memory_order_relaxed),
               currentSplitFrequencies[2].load (std::memory_order_relaxed) },
             isHarmonicSplitEngaged (0),
             harmonicFilterMemory };
}

// Returns true only when the deferred-tone path reports that the caller now owes the tone stage.
// The fade-out and normal paths return false. Out-of-range indices are clamped, so 5 selects band
// 3.
bool KorvalithAudioProcessor::processBandSaturation (juce::AudioBuffer<float>& band, int numSamples, int bandIndex,
                                                     float drive, int mode, float mix, float dynamics,
                                                     int oversamplingMode, bool fadeOutPath,
                                                     BandOversampler* fadeOutOversampler,
                                                     WarmToneBand* owedTone) noexcept
{
    const auto k = (size_t) juce::jlimit (0, 3, bandIndex);
    // Channel count is capped at 2. For example, two prepared channels and a mono buffer give 1.
    const int channels = juce::jmin (preparedChannels, band.getNumChannels(), 2);

    const auto harmonic = makeHarmonicContext ((int) k);
    const BandSaturationSettings settings { drive, mode, mix, dynamics };
    auto& saturator = bandSaturators[k];

    // Fade-out works on the snapshot copies made by copyBandStatesToFadeOut and on the caller's
    // oversampler, not the one getOversampler would choose.
    if (fadeOutPath)
    {
        saturator.processFadeOut (band, numSamples, channels, settings, fadeOutOversampler, envelopeCoefficients,
                                  harmonic, { fadeOutStates[k], fadeOutTone[k], fadeOutNoise[k] });
        return false;
    }

    auto* oversampler = getOversampler ((int) k, oversamplingMode);

    // Passing a tone slot moves the tone stage out to the caller, who must then run it from
    // owedTone.
    if (owedTone != nullptr)
        return saturator.processDeferringToneStage (band, numSamples, channels, settings, oversampler,
                                                    envelopeCoefficients, harmonic, *owedTone);

    saturator.process (band, numSamples, channels, settings, oversampler, envelopeCoefficients, harmonic);
    return false;
}

// Returns how many tone stages were written, in order, into owedTone. That array needs room for up
// to four entries. Bands beyond the fourth in bandIndices are ignored.
int KorvalithAudioProcessor::processOversampledBands (const int* bandIndices, int count, int numSamples,
                                                      const std::array<BandSettings, 4>& settings, int oversamplingMode,
                                                      WarmToneBand* owedTone) noexcept
{
    constexpr int kMaxBands = 4;
    BandOversampler* oversamplers[kMaxBands] {};
    juce::dsp::AudioBlock<float> blocks[kMaxBands];
    juce::dsp::AudioBlock<const float> inputs[kMaxBands];
    juce::dsp::AudioBlock<float> upsampled[kMaxBands];
    int members[kMaxBands] {}, channelCounts[kMaxBands] {};
    int grouped = 0;

    for (int i = 0; i < juce::jmin (count, kMaxBands); ++i)
    {
        const auto k = juce::jlimit (0, 3, bandIndices[i]);
        auto& band = bandBuffers[(size_t) k];
        auto* oversampler = getOversampler (k, oversamplingMode);
        const int channels = juce::jmin (preparedChannels, band.getNumChannels(), 2);
        // The block is limited to the buffer's real length, so it never reads past the band
        // buffer.
        const int n = juce::jmin (numSamples, band.getNumSamples());

        // A band with nothing to up-sample takes the one-band path, which only updates its targets.
        if (oversampler == nullptr || channels <= 0 || n <= 0)
        {
            const auto& settingsOfBand = settings[(size_t) k];
            // No tone slot is passed, so this band's tone stage runs inline and never counts
            // toward the owed total.
            processBandSaturation (band, numSamples, k, settingsOfBand.drive, settingsOfBand.mode, settingsOfBand.mix,
                                   settingsOfBand.dynamics, oversamplingMode, false, nullptr);
            continue;
        }

        // These parallel arrays share the index grouped, keeping each band's oversampler, block,
        // index and channel count aligned.
        oversamplers[grouped] = oversampler;
        blocks[grouped] = { band.getArrayOfWritePointers(), (size_t) channels, (size_t) n };
        inputs[grouped] = blocks[grouped];
        members[grouped] = k;
        channelCounts[grouped] = channels;
        ++grouped;
    }

    // One call up-samples every grouped band, and upsampled[j] receives member j's result.
    BandOversampler::processSamplesUpGroup (oversamplers, inputs, upsampled, grouped);

    // The bands whose character ran owe their down-sampling.
    BandOversampler* ranOversamplers[kMaxBands] {};
    juce::dsp::AudioBlock<float> ranBlocks[kMaxBands];
    int ranMembers[kMaxBands] {}, ranChannels[kMaxBands] {};
    int ran = 0;

    for (int j = 0; j < grouped; ++j)
    {
        const auto k = (size_t) members[j];
        const auto& band = settings[k];

        // A false result leaves the band out of both the down-sampling and the finishing step.
        if (bandSaturators[k].processUpsampled (bandBuffers[k], numSamples, channelCounts[j],
                                                { band.drive, band.mode, band.mix, band.dynamics }, *oversamplers[j],
                                                upsampled[j], envelopeCoefficients, makeHarmonicContext ((int) k)))
        {
            ranOversamplers[ran] = oversamplers[j];
            ranBlocks[ran] = blocks[j];
            ranMembers[ran] = members[j];
            ranChannels[ran] = channelCounts[j];
            ++ran;
        }
    }

    // ranBlocks point at the band buffers themselves, so down-sampling writes the results back in
    // place.
    BandOversampler::processSamplesDownGroup (ranOversamplers, ranBlocks, ran);

    int owed = 0;

    for (int j = 0; j < ran; ++j)
    {
        const auto k = (size_t) ranMembers[j];
        const auto& band = settings[k];

        // owedTone + owed is the next free slot. If bands 0 and 2 both owe a tone stage, they fill
        // slots 0 and 1.
        if (bandSaturators[k].finishUpsampled (bandBuffers[k], numSamples, ranChannels[j],
                                               { band.drive, band.mode, band.mix, band.dynamics },
                                               owedTone != nullptr ? owedTone + owed : nullptr))
            ++owed;
    }

    return owed;
}

void KorvalithAudioProcessor::clearBandSaturatorStates (int bandIndex) noexcept
{
    bandSaturators[(size_t) juce::jlimit (0, 3, bandIndex)].state.clear();
}

void KorvalithAudioProcessor::resetHarmonicFilterMemory() noexcept
{
    harmonicFilterMemory.reset();
}

float KorvalithAudioProcessor::getBandEnvelopeLevel (int bandIndex) const noexcept
{
    float level = 0.0f;
    // Takes the largest fast or slow envelope across the band's channels, never below 0.
    for (const auto& channel : bandSaturators[(size_t) juce::jlimit (0, 3, bandIndex)].state.channels)
        level = juce::jmax (level, channel.fastEnvelope, channel.slowEnvelope);
    return level;
}

void KorvalithAudioProcessor::copyBandStatesToFadeOut() noexcept
{
    // Snapshots state, tone and noise for all four bands, which the fade-out path of
    // processBandSaturation then uses.
    for (size_t k = 0; k < 4; ++k)
    {
        fadeOutStates[k] = bandSaturators[k].state;
        fadeOutTone[k] = bandSaturators[k].tone;
        fadeOutNoise[k] = bandSaturators[k].noise;
    }
}
