#include "dsp/SlopeFilter.h"

#include <algorithm>
#include <cmath>
#include <type_traits>
#include <utility>

namespace
{
static_assert (std::is_trivially_copyable_v<SlopeFilter>, "filters move between crossfade sides without allocating");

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
    updateCoefficients ((float) std::tan (juce::MathConstants<double>::pi * (double) cutoff / sampleRate));
}

void AllPassSection::updateCoefficients (float warpedGain) noexcept
{
    gain = warpedGain;
    damping = 1.0f / q;
    normaliser = (float) (1.0 / (1.0 + (double) damping * gain + (double) gain * gain));
}

//==============================================================================
namespace
{
/** JUCE_SNAP_TO_ZERO on one state, as the framework sections do after each block. */
inline void snapToZero (float& value) noexcept
{
    if (! (value < -1.0e-8f || value > 1.0e-8f))
        value = 0.0f;
}

/** g = tan (pi fc / fs) rounded to single precision, as the framework sections compute it. */
inline float warpedGain (float cutoff, double sampleRate) noexcept
{
    return (float) std::tan (juce::MathConstants<double>::pi * (double) cutoff / sampleRate);
}
/** Updates a record whose cutoff was just set; when it runs at the filter's rate and was given
    the filter's cutoff c, its warped gain is the filter's g, computed once. */
inline void updateAllPassRecord (AllPassSection& record, float c, float g, double filterRate) noexcept
{
    if (record.sampleRate == filterRate && record.cutoff == c)
        record.updateCoefficients (g);
    else
        record.updateCoefficients();
}

/** h = 1 / (1 + R2 g + g^2) with the products in single precision and the sum in double, as the
    framework's state-variable section computes it. */
inline float normaliserFor (float r2, float g) noexcept
{
    return (float) (1.0 / (1.0 + r2 * g + g * g));
}
} // namespace

void SlopeFilter::prepare (const juce::dsp::ProcessSpec& spec)
{
    sampleRate = usableRate (spec.sampleRate);

    for (auto& record : allPassSections)
    {
        record.sampleRate = sampleRate;
        record.updateCoefficients();
    }

    reset();

    // The framework sections recompute their coefficients for the new rate from the cutoff and
    // resonance they hold.
    const auto g = warpedGain (cutoffHz, sampleRate);
    firstOrderG = g / (1.0f + g);

    for (size_t j = 0; j < sections.size(); ++j)
    {
        const auto q = sectionQ[j] > 0.0f ? std::max (sectionQ[j], minimumResonance) : 0.70710677f;
        auto& section = sections[j];
        section.g = g;
        section.r2 = (float) (1.0 / (double) q);
        section.h = normaliserFor (section.r2, g);
    }
}

void SlopeFilter::reset() noexcept
{
    lowFirstOrderState = highFirstOrderState = allPassFirstOrderState = {};
    lowState1 = lowState2 = highState1 = highState2 = {};

    for (auto& record : allPassSections)
        record.reset();
}

void SlopeFilter::setSlopeAndCutoff (double rate, float cutoff, int slope) noexcept
{
    const auto index = juce::jlimit (0, numSlopes - 1, slope);
    const auto& layout = slopeTable[(size_t) index];

    firstOrderCount = layout.firstOrderSections;
    secondOrderCount = layout.secondOrderSections;

    const auto slopeChanged = index != slopeIndex;
    slopeIndex = index;

    // Another slope is another filter: its state means nothing to the new sections.
    if (slopeChanged)
        reset();

    const auto c = clampCutoff (cutoff, usableRate (rate));

    if (firstOrderCount > 0 || secondOrderCount > 0)
        cutoffHz = c;

    const auto g = warpedGain (c, sampleRate);

    if (firstOrderCount > 0)
        firstOrderG = g / (1.0f + g);

    for (size_t j = 0; j < (size_t) secondOrderCount; ++j)
    {
        const auto q = std::max (layout.q[j], minimumResonance);
        sectionQ[j] = q;

        auto& section = sections[j];
        section.g = g;
        section.r2 = (float) (1.0 / (double) q);
        section.h = normaliserFor (section.r2, g);

        auto& record = allPassSections[j];
        record.cutoff = clampCutoff (c, record.sampleRate);
        record.q = q;
        updateAllPassRecord (record, c, g, sampleRate);
    }
}

void SlopeFilter::retuneCutoff (double rate, float cutoff) noexcept
{
    if (slopeIndex >= 0)
        setSlopeAndCutoff (rate, cutoff, slopeIndex);
}

void SlopeFilter::retuneAllPassCutoff (double rate, float cutoff) noexcept
{
    if (slopeIndex < 0)
        return;

    const auto c = clampCutoff (cutoff, usableRate (rate));

    if (firstOrderCount / 2 == 0 && secondOrderCount / 2 == 0)
        return;

    const auto g = warpedGain (c, sampleRate);

    if (firstOrderCount / 2 > 0)
        firstOrderG = g / (1.0f + g);

    for (size_t j = 0; j < (size_t) (secondOrderCount / 2); ++j)
    {
        auto& record = allPassSections[j];
        record.cutoff = clampCutoff (c, record.sampleRate);
        updateAllPassRecord (record, c, g, sampleRate);
    }
}

void SlopeFilter::retuneAllPassLike (const SlopeFilter& tuned, double rate, float cutoff) noexcept
{
    auto same = slopeIndex >= 0 && tuned.slopeIndex == slopeIndex && tuned.sampleRate == sampleRate;

    for (size_t j = 0; same && j < (size_t) (secondOrderCount / 2); ++j)
        same = tuned.allPassSections[j].sampleRate == allPassSections[j].sampleRate
               && tuned.allPassSections[j].q == allPassSections[j].q;

    if (! same)
    {
        retuneAllPassCutoff (rate, cutoff);
        return;
    }

    if (firstOrderCount / 2 > 0)
        firstOrderG = tuned.firstOrderG;

    for (size_t j = 0; j < (size_t) (secondOrderCount / 2); ++j)
    {
        auto& record = allPassSections[j];
        const auto& source = tuned.allPassSections[j];
        record.cutoff = source.cutoff;
        record.gain = source.gain;
        record.damping = source.damping;
        record.normaliser = source.normaliser;
    }
}

//==============================================================================
void SlopeFilter::snapStatesToZero (Chain chain) noexcept
{
    // Only the sections that ran, as each framework section snaps its own state after a block.
    const auto low = chain == Chain::low;
    auto& firstOrderState = low ? lowFirstOrderState : highFirstOrderState;
    auto& state1 = low ? lowState1 : highState1;
    auto& state2 = low ? lowState2 : highState2;

    for (size_t i = 0; i < (size_t) firstOrderCount; ++i)
        snapToZero (firstOrderState[i]);

    for (size_t j = 0; j < (size_t) secondOrderCount; ++j)
    {
        snapToZero (state1[j]);
        snapToZero (state2[j]);
    }
}

void SlopeFilter::processChain (Chain chain, float* samples, int numSamples) noexcept
{
    const auto low = chain == Chain::low;
    auto& firstOrderState = low ? lowFirstOrderState : highFirstOrderState;
    auto& state1 = low ? lowState1 : highState1;
    auto& state2 = low ? lowState2 : highState2;

    for (size_t i = 0; i < (size_t) firstOrderCount; ++i)
    {
        auto s = firstOrderState[i];
        const auto G = firstOrderG;

        for (int n = 0; n < numSamples; ++n)
        {
            const auto x = samples[n];
            const auto v = G * (x - s);
            const auto y = v + s;
            s = y + v;
            samples[n] = low ? y : x - y;
        }

        firstOrderState[i] = s;
    }

    for (size_t j = 0; j < (size_t) secondOrderCount; ++j)
    {
        const auto [g, r2, h] = sections[j];
        const auto gr2 = g + r2;
        auto s1 = state1[j];
        auto s2 = state2[j];

        for (int n = 0; n < numSamples; ++n)
        {
            const auto yHP = h * (samples[n] - s1 * gr2 - s2);
            const auto yBP = yHP * g + s1;
            s1 = yHP * g + yBP;
            const auto yLP = yBP * g + s2;
            s2 = yBP * g + yLP;
            samples[n] = low ? yLP : yHP;
        }

        state1[j] = s1;
        state2[j] = s2;
    }
}

void SlopeFilter::processLowBand (const juce::dsp::ProcessContextReplacing<float>& context) noexcept
{
    auto& block = context.getOutputBlock();

    if (block.getNumChannels() == 0 || block.getNumSamples() == 0)
        return;

    jassert (block.getNumChannels() == 1);
    processChain (Chain::low, block.getChannelPointer (0), (int) block.getNumSamples());
    snapStatesToZero (Chain::low);
}

void SlopeFilter::processHighBand (const juce::dsp::ProcessContextReplacing<float>& context) noexcept
{
    auto& block = context.getOutputBlock();

    if (block.getNumChannels() == 0 || block.getNumSamples() == 0)
        return;

    jassert (block.getNumChannels() == 1);
    processChain (Chain::high, block.getChannelPointer (0), (int) block.getNumSamples());
    snapStatesToZero (Chain::high);
}

void SlopeFilter::processAllPass (const juce::dsp::ProcessContextReplacing<float>& context) noexcept
{
    auto& block = context.getOutputBlock();

    if (block.getNumChannels() == 0)
        return;

    jassert (block.getNumChannels() == 1);
    processAllPass (block.getChannelPointer (0), (int) block.getNumSamples());
}

void SlopeFilter::processAllPass (float* samples, int numSamples) noexcept
{
    if (numSamples <= 0)
        return;

    // The recombined pair has the phase of one Butterworth chain of half the order.
    for (size_t i = 0; i < (size_t) (firstOrderCount / 2); ++i)
    {
        auto s = allPassFirstOrderState[i];
        const auto G = firstOrderG;

        for (int n = 0; n < numSamples; ++n)
        {
            const auto x = samples[n];
            const auto v = G * (x - s);
            const auto y = v + s;
            s = y + v;
            samples[n] = 2 * y - x;
        }

        allPassFirstOrderState[i] = s;
        snapToZero (allPassFirstOrderState[i]);
    }

    for (size_t j = 0; j < (size_t) (secondOrderCount / 2); ++j)
    {
        auto record = allPassSections[j];

        for (int n = 0; n < numSamples; ++n)
            samples[n] = record.processSample (samples[n]);

        allPassSections[j].state1 = record.state1;
        allPassSections[j].state2 = record.state2;
    }
}

void SlopeFilter::processSplit (SlopeFilter* const* filters, int numChannels, const float* const* input,
                                float* const* low, float* const* high, int numSamples) noexcept
{
    if (numSamples <= 0 || numChannels <= 0)
        return;

    auto& a = *filters[0];

    // Two channels whose filters share a layout run in the lanes (low 0, low 1, high 0, high 1);
    // one channel runs in the first and third lane of the same code, on a scratch second channel.
    auto scratch = a;
    auto& b = numChannels > 1 ? *filters[1] : scratch;
    const auto sameLayout = a.firstOrderCount == b.firstOrderCount && a.secondOrderCount == b.secondOrderCount;

    if (! sameLayout)
    {
        for (int c = 0; c < numChannels; ++c)
        {
            std::copy (input[c], input[c] + numSamples, high[c]);

            if (low[c] != input[c])
                std::copy (input[c], input[c] + numSamples, low[c]);

            filters[c]->processChain (Chain::low, low[c], numSamples);
            filters[c]->snapStatesToZero (Chain::low);
            filters[c]->processChain (Chain::high, high[c], numSamples);
            filters[c]->snapStatesToZero (Chain::high);
        }

        return;
    }

    const auto* in0 = input[0];
    const auto* in1 = numChannels > 1 ? input[1] : input[0];
    auto* low0 = low[0];
    auto* high0 = high[0];
    auto* low1 = numChannels > 1 ? low[1] : nullptr;
    auto* high1 = numChannels > 1 ? high[1] : nullptr;

#if JUCE_USE_SSE_INTRINSICS
    // Lane order (low 0, low 1, high 0, high 1); _mm_set_ps lists lanes from the highest.
    const auto lanes = [] (float l0, float l1, float h0, float h1) { return _mm_set_ps (h1, h0, l1, l0); };
    const auto lowMask = _mm_castsi128_ps (_mm_set_epi32 (0, 0, -1, -1));

    __m128 firstOrderStates[2], states1[4], states2[4], gains[4], dampedGains[4], normalisers[4];
    const auto firstOrderCount = a.firstOrderCount;
    const auto secondOrderCount = a.secondOrderCount;
    const auto firstOrderGains = lanes (a.firstOrderG, b.firstOrderG, a.firstOrderG, b.firstOrderG);

    for (size_t i = 0; i < (size_t) firstOrderCount; ++i)
        firstOrderStates[i] = lanes (a.lowFirstOrderState[i], b.lowFirstOrderState[i], a.highFirstOrderState[i],
                                     b.highFirstOrderState[i]);

    for (size_t j = 0; j < (size_t) secondOrderCount; ++j)
    {
        states1[j] = lanes (a.lowState1[j], b.lowState1[j], a.highState1[j], b.highState1[j]);
        states2[j] = lanes (a.lowState2[j], b.lowState2[j], a.highState2[j], b.highState2[j]);
        const auto& sa = a.sections[j];
        const auto& sb = b.sections[j];
        gains[j] = lanes (sa.g, sb.g, sa.g, sb.g);
        dampedGains[j] = lanes (sa.g + sa.r2, sb.g + sb.r2, sa.g + sa.r2, sb.g + sb.r2);
        normalisers[j] = lanes (sa.h, sb.h, sa.h, sb.h);
    }

    const auto select = [lowMask] (__m128 lowValue, __m128 highValue)
    { return _mm_or_ps (_mm_and_ps (lowMask, lowValue), _mm_andnot_ps (lowMask, highValue)); };

    alignas (16) float out[4];

    for (int n = 0; n < numSamples; ++n)
    {
        auto x = lanes (in0[n], in1[n], in0[n], in1[n]);

        for (size_t i = 0; i < (size_t) firstOrderCount; ++i)
        {
            auto& s = firstOrderStates[i];
            const auto v = _mm_mul_ps (firstOrderGains, _mm_sub_ps (x, s));
            const auto y = _mm_add_ps (v, s);
            s = _mm_add_ps (y, v);
            x = select (y, _mm_sub_ps (x, y));
        }

        for (size_t j = 0; j < (size_t) secondOrderCount; ++j)
        {
            auto& s1 = states1[j];
            auto& s2 = states2[j];
            const auto g = gains[j];
            const auto yHP =
                _mm_mul_ps (normalisers[j], _mm_sub_ps (_mm_sub_ps (x, _mm_mul_ps (s1, dampedGains[j])), s2));
            const auto yBP = _mm_add_ps (_mm_mul_ps (yHP, g), s1);
            s1 = _mm_add_ps (_mm_mul_ps (yHP, g), yBP);
            const auto yLP = _mm_add_ps (_mm_mul_ps (yBP, g), s2);
            s2 = _mm_add_ps (_mm_mul_ps (yBP, g), yLP);
            x = select (yLP, yHP);
        }

        _mm_store_ps (out, x);
        low0[n] = out[0];
        high0[n] = out[2];

        if (low1 != nullptr)
        {
            low1[n] = out[1];
            high1[n] = out[3];
        }
    }

    const auto storeLanes = [] (__m128 value, float& l0, float& l1, float& h0, float& h1)
    {
        alignas (16) float v[4];
        _mm_store_ps (v, value);
        l0 = v[0];
        l1 = v[1];
        h0 = v[2];
        h1 = v[3];
    };

    for (size_t i = 0; i < (size_t) firstOrderCount; ++i)
        storeLanes (firstOrderStates[i], a.lowFirstOrderState[i], b.lowFirstOrderState[i], a.highFirstOrderState[i],
                    b.highFirstOrderState[i]);

    for (size_t j = 0; j < (size_t) secondOrderCount; ++j)
    {
        storeLanes (states1[j], a.lowState1[j], b.lowState1[j], a.highState1[j], b.highState1[j]);
        storeLanes (states2[j], a.lowState2[j], b.lowState2[j], a.highState2[j], b.highState2[j]);
    }

    for (auto* filter : { &a, &b })
    {
        filter->snapStatesToZero (Chain::low);
        filter->snapStatesToZero (Chain::high);
    }
#else
    for (int c = 0; c < numChannels; ++c)
    {
        std::copy (input[c], input[c] + numSamples, high[c]);

        if (low[c] != input[c])
            std::copy (input[c], input[c] + numSamples, low[c]);

        filters[c]->processChain (Chain::low, low[c], numSamples);
        filters[c]->snapStatesToZero (Chain::low);
        filters[c]->processChain (Chain::high, high[c], numSamples);
        filters[c]->snapStatesToZero (Chain::high);
    }

    juce::ignoreUnused (in0, in1, low0, low1, high0, high1);
#endif
}

//==============================================================================
void SlopeFilter::swap (SlopeFilter& other) noexcept
{
    std::swap (*this, other);
}

void SlopeFilter::swapAndReset (SlopeFilter& other) noexcept
{
    swap (other);
    reset();
}

float SlopeFilter::getCutoffFrequency() const noexcept
{
    return slopeIndex < 0 ? 0.0f : cutoffHz;
}
