#include "dsp/HalfBandFirOversampler.h"

#include "dsp/LatencyRounding.h"

#include <algorithm>
#include <cmath>

#include <immintrin.h>

namespace
{
/** The even-branch sums of outputs newest[0] to newest[8 * U - 1] in U registers of eight lanes,
    each lane summing the taps in ascending order (U independent chains keep the adder busy). */
template<int U>
__attribute__ ((target ("avx2"), always_inline)) inline void
evenBranchAvx2 (const float* newest, const float* taps, int numTaps, int halfLength, __m256 (&sum)[(size_t) U]) noexcept
{
    for (int u = 0; u < U; ++u)
        sum[u] = _mm256_setzero_ps();

    for (int k = 0; k < halfLength; k += 2)
    {
        const auto* older = newest - (numTaps - 1 - k) / 2;
        const auto* newer = newest - k / 2;
        const auto tap = _mm256_set1_ps (taps[k]);

        for (int u = 0; u < U; ++u)
            sum[u] = _mm256_add_ps (
                sum[u],
                _mm256_mul_ps (_mm256_add_ps (_mm256_loadu_ps (older + 8 * u), _mm256_loadu_ps (newer + 8 * u)), tap));
    }
}

/** Up-sampling outputs from newest[0] on, in steps of 8 * U inputs; returns the inputs done. */
template<int U>
__attribute__ ((target ("avx2"))) int upsampleAvx2 (const float* newest, const float* taps, int numTaps, int halfLength,
                                                    int centreLag, int numSamples, float* output) noexcept
{
    const auto centre = _mm256_set1_ps (taps[halfLength]);
    int i = 0;

    for (; i + 8 * U <= numSamples; i += 8 * U)
    {
        __m256 sum[(size_t) U];
        evenBranchAvx2<U> (newest + i, taps, numTaps, halfLength, sum);

        for (int u = 0; u < U; ++u)
        {
            const auto odd = _mm256_mul_ps (_mm256_loadu_ps (newest + i + 8 * u - centreLag), centre);
            const auto low = _mm256_unpacklo_ps (sum[u], odd);  // pairs 0, 1 | 4, 5
            const auto high = _mm256_unpackhi_ps (sum[u], odd); // pairs 2, 3 | 6, 7
            _mm256_storeu_ps (output + 2 * (i + 8 * u), _mm256_permute2f128_ps (low, high, 0x20));
            _mm256_storeu_ps (output + 2 * (i + 8 * u) + 8, _mm256_permute2f128_ps (low, high, 0x31));
        }
    }

    return i;
}

/** Down-sampling outputs from newestEven[0] on, in steps of 8 * U; returns the outputs done. */
template<int U>
__attribute__ ((target ("avx2"))) int downsampleAvx2 (const float* newestEven, const float* odd, const float* taps,
                                                      int numTaps, int halfLength, int numSamples,
                                                      float* output) noexcept
{
    const auto centre = _mm256_set1_ps (taps[halfLength]);
    int i = 0;

    for (; i + 8 * U <= numSamples; i += 8 * U)
    {
        __m256 sum[(size_t) U];
        evenBranchAvx2<U> (newestEven + i, taps, numTaps, halfLength, sum);

        for (int u = 0; u < U; ++u)
            _mm256_storeu_ps (output + i + 8 * u,
                              _mm256_add_ps (sum[u], _mm256_mul_ps (_mm256_loadu_ps (odd + i + 8 * u), centre)));
    }

    return i;
}

bool processorHasAvx2() noexcept
{
    __builtin_cpu_init();
    return __builtin_cpu_supports ("avx2");
}

const bool hasAvx2 = processorHasAvx2();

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

    // The framework's Thiran all-pass for the latency's fraction: the delay is below 1.618, so its
    // whole part is 0.
    const auto rounding = LatencyRounding::of (uncompensated);
    fractionalDelay = rounding.fractionalDelay;
    latency = rounding.latency;
    jassert (rounding.wholeDelay == 0);
    allPassCoefficient = rounding.allPassCoefficient;
    allPassState.assign ((size_t) channels, {});
    wide = hasAvx2 && ! baselineOnly;
    reset();
}

void HalfBandFirOversampler::useBaselineKernels (bool shouldUseBaselineOnly) noexcept
{
    baselineOnly = shouldUseBaselineOnly;
    wide = hasAvx2 && ! baselineOnly;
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

    std::fill (allPassState.begin(), allPassState.end(), AllPassState {});
    lastBlockLength = 0;
}

//==============================================================================
void HalfBandFirOversampler::upsample (const Stage& stage, std::vector<float>& history, const float* input,
                                       int numSamples, float* output, bool wide) noexcept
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

    if (wide)
    {
        i = upsampleAvx2<4> (work + H, taps, filter.numTaps, filter.halfLength, centreLag, numSamples, output);
        i += upsampleAvx2<1> (work + H + i, taps, filter.numTaps, filter.halfLength, centreLag, numSamples - i,
                              output + 2 * i);
    }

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
                                         const float* input, int numSamples, float* output, bool wide) noexcept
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

    if (wide)
    {
        i = downsampleAvx2<4> (evenWork + H, oddWork, taps, filter.numTaps, filter.halfLength, numSamples, output);
        i += downsampleAvx2<1> (evenWork + H + i, oddWork + i, taps, filter.numTaps, filter.halfLength, numSamples - i,
                                output + i);
    }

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
            upsample (stage, stage.upHistory[(size_t) c], source, length, stage.output.getWritePointer (c), wide);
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
                        outputLength, target, wide);
        }
    }

    if (fractionalDelay > 0.0f)
    {
        // y[n] = x[n - 1] + a (x[n] - y[n - 1]) in the framework's operation order; two channels
        // per loop so that their recursions overlap.
        const auto a = allPassCoefficient;
        int c = 0;

        for (; c + 2 <= numChannels; c += 2)
        {
            auto& s0 = allPassState[(size_t) c];
            auto& s1 = allPassState[(size_t) c + 1];
            auto* x0 = outputBlock.getChannelPointer ((size_t) c);
            auto* x1 = outputBlock.getChannelPointer ((size_t) c + 1);

            for (int i = 0; i < baseLength; ++i)
            {
                const auto in0 = x0[i];
                const auto in1 = x1[i];
                s0.output = s0.input + a * (in0 - s0.output);
                s1.output = s1.input + a * (in1 - s1.output);
                s0.input = in0;
                s1.input = in1;
                x0[i] = s0.output;
                x1[i] = s1.output;
            }
        }

        for (; c < numChannels; ++c)
        {
            auto& state = allPassState[(size_t) c];
            auto* x = outputBlock.getChannelPointer ((size_t) c);

            for (int i = 0; i < baseLength; ++i)
            {
                const auto in = x[i];
                state.output = state.input + a * (in - state.output);
                state.input = in;
                x[i] = state.output;
            }
        }
    }
}
