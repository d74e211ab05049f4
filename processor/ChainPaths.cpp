#include "processor/PluginProcessor.h"
#include "processor/ChainHelpers.h"

// The three ways through the chain: the full path (split, saturate, sum), the guitar-only path and
// the idle path, with the band sum and the split step they share.

using namespace chain;

void KorvalithAudioProcessor::processFullPath (juce::AudioBuffer<float>& chunk, int ch, int n, int bands,
                                               int crossoverMode, int oversamplingMode,
                                               const std::array<BandSettings, 4>& settings, bool solo, int soloBand,
                                               float gainOut0, float gainOut1) noexcept
{
    const float split2Before = currentSplitFrequencies[1].load (std::memory_order_relaxed);
    const float split3Before = currentSplitFrequencies[2].load (std::memory_order_relaxed);

    runSplitStep (chunk, ch, n, bands, crossoverMode);

    if (! isHarmonicSplitEngaged (0))
        resetHarmonicFilterMemory();

    const bool slopeFadeRuns = slopeCrossfade.active && crossoverMode != 1;

    // Old path of a crossover-mode or slope crossfade: the old split's bands, saturated.
    if (crossoverModeCrossfade.active || slopeFadeRuns)
    {
        const int oldMode =
            crossoverModeCrossfade.active ? crossoverModeCrossfade.previousOversamplingMode : oversamplingMode;

        for (int k = 0; k < bands; ++k)
        {
            auto& ramp = bandSaturators[(size_t) k].bandActiveRamp;
            const auto& band = settings[(size_t) k];
            ramp.setTargetValue (band.active ? 1.0f : 0.0f);

            auto& oldBand = fadeOutBandBuffers[(size_t) k];
            copyChannels (fadeOutDryBuffer, oldBand, ch, n);

            if (crossoverModeCrossfade.active)
            {
                auto& line = fadeOutBandDelayLines[(size_t) k];
                line.setDelay ((float) getOldPathBandDelay (oldMode));
                processDelayLine (line, fadeOutDryBuffer, n);
            }
            else
                processCrossfadedDelay (delayCrossfades[1], fadeOutBandDelayLines[(size_t) k], fadeOutDryBuffer, n);

            if (isAudible (ramp))
            {
                processBandSaturation (oldBand, n, k, band.drive, band.mode, band.mix, band.dynamics, oldMode, true,
                                       getFadeOutOversampler (k, oldMode));
                applyRampedMix (oldBand, fadeOutDryBuffer, ch, n, ramp.getCurrentValue(), valueAfter (ramp, n));
            }
            else
            {
                copyChannels (oldBand, fadeOutDryBuffer, ch, n);
            }
        }
    }

    // Old path of an oversampling crossfade: the same split, saturated in the old mode.
    const bool oversamplingFadeRuns =
        oversamplingCrossfade.active && ! crossoverModeCrossfade.active && ! slopeFadeRuns;

    if (oversamplingFadeRuns)
    {
        auto& fade = oversamplingCrossfade;
        fade.beginOldPathBlock (n, rateOrDefault(), kSwitchCrossfadeSeconds);

        for (int k = 0; k < bands; ++k)
        {
            auto& ramp = bandSaturators[(size_t) k].bandActiveRamp;
            const auto& band = settings[(size_t) k];
            auto& oldBand = fadeOutBandBuffers[(size_t) k];

            copyChannels (oldBand, bandBuffers[(size_t) k], ch, n);
            ramp.setTargetValue (band.active ? 1.0f : 0.0f);
            copyChannels (fadeOutDryBuffer, oldBand, ch, n);
            auto& line = fadeOutBandDelayLines[(size_t) k];
            line.setDelay ((float) getOldPathBandDelay (fade.previousOversamplingMode));
            processDelayLine (line, fadeOutDryBuffer, n);

            if (isAudible (ramp))
            {
                processBandSaturation (oldBand, n, k, band.drive, band.mode, band.mix, band.dynamics,
                                       fade.previousOversamplingMode, true,
                                       getOversampler (k, fade.previousOversamplingMode));
                applyRampedMix (oldBand, fadeOutDryBuffer, ch, n, ramp.getCurrentValue(), valueAfter (ramp, n));
            }
            else
            {
                copyChannels (oldBand, fadeOutDryBuffer, ch, n);
            }
        }
    }

    // Main path, in phases over the bands, so that a stage every band runs in the same form can run
    // for all of them in one pass: each band's delays and saturation (the bands oversampled on the
    // polyphase IIR kernel: their up-sampling together, each band's character, their down-sampling
    // together); then the "Warm Tape" tone stages of the bands saturated in that character,
    // together; then each band's mix and meter.
    const bool anySwitchFade = slopeCrossfade.active || crossoverModeCrossfade.active || oversamplingCrossfade.active;
    const bool groupTone = groupedWarmToneStagesInUse();
    const bool groupOversamplers = groupedOversamplingInUse();
    std::array<bool, 4> saturated {};
    std::array<WarmToneBand, 4> owedTone {};
    int owedToneCount = 0;
    std::array<int, 4> oversampledBands {};
    int oversampledCount = 0;

    for (int k = 0; k < 4; ++k)
    {
        auto& saturator = bandSaturators[(size_t) k];
        auto& meter = bandMeterLevels[(size_t) k];

        if (k >= bands)
        {
            meter.store (0.0f, std::memory_order_relaxed);
            continue;
        }

        const auto& band = settings[(size_t) k];
        auto& ramp = saturator.bandActiveRamp;
        auto& bandBuffer = bandBuffers[(size_t) k];
        auto& bandDryBuffer = bandDryBuffers[(size_t) k];
        ramp.setTargetValue (band.active ? 1.0f : 0.0f);
        const bool audible = isAudible (ramp);

        copyChannels (bandDryBuffer, bandBuffer, ch, n);

        // Keeps the old-path lines filled with recent dry history, at the delay of the path they
        // will serve, for when a crossfade starts.
        if (! anySwitchFade)
        {
            copyChannels (fadeOutDryBuffer, bandBuffer, ch, n);
            processCrossfadedDelay (delayCrossfades[1], fadeOutBandDelayLines[(size_t) k], fadeOutDryBuffer, n);
        }

        processCrossfadedDelay (delayCrossfades[1], bandDelayLines[(size_t) k], bandDryBuffer, n);

        if (audible)
        {
            if (! saturator.wasActive)
            {
                if (auto* oversampler = getOversampler (k, oversamplingMode))
                    oversampler->reset();

                clearBandSaturatorStates (k);
            }

            auto* oversampler = getOversampler (k, oversamplingMode);

            // Bands on the polyphase IIR kernel are oversampled side by side after this loop.
            if (groupOversamplers && oversampler != nullptr && oversampler->usesPolyphaseIirKernel())
                oversampledBands[(size_t) oversampledCount++] = k;
            else if (processBandSaturation (bandBuffer, n, k, band.drive, band.mode, band.mix, band.dynamics,
                                            oversamplingMode, false, nullptr,
                                            groupTone ? &owedTone[(size_t) owedToneCount] : nullptr))
                ++owedToneCount;

            saturated[(size_t) k] = true;
        }
        else
        {
            ramp.skip (n);
            copyChannels (bandBuffer, bandDryBuffer, ch, n);
            saturator.wasActive = false;
            meter.store (0.0f, std::memory_order_relaxed);
        }
    }

    if (oversampledCount > 0)
        owedToneCount +=
            processOversampledBands (oversampledBands.data(), oversampledCount, n, settings, oversamplingMode,
                                     groupTone ? owedTone.data() + owedToneCount : nullptr);

    applyWarmToneStages (owedTone.data(), owedToneCount, n);

    for (int k = 0; k < bands; ++k)
    {
        if (! saturated[(size_t) k])
            continue;

        auto& saturator = bandSaturators[(size_t) k];
        auto& ramp = saturator.bandActiveRamp;
        const float ramp0 = ramp.getCurrentValue();
        const float ramp1 = ramp.skip (n);
        applyRampedMix (bandBuffers[(size_t) k], bandDryBuffers[(size_t) k], ch, n, ramp0, ramp1);
        saturator.wasActive = ramp1 > kAudibleFloor || ramp0 > kAudibleFloor;
        bandMeterLevels[(size_t) k].store (bandMeterLevelFromEnvelope (getBandEnvelopeLevel (k)),
                                           std::memory_order_relaxed);
    }

    if (oversamplingFadeRuns)
        for (int k = 0; k < bands; ++k)
            applyRampedMix (bandBuffers[(size_t) k], fadeOutBandBuffers[(size_t) k], ch, n,
                            oversamplingCrossfade.blockStart, oversamplingCrossfade.blockEnd);

    // Phase compensation of the zero-latency split, new side and (during a crossfade) old side.
    const float split2After = currentSplitFrequencies[1].load (std::memory_order_relaxed);
    const float split3After = currentSplitFrequencies[2].load (std::memory_order_relaxed);

    auto compensate = [&] (std::array<juce::AudioBuffer<float>, 4>& buffers, bool fadeOutSets)
    {
        for (int k = 0; k < bands; ++k)
            processAllpassCompensation (buffers[(size_t) k], k, n, ch, bands, fadeOutSets, split2Before, split2After,
                                        split3Before, split3After);
    };

    if (crossoverMode == 0)
        compensate (bandBuffers, false);

    if (crossoverModeCrossfade.active && crossoverModeCrossfade.previousCrossoverMode == 0)
        compensate (fadeOutBandBuffers, false);
    else if (slopeCrossfade.active && crossoverMode == 0)
        compensate (fadeOutBandBuffers, true);

    if (sumBands (chunk, ch, n, bands, crossoverMode, solo, soloBand))
    {
        // A non-finite band sum: this chunk is silent and every state it reached starts clean.
        chunk.clear();
        recoverFromNonFiniteInput();
    }
    else
    {
        processGuitarSection (chunk, n);
    }

    const float active0 = chainActiveRamp.getCurrentValue();
    const float active1 = chainActiveRamp.skip (n);

    if (active0 < 0.999f || active1 < 0.999f)
        applyRampedCrossfade (chunk, chainDryBuffer, ch, n, 1.0f - active0, 1.0f - active1);

    // The output trim comes after the activity fade, as on the idle path, so that the fade runs
    // between two trimmed signals and the hand-over to the idle path keeps the level. A silent
    // chunk (a non-finite sum) stays silent; during a fade its share of the dry signal is trimmed
    // like the dry signal on every other chunk.
    applyGainRamp (chunk, ch, n, gainOut0, gainOut1);
    applyHarmonicBias (chunk, n, ch);
}

bool KorvalithAudioProcessor::sumBands (juce::AudioBuffer<float>& chunk, int ch, int n, int bands, int crossoverMode,
                                        bool solo, int soloBand) noexcept
{
    // Polarity of the upper bands: each split of odd order inverts what lies above it.
    std::array<float, 4> newSigns { 1.0f, 1.0f, 1.0f, 1.0f };
    std::array<float, 4> oldSigns { 1.0f, 1.0f, 1.0f, 1.0f };

    auto fillSigns = [this] (std::array<float, 4>& signs, bool fadeOutSets)
    {
        for (int split = 1; split <= 3; ++split)
            signs[(size_t) split] = signs[(size_t) split - 1] * getSplitPolarity (split, fadeOutSets);
    };

    if (crossoverMode == 0)
        fillSigns (newSigns, false);

    const bool crossoverFade = crossoverModeCrossfade.active;
    const bool slopeFade = ! crossoverFade && slopeCrossfade.active && crossoverMode == 0;

    if (crossoverFade && crossoverModeCrossfade.previousCrossoverMode == 0)
        fillSigns (oldSigns, false);
    else if (slopeCrossfade.active)
        fillSigns (oldSigns, true);

    const SwitchCrossfade* fade = crossoverFade ? &crossoverModeCrossfade : (slopeFade ? &slopeCrossfade : nullptr);
    const int soloIndex = soloBand <= bands ? soloBand - 1 : 0;
    const float tScale = n < 2 ? 1.0f : 1.0f / (float) n;
    bool nonFinite = false;

    for (int channel = 0; channel < ch; ++channel)
    {
        std::array<const float*, 4> newBands {};
        std::array<const float*, 4> oldBands {};

        for (size_t k = 0; k < (size_t) bands; ++k)
        {
            newBands[k] = bandBuffers[k].getReadPointer (channel);
            oldBands[k] = fadeOutBandBuffers[k].getReadPointer (channel);
        }

        auto* out = chunk.getWritePointer (channel);

        auto sumOf = [bands, solo, soloIndex] (const std::array<const float*, 4>& b, const std::array<float, 4>& signs,
                                               int i) noexcept
        {
            if (solo)
                return b[(size_t) soloIndex][i];

            float sum = b[0][i];

            for (size_t k = 1; k < (size_t) bands; ++k)
                sum += signs[k] * b[k][i];

            return sum;
        };

        for (int i = 0; i < n; ++i)
        {
            const float newSum = sumOf (newBands, newSigns, i);
            float value = newSum;

            if (fade != nullptr)
            {
                const float oldSum = sumOf (oldBands, oldSigns, i);
                const float t = (float) i * tScale;
                value = oldSum + (newSum - oldSum) * (fade->blockStart + t * (fade->blockEnd - fade->blockStart));
            }

            if (isNonFinite (value))
            {
                value = 0.0f;
                nonFinite = true;
            }

            out[i] = value;
        }
    }

    return nonFinite;
}

void KorvalithAudioProcessor::runSplitStep (const juce::AudioBuffer<float>& chunk, int ch, int n, int bands,
                                            int crossoverMode) noexcept
{
    if (crossoverModeCrossfade.active)
    {
        auto& fade = crossoverModeCrossfade;
        fade.beginOldPathBlock (n, rateOrDefault(), kSwitchCrossfadeSeconds);

        // The old mode splits into the fade-out buffers.
        std::swap (bandBuffers, fadeOutBandBuffers);
        processCrossover (chunk, n, ch, bands, fade.previousCrossoverMode, false, fade.previousCrossoverMode == 1);
        std::swap (bandBuffers, fadeOutBandBuffers);
    }

    processCrossover (chunk, n, ch, bands, crossoverMode, crossoverMode != 1, true);
}

void KorvalithAudioProcessor::runStateUpkeep (const juce::AudioBuffer<float>& chunk, int ch, int n, int bands,
                                              int crossoverMode) noexcept
{
    // The split and the alignment lines keep running unheard, so the bands come in cleanly.
    const float split2Before = currentSplitFrequencies[1].load (std::memory_order_relaxed);
    const float split3Before = currentSplitFrequencies[2].load (std::memory_order_relaxed);

    runSplitStep (chunk, ch, n, bands, crossoverMode);

    if (crossoverMode == 0)
    {
        const float split2After = currentSplitFrequencies[1].load (std::memory_order_relaxed);
        const float split3After = currentSplitFrequencies[2].load (std::memory_order_relaxed);

        for (int k = 0; k < bands; ++k)
            processAllpassCompensation (bandBuffers[(size_t) k], k, n, ch, bands, false, split2Before, split2After,
                                        split3Before, split3After);
    }

    for (int k = 0; k < bands; ++k)
    {
        copyChannels (bandDryBuffers[(size_t) k], bandBuffers[(size_t) k], ch, n);
        processCrossfadedDelay (delayCrossfades[1], bandDelayLines[(size_t) k], bandDryBuffers[(size_t) k], n);
    }
}

void KorvalithAudioProcessor::quietAllBands (int n) noexcept
{
    for (size_t band = 0; band < 4; ++band)
    {
        auto& saturator = bandSaturators[band];
        saturator.bandActiveRamp.setTargetValue (0.0f);
        saturator.bandActiveRamp.skip (n);
        saturator.wasActive = false;
        bandMeterLevels[band].store (0.0f, std::memory_order_relaxed);
    }
}

void KorvalithAudioProcessor::processGuitarOnlyPath (juce::AudioBuffer<float>& chunk, int ch, int n, int bands,
                                                     int crossoverMode, float gainOut0, float gainOut1) noexcept
{
    quietAllBands (n);
    runStateUpkeep (chunk, ch, n, bands, crossoverMode);

    // While the band alignment fades (to or from no oversampling latency) the aligned input
    // carries the fade; at rest at 0 it equals the chunk.
    if (oversamplingLatencySamples > 0 || delayCrossfades[1].active)
        copyChannels (chunk, alignedInputBuffer, ch, n);

    processGuitarSection (chunk, n);
    applyGainRamp (chunk, ch, n, gainOut0, gainOut1);
    applyHarmonicBias (chunk, n, ch);
    chainActiveRamp.skip (n);
}

void KorvalithAudioProcessor::processIdlePath (juce::AudioBuffer<float>& chunk, int ch, int n, int bands,
                                               int crossoverMode, float gainOut0, float gainOut1) noexcept
{
    quietAllBands (n);

    guitarSectionRamp.setTargetValue (0.0f);
    guitarSectionRamp.skip (n);
    bandSaturators[4].wasActive = false;

    chainActiveRamp.skip (n);
    runStateUpkeep (chunk, ch, n, bands, crossoverMode);

    copyChannels (chunk, chainDryBuffer, ch, n);
    applyGainRamp (chunk, ch, n, gainOut0, gainOut1);
    applyHarmonicBias (chunk, n, ch);
}
