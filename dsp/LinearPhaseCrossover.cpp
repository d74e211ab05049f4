#include "dsp/LinearPhaseCrossover.h"

#include <algorithm>

namespace
{
constexpr int kOrderTable[] = { 64, 128, 254, 382, 510 };
constexpr int kHistoryLength = LinearPhaseCrossover::maxTaps - 1;
/** The alignment delays never exceed half the longest kernel. */
constexpr int kAlignmentCapacity = LinearPhaseCrossover::maxTaps + 1;
constexpr float kMinimumSplit = 20.0f;
constexpr float kMinimumSplitDistance = 10.0f;
/** Outputs computed together in the filter loop: eight independent sums the compiler keeps in
    vector registers, each accumulated in tap order. */
constexpr int kOutputGroup = 8;

/** A view of the first numChannels x numSamples of a buffer (no allocation). */
juce::AudioBuffer<float> viewOf (juce::AudioBuffer<float>& buffer, int numChannels, int numSamples) noexcept
{
    return { buffer.getArrayOfWritePointers(), numChannels, numSamples };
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
    size (lowPass2Buffer, preparedBlockSize);
    size (fullBandBuffer, preparedBlockSize);
    size (oldKernelBuffer, preparedBlockSize);

    const juce::dsp::ProcessSpec lineSpec { sampleRate, (juce::uint32) preparedBlockSize,
                                            (juce::uint32) preparedChannels };

    for (auto& line : alignmentLines)
    {
        line.setMaximumDelayInSamples (kAlignmentCapacity);
        line.prepare (lineSpec);
    }

    installAlignment (true);
}

void LinearPhaseCrossover::reset() noexcept
{
    inputHistory.clear();

    for (auto& line : alignmentLines)
        line.reset();

    outputCrossfadeActive = false;
    outputCrossfadePosition = 1.0f;
}

void LinearPhaseCrossover::restartForEntry() noexcept
{
    inputHistory.clear();
    installAlignment (true);
    outputCrossfadeActive = false;
    outputCrossfadePosition = 1.0f;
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
        {
            record.resetToDelay (alignmentLines[i], delays[i]);
            continue;
        }

        record.setTarget (delays[i], false);

        if (! record.active)
            alignmentLines[i].setDelay ((float) delays[i]);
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
void LinearPhaseCrossover::runKernel (const FirKernel& kernel, const float* x, float* output,
                                      int numSamples) const noexcept
{
    // y (t) = sum over j of tap j x (t - j), with x [-j] the history; the kernel is symmetric, so
    // tap j and tap N - 1 - j share one multiplication.
    const int count = juce::jlimit (1, maxTaps, kernel.count);
    const int pairs = count / 2;
    const int last = count - 1;
    const bool hasCentre = (count % 2) != 0;
    const float centreTap = hasCentre ? kernel.taps[(size_t) pairs] : 0.0f;
    const float* taps = kernel.taps.data();

    int t = 0;

    for (; t + kOutputGroup <= numSamples; t += kOutputGroup)
    {
        float sum[kOutputGroup];
        const float* centre = x + t - pairs;

        for (int k = 0; k < kOutputGroup; ++k)
            sum[k] = hasCentre ? centreTap * centre[k] : 0.0f;

        for (int j = 0; j < pairs; ++j)
        {
            const float tap = taps[j];
            const float* newer = x + t - j;
            const float* older = x + t - last + j;

            for (int k = 0; k < kOutputGroup; ++k)
                sum[k] += tap * (newer[k] + older[k]);
        }

        for (int k = 0; k < kOutputGroup; ++k)
            output[t + k] = sum[k];
    }

    for (; t < numSamples; ++t)
    {
        float sum = hasCentre ? centreTap * x[t - pairs] : 0.0f;

        for (int j = 0; j < pairs; ++j)
            sum += taps[j] * (x[t - j] + x[t - last + j]);

        output[t] = sum;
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

    for (int channel = 0; channel < ch; ++channel)
    {
        inputHistory.copyFrom (channel, kHistoryLength, input, channel, 0, n);
        fullBandBuffer.copyFrom (channel, 0, input, channel, 0, n);
    }

    for (auto& record : alignmentCrossfades)
        record.beginBlock (n, sampleRate);

    auto fullBand = viewOf (fullBandBuffer, ch, n);
    processCrossfadedDelay (alignmentCrossfades[0], alignmentLines[0], fullBand, n);

    const bool fading = runOutputCrossfade && outputCrossfadeActive;
    const float fadeStart = outputCrossfadePosition;
    const float fadeEnd =
        fading ? juce::jmin (fadeStart + (float) n / (float) (outputCrossfadeSeconds * sampleRate), 1.0f) : fadeStart;

    auto filter = [&] (int kernelIndex, int channel, float* output)
    {
        const auto* x = inputHistory.getReadPointer (channel) + kHistoryLength;
        runKernel (activeKernels[(size_t) kernelIndex], x, output, n);

        if (! fading)
            return;

        // The old kernel on the same input, faded out across the crossfade.
        auto* old = oldKernelBuffer.getWritePointer (channel);
        runKernel (oldKernels[(size_t) kernelIndex], x, old, n);
        const float step = (fadeEnd - fadeStart) / (float) n;

        for (int i = 0; i < n; ++i)
            output[i] = old[i] + (output[i] - old[i]) * (fadeStart + step * (float) i);
    };

    if (bands > 1)
    {
        for (int channel = 0; channel < ch; ++channel)
        {
            filter (0, channel, bandBuffers[0].getWritePointer (channel));

            if (bands > 2)
                filter (1, channel, lowPass2Buffer.getWritePointer (channel));
        }

        auto lowPass1 = viewOf (bandBuffers[0], ch, n);
        processCrossfadedDelay (alignmentCrossfades[1], alignmentLines[1], lowPass1, n);

        if (bands > 2)
        {
            auto lowPass2 = viewOf (lowPass2Buffer, ch, n);
            processCrossfadedDelay (alignmentCrossfades[2], alignmentLines[2], lowPass2, n);
        }
    }

    if (fading)
    {
        outputCrossfadePosition = fadeEnd;

        if (fadeEnd >= 1.0f)
            stopOutputCrossfade();
    }

    for (auto& record : alignmentCrossfades)
        record.finishBlock();

    for (int channel = 0; channel < ch; ++channel)
    {
        const auto* full = fullBandBuffer.getReadPointer (channel);
        auto* band0 = bandBuffers[0].getWritePointer (channel);

        if (bands == 1)
        {
            std::copy_n (full, n, band0);
        }
        else if (bands == 2)
        {
            auto* band1 = bandBuffers[1].getWritePointer (channel);

            for (int i = 0; i < n; ++i)
                band1[i] = full[i] - band0[i];
        }
        else
        {
            const auto* lowPass2 = lowPass2Buffer.getReadPointer (channel);
            auto* band1 = bandBuffers[1].getWritePointer (channel);
            auto* band2 = bandBuffers[2].getWritePointer (channel);

            for (int i = 0; i < n; ++i)
            {
                band1[i] = lowPass2[i] - band0[i];
                band2[i] = full[i] - lowPass2[i];
            }
        }

        // Keep the newest samples as the history of the next chunk.
        auto* history = inputHistory.getWritePointer (channel);
        std::copy (history + n, history + n + kHistoryLength, history);
    }
}
