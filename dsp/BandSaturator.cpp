#include "dsp/BandSaturator.h"

#include "dsp/AdaaQuotients.h"
#include "dsp/LoudnessCompensation.h"
#include "dsp/SaturationCharacters.h"
#include "dsp/SaturationGainLaws.h"
#include "dsp/StereoCharacterCores.h"

#include <algorithm>
#include <cmath>
#include <new>

namespace
{
constexpr double kFallbackSampleRate = 44100.0;
constexpr double kShortRampSeconds = 0.03;
constexpr double kLongRampSeconds = 0.05;

/** A ramp's values across one processed block: start + i x step at processed sample i. */
struct RampSpan
{
    float start = 0.0f, step = 0.0f;

    [[nodiscard]] float at (int i) const noexcept { return start + static_cast<float> (i) * step; }
};

/** Everything the sample loop needs that is fixed for the block. */
struct BlockValues
{
    RampSpan drive, mix, fade, dynamics, loudness;
    float fastAttack = 0.0f, fastRelease = 0.0f, slowAttack = 0.0f, slowRelease = 0.0f;
    double levelCompensation = 1.0;
    bool ampModel = false;
    bool ampLaw = false;
};

/** Steps of a ramp of the given length at a rate: floor (seconds x rate). */
int rampSteps (double seconds, double sampleRate) noexcept
{
    return static_cast<int> (std::floor (seconds * sampleRate));
}

void silenceRamp (juce::SmoothedValue<float>& ramp) noexcept
{
    ramp.setCurrentAndTargetValue (0.0f);
}

/** Seeds derived from an object's address, never 0. */
std::uint32_t addressSeed (std::uint32_t product, std::uint32_t salt) noexcept
{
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
    float fast, slow;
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
    Mono bands run here; stereo bands run the same chain in SSE lanes (processStereo()).
*/
template<typename Core, int numChannels>
void processChannels (float* const* samples, int length, SaturatorChannelState* const* states,
                      const CharacterSetup& setup, bool corrected, const BlockValues& v,
                      const HarmonicPostFilter& postFilterPlan) noexcept
{
    corrected = corrected && Core::correctable;

    using Lane = ChannelLane<Core>;
    alignas (Lane) unsigned char storage[(size_t) numChannels][sizeof (Lane)];
    Lane* lanes[(size_t) numChannels];

    for (size_t c = 0; c < (size_t) numChannels; ++c)
        lanes[c] = new (storage[c]) Lane (samples[c], *states[c], setup, postFilterPlan, corrected);

    const auto filtered = postFilterPlan.kind != HarmonicPostFilter::Kind::none;
    const auto neutralDynamics = v.dynamics.step == 0.0f && isNeutralDynamics (v.dynamics.start, v.ampLaw);
    const auto inverseLevel = 1.0 / v.levelCompensation;

    for (int start = 0; start < length; start += kStageLength)
    {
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

                const auto e = static_cast<float> (std::abs (y0));
                const auto fastCoefficient = e > lane->fast ? v.fastAttack : v.fastRelease;
                lane->fast = fastCoefficient * lane->fast + (1.0f - fastCoefficient) * e;
                const auto slowCoefficient = e > lane->slow ? v.slowAttack : v.slowRelease;
                lane->slow = slowCoefficient * lane->slow + (1.0f - slowCoefficient) * e;

                const auto gain = neutralDynamics ? 1.0f : dynamicsGain (knob, lane->fast, lane->slow, v.ampLaw);
                lane->input[i + 1] = lane->core.front (static_cast<double> (gain) * y0);
            }
        }

        for (auto* lane : lanes)
        {
            Core::evaluate (lane->input + 1, m, lane->integral + 1, corrected ? lane->curve + 1 : nullptr);

            for (int i = 0; i < m; ++i)
                lane->quotient[i] = (lane->integral[i + 1] - lane->integral[i]) / (lane->input[i + 1] - lane->input[i]);

            if (corrected)
                for (int i = 0; i < m; ++i)
                    lane->slope[i] = (lane->curve[i + 1] - lane->curve[i]) / (lane->input[i + 1] - lane->input[i]);

            // Near-equal inputs take the curve at the midpoint instead of the quotient, and the
            // correction the curve's difference across it: gathered and evaluated as one block.
            int nearIndex[kStageLength];
            auto nearCount = 0;

            for (int i = 0; i < m; ++i)
                if (! (std::abs (lane->input[i + 1] - lane->input[i]) > kAdaaThreshold))
                    nearIndex[nearCount++] = i;

            if (nearCount > 0)
            {
                double points[3 * kStageLength], values[3 * kStageLength];

                for (int k = 0; k < nearCount; ++k)
                {
                    const auto i = nearIndex[k];
                    const auto mid = 0.5 * (lane->input[i + 1] + lane->input[i]);
                    points[k] = mid;
                    points[nearCount + k] = mid + kAdaaThreshold;
                    points[2 * nearCount + k] = mid - kAdaaThreshold;
                }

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
                    const auto averageSlope = 0.5 * (s + state.hfPrevSlope);
                    const auto centre = 1.8 * mid - 0.8 * state.hfCenter;
                    state.hfPrevSlope = s;
                    state.hfCenter = centre;
                    y = y + (centre - mid) * averageSlope;
                }

                auto w = lane->core.tail (y);

                if (filtered)
                    w = static_cast<double> (lane->postFilter.process (static_cast<float> (w)));

                const auto x = lane->samples[index];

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
            lane->input[0] = lane->input[m];
            lane->integral[0] = lane->integral[m];
            lane->curve[0] = lane->curve[m];
        }
    }

    for (auto* lane : lanes)
    {
        auto& state = lane->state;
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
        lane->~Lane();
    }
}

/** out[i] = ramp.at (start + i) for i in 0 .. m - 1. */
void fillRamp (const RampSpan& ramp, int start, int m, float* out) noexcept
{
    for (int i = 0; i < m; ++i)
        out[i] = ramp.at (start + i);
}

/** The two floats at left[index] and right[index] in lanes 0 and 1. */
__m128 loadFloatPair (const float* left, const float* right, int index) noexcept
{
    return _mm_unpacklo_ps (_mm_load_ss (left + index), _mm_load_ss (right + index));
}

/** Lane 0 to left[index], lane 1 to right[index]. */
void storeFloatPair (__m128 pair, float* left, float* right, int index) noexcept
{
    _mm_store_ss (left + index, pair);
    _mm_store_ss (right + index, _mm_shuffle_ps (pair, pair, _MM_SHUFFLE (1, 1, 1, 1)));
}

/**
    One step of four one-pole followers (the fast ones of both channels in lanes 0 and 1, the slow
    ones in lanes 2 and 3): attack where the input rises above the follower, release elsewhere.
    Both candidates are formed before the comparison picks one, which keeps the comparison off the
    path from one step to the next; each is the scalar c x follower + (1 - c) x input.
*/
struct StereoFollowers
{
    StereoFollowers (const BlockValues& v, const SaturatorChannelState& left,
                     const SaturatorChannelState& right) noexcept
        : attack (_mm_setr_ps (v.fastAttack, v.fastAttack, v.slowAttack, v.slowAttack))
        , release (_mm_setr_ps (v.fastRelease, v.fastRelease, v.slowRelease, v.slowRelease))
        , attackInput (_mm_sub_ps (_mm_set1_ps (1.0f), attack))
        , releaseInput (_mm_sub_ps (_mm_set1_ps (1.0f), release))
        , values (_mm_setr_ps (left.fastEnvelope, right.fastEnvelope, left.slowEnvelope, right.slowEnvelope))
    {
    }

    /** Steps all four on the input levels of the two channels (lanes 0 and 1 of level). */
    void step (__m128 level) noexcept
    {
        const auto input = _mm_movelh_ps (level, level);
        const auto rising = _mm_cmpgt_ps (input, values);
        const auto up = _mm_add_ps (_mm_mul_ps (attack, values), _mm_mul_ps (attackInput, input));
        const auto down = _mm_add_ps (_mm_mul_ps (release, values), _mm_mul_ps (releaseInput, input));
        values = _mm_or_ps (_mm_and_ps (rising, up), _mm_andnot_ps (rising, down));
    }

    /** The fast followers in lanes 0 and 1. */
    [[nodiscard]] __m128 fast() const noexcept { return values; }
    /** The slow followers in lanes 0 and 1. */
    [[nodiscard]] __m128 slow() const noexcept { return _mm_movehl_ps (values, values); }

    void store (SaturatorChannelState& left, SaturatorChannelState& right) const noexcept
    {
        alignas (16) float lanes[4];
        _mm_store_ps (lanes, values);
        left.fastEnvelope = lanes[0];
        right.fastEnvelope = lanes[1];
        left.slowEnvelope = lanes[2];
        right.slowEnvelope = lanes[3];
    }

    __m128 attack, release, attackInput, releaseInput, values;
};

/**
    processChannels() for two channels in the two lanes of SSE2 registers: the same chain with
    the same operations in the same order, so each channel's output is the one-channel chain's,
    bit for bit. The shaper's scratch holds both channels interleaved (element 2 i + c is channel
    c at step i; step 0 is the value before the pass), so that its block forms and quotients run
    over both channels as one stretch.
*/
template<typename StereoCore>
inline __attribute__ ((always_inline)) void
processStereoBody (float* const* samples, int length, SaturatorChannelState* const* states, const CharacterSetup& setup,
                   bool corrected, const BlockValues& v, const HarmonicPostFilter& postFilterPlan) noexcept
{
    using Core = typename StereoCore::Scalar;
    corrected = corrected && Core::correctable;

    auto* const left = samples[0];
    auto* const right = samples[1];
    auto& leftState = *states[0];
    auto& rightState = *states[1];

    StereoCore core (setup, leftState, rightState);
    HarmonicPostFilter::Channel leftPost (postFilterPlan, leftState), rightPost (postFilterPlan, rightState);

    const auto filtered = postFilterPlan.kind != HarmonicPostFilter::Kind::none;
    const auto neutralDynamics = v.dynamics.step == 0.0f && isNeutralDynamics (v.dynamics.start, v.ampLaw);
    const auto inverseLevel = splatPair (1.0 / v.levelCompensation);
    const auto magnitudeMask = _mm_castsi128_pd (_mm_set1_epi64x (0x7fffffffffffffffLL));

    StereoFollowers followers (v, leftState, rightState);

    auto hfCenter = pairOf (leftState.hfCenter, rightState.hfCenter);
    auto hfPrevSlope = pairOf (leftState.hfPrevSlope, rightState.hfPrevSlope);

    alignas (16) double input[2 * (kStageLength + 1)], integral[2 * (kStageLength + 1)], curve[2 * (kStageLength + 1)];
    alignas (16) double quotient[2 * kStageLength], slope[2 * kStageLength];

    input[0] = leftState.shaperPrevInput;
    input[1] = rightState.shaperPrevInput;
    integral[0] = leftState.shaperPrevIntegral;
    integral[1] = rightState.shaperPrevIntegral;
    curve[0] = corrected ? Core::curve (input[0]) : 0.0;
    curve[1] = corrected ? Core::curve (input[1]) : 0.0;

    float drive[kStageLength], knob[kStageLength], mix[kStageLength], comp[kStageLength], fade[kStageLength];

    for (int start = 0; start < length; start += kStageLength)
    {
        const auto m = std::min (kStageLength, length - start);

        // The ramps' values over the pass, in vectorised loops (the same start + i x step).
        fillRamp (v.drive, start, m, drive);
        fillRamp (v.dynamics, start, m, knob);
        fillRamp (v.mix, start, m, mix);
        fillRamp (v.loudness, start, m, comp);
        fillRamp (v.fade, start, m, fade);

        for (int i = 0; i < m; ++i)
        {
            const auto index = start + i;
            const auto x = _mm_cvtps_pd (loadFloatPair (left, right, index));
            const auto y0 = _mm_mul_pd (_mm_mul_pd (splatPair (static_cast<double> (drive[i])), x), inverseLevel);

            const auto e = _mm_cvtpd_ps (_mm_and_pd (y0, magnitudeMask));
            followers.step (e);

            auto u = y0;

            if (! neutralDynamics)
                u = _mm_mul_pd (
                    _mm_cvtps_pd (dynamicsGainLanes (knob[i], followers.fast(), followers.slow(), v.ampLaw)), y0);

            core.front (u, input + 2 * (i + 1));
        }

        const auto count = 2 * m;
        core.finishFront (input + 2, count);
        Core::evaluate (input + 2, count, integral + 2, corrected ? curve + 2 : nullptr);

        // Near-equal inputs take the curve at the midpoint instead of the quotient, and the
        // correction the curve's difference across it: gathered with the quotients and evaluated
        // as one block.
        int nearIndex[2 * kStageLength];
        const auto nearCount = adaaQuotients (input, integral, corrected ? curve : nullptr, count, kAdaaThreshold,
                                              quotient, slope, nearIndex);

        if (nearCount > 0)
        {
            double points[3 * 2 * kStageLength], values[3 * 2 * kStageLength];

            for (int k = 0; k < nearCount; ++k)
            {
                const auto j = nearIndex[k];
                const auto mid = 0.5 * (input[j + 2] + input[j]);
                points[k] = mid;
                points[nearCount + k] = mid + kAdaaThreshold;
                points[2 * nearCount + k] = mid - kAdaaThreshold;
            }

            Core::evaluate (points, corrected ? 3 * nearCount : nearCount, nullptr, values);

            for (int k = 0; k < nearCount; ++k)
            {
                const auto j = nearIndex[k];
                quotient[j] = values[k];

                if (corrected)
                    slope[j] = (values[nearCount + k] - values[2 * nearCount + k]) / (2.0 * kAdaaThreshold);
            }
        }

        for (int i = 0; i < m; ++i)
        {
            const auto index = start + i;
            const auto mid = _mm_mul_pd (splatPair (0.5),
                                         _mm_add_pd (_mm_load_pd (input + 2 * (i + 1)), _mm_load_pd (input + 2 * i)));
            auto y = _mm_load_pd (quotient + 2 * i);

            if (corrected)
            {
                const auto s = _mm_load_pd (slope + 2 * i);
                const auto averageSlope = _mm_mul_pd (splatPair (0.5), _mm_add_pd (s, hfPrevSlope));
                const auto centre =
                    _mm_sub_pd (_mm_mul_pd (splatPair (1.8), mid), _mm_mul_pd (splatPair (0.8), hfCenter));
                hfPrevSlope = s;
                hfCenter = centre;
                y = _mm_add_pd (y, _mm_mul_pd (_mm_sub_pd (centre, mid), averageSlope));
            }

            auto w = core.tail (y);

            if (filtered)
            {
                alignas (16) double wet[2];
                _mm_store_pd (wet, w);
                w = pairOf (static_cast<double> (leftPost.process (static_cast<float> (wet[0]))),
                            static_cast<double> (rightPost.process (static_cast<float> (wet[1]))));
            }

            const auto x = loadFloatPair (left, right, index);

            if (v.ampModel)
            {
                const auto wet = _mm_mul_ps (_mm_cvtpd_ps (w), _mm_set1_ps (comp[i]));
                storeFloatPair (_mm_add_ps (x, _mm_mul_ps (_mm_sub_ps (wet, x), _mm_set1_ps (mix[i]))), left, right,
                                index);
            }
            else
            {
                const auto wetShare = static_cast<double> (fade[i]);
                const auto dry = _mm_cvtps_pd (x);
                const auto wet = _mm_mul_pd (
                    _mm_add_pd (_mm_mul_pd (splatPair (1.0 - wetShare), dry), _mm_mul_pd (splatPair (wetShare), w)),
                    splatPair (static_cast<double> (comp[i])));
                const auto out =
                    _mm_add_pd (dry, _mm_mul_pd (_mm_sub_pd (wet, dry), splatPair (static_cast<double> (mix[i]))));
                storeFloatPair (_mm_cvtpd_ps (out), left, right, index);
            }
        }

        for (auto* scratch : { input, integral, curve })
        {
            scratch[0] = scratch[count];
            scratch[1] = scratch[count + 1];
        }
    }

    leftState.shaperPrevInput = input[0];
    rightState.shaperPrevInput = input[1];
    leftState.shaperPrevIntegral = integral[0];
    rightState.shaperPrevIntegral = integral[1];

    if (corrected)
    {
        storePair (hfCenter, leftState.hfCenter, rightState.hfCenter);
        storePair (hfPrevSlope, leftState.hfPrevSlope, rightState.hfPrevSlope);
    }
    else if (Core::correctable)
    {
        // A block without the correction leaves it to start from rest.
        for (auto* state : { &leftState, &rightState })
        {
            state->hfCenter = 0.0;
            state->hfPrevSlope = 0.0;
        }
    }

    followers.store (leftState, rightState);

    leftPost.store (leftState);
    rightPost.store (rightState);
    core.store();
}

template<typename StereoCore>
void processStereo (float* const* samples, int length, SaturatorChannelState* const* states,
                    const CharacterSetup& setup, bool corrected, const BlockValues& v,
                    const HarmonicPostFilter& plan) noexcept
{
    processStereoBody<StereoCore> (samples, length, states, setup, corrected, v, plan);
}

/** processStereo() compiled for processors with AVX-512 VL: the same two-lane operations in the
    same order, with thirty-two vector registers instead of sixteen, so that the characters'
    filter states stay in registers from step to step. AVX-512 brings fused multiply-adds, which
    round differently: contraction is off for this function. */
#pragma GCC push_options
#pragma GCC optimize("fp-contract=off")
template<typename StereoCore>
__attribute__ ((target ("avx512f,avx512vl"))) void
    processStereoWide (float* const* samples, int length, SaturatorChannelState* const* states,
                       const CharacterSetup& setup, bool corrected, const BlockValues& v,
                       const HarmonicPostFilter& plan) noexcept
{
    processStereoBody<StereoCore> (samples, length, states, setup, corrected, v, plan);
}
#pragma GCC pop_options

const bool wideRegistersAvailable = []
{
    __builtin_cpu_init();
    return __builtin_cpu_supports ("avx512f") && __builtin_cpu_supports ("avx512vl");
}();

/** The two-lane form of each character core. */
template<typename Core>
struct StereoCoreOf;

template<>
struct StereoCoreOf<HardClipCore>
{
    using Type = StereoPlainShaperCore<HardClipCore>;
};

template<>
struct StereoCoreOf<WavefolderCore>
{
    using Type = StereoPlainShaperCore<WavefolderCore>;
};

template<>
struct StereoCoreOf<WarmTapeCore>
{
    using Type = StereoWarmTapeCore;
};

template<>
struct StereoCoreOf<TubeCore>
{
    using Type = StereoTubeCore;
};

template<>
struct StereoCoreOf<GuitarBoostCore>
{
    using Type = StereoGuitarBoostCore;
};

template<>
struct StereoCoreOf<AmpCore>
{
    using Type = StereoAmpCore;
};

template<typename Core>
void processChannelsOf (int numChannels, float* const* samples, int length, SaturatorChannelState* const* states,
                        const CharacterSetup& setup, bool corrected, const BlockValues& v,
                        const HarmonicPostFilter& plan) noexcept
{
    if (numChannels >= 2)
    {
        // The wide-register build follows the shaper kernels' choice, so that tests can keep to
        // the baseline.
        if (wideRegistersAvailable && shaperKernelsUseAvx2())
            processStereoWide<typename StereoCoreOf<Core>::Type> (samples, length, states, setup, corrected, v, plan);
        else
            processStereo<typename StereoCoreOf<Core>::Type> (samples, length, states, setup, corrected, v, plan);
    }
    else if (numChannels == 1)
        processChannels<Core, 1> (samples, length, states, setup, corrected, v, plan);
}

void processChannelsInMode (int mode, int numChannels, float* const* samples, int length,
                            SaturatorChannelState* const* states, const CharacterSetup& setup, bool corrected,
                            const BlockValues& v, const HarmonicPostFilter& plan) noexcept
{
    switch (mode)
    {
        case 1:
            processChannelsOf<WarmTapeCore> (numChannels, samples, length, states, setup, corrected, v, plan);
            break;
        case 2:
            processChannelsOf<TubeCore> (numChannels, samples, length, states, setup, corrected, v, plan);
            break;
        case 3:
            processChannelsOf<WavefolderCore> (numChannels, samples, length, states, setup, corrected, v, plan);
            break;
        case 4:
            processChannelsOf<GuitarBoostCore> (numChannels, samples, length, states, setup, corrected, v, plan);
            break;
        case 5:
            processChannelsOf<AmpCore> (numChannels, samples, length, states, setup, corrected, v, plan);
            break;
        default:
            processChannelsOf<HardClipCore> (numChannels, samples, length, states, setup, corrected, v, plan);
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

    const auto shortSteps = rampSteps (kShortRampSeconds, preparedSampleRate);
    const auto longSteps = rampSteps (kLongRampSeconds, preparedSampleRate);

    // reset (steps) also moves each ramp to its target.
    for (auto* ramp : { &driveGainRamp, &mixRamp, &wetFadeRamp, &bandActiveRamp, &auxRamp })
        ramp->reset (shortSteps);

    for (auto* ramp : { &dynamicsRamp, &loudnessRamp })
        ramp->reset (longSteps);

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
    tone[0].rngState = addressSeed (a, 0xa341316cu);
    tone[1].rngState = addressSeed (3u * a, 0xc2b2ae35u);
    noiseSeeds[0] = addressSeed (7u * a, 0x6e624eb7u);
    noiseSeeds[1] = addressSeed (11u * a, 0x85ebca6bu);
    noise[0].rngState = noiseSeeds[0];
    noise[1].rngState = noiseSeeds[1];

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
    processPath (band, numSamples, numChannels, settings, oversampler, envelopeCoefficients, harmonic,
                 { state, tone, noise }, true);
}

void BandSaturator::processFadeOut (juce::AudioBuffer<float>& band, int numSamples, int numChannels,
                                    const BandSaturationSettings& settings, OversamplerRef oversampler,
                                    const std::array<float, 8>& envelopeCoefficients, const HarmonicContext& harmonic,
                                    SaturatorRecords records) noexcept
{
    processPath (band, numSamples, numChannels, settings, oversampler, envelopeCoefficients, harmonic, records, false);
}

void BandSaturator::processPath (juce::AudioBuffer<float>& band, int numSamples, int numChannels,
                                 const BandSaturationSettings& settings, OversamplerRef oversampler,
                                 const std::array<float, 8>& envelopeCoefficients, const HarmonicContext& harmonic,
                                 SaturatorRecords records, bool mainPath) noexcept
{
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

    if (mode == 4)
        loudness *= 1.35f;
    else if (mode == 5)
        loudness *= 1.12f;

    driveGainRamp.setTargetValue (driveGainForMode (drive, mode));
    mixRamp.setTargetValue (settings.mixPercent * 0.01f);
    wetFadeRamp.setTargetValue (1.0f);
    loudnessRamp.setTargetValue (loudness);
    dynamicsRamp.setTargetValue (settings.dynamicsPercent * 0.01f);

    const auto n = std::min (numSamples, band.getNumSamples());
    const auto channels = std::min ({ numChannels, band.getNumChannels(), 2 });

    if (n <= 0 || channels <= 0)
        return;

    juce::dsp::AudioBlock<float> bandBlock (band.getArrayOfWritePointers(), (size_t) channels, (size_t) n);
    auto block = oversampler != nullptr ? oversampler->processSamplesUp (bandBlock) : bandBlock;
    const auto length = static_cast<int> (block.getNumSamples());
    const auto blockChannels = std::min (channels, static_cast<int> (block.getNumChannels()));

    if (length <= 0 || blockChannels <= 0)
        return;

    // Ramp steps count base-rate samples, so a ramp lasts as long at any processing rate.
    const auto span = [&] (juce::SmoothedValue<float>& ramp)
    {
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
    const auto factor = oversampled ? std::max (static_cast<double> (oversampler->getOversamplingFactor()), 1.0) : 1.0;
    const auto processingRate = preparedSampleRate * factor;

    CharacterSetup setup;
    setup.prepare (mode, processingRate, drive);
    values.levelCompensation = setup.levelCompensation;

    const auto offset = oversampled ? size_t { 4 } : size_t { 0 };
    std::array<float, 4> followers { envelopeCoefficients[offset], envelopeCoefficients[offset + 1],
                                     envelopeCoefficients[offset + 2], envelopeCoefficients[offset + 3] };

    if (setup.replacesEnvelopes)
        followers = setup.envelopeCoefficients;

    values.fastAttack = followers[0];
    values.fastRelease = followers[1];
    values.slowAttack = followers[2] > 0.0f ? followers[2] : followers[0];
    values.slowRelease = followers[3] > 0.0f ? followers[3] : followers[1];

    const auto postFilterRate =
        oversampled ? processingRate : (preparedSampleRate > 0.0 ? preparedSampleRate : kFallbackSampleRate);
    const auto postFilter = HarmonicPostFilter::plan (harmonic, drive, postFilterRate, length, mainPath);

    // The extrapolating correction only makes up for the base-rate anti-aliasing.
    const auto corrected = ! oversampled && mode <= 3;

    float* channelSamples[2] = {};
    SaturatorChannelState* channelStates[2] = {};

    for (int c = 0; c < blockChannels; ++c)
    {
        channelSamples[c] = block.getChannelPointer ((size_t) c);
        channelStates[c] = &records.state.channels[(size_t) c];
    }

    processChannelsInMode (mode, blockChannels, channelSamples, length, channelStates, setup, corrected, values,
                           postFilter);

    if (oversampled)
        oversampler->processSamplesDown (bandBlock);

    const auto baseRate = std::max (preparedSampleRate, 1.0);

    if (mode == 1)
    {
        float* toneSamples[2] = { band.getWritePointer (0), channels > 1 ? band.getWritePointer (1) : nullptr };
        applyWarmToneStage (toneSamples, channels, n, records.tone, baseRate);
    }
    else if (mode == 2)
    {
        for (int c = 0; c < channels; ++c)
            addTubeNoise (band.getWritePointer (c), n, records.noise[(size_t) c]);
    }
}