#pragma once

#include <juce_core/juce_core.h>

#include <cstdint>

/**
    A 0-to-1 crossfade from an old processing path to a new one (a slope, crossover-mode or
    oversampling change), advanced chunk by chunk, and only in chunks in which the old path ran.

    Plain data for the audio thread: each instance uses the fields its switch needs.
*/
struct SwitchCrossfade
{
    bool active = false;                       /**< A crossfade is running. */
    bool restart = false;                      /**< The next chunk keeps the old path whole (position 0). */
    bool advanced = false;                     /**< The old path ran in this chunk. */
    std::int32_t previousCrossoverMode = 0;    /**< Crossover mode of the old path. */
    std::int32_t previousOversamplingMode = 0; /**< Oversampling mode of the old path. */
    float position = 1.0f;                     /**< 0 (old) to 1 (new). */
    float blockStart = 1.0f;                   /**< Position at the start of the current chunk. */
    float blockEnd = 1.0f;                     /**< Position at the end of the current chunk. */

    /** Sets blockEnd for a chunk of numSamples of a crossfade lasting lengthSeconds at the given
        sample rate (Hz; 44100 when not positive). */
    void advance (int numSamples, double sampleRate, double lengthSeconds) noexcept
    {
        const auto lengthSamples = (float) (lengthSeconds * (sampleRate > 0.0 ? sampleRate : 44100.0));
        blockEnd = juce::jmin (position + (float) numSamples / lengthSamples, 1.0f);
    }

    /** Start-of-chunk step of a switch whose old path runs in this chunk: right after the switch
        (restart) the chunk keeps the old path whole at position 0; otherwise the chunk covers
        position .. blockEnd. Marks the old path as run. */
    void beginOldPathBlock (int numSamples, double sampleRate, double lengthSeconds) noexcept
    {
        if (restart)
        {
            position = blockStart = blockEnd = 0.0f;
            restart = false;
        }
        else
        {
            blockStart = position;

            if (numSamples > 0)
                advance (numSamples, sampleRate, lengthSeconds);
            else
                blockEnd = position;
        }

        advanced = true;
    }

    /** End-of-chunk step: when the old path ran, the position moves to blockEnd and a crossfade
        that reached 1 ends. A crossfade whose old path did not run stays where it is. */
    void finishBlock() noexcept
    {
        if (! advanced)
            return;

        advanced = false;

        if (active)
        {
            position = blockEnd;

            if (position >= 1.0f)
            {
                active = false;
                position = 1.0f;
            }
        }
    }

    /** Stops the crossfade at rest (position 1). */
    void stop() noexcept
    {
        active = restart = advanced = false;
        position = blockStart = blockEnd = 1.0f;
    }
};
