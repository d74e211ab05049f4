// Frozen copy of the engine code as it was before the speed work: the reference that the
// optimised code is tested against (tests/dsp/OptimisedEngineEqualityTests.cpp). Do not change.
#include "dsp/oracle/SlopeFilter.h"

#include <algorithm>
#include <cmath>
#include <type_traits>
#include <utility>

namespace oracle
{

namespace
{
// The framework sections keep their state in std::vector: moving them hands the buffer over,
// which is what keeps swap() free of allocations.
static_assert (std::is_nothrow_move_constructible_v<juce::dsp::FirstOrderTPTFilter<
                   float>> && std::is_nothrow_move_assignable_v<juce::dsp::FirstOrderTPTFilter<float>>);
static_assert (std::is_nothrow_move_constructible_v<juce::dsp::StateVariableTPTFilter<
                   float>> && std::is_nothrow_move_assignable_v<juce::dsp::StateVariableTPTFilter<float>>);

constexpr double fallbackSampleRate = 44100.0;
constexpr float minimumCutoff = 20.0f;
constexpr double maximumCutoffRatio = 0.49;
constexpr float minimumResonance = 0.05f;

struct SlopeLayout
{
    int firstOrderSections;
    int secondOrderSections;
    std::array<float, 4> q;
};

// Per chain. From 12 dB/oct up each chain is a Butterworth response of half the order, applied
// twice (Linkwitz-Riley): order 1 twice, order 2 twice (Q 1/sqrt 2), order 3 = first order +
// Q 1 twice, order 4 = Q 0.5412 and 1.3066 twice.
constexpr std::array<SlopeLayout, SlopeFilter::numSlopes> slopeTable { {
    { 1, 0, { 0.0f, 0.0f, 0.0f, 0.0f } },
    { 2, 0, { 0.0f, 0.0f, 0.0f, 0.0f } },
    { 0, 2, { 0.70710677f, 0.70710677f, 0.0f, 0.0f } },
    { 2, 2, { 1.0f, 1.0f, 0.0f, 0.0f } },
    { 0, 4, { 0.5411961f, 1.3065629f, 0.5411961f, 1.3065629f } },
} };

double usableRate (double sampleRate) noexcept
{
    return sampleRate > 0.0 ? sampleRate : fallbackSampleRate;
}

/** Clamps to 20 Hz .. 0.49 x rate; written so that NaN falls to the lower bound. */
float clampCutoff (float cutoff, double sampleRate) noexcept
{
    const auto upper = (float) (maximumCutoffRatio * sampleRate);
    return cutoff >= minimumCutoff ? std::min (cutoff, upper) : minimumCutoff;
}
} // namespace

//==============================================================================
void AllPassSection::updateCoefficients() noexcept
{
    gain = (float) std::tan (juce::MathConstants<double>::pi * (double) cutoff / sampleRate);
    damping = 1.0f / q;
    normaliser = (float) (1.0 / (1.0 + (double) damping * gain + (double) gain * gain));
}

//==============================================================================
void SlopeFilter::prepare (const juce::dsp::ProcessSpec& spec)
{
    const auto rate = usableRate (spec.sampleRate);
    const juce::dsp::ProcessSpec monoSpec { rate, spec.maximumBlockSize, 1 };

    const auto prepareFirstOrder = [&monoSpec] (auto& sections, FirstOrder::Type type)
    {
        for (auto& section : sections)
        {
            section.prepare (monoSpec);
            section.setType (type);
        }
    };

    prepareFirstOrder (lowFirstOrder, FirstOrder::Type::lowpass);
    prepareFirstOrder (highFirstOrder, FirstOrder::Type::highpass);
    prepareFirstOrder (allPassFirstOrder, FirstOrder::Type::allpass);

    const auto prepareSecondOrder = [&monoSpec] (auto& sections, SecondOrder::Type type)
    {
        for (auto& section : sections)
        {
            section.prepare (monoSpec);
            section.setType (type);
            section.reset();
        }
    };

    prepareSecondOrder (lowSections, SecondOrder::Type::lowpass);
    prepareSecondOrder (highSections, SecondOrder::Type::highpass);

    for (auto& record : allPassSections)
    {
        record.sampleRate = rate;
        record.reset();
        record.updateCoefficients();
    }
}

void SlopeFilter::reset() noexcept
{
    for (auto* sections : { &lowFirstOrder, &highFirstOrder, &allPassFirstOrder })
        for (auto& section : *sections)
            section.reset();

    for (auto* sections : { &lowSections, &highSections })
        for (auto& section : *sections)
            section.reset();

    for (auto& record : allPassSections)
        record.reset();
}

void SlopeFilter::setSlopeAndCutoff (double sampleRate, float cutoff, int slope) noexcept
{
    const auto index = juce::jlimit (0, numSlopes - 1, slope);
    const auto& layout = slopeTable[(size_t) index];

    firstOrderCount = layout.firstOrderSections;
    secondOrderCount = layout.secondOrderSections;
    sectionQ = layout.q;

    const auto slopeChanged = index != slopeIndex;
    slopeIndex = index;

    // Another slope is another filter: its state means nothing to the new sections.
    if (slopeChanged)
        reset();

    const auto c = clampCutoff (cutoff, usableRate (sampleRate));

    for (size_t i = 0; i < (size_t) firstOrderCount; ++i)
    {
        lowFirstOrder[i].setCutoffFrequency (c);
        highFirstOrder[i].setCutoffFrequency (c);
        allPassFirstOrder[i].setCutoffFrequency (c);
    }

    for (size_t j = 0; j < (size_t) secondOrderCount; ++j)
    {
        const auto q = std::max (sectionQ[j], minimumResonance);

        for (auto* section : { &lowSections[j], &highSections[j] })
        {
            // The framework recomputes the tangent on every setter: touch the resonance only
            // when it changes so that a cutoff move costs one tangent per section.
            if (section->getResonance() != q)
                section->setResonance (q);

            section->setCutoffFrequency (c);
        }

        auto& record = allPassSections[j];
        record.cutoff = clampCutoff (c, record.sampleRate);
        record.q = q;
        record.updateCoefficients();
    }
}

void SlopeFilter::retuneCutoff (double sampleRate, float cutoff) noexcept
{
    if (slopeIndex >= 0)
        setSlopeAndCutoff (sampleRate, cutoff, slopeIndex);
}

//==============================================================================
juce::dsp::AudioBlock<float>
SlopeFilter::firstChannel (const juce::dsp::ProcessContextReplacing<float>& context) noexcept
{
    auto& block = context.getOutputBlock();

    if (block.getNumChannels() == 0)
        return {};

    jassert (block.getNumChannels() == 1);
    return block.getSingleChannelBlock (0);
}

void SlopeFilter::processLowBand (const juce::dsp::ProcessContextReplacing<float>& context) noexcept
{
    auto block = firstChannel (context);

    if (block.getNumSamples() == 0)
        return;

    const juce::dsp::ProcessContextReplacing<float> mono (block);

    for (size_t i = 0; i < (size_t) firstOrderCount; ++i)
        lowFirstOrder[i].process (mono);

    for (size_t j = 0; j < (size_t) secondOrderCount; ++j)
        lowSections[j].process (mono);
}

void SlopeFilter::processHighBand (const juce::dsp::ProcessContextReplacing<float>& context) noexcept
{
    auto block = firstChannel (context);

    if (block.getNumSamples() == 0)
        return;

    const juce::dsp::ProcessContextReplacing<float> mono (block);

    for (size_t i = 0; i < (size_t) firstOrderCount; ++i)
        highFirstOrder[i].process (mono);

    for (size_t j = 0; j < (size_t) secondOrderCount; ++j)
        highSections[j].process (mono);
}

void SlopeFilter::processAllPass (const juce::dsp::ProcessContextReplacing<float>& context) noexcept
{
    auto block = firstChannel (context);
    const auto numSamples = block.getNumSamples();

    if (numSamples == 0)
        return;

    const juce::dsp::ProcessContextReplacing<float> mono (block);

    // The recombined pair has the phase of one Butterworth chain of half the order.
    for (size_t i = 0; i < (size_t) (firstOrderCount / 2); ++i)
        allPassFirstOrder[i].process (mono);

    auto* samples = block.getChannelPointer (0);

    for (size_t j = 0; j < (size_t) (secondOrderCount / 2); ++j)
    {
        auto& record = allPassSections[j];

        for (size_t n = 0; n < numSamples; ++n)
            samples[n] = record.processSample (samples[n]);
    }
}

//==============================================================================
void SlopeFilter::swap (SlopeFilter& other) noexcept
{
    // Member by member: the framework sections are moved, never copied, so no state buffer is
    // allocated or freed.
    using std::swap;
    swap (lowFirstOrder, other.lowFirstOrder);
    swap (highFirstOrder, other.highFirstOrder);
    swap (allPassFirstOrder, other.allPassFirstOrder);
    swap (lowSections, other.lowSections);
    swap (highSections, other.highSections);
    swap (allPassSections, other.allPassSections);
    swap (firstOrderCount, other.firstOrderCount);
    swap (secondOrderCount, other.secondOrderCount);
    swap (sectionQ, other.sectionQ);
    swap (slopeIndex, other.slopeIndex);
}

void SlopeFilter::swapAndReset (SlopeFilter& other) noexcept
{
    swap (other);
    reset();
}

float SlopeFilter::getCutoffFrequency() const noexcept
{
    if (slopeIndex < 0)
        return 0.0f;

    return secondOrderCount > 0 ? lowSections[0].getCutoffFrequency() : lowFirstOrder[0].getCutoffFrequency();
}

} // namespace oracle
