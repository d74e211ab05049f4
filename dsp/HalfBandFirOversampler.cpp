#include "dsp/HalfBandFirOversampler.h"

#include <algorithm>
#include <cmath>

#include <emmintrin.h>

namespace
{
/** The framework's maximum-quality stage parameters: transition widths and stopband gains of
    stage n (the first stage's widths are halved, each later stage 10 dB less deep). */
struct StageDesign
{
    float widthUp, gainUp, widthDown, gainDown;
};

StageDesign designForStage (int n) noexcept
{
    const auto first = n == 0 ? 0.5f : 1.0f;
    return { 0.10f * first, -90.0f + 10.0f * (float) n, 0.12f * first, -75.0f + 10.0f * (float) n };
}

std::vector<float> designTaps (float width, float gainDb)
{
    const auto coefficients = juce::dsp::FilterDesign<float>::designFIRLowpassHalfBandEquirippleMethod (width, gainDb);
    const auto* raw = coefficients->getRawCoefficients();
    return { raw, raw + coefficients->getFilterOrder() + 1 };
}
} // namespace

void HalfBandFirOversampler::prepare (int numChannels, int numStages, int maximumBlockSize)
{
    channels = std::max (numChannels, 1);
    maximumBlock = std::max (maximumBlockSize, 1);
    stages.clear();
    stages.resize ((size_t) juce::jlimit (1, 4, numStages));

    auto blockLength = maximumBlock;
    auto uncompensated = 0.0f;
    size_t order = 1;

    for (size_t n = 0; n < stages.size(); ++n)
    {
        auto& stage = stages[n];
        const auto design = designForStage ((int) n);

        for (auto* filter : { &stage.up, &stage.down })
        {
            filter->taps = filter == &stage.up ? designTaps (design.widthUp, design.gainUp)
                                               : designTaps (design.widthDown, design.gainDown);
            filter->numTaps = (int) filter->taps.size();
            filter->halfLength = filter->numTaps / 2;
            filter->historyLength = (filter->numTaps - 1) / 2;

            // The polyphase split relies on the half-band layout: an odd length whose centre
            // tap has an odd index, so that the even branch and the centre never overlap.
            jassert (filter->numTaps % 2 == 1 && filter->halfLength % 2 == 1);
        }

        stage.oddDelay = stage.down.halfLength / 2 + 1;
        stage.upHistory.assign ((size_t) channels,
                                std::vector<float> ((size_t) (stage.up.historyLength + blockLength), 0.0f));
        stage.downEven.assign ((size_t) channels,
                               std::vector<float> ((size_t) (stage.down.historyLength + blockLength), 0.0f));
        stage.downOdd.assign ((size_t) channels, std::vector<float> ((size_t) (stage.oddDelay + blockLength), 0.0f));
        stage.output.setSize (channels, 2 * blockLength);

        // The framework's latency sum, in its order and precision.
        order *= 2;
        const auto stageLatency = (float) (stage.up.numTaps - 1 + stage.down.numTaps - 1) * 0.5f;
        uncompensated += stageLatency / (float) order;
        blockLength *= 2;
    }

    fractionalDelay = 1.0f - (uncompensated - std::floor (uncompensated));

    if (fractionalDelay == 1.0f)
        fractionalDelay = 0.0f;
    else if (fractionalDelay < 0.618f)
        fractionalDelay += 1.0f;

    latency = uncompensated + fractionalDelay;
    delay.prepare ({ 0.0, (juce::uint32) maximumBlock, (juce::uint32) channels });
    delay.setDelay (fractionalDelay);
    reset();
}

void HalfBandFirOversampler::reset() noexcept
{
    for (auto& stage : stages)
    {
        for (auto* histories : { &stage.upHistory, &stage.downEven, &stage.downOdd })
            for (auto& history : *histories)
                std::fill (history.begin(), history.end(), 0.0f);

        stage.output.clear();
    }

    delay.reset();
    lastBlockLength = 0;
}

//==============================================================================
void HalfBandFirOversampler::upsample (const Stage& stage, std::vector<float>& history, const float* input,
                                       int numSamples, float* output) noexcept
{
    const auto& filter = stage.up;
    const auto H = filter.historyLength;
    const auto* taps = filter.taps.data();
    const auto centre = taps[filter.halfLength];
    // The centre branch reads the input (N - 1 - (N / 2 + 1)) / 2 samples back.
    const auto centreLag = (filter.numTaps - 1 - (filter.halfLength + 1)) / 2;
    auto* work = history.data();

    // The framework feeds the filter twice the input.
    for (int i = 0; i < numSamples; ++i)
        work[H + i] = 2 * input[i];

    // Output pair i: the even branch sums tap k (k even, below the centre) times the input
    // (N - 1 - k) / 2 and k / 2 samples back, in ascending k; the odd output is the centre tap.
    int i = 0;

    for (; i + 4 <= numSamples; i += 4)
    {
        const auto* newest = work + H + i;
        auto sum = _mm_setzero_ps();

        for (int k = 0; k < filter.halfLength; k += 2)
        {
            const auto older = _mm_loadu_ps (newest - (filter.numTaps - 1 - k) / 2);
            const auto newer = _mm_loadu_ps (newest - k / 2);
            sum = _mm_add_ps (sum, _mm_mul_ps (_mm_add_ps (older, newer), _mm_set1_ps (taps[k])));
        }

        const auto odd = _mm_mul_ps (_mm_loadu_ps (newest - centreLag), _mm_set1_ps (centre));
        _mm_storeu_ps (output + 2 * i, _mm_unpacklo_ps (sum, odd));
        _mm_storeu_ps (output + 2 * i + 4, _mm_unpackhi_ps (sum, odd));
    }

    for (; i < numSamples; ++i)
    {
        const auto* newest = work + H + i;
        auto sum = 0.0f;

        for (int k = 0; k < filter.halfLength; k += 2)
            sum += (newest[-(filter.numTaps - 1 - k) / 2] + newest[-k / 2]) * taps[k];

        output[2 * i] = sum;
        output[2 * i + 1] = newest[-centreLag] * centre;
    }

    // Keep the last H inputs for the next block.
    std::copy (work + numSamples, work + numSamples + H, work);
}

void HalfBandFirOversampler::downsample (const Stage& stage, std::vector<float>& even, std::vector<float>& odd,
                                         const float* input, int numSamples, float* output) noexcept
{
    const auto& filter = stage.down;
    const auto H = filter.historyLength;
    const auto D = stage.oddDelay;
    const auto* taps = filter.taps.data();
    const auto centre = taps[filter.halfLength];
    auto* evenWork = even.data();
    auto* oddWork = odd.data();

    for (int i = 0; i < numSamples; ++i)
    {
        evenWork[H + i] = input[2 * i];
        oddWork[D + i] = input[2 * i + 1];
    }

    // Output i: the even branch over the even samples (tap k times the samples (N - 1 - k) / 2
    // and k / 2 back, ascending k), then the centre tap times the odd sample D back.
    int i = 0;

    for (; i + 4 <= numSamples; i += 4)
    {
        const auto* newest = evenWork + H + i;
        auto sum = _mm_setzero_ps();

        for (int k = 0; k < filter.halfLength; k += 2)
        {
            const auto older = _mm_loadu_ps (newest - (filter.numTaps - 1 - k) / 2);
            const auto newer = _mm_loadu_ps (newest - k / 2);
            sum = _mm_add_ps (sum, _mm_mul_ps (_mm_add_ps (older, newer), _mm_set1_ps (taps[k])));
        }

        sum = _mm_add_ps (sum, _mm_mul_ps (_mm_loadu_ps (oddWork + i), _mm_set1_ps (centre)));
        _mm_storeu_ps (output + i, sum);
    }

    for (; i < numSamples; ++i)
    {
        const auto* newest = evenWork + H + i;
        auto sum = 0.0f;

        for (int k = 0; k < filter.halfLength; k += 2)
            sum += (newest[-(filter.numTaps - 1 - k) / 2] + newest[-k / 2]) * taps[k];

        output[i] = sum + oddWork[i] * centre;
    }

    std::copy (evenWork + numSamples, evenWork + numSamples + H, evenWork);
    std::copy (oddWork + numSamples, oddWork + numSamples + D, oddWork);
}

//==============================================================================
juce::dsp::AudioBlock<float>
HalfBandFirOversampler::processSamplesUp (const juce::dsp::AudioBlock<const float>& inputBlock) noexcept
{
    if (stages.empty())
        return {};

    const auto numChannels = std::min ((int) inputBlock.getNumChannels(), channels);
    auto length = std::min ((int) inputBlock.getNumSamples(), maximumBlock);
    lastBlockLength = length;

    for (size_t n = 0; n < stages.size(); ++n)
    {
        auto& stage = stages[n];

        for (int c = 0; c < numChannels; ++c)
        {
            const auto* source =
                n == 0 ? inputBlock.getChannelPointer ((size_t) c) : stages[n - 1].output.getReadPointer (c);
            upsample (stage, stage.upHistory[(size_t) c], source, length, stage.output.getWritePointer (c));
        }

        length *= 2;
    }

    return juce::dsp::AudioBlock<float> (stages.back().output)
        .getSubsetChannelBlock (0, (size_t) numChannels)
        .getSubBlock (0, (size_t) length);
}

void HalfBandFirOversampler::processSamplesDown (juce::dsp::AudioBlock<float>& outputBlock) noexcept
{
    if (stages.empty())
        return;

    const auto numChannels = std::min ((int) outputBlock.getNumChannels(), channels);
    const auto baseLength = std::min ((int) outputBlock.getNumSamples(), maximumBlock);

    // Each stage reads the up-sampled block of its own rate and writes into the buffer of the
    // stage below, as the framework does; the first stage writes the output.
    for (auto n = (int) stages.size() - 1; n >= 0; --n)
    {
        auto& stage = stages[(size_t) n];
        const auto outputLength = baseLength << n;

        for (int c = 0; c < numChannels; ++c)
        {
            auto* target =
                n == 0 ? outputBlock.getChannelPointer ((size_t) c) : stages[(size_t) n - 1].output.getWritePointer (c);
            downsample (stage, stage.downEven[(size_t) c], stage.downOdd[(size_t) c], stage.output.getReadPointer (c),
                        outputLength, target);
        }
    }

    if (fractionalDelay > 0.0f)
    {
        auto block = outputBlock.getSubsetChannelBlock (0, (size_t) numChannels).getSubBlock (0, (size_t) baseLength);
        delay.process (juce::dsp::ProcessContextReplacing<float> (block));
    }
}
