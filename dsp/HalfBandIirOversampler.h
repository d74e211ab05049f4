#pragma once

#include <juce_dsp/juce_dsp.h>

#include <algorithm>
#include <array>
#include <cstddef>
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

    /**
        Up-samples the blocks of count oversamplers: the same, bit for bit, as calling
        group[i]->processSamplesUp (inputs[i]) and keeping the result in upsampled[i] for each i.
        Oversamplers of eight times whose blocks have every prepared channel run side by side in
        the lanes of one (or a few) registers, up to four at a time, when they have as many channels
        and blocks as long as each other, so that their recursions overlap; any other runs alone.
        Audio thread; no allocation.
    */
    static void processSamplesUpGroup (HalfBandIirOversampler* const* group,
                                       const juce::dsp::AudioBlock<const float>* inputs,
                                       juce::dsp::AudioBlock<float>* upsampled, int count) noexcept;

    /**
        Down-samples the blocks of count oversamplers, as group[i]->processSamplesDown (outputs[i])
        for each i, bit for bit, side by side where processSamplesUpGroup() can. Audio thread; no
        allocation.
    */
    static void processSamplesDownGroup (HalfBandIirOversampler* const* group, juce::dsp::AudioBlock<float>* outputs,
                                         int count) noexcept;

    /** The routines the grouped calls run: several SSE registers side by side (every x86-64
        processor), two oversamplers per AVX2 register, or four per AVX-512 register. */
    enum class GroupKernels
    {
        sse2,
        avx2,
        avx512
    };

    /** Makes the grouped calls run the widest routines this processor has, but no wider than
        widest (for tests of the narrower ones); returns the routines chosen. At start-up the widest
        run. Not while another thread runs a grouped call. */
    static GroupKernels limitGroupKernels (GroupKernels widest) noexcept;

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

    /** One channel pair's share of the one-pass eight-times up-sampling: coefficients, states, input
        and the three stages' buffers. */
    struct UpPass
    {
        const Filter* filters[3];
        PairState* states[3];
        const float* input[2];
        float* buffers[3][2];
    };

    /** One channel pair's share of the one-pass eight-times down-sampling, with the latency delay. */
    struct DownPass
    {
        const Filter* filters[3];
        PairState* states[3];
        std::array<float, 4>* delayed[3];
        float* buffers[3][2];
        float* output[2];
        float thiranAlpha;
        std::array<float, 3>* thiranHistory[2];
    };

    // The three stages of the eight-times factor in one pass, for one channel pair.
    using ThreeUpKernel = void (*) (const UpPass*, int numSamples) noexcept;
    using ThreeDownKernel = void (*) (const DownPass*, int numSamples) noexcept;

    /** The grouped calls' routines (HalfBandIirGroup.cpp). */
    struct Group;

    static UpKernel pickUp (const Filter&, bool stereo) noexcept;
    static DownKernel pickDown (const Filter&, bool stereo) noexcept;

    struct Kernels
    {
        UpKernel up[2] {}; // [one channel, two channels]
        DownKernel down[2] {};
    };

    [[nodiscard]] int baseLengthOf (std::size_t numSamples) const noexcept
    {
        return (int) std::min (numSamples, (std::size_t) maximumBlock);
    }

    /** True when processSamplesUp() runs this block in one pass (eight times, every channel). */
    [[nodiscard]] bool upsamplesInOnePass (const juce::dsp::AudioBlock<const float>& input) const noexcept;

    /** True when processSamplesDown() runs this block in one pass (eight times, every channel). */
    [[nodiscard]] bool downsamplesInOnePass (const juce::dsp::AudioBlock<float>& output) const noexcept;

    UpPass upPass (const juce::dsp::AudioBlock<const float>& input, int firstChannel) noexcept;
    DownPass downPass (juce::dsp::AudioBlock<float>& output, int firstChannel) noexcept;

    /** The last stage's buffer: every prepared channel, 2^stages times baseLength samples. */
    juce::dsp::AudioBlock<float> upsampledBlock (int baseLength) noexcept;

    /** The latency delay where the one-pass down-sampling did not apply it. */
    void finishOnePassDown (juce::dsp::AudioBlock<float>& output, int baseLength) noexcept;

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
