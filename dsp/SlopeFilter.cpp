/*
 * Splits a mono signal into low and high bands with cascaded one-pole and state-variable sections,
 * and runs the matching all-pass that gives an unsplit band the same phase as the recombined
 * split. A slope index picks a layout from slopeTable; setSlopeAndCutoff or its Like form fills
 * the shared coefficients (firstOrderG, sections) and the all-pass records, and processChain,
 * processSplit and the all-pass runners read them while keeping per-chain states that reset
 * clears. prepare sets the rate and redesigns every section from the stored cutoff and resonances.
 * processSplit and runAllPassLanes run two channels in SSE lanes with the same operations as the
 * scalar paths, and canRunAllPassStages says when the staged lane runner may be used.
 */
#include "dsp/SlopeFilter.h"

#include <algorithm>
#include <cmath>
#include <type_traits>
#include <utility>

namespace
{
// Trivial copyability makes the std::swap in swap, the scratch copy in processSplit and
// whole-filter assignment plain memberwise copies with no allocation.
static_assert (std::is_trivially_copyable_v<SlopeFilter>, "filters move between crossfade sides without allocating");

// Used by usableRate whenever a rate is zero or negative.
constexpr double fallbackSampleRate = 44100.0;
constexpr float minimumCutoff = 20.0f;
// Upper cutoff as a fraction of the rate; at 48 kHz the bound is 23520 Hz, below Nyquist, where
// tan (pi fc / fs) would grow without limit.
constexpr double maximumCutoffRatio = 0.49;
// Floor on every section's Q; it keeps r2 = 1/Q and damping at most 20.
constexpr float minimumResonance = 0.05f;

// Sections of one chain for a slope: first-order count, second-order count and the Q of each
// second-order section; q entries past secondOrderSections are unused.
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
    // For example, at 48 kHz a cutoff of 30000 becomes 23520 and 10 becomes 20.
    return cutoff >= minimumCutoff ? std::min (cutoff, upper) : minimumCutoff;
}
} // namespace

//==============================================================================
void AllPassSection::updateCoefficients() noexcept
{
    // Computes g = tan (pi cutoff / rate) in double, rounds it to float and hands it to the other
    // overload.
    updateCoefficients ((float) std::tan (juce::MathConstants<double>::pi * (double) cutoff / sampleRate));
}

void AllPassSection::updateCoefficients (float warpedGain) noexcept
{
    gain = warpedGain;
    // damping = 1/Q; for Q 0.7071 it is about 1.414, and the lane kernel subtracts twice this
    // times the band-pass to form the all-pass.
    damping = 1.0f / q;
    // Products in double, result rounded to float; runAllPassLanes' glide evaluates the same
    // expression, so its coefficients match this update.
    normaliser = (float) (1.0 / (1.0 + (double) damping * gain + (double) gain * gain));
}

//==============================================================================
namespace
{
/** JUCE_SNAP_TO_ZERO on one state, as the framework sections do after each block. */
inline void snapToZero (float& value) noexcept
{
    // The negated test also sends NaN to 0, since both comparisons are false for it; anything
    // within 1e-8 of zero becomes exactly 0 instead of decaying towards denormals.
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
    // Reusing g is only valid when rate and cutoff both match exactly; a record at another rate,
    // or whose cutoff its own rate clamped lower, computes its own tangent.
    if (record.sampleRate == filterRate && record.cutoff == c)
        record.updateCoefficients (g);
    else
        record.updateCoefficients();
}

/** h = 1 / (1 + R2 g + g^2) with the products in single precision and the sum in double, as the
    framework's state-variable section computes it. */
inline float normaliserFor (float r2, float g) noexcept
{
    // Unlike AllPassSection::updateCoefficients, r2 * g and g * g are float products here; only
    // the additions are done in double.
    return (float) (1.0 / (1.0 + r2 * g + g * g));
}
} // namespace

void SlopeFilter::prepare (const juce::dsp::ProcessSpec& spec)
{
    // A non-positive rate falls back to 44100 Hz, so the tangents below stay finite.
    sampleRate = usableRate (spec.sampleRate);

    // Each all-pass record takes the filter's rate and redesigns from the cutoff and Q it already
    // holds.
    for (auto& record : allPassSections)
    {
        record.sampleRate = sampleRate;
        record.updateCoefficients();
    }

    // States from the old rate are cleared; the coefficients are then redesigned.
    reset();

    // The framework sections recompute their coefficients for the new rate from the cutoff and
    // resonance they hold.
    const auto g = warpedGain (cutoffHz, sampleRate);
    // G = g / (1 + g) is the one-pole's coefficient; for a cutoff of 1000 Hz at 48 kHz, g ≈ 0.0655
    // and G ≈ 0.0615.
    firstOrderG = g / (1.0f + g);

    // Every section is redesigned whatever the current layout; a sectionQ that is not positive
    // falls back to Q 1/sqrt 2, while setSlopeAndCutoff only ever stores values of at least 0.05.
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
    // Clears both crossover chains and the all-pass first-order state; the coefficients are kept.
    lowFirstOrderState = highFirstOrderState = allPassFirstOrderState = {};
    lowState1 = lowState2 = highState1 = highState2 = {};

    for (auto& record : allPassSections)
        record.reset();
}

void SlopeFilter::setSlopeAndCutoff (double rate, float cutoff, int slope) noexcept
{
    // Out-of-range slopes are clamped to 0 .. numSlopes - 1, so slopeIndex is never negative after
    // this call.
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

    // cutoffHz is what prepare redesigns from and what getCutoffFrequency reports.
    if (firstOrderCount > 0 || secondOrderCount > 0)
        cutoffHz = c;

    // One tangent serves the first-order coefficient and every second-order section, because they
    // all share the cutoff.
    const auto g = warpedGain (c, sampleRate);

    if (firstOrderCount > 0)
        firstOrderG = g / (1.0f + g);

    // Slope 4 designs four sections with Q 0.5412, 1.3066, 0.5412 and 1.3066; the all-pass later
    // runs only the first two records, which is one Butterworth chain.
    for (size_t j = 0; j < (size_t) secondOrderCount; ++j)
    {
        const auto q = std::max (layout.q[j], minimumResonance);
        sectionQ[j] = q;

        auto& section = sections[j];
        section.g = g;
        section.r2 = (float) (1.0 / (double) q);
        section.h = normaliserFor (section.r2, g);

        auto& record = allPassSections[j];
        // Each record clamps again against its own rate, which may differ from the filter's;
        // updateAllPassRecord reuses g only when both rate and cutoff match.
        record.cutoff = clampCutoff (c, record.sampleRate);
        record.q = q;
        updateAllPassRecord (record, c, g, sampleRate);
    }
}

void SlopeFilter::setSlopeAndCutoffLike (const SlopeFilter& tuned, double rate, float cutoff, int slope) noexcept
{
    const auto index = juce::jlimit (0, numSlopes - 1, slope);
    // The copy is taken only when tuned has the same slope and prepared rate and every all-pass
    // record shares its rate; otherwise the full design runs. Only slope and rates are compared,
    // so tuned is expected to have been set from the same cutoff and rate arguments.
    auto same = tuned.slopeIndex == index && tuned.sampleRate == sampleRate;

    for (size_t j = 0; same && j < allPassSections.size(); ++j)
        same = tuned.allPassSections[j].sampleRate == allPassSections[j].sampleRate;

    if (! same)
    {
        setSlopeAndCutoff (rate, cutoff, slope);
        return;
    }

    // Every value below is what the same arguments compute from the same rates.
    firstOrderCount = tuned.firstOrderCount;
    secondOrderCount = tuned.secondOrderCount;

    // As in setSlopeAndCutoff, a change of slope clears the history; the copy brings coefficients
    // only, never tuned's states.
    if (index != slopeIndex)
    {
        slopeIndex = index;
        reset();
    }

    if (firstOrderCount > 0 || secondOrderCount > 0)
        cutoffHz = tuned.cutoffHz;

    if (firstOrderCount > 0)
        firstOrderG = tuned.firstOrderG;

    for (size_t j = 0; j < (size_t) secondOrderCount; ++j)
    {
        sectionQ[j] = tuned.sectionQ[j];
        sections[j] = tuned.sections[j];

        auto& record = allPassSections[j];
        const auto& source = tuned.allPassSections[j];
        // The Q-dependent damping and normaliser are copied along with the gain, so no tangent or
        // division runs on this path.
        record.cutoff = source.cutoff;
        record.q = source.q;
        record.gain = source.gain;
        record.damping = source.damping;
        record.normaliser = source.normaliser;
    }
}

void SlopeFilter::retuneCutoff (double rate, float cutoff) noexcept
{
    // A negative slopeIndex means no slope has been chosen and there is no layout to retune;
    // otherwise the full design runs again with the current slope.
    if (slopeIndex >= 0)
        setSlopeAndCutoff (rate, cutoff, slopeIndex);
}

void SlopeFilter::retuneAllPassCutoff (double rate, float cutoff) noexcept
{
    if (slopeIndex < 0)
        return;

    const auto c = clampCutoff (cutoff, usableRate (rate));

    // The halved counts are the all-pass layout; slope 0's single first-order section halves to
    // nothing, leaving nothing to retune.
    if (firstOrderCount / 2 == 0 && secondOrderCount / 2 == 0)
        return;

    const auto g = warpedGain (c, sampleRate);

    // firstOrderG is shared with the crossover chains, so this also moves their first-order
    // cutoff; sections, sectionQ and cutoffHz stay as they were.
    if (firstOrderCount / 2 > 0)
        firstOrderG = g / (1.0f + g);

    // Each record keeps its Q, and its damping is recomputed from that Q along with the new gain
    // and normaliser.
    for (size_t j = 0; j < (size_t) (secondOrderCount / 2); ++j)
    {
        auto& record = allPassSections[j];
        record.cutoff = clampCutoff (c, record.sampleRate);
        updateAllPassRecord (record, c, g, sampleRate);
    }
}

void SlopeFilter::retuneAllPassLike (const SlopeFilter& tuned, double rate, float cutoff) noexcept
{
    // Besides slope and rates, each used record's Q must match, since the damping and normaliser
    // copied below depend on it.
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

    // The active counts bound the loops, so the states of unused sections are left untouched.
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

    // Each section runs over the whole block in place before the next one; for this linear cascade
    // that gives the same samples as running the sections sample by sample.
    for (size_t i = 0; i < (size_t) firstOrderCount; ++i)
    {
        // The state is held in a local during the loop and written back once.
        auto s = firstOrderState[i];
        const auto G = firstOrderG;

        for (int n = 0; n < numSamples; ++n)
        {
            const auto x = samples[n];
            // Trapezoidal one-pole: y is the low-pass and x - y the high-pass, which sum back to
            // x; s = y + v advances the integrator.
            const auto v = G * (x - s);
            const auto y = v + s;
            s = y + v;
            samples[n] = low ? y : x - y;
        }

        firstOrderState[i] = s;
    }

    for (size_t j = 0; j < (size_t) secondOrderCount; ++j)
    {
        // g, r2 and h come from setSlopeAndCutoff, its Like form or prepare; g + r2 is formed once
        // per block instead of once per sample.
        const auto [g, r2, h] = sections[j];
        const auto gr2 = g + r2;
        auto s1 = state1[j];
        auto s2 = state2[j];

        for (int n = 0; n < numSamples; ++n)
        {
            // Zero-delay-feedback state-variable step: the high-pass is solved first from both
            // states, then the band-pass and low-pass, and each integrator state advances to its
            // output plus g times its input.
            const auto yHP = h * (samples[n] - s1 * gr2 - s2);
            const auto yBP = yHP * g + s1;
            s1 = yHP * g + yBP;
            const auto yLP = yBP * g + s2;
            s2 = yBP * g + yLP;
            // The low chain keeps the low-pass output and the high chain the high-pass, so each
            // chain cascades only its own response.
            samples[n] = low ? yLP : yHP;
        }

        state1[j] = s1;
        state2[j] = s2;
    }
}

void SlopeFilter::processLowBand (const juce::dsp::ProcessContextReplacing<float>& context) noexcept
{
    auto& block = context.getOutputBlock();

    // Empty blocks return before any processing or state snap.
    if (block.getNumChannels() == 0 || block.getNumSamples() == 0)
        return;

    // One channel only; each filter object holds one channel's state.
    jassert (block.getNumChannels() == 1);
    processChain (Chain::low, block.getChannelPointer (0), (int) block.getNumSamples());
    // Snaps only after the whole block, once per section state.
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

    // No sample-count check here; the pointer overload returns on non-positive counts.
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
            // 2y - x is the low-pass minus the high-pass, the first-order all-pass with unit
            // magnitude.
            samples[n] = 2 * y - x;
        }

        allPassFirstOrderState[i] = s;
        // The first-order all-pass state is snapped after every call.
        snapToZero (allPassFirstOrderState[i]);
    }

    for (size_t j = 0; j < (size_t) (secondOrderCount / 2); ++j)
    {
        // The record is copied so processSample works on a local; only its two states are written
        // back, leaving the coefficients as they were.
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
    // With one channel b is the scratch copy; it runs lanes 1 and 3 on input 0 and is then
    // discarded, so the real filter's state comes only from lanes 0 and 2.
    auto& b = numChannels > 1 ? *filters[1] : scratch;
    // The lanes share one loop structure, so both channels need equal section counts; otherwise
    // each channel runs the scalar chains.
    const auto sameLayout = a.firstOrderCount == b.firstOrderCount && a.secondOrderCount == b.secondOrderCount;

    if (! sameLayout)
    {
        for (int c = 0; c < numChannels; ++c)
        {
            // Both copies happen before either chain runs, because low may be the input buffer
            // itself and processing it in place would destroy the input.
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
    // Lanes 0 and 1 are all ones, so select takes the low-pass result there and the high-pass
    // result in lanes 2 and 3.
    const auto lowMask = _mm_castsi128_ps (_mm_set_epi32 (0, 0, -1, -1));

    __m128 firstOrderStates[2], states1[4], states2[4], gains[4], dampedGains[4], normalisers[4];
    const auto firstOrderCount = a.firstOrderCount;
    const auto secondOrderCount = a.secondOrderCount;
    // Coefficients are repeated so that each channel's low and high lanes use that channel's gain.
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
        // Each sample is read before its outputs are written, so low may alias the input on this
        // path too.
        auto x = lanes (in0[n], in1[n], in0[n], in1[n]);

        for (size_t i = 0; i < (size_t) firstOrderCount; ++i)
        {
            auto& s = firstOrderStates[i];
            const auto v = _mm_mul_ps (firstOrderGains, _mm_sub_ps (x, s));
            const auto y = _mm_add_ps (v, s);
            s = _mm_add_ps (y, v);
            // Low lanes carry the low-pass into the next section and high lanes the high-pass, as
            // the two scalar chains would.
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

        // Lanes 0 and 2 go to channel 0; lanes 1 and 3 go to channel 1, or are dropped when they
        // belong to the scratch copy.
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

    // The lane states go back to each filter's low and high arrays and are then snapped, as the
    // scalar path snaps after a block.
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
    // Without SSE every channel takes the scalar chains, as unequal layouts do.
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
namespace
{
/** The all-pass sections a filter runs, as one of five layouts: nothing, one first-order section,
    one second-order section, one of each, two second-order sections; -1 for anything else. */
int allPassLayout (int firstOrderSections, int secondOrderSections) noexcept
{
    // Halving gives one Butterworth chain; slope 3 (two first-order, two second-order) gives f 1,
    // s 1 and layout 3, and slope 4 (four second-order) gives layout 4.
    const auto f = firstOrderSections / 2;
    const auto s = secondOrderSections / 2;

    if (f == 0 && s <= 2)
        return s == 0 ? 0 : (s == 1 ? 2 : 4);

    if (f == 1 && s <= 1)
        return s == 0 ? 1 : 3;

    return -1;
}

// First-order all-pass sections of a layout code: one for layouts 1 and 3, none otherwise.
constexpr int firstOrderOfLayout (int layout) noexcept
{
    return layout == 1 || layout == 3 ? 1 : 0;
}

// Second-order all-pass sections of a layout code: one for 2 and 3, two for 4, none otherwise.
constexpr int secondOrderOfLayout (int layout) noexcept
{
    return layout == 2 || layout == 3 ? 1 : (layout == 4 ? 2 : 0);
}
} // namespace

bool SlopeFilter::canRunAllPassStages (const AllPassStage* stages, int numStages, int numChannels, double rate,
                                       bool gliding) noexcept
{
#if JUCE_USE_SSE_INTRINSICS
    // Stage and channel counts must fit the kernel table and the two channel lanes.
    if (numStages < 1 || numStages > maxAllPassStages || numChannels < 1 || numChannels > 2)
        return false;

    for (int s = 0; s < numStages; ++s)
    {
        const auto& a = *stages[s][0];
        const auto& b = numChannels > 1 ? *stages[s][1] : a;
        // Both channels of a stage need the same known layout, since one kernel handles both
        // lanes.
        const auto layout = allPassLayout (a.firstOrderCount, a.secondOrderCount);

        if (layout < 0 || layout != allPassLayout (b.firstOrderCount, b.secondOrderCount))
            return false;

        // A stage without all-pass sections neither retunes nor filters.
        if (! gliding || layout == 0)
            continue;

        // Channel 0's retune then computes what channel 1 copies, from one tangent.
        if (a.slopeIndex < 0 || b.slopeIndex != a.slopeIndex || b.sampleRate != a.sampleRate
            || usableRate (rate) != a.sampleRate)
            return false;

        // Each used record must share the filter's rate and the other channel's Q, so that the
        // damping taken from channel 0 and the per-sample g suit both lanes.
        for (size_t j = 0; j < (size_t) (a.secondOrderCount / 2); ++j)
            if (a.allPassSections[j].sampleRate != a.sampleRate || b.allPassSections[j].sampleRate != a.sampleRate
                || b.allPassSections[j].q != a.allPassSections[j].q)
                return false;
    }

    return true;
#else
    // Without SSE there is no lane kernel, so this always answers false.
    juce::ignoreUnused (stages, numStages, numChannels, rate, gliding);
    return false;
#endif
}

void SlopeFilter::processAllPassStages (const AllPassStage* stages, int numStages, float* const* samples,
                                        int numChannels, int numSamples) noexcept
{
    runAllPassStages<false> (stages, numStages, samples, numChannels, numSamples, nullptr);
}

void SlopeFilter::glideAllPassStages (const AllPassStage* stages, int numStages, float* const* samples, int numChannels,
                                      int numSamples, const float* const* cutoffs, double sampleRate) noexcept
{
    // Checked only in debug builds; the rate argument is otherwise unused, as the kernel takes
    // each stage's rate from its filter.
    jassert (canRunAllPassStages (stages, numStages, numChannels, sampleRate, true));
    juce::ignoreUnused (sampleRate);
    runAllPassStages<true> (stages, numStages, samples, numChannels, numSamples, cutoffs);
}

template<bool gliding>
void SlopeFilter::runAllPassStages (const AllPassStage* stages, int numStages, float* const* samples, int numChannels,
                                    int numSamples, const float* const* cutoffs) noexcept
{
#if JUCE_USE_SSE_INTRINSICS
    // Invalid counts return with the samples untouched.
    if (numSamples <= 0 || numStages < 1 || numStages > maxAllPassStages || numChannels < 1 || numChannels > 2)
        return;

    using Kernel = void (*) (const AllPassStage*, float* const*, int, int, const float* const*) noexcept;

#define KORVALITH_ALLPASS_ROW(l0)                                                                                      \
    {                                                                                                                  \
        &runAllPassLanes<l0, 0, gliding>, &runAllPassLanes<l0, 1, gliding>, &runAllPassLanes<l0, 2, gliding>,          \
            &runAllPassLanes<l0, 3, gliding>, &runAllPassLanes<l0, 4, gliding>                                         \
    }
    // One kernel per pair of stage layouts, each a template instantiation whose section loops are
    // fixed at compile time.
    static constexpr Kernel kernels[5][5] = { KORVALITH_ALLPASS_ROW (0), KORVALITH_ALLPASS_ROW (1),
                                              KORVALITH_ALLPASS_ROW (2), KORVALITH_ALLPASS_ROW (3),
                                              KORVALITH_ALLPASS_ROW (4) };
#undef KORVALITH_ALLPASS_ROW

    const auto layoutOf = [stages] (int s)
    { return allPassLayout (stages[s][0]->firstOrderCount, stages[s][0]->secondOrderCount); };

    const auto layout0 = layoutOf (0);
    // A single stage pairs with layout 0, whose kernel never reads stages[1].
    const auto layout1 = numStages > 1 ? layoutOf (1) : 0;

    if (layout0 < 0 || layout1 < 0)
    {
        // Layouts outside the five known ones have no kernel, and the block is left unprocessed.
        jassertfalse;
        return;
    }

    kernels[layout0][layout1](stages, samples, numChannels, numSamples, cutoffs);
#else
    juce::ignoreUnused (stages, numStages, samples, numChannels, numSamples, cutoffs);
    jassertfalse;
#endif
}

template<int layout0, int layout1, bool gliding>
void SlopeFilter::runAllPassLanes (const AllPassStage* stages, float* const* samples, int numChannels, int numSamples,
                                   const float* const* cutoffs) noexcept
{
#if JUCE_USE_SSE_INTRINSICS
    // Lanes (channel 0, channel 1, unused, unused); every lane does what the one-channel
    // section does, operation for operation.
    constexpr int numStages = maxAllPassStages;
    // Section counts per stage are compile-time constants, so the loops below can unroll and empty
    // stages drop out.
    constexpr int firstOrder[numStages] = { firstOrderOfLayout (layout0), firstOrderOfLayout (layout1) };
    constexpr int secondOrder[numStages] = { secondOrderOfLayout (layout0), secondOrderOfLayout (layout1) };

    // Channel values sit in lanes 0 and 1; lanes 2 and 3 carry zeros that are never stored.
    const auto lanes = [] (float c0, float c1) { return _mm_setr_ps (c0, c1, 0.0f, 0.0f); };
    const auto two = _mm_set1_ps (2.0f);
    const auto snapLimit = _mm_set1_ps (1.0e-8f);
    const auto negativeSnapLimit = _mm_set1_ps (-1.0e-8f);
    // Vector form of snapToZero: the mask keeps values beyond ±1e-8 and zeroes the rest, NaN
    // included, since both comparisons fail for it.
    const auto snap = [snapLimit, negativeSnapLimit] (__m128 value)
    {
        const auto keep = _mm_or_ps (_mm_cmplt_ps (value, negativeSnapLimit), _mm_cmpgt_ps (value, snapLimit));
        return _mm_and_ps (value, keep);
    };

    SlopeFilter* filterA[numStages] = {};
    SlopeFilter* filterB[numStages] = {};

    __m128 firstOrderState[numStages] {}, firstOrderGain[numStages] {};
    __m128 state1[numStages][2] {}, state2[numStages][2] {}, gain[numStages][2] {}, dampedGain[numStages][2] {},
        normaliser[numStages][2] {}, twiceDamping[numStages][2] {};
    float damping[numStages][2] = {};
    float lastCutoff[numStages] = {}, lastGain[numStages] = {}, lastFirstOrderGain[numStages] = {};
    float lastNormaliser[numStages][2] = {};

    for (int s = 0; s < numStages; ++s)
    {
        if (firstOrder[s] + secondOrder[s] == 0)
            continue;

        auto& a = *stages[s][0];
        // With one channel both lanes use channel 0's filter; lane 1 then repeats lane 0 and is
        // never written back.
        auto& b = numChannels > 1 ? *stages[s][1] : a;
        filterA[s] = &a;
        filterB[s] = &b;

        if (firstOrder[s] > 0)
        {
            firstOrderState[s] = lanes (a.allPassFirstOrderState[0], b.allPassFirstOrderState[0]);
            firstOrderGain[s] = lanes (a.firstOrderG, b.firstOrderG);
        }

        for (int j = 0; j < secondOrder[s]; ++j)
        {
            const auto& ra = a.allPassSections[(size_t) j];
            const auto& rb = b.allPassSections[(size_t) j];
            state1[s][j] = lanes (ra.state1, rb.state1);
            state2[s][j] = lanes (ra.state2, rb.state2);
            gain[s][j] = lanes (ra.gain, rb.gain);
            dampedGain[s][j] = lanes (ra.damping + ra.gain, rb.damping + rb.gain);
            normaliser[s][j] = lanes (ra.normaliser, rb.normaliser);
            // Twice the damping scales the band-pass that is subtracted to form the all-pass; for
            // Q 0.7071 it is about 2.83.
            twiceDamping[s][j] = lanes (2.0f * ra.damping, 2.0f * rb.damping);

            if (gliding)
            {
                // As the retune recomputes it; the glide never changes a resonance.
                damping[s][j] = 1.0f / ra.q;
                twiceDamping[s][j] = _mm_set1_ps (2.0f * damping[s][j]);
            }
        }
    }

    float* const out0 = samples[0];
    float* const out1 = numChannels > 1 ? samples[1] : samples[0];

    for (int n = 0; n < numSamples; ++n)
    {
        if constexpr (gliding)
        {
            for (int s = 0; s < numStages; ++s)
            {
                if (firstOrder[s] + secondOrder[s] == 0)
                    continue;

                // The glide takes channel 0's rate for both lanes; canRunAllPassStages requires
                // the rates to match.
                const auto rate = filterA[s]->sampleRate;
                // cutoffs[s][n] is stage s's cutoff for sample n; it is clamped and warped as a
                // retune would, so both lanes share one tangent per sample.
                const auto c = clampCutoff (cutoffs[s][n], rate);
                const auto g = warpedGain (c, rate);
                lastCutoff[s] = c;
                lastGain[s] = g;

                if (firstOrder[s] > 0)
                {
                    lastFirstOrderGain[s] = g / (1.0f + g);
                    firstOrderGain[s] = _mm_set1_ps (lastFirstOrderGain[s]);
                }

                for (int j = 0; j < secondOrder[s]; ++j)
                {
                    const auto d = damping[s][j];
                    // d * g and g * g are taken in double, matching the record's own coefficient
                    // update.
                    lastNormaliser[s][j] = (float) (1.0 / (1.0 + (double) d * g + (double) g * g));
                    gain[s][j] = _mm_set1_ps (g);
                    dampedGain[s][j] = _mm_set1_ps (d + g);
                    normaliser[s][j] = _mm_set1_ps (lastNormaliser[s][j]);
                }
            }
        }

        // Loads channel 0 into lane 0 and channel 1, or channel 0 again, into lane 1.
        auto x = _mm_unpacklo_ps (_mm_load_ss (out0 + n), _mm_load_ss (out1 + n));

        for (int s = 0; s < numStages; ++s)
        {
            if (firstOrder[s] > 0)
            {
                auto& st = firstOrderState[s];
                const auto v = _mm_mul_ps (firstOrderGain[s], _mm_sub_ps (x, st));
                const auto y = _mm_add_ps (v, st);
                st = _mm_add_ps (y, v);
                x = _mm_sub_ps (_mm_mul_ps (two, y), x);

                // A one-sample call snaps after its sample.
                if constexpr (gliding)
                    st = snap (st);
            }

            for (int j = 0; j < secondOrder[s]; ++j)
            {
                auto& s1 = state1[s][j];
                auto& s2 = state2[s][j];
                const auto g = gain[s][j];
                // v is g times the high-pass; bandPass and s1 follow from it, and s2 = 2 g
                // bandPass + s2 advances the low-pass integrator.
                const auto v = _mm_mul_ps (
                    _mm_mul_ps (_mm_sub_ps (_mm_sub_ps (x, _mm_mul_ps (dampedGain[s][j], s1)), s2), normaliser[s][j]),
                    g);
                const auto bandPass = _mm_add_ps (v, s1);
                s1 = _mm_add_ps (v, bandPass);
                const auto gainedBandPass = _mm_mul_ps (g, bandPass);
                s2 = _mm_add_ps (_mm_add_ps (gainedBandPass, s2), gainedBandPass);
                // The all-pass output is the input minus 2/Q times the band-pass, and it feeds the
                // next section.
                x = _mm_sub_ps (x, _mm_mul_ps (twiceDamping[s][j], bandPass));
            }
        }

        _mm_store_ss (out0 + n, x);

        // Lane 1 is stored only when a second channel exists; with one channel it would overwrite
        // the only output.
        if (numChannels > 1)
            _mm_store_ss (out1 + n, _mm_shuffle_ps (x, x, _MM_SHUFFLE (1, 1, 1, 1)));
    }

    alignas (16) float v[4];
    const auto laneOf = [&v] (__m128 value, int lane)
    {
        _mm_store_ps (v, value);
        return v[lane];
    };

    // Block calls store states only; a glide also stores its last sample's coefficients, leaving
    // the filter as if retuned to the final cutoff.
    for (int s = 0; s < numStages; ++s)
    {
        if (firstOrder[s] + secondOrder[s] == 0)
            continue;

        SlopeFilter* channelFilters[2] = { filterA[s], filterB[s] };

        for (int c = 0; c < numChannels; ++c)
        {
            auto& filter = *channelFilters[c];

            if (firstOrder[s] > 0)
            {
                // A block call snaps once at its end.
                filter.allPassFirstOrderState[0] = laneOf (gliding ? firstOrderState[s] : snap (firstOrderState[s]), c);

                if (gliding)
                    filter.firstOrderG = lastFirstOrderGain[s];
            }

            for (int j = 0; j < secondOrder[s]; ++j)
            {
                auto& record = filter.allPassSections[(size_t) j];
                record.state1 = laneOf (state1[s][j], c);
                record.state2 = laneOf (state2[s][j], c);

                if (gliding)
                {
                    record.cutoff = lastCutoff[s];
                    record.gain = lastGain[s];
                    record.damping = damping[s][j];
                    record.normaliser = lastNormaliser[s][j];
                }
            }
        }
    }
#else
    juce::ignoreUnused (stages, samples, numChannels, numSamples, cutoffs);
#endif
}

//==============================================================================
void SlopeFilter::swap (SlopeFilter& other) noexcept
{
    // Exchanges coefficients and states alike.
    std::swap (*this, other);
}

void SlopeFilter::swapAndReset (SlopeFilter& other) noexcept
{
    swap (other);
    // After the exchange this filter holds the other's coefficients but starts from silence, while
    // the other takes over this one's history.
    reset();
}

float SlopeFilter::getCutoffFrequency() const noexcept
{
    // Reports 0 until a slope has been set.
    return slopeIndex < 0 ? 0.0f : cutoffHz;
}
