#pragma once

#include "dsp/DelayCrossfade.h"

/**
    The lookahead delay of the input: up to two channels delayed by a whole number of samples,
    with a crossfade between two delays when the lookahead switches.

    The rings are a CompensationDelayLine's: each run of at most kBlockSamples samples is stored
    and read back with block copies; at a delay of 0 the input is the output and only the store
    happens (the ring keeps the history a later switch to a longer delay reads). During a crossfade both delays
    are read per sample and blended as old + position x (new - old), the position moving up by
    a step (capped at 1) before each sample; from a position of 1 on the output is the new delay's.

    prepare() allocates (message thread); everything else runs on the audio thread and never
    allocates.
*/
class LookaheadDelay
{
public:
    /** Longest run of samples stored before it is read back. */
    static constexpr int kBlockSamples = CompensationDelayLine::kBlockSamples;

    /** Allocates the rings for delays of 0 to maxDelayInSamples samples and clears them. */
    void prepare (int maxDelayInSamples, int numChannels);

    /** Clears the rings; the next outputs are silence for the length of the delay. */
    void reset() noexcept;

    /** Longest delay the rings hold, in samples. */
    [[nodiscard]] int getMaximumDelayInSamples() const noexcept { return line.getMaximumDelayInSamples(); }

    /** Delays numSamples of each of numChannels (1 or 2) channels in place by delay samples
        (clamped into [0, maximum]). */
    void process (float* const* channels, int numChannels, int numSamples, int delay) noexcept;

    /**
        Crossfades numSamples of each channel in place from the output at fromDelay to the output
        at toDelay (both clamped), starting at position, which moves by step (capped at 1) before
        each sample. Returns the position after the last sample.
    */
    float processFading (float* const* channels, int numChannels, int numSamples, int fromDelay, int toDelay,
                         float position, float step) noexcept;

private:
    CompensationDelayLine line;
    int channelCount = 0;
};
