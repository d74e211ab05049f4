#include "dsp/LinearPhaseCrossover.h"

#include <algorithm>

#if defined(__SSE2__)
#include <emmintrin.h>
#include <immintrin.h>
#endif

namespace
{
constexpr int kOrderTable[] = { 64, 128, 254, 382, 510 };
constexpr int kHistoryLength = LinearPhaseCrossover::maxTaps - 1;
/** The alignment delays never exceed half the longest kernel. */
constexpr int kMaxAlignment = LinearPhaseCrossover::maxTaps / 2;
constexpr float kMinimumSplit = 20.0f;
constexpr float kMinimumSplitDistance = 10.0f;
#if defined(__SSE2__)
//==============================================================================
// The filter loop. Output t is centre tap x x (t - pairs), then plus tap j x (x (t - j) + x (t - last + j))
// for j = 0, 1, ... in that order: every output in its own vector lane, whatever the vector width,
// so the result is the same to the bit on every path. Many outputs at once keep enough
// independent sums in flight to hide the latency of the additions; two kernels of one length
// share the loads and the folded pairs.

/** Outputs t .. t + 4 numVectors - 1 of numKernels kernels of one length, in SSE2 registers. */
template<size_t numVectors, size_t numKernels>
inline void filterGroup (const float* const* taps, const float* centreTaps, int pairs, int last, const float* x,
                         float* const* outputs, int t) noexcept
{
    __m128 sums[numKernels][numVectors];

    for (size_t k = 0; k < numKernels; ++k)
    {
        const __m128 centre = _mm_set1_ps (centreTaps[k]);

        for (size_t v = 0; v < numVectors; ++v)
            sums[k][v] = _mm_mul_ps (centre, _mm_loadu_ps (x + t - pairs + 4 * v));
    }

    for (int j = 0; j < pairs; ++j)
    {
        __m128 tap[numKernels];

        for (size_t k = 0; k < numKernels; ++k)
            tap[k] = _mm_set1_ps (taps[k][j]);

        const float* newer = x + t - j;
        const float* older = x + t - last + j;

        for (size_t v = 0; v < numVectors; ++v)
        {
            const __m128 folded = _mm_add_ps (_mm_loadu_ps (newer + 4 * v), _mm_loadu_ps (older + 4 * v));

            for (size_t k = 0; k < numKernels; ++k)
                sums[k][v] = _mm_add_ps (sums[k][v], _mm_mul_ps (tap[k], folded));
        }
    }

    for (size_t k = 0; k < numKernels; ++k)
        for (size_t v = 0; v < numVectors; ++v)
            _mm_storeu_ps (outputs[k] + t + 4 * v, sums[k][v]);
}

/** As filterGroup() with 8 outputs per register (no fused multiply-add: the same bits as SSE2). */
template<size_t numVectors, size_t numKernels>
__attribute__ ((target ("avx2"))) inline void filterGroupAvx2 (const float* const* taps, const float* centreTaps,
                                                               int pairs, int last, const float* x,
                                                               float* const* outputs, int t) noexcept
{
    __m256 sums[numKernels][numVectors];

    for (size_t k = 0; k < numKernels; ++k)
    {
        const __m256 centre = _mm256_set1_ps (centreTaps[k]);

        for (size_t v = 0; v < numVectors; ++v)
            sums[k][v] = _mm256_mul_ps (centre, _mm256_loadu_ps (x + t - pairs + 8 * v));
    }

    for (int j = 0; j < pairs; ++j)
    {
        __m256 tap[numKernels];

        for (size_t k = 0; k < numKernels; ++k)
            tap[k] = _mm256_set1_ps (taps[k][j]);

        const float* newer = x + t - j;
        const float* older = x + t - last + j;

        for (size_t v = 0; v < numVectors; ++v)
        {
            const __m256 folded = _mm256_add_ps (_mm256_loadu_ps (newer + 8 * v), _mm256_loadu_ps (older + 8 * v));

            for (size_t k = 0; k < numKernels; ++k)
                sums[k][v] = _mm256_add_ps (sums[k][v], _mm256_mul_ps (tap[k], folded));
        }
    }

    for (size_t k = 0; k < numKernels; ++k)
        for (size_t v = 0; v < numVectors; ++v)
            _mm256_storeu_ps (outputs[k] + t + 8 * v, sums[k][v]);
}

/** Filters outputs from t on in groups of 64 / 32 (one / two kernels) and 8; returns the first
    output not done. */
template<size_t numKernels>
__attribute__ ((target ("avx2"))) int filterAvx2 (const float* const* taps, const float* centreTaps, int pairs,
                                                  int last, const float* x, float* const* outputs, int t,
                                                  int numSamples) noexcept
{
    constexpr size_t wide = 8 / numKernels;

    for (; t + 8 * (int) wide <= numSamples; t += 8 * (int) wide)
        filterGroupAvx2<wide, numKernels> (taps, centreTaps, pairs, last, x, outputs, t);

    for (; t + 8 <= numSamples; t += 8)
        filterGroupAvx2<1, numKernels> (taps, centreTaps, pairs, last, x, outputs, t);

    return t;
}

/** Filters outputs from t on in groups of 32 / 16 (one / two kernels) and 8; returns the first
    output not done. */
template<size_t numKernels>
int filterSse2 (const float* const* taps, const float* centreTaps, int pairs, int last, const float* x,
                float* const* outputs, int t, int numSamples) noexcept
{
    constexpr size_t wide = 8 / numKernels;

    for (; t + 4 * (int) wide <= numSamples; t += 4 * (int) wide)
        filterGroup<wide, numKernels> (taps, centreTaps, pairs, last, x, outputs, t);

    for (; t + 8 <= numSamples; t += 8)
        filterGroup<2, numKernels> (taps, centreTaps, pairs, last, x, outputs, t);

    return t;
}

bool processorHasAvx2() noexcept
{
    __builtin_cpu_init();
    return __builtin_cpu_supports ("avx2") != 0;
}

const bool hasAvx2 = processorHasAvx2();
#endif

std::atomic<bool> baselineFilterOnly { false };

/**
    Reads a chunk delayed by a whole number of samples from a signal whose older samples lie
    before `chunk`: at toDelay, or crossfading from fromDelay to toDelay while the record fades
    (the weight starts at blockStart and grows by the chunk's share at each sample).
*/
void readAligned (const DelayCrossfade& record, const float* chunk, float* output, int numSamples) noexcept
{
    if (! record.active)
    {
        std::copy_n (chunk - record.toDelay, numSamples, output);
        return;
    }

    const float* from = chunk - record.fromDelay;
    const float* to = chunk - record.toDelay;
    const float step = (record.blockEnd - record.blockStart) / (float) numSamples;

    for (int i = 0; i < numSamples; ++i)
        output[i] = from[i] + (to[i] - from[i]) * (record.blockStart + step * (float) i);
}

/** Keeps the newest `length` samples of each channel at the start of a history buffer. */
void keepNewest (juce::AudioBuffer<float>& history, int numChannels, int numSamples, int length) noexcept
{
    for (int channel = 0; channel < numChannels; ++channel)
    {
        auto* data = history.getWritePointer (channel);
        std::copy (data + numSamples, data + numSamples + length, data);
    }
}
} // namespace

//==============================================================================
LinearPhaseCrossover::FirKernel LinearPhaseCrossover::FirKernel::identity() noexcept
{
    FirKernel kernel;
    kernel.taps[0] = 1.0f;
    kernel.count = 1;
    return kernel;
}

void LinearPhaseCrossover::FirKernel::copyFrom (const KernelCoefficients& designed) noexcept
{
    const int size = juce::jmin (designed.coefficients.size(), maxTaps);

    if (size <= 0)
    {
        *this = identity();
        return;
    }

    std::copy_n (designed.coefficients.begin(), size, taps.begin());
    count = size;

    // The filter loop folds mirrored taps together: keep the kernel exactly symmetric.
    for (int j = 0; j < count / 2; ++j)
    {
        const float mean = 0.5f * (taps[(size_t) j] + taps[(size_t) (count - 1 - j)]);
        taps[(size_t) j] = taps[(size_t) (count - 1 - j)] = mean;
    }
}

void LinearPhaseCrossover::FirKernel::interpolate (const FirKernel& from, const FirKernel& to, float t) noexcept
{
    if (count <= 0 || from.count != count || to.count != count)
        return;

    for (size_t i = 0; i < (size_t) count; ++i)
        taps[i] = from.taps[i] + (to.taps[i] - from.taps[i]) * t;
}

//==============================================================================
int LinearPhaseCrossover::getOrderForSlope (int slopeIndex) noexcept
{
    return kOrderTable[juce::jlimit (0, 4, slopeIndex)];
}

LinearPhaseCrossover::KernelCoefficients::Ptr LinearPhaseCrossover::designKernel (float cutoffHz, double sampleRate,
                                                                                  int order)
{
    jassert (sampleRate > 0.0);
    const auto taps = (size_t) juce::jlimit (0, maxTaps - 1, order) + 1;
    const auto cutoff = juce::jlimit (1.0f, (float) (0.49 * sampleRate), cutoffHz);

    auto kernel = juce::dsp::FilterDesign<float>::designFIRLowpassWindowMethod (
        cutoff, sampleRate, taps - 1, juce::dsp::WindowingFunction<float>::blackmanHarris);

    auto* c = kernel->getRawCoefficients();

    // Mirrored taps are made equal, then the kernel is scaled to unit gain at DC: a short window
    // around a low split would otherwise keep part of the bass out of the low band.
    for (size_t j = 0; j < taps / 2; ++j)
        c[j] = c[taps - 1 - j] = 0.5f * (c[j] + c[taps - 1 - j]);

    double sum = 0.0;
    for (size_t j = 0; j < taps; ++j)
        sum += (double) c[j];

    if (sum > 0.0)
        for (size_t j = 0; j < taps; ++j)
            c[j] = (float) ((double) c[j] / sum);

    return kernel;
}

std::array<float, 2> LinearPhaseCrossover::limitSplits (float split1Hz, float split2Hz, float maxFrequency) noexcept
{
    const float split1 = split1Hz < kMinimumSplit ? kMinimumSplit : juce::jmin (split1Hz, maxFrequency);
    const float split2 = split2Hz < split1 + kMinimumSplitDistance ? split1 + kMinimumSplitDistance
                                                                   : juce::jmin (split2Hz, maxFrequency);
    return { split1, split2 };
}

//==============================================================================
void LinearPhaseCrossover::prepare (const juce::dsp::ProcessSpec& spec, float split1Hz, float split2Hz, int slope1,
                                    int slope2)
{
    sampleRate = spec.sampleRate > 0.0 ? spec.sampleRate : 44100.0;
    preparedChannels = juce::jlimit (1, maxChannels, (int) spec.numChannels);
    preparedBlockSize = juce::jmax (1, (int) spec.maximumBlockSize);

    // The request and the rate a later design uses become this preparation's, before the
    // generation moves on: a design that saw the new generation reads them.
    requestedSplits[0].store (split1Hz, std::memory_order_relaxed);
    requestedSplits[1].store (split2Hz, std::memory_order_relaxed);
    requestedSlopes[0].store (slope1, std::memory_order_relaxed);
    requestedSlopes[1].store (slope2, std::memory_order_relaxed);
    designRate.store (sampleRate, std::memory_order_relaxed);

    // Kernels still waiting in the hand-off were made for an earlier rate or earlier splits.
    std::array<KernelCoefficients::Ptr, 2> dropped;
    {
        const juce::SpinLock::ScopedLockType lock (kernelLock);
        generation.fetch_add (1, std::memory_order_acq_rel);
        kernelsPending.store (false, std::memory_order_release);
        std::swap (dropped, designedKernels);
    }

    const std::array<float, 2> splits { split1Hz, split2Hz };
    const std::array<int, 2> slopes { slope1, slope2 };

    for (size_t k = 0; k < 2; ++k)
    {
        kernelOrders[k] = getOrderForSlope (slopes[k]);
        activeKernels[k].copyFrom (*designKernel (splits[k], sampleRate, kernelOrders[k]));
        glideFrom[k] = glideTo[k] = oldKernels[k] = activeKernels[k];
        gliding[k] = false;
    }

    tapGlidePosition = 1.0f;
    outputCrossfadeActive = false;
    outputCrossfadePosition = 1.0f;

    auto size = [this] (juce::AudioBuffer<float>& buffer, int length)
    {
        buffer.setSize (preparedChannels, length, false, false, true);
        buffer.clear();
    };

    size (inputHistory, kHistoryLength + preparedBlockSize);
    for (auto& history : lowPassHistories)
        size (history, kMaxAlignment + preparedBlockSize);
    size (lowPass2Buffer, preparedBlockSize);
    size (oldKernelBuffer, preparedBlockSize);

    installAlignment (true);
}

void LinearPhaseCrossover::reset() noexcept
{
    inputHistory.clear();

    for (auto& history : lowPassHistories)
        history.clear();

    outputCrossfadeActive = false;
    outputCrossfadePosition = 1.0f;
}

void LinearPhaseCrossover::restartForEntry() noexcept
{
    reset();
    installAlignment (true);
}

std::array<int, 3> LinearPhaseCrossover::getAlignmentDelays() const noexcept
{
    return { latencySamples, latencySamples - kernelOrders[0] / 2, latencySamples - kernelOrders[1] / 2 };
}

void LinearPhaseCrossover::installAlignment (bool immediate) noexcept
{
    latencySamples = juce::jmax (kernelOrders[0] / 2, kernelOrders[1] / 2);
    const auto delays = getAlignmentDelays();

    for (size_t i = 0; i < 3; ++i)
    {
        auto& record = alignmentCrossfades[i];

        if (immediate)
            record.settle (delays[i], true);
        else
            record.setTarget (delays[i], false);
    }
}

//==============================================================================
void LinearPhaseCrossover::requestRedesign (float split1Hz, float split2Hz, int slope1, int slope2) noexcept
{
    requestedSplits[0].store (split1Hz, std::memory_order_relaxed);
    requestedSplits[1].store (split2Hz, std::memory_order_relaxed);
    requestedSlopes[0].store (slope1, std::memory_order_relaxed);
    requestedSlopes[1].store (slope2, std::memory_order_relaxed);
    redesignRequested.store (true, std::memory_order_release);
}

std::array<float, 2> LinearPhaseCrossover::getRequestedSplits() const noexcept
{
    return { requestedSplits[0].load (std::memory_order_relaxed), requestedSplits[1].load (std::memory_order_relaxed) };
}

std::array<int, 2> LinearPhaseCrossover::getRequestedSlopes() const noexcept
{
    return { requestedSlopes[0].load (std::memory_order_relaxed), requestedSlopes[1].load (std::memory_order_relaxed) };
}

bool LinearPhaseCrossover::designRequestedKernels()
{
    if (! redesignRequested.exchange (false, std::memory_order_acquire))
        return false;

    // Read the generation first: a prepare() after this point makes the design stale.
    const auto designGeneration = generation.load (std::memory_order_acquire);
    const double rate = designRate.load (std::memory_order_relaxed);

    if (rate <= 0.0)
        return false;

    const auto splits = limitSplits (requestedSplits[0].load (std::memory_order_relaxed),
                                     requestedSplits[1].load (std::memory_order_relaxed), (float) (0.49 * rate));
    const std::array<int, 2> slopes { requestedSlopes[0].load (std::memory_order_relaxed),
                                      requestedSlopes[1].load (std::memory_order_relaxed) };

    std::array<KernelCoefficients::Ptr, 2> kernels;
    for (size_t k = 0; k < 2; ++k)
        kernels[k] = designKernel (splits[k], rate, getOrderForSlope (slopes[k]));

    {
        const juce::SpinLock::ScopedLockType lock (kernelLock);

        if (generation.load (std::memory_order_acquire) != designGeneration)
            return false;

        std::swap (kernels, designedKernels);
        kernelsPending.store (true, std::memory_order_release);
    }

    // The kernels replaced here are freed now, on this thread, after the lock.
    return true;
}

//==============================================================================
bool LinearPhaseCrossover::pickUpKernels() noexcept
{
    if (! kernelsPending.load (std::memory_order_acquire) || ! kernelLock.tryEnter())
        return false;

    std::array<bool, 2> designed {}, lengthChanged {};
    std::array<int, 2> newOrders = kernelOrders;

    for (size_t k = 0; k < 2; ++k)
    {
        designed[k] = designedKernels[k] != nullptr;

        if (designed[k])
        {
            newOrders[k] = juce::jlimit (1, maxTaps, designedKernels[k]->coefficients.size()) - 1;
            lengthChanged[k] = newOrders[k] != kernelOrders[k];
        }
    }

    if (lengthChanged[0] || lengthChanged[1])
    {
        oldKernels = activeKernels;
        outputCrossfadePosition = 0.0f;
        outputCrossfadeActive = true;
    }

    gliding = { false, false };

    for (size_t k = 0; k < 2; ++k)
    {
        if (! designed[k])
        {
            glideFrom[k] = glideTo[k] = activeKernels[k];
        }
        else if (lengthChanged[k])
        {
            activeKernels[k].copyFrom (*designedKernels[k]);
        }
        else
        {
            glideFrom[k] = activeKernels[k];
            glideTo[k].copyFrom (*designedKernels[k]);
            gliding[k] = true;
        }
    }

    kernelsPending.store (false, std::memory_order_release);
    kernelLock.exit();

    tapGlidePosition = gliding[0] || gliding[1] ? 0.0f : 1.0f;
    kernelOrders = newOrders;

    const int previousLatency = latencySamples;
    installAlignment (false);
    return latencySamples != previousLatency;
}

void LinearPhaseCrossover::advanceTapGlide (int numSamples) noexcept
{
    if (tapGlidePosition >= 1.0f)
        return;

    const auto glideSamples = (float) (tapGlideSeconds * sampleRate);
    tapGlidePosition = juce::jmin (tapGlidePosition + (float) juce::jmax (numSamples, 1) / glideSamples, 1.0f);

    for (size_t k = 0; k < 2; ++k)
    {
        if (! gliding[k])
            continue;

        // The last step lands on the designed taps exactly.
        if (tapGlidePosition >= 1.0f)
            activeKernels[k] = glideTo[k];
        else
            activeKernels[k].interpolate (glideFrom[k], glideTo[k], tapGlidePosition);
    }
}

void LinearPhaseCrossover::stopOutputCrossfade() noexcept
{
    outputCrossfadeActive = false;
    outputCrossfadePosition = 1.0f;
}

//==============================================================================
void LinearPhaseCrossover::useBaselineFilterKernel (bool baselineOnly) noexcept
{
    baselineFilterOnly.store (baselineOnly, std::memory_order_relaxed);
}

bool LinearPhaseCrossover::filterKernelUsesAvx2() noexcept
{
#if defined(__SSE2__)
    return hasAvx2 && ! baselineFilterOnly.load (std::memory_order_relaxed);
#else
    return false;
#endif
}

void LinearPhaseCrossover::runKernel (const FirKernel& kernel, const float* x, float* output,
                                      int numSamples) const noexcept
{
    const FirKernel* kernels[] = { &kernel };
    float* outputs[] = { output };
    runKernels (kernels, 1, x, outputs, numSamples);
}

void LinearPhaseCrossover::runKernels (const FirKernel* const* kernels, int numKernels, const float* x,
                                       float* const* outputs, int numSamples) const noexcept
{
    // y (t) = sum over j of tap j x (t - j), with x [-j] the history; the kernel is symmetric, so
    // tap j and tap N - 1 - j share one multiplication.
    jassert (numKernels == 1 || (numKernels == 2 && kernels[0]->count == kernels[1]->count));
    const int count = juce::jlimit (1, maxTaps, kernels[0]->count);
    const int pairs = count / 2;
    const int last = count - 1;
    const float* taps[2] = {};
    float centreTaps[2] = {};

    for (int k = 0; k < numKernels; ++k)
    {
        taps[k] = kernels[k]->taps.data();
        centreTaps[k] = (count % 2) != 0 ? kernels[k]->taps[(size_t) pairs] : 0.0f;
    }

    int t = 0;

#if defined(__SSE2__)
    const auto avx2 = hasAvx2 && ! baselineFilterOnly.load (std::memory_order_relaxed);

    if (numKernels == 2)
    {
        if (avx2)
            t = filterAvx2<2> (taps, centreTaps, pairs, last, x, outputs, t, numSamples);

        t = filterSse2<2> (taps, centreTaps, pairs, last, x, outputs, t, numSamples);
    }
    else
    {
        if (avx2)
            t = filterAvx2<1> (taps, centreTaps, pairs, last, x, outputs, t, numSamples);

        t = filterSse2<1> (taps, centreTaps, pairs, last, x, outputs, t, numSamples);
    }
#endif

    for (int k = 0; k < numKernels; ++k)
    {
        for (int i = t; i < numSamples; ++i)
        {
            float sum = centreTaps[k] * x[i - pairs];

            for (int j = 0; j < pairs; ++j)
                sum += taps[k][j] * (x[i - j] + x[i - last + j]);

            outputs[k][i] = sum;
        }
    }
}

void LinearPhaseCrossover::process (const juce::AudioBuffer<float>& input, int numSamples, int numChannels, int bands,
                                    BandBuffers& bandBuffers, bool runOutputCrossfade) noexcept
{
    const int n = numSamples;
    const int ch = juce::jmin (numChannels, preparedChannels, input.getNumChannels());

    jassert (n <= preparedBlockSize);
    if (n < 1 || ch < 1 || n > preparedBlockSize)
        return;

    // Harmonic splitting does not exist here: a fourth band, if asked for, stays silent.
    for (int band = 3; band < juce::jmin (bands, maxBands); ++band)
        for (int channel = 0; channel < ch; ++channel)
            bandBuffers[(size_t) band].clear (channel, 0, n);

    bands = juce::jlimit (1, 3, bands);

    for (auto& record : alignmentCrossfades)
        record.beginBlock (n, sampleRate);

    const bool fading = runOutputCrossfade && outputCrossfadeActive;
    const float fadeStart = outputCrossfadePosition;
    const float fadeEnd =
        fading ? juce::jmin (fadeStart + (float) n / (float) (outputCrossfadeSeconds * sampleRate), 1.0f) : fadeStart;
    const float fadeStep = (fadeEnd - fadeStart) / (float) n;

    // Two kernels of one length filter the input together.
    const bool pairKernels = bands == 3 && activeKernels[0].count == activeKernels[1].count;

    // The low-pass output of one kernel, written after its own history, then aligned at L.
    auto lowPass = [&] (size_t kernel, int channel, const float* x, float* aligned)
    {
        auto* output = lowPassHistories[kernel].getWritePointer (channel) + kMaxAlignment;

        if (pairKernels && kernel == 0)
        {
            const FirKernel* kernels[] = { &activeKernels[0], &activeKernels[1] };
            float* outputs[] = { output, lowPassHistories[1].getWritePointer (channel) + kMaxAlignment };
            runKernels (kernels, 2, x, outputs, n);
        }
        else if (! pairKernels)
        {
            runKernel (activeKernels[kernel], x, output, n);
        }

        if (fading)
        {
            // The old kernel on the same input, faded out across the crossfade.
            auto* old = oldKernelBuffer.getWritePointer (channel);
            runKernel (oldKernels[kernel], x, old, n);

            for (int i = 0; i < n; ++i)
                output[i] = old[i] + (output[i] - old[i]) * (fadeStart + fadeStep * (float) i);
        }

        readAligned (alignmentCrossfades[kernel + 1], output, aligned, n);
    };

    for (int channel = 0; channel < ch; ++channel)
    {
        auto* history = inputHistory.getWritePointer (channel);
        const auto* x = history + kHistoryLength;
        std::copy_n (input.getReadPointer (channel), n, history + kHistoryLength);

        auto* band0 = bandBuffers[0].getWritePointer (channel);

        if (bands == 1)
        {
            readAligned (alignmentCrossfades[0], x, band0, n);
            continue;
        }

        // The aligned full band goes to the top band, which is formed from it in place.
        auto* top = bandBuffers[(size_t) bands - 1].getWritePointer (channel);
        readAligned (alignmentCrossfades[0], x, top, n);
        lowPass (0, channel, x, band0);

        if (bands == 2)
        {
            for (int i = 0; i < n; ++i)
                top[i] -= band0[i];
        }
        else
        {
            auto* lowPass2 = lowPass2Buffer.getWritePointer (channel);
            auto* band1 = bandBuffers[1].getWritePointer (channel);
            lowPass (1, channel, x, lowPass2);

            for (int i = 0; i < n; ++i)
            {
                band1[i] = lowPass2[i] - band0[i];
                top[i] -= lowPass2[i];
            }
        }
    }

    // Every history keeps its newest samples for the next chunk; a low-pass history only when
    // its kernel ran.
    keepNewest (inputHistory, ch, n, kHistoryLength);

    for (size_t kernel = 0; kernel < 2; ++kernel)
        if (bands > (int) kernel + 1)
            keepNewest (lowPassHistories[kernel], ch, n, kMaxAlignment);

    if (fading)
    {
        outputCrossfadePosition = fadeEnd;

        if (fadeEnd >= 1.0f)
            stopOutputCrossfade();
    }

    for (auto& record : alignmentCrossfades)
        record.finishBlock();
}
