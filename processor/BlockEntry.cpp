/*
 * Handles each audio block: processBlock and processBlockBypassed both call processBlockInternal,
 * which limits the channel count, zeroes non-finite samples, then runs the per-block control
 * stages in order before handing the buffer to processChunk in pieces no longer than the prepared
 * block size. Pitch estimates pass between stages through shared members (midiFundamental,
 * detectedFundamental, f0History, lookaheadFundamental), and getCurrentFundamental reads them
 * back. The lookahead delay crossfades between delay lengths and reports a new latency only once a
 * fade has settled.
 */
#include "processor/PluginProcessor.h"
#include "processor/ChainHelpers.h"

#include <cmath>

//==============================================================================
void KorvalithAudioProcessor::processBlock (juce::AudioBuffer<float>& buffer, juce::MidiBuffer& midi)
{
    processBlockInternal (buffer, midi, false);
}

void KorvalithAudioProcessor::processBlockBypassed (juce::AudioBuffer<float>& buffer, juce::MidiBuffer& midi)
{
    // The host's bypass runs the same path as "global_bypass": the input, delayed by the reported
    // latency, crossfaded in without a click.
    processBlockInternal (buffer, midi, true);
}

void KorvalithAudioProcessor::processBlockInternal (juce::AudioBuffer<float>& buffer, juce::MidiBuffer& midi,
                                                    bool hostBypassed)
{
    juce::ScopedNoDenormals noDenormals;

    const int numSamples = buffer.getNumSamples();
    // At most two channels are processed; any further ones are cleared below, e.g. prepared 2 on a
    // 6-channel buffer clears channels 2 to 5.
    const int channels = juce::jmin (preparedChannels, buffer.getNumChannels(), 2);

    if (channels < 1 || numSamples < 1 || ! oversamplers.isPrepared())
        return;

    hostBypassEngaged = hostBypassed;

    for (int channel = channels; channel < buffer.getNumChannels(); ++channel)
        buffer.clear (channel, 0, numSamples);

    // Just under Nyquist, e.g. 23520 Hz at 48 kHz.
    maxFrequency.store ((float) (0.49 * rateOrDefault()), std::memory_order_relaxed);

    // Non-finite input never enters the engine: such samples are taken as silence, so neither the
    // pitch tracker, the lookahead delay nor any filter, delay line or band state is poisoned.
    chain::sanitiseNonFinite (buffer, channels, numSamples);

    // Order matters: the history stage reads the fundamental that pitch detection has just set,
    // and the lookahead delay uses the target set right before it.
    handleMidiNoteOns (midi);
    runPitchDetection (buffer, channels, numSamples);
    updateFundamentalHistory (numSamples);
    updateCrossoverFrequencies ((int) parameterValues.get (ParameterValues::crossoverMode), channels, numSamples);
    updateLookaheadTarget();
    processLookaheadDelay (buffer, channels, numSamples);

    int chunkLength = preparedBlockSize;
    if (chunkLength <= 0)
        return;

    // The chunk wraps the buffer's own pointers at the offset, so processChunk works in place;
    // e.g. 1000 samples with a block size of 512 gives chunks of 512 and 488.
    for (int offset = 0; offset < numSamples; offset += chunkLength)
    {
        const int length = juce::jmin (numSamples - offset, chunkLength);
        juce::AudioBuffer<float> chunk (buffer.getArrayOfWritePointers(), channels, offset, length);
        processChunk (chunk, length);
    }
}

//==============================================================================
void KorvalithAudioProcessor::handleMidiNoteOns (const juce::MidiBuffer& midi) noexcept
{
    // Each note-on overwrites midiFundamental, so the last one in the block wins.
    for (const auto metadata : midi)
    {
        // A note-on needs its two data bytes; shorter events are ignored.
        if (metadata.numBytes < 3 || metadata.data == nullptr)
            continue;

        const auto* bytes = metadata.data;
        if ((bytes[0] & 0xf0) != 0x90 || bytes[2] == 0)
            continue;

        const int note = bytes[1] & 0x7f;
        // Note 69 gives 440 Hz and note 21 gives 27.5 Hz; note 108 (about 4186 Hz) is clamped to
        // 2000 Hz.
        midiFundamental = juce::jlimit (27.5f, 2000.0f, 440.0f * std::pow (2.0f, (float) (note - 69) / 12.0f));
    }
}

void KorvalithAudioProcessor::runPitchDetection (const juce::AudioBuffer<float>& buffer, int numChannels,
                                                 int numSamples) noexcept
{
    const int source = (int) readValue (parameterValues.harmonicSource);
    if (readValue (parameterValues.harmonicLock) <= 0.5f || source < 1)
        return;
    // With source 1 a held MIDI note replaces tracking; the tracker runs only when no note has
    // been seen.
    if (source == 1 && midiFundamental > 0.0f)
        return;

    pitchTracker.octaveLock = readValue (parameterValues.harmonicOctaveLock) > 0.5f;
    pitchTracker.pitchCount = juce::jlimit (1, 8, (int) std::lround (readValue (parameterValues.harmonicPitchCount)));
    const float confidence = juce::jlimit (0.0f, 1.0f, readValue (parameterValues.harmonicConfidence) / 100.0f);
    // Higher confidence lowers the threshold: 100% gives 0.06, 0% gives 0.22.
    pitchTracker.threshold = juce::jlimit (0.04f, 0.28f, 0.22f - 0.16f * confidence);

    const float trimIn = readValue (parameterValues.trimIn);
    // The input trim in dB as linear gain, e.g. -6 dB is about 0.5; -100 dB or less mutes.
    const float inputGain = trimIn <= -100.0f ? 0.0f : std::pow (10.0f, trimIn / 20.0f);

    const float result = pitchTracker.process (buffer, numSamples, numChannels, inputGain);
    // A result of zero or less keeps the previous detection.
    if (result > 0.0f)
        detectedFundamental = result;
}

int KorvalithAudioProcessor::lookaheadMsToSamples (float ms) const noexcept
{
    // E.g. 10 ms at 48 kHz gives 480 samples, then capped at maxLookaheadSamples.
    const auto samples = std::lround ((double) juce::jlimit (0.0f, 100.0f, ms) * 0.001 * rateOrDefault());
    return juce::jlimit (0, maxLookaheadSamples, (int) samples);
}

void KorvalithAudioProcessor::updateFundamentalHistory (int numSamples) noexcept
{
    const double rate = rateOrDefault();
    const bool active = readValue (parameterValues.harmonicLock) > 0.5f
                        && (int) parameterValues.get (ParameterValues::crossoverMode) != 1
                        && (int) parameterValues.get (ParameterValues::bands) >= 2
                        && (int) readValue (parameterValues.harmonicSource) >= 2;

    int la = 0;
    int full = 0;
    if (active)
    {
        la = lookaheadMsToSamples (readValue (parameterValues.harmonicLookahead));
        // When any lookahead applies, the history is read against its full depth.
        full = la >= 1 ? maxLookaheadSamples : 0;
    }

    if (readValue (parameterValues.harmonicPreattack) <= 0.5f)
        la = juce::jmin (la, (int) std::lround (0.02 * rate));

    // How far behind the write position to read: e.g. full 4800 and la 480 read 4320 samples back,
    // capped at the history length minus one.
    const int readBack = juce::jmax (0, full - la);
    const float detected = detectedFundamental;
    const int historySize = (int) f0History.size();

    if (readBack >= 1 && historySize > 0)
    {
        int index = f0HistoryWriteIndex - juce::jmin (readBack, historySize - 1);
        while (index < 0)
            index += historySize;

        float value = f0History[(size_t) index];
        // A value of 1 Hz or less counts as unfilled history; the whole buffer is filled so later
        // reads see no jump.
        if (value <= 1.0f)
        {
            value = detected > 1.0f ? detected : 110.0f;
            std::fill (f0History.begin(), f0History.end(), value);
        }
        lookaheadFundamental = value;
    }
    else if (readBack == 0)
    {
        // With readBack 0 the current detection is used directly; with an empty history
        // lookaheadFundamental is left as it was.
        lookaheadFundamental = detected;
    }

    if (historySize > 0)
    {
        const float written =
            detected > 1.0f ? detected : (lookaheadFundamental > 1.0f ? lookaheadFundamental : 110.0f);
        // One entry per sample, so the write index advances by the block length.
        for (int i = 0; i < numSamples; ++i)
        {
            f0History[(size_t) f0HistoryWriteIndex] = written;
            if (++f0HistoryWriteIndex >= historySize)
                f0HistoryWriteIndex = 0;
        }
    }
}

void KorvalithAudioProcessor::updateLookaheadTarget() noexcept
{
    lookaheadTargetSamples =
        isHarmonicSplitEngaged (0) && readValue (parameterValues.harmonicLookahead) > 0.5f ? maxLookaheadSamples : 0;
}

void KorvalithAudioProcessor::processLookaheadDelay (juce::AudioBuffer<float>& buffer, int numChannels,
                                                     int numSamples) noexcept
{
    const int maxDelay = juce::jmax (0, lookaheadDelay.getMaximumDelayInSamples());
    const int target = juce::jlimit (0, maxDelay, lookaheadTargetSamples);

    // A position of 1 or more means no fade is running; a changed target starts one from the
    // current delay.
    if (lookaheadFadePosition >= 1.0f)
    {
        if (target != lookaheadCurrentSamples)
        {
            lookaheadFadeFrom = juce::jlimit (0, maxDelay, lookaheadCurrentSamples);
            lookaheadFadeTo = target;
            lookaheadFadePosition = lookaheadFadeFrom == lookaheadFadeTo ? 1.0f : 0.0f;
        }
    }
    else if (target != lookaheadFadeTo)
    {
        lookaheadFadeFrom = lookaheadFadeTo;
        lookaheadFadeTo = target;
        // A target change mid-fade makes the former destination the start and mirrors the
        // position, e.g. 0.3 becomes 0.7.
        lookaheadFadePosition = 1.0f - lookaheadFadePosition;
    }

    // A 12 ms fade: 576 samples at 48 kHz, a step of about 0.00174.
    const float step = 1.0f / (float) juce::jmax (0.012 * rateOrDefault(), 1.0);
    const int from = juce::jlimit (0, maxDelay, lookaheadFadeFrom);
    const int to = juce::jlimit (0, maxDelay, lookaheadFadeTo);

    float* channels[2] = { buffer.getWritePointer (0), numChannels > 1 ? buffer.getWritePointer (1) : nullptr };

    if (lookaheadFadePosition >= 1.0f)
    {
        lookaheadDelay.process (channels, numChannels, numSamples, to);
        lookaheadCurrentSamples = to;
    }
    else
    {
        lookaheadFadePosition =
            lookaheadDelay.processFading (channels, numChannels, numSamples, from, to, lookaheadFadePosition, step);

        if (lookaheadFadePosition >= 1.0f)
            lookaheadCurrentSamples = to;
    }

    // Latency is reported only once the delay has settled on the target and differs from what was
    // last reported, with the chain's own latency added.
    if (lookaheadFadePosition >= 1.0f && lookaheadCurrentSamples == target && reportedLookaheadSamples != target)
    {
        reportedLookaheadSamples = target;
        setPendingLatency (target + chainLatencySamples);
    }
}

//==============================================================================
float KorvalithAudioProcessor::getCurrentFundamental() const noexcept
{
    const int source = (int) readValue (parameterValues.harmonicSource);

    // MIDI pitch comes first for source 1, then the lookahead or detected pitch; otherwise the
    // fixed harmonicF0 parameter, clamped to 27.5 to 2000 Hz.
    if (source >= 1)
    {
        if (source == 1 && midiFundamental > 0.0f)
            return midiFundamental;

        const float tracked = lookaheadFundamental > 1.0f ? lookaheadFundamental : detectedFundamental;
        if (tracked > 0.0f)
            return tracked;
    }

    return juce::jlimit (27.5f, 2000.0f, readValue (parameterValues.harmonicF0));
}
