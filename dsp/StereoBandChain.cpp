#include "dsp/StereoBandChain.h"

#include "dsp/AdaaQuotients.h"
#include "dsp/SaturationCurves.h"
#include "dsp/SaturationGainLaws.h"
#include "dsp/StereoCharacterCores.h"

#include <immintrin.h>

#include <algorithm>

namespace
{
/** Samples per pass of the staged shaper (the scratch arrays live on the stack). */
constexpr int kStageLength = kStereoPassLength;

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
    dynamicsGainPass() for a knob that holds over the pass, eight steps (sixteen gains) per AVX-512
    register: the same operations per lane. Past the pass, lanes are loaded as zeros and not
    stored. Contraction into fused multiply-adds is off, as for processStereoWide().
*/
#pragma GCC push_options
#pragma GCC optimize("fp-contract=off")
__attribute__ ((target ("avx512f"))) inline void
dynamicsGainSteadyWide (const DynamicsLaw& law, const float* fast, const float* slow, int steps, float* gains) noexcept
{
    using Form = DynamicsLaw::Form;
    const auto one = _mm512_set1_ps (1.0f);
    const auto onTransient = _mm512_set1_ps (law.onTransient);
    const auto onLevel = _mm512_set1_ps (law.onLevel);

    for (int i = 0; i < steps; i += 8)
    {
        const auto count = std::min (8, steps - i);
        const auto lanes = static_cast<__mmask16> (count == 8 ? 0xffffu : (1u << (2 * count)) - 1u);
        const auto fastLanes = _mm512_maskz_loadu_ps (lanes, fast + 2 * i);
        const auto slowLanes = _mm512_maskz_loadu_ps (lanes, slow + 2 * i);

        auto transient = _mm512_div_ps (_mm512_max_ps (_mm512_setzero_ps(), _mm512_sub_ps (fastLanes, slowLanes)),
                                        _mm512_add_ps (slowLanes, _mm512_set1_ps (0.025f)));
        transient = _mm512_div_ps (transient, _mm512_add_ps (transient, one));
        const auto level = _mm512_div_ps (slowLanes, _mm512_add_ps (slowLanes, _mm512_set1_ps (0.35f)));
        __m512 gain;

        switch (law.form)
        {
            case Form::amp:
                gain = _mm512_div_ps (_mm512_add_ps (one, _mm512_mul_ps (onTransient, transient)),
                                      _mm512_add_ps (one, _mm512_mul_ps (onLevel, level)));
                gain = _mm512_min_ps (_mm512_set1_ps (2.6f), _mm512_max_ps (_mm512_set1_ps (0.35f), gain));
                break;
            case Form::cut:
                gain = _mm512_div_ps (_mm512_sub_ps (one, _mm512_mul_ps (onTransient, transient)),
                                      _mm512_add_ps (one, _mm512_mul_ps (onLevel, level)));
                gain = _mm512_max_ps (gain, _mm512_set1_ps (0.38f));
                break;
            case Form::lift:
                gain = _mm512_mul_ps (_mm512_add_ps (one, _mm512_mul_ps (onTransient, transient)),
                                      _mm512_add_ps (one, _mm512_mul_ps (onLevel, level)));
                gain = _mm512_min_ps (gain, _mm512_set1_ps (2.5f));
                break;
            case Form::neutral:
            default:
                gain = one;
                break;
        }

        _mm512_mask_storeu_ps (gains + 2 * i, lanes, gain);
    }
}
#pragma GCC pop_options

/**
    The scratch of one pass of the staged shaper. It holds both channels interleaved (element
    2 i + c is channel c at step i; step 0 is the value before the pass), so that the block forms
    and quotients run over both channels as one stretch; and the ramps the pass's tail mixes with.
*/
struct StereoPass
{
    alignas (16) double input[2 * (kStageLength + 1)], integral[2 * (kStageLength + 1)], curve[2 * (kStageLength + 1)];
    alignas (16) double quotient[2 * kStageLength], slope[2 * kStageLength];
    float mix[kStageLength], comp[kStageLength], fade[kStageLength];
    /** The block's sample the pass starts at, and its steps. */
    int start = 0, steps = 0;
};

/**
    processChannels() for two channels in the two lanes of SSE2 registers: the same chain with
    the same operations in the same order, so each channel's output is the one-channel chain's,
    bit for bit.

    Each pass runs in stages: the drive and the followers (a short recursion), the dynamics law
    over the pass (two steps per register, off any recursion, so its divisions pipeline), the
    core's front, the shaper over the pass, the tail. The recursions of neighbouring passes are
    independent, so they share loops to overlap their latency-bound chains: the front of a pass
    runs beside the tail of the pass before and, with the law, beside the drive and followers of
    the pass after (two passes' scratch, used in turn). Without the law, the drive and followers
    run in the front's own steps. The last pass's tail runs alone after the loop.
*/
template<typename StereoCore, bool wide>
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
    const auto steadyKnob = v.dynamics.step == 0.0f;
    const auto neutralDynamics = steadyKnob && isNeutralDynamics (v.dynamics.start, v.ampLaw);
    const auto inverseLevel = splatPair (1.0 / v.levelCompensation);
    const auto magnitudeMask = _mm_castsi128_pd (_mm_set1_epi64x (0x7fffffffffffffffLL));

    StereoFollowers followers (v, leftState, rightState);

    auto hfCenter = pairOf (leftState.hfCenter, rightState.hfCenter);
    auto hfPrevSlope = pairOf (leftState.hfPrevSlope, rightState.hfPrevSlope);

    StereoPass passes[2];
    auto* current = &passes[0];
    StereoPass* pending = nullptr;

    current->input[0] = leftState.shaperPrevInput;
    current->input[1] = rightState.shaperPrevInput;
    current->integral[0] = leftState.shaperPrevIntegral;
    current->integral[1] = rightState.shaperPrevIntegral;
    current->curve[0] = corrected ? Core::curve (current->input[0]) : 0.0;
    current->curve[1] = corrected ? Core::curve (current->input[1]) : 0.0;

    // With the dynamics law, a pass's drive and followers run one pass ahead of its front: the
    // driven pairs and gains of two passes, used in turn.
    alignas (16) double driven[2][2 * kStageLength];
    alignas (16) float fastFollowers[2 * kStageLength], slowFollowers[2 * kStageLength];
    float drive[kStageLength], knob[kStageLength], gains[2][2 * kStageLength];
    int passIndex = 0;

    // The driven pair at a sample of the block (before the dynamics law), stepping the followers.
    const auto driveStep = [&](int index, float driveGain) __attribute__ ((always_inline))
    {
        const auto x = _mm_cvtps_pd (loadFloatPair (left, right, index));
        const auto y0 = _mm_mul_pd (_mm_mul_pd (splatPair (static_cast<double> (driveGain)), x), inverseLevel);
        followers.step (_mm_cvtpd_ps (_mm_and_pd (y0, magnitudeMask)));
        return y0;
    };

    // Step i of a pass's tail: the correction, the core's tail, the post-filter and the mix.
    const auto tailStep = [&](const StereoPass& pass, int i) __attribute__ ((always_inline))
    {
        const auto index = pass.start + i;
        const auto mid = _mm_mul_pd (
            splatPair (0.5), _mm_add_pd (_mm_load_pd (pass.input + 2 * (i + 1)), _mm_load_pd (pass.input + 2 * i)));
        auto y = _mm_load_pd (pass.quotient + 2 * i);

        if (corrected)
        {
            const auto s = _mm_load_pd (pass.slope + 2 * i);
            const auto averageSlope = _mm_mul_pd (splatPair (0.5), _mm_add_pd (s, hfPrevSlope));
            const auto centre = _mm_sub_pd (_mm_mul_pd (splatPair (1.8), mid), _mm_mul_pd (splatPair (0.8), hfCenter));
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
            const auto wet = _mm_mul_ps (_mm_cvtpd_ps (w), _mm_set1_ps (pass.comp[i]));
            storeFloatPair (_mm_add_ps (x, _mm_mul_ps (_mm_sub_ps (wet, x), _mm_set1_ps (pass.mix[i]))), left, right,
                            index);
        }
        else
        {
            const auto wetShare = static_cast<double> (pass.fade[i]);
            const auto dry = _mm_cvtps_pd (x);
            const auto wet = _mm_mul_pd (
                _mm_add_pd (_mm_mul_pd (splatPair (1.0 - wetShare), dry), _mm_mul_pd (splatPair (wetShare), w)),
                splatPair (static_cast<double> (pass.comp[i])));
            const auto out =
                _mm_add_pd (dry, _mm_mul_pd (_mm_sub_pd (wet, dry), splatPair (static_cast<double> (pass.mix[i]))));
            storeFloatPair (_mm_cvtpd_ps (out), left, right, index);
        }
    };

    // Step i of a pass's drive and followers, recorded for the law.
    const auto followStep = [&](double* drivenOut, int index, float driveGain, int i) __attribute__ ((always_inline))
    {
        _mm_store_pd (drivenOut + 2 * i, driveStep (index, driveGain));
        _mm_storel_pi (reinterpret_cast<__m64*> (fastFollowers + 2 * i), followers.values);
        _mm_storeh_pi (reinterpret_cast<__m64*> (slowFollowers + 2 * i), followers.values);
    };

    // The law over the steps recorded by followStep().
    const auto lawOverPass = [&](int steps, float* gainsOut) __attribute__ ((always_inline))
    {
        if constexpr (wide)
        {
            if (steadyKnob)
                dynamicsGainSteadyWide (dynamicsLawAt (knob[0], v.ampLaw), fastFollowers, slowFollowers, steps,
                                        gainsOut);
            else
                dynamicsGainPass (knob, false, fastFollowers, slowFollowers, steps, v.ampLaw, gainsOut);
        }
        else
        {
            dynamicsGainPass (knob, steadyKnob, fastFollowers, slowFollowers, steps, v.ampLaw, gainsOut);
        }
    };

    if (! neutralDynamics && length > 0)
    {
        // The first pass's drive, followers and law ahead of the passes.
        const auto m = std::min (kStageLength, length);
        fillRamp (v.drive, 0, m, drive);
        fillRamp (v.dynamics, 0, m, knob);

        for (int i = 0; i < m; ++i)
            followStep (driven[0], i, drive[i], i);

        lawOverPass (m, gains[0]);
    }

    for (int start = 0; start < length; start += kStageLength)
    {
        const auto m = std::min (kStageLength, length - start);
        auto& pass = *current;
        pass.start = start;
        pass.steps = m;

        // The ramps' values over the pass, in vectorised loops (the same start + i x step).
        fillRamp (v.mix, start, m, pass.mix);
        fillRamp (v.loudness, start, m, pass.comp);
        fillRamp (v.fade, start, m, pass.fade);

        // This pass's front beside the tail of the pass before (a whole pass, as only the last
        // pass is short).
        const auto frontBesideTail = [&](auto frontStep) __attribute__ ((always_inline))
        {
            const auto tailSteps = pending != nullptr ? pending->steps : 0;
            const auto both = std::min (m, tailSteps);
            int i = 0;

            for (; i < both; ++i)
            {
                frontStep (i);
                tailStep (*pending, i);
            }

            for (; i < m; ++i)
                frontStep (i);

            for (; i < tailSteps; ++i)
                tailStep (*pending, i);
        };

        if (neutralDynamics)
        {
            // Without the law, the followers' short recursion runs in the same loop.
            fillRamp (v.drive, start, m, drive);
            frontBesideTail ([&](int i) __attribute__ ((always_inline)) {
                core.front (driveStep (start + i, drive[i]), pass.input + 2 * (i + 1));
            });
        }
        else
        {
            // The next pass's drive and followers beside this pass's front and the tail of the
            // pass before: three independent recursions in one loop. The next pass is no longer
            // than this one, and this one no longer than the one before.
            const auto nextStart = start + kStageLength;
            const auto nextSteps = std::max (0, std::min (kStageLength, length - nextStart));
            const auto* const thisDriven = driven[passIndex & 1];
            const auto* const thisGains = gains[passIndex & 1];
            auto* const nextDriven = driven[(passIndex + 1) & 1];
            fillRamp (v.drive, nextStart, nextSteps, drive);
            fillRamp (v.dynamics, nextStart, nextSteps, knob);

            const auto frontStep = [&](int i) __attribute__ ((always_inline))
            {
                const auto gain =
                    _mm_castsi128_ps (_mm_loadl_epi64 (reinterpret_cast<const __m128i*> (thisGains + 2 * i)));
                core.front (_mm_mul_pd (_mm_cvtps_pd (gain), _mm_load_pd (thisDriven + 2 * i)),
                            pass.input + 2 * (i + 1));
            };

            const auto followNext = [&](int i) __attribute__ ((always_inline))
            {
                followStep (nextDriven, nextStart + i, drive[i], i);
            };

            const auto tailSteps = pending != nullptr ? pending->steps : 0;
            int i = 0;

            if (pending != nullptr)
            {
                for (; i < nextSteps; ++i)
                {
                    followNext (i);
                    frontStep (i);
                    tailStep (*pending, i);
                }

                for (; i < m; ++i)
                {
                    frontStep (i);
                    tailStep (*pending, i);
                }

                for (; i < tailSteps; ++i)
                    tailStep (*pending, i);
            }
            else
            {
                for (; i < nextSteps; ++i)
                {
                    followNext (i);
                    frontStep (i);
                }

                for (; i < m; ++i)
                    frontStep (i);
            }

            if (nextSteps > 0)
                lawOverPass (nextSteps, gains[(passIndex + 1) & 1]);
        }

        ++passIndex;

        const auto count = 2 * m;
        core.finishFront (pass.input + 2, count);
        Core::evaluate (pass.input + 2, count, pass.integral + 2, corrected ? pass.curve + 2 : nullptr);

        // Near-equal inputs take the curve at the midpoint instead of the quotient, and the
        // correction the curve's difference across it: gathered with the quotients and evaluated
        // as one block.
        int nearIndex[2 * kStageLength];
        const auto nearCount = adaaQuotients (pass.input, pass.integral, corrected ? pass.curve : nullptr, count,
                                              kAdaaThreshold, pass.quotient, pass.slope, nearIndex);

        if (nearCount > 0)
        {
            double points[3 * 2 * kStageLength], values[3 * 2 * kStageLength];

            for (int k = 0; k < nearCount; ++k)
            {
                const auto j = nearIndex[k];
                const auto mid = 0.5 * (pass.input[j + 2] + pass.input[j]);
                points[k] = mid;
                points[nearCount + k] = mid + kAdaaThreshold;
                points[2 * nearCount + k] = mid - kAdaaThreshold;
            }

            Core::evaluate (points, corrected ? 3 * nearCount : nearCount, nullptr, values);

            for (int k = 0; k < nearCount; ++k)
            {
                const auto j = nearIndex[k];
                pass.quotient[j] = values[k];

                if (corrected)
                    pass.slope[j] = (values[nearCount + k] - values[2 * nearCount + k]) / (2.0 * kAdaaThreshold);
            }
        }

        // The next pass starts from this one's last values, in the other scratch.
        auto& next = current == &passes[0] ? passes[1] : passes[0];
        next.input[0] = pass.input[count];
        next.input[1] = pass.input[count + 1];
        next.integral[0] = pass.integral[count];
        next.integral[1] = pass.integral[count + 1];
        next.curve[0] = pass.curve[count];
        next.curve[1] = pass.curve[count + 1];
        pending = current;
        current = &next;
    }

    if (pending != nullptr)
        for (int i = 0; i < pending->steps; ++i)
            tailStep (*pending, i);

    leftState.shaperPrevInput = current->input[0];
    rightState.shaperPrevInput = current->input[1];
    leftState.shaperPrevIntegral = current->integral[0];
    rightState.shaperPrevIntegral = current->integral[1];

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
    processStereoBody<StereoCore, false> (samples, length, states, setup, corrected, v, plan);
}

/** processStereo() compiled for processors with AVX-512 VL: the same two-lane operations in the
    same order, with thirty-two vector registers instead of sixteen, so that the characters'
    filter states stay in registers from step to step. AVX-512 brings fused multiply-adds, which
    round differently: contraction is off for this function. */
#pragma GCC push_options
#pragma GCC optimize("fp-contract=off")
template<typename StereoCore>
__attribute__ ((target ("avx512f,avx512vl"))) void
processStereoWide (float* const* samples, int length, SaturatorChannelState* const* states, const CharacterSetup& setup,
                   bool corrected, const BlockValues& v, const HarmonicPostFilter& plan) noexcept
{
    processStereoBody<StereoCore, true> (samples, length, states, setup, corrected, v, plan);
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
void processStereoOf (float* const* samples, int length, SaturatorChannelState* const* states,
                      const CharacterSetup& setup, bool corrected, const BlockValues& v,
                      const HarmonicPostFilter& plan) noexcept
{
    // The wide-register build follows the shaper kernels' choice, so that tests can keep to the
    // baseline.
    if (wideRegistersAvailable && shaperKernelsUseAvx2())
        processStereoWide<typename StereoCoreOf<Core>::Type> (samples, length, states, setup, corrected, v, plan);
    else
        processStereo<typename StereoCoreOf<Core>::Type> (samples, length, states, setup, corrected, v, plan);
}
} // namespace

void processStereoBandChain (int mode, float* const* samples, int length, SaturatorChannelState* const* states,
                             const CharacterSetup& setup, bool corrected, const BlockValues& v,
                             const HarmonicPostFilter& plan) noexcept
{
    switch (mode)
    {
        case 1:
            processStereoOf<WarmTapeCore> (samples, length, states, setup, corrected, v, plan);
            break;
        case 2:
            processStereoOf<TubeCore> (samples, length, states, setup, corrected, v, plan);
            break;
        case 3:
            processStereoOf<WavefolderCore> (samples, length, states, setup, corrected, v, plan);
            break;
        case 4:
            processStereoOf<GuitarBoostCore> (samples, length, states, setup, corrected, v, plan);
            break;
        case 5:
            processStereoOf<AmpCore> (samples, length, states, setup, corrected, v, plan);
            break;
        default:
            processStereoOf<HardClipCore> (samples, length, states, setup, corrected, v, plan);
            break;
    }
}
