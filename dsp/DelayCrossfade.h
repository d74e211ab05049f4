#pragma once

#include <juce_dsp/juce_dsp.h>

#include <cstdint>

/** A compensation delay line: whole-sample delays only. */
using CompensationDelayLine = juce::dsp::DelayLine<float, juce::dsp::DelayLineInterpolationTypes::None>;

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

    /** Clears the line, sets it to the delay and settles the record there, without a fade. */
    void resetToDelay (CompensationDelayLine& line, int delay) noexcept;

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
