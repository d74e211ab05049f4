#pragma once

#include <juce_dsp/juce_dsp.h>

#include <vector>

/**
    Oversampling by cascaded 2x half-band FIR stages with the taps, the arithmetic and the latency
    of juce::dsp::Oversampling<float> built with filterHalfBandFIREquiripple, maximum quality and
    integer latency: the up-sampled block and the down-sampled output are bit-identical to it.

    Where the framework shifts each stage's whole state by two samples per input sample, each
    stage here keeps a linear history (the last taps' worth of samples followed by the block) and
    computes consecutive outputs in the lanes of vector registers, each lane doing the framework's
    multiply-adds in the framework's order (no fused multiply-add): on processors with AVX2, 32
    outputs per step in four independent registers of eight, else four per SSE2 step. Only the
    even taps and the centre tap are non-zero, so up-sampling is two polyphase branches and
    down-sampling sums the even samples' branch and a delayed odd sample. The latency-rounding
    delay is the framework's Thiran all-pass computed directly (its whole-sample part is 0).

    prepare() runs on the set-up thread and allocates; reset(), processSamplesUp() and
    processSamplesDown() run on the audio thread and never allocate.
*/
class HalfBandFirOversampler
{
public:
    HalfBandFirOversampler() = default;

    /**
        Designs the stages (numStages 1 to 4; a factor of 2^numStages) and sizes every buffer for up
        to maximumBlockSize base-rate samples of numChannels channels. Set-up thread; allocates.
    */
    void prepare (int numChannels, int numStages, int maximumBlockSize);

    /** Clears every stage's history and the latency-rounding delay. Audio thread; no allocation. */
    void reset() noexcept;

    /**
        Up-samples the block (at most the prepared channels and block size) and returns the
        oversampled block, which belongs to this object and stays valid until the next call.
        Audio thread; no allocation.
    */
    juce::dsp::AudioBlock<float> processSamplesUp (const juce::dsp::AudioBlock<const float>& inputBlock) noexcept;

    /**
        Down-samples the block returned by the last processSamplesUp() (processed in place by the
        caller) into outputBlock, whose length is the base-rate length of that call, then delays it
        by the fraction that rounds the latency up to a whole number of samples. Audio thread.
    */
    void processSamplesDown (juce::dsp::AudioBlock<float>& outputBlock) noexcept;

    /** Latency in base-rate samples (a whole number). */
    [[nodiscard]] float getLatencyInSamples() const noexcept { return latency; }

    /**
        Restricts the kernels to SSE2 (true) or lets them use AVX2 where the processor has it
        (false, the default). The output is the same either way. Set-up thread.
    */
    void useBaselineKernels (bool baselineOnly) noexcept;

    /** True when the kernels run eight lanes per register (AVX2). */
    [[nodiscard]] bool usesAvx2() const noexcept { return wide; }

    /** 2^numStages. */
    [[nodiscard]] int getOversamplingFactor() const noexcept { return 1 << (int) stages.size(); }

private:
    /** One 2x stage: its up and down filters and, per channel, their histories. */
    struct Stage
    {
        struct Filter
        {
            std::vector<float> taps;
            int numTaps = 0;       // N, odd
            int halfLength = 0;    // N / 2 (rounded down), odd: the centre tap's index
            int historyLength = 0; // (N - 1) / 2 past samples of the even branch
        };

        Filter up, down;
        int oddDelay = 0;                          // the down filter's centre branch delay, N / 4 + 1
        std::vector<std::vector<float>> upHistory; // per channel: historyLength + block samples
        std::vector<std::vector<float>> downEven;  // per channel: historyLength + block even samples
        std::vector<std::vector<float>> downOdd;   // per channel: oddDelay + block odd samples
        juce::AudioBuffer<float> output;           // this stage's up-sampled block
    };

    static void upsample (const Stage& stage, std::vector<float>& history, const float* input, int numSamples,
                          float* output, bool wide) noexcept;
    static void downsample (const Stage& stage, std::vector<float>& even, std::vector<float>& odd, const float* input,
                            int numSamples, float* output, bool wide) noexcept;

    std::vector<Stage> stages;
    /** Per channel, the all-pass that rounds the latency up: its last input and output. */
    struct AllPassState
    {
        float input = 0.0f, output = 0.0f;
    };

    std::vector<AllPassState> allPassState;
    float allPassCoefficient = 0.0f;
    float fractionalDelay = 0.0f;
    float latency = 0.0f;
    int channels = 0;
    int maximumBlock = 0;
    int lastBlockLength = 0;
    bool baselineOnly = false;
    bool wide = false; // eight lanes per register (AVX2) instead of four (SSE2)
};
