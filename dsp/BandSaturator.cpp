/*
 * Saturates one band in place, chunk by chunk. Each public entry point calls processPath, which:
 * sets the ramp targets; upsamples through the optional OversamplerRef; builds BlockValues and a
 * CharacterSetup; and hands the channels to processChannelsInMode. Mono runs the processChannels
 * template here and stereo runs processStereoBandChain. processPath then downsamples and ends with
 * the character's base-rate tone or noise stage. The main path uses the object's own records and
 * advances the ramps, while the fade-out path uses caller-owned copies and leaves the ramps in
 * place. Shaper history persists across chunks in SaturatorChannelState: each ChannelLane loads it
 * on construction, and processChannels writes it back when it finishes.
 */
#include "dsp/BandSaturator.h"

#include "dsp/AdaaQuotients.h"
#include "dsp/LoudnessCompensation.h"
#include "dsp/SaturationCharacters.h"
#include "dsp/SaturationGainLaws.h"
#include "dsp/StereoBandChain.h"
#include "dsp/StereoCharacterCores.h"

#include <algorithm>
#include <cmath>
#include <new>

namespace
{
// Used when prepare() receives a non-positive rate, and again as the post-filter rate in that
// case.
constexpr double kFallbackSampleRate = 44100.0;
// The short ramps are drive, mix, wet-fade, band-activity and auxiliary; the long ones are
// dynamics and loudness.
constexpr double kShortRampSeconds = 0.03;
constexpr double kLongRampSeconds = 0.05;

/** Steps of a ramp of the given length at a rate: floor (seconds x rate). */
int rampSteps (double seconds, double sampleRate) noexcept
{
    // For example, 0.03 s at 48000 Hz gives 1440 steps and 0.05 s at 44100 Hz gives 2205.
    return static_cast<int> (std::floor (seconds * sampleRate));
}

void silenceRamp (juce::SmoothedValue<float>& ramp) noexcept
{
    ramp.setCurrentAndTargetValue (0.0f);
}

/** Seeds derived from an object's address, never 0. */
std::uint32_t addressSeed (std::uint32_t product, std::uint32_t salt) noexcept
{
    // With a non-zero salt the result is never 0: the XOR is 0 only when product equals salt, and
    // product is then returned.
    const auto seed = product ^ salt;
    return seed != 0 ? seed : product;
}

/** Samples per pass of the staged shaper (the scratch arrays live on the stack). */
constexpr int kStageLength = kStereoPassLength;

/** One channel's part of the chain: its character core, post-filter, envelopes and the
    shaper's scratch for one pass. Index 0 of input, integral and curve holds the value before the
    pass (the shaper's previous input, its antiderivative and its curve). */
template<typename Core>
struct ChannelLane
{
    // curve[0] is evaluated only when the correction runs; otherwise slope is never read, so 0 is
    // enough.
    ChannelLane (float* channelSamples, SaturatorChannelState& channelState, const CharacterSetup& setup,
                 const HarmonicPostFilter& plan, bool corrected) noexcept
        : samples (channelSamples)
        , state (channelState)
        , core (setup, channelState)
        , postFilter (plan, channelState)
        , fast (channelState.fastEnvelope)
        , slow (channelState.slowEnvelope)
    {
        input[0] = state.shaperPrevInput;
        integral[0] = state.shaperPrevIntegral;
        curve[0] = corrected ? Core::curve (state.shaperPrevInput) : 0.0;
    }

    float* samples;
    SaturatorChannelState& state;
    Core core;
    HarmonicPostFilter::Channel postFilter;
    // Working copies of the channel's envelopes, written back to the state after the last pass.
    float fast, slow;
    // The extra leading slot holds the previous sample, so interval i spans entries i and i + 1.
    double input[kStageLength + 1], integral[kStageLength + 1], curve[kStageLength + 1];
    double quotient[kStageLength], slope[kStageLength];
};

/**
    The chain of numChannels (1 or 2) channels over a processed block, in place: drive, envelopes,
    dynamics and the character's front stage per sample; the shaper's antiderivative, curve and
    anti-aliasing quotients over up to kStageLength samples at once; then per sample the quotient
    (or the curve at the midpoint for near-equal inputs), the high-frequency correction, the
    character's tail, the harmonic post-filter and the mix. The channels are independent; their
    per-sample chains run side by side in the same loops so that the processor overlaps them.
    Mono bands run here; stereo bands run the same chain in SSE lanes (processStereoBandChain()).
*/
template<typename Core, int numChannels>
void processChannels (float* const* samples, int length, SaturatorChannelState* const* states,
                      const CharacterSetup& setup, bool corrected, const BlockValues& v,
                      const HarmonicPostFilter& postFilterPlan) noexcept
{
    // Non-correctable cores never take the correction, whatever the caller asks.
    corrected = corrected && Core::correctable;

    using Lane = ChannelLane<Core>;
    // Placement new into stack storage avoids the heap for lanes that hold references and large
    // arrays; each lane is destroyed explicitly at the end.
    alignas (Lane) unsigned char storage[(size_t) numChannels][sizeof (Lane)];
    Lane* lanes[(size_t) numChannels];

    for (size_t c = 0; c < (size_t) numChannels; ++c)
        lanes[c] = new (storage[c]) Lane (samples[c], *states[c], setup, postFilterPlan, corrected);

    const auto filtered = postFilterPlan.kind != HarmonicPostFilter::Kind::none;
    // A flat ramp at a neutral setting skips dynamicsGain for the whole block.
    const auto neutralDynamics = v.dynamics.step == 0.0f && isNeutralDynamics (v.dynamics.start, v.ampLaw);
    // The driven sample is divided by the character's level compensation before shaping.
    const auto inverseLevel = 1.0 / v.levelCompensation;

    for (int start = 0; start < length; start += kStageLength)
    {
        // Full passes take kStageLength samples and the last takes the remainder, so a block
        // shorter than one pass runs a single pass of length samples.
        const auto m = std::min (kStageLength, length - start);

        for (int i = 0; i < m; ++i)
        {
            const auto index = start + i;
            const auto drive = static_cast<double> (v.drive.at (index));
            const auto knob = v.dynamics.at (index);

            for (auto* lane : lanes)
            {
                const auto x = lane->samples[index];
                const auto y0 = drive * static_cast<double> (x) * inverseLevel;

                // One-pole followers use the attack coefficient while the level rises. For
                // example, with coefficient 0.9, envelope 0 and input 1, the envelope becomes 0.1.
                const auto e = static_cast<float> (std::abs (y0));
                const auto fastCoefficient = e > lane->fast ? v.fastAttack : v.fastRelease;
                lane->fast = fastCoefficient * lane->fast + (1.0f - fastCoefficient) * e;
                const auto slowCoefficient = e > lane->slow ? v.slowAttack : v.slowRelease;
                lane->slow = slowCoefficient * lane->slow + (1.0f - slowCoefficient) * e;

                const auto gain = neutralDynamics ? 1.0f : dynamicsGain (knob, lane->fast, lane->slow, v.ampLaw);
                // The front stage's output fills slot i + 1; slot 0 still holds the previous
                // pass's last input.
                lane->input[i + 1] = lane->core.front (static_cast<double> (gain) * y0);
            }
        }

        for (auto* lane : lanes)
        {
            // Fills integral and, when corrected, curve for the m new inputs, leaving slot 0 as
            // carried over.
            Core::evaluate (lane->input + 1, m, lane->integral + 1, corrected ? lane->curve + 1 : nullptr);

            // The anti-aliasing quotient is the antiderivative's difference over the input's
            // difference; near-equal inputs make this ill-conditioned, and those entries are
            // replaced below.
            for (int i = 0; i < m; ++i)
                lane->quotient[i] = (lane->integral[i + 1] - lane->integral[i]) / (lane->input[i + 1] - lane->input[i]);

            if (corrected)
                for (int i = 0; i < m; ++i)
                    lane->slope[i] = (lane->curve[i + 1] - lane->curve[i]) / (lane->input[i + 1] - lane->input[i]);

            // Near-equal inputs take the curve at the midpoint instead of the quotient, and the
            // correction the curve's difference across it: gathered and evaluated as one block.
            int nearIndex[kStageLength];
            auto nearCount = 0;

            // The negated comparison also collects NaN differences, since NaN > threshold is
            // false.
            for (int i = 0; i < m; ++i)
                if (! (std::abs (lane->input[i + 1] - lane->input[i]) > kAdaaThreshold))
                    nearIndex[nearCount++] = i;

            if (nearCount > 0)
            {
                // Points are laid out as three runs of nearCount: midpoints, midpoints plus the
                // threshold, midpoints minus it.
                double points[3 * kStageLength], values[3 * kStageLength];

                for (int k = 0; k < nearCount; ++k)
                {
                    const auto i = nearIndex[k];
                    const auto mid = 0.5 * (lane->input[i + 1] + lane->input[i]);
                    points[k] = mid;
                    points[nearCount + k] = mid + kAdaaThreshold;
                    points[2 * nearCount + k] = mid - kAdaaThreshold;
                }

                // The curve output goes into values. Without the correction only the first run,
                // the midpoints, is evaluated.
                Core::evaluate (points, corrected ? 3 * nearCount : nearCount, nullptr, values);

                for (int k = 0; k < nearCount; ++k)
                {
                    const auto i = nearIndex[k];
                    lane->quotient[i] = values[k];

                    if (corrected)
                        lane->slope[i] = (values[nearCount + k] - values[2 * nearCount + k]) / (2.0 * kAdaaThreshold);
                }
            }
        }

        for (int i = 0; i < m; ++i)
        {
            const auto index = start + i;
            const auto mix = v.mix.at (index);
            const auto comp = v.loudness.at (index);
            const auto fade = static_cast<double> (v.fade.at (index));

            for (auto* lane : lanes)
            {
                auto& state = lane->state;
                const auto mid = 0.5 * (lane->input[i + 1] + lane->input[i]);
                auto y = lane->quotient[i];

                if (corrected)
                {
                    // Extrapolates the interval's centre forward and moves along the curve's local
                    // slope by that much, which restores most of the top octave the rule loses.
                    const auto s = lane->slope[i];
                    // Example: with mid 1 and previous centre 0.5, centre = 1.8 − 0.4 = 1.4, so y
                    // moves by 0.4 times the slope averaged with the previous interval's.
                    const auto averageSlope = 0.5 * (s + state.hfPrevSlope);
                    const auto centre = 1.8 * mid - 0.8 * state.hfCenter;
                    state.hfPrevSlope = s;
                    state.hfCenter = centre;
                    y = y + (centre - mid) * averageSlope;
                }

                // The character's tail shapes the quotient, or the corrected value.
                auto w = lane->core.tail (y);

                if (filtered)
                    w = static_cast<double> (lane->postFilter.process (static_cast<float> (w)));

                const auto x = lane->samples[index];

                // Modes 4 and 5 mix in float and ignore the wet fade. The others first crossfade
                // dry into wet by fade, then apply loudness and mix. For example, with dry 0.2,
                // wet 0.6 and mix 0.5 the result is 0.4.
                if (v.ampModel)
                {
                    lane->samples[index] = x + (static_cast<float> (w) * comp - x) * mix;
                }
                else
                {
                    const auto dry = static_cast<double> (x);
                    const auto wet = ((1.0 - fade) * dry + fade * w) * static_cast<double> (comp);
                    lane->samples[index] = static_cast<float> (dry + (wet - dry) * static_cast<double> (mix));
                }
            }
        }

        for (auto* lane : lanes)
        {
            // The pass's last entries become slot 0, so the next pass's first interval starts
            // where this one ended.
            lane->input[0] = lane->input[m];
            lane->integral[0] = lane->integral[m];
            lane->curve[0] = lane->curve[m];
        }
    }

    for (auto* lane : lanes)
    {
        auto& state = lane->state;
        // The carried-over slot 0 becomes the shaper history for the next block.
        state.shaperPrevInput = lane->input[0];
        state.shaperPrevIntegral = lane->integral[0];

        // A block without the correction leaves it to start from rest.
        if (Core::correctable && ! corrected)
        {
            state.hfCenter = 0.0;
            state.hfPrevSlope = 0.0;
        }

        state.fastEnvelope = lane->fast;
        state.slowEnvelope = lane->slow;
        lane->postFilter.store (state);
        // Needed because the lane was built with placement new.
        lane->~Lane();
    }
}

void processChannelsInMode (int mode, int numChannels, float* const* samples, int length,
                            SaturatorChannelState* const* states, const CharacterSetup& setup, bool corrected,
                            const BlockValues& v, const HarmonicPostFilter& plan) noexcept
{
    // processPath caps channels at 2, so this branch takes stereo bands.
    if (numChannels >= 2)
    {
        processStereoBandChain (mode, samples, length, states, setup, corrected, v, plan);
        return;
    }

    // Zero channels leave the samples untouched.
    if (numChannels != 1)
        return;

    // Mode 0, and any value outside 1..5, runs the hard-clip core.
    switch (mode)
    {
        case 1:
            processChannels<WarmTapeCore, 1> (samples, length, states, setup, corrected, v, plan);
            break;
        case 2:
            processChannels<TubeCore, 1> (samples, length, states, setup, corrected, v, plan);
            break;
        case 3:
            processChannels<WavefolderCore, 1> (samples, length, states, setup, corrected, v, plan);
            break;
        case 4:
            processChannels<GuitarBoostCore, 1> (samples, length, states, setup, corrected, v, plan);
            break;
        case 5:
            processChannels<AmpCore, 1> (samples, length, states, setup, corrected, v, plan);
            break;
        default:
            processChannels<HardClipCore, 1> (samples, length, states, setup, corrected, v, plan);
            break;
    }
}
} // namespace

// Placeholder seeds; reset() replaces them with address-derived ones.
BandSaturator::BandSaturator() noexcept
    : noiseSeeds { 0x6e624eb7u, 0x85ebca6bu }
{
}

void BandSaturator::prepare (double sampleRate) noexcept
{
    // A non-positive rate falls back to 44100 Hz, so the ramp step counts stay positive.
    preparedSampleRate = sampleRate > 0.0 ? sampleRate : kFallbackSampleRate;

    const auto shortSteps = rampSteps (kShortRampSeconds, preparedSampleRate);
    const auto longSteps = rampSteps (kLongRampSeconds, preparedSampleRate);

    // reset (steps) also moves each ramp to its target.
    for (auto* ramp : { &driveGainRamp, &mixRamp, &wetFadeRamp, &bandActiveRamp, &auxRamp })
        ramp->reset (shortSteps);

    for (auto* ramp : { &dynamicsRamp, &loudnessRamp })
        ramp->reset (longSteps);

    // Band activity and auxiliary always start prepared at 0, not at their targets.
    silenceRamp (bandActiveRamp);
    silenceRamp (auxRamp);
    wasActive = false;
    reset();
}

void BandSaturator::reset() noexcept
{
    state.clear();

    for (auto* record : { &tone[0], &tone[1], &noise[0], &noise[1] })
        record->filterState.fill (0.0);

    // Products are taken modulo 2^32, so every band of every instance gets its own sequences.
    const auto a = static_cast<std::uint32_t> (reinterpret_cast<std::uintptr_t> (this)) >> 4;
    // Different multipliers and salts keep a band's four generators apart from one another.
    tone[0].rngState = addressSeed (a, 0xa341316cu);
    tone[1].rngState = addressSeed (3u * a, 0xc2b2ae35u);
    noiseSeeds[0] = addressSeed (7u * a, 0x6e624eb7u);
    noiseSeeds[1] = addressSeed (11u * a, 0x85ebca6bu);
    noise[0].rngState = noiseSeeds[0];
    noise[1].rngState = noiseSeeds[1];

    // −1 matches no clamped mode, so the next main-path call clears the histories as for a mode
    // change.
    currentMode = -1;
    wasActive = false;
    silenceRamp (bandActiveRamp);
    silenceRamp (auxRamp);
    loudnessRamp.setCurrentAndTargetValue (1.0f);
}

void BandSaturator::process (juce::AudioBuffer<float>& band, int numSamples, int numChannels,
                             const BandSaturationSettings& settings, OversamplerRef oversampler,
                             const std::array<float, 8>& envelopeCoefficients, const HarmonicContext& harmonic) noexcept
{
    // Main path on this object's own records, with no deferred tone stage.
    processPath (band, numSamples, numChannels, settings, oversampler, envelopeCoefficients, harmonic,
                 { state, tone, noise }, true, nullptr);
}

bool BandSaturator::processDeferringToneStage (juce::AudioBuffer<float>& band, int numSamples, int numChannels,
                                               const BandSaturationSettings& settings, OversamplerRef oversampler,
                                               const std::array<float, 8>& envelopeCoefficients,
                                               const HarmonicContext& harmonic, WarmToneBand& owed) noexcept
{
    return processPath (band, numSamples, numChannels, settings, oversampler, envelopeCoefficients, harmonic,
                        { state, tone, noise }, true, &owed);
}

void BandSaturator::processFadeOut (juce::AudioBuffer<float>& band, int numSamples, int numChannels,
                                    const BandSaturationSettings& settings, OversamplerRef oversampler,
                                    const std::array<float, 8>& envelopeCoefficients, const HarmonicContext& harmonic,
                                    SaturatorRecords records) noexcept
{
    // mainPath false: the ramps are only read, and the mode is not tracked.
    processPath (band, numSamples, numChannels, settings, oversampler, envelopeCoefficients, harmonic, records, false,
                 nullptr);
}

bool BandSaturator::processPath (juce::AudioBuffer<float>& band, int numSamples, int numChannels,
                                 const BandSaturationSettings& settings, OversamplerRef oversampler,
                                 const std::array<float, 8>& envelopeCoefficients, const HarmonicContext& harmonic,
                                 SaturatorRecords records, bool mainPath, WarmToneBand* owed) noexcept
{
    // Out-of-range modes are clamped into 0 to kSaturationModeCount − 1.
    const auto mode = std::clamp (settings.mode, 0, kSaturationModeCount - 1);

    // Only the main path clears state on a mode change; the fade-out path runs on copies it must
    // not reset.
    if (mainPath && mode != currentMode)
    {
        // A new character starts from silence; the generators run on.
        state.clear();

        for (auto* record : { &tone[0], &tone[1], &noise[0], &noise[1] })
            record->filterState.fill (0.0);

        currentMode = mode;
    }

    const auto drive = settings.drivePercent;
    auto loudness = lookupLoudnessCompensation (getLoudnessCompensationTables(), mode, drive);

    // Modes 4 and 5 scale the table's compensation by fixed extra factors.
    if (mode == 4)
        loudness *= 1.35f;
    else if (mode == 5)
        loudness *= 1.12f;

    // Targets are set before the early returns, so an empty chunk still updates them.
    driveGainRamp.setTargetValue (driveGainForMode (drive, mode));
    mixRamp.setTargetValue (settings.mixPercent * 0.01f);
    wetFadeRamp.setTargetValue (1.0f);
    loudnessRamp.setTargetValue (loudness);
    dynamicsRamp.setTargetValue (settings.dynamicsPercent * 0.01f);

    const auto n = std::min (numSamples, band.getNumSamples());
    const auto channels = std::min ({ numChannels, band.getNumChannels(), 2 });

    if (n <= 0 || channels <= 0)
        return false;

    juce::dsp::AudioBlock<float> bandBlock (band.getArrayOfWritePointers(), (size_t) channels, (size_t) n);
    // The upsampled block has n × factor samples; an empty block returned by the oversampler ends
    // the call below with the band unchanged.
    auto block = oversampler != nullptr ? oversampler->processSamplesUp (bandBlock) : bandBlock;
    const auto length = static_cast<int> (block.getNumSamples());
    const auto blockChannels = std::min (channels, static_cast<int> (block.getNumChannels()));

    // An empty or channel-less block returns false without touching the band.
    if (length <= 0 || blockChannels <= 0)
        return false;

    // Ramp steps count base-rate samples, so a ramp lasts as long at any processing rate.
    const auto span = [&] (juce::SmoothedValue<float>& ramp)
    {
        const auto start = ramp.getCurrentValue();
        // The main path advances the ramp; the fade-out path reads the same end value from a copy.
        const auto end = mainPath ? ramp.skip (n) : rampValueAfter (ramp, n);
        return RampSpan { start, (end - start) / static_cast<float> (length) };
    };

    BlockValues values;
    values.drive = span (driveGainRamp);
    values.mix = span (mixRamp);
    values.fade = span (wetFadeRamp);
    values.dynamics = span (dynamicsRamp);
    values.loudness = span (loudnessRamp);
    // Both 4 and 5 use the float mix; only 5 uses the amp dynamics law.
    values.ampModel = mode >= 4;
    values.ampLaw = mode == 5;

    const auto oversampled = oversampler != nullptr;
    // The factor is never below 1, so processingRate stays at least the base rate.
    const auto factor = oversampled ? std::max (static_cast<double> (oversampler->getOversamplingFactor()), 1.0) : 1.0;
    const auto processingRate = preparedSampleRate * factor;

    CharacterSetup setup;
    setup.prepare (mode, processingRate, drive);
    values.levelCompensation = setup.levelCompensation;

    // Entries 4..7 hold the coefficients for the oversampled rate, and 0..3 those for the base
    // rate.
    const auto offset = oversampled ? size_t { 4 } : size_t { 0 };
    std::array<float, 4> followers { envelopeCoefficients[offset], envelopeCoefficients[offset + 1],
                                     envelopeCoefficients[offset + 2], envelopeCoefficients[offset + 3] };

    if (setup.replacesEnvelopes)
        followers = setup.envelopeCoefficients;

    values.fastAttack = followers[0];
    values.fastRelease = followers[1];
    // Non-positive slow coefficients fall back to the fast ones.
    values.slowAttack = followers[2] > 0.0f ? followers[2] : followers[0];
    values.slowRelease = followers[3] > 0.0f ? followers[3] : followers[1];

    const auto postFilterRate =
        oversampled ? processingRate : (preparedSampleRate > 0.0 ? preparedSampleRate : kFallbackSampleRate);
    const auto postFilter = HarmonicPostFilter::plan (harmonic, drive, postFilterRate, length, mainPath);

    // The extrapolating correction only makes up for the base-rate anti-aliasing.
    const auto corrected = ! oversampled && mode <= 3;

    // Null-initialised, so the unused second entry stays null for mono.
    float* channelSamples[2] = {};
    SaturatorChannelState* channelStates[2] = {};

    for (int c = 0; c < blockChannels; ++c)
    {
        channelSamples[c] = block.getChannelPointer ((size_t) c);
        channelStates[c] = &records.state.channels[(size_t) c];
    }

    processChannelsInMode (mode, blockChannels, channelSamples, length, channelStates, setup, corrected, values,
                           postFilter);

    // Downsampling writes the result back into the band buffer through bandBlock.
    if (oversampled)
        oversampler->processSamplesDown (bandBlock);

    // Keeps the base-rate stages' rate at least 1 Hz, even when the band was never prepared.
    const auto baseRate = std::max (preparedSampleRate, 1.0);

    if (mode == 1)
    {
        // Mono bands pass a null second pointer to the tone stage.
        float* toneSamples[2] = { band.getWritePointer (0), channels > 1 ? band.getWritePointer (1) : nullptr };

        // The caller's grouped stage runs numSamples samples; a shorter band runs its own.
        if (owed != nullptr && n == numSamples)
        {
            *owed = { { toneSamples[0], toneSamples[1] }, channels, &records.tone, baseRate };
            return true;
        }

        applyWarmToneStage (toneSamples, channels, n, records.tone, baseRate);
    }
    else if (mode == 2)
    {
        // Each channel draws from its own noise record and generator.
        for (int c = 0; c < channels; ++c)
            addTubeNoise (band.getWritePointer (c), n, records.noise[(size_t) c]);
    }

    // False here means the tone stage, if any, has already run.
    return false;
}
