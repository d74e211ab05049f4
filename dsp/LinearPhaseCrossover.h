#pragma once

#include "dsp/DelayCrossfade.h"

#include <juce_dsp/juce_dsp.h>

#include <array>
#include <atomic>
#include <cstdint>

/**
    The linear-phase band splitter: one to three bands from two symmetric FIR low-pass kernels and
    delay-aligned copies of the input, so that the bands add up to the input delayed by a fixed
    latency L.

    Kernel 1 belongs to split 1 and slope 1, kernel 2 to split 2 and slope 2. A kernel of order N
    has N + 1 taps and a delay of N / 2 samples; L is the larger of the two delays, and the full
    band and the two low-pass outputs are delayed to meet at L:

        b0 = LP1, b1 = LP2 - LP1, b2 = x - LP2      (three bands)
        b0 = LP1, b1 = x - LP1                      (two bands)
        b0 = x                                       (one band)

    Every kernel is normalised to unit gain at DC, so the low band carries all of the bass.

    Kernels are designed on the message thread (designRequestedKernels()) and handed to the audio
    thread under a spin lock that the audio thread only ever tries (pickUpKernels()): a busy lock
    defers the pick-up to a later block, and the audio thread only copies taps, so no kernel object
    is ever created or freed there. A kernel of unchanged length glides tap by tap over 30 ms
    (advanceTapGlide(), once per host block); a kernel of a new length is crossfaded at the output
    over 30 ms against the old kernel, while the alignment delays fade to their new values over
    20 ms.

    Both kernels and the output crossfade's old kernels filter the same input, so one input history
    per channel, the newest maxTaps - 1 samples, serves all of them and stays valid across a change
    of kernel length.

    Threads: prepare() runs on the set-up thread and may allocate; requestRedesign() on any thread;
    designRequestedKernels() on the message thread (allocates); everything else on the audio
    thread, without allocating or blocking.
*/
class LinearPhaseCrossover
{
public:
    static constexpr int maxChannels = 2;
    static constexpr int maxBands = 4;
    /** The longest kernel: order 510. */
    static constexpr int maxTaps = 511;
    /** Length of the tap glide and of the output crossfade, in seconds. */
    static constexpr double tapGlideSeconds = 0.03;
    static constexpr double outputCrossfadeSeconds = 0.03;

    using BandBuffers = std::array<juce::AudioBuffer<float>, maxBands>;
    using KernelCoefficients = juce::dsp::FIR::Coefficients<float>;

    /** A kernel in a fixed buffer: taps 0 .. count - 1, tap 0 applied to the newest sample. */
    struct FirKernel
    {
        std::array<float, maxTaps> taps {};
        int count = 1;

        /** The one-tap identity kernel. */
        static FirKernel identity() noexcept;

        /** Copies designed coefficients (at most maxTaps); an empty design gives the identity. */
        void copyFrom (const KernelCoefficients& designed) noexcept;

        /** Tap i = from i + (to i - from i) x t, when this kernel, from and to have the same
            positive tap count; otherwise nothing changes. */
        void interpolate (const FirKernel& from, const FirKernel& to, float t) noexcept;

        [[nodiscard]] int getOrder() const noexcept { return count - 1; }
    };

    LinearPhaseCrossover() = default;

    /** Restricts the filter loop to its SSE2 form even where the processor has AVX2 (both give the
        same bits; for tests). Any thread. */
    static void useBaselineFilterKernel (bool baselineOnly) noexcept;

    /** True when the filter loop runs its AVX2 form. */
    [[nodiscard]] static bool filterKernelUsesAvx2() noexcept;

    /** Kernel order for a slope index (0 to 4, clamped): 64, 128, 254, 382, 510. */
    [[nodiscard]] static int getOrderForSlope (int slopeIndex) noexcept;

    /**
        Designs one low-pass kernel: a windowed sinc of order + 1 taps with a Blackman-Harris
        window, made exactly symmetric and scaled to unit gain at DC.

        @param cutoffHz    the split frequency; kept below 0.49 x sampleRate
        @param sampleRate  Hz, positive
        @param order       even, 0 to maxTaps - 1

        Message thread or set-up thread; allocates.
    */
    [[nodiscard]] static KernelCoefficients::Ptr designKernel (float cutoffHz, double sampleRate, int order);

    /** The split pair the designer uses for a request: split 1 limited to 20 Hz .. maxFrequency,
        split 2 at least 10 Hz above it and otherwise limited to maxFrequency. */
    [[nodiscard]] static std::array<float, 2> limitSplits (float split1Hz, float split2Hz, float maxFrequency) noexcept;

    //==============================================================================
    /**
        Designs and installs kernels for the given splits (already limited by the caller) and
        slopes, sizes and clears the histories and work buffers, settles the three alignment
        delays (full band, low-pass 1, low-pass 2) at their values, stops the tap glide and the output
        crossfade, and drops any hand-off still pending, so a design made for an earlier rate or
        earlier splits is never installed. The request becomes these values.

        Set-up thread; allocates.
    */
    void prepare (const juce::dsp::ProcessSpec& spec, float split1Hz, float split2Hz, int slope1, int slope2);

    /** Clears the input and low-pass histories (which also hold the aligned signals) and stops the
        output crossfade; kernels and alignment delays stay. Audio or set-up thread; no allocation. */
    void reset() noexcept;

    /** Entering linear-phase mode: clears the histories, settles the alignment delays at those of
        the installed kernels and stops the output crossfade. Audio thread. */
    void restartForEntry() noexcept;

    //==============================================================================
    /** Records the splits (Hz) and slope indices the next design is to use and marks a redesign
        as requested. Any thread; lock-free. */
    void requestRedesign (float split1Hz, float split2Hz, int slope1, int slope2) noexcept;

    /** True while a redesign request waits for designRequestedKernels(). */
    [[nodiscard]] bool isRedesignRequested() const noexcept
    {
        return redesignRequested.load (std::memory_order_acquire);
    }

    /** The splits (Hz) of the latest request. */
    [[nodiscard]] std::array<float, 2> getRequestedSplits() const noexcept;

    /** The slope indices of the latest request. */
    [[nodiscard]] std::array<int, 2> getRequestedSlopes() const noexcept;

    /**
        When a redesign was requested, takes the request and designs both kernels from it at the
        prepared rate (splits limited by limitSplits() to 0.49 x that rate), then hands them to the
        audio thread. Before the first prepare() a request is consumed and dropped; a design that a
        prepare() overtook is thrown away.

        @returns true when new kernels were handed over.
        Message thread; allocates; takes the hand-off lock only to swap two pointers.
    */
    bool designRequestedKernels();

    //==============================================================================
    /**
        Installs kernels waiting in the hand-off, if the lock is free: a kernel of unchanged length
        starts a 30 ms tap glide, one of a new length replaces the old at once and starts the 30 ms
        output crossfade; L and the alignment delays follow the installed kernels' orders, the
        delays fading over 20 ms. The lock is released before returning.

        @returns true when L changed (the caller then recomputes its latency).
        Audio thread; never waits.
    */
    bool pickUpKernels() noexcept;

    /** Moves the tap glide on by one host block of numSamples. Audio thread. */
    void advanceTapGlide (int numSamples) noexcept;

    /** Ends a running output crossfade at once (the new kernels apply). Audio thread. */
    void stopOutputCrossfade() noexcept;

    /**
        Splits a chunk into bands.

        @param input        the chunk (read only), at least numChannels x numSamples
        @param numSamples   at most the prepared block size
        @param numChannels  at most the prepared channel count and 2
        @param bands        1 to 3; band buffers from 3 on are cleared when more are asked for
        @param bandBuffers  receive the bands, each at least numChannels x numSamples
        @param runOutputCrossfade  false suspends a running output crossfade for this call (the
                            old side of a crossover-mode crossfade): only the new kernels run and
                            the crossfade does not move

        Audio thread; no allocation.
    */
    void process (const juce::AudioBuffer<float>& input, int numSamples, int numChannels, int bands,
                  BandBuffers& bandBuffers, bool runOutputCrossfade) noexcept;

    //==============================================================================
    /** L in samples: the larger of the installed kernels' delays. */
    [[nodiscard]] int getLatencySamples() const noexcept { return latencySamples; }

    /** The alignment delays of the full band, low-pass 1 and low-pass 2 (samples). */
    [[nodiscard]] std::array<int, 3> getAlignmentDelays() const noexcept;

    /** Orders of the installed kernels. */
    [[nodiscard]] std::array<int, 2> getKernelOrders() const noexcept { return kernelOrders; }

    [[nodiscard]] const FirKernel& getActiveKernel (int index) const noexcept
    {
        return activeKernels[(size_t) juce::jlimit (0, 1, index)];
    }

    /** The fade records of the alignment delays (full band, low-pass 1, low-pass 2). */
    [[nodiscard]] const DelayCrossfade& getAlignmentCrossfade (int index) const noexcept
    {
        return alignmentCrossfades[(size_t) juce::jlimit (0, 2, index)];
    }

    [[nodiscard]] bool isOutputCrossfadeActive() const noexcept { return outputCrossfadeActive; }
    [[nodiscard]] float getOutputCrossfadePosition() const noexcept { return outputCrossfadePosition; }
    [[nodiscard]] float getTapGlidePosition() const noexcept { return tapGlidePosition; }

    /** True while designed kernels wait for pick-up. */
    [[nodiscard]] bool areKernelsPending() const noexcept { return kernelsPending.load (std::memory_order_acquire); }

    /** The hand-off lock (the designer's side takes it with enter(), the audio thread only tries it). */
    [[nodiscard]] const juce::SpinLock& getKernelLock() const noexcept { return kernelLock; }

private:
    void installAlignment (bool immediate) noexcept;
    void runKernel (const FirKernel& kernel, const float* history, float* output, int numSamples) const noexcept;
    /** Filters with one kernel, or with two kernels of one tap count at once (same bits as one at a time). */
    void runKernels (const FirKernel* const* kernels, int numKernels, const float* history, float* const* outputs,
                     int numSamples) const noexcept;

    double sampleRate = 44100.0;
    int preparedChannels = 0;
    int preparedBlockSize = 0;

    // Installed kernels and the tap glide.
    std::array<FirKernel, 2> activeKernels { FirKernel::identity(), FirKernel::identity() };
    std::array<FirKernel, 2> glideFrom { FirKernel::identity(), FirKernel::identity() };
    std::array<FirKernel, 2> glideTo { FirKernel::identity(), FirKernel::identity() };
    std::array<bool, 2> gliding {};
    float tapGlidePosition = 1.0f;
    std::array<int, 2> kernelOrders { 0, 0 };
    int latencySamples = 0;

    // The output crossfade after a change of kernel length.
    std::array<FirKernel, 2> oldKernels { FirKernel::identity(), FirKernel::identity() };
    bool outputCrossfadeActive = false;
    float outputCrossfadePosition = 1.0f;

    // Per channel: the newest maxTaps - 1 input samples followed by the chunk being processed;
    // the full band is read from it at its alignment delay.
    juce::AudioBuffer<float> inputHistory;
    // The same for the two low-pass outputs: their newest maxTaps / 2 samples, then the chunk.
    std::array<juce::AudioBuffer<float>, 2> lowPassHistories;
    juce::AudioBuffer<float> lowPass2Buffer;
    juce::AudioBuffer<float> oldKernelBuffer;

    // Fades of the alignment delays of the full band, low-pass 1 and low-pass 2.
    std::array<DelayCrossfade, 3> alignmentCrossfades;

    // The request the designer reads (written by any thread, single values).
    std::array<std::atomic<float>, 2> requestedSplits { { 250.0f, 2500.0f } };
    std::array<std::atomic<int>, 2> requestedSlopes { { 2, 2 } };
    std::atomic<bool> redesignRequested { false };
    std::atomic<double> designRate { 0.0 };

    // The hand-off: designedKernels are written by the designer and read by the audio thread,
    // both under kernelLock; generation moves on each prepare() so an overtaken design is dropped.
    juce::SpinLock kernelLock;
    std::array<KernelCoefficients::Ptr, 2> designedKernels;
    std::atomic<bool> kernelsPending { false };
    std::atomic<std::uint32_t> generation { 0 };

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (LinearPhaseCrossover)
};
