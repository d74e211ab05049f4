#include "dsp/GuitarImpulseSection.h"

GuitarImpulseSection::GuitarImpulseSection()
{
    levelRamp.setCurrentAndTargetValue (1.0f);
}

GuitarImpulseSection::~GuitarImpulseSection()
{
    // An impulse may still be building on the engine's background thread. Preparing the engine
    // runs its queue to the end under the queue's own lock, so the engine is torn down here, on
    // this thread, after the background thread has let go of it.
    if (preparedSpec.sampleRate > 0.0)
        convolution.prepare (preparedSpec);

    delete pending.exchange (nullptr);
    releaseRetired();
}

void GuitarImpulseSection::prepare (const juce::dsp::ProcessSpec& spec)
{
    const auto channels = juce::jlimit (1, 2, (int) spec.numChannels);
    const juce::dsp::ProcessSpec sectionSpec { spec.sampleRate, spec.maximumBlockSize, (juce::uint32) channels };

    releaseRetired();

    // Nothing processes during preparation: the engine may take the impulse here, and its
    // prepare() runs the queued load and builds the convolution before it returns.
    if (auto* impulse = pending.exchange (nullptr))
    {
        loadIntoEngine (*impulse);
        delete impulse;
    }

    preparedSpec = sectionSpec;
    convolution.prepare (sectionSpec);
    convolution.reset();
    engineLatency.store (convolution.getLatency(), std::memory_order_relaxed);

    dryDelay.setMaximumDelayInSamples (dryDelayCapacity);
    dryDelay.prepare (sectionSpec);
    dryDelay.reset();
    dryDelay.setDelay (0.0f);
    dryBuffer.setSize (channels, (int) spec.maximumBlockSize, false, false, true);
    dryBuffer.clear();

    levelRamp.reset (spec.sampleRate > 0.0 ? spec.sampleRate : 44100.0, 0.05);
    levelRamp.setCurrentAndTargetValue (1.0f);
}

void GuitarImpulseSection::reset() noexcept
{
    convolution.reset();
    dryDelay.reset();
}

void GuitarImpulseSection::handOver (juce::AudioBuffer<float>&& impulse, double impulseRate, int offset)
{
    auto* holder = new HandedOverImpulse { std::move (impulse), impulseRate, nullptr };
    peakOffset.store (juce::jmax (0, offset), std::memory_order_relaxed);

    delete pending.exchange (holder, std::memory_order_acq_rel);
    releaseRetired();
}

int GuitarImpulseSection::getLatency() const noexcept
{
    return peakOffset.load (std::memory_order_relaxed) + engineLatency.load (std::memory_order_relaxed);
}

void GuitarImpulseSection::loadIntoEngine (HandedOverImpulse& impulse) noexcept
{
    // Moving the buffer into the engine's queued command allocates nothing; the engine's
    // background thread resamples it, builds the convolution and frees the buffer.
    convolution.loadImpulseResponse (std::move (impulse.buffer), impulse.sampleRate, juce::dsp::Convolution::Stereo::no,
                                     juce::dsp::Convolution::Trim::no, juce::dsp::Convolution::Normalise::no);
}

void GuitarImpulseSection::releaseRetired() noexcept
{
    auto* holder = retired.exchange (nullptr, std::memory_order_acquire);

    while (holder != nullptr)
    {
        auto* next = holder->nextRetired;
        delete holder;
        holder = next;
    }
}

void GuitarImpulseSection::process (juce::AudioBuffer<float>& chunk, int numChannels, int numSamples,
                                    const DelayCrossfade& dryFade, const Gains& gains, bool startFresh) noexcept
{
    const int ch = juce::jmin (numChannels, dryBuffer.getNumChannels(), chunk.getNumChannels());
    const int n = juce::jmin (numSamples, dryBuffer.getNumSamples());

    if (ch < 1 || n < 1)
        return;

    if (auto* impulse = pending.exchange (nullptr, std::memory_order_acq_rel))
    {
        loadIntoEngine (*impulse);

        // The emptied holder goes back to the message thread to be freed.
        impulse->nextRetired = retired.load (std::memory_order_relaxed);
        while (! retired.compare_exchange_weak (impulse->nextRetired, impulse, std::memory_order_release,
                                                std::memory_order_relaxed))
        {
        }
    }

    if (startFresh)
        reset();

    // Dry: the chunk delayed to the impulse's peak.
    juce::AudioBuffer<float> dry (dryBuffer.getArrayOfWritePointers(), ch, n);

    for (int channel = 0; channel < ch; ++channel)
        dry.copyFrom (channel, 0, chunk, channel, 0, n);

    processCrossfadedDelay (dryFade, dryDelay, dry, n);

    juce::dsp::AudioBlock<float> block (chunk.getArrayOfWritePointers(), (size_t) ch, (size_t) n);
    convolution.process (juce::dsp::ProcessContextReplacing<float> (block));
    engineLatency.store (convolution.getLatency(), std::memory_order_relaxed);

    levelRamp.setTargetValue (gains.levelTarget);
    const float level0 = levelRamp.getCurrentValue();
    const float level1 = levelRamp.skip (n);
    const float levelStep = (level1 - level0) / (float) n;
    const float wetStep = (gains.wetEnd - gains.wetStart) / (float) n;
    const float sectionStep = n > 1 ? (gains.sectionEnd - gains.sectionStart) / (float) (n - 1) : 0.0f;

    for (int channel = 0; channel < ch; ++channel)
    {
        auto* out = chunk.getWritePointer (channel);
        const auto* d = dry.getReadPointer (channel);

        for (int i = 0; i < n; ++i)
        {
            const float wet = gains.wetStart + (float) i * wetStep;
            const float level = level0 + (float) i * levelStep;
            const float section = gains.sectionStart + (float) i * sectionStep;
            const float mixed = d[i] + (level * out[i] - d[i]) * wet;
            out[i] = d[i] + (mixed - d[i]) * section;
        }
    }
}

void GuitarImpulseSection::advanceIdle (int numSamples) noexcept
{
    levelRamp.skip (numSamples);
}

int GuitarImpulseSection::getEngineImpulseLength() const noexcept
{
    return convolution.getCurrentIRSize();
}
