#pragma once

#include "dsp/DelayCrossfade.h"

#include <juce_dsp/juce_dsp.h>

#include <atomic>

/**
    The guitar impulse-response section: convolves the chain's output with a cabinet or DI
    impulse, blends it with the dry signal (delayed to line up with the impulse's peak) by a wet
    amount and a level, and fades the whole section in and out.

    Impulses cross threads without blocking either side. JUCE 7's juce::dsp::Convolution wants
    its load calls on the thread that processes: a load posts into a queue that process() also
    posts into, and neither side locks it. So the message thread only prepares an impulse (read,
    conditioned, gain applied) and hands the finished buffer over through a single lock-free
    slot (handOver()); the audio thread takes it at the start of its next chunk and gives it to
    the engine there, which builds the new convolution on its own background thread and switches
    to it when ready. An impulse replaced in the slot before the audio thread took it, and the
    spent holder of one it took, are released by the message thread, never by the audio thread.

    Threads: prepare() on the set-up thread, not concurrently with process(); handOver() on any
    thread but the audio thread (message, set-up); process(), reset() and advanceIdle() on the
    audio thread (reset() also on the set-up thread), never allocating or locking; getLatency()
    on any thread.
*/
class GuitarImpulseSection
{
public:
    /** Capacity of the dry delay line: delays of 0 to 8702 samples. */
    static constexpr int dryDelayCapacity = 8703;

    GuitarImpulseSection();
    ~GuitarImpulseSection();

    /** Prepares the engine, the dry delay line and its buffer for the spec (at most two
        channels) and puts the level ramp at 1. An impulse handed over before is loaded here
        at once: it plays from the first chunk on. May allocate. */
    void prepare (const juce::dsp::ProcessSpec& spec);

    /** Clears the engine's and the dry line's history; keeps the loaded impulse and the ramps. */
    void reset() noexcept;

    /**
        Hands a finished single-channel impulse (at its final gain, at impulseRate Hz) to the audio
        thread, replacing any impulse not yet taken. peakOffset is the position of the impulse's
        peak at the processing rate (samples), the delay that lines the dry signal up with it.
        Message or set-up thread; may allocate and free.
    */
    void handOver (juce::AudioBuffer<float>&& impulse, double impulseRate, int peakOffset);

    /** The section's delay: the peak offset of the last impulse handed over plus the engine's own
        latency, in samples. Any thread. */
    [[nodiscard]] int getLatency() const noexcept;

    /** One chunk's gains: the wet amount (0..1) and the section fade (0..1) at the chunk's start
        and end, and the level (linear gain of the convolved signal) to ramp to over 50 ms. */
    struct Gains
    {
        float wetStart = 1.0f, wetEnd = 1.0f;
        float levelTarget = 1.0f;
        float sectionStart = 1.0f, sectionEnd = 1.0f;
    };

    /**
        Runs the section in place on the first numChannels (1 or 2) channels and numSamples
        samples of the chunk: out = d + (l c - d) w, where c is the convolved signal, d the dry
        signal through the dry line (crossfaded by dryFade, whose block the caller begins and
        finishes), w the wet ramp (start + i (end - start) / n) and l the level ramp; then the
        section fade from the dry signal, s going linearly from sectionStart at the first sample
        to sectionEnd at the last. startFresh clears the engine and the dry line first. Audio thread.
    */
    void process (juce::AudioBuffer<float>& chunk, int numChannels, int numSamples, const DelayCrossfade& dryFade,
                  const Gains& gains, bool startFresh) noexcept;

    /** Advances the level ramp through a chunk in which the section does not run. Audio thread. */
    void advanceIdle (int numSamples) noexcept;

    /** Length in samples of the impulse the engine runs now (0 before preparation). Audio thread. */
    [[nodiscard]] int getEngineImpulseLength() const noexcept;

private:
    struct HandedOverImpulse
    {
        juce::AudioBuffer<float> buffer;
        double sampleRate = 0.0;
        HandedOverImpulse* nextRetired = nullptr;
    };

    void loadIntoEngine (HandedOverImpulse& impulse) noexcept;
    void releaseRetired() noexcept;

    juce::dsp::Convolution convolution;
    juce::dsp::ProcessSpec preparedSpec { 0.0, 0, 0 };
    CompensationDelayLine dryDelay;
    juce::AudioBuffer<float> dryBuffer;
    juce::SmoothedValue<float> levelRamp;

    /** The single slot from the message thread to the audio thread. */
    std::atomic<HandedOverImpulse*> pending { nullptr };
    /** Holders the audio thread has emptied, for the message thread to free (a list, pushed by
        the audio thread, taken whole by the message thread). */
    std::atomic<HandedOverImpulse*> retired { nullptr };

    std::atomic<int> peakOffset { 0 };
    std::atomic<int> engineLatency { 0 };

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (GuitarImpulseSection)
};
