// Frozen copy of the engine code as it was before the speed work: the reference that the
// optimised code is tested against (tests/dsp/OptimisedEngineEqualityTests.cpp). Do not change.
#include "dsp/oracle/BandSaturator.h"

#include "dsp/oracle/LoudnessCompensation.h"
#include "dsp/oracle/SaturationCharacters.h"
#include "dsp/oracle/SaturationGainLaws.h"

#include <algorithm>
#include <cmath>

namespace oracle
{

namespace
{
// Rate used when prepare() receives zero or a negative rate.
constexpr double kFallbackSampleRate = 44100.0;
// 30 ms ramps for drive, mix, wet fade, band-active and aux; at 44.1 kHz that is floor (1323.0) =
// 1323 steps.
constexpr double kShortRampSeconds = 0.03;
// 50 ms ramps for dynamics and loudness; at 48 kHz that is 2400 steps.
constexpr double kLongRampSeconds = 0.05;

/** A ramp's values across one processed block: start + i x step at processed sample i. */
struct RampSpan
{
    float start = 0.0f, step = 0.0f;

    // Linear in the processed-sample index, so a span built from n base-rate steps covers the
    // whole oversampled block.
    [[nodiscard]] float at (int i) const noexcept { return start + static_cast<float> (i) * step; }
};

/** Everything the sample loop needs that is fixed for the block. */
struct BlockValues
{
    RampSpan drive, mix, fade, dynamics, loudness;
    float fastAttack = 0.0f, fastRelease = 0.0f, slowAttack = 0.0f, slowRelease = 0.0f;
    // Divides the driven input before the envelopes and the core; the default of 1 leaves the
    // input unchanged.
    double levelCompensation = 1.0;
    // Set for modes 4 and 5; it selects the single-precision mix formula that ignores the wet
    // fade.
    bool ampModel = false;
    // Set for mode 5 only; passed to dynamicsGain.
    bool ampLaw = false;
};

/** Steps of a ramp of the given length at a rate: floor (seconds x rate). */
int rampSteps (double seconds, double sampleRate) noexcept
{
    // floor truncates, so 0.03 s at 22050 Hz gives 661 steps, not 661.5.
    return static_cast<int> (std::floor (seconds * sampleRate));
}

void silenceRamp (juce::SmoothedValue<float>& ramp) noexcept
{
    // Setting current and target together stops the ramp at 0 at once instead of gliding there.
    ramp.setCurrentAndTargetValue (0.0f);
}

/** Seeds derived from an object's address, never 0. */
std::uint32_t addressSeed (std::uint32_t product, std::uint32_t salt) noexcept
{
    const auto seed = product ^ salt;
    // With nonzero salts, the XOR is 0 only when product equals salt, and then product itself is
    // nonzero.
    return seed != 0 ? seed : product;
}

/**
    The per-sample chain of one channel: drive, envelopes, dynamics, the character core, the
    harmonic post-filter and the mix, in place over a processed block.
*/
template<typename Core>
void processChannel (float* samples, int length, SaturatorChannelState& state, const CharacterSetup& setup,
                     bool corrected, const BlockValues& v, const HarmonicPostFilter& postFilterPlan) noexcept
{
    Core core (setup, state, corrected);
    HarmonicPostFilter::Channel postFilter (postFilterPlan, state);
    const auto filtered = postFilterPlan.kind != HarmonicPostFilter::Kind::none;
    // The envelopes run in locals and are written back to the channel state after the loop, so
    // they carry over between blocks.
    auto fast = state.fastEnvelope;
    auto slow = state.slowEnvelope;

    for (int i = 0; i < length; ++i)
    {
        const auto x = samples[i];
        // Computed in double: drive 2, x 0.5 and levelCompensation 1.25 give y0 = 0.8.
        const auto y0 = static_cast<double> (v.drive.at (i)) * static_cast<double> (x) / v.levelCompensation;

        const auto e = static_cast<float> (std::abs (y0));
        // The attack coefficient applies while the level rises and the release coefficient while
        // it falls. Each envelope is a one-pole smoother, and a coefficient near 1 makes it move
        // slowly.
        const auto fastCoefficient = e > fast ? v.fastAttack : v.fastRelease;
        fast = fastCoefficient * fast + (1.0f - fastCoefficient) * e;
        const auto slowCoefficient = e > slow ? v.slowAttack : v.slowRelease;
        slow = slowCoefficient * slow + (1.0f - slowCoefficient) * e;

        const auto gain = dynamicsGain (v.dynamics.at (i), fast, slow, v.ampLaw);
        // The dynamics gain scales the driven signal before the character core shapes it.
        auto w = core.process (static_cast<double> (gain) * y0);

        if (filtered)
            w = static_cast<double> (postFilter.process (static_cast<float> (w)));

        const auto mix = v.mix.at (i);
        const auto comp = v.loudness.at (i);

        if (v.ampModel)
        {
            // Amp modes crossfade in float from dry x to the compensated core output by mix.
            samples[i] = x + (static_cast<float> (w) * comp - x) * mix;
        }
        else
        {
            const auto dry = static_cast<double> (x);
            const auto fade = static_cast<double> (v.fade.at (i));
            // The fade blends dry and core output before loudness compensation, then mix blends
            // with dry. For example, x 0.5, w 0.8, fade 1, comp 0.9 and mix 0.5 give wet 0.72 and
            // output 0.61.
            const auto wet = ((1.0 - fade) * dry + fade * w) * static_cast<double> (comp);
            samples[i] = static_cast<float> (dry + (wet - dry) * static_cast<double> (mix));
        }
    }

    state.fastEnvelope = fast;
    state.slowEnvelope = slow;
    // Saves the post-filter states, or zeroes them when no filter ran.
    postFilter.store (state);
}

void processChannelInMode (int mode, float* samples, int length, SaturatorChannelState& state,
                           const CharacterSetup& setup, bool corrected, const BlockValues& v,
                           const HarmonicPostFilter& plan) noexcept
{
    // Each core is a separate template instance, so the per-sample call is resolved at compile
    // time. After the clamp in processPath, mode 0 reaches the default branch.
    switch (mode)
    {
        case 1:
            processChannel<WarmTapeCore> (samples, length, state, setup, corrected, v, plan);
            break;
        case 2:
            processChannel<TubeCore> (samples, length, state, setup, corrected, v, plan);
            break;
        case 3:
            processChannel<WavefolderCore> (samples, length, state, setup, corrected, v, plan);
            break;
        case 4:
            processChannel<GuitarBoostCore> (samples, length, state, setup, corrected, v, plan);
            break;
        case 5:
            processChannel<AmpCore> (samples, length, state, setup, corrected, v, plan);
            break;
        default:
            processChannel<HardClipCore> (samples, length, state, setup, corrected, v, plan);
            break;
    }
}
} // namespace

BandSaturator::BandSaturator() noexcept
    : noiseSeeds { 0x6e624eb7u, 0x85ebca6bu }
{
}

void BandSaturator::prepare (double sampleRate) noexcept
{
    preparedSampleRate = sampleRate > 0.0 ? sampleRate : kFallbackSampleRate;

    // Step counts are in base-rate samples whatever the oversampling factor.
    const auto shortSteps = rampSteps (kShortRampSeconds, preparedSampleRate);
    const auto longSteps = rampSteps (kLongRampSeconds, preparedSampleRate);

    // reset (steps) also moves each ramp to its target.
    for (auto* ramp : { &driveGainRamp, &mixRamp, &wetFadeRamp, &bandActiveRamp, &auxRamp })
        ramp->reset (shortSteps);

    for (auto* ramp : { &dynamicsRamp, &loudnessRamp })
        ramp->reset (longSteps);

    // reset (steps) leaves these ramps at their targets; band-active and aux are then forced to
    // start from 0.
    silenceRamp (bandActiveRamp);
    silenceRamp (auxRamp);
    wasActive = false;
    reset();
}

void BandSaturator::reset() noexcept
{
    // Clears channel states and every tone and noise filter state; the seeds are then recomputed.
    state.clear();

    for (auto* record : { &tone[0], &tone[1], &noise[0], &noise[1] })
        record->filterState.fill (0.0);

    // Products are taken modulo 2^32, so every band of every instance gets its own sequences.
    const auto a = static_cast<std::uint32_t> (reinterpret_cast<std::uintptr_t> (this)) >> 4;
    // Each of the four generators gets its own multiplier and salt, so the sequences differ
    // between channels and between generators.
    tone[0].rngState = addressSeed (a, 0xa341316cu);
    tone[1].rngState = addressSeed (3u * a, 0xc2b2ae35u);
    noiseSeeds[0] = addressSeed (7u * a, 0x6e624eb7u);
    noiseSeeds[1] = addressSeed (11u * a, 0x85ebca6bu);
    noise[0].rngState = noiseSeeds[0];
    noise[1].rngState = noiseSeeds[1];

    // No clamped mode equals -1, so the next main-path block always takes the mode-change branch.
    currentMode = -1;
    wasActive = false;
    silenceRamp (bandActiveRamp);
    silenceRamp (auxRamp);
    // Loudness compensation starts at unity rather than at 0.
    loudnessRamp.setCurrentAndTargetValue (1.0f);
}

void BandSaturator::process (juce::AudioBuffer<float>& band, int numSamples, int numChannels,
                             const BandSaturationSettings& settings, juce::dsp::Oversampling<float>* oversampler,
                             const std::array<float, 8>& envelopeCoefficients, const HarmonicContext& harmonic) noexcept
{
    // Main path: uses this band's own records, advances the ramps with skip, may clear state on a
    // mode change and writes the harmonic memory.
    processPath (band, numSamples, numChannels, settings, oversampler, envelopeCoefficients, harmonic,
                 { state, tone, noise }, true);
}

void BandSaturator::processFadeOut (juce::AudioBuffer<float>& band, int numSamples, int numChannels,
                                    const BandSaturationSettings& settings, juce::dsp::Oversampling<float>* oversampler,
                                    const std::array<float, 8>& envelopeCoefficients, const HarmonicContext& harmonic,
                                    SaturatorRecords records) noexcept
{
    // Fade-out path: runs on the caller's records, reads ramps with rampValueAfter instead of
    // skip, never changes currentMode and leaves the harmonic memory unwritten.
    processPath (band, numSamples, numChannels, settings, oversampler, envelopeCoefficients, harmonic, records, false);
}

void BandSaturator::processPath (juce::AudioBuffer<float>& band, int numSamples, int numChannels,
                                 const BandSaturationSettings& settings, juce::dsp::Oversampling<float>* oversampler,
                                 const std::array<float, 8>& envelopeCoefficients, const HarmonicContext& harmonic,
                                 SaturatorRecords records, bool mainPath) noexcept
{
    // Out-of-range modes clamp to 0 or to the last mode.
    const auto mode = std::clamp (settings.mode, 0, kSaturationModeCount - 1);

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

    // Modes 4 and 5 scale the table value further, by 1.35 and 1.12.
    if (mode == 4)
        loudness *= 1.35f;
    else if (mode == 5)
        loudness *= 1.12f;

    // Targets are set before the empty-block return, so they still change when the return is
    // taken; the ramps only advance further down.
    driveGainRamp.setTargetValue (driveGainForMode (drive, mode));
    // Percent to a 0..1 factor.
    mixRamp.setTargetValue (settings.mixPercent * 0.01f);
    wetFadeRamp.setTargetValue (1.0f);
    loudnessRamp.setTargetValue (loudness);
    dynamicsRamp.setTargetValue (settings.dynamicsPercent * 0.01f);

    const auto n = std::min (numSamples, band.getNumSamples());
    // At most two channels are processed.
    const auto channels = std::min ({ numChannels, band.getNumChannels(), 2 });

    if (n <= 0 || channels <= 0)
        return;

    juce::dsp::AudioBlock<float> bandBlock (band.getArrayOfWritePointers(), (size_t) channels, (size_t) n);
    // With oversampling, length is the upsampled count; for example, n 512 at 4x gives 2048.
    auto block = oversampler != nullptr ? oversampler->processSamplesUp (bandBlock) : bandBlock;
    const auto length = static_cast<int> (block.getNumSamples());
    const auto blockChannels = std::min (channels, static_cast<int> (block.getNumChannels()));

    if (length <= 0 || blockChannels <= 0)
        return;

    // Ramp steps count base-rate samples, so a ramp lasts as long at any processing rate.
    const auto span = [&] (juce::SmoothedValue<float>& ramp)
    {
        // The span starts at the current value and reaches the value n base-rate samples on over
        // length processed samples. For example, 0 to 1 with length 2048 gives a step of 1/2048.
        const auto start = ramp.getCurrentValue();
        const auto end = mainPath ? ramp.skip (n) : rampValueAfter (ramp, n);
        return RampSpan { start, (end - start) / static_cast<float> (length) };
    };

    BlockValues values;
    values.drive = span (driveGainRamp);
    values.mix = span (mixRamp);
    values.fade = span (wetFadeRamp);
    values.dynamics = span (dynamicsRamp);
    values.loudness = span (loudnessRamp);
    values.ampModel = mode >= 4;
    values.ampLaw = mode == 5;

    const auto oversampled = oversampler != nullptr;
    // Factors below 1 are treated as 1.
    const auto factor = oversampled ? std::max (static_cast<double> (oversampler->getOversamplingFactor()), 1.0) : 1.0;
    const auto processingRate = preparedSampleRate * factor;

    CharacterSetup setup;
    // The character is designed for the rate its samples actually run at.
    setup.prepare (mode, processingRate, drive);
    values.levelCompensation = setup.levelCompensation;

    // Indices 0..3 hold the base-rate follower coefficients and 4..7 the oversampled ones.
    const auto offset = oversampled ? size_t { 4 } : size_t { 0 };
    std::array<float, 4> followers { envelopeCoefficients[offset], envelopeCoefficients[offset + 1],
                                     envelopeCoefficients[offset + 2], envelopeCoefficients[offset + 3] };

    if (setup.replacesEnvelopes)
        followers = setup.envelopeCoefficients;

    values.fastAttack = followers[0];
    values.fastRelease = followers[1];
    // A slow coefficient of zero or below falls back to the matching fast one.
    values.slowAttack = followers[2] > 0.0f ? followers[2] : followers[0];
    values.slowRelease = followers[3] > 0.0f ? followers[3] : followers[1];

    const auto postFilterRate =
        oversampled ? processingRate : (preparedSampleRate > 0.0 ? preparedSampleRate : kFallbackSampleRate);
    // The plan's glide spans the processed length, and mainPath decides whether the memory is
    // written.
    const auto postFilter = HarmonicPostFilter::plan (harmonic, drive, postFilterRate, length, mainPath);

    // The extrapolating correction only makes up for the base-rate anti-aliasing.
    const auto corrected = ! oversampled && mode <= 3;

    for (int c = 0; c < blockChannels; ++c)
        processChannelInMode (mode, block.getChannelPointer ((size_t) c), length, records.state.channels[(size_t) c],
                              setup, corrected, values, postFilter);

    if (oversampled)
        oversampler->processSamplesDown (bandBlock);

    const auto baseRate = std::max (preparedSampleRate, 1.0);

    // The warm tone stage and the tube noise run after downsampling, at the base rate over n
    // samples, using the records passed in.
    for (int c = 0; c < channels; ++c)
    {
        auto* samples = band.getWritePointer (c);

        if (mode == 1)
            applyWarmToneStage (samples, n, records.tone[(size_t) c], baseRate);
        else if (mode == 2)
            addTubeNoise (samples, n, records.noise[(size_t) c]);
    }
}

} // namespace oracle
