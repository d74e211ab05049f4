#pragma once

#include <juce_audio_basics/juce_audio_basics.h>

#include <array>

/**
    Adds a phase-locked octave of the fundamental to a signal, as strong as the fundamental itself
    times an amount.

    Each channel is demodulated against an internal oscillator running at the fundamental: the
    products with its cosine and sine pass four one-pole low-passes each (cut-off 0.18 x f0, 4 to
    80 Hz), giving the fundamental's phase and amplitude as a slowly moving pair (u, v). From it the
    octave is synthesised with the oscillator's doubled phase: for an input A cos (theta + phi) the
    added term is -A sin (2 theta + 2 phi) x amount. The amount follows its target with a 20 ms
    one-pole; once it has decayed below 1e-5 with no target the state is cleared and the signal is
    left untouched.

    Knows nothing of parameters: the owner passes the target amount and the fundamental per call.
    prepare() runs on the set-up thread; reset() and process() are audio-thread safe (no
    allocation, no locks).
*/
class HarmonicBias
{
public:
    /** Sets the sample rate (44.1 kHz when not positive) and clears the state. */
    void prepare (double sampleRate) noexcept;

    /** Phase, amount and all demodulator stages to 0. */
    void reset() noexcept;

    /**
        Processes the first numChannels (at most 2) channels of the buffer in place.
        targetAmount is 0 to 1; fundamental in Hz (0 or out of range, 20 Hz to 0.22 x rate, lets
        the amount decay and adds nothing). Non-finite samples are taken as 0 while the bias works.
    */
    void process (juce::AudioBuffer<float>& buffer, int numSamples, int numChannels, float targetAmount,
                  float fundamental) noexcept;

    /** The smoothed amount (0 to 1). */
    [[nodiscard]] float getAmount() const noexcept { return amount; }

    /** True when the state is cleared (amount 0, oscillator at phase 0). */
    [[nodiscard]] bool isIdle() const noexcept;

    /** The demodulators' cut-off in Hz for a fundamental: 0.18 x f0 within 4 to 80 Hz. */
    [[nodiscard]] static float demodulationCutoff (float fundamental) noexcept;

private:
    static constexpr int kStages = 4;

    /** Per channel: the in-phase stages I1-I4, then the quadrature stages Q1-Q4. */
    std::array<std::array<float, 2 * kStages>, 2> demodulators {};
    double phase = 0.0;
    float amount = 0.0f;
    double rate = 44100.0;
};
