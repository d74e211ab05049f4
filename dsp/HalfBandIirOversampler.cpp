/*
 * Up- and down-samples audio by a factor of 2^stages through a cascade of 2x half-band polyphase
 * all-pass IIR stages, with the same design and latency arithmetic as the framework's oversampler.
 * prepare() designs each stage's up and down filters and copies every branch's section coefficient
 * into four-lane arrays. It then picks a templated kernel per branch shape and channel count, and
 * rounds the summed latency into a Thiran fractional delay. processSamplesUp() runs the stages
 * first to last, each filling its own buffer at twice the rate of the one before.
 * processSamplesDown() runs them last to first into the stage below or the output, then applies
 * the delay; prepare() must come first.
 */
#include "dsp/HalfBandIirOversampler.h"

#include "dsp/LatencyRounding.h"

#include <algorithm>
#include <cmath>
#include <cstddef>

#include <immintrin.h>

namespace
{
using Structure = juce::dsp::FilterDesign<float>::IIRPolyphaseAllpassStructure;

/** The framework's maximum-quality stage parameters: transition widths and stopband gains of
    stage n (the first stage's widths are halved, each later stage 10 dB less deep). */
struct StageDesign
{
    // Transition widths and stopband gains in dB for the up and the down filter of one stage.
    float widthUp, gainUp, widthDown, gainDown;
};

// For example n = 0 gives widths 0.05 and 0.06 with gains -90 and -75 dB; n = 2 gives 0.10 and
// 0.12 with -70 and -55 dB.
StageDesign designForStage (int n) noexcept
{
    const auto first = n == 0 ? 0.5f : 1.0f;
    return { 0.10f * first, -90.0f + 10.0f * (float) n, 0.12f * first, -75.0f + 10.0f * (float) n };
}

/** Group delay at DC of the two branches' sum, computed the framework's way: the branches
    multiplied out into one direct-form filter in float, its phase at a very low frequency. */
float latencyOf (Structure& structure)
{
    using Polynomial = juce::dsp::Polynomial<float>;
    // Each polynomial starts as the constant 1, so the section products below accumulate onto it.
    constexpr auto one = 1.0f;
    Polynomial numerator1 ({ one }), denominator1 ({ one }), numerator2 ({ one }), denominator2 ({ one });

    const auto multiply = [] (auto& path, Polynomial& numerator, Polynomial& denominator)
    {
        for (auto* section : path)
        {
            // Raw coefficients hold the numerator terms, then the denominator terms after the
            // implied leading 1, which is why each denominator polynomial is built with a leading
            // one.
            const auto* c = section->getRawCoefficients();

            if (section->getFilterOrder() == 1)
            {
                numerator = numerator.getProductWith (Polynomial ({ c[0], c[1] }));
                denominator = denominator.getProductWith (Polynomial ({ one, c[2] }));
            }
            else
            {
                numerator = numerator.getProductWith (Polynomial ({ c[0], c[1], c[2] }));
                denominator = denominator.getProductWith (Polynomial ({ one, c[3], c[4] }));
            }
        }
    };

    multiply (structure.directPath, numerator1, denominator1);
    multiply (structure.delayedPath, numerator2, denominator2);

    // Adds the two rational functions as N1/D1 + N2/D2 = (N1 D2 + N2 D1) / (D1 D2); any constant
    // gain on the sum would not change the phase used below.
    auto numerator = numerator1.getProductWith (denominator2).getSumWith (numerator2.getProductWith (denominator1));
    auto denominator = denominator1.getProductWith (denominator2);

    juce::dsp::IIR::Coefficients<float> coefficients;
    // Drops the coefficients a default-constructed object holds, so only the ones added below
    // remain.
    coefficients.coefficients.clear();
    // Normalises by the leading denominator term, so the stored denominator starts at its second
    // term with the first one implied as 1.
    const auto inversion = one / denominator[0];

    for (int i = 0; i <= numerator.getOrder(); ++i)
        coefficients.coefficients.add (numerator[i] * inversion);

    for (int i = 1; i <= denominator.getOrder(); ++i)
        coefficients.coefficients.add (denominator[i] * inversion);

    // Group delay is taken as minus the phase over 2 pi f at f = 0.0001 with a sample rate of 1,
    // so the result is in samples of the rate the filter runs at.
    return static_cast<float> (-(coefficients.getPhaseForFrequency (0.0001, 1.0))
                               / (0.0001 * juce::MathConstants<double>::twoPi));
}

} // namespace

//==============================================================================
namespace halfbandiir
{
namespace
{
#include "dsp/HalfBandIirLanes.h"
} // namespace
} // namespace halfbandiir

//==============================================================================
#define KORVALITH_IIR_KERNEL_CASES(kernel, stereo)                                                                     \
    switch (filter.direct * 8 + filter.delayed)                                                                        \
    {                                                                                                                  \
        case 8 + 0:                                                                                                    \
            return &halfbandiir::kernel<1, 0, stereo, Filter, PairState>;                                              \
        case 8 + 1:                                                                                                    \
            return &halfbandiir::kernel<1, 1, stereo, Filter, PairState>;                                              \
        case 16 + 1:                                                                                                   \
            return &halfbandiir::kernel<2, 1, stereo, Filter, PairState>;                                              \
        case 16 + 2:                                                                                                   \
            return &halfbandiir::kernel<2, 2, stereo, Filter, PairState>;                                              \
        case 24 + 2:                                                                                                   \
            return &halfbandiir::kernel<3, 2, stereo, Filter, PairState>;                                              \
        case 24 + 3:                                                                                                   \
            return &halfbandiir::kernel<3, 3, stereo, Filter, PairState>;                                              \
        case 32 + 3:                                                                                                   \
            return &halfbandiir::kernel<4, 3, stereo, Filter, PairState>;                                              \
        case 32 + 4:                                                                                                   \
            return &halfbandiir::kernel<4, 4, stereo, Filter, PairState>;                                              \
        default:                                                                                                       \
            return nullptr;                                                                                            \
    }

// The kernel key is direct * 8 + delayed, unique because delayed stays below 8; only the eight
// listed shapes, where delayed equals direct or direct - 1, get a kernel, and any other shape
// yields nullptr.
HalfBandIirOversampler::UpKernel HalfBandIirOversampler::pickUp (const Filter& filter, bool stereo) noexcept
{
    // Every case of the stereo switch returns, so the mono switch below is reached only when
    // stereo is false.
    if (stereo)
        KORVALITH_IIR_KERNEL_CASES (upsample, true)

    KORVALITH_IIR_KERNEL_CASES (upsample, false)
}

HalfBandIirOversampler::DownKernel HalfBandIirOversampler::pickDown (const Filter& filter, bool stereo) noexcept
{
    if (stereo)
        KORVALITH_IIR_KERNEL_CASES (downsample, true)

    KORVALITH_IIR_KERNEL_CASES (downsample, false)
}

#undef KORVALITH_IIR_KERNEL_CASES

//==============================================================================
void HalfBandIirOversampler::prepare (int numChannels, int numStages, int maximumBlockSize)
{
    channels = std::max (numChannels, 1);
    maximumBlock = std::max (maximumBlockSize, 1);
    stages.clear();
    // The stage count is clamped to 1 to 4, so the factor is 2, 4, 8 or 16.
    stages.resize ((size_t) juce::jlimit (1, 4, numStages));
    // One kernel set per stage, all null until chosen below.
    kernels.assign (stages.size(), {});

    // One state per channel pair, rounding up: 3 channels give 2 pairs, the second holding one
    // channel.
    const auto pairs = (size_t) (channels + 1) / 2;
    // Doubles with each stage, so stage n's buffer holds maximumBlock * 2^(n+1) samples per
    // channel.
    auto blockLength = maximumBlock;
    auto uncompensated = 0.0f;
    size_t order = 1;

    for (size_t n = 0; n < stages.size(); ++n)
    {
        auto& stage = stages[n];
        const auto design = designForStage ((int) n);
        auto stageLatency = 0.0f;

        // The up filter is handled before the down filter, which fixes the order of the float
        // latency sum.
        for (auto* filter : { &stage.up, &stage.down })
        {
            auto structure = juce::dsp::FilterDesign<float>::designIIRLowpassHalfBandPolyphaseAllpassMethod (
                filter == &stage.up ? design.widthUp : design.widthDown,
                filter == &stage.up ? design.gainUp : design.gainDown);

            // The framework sums the up and the down filter's latencies in float, up first.
            stageLatency += latencyOf (structure);

            // The delayed branch starts with the one-sample delay the polyphase split gives it.
            *filter = {};
            filter->direct = structure.directPath.size();
            // The delayed path's first entry is the split's delay, so it is not counted as a
            // section.
            filter->delayed = structure.delayedPath.size() - 1;
            // The kernels exist only for these shapes; a different design would make pickUp and
            // pickDown return nullptr.
            jassert (filter->direct <= maxSectionsPerBranch
                     && (filter->delayed == filter->direct || filter->delayed == filter->direct - 1));

            for (int i = 0; i < filter->direct; ++i)
            {
                // Each section's first raw coefficient is its alpha; both channels of a pair get
                // the same value, in lanes 0 and 2.
                const auto alpha = structure.directPath.getObjectPointer (i)->coefficients[0];
                filter->lanes[(size_t) i][0] = filter->lanes[(size_t) i][2] = alpha;
            }

            for (int i = 0; i < filter->delayed; ++i)
            {
                // Offset by one to skip the delayed path's leading delay entry; lanes 1 and 3 of
                // higher section indices stay at zero.
                const auto alpha = structure.delayedPath.getObjectPointer (i + 1)->coefficients[0];
                filter->lanes[(size_t) i][1] = filter->lanes[(size_t) i][3] = alpha;
            }
        }

        // Both the one-channel and the two-channel kernel are kept, since an odd channel count or
        // a narrower block leaves a pair with a single channel.
        for (const auto stereo : { false, true })
        {
            kernels[n].up[stereo ? 1 : 0] = pickUp (stage.up, stereo);
            kernels[n].down[stereo ? 1 : 0] = pickDown (stage.down, stereo);
        }

        stage.upState.assign (pairs, {});
        stage.downState.assign (pairs, {});
        stage.downDelay.assign (pairs, {});
        // Sized at this stage's output rate, twice its input length.
        stage.output.setSize (channels, 2 * blockLength);

        // The framework's latency sum, in its order and precision.
        order *= 2;
        // order is 2^(n+1), which converts the stage's latency from its own rate to base-rate
        // samples: stage 0's latency counts half, stage 1's a quarter.
        uncompensated += stageLatency / (float) order;
        blockLength *= 2;
    }

    const auto rounding = LatencyRounding::of (uncompensated);
    fractionalDelay = rounding.fractionalDelay;
    latency = rounding.latency;
    delayWhole = rounding.wholeDelay;
    delayFraction = rounding.fraction;
    // delayOutput keeps only the last two inputs, so it supports a whole delay of 0 or 1 sample.
    jassert (delayWhole <= 1);
    thiranAlpha = rounding.allPassCoefficient;

    // The eight-times factor's stages (as designed above) run in one pass.
    threeUp[0] = threeUp[1] = nullptr;
    // Cleared first, so the per-stage path is used unless the shapes below match.
    threeDown[0] = threeDown[1] = nullptr;
    const auto shapeIs = [] (const Filter& filter, int direct, int delayed)
    { return filter.direct == direct && filter.delayed == delayed; };

    // Only this exact set of shapes, the three-stage design, has a one-pass kernel; any other
    // stage count or shape uses the per-stage loop.
    if (stages.size() == 3 && shapeIs (stages[0].up, 4, 3) && shapeIs (stages[1].up, 3, 2)
        && shapeIs (stages[2].up, 2, 2) && shapeIs (stages[0].down, 3, 3) && shapeIs (stages[1].down, 2, 2)
        && shapeIs (stages[2].down, 2, 1))
    {
        using One = halfbandiir::EightTimes<halfbandiir::Lanes<halfbandiir::SseRegister, 1>, 1>;
        // Index 0 handles a single channel and index 1 a pair.
        threeUp[0] = One::up<false, UpPass>;
        threeUp[1] = One::up<true, UpPass>;
        // The delay is folded into the one-pass down kernel only for a purely fractional delay
        // with a non-zero fraction; otherwise finishOnePassDown() applies it afterwards.
        delayInThreeDown = fractionalDelay > 0.0f && delayWhole == 0 && delayFraction != 0.0f;

        if (delayInThreeDown)
        {
            threeDown[0] = One::down<false, true, DownPass>;
            threeDown[1] = One::down<true, true, DownPass>;
        }
        else
        {
            threeDown[0] = One::down<false, false, DownPass>;
            threeDown[1] = One::down<true, false, DownPass>;
        }
    }

    thiranHistory.assign ((size_t) channels, {});
    // Leaves every state, delay history and stage buffer at zero after preparing.
    reset();
}

void HalfBandIirOversampler::reset() noexcept
{
    for (auto& stage : stages)
    {
        // Zeroing the buffers matters because later stages read every prepared channel, including
        // ones the first stage did not write in a block.
        std::fill (stage.upState.begin(), stage.upState.end(), PairState {});
        std::fill (stage.downState.begin(), stage.downState.end(), PairState {});
        std::fill (stage.downDelay.begin(), stage.downDelay.end(), std::array<float, 4> {});
        stage.output.clear();
    }

    std::fill (thiranHistory.begin(), thiranHistory.end(), std::array<float, 3> {});
}

//==============================================================================
bool HalfBandIirOversampler::upsamplesInOnePass (const juce::dsp::AudioBlock<const float>& input) const noexcept
{
    // The one-pass form needs every channel: otherwise the later stages run channels the first did not.
    return threeUp[1] != nullptr && (int) input.getNumChannels() >= channels;
}

bool HalfBandIirOversampler::downsamplesInOnePass (const juce::dsp::AudioBlock<float>& output) const noexcept
{
    // Same condition as upsamplesInOnePass(), for the output block.
    return threeDown[1] != nullptr && (int) output.getNumChannels() >= channels;
}

HalfBandIirOversampler::UpPass HalfBandIirOversampler::upPass (const juce::dsp::AudioBlock<const float>& input,
                                                               int firstChannel) noexcept
{
    // The last pair of an odd channel count is single-channel, and its second pointers stay null.
    const auto stereo = firstChannel + 1 < channels;
    const auto pair = (size_t) firstChannel / 2;
    UpPass pass {};

    // Exactly three stages, as this is only called when the one-pass kernels were set, which needs
    // three stages.
    for (size_t n = 0; n < 3; ++n)
    {
        pass.filters[n] = &stages[n].up;
        pass.states[n] = &stages[n].upState[pair];
        pass.buffers[n][0] = stages[n].output.getWritePointer (firstChannel);
        pass.buffers[n][1] = stereo ? stages[n].output.getWritePointer (firstChannel + 1) : nullptr;
    }

    pass.input[0] = input.getChannelPointer ((size_t) firstChannel);
    pass.input[1] = stereo ? input.getChannelPointer ((size_t) firstChannel + 1) : nullptr;
    return pass;
}

HalfBandIirOversampler::DownPass HalfBandIirOversampler::downPass (juce::dsp::AudioBlock<float>& output,
                                                                   int firstChannel) noexcept
{
    const auto stereo = firstChannel + 1 < channels;
    const auto pair = (size_t) firstChannel / 2;
    DownPass pass {};

    for (size_t n = 0; n < 3; ++n)
    {
        pass.filters[n] = &stages[n].down;
        pass.states[n] = &stages[n].downState[pair];
        pass.delayed[n] = &stages[n].downDelay[pair];
        pass.buffers[n][0] = stages[n].output.getWritePointer (firstChannel);
        pass.buffers[n][1] = stereo ? stages[n].output.getWritePointer (firstChannel + 1) : nullptr;
    }

    pass.output[0] = output.getChannelPointer ((size_t) firstChannel);
    pass.output[1] = stereo ? output.getChannelPointer ((size_t) firstChannel + 1) : nullptr;
    pass.thiranAlpha = thiranAlpha;
    // Thiran history is per channel, not per pair, because the delay runs on each output channel
    // separately.
    pass.thiranHistory[0] = &thiranHistory[(size_t) firstChannel];
    pass.thiranHistory[1] = stereo ? &thiranHistory[(size_t) firstChannel + 1] : nullptr;
    return pass;
}

// Shifting by the stage count gives the oversampled length: with 3 stages, 64 base samples give
// 512.
juce::dsp::AudioBlock<float> HalfBandIirOversampler::upsampledBlock (int baseLength) noexcept
{
    // Every prepared channel, as the framework hands it out.
    return juce::dsp::AudioBlock<float> (stages.back().output).getSubBlock (0, (size_t) baseLength << stages.size());
}

void HalfBandIirOversampler::finishOnePassDown (juce::dsp::AudioBlock<float>& output, int baseLength) noexcept
{
    // Skipped when the one-pass kernel already applied the delay or when there is no fractional
    // delay.
    if (! delayInThreeDown && fractionalDelay > 0.0f)
    {
        // The one-pass route requires at least the prepared channel count, so the first channels
        // of the output get the delay.
        auto block = output.getSubsetChannelBlock (0, (size_t) channels).getSubBlock (0, (size_t) baseLength);
        delayOutput (block);
    }
}

//==============================================================================
juce::dsp::AudioBlock<float>
HalfBandIirOversampler::processSamplesUp (const juce::dsp::AudioBlock<const float>& inputBlock) noexcept
{
    // Empty only before prepare() has run.
    if (stages.empty())
        return {};

    // Input longer than the prepared block size is processed only up to maximumBlock samples.
    const auto baseLength = baseLengthOf (inputBlock.getNumSamples());

    if (upsamplesInOnePass (inputBlock))
    {
        for (int c = 0; c < channels; c += 2)
        {
            const auto pass = upPass (inputBlock, c);
            // The two-channel kernel is used unless c is the final odd channel.
            threeUp[c + 1 < channels ? 1 : 0](&pass, baseLength);
        }

        return upsampledBlock (baseLength);
    }

    // Input length of the current stage; it doubles after each one.
    auto length = baseLength;

    for (size_t n = 0; n < stages.size(); ++n)
    {
        auto& stage = stages[n];
        // As in the framework, the first stage runs the input's channels, the later ones every
        // prepared channel of the stage before.
        const auto numChannels = n == 0 ? std::min ((int) inputBlock.getNumChannels(), channels) : channels;

        for (int c = 0; c < numChannels; c += 2)
        {
            const auto stereo = c + 1 < numChannels;
            // Stage 0 reads the caller's input; every later stage reads the buffer of the stage
            // before.
            const auto source = [&] (int channel) {
                return n == 0 ? inputBlock.getChannelPointer ((size_t) channel)
                              : stages[n - 1].output.getReadPointer (channel);
            };

            // Pairs start at even channels, so c / 2 picks that pair's state.
            kernels[n].up[stereo ? 1 : 0](stage.up, stage.upState[(size_t) c / 2], source (c),
                                          stereo ? source (c + 1) : nullptr, stage.output.getWritePointer (c),
                                          stereo ? stage.output.getWritePointer (c + 1) : nullptr, length);
        }

        length *= 2;
    }

    return upsampledBlock (baseLength);
}

void HalfBandIirOversampler::processSamplesDown (juce::dsp::AudioBlock<float>& outputBlock) noexcept
{
    if (stages.empty())
        return;

    // Channels beyond the prepared count are left untouched.
    const auto outputChannels = std::min ((int) outputBlock.getNumChannels(), channels);
    const auto baseLength = baseLengthOf (outputBlock.getNumSamples());

    if (downsamplesInOnePass (outputBlock))
    {
        for (int c = 0; c < channels; c += 2)
        {
            const auto pass = downPass (outputBlock, c);
            threeDown[c + 1 < channels ? 1 : 0](&pass, baseLength);
        }

        finishOnePassDown (outputBlock, baseLength);
        return;
    }

    // Each stage reads the up-sampled block of its own rate and writes into the buffer of the
    // stage below, as the framework does; the first stage writes the output.
    for (auto n = (int) stages.size() - 1; n >= 0; --n)
    {
        auto& stage = stages[(size_t) n];
        // Stage n writes 2^n base-rate lengths: with 3 stages and 64 samples, stage 2 writes 256,
        // stage 1 128 and stage 0 64, each reading twice that from its own buffer.
        const auto outputLength = baseLength << n;
        // As in the framework, the stages above the first run every prepared channel.
        const auto numChannels = n == 0 ? outputChannels : channels;

        for (int c = 0; c < numChannels; c += 2)
        {
            const auto stereo = c + 1 < numChannels;
            const auto target = [&] (int channel)
            {
                return n == 0 ? outputBlock.getChannelPointer ((size_t) channel)
                              : stages[(size_t) n - 1].output.getWritePointer (channel);
            };

            kernels[(size_t) n].down[stereo ? 1 : 0](stage.down, stage.downState[(size_t) c / 2],
                                                     stage.downDelay[(size_t) c / 2], stage.output.getReadPointer (c),
                                                     stereo ? stage.output.getReadPointer (c + 1) : nullptr, target (c),
                                                     stereo ? target (c + 1) : nullptr, outputLength);
        }
    }

    // Applied only to the channels and samples the first stage wrote.
    if (fractionalDelay > 0.0f)
    {
        auto block =
            outputBlock.getSubsetChannelBlock (0, (size_t) outputChannels).getSubBlock (0, (size_t) baseLength);
        delayOutput (block);
    }
}

void HalfBandIirOversampler::delayOutput (juce::dsp::AudioBlock<float>& block) noexcept
{
    // The framework's Thiran delay line: output = x[n - w - 1] + alpha (x[n - w] - previous output).
    for (size_t c = 0; c < block.getNumChannels(); ++c)
    {
        auto* samples = block.getChannelPointer (c);
        auto& history = thiranHistory[c];
        // History is loaded into locals and written back at the end, so the delay runs on without
        // a break across blocks.
        auto x1 = history[0], x2 = history[1], v = history[2];

        for (size_t i = 0; i < block.getNumSamples(); ++i)
        {
            const auto x0 = samples[i];
            // With a whole delay of 0 the current and previous inputs are used; with 1 both shift
            // back one sample.
            const auto value1 = delayWhole == 0 ? x0 : x1;
            const auto value2 = delayWhole == 0 ? x1 : x2;
            // A zero fraction gives a pure whole-sample delay: for delayWhole = 1 the output is
            // just the previous input.
            v = delayFraction == 0 ? value1 : value2 + thiranAlpha * (value1 - v);
            samples[i] = v;
            x2 = x1;
            x1 = x0;
        }

        history = { x1, x2, v };
    }
}
