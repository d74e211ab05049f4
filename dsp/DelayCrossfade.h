#pragma once

#include <juce_dsp/juce_dsp.h>

#include <cstdint>

#include <vector>

/**
    A compensation delay line: whole-sample delays only, one ring buffer per channel that is
    written and read in blocks.

    Output is exactly that of juce::dsp::DelayLine with no interpolation driven one sample at a
    time: each channel's output is its input from the given number of samples earlier (silence
    before that since the last reset); the maximum delay is max (3, requested) and a delay is
    clamped into [0, maximum] and floored. The ring holds the maximum delay plus one block, so a
    block is first stored and then read back, both as contiguous copies.
*/
class CompensationDelayLine
{
public:
    /** Longest run of samples stored before it is read back. */
    static constexpr int kBlockSamples = 512;

    /** Sets the longest delay (samples). Allocates once prepared; message thread. */
    void setMaximumDelayInSamples (int maxDelayInSamples);

    /** Allocates the rings for the spec's channels and clears them. */
    void prepare (const juce::dsp::ProcessSpec& spec);

    /** Clears every ring; the next output is silence for the length of the delay. */
    void reset() noexcept;

    /** Sets the delay in samples, clamped into [0, maximum] and floored. */
    void setDelay (float newDelayInSamples) noexcept;

    float getDelay() const noexcept { return delay; }
    int getMaximumDelayInSamples() const noexcept { return maximumDelay; }

    /** Delays the first numSamples of one channel in place at the present delay. */
    void processChannel (int channel, float* data, int numSamples) noexcept;

    /** Runs one channel through the line reading both delays (clamped like setDelay) and blends
        them: old + (new - old) * weight, the weight starting at weightStart and moving by
        weightStep per sample. The present delay is left as it was. */
    void processChannelCrossfaded (int channel, float* data, int numSamples, int fromDelay, int toDelay,
                                   float weightStart, float weightStep) noexcept;

    /** Delays numSamples of a channel in place through both fromDelay and toDelay (clamped) and
        writes blend (old, new) per sample, in order: the one ring walk behind every crossfade law.
        The present delay is left as it was. */
    template<typename Blend>
    void processChannelBlended (int channel, float* data, int numSamples, int fromDelay, int toDelay,
                                Blend&& blend) noexcept
    {
        if (channel < 0 || channel >= getNumChannels())
            return;

        float* ring = storage.data() + (size_t) channel * (size_t) ringSize;
        int& writePosition = writePositions[(size_t) channel];
        const int from = clampDelay ((float) fromDelay);
        const int to = clampDelay ((float) toDelay);

        for (int done = 0; done < numSamples;)
        {
            const int n = juce::jmin (kBlockSamples, numSamples - done);
            store (ring, writePosition, data + done, n);

            int oldIndex = writePosition - from;
            int newIndex = writePosition - to;
            if (oldIndex < 0)
                oldIndex += ringSize;
            if (newIndex < 0)
                newIndex += ringSize;

            for (int i = 0; i < n; ++i)
            {
                data[done + i] = blend (ring[oldIndex], ring[newIndex]);

                if (++oldIndex == ringSize)
                    oldIndex = 0;
                if (++newIndex == ringSize)
                    newIndex = 0;
            }

            writePosition = (writePosition + n) % ringSize;
            done += n;
        }
    }

    int getNumChannels() const noexcept { return (int) writePositions.size(); }

private:
    int clampDelay (float newDelay) const noexcept;
    /** Stores n samples at the channel's write position (two copies at most). */
    void store (float* ring, int writePosition, const float* source, int n) const noexcept;
    /** Reads n samples starting `back` samples behind the write position. */
    void load (const float* ring, int writePosition, int back, float* destination, int n) const noexcept;

    std::vector<float> storage;
    std::vector<int> writePositions;
    int maximumDelay = 3;
    int ringSize = 3 + 1 + kBlockSamples;
    float delay = 0.0f;
    int delayInt = 0;
};

/**
    Moves a compensation delay line from one delay to another with a 20 ms linear crossfade of
    the two outputs, so a latency change never clicks.

    The record advances once per chunk: beginBlock() fixes the weights for the chunk, every line
    the record drives is run with processCrossfadedDelay() using the same weights, and
    finishBlock() moves the position on. Audio thread; nothing here allocates.
*/
struct DelayCrossfade
{
    std::int32_t fromDelay = 0; /**< Delay (samples) of the old output. */
    std::int32_t toDelay = 0;   /**< Delay of the new output; the line's delay when no fade runs. */
    float position = 1.0f;      /**< Fade position, 0 (old) to 1 (new). */
    float blockStart = 1.0f;    /**< Position at the start of the current chunk. */
    float blockEnd = 1.0f;      /**< Position at the end of the current chunk. */
    bool active = false;        /**< A fade is running. */
    bool initialised = false;   /**< A target has been given since preparation. */

    /** Length of every delay crossfade, in seconds. */
    static constexpr double kFadeSeconds = 0.02;

    /** Asks for a new delay (samples). An immediate change (or the first target after preparation)
        settles at once; otherwise a fade starts from the delay currently in effect. */
    void setTarget (int delay, bool immediate) noexcept;

    /** Fixes the fade weights for a chunk of numSamples at the given sample rate (Hz; 44100 when
        not positive). */
    void beginBlock (int numSamples, double sampleRate) noexcept;

    /** Advances the position to the end of the chunk; a fade that reached 1 settles at toDelay. */
    void finishBlock() noexcept;

    /** Puts the record back to its prepared state: delay, at rest, and initialised as given. */
    void settle (int delay, bool isInitialised) noexcept;
};

/**
    Delays the first numSamples of every channel of the buffer in place through the line, crossfading
    from fromDelay to toDelay with the weights of the record's current chunk while a fade runs.
    The record itself does not move. Audio thread.
*/
void processCrossfadedDelay (const DelayCrossfade& record, CompensationDelayLine& line,
                             juce::AudioBuffer<float>& buffer, int numSamples) noexcept;

/** Delays the first numSamples of every channel of the buffer in place at the line's present delay. Audio thread. */
void processDelayLine (CompensationDelayLine& line, juce::AudioBuffer<float>& buffer, int numSamples) noexcept;
