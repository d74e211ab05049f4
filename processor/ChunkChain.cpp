/*
 * Runs each audio chunk of at most two channels through the chain. The input is trimmed and
 * filtered, and delayed dry copies are kept for the global bypass and the chain mix. Per-band
 * settings are then derived, and the chunk goes down one of three paths: idle, guitar-only or
 * full. The tail crossfades the global bypass, silences non-finite output and feeds the spectrum
 * FIFO. The prepare and reset methods size the buffers processChunk copies into, to the spec's
 * channels and maximum block size, and set every ramp to its destination. The analyser hands
 * finished blocks to a reader through an atomic ready flag.
 */
#include "processor/PluginProcessor.h"
#include "processor/ChainHelpers.h"

using namespace chain;

//==============================================================================
void KorvalithAudioProcessor::processChunk (juce::AudioBuffer<float>& chunk, int numSamples) noexcept
{
    const int n = numSamples;
    // Capped by the buffer, the prepared channel count and stereo: a mono chunk with two prepared
    // channels gives 1.
    const int ch = juce::jmin (preparedChannels, chunk.getNumChannels(), 2);

    // An empty chunk or one with no channels returns untouched, with no ramp or crossfade
    // advanced.
    if (ch < 1 || n < 1)
        return;

    const double rate = rateOrDefault();

    const int crossoverMode = (int) parameterValues.get (ParameterValues::crossoverMode);
    int bands = juce::jlimit (1, 3, (int) parameterValues.get (ParameterValues::bands));

    // Three bands become four when the first harmonic split is engaged, unless the crossover runs
    // in linear phase (mode 1).
    if (isHarmonicSplitEngaged (0) && crossoverMode != 1 && bands == 3)
        bands = 4;

    // The main path runs in the active mode, which follows "high_quality" through a crossfade.
    updateOversamplingMode();
    const int oversamplingMode = activeOversamplingMode;

    bool solo = parameterValues.get (ParameterValues::solo) > 0.5f;
    const int soloBand = juce::jlimit (1, 4, selectedBand.load (std::memory_order_relaxed));

    setGainTarget (trimInRamp, readValue (parameterValues.trimIn));
    setGainTarget (trimOutRamp, readValue (parameterValues.trimOut));
    const float gainIn0 = trimInRamp.getCurrentValue();
    // skip advances the ramp by the whole chunk and returns its end value, so gainIn0 to gainIn1
    // spans exactly this chunk.
    const float gainIn1 = trimInRamp.skip (n);
    const float gainOut0 = trimOutRamp.getCurrentValue();
    const float gainOut1 = trimOutRamp.skip (n);

    // The untrimmed input, kept before any processing, serves both the full bypass and the tail's
    // bypass crossfade.
    copyChannels (bypassDryBuffer, chunk, ch, n);

    // Block start, end and the advanced flag are reset every chunk, so an idle slope crossfade
    // reports no movement.
    slopeCrossfade.blockStart = slopeCrossfade.blockEnd = slopeCrossfade.position;
    slopeCrossfade.advanced = false;

    if (slopeCrossfade.active)
        slopeCrossfade.advance (n, rate, kSlopeCrossfadeSeconds);

    // Both records begin their block before any line reads them; record 0 is finished by
    // finishDryDelayCrossfade and record 1 at the end of this method.
    delayCrossfades[0].beginBlock (n, rate);
    delayCrossfades[1].beginBlock (n, rate);

    processCrossfadedDelay (delayCrossfades[0], bypassDryDelay, bypassDryBuffer, n);

    // Global bypass: the parameter or the host's own bypass; both give the untrimmed input
    // delayed by the reported latency once the crossfade has finished.
    const bool bypassWanted = parameterValues.get (ParameterValues::globalBypass) > 0.5f || hostBypassEngaged;
    globalBypassRamp.setTargetValue (bypassWanted ? 1.0f : 0.0f);

    // Only a ramp already at full bypass takes this shortcut; while it is still fading the chain
    // runs and the tail blends toward the dry input.
    if (bypassWanted && globalBypassRamp.getCurrentValue() > 0.999f)
    {
        resetHarmonicBias();
        globalBypassRamp.skip (n);

        for (size_t band = 0; band < 4; ++band)
        {
            bandSaturators[band].wasActive = false;
            bandMeterLevels[band].store (0.0f, std::memory_order_relaxed);
        }

        // The chain dry line keeps being fed during bypass, so it holds current audio when bypass
        // is released.
        copyChannels (chainDryBuffer, chunk, ch, n);
        processCrossfadedDelay (delayCrossfades[0], chainDryDelay, chainDryBuffer, n);
        finishDryDelayCrossfade();
        copyChannels (chunk, bypassDryBuffer, ch, n);
        guardOutputAndFeedAnalyser (chunk, ch, n);
        return;
    }

    // Trims and input filters come first, so the chain dry copy below is the trimmed, filtered
    // signal.
    applyGainRamp (chunk, ch, n, gainIn0, gainIn1);
    processInputFilters (chunk, ch, n);

    copyChannels (chainDryBuffer, chunk, ch, n);
    processCrossfadedDelay (delayCrossfades[0], chainDryDelay, chainDryBuffer, n);
    finishDryDelayCrossfade();

    // Kept at every oversampling latency, 0 included, like the band lines: a change of latency
    // then fades from a line that has followed the audio.
    copyChannels (alignedInputBuffer, chunk, ch, n);
    processCrossfadedDelay (delayCrossfades[1], alignedInputDelay, alignedInputBuffer, n);

    // Band settings. With four bands, a fourth band left at its defaults copies band 3.
    const auto& values = parameterValues;
    // Defaults here mean drive at most 0.05, mix 100, dynamics 50, not bypassed and mode 0 or 1.
    const bool band4AtDefaults =
        values.band (ParameterValues::drive, 3) <= 0.05f
        && std::abs (values.band (ParameterValues::mix, 3) - 100.0f) <= 0.05f
        && std::abs (values.band (ParameterValues::dynamics, 3) - 50.0f) <= 0.05f
        && values.band (ParameterValues::bypass, 3) <= 0.5f
        && ((int) values.band (ParameterValues::mode, 3) == 0 || (int) values.band (ParameterValues::mode, 3) == 1);

    std::array<BandSettings, 4> settings {};
    bool anyActive = false;

    for (int k = 0; k < 4; ++k)
    {
        // With four bands and band 4 at its defaults, band index 3 reads every setting from index
        // 2.
        const int source = (k == 3 && bands == 4 && band4AtDefaults) ? 2 : k;
        auto& band = settings[(size_t) k];
        band.drive = values.band (ParameterValues::drive, source);
        band.mix = values.band (ParameterValues::mix, source);
        band.dynamics = values.band (ParameterValues::dynamics, source);
        band.mode = juce::jlimit (0, 5, (int) values.band (ParameterValues::mode, source));
        // Written as a negated comparison, so a NaN bypass value counts as bypassed.
        const bool bypassed = ! (values.band (ParameterValues::bypass, source) <= 0.5f);

        // "Warm Tape" stays active at mix 0; the amp models are inactive at drive 0.
        band.active =
            k < bands && ! bypassed && (band.drive > 0.0f || band.mode <= 3) && (band.mode == 1 || band.mix > 0.0f);
        anyActive = anyActive || band.active;
    }

    const bool guitarActive = isGuitarSectionActive();
    const bool satOn = parameterValues.get (ParameterValues::satOn) > 0.5f;

    // Saturation off silences every band and solo, while the guitar section can still run.
    if (! satOn)
    {
        solo = false;
        anyActive = false;

        for (auto& band : settings)
            band.active = false;
    }

    // A mismatch between the wanted and the loaded impulse only requests an asynchronous update;
    // nothing is loaded on this path.
    if ((int) std::lround (parameterValues.get (ParameterValues::guitarIr)) != loadedImpulseIndex.load())
        requestAsyncUpdate();

    const int impulseLatency = juce::jlimit (0, kMaxLatencySamples, getImpulseResponseLatency());
    const bool sectionAudible = isAudible (guitarSectionRamp);
    // The impulse latency counts only while the section is active or its fade is still audible.
    const int guitarLatency = guitarActive || sectionAudible ? impulseLatency : 0;

    // updateLatency records these same inputs, so it runs again only when one of them changes.
    if (guitarLatency != lastLatencyGuitarSamples || impulseLatency != lastLatencyImpulseSamples
        || (satOn ? 1 : 0) != lastLatencySatOn)
        updateLatency();

    if (guitarActive || solo || anyActive)
    {
        chainActiveRamp.setTargetValue (1.0f);

        // The guitar section alone has its own fade; the chain need not fade in under it.
        if (guitarActive && ! solo && ! anyActive)
            chainActiveRamp.setCurrentAndTargetValue (1.0f);
    }
    else
    {
        chainActiveRamp.setTargetValue (0.0f);
    }

    const bool guitarPath = guitarActive || sectionAudible;
    // A chain still fading out keeps the full chain running until its ramp drops to the audible
    // floor.
    const bool run = chainActiveRamp.getCurrentValue() > kAudibleFloor || anyActive || solo || guitarPath;

    if (! run)
    {
        processIdlePath (chunk, ch, n, bands, crossoverMode, gainOut0, gainOut1);
    }
    else
    {
        // Quiet means all four saturators were inactive last chunk and each band ramp, current and
        // target, is at or below the floor.
        bool quiet = true;

        for (size_t band = 0; band < 4; ++band)
        {
            const auto& ramp = bandSaturators[band].bandActiveRamp;
            quiet = quiet && ! bandSaturators[band].wasActive && ramp.getCurrentValue() <= kAudibleFloor
                    && ramp.getTargetValue() <= kAudibleFloor;
        }

        // The guitar-only shortcut also needs crossover mode 0 and no band still fading.
        if (guitarPath && ! solo && ! anyActive && crossoverMode == 0 && quiet)
            processGuitarOnlyPath (chunk, ch, n, bands, crossoverMode, gainOut0, gainOut1);
        else
            processFullPath (chunk, ch, n, bands, crossoverMode, oversamplingMode, settings, solo, soloBand, gainOut0,
                             gainOut1);
    }

    // Tail: global-bypass crossfade, output guard, spectrum feed, end-of-chunk crossfade steps.
    const float bypass0 = globalBypassRamp.getCurrentValue();
    // For example, a bypass ramp moving from 0.5 to 0.6 blends this chunk from half to 60 %
    // delayed dry input.
    const float bypass1 = globalBypassRamp.skip (n);

    // Skipped when both ends are at or below the floor, leaving the processed chunk as it is.
    if (bypass0 > kAudibleFloor || bypass1 > kAudibleFloor)
        applyRampedCrossfade (chunk, bypassDryBuffer, ch, n, bypass0, bypass1);

    guardOutputAndFeedAnalyser (chunk, ch, n);

    // These crossfade records step at the chunk's end, after every path has read their positions.
    delayCrossfades[1].finishBlock();
    slopeCrossfade.finishBlock();
    crossoverModeCrossfade.finishBlock();
    oversamplingCrossfade.finishBlock();
}

//==============================================================================
namespace
{
/** Runs blend (target sample, other sample, gain) over the channels with the gain ramping
    linearly from startGain at the first sample to endGain at the last. */
template<typename Blend>
void applyGainRampedBlend (juce::AudioBuffer<float>& target, const juce::AudioBuffer<float>& other, int numChannels,
                           int numSamples, float startGain, float endGain, Blend blend) noexcept
{
    // The step is spread over numSamples − 1 intervals, so the last sample gets endGain exactly;
    // for start 0, end 1 and 5 samples the gains run 0, 0.25, 0.5, 0.75, 1. A single sample gets
    // startGain only.
    const float slope = numSamples < 2 ? 0.0f : (endGain - startGain) / (float) (numSamples - 1);

    for (int channel = 0; channel < numChannels; ++channel)
    {
        auto* data = target.getWritePointer (channel);
        const auto* from = other.getReadPointer (channel);

        for (int i = 0; i < numSamples; ++i)
            data[i] = blend (data[i], from[i], startGain + (float) i * slope);
    }
}
} // namespace

void KorvalithAudioProcessor::applyRampedMix (juce::AudioBuffer<float>& target,
                                              const juce::AudioBuffer<float>& reference, int numChannels,
                                              int numSamples, float startGain, float endGain) noexcept
{
    // Gain 0 gives the reference and gain 1 leaves the target as it was.
    applyGainRampedBlend (target, reference, numChannels, numSamples, startGain, endGain,
                          [] (float wet, float dry, float gain) { return dry + (wet - dry) * gain; });
    // The target is flagged as holding data, since the blend wrote every sample it covers.
    target.setNotClear();
}

void KorvalithAudioProcessor::applyRampedCrossfade (juce::AudioBuffer<float>& target,
                                                    const juce::AudioBuffer<float>& other, int numChannels,
                                                    int numSamples, float startGain, float endGain) noexcept
{
    // Gain 0 keeps the target and gain 1 replaces it with the other buffer.
    applyGainRampedBlend (target, other, numChannels, numSamples, startGain, endGain,
                          [] (float from, float to, float gain) { return from + (to - from) * gain; });
}

//==============================================================================
void KorvalithAudioProcessor::guardOutputAndFeedAnalyser (juce::AudioBuffer<float>& chunk, int ch, int n) noexcept
{
    // Whatever happened upstream (overflow, a damaged state), the host only ever gets finite samples.
    if (sanitiseNonFinite (chunk, ch, n))
    {
        // One non-finite sample silences every channel of the chunk, and recovery then clears the
        // state that could have carried it.
        chunk.clear();
        recoverFromNonFiniteInput();
    }

    // The analyser only sees output that passed the guard.
    pushBlockToAnalyser (chunk, ch, n);
}

// Clears every filter, delay line, oversampler and saturator that can hold signal, so a non-finite
// value cannot recirculate into later chunks.
void KorvalithAudioProcessor::recoverFromNonFiniteInput() noexcept
{
    // Every state a non-finite value can reach starts clean. Engine pieces with signal state of
    // their own (crossover filter sets, convolution) are cleared here as well.
    resetInputFilters();
    crossover.reset();
    linearPhaseCrossover.reset();

    for (auto* line : { &bypassDryDelay, &chainDryDelay, &alignedInputDelay })
        line->reset();

    for (auto& line : bandDelayLines)
        line.reset();

    for (auto& line : fadeOutBandDelayLines)
        line.reset();

    oversamplers.reset();

    for (auto& saturator : bandSaturators)
        saturator.reset();

    resetHarmonicBias();
}

//==============================================================================
void KorvalithAudioProcessor::prepareChainRamps (double rate)
{
    for (auto& saturator : bandSaturators)
        saturator.prepare (rate);

    // The guitar section fades in over 30 ms, starting from silence.
    guitarSectionRamp.reset (rate, 0.03);
    guitarSectionRamp.setCurrentAndTargetValue (0.0f);

    // A non-finite trim in decibels starts at unity gain.
    const auto startGain = [] (float dB) { return std::isfinite (dB) ? gainFromDecibels (dB) : 1.0f; };
    trimInRamp.reset (rate, 0.02);
    // Trims start at their current values, so the first chunk after preparing does not ramp from a
    // default.
    trimInRamp.setCurrentAndTargetValue (startGain (readValue (parameterValues.trimIn)));
    trimOutRamp.reset (rate, 0.02);
    trimOutRamp.setCurrentAndTargetValue (startGain (readValue (parameterValues.trimOut)));

    const bool bypassWanted = parameterValues.get (ParameterValues::globalBypass) > 0.5f || hostBypassEngaged;
    globalBypassRamp.reset (rate, 0.03);
    // The bypass ramp starts at its destination, so preparing never fades in or out.
    globalBypassRamp.setCurrentAndTargetValue (bypassWanted ? 1.0f : 0.0f);
    chainActiveRamp.reset (rate, 0.03);
    chainActiveRamp.setCurrentAndTargetValue (0.0f);
}

void KorvalithAudioProcessor::prepareChainDelaysAndBuffers (const juce::dsp::ProcessSpec& spec)
{
    for (size_t i = 0; i < delayCrossfades.size(); ++i)
        delayCrossfades[i].settle (0, i >= 3); // the linear-phase records start at rest, already set

    slopeCrossfade.stop();
    crossoverModeCrossfade.stop();
    oversamplingCrossfade.stop();

    for (auto* line : { &bypassDryDelay, &chainDryDelay, &alignedInputDelay })
        prepareDelayLine (spec, *line, 0);

    for (auto& line : bandDelayLines)
        prepareDelayLine (spec, line, 0);

    for (auto& line : fadeOutBandDelayLines)
        prepareDelayLine (spec, line, 0);

    // The active oversampling mode snaps to the requested one, so no oversampling crossfade
    // follows a prepare.
    activeOversamplingMode = getOversamplingMode();

    const auto channels = (int) spec.numChannels;
    const auto block = (int) spec.maximumBlockSize;

    auto size = [channels, block] (juce::AudioBuffer<float>& buffer)
    {
        // Buffers are resized without keeping old content, avoiding reallocation where they are
        // already large enough, then cleared.
        buffer.setSize (channels, block, false, false, true);
        buffer.clear();
    };

    for (auto& buffer : bandBuffers)
        size (buffer);

    for (auto& buffer : bandDryBuffers)
        size (buffer);

    for (auto* buffer : { &bypassDryBuffer, &chainDryBuffer, &alignedInputBuffer, &fadeOutDryBuffer })
        size (*buffer);

    for (auto& buffer : fadeOutBandBuffers)
        size (buffer);

    size (unfilteredBuffer);
    size (preLowPassBuffer);
}

void KorvalithAudioProcessor::resetChain() noexcept
{
    // Clears signal state without resizing anything, and sets the bypass and chain ramps straight
    // to their destinations.
    resetInputFilters();

    slopeCrossfade.stop();
    crossoverModeCrossfade.stop();
    oversamplingCrossfade.stop();

    for (auto* line : { &bypassDryDelay, &chainDryDelay, &alignedInputDelay })
        line->reset();

    for (auto& line : bandDelayLines)
        line.reset();

    for (auto& line : fadeOutBandDelayLines)
        line.reset();

    for (auto& saturator : bandSaturators)
        saturator.reset();

    resetHarmonicBias();
    guitarSectionRamp.setCurrentAndTargetValue (0.0f);

    const bool bypassWanted = parameterValues.get (ParameterValues::globalBypass) > 0.5f || hostBypassEngaged;
    globalBypassRamp.setCurrentAndTargetValue (bypassWanted ? 1.0f : 0.0f);
    chainActiveRamp.setCurrentAndTargetValue (0.0f);
}

//==============================================================================
void KorvalithAudioProcessor::pushBlockToAnalyser (const juce::AudioBuffer<float>& chunk, int numChannels,
                                                   int numSamples) noexcept
{
    const auto* left = chunk.getReadPointer (0);
    // With one channel the right pointer repeats the left, so the average equals the mono sample.
    const auto* right = chunk.getReadPointer (numChannels > 1 ? 1 : 0);

    for (int i = 0; i < numSamples; ++i)
    {
        // Wraps an index that is already past the end before writing.
        if (analyserFifoIndex > kAnalyserFifoSize - 1)
            analyserFifoIndex = 0;

        // Each FIFO sample is the mid signal, half the sum of left and right.
        analyserFifo[(size_t) analyserFifoIndex++] = 0.5f * (left[i] + right[i]);

        if (analyserFifoIndex == kAnalyserFifoSize)
        {
            // A block the editor has not taken yet is never overwritten.
            if (! analyserDataReady.load (std::memory_order_acquire))
            {
                // The zero fill covers any part of analyserData that lies beyond the FIFO's
                // length.
                std::fill (analyserData.begin(), analyserData.end(), 0.0f);
                std::copy (analyserFifo.begin(), analyserFifo.end(), analyserData.begin());
                // The release store makes the copied block visible to a reader that acquires the
                // flag.
                analyserDataReady.store (true, std::memory_order_release);
            }

            // Shifting by the hop keeps the newest kAnalyserFifoSize − kAnalyserHop samples, so
            // the next block is published after kAnalyserHop more samples, overlapping the last
            // one.
            std::copy (analyserFifo.begin() + kAnalyserHop, analyserFifo.end(), analyserFifo.begin());
            analyserFifoIndex = kAnalyserFifoSize - kAnalyserHop;
        }
    }
}
