#pragma once

#include <juce_dsp/juce_dsp.h>

#include <array>
#include <vector>

/**
    Oversampling by cascaded 2x polyphase all-pass half-band IIR stages with the coefficients, the
    arithmetic and the latency of juce::dsp::Oversampling<float> built with
    filterHalfBandPolyphaseIIR, maximum quality and integer latency: the up-sampled block and the
    down-sampled output are bit-identical to it, whatever the block sizes and resets.

    Each stage is two chains of first-order all-pass sections (the direct and the delayed
    branch). Here both branches of two channels run in the four lanes of one SSE register
    (lanes: channel 0 direct, channel 0 delayed, channel 1 direct, channel 1 delayed), each lane
    doing the framework's multiplies and adds in the framework's order; the section states stay
    in registers for the whole block and are snapped to zero at the end of each block, as the
    framework does. Where the direct branch has one section more, the delayed lanes pass it
    through unchanged. The three stages of the eight-times factor run in one pass per base-rate
    sample (with the latency delay at the end), so that their recursions overlap.

    As in the framework, a block of fewer channels than prepared runs only its channels through
    the first stage, while the later stages run every prepared channel on what their buffers hold.

    prepare() runs on the set-up thread and allocates; reset(), processSamplesUp() and
    processSamplesDown() run on the audio thread and never allocate.
*/
class HalfBandIirOversampler
{
public:
    /** Most all-pass sections per branch a stage may have; the maximum-quality designs use at most 4. */
    static constexpr int maxSectionsPerBranch = 4;

    HalfBandIirOversampler() = default;

    /**
        Designs the stages (numStages 1 to 4; a factor of 2^numStages) and sizes every buffer for up
        to maximumBlockSize base-rate samples of numChannels channels. Set-up thread; allocates.
    */
    void prepare (int numChannels, int numStages, int maximumBlockSize);

    /** Clears every stage's state and the latency-rounding delay. Audio thread; no allocation. */
    void reset() noexcept;

    /**
        Up-samples the block (at most the prepared channels and block size) and returns the
        oversampled block of every prepared channel, which belongs to this object and stays valid
        until the next call. Audio thread; no allocation.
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

    /** 2^numStages. */
    [[nodiscard]] int getOversamplingFactor() const noexcept { return 1 << (int) stages.size(); }

private:
    /** One all-pass filter of a stage: the coefficients of its direct and delayed branches. */
    struct Filter
    {
        int direct = 0, delayed = 0;
        // Per section index n, the lanes' coefficients (direct, delayed, direct, delayed); the
        // delayed lanes hold 0 where that branch has no section n.
        std::array<std::array<float, 4>, maxSectionsPerBranch> lanes {};
    };

    /** State of one filter for one pair of channels: a register's worth per section index. */
    using PairState = std::array<std::array<float, 4>, maxSectionsPerBranch>;

    struct Stage
    {
        Filter up, down;
        std::vector<PairState> upState, downState;   // per channel pair
        std::vector<std::array<float, 4>> downDelay; // per pair: the delayed branch's last output
        juce::AudioBuffer<float> output;             // this stage's up-sampled block
    };

    using UpKernel = void (*) (const Filter&, PairState&, const float*, const float*, float*, float*, int) noexcept;
    using DownKernel = void (*) (const Filter&, PairState&, std::array<float, 4>&, const float*, const float*, float*,
                                 float*, int) noexcept;

    // The three stages of the eight-times factor in one pass.
    using ThreeUpKernel = void (*) (const Filter* const (&)[3], PairState* const (&)[3], const float*, const float*,
                                    float* const (&)[3][2], int) noexcept;
    using ThreeDownKernel = void (*) (const Filter* const (&)[3], PairState* const (&)[3],
                                      std::array<float, 4>* const (&)[3], float* const (&)[3][2], float*, float*, float,
                                      std::array<float, 3>* const (&)[2], int) noexcept;

    static UpKernel pickUp (const Filter&, bool stereo) noexcept;
    static DownKernel pickDown (const Filter&, bool stereo) noexcept;

    struct Kernels
    {
        UpKernel up[2] {}; // [one channel, two channels]
        DownKernel down[2] {};
    };

    void delayOutput (juce::dsp::AudioBlock<float>& block) noexcept;

    std::vector<Stage> stages;
    std::vector<Kernels> kernels; // per stage
    ThreeUpKernel threeUp[2] {};  // [one channel, two channels]; null where the stages are not the usual three
    ThreeDownKernel threeDown[2] {};
    bool delayInThreeDown = false; // the three-stage pass also applies the latency-rounding delay
    int channels = 0;
    int maximumBlock = 0;
    float latency = 0.0f;

    // The latency-rounding Thiran delay, as the framework's delay line computes it.
    float fractionalDelay = 0.0f;
    int delayWhole = 0;
    float delayFraction = 0.0f, thiranAlpha = 0.0f;
    std::vector<std::array<float, 3>> thiranHistory; // per channel: last two inputs, last output
};
