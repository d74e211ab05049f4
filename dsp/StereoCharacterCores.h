#pragma once

#include "dsp/SaturationCharacters.h"

#include <emmintrin.h>

/**
    The character cores of SaturationCharacters.h for two channels at once: each value is an SSE2
    pair, lane 0 the left channel and lane 1 the right. Every lane runs the scalar core's
    operations in the scalar core's order (packed SSE2 arithmetic, square root and division round
    exactly as the scalar instructions do), so each channel's result is the scalar core's, bit for
    bit.

    front (u, out) runs the part before the shaper for one step of both channels and leaves the
    pair at out (16-byte aligned); after the steps of a pass (at most kStereoPassLength),
    finishFront (out, count) completes the pass's count = 2 x steps values in place (the "Tube"
    core leaves its dynamic bias and soft limit, which need no history, for this stage, where
    they run over the whole pass at once). tail() runs the part after the shaper.

    A core loads both channels' filter states when it is made and keeps them in locals for the
    block; store() writes them back and must be called once at the end. curve() and evaluate()
    are the scalar core's (they work sample by sample on plain arrays). Audio thread.
*/

/** The most steps of one pass between front() and finishFront(). */
inline constexpr int kStereoPassLength = 128;

/**
    The "Tube" dynamic bias and soft limit over count values of two interleaved channels: for
    element k, y = level[k + 2] (level[k] its predecessor), meanSquare[k] and diffMeanSquare[k] the
    level detector after that step; out[k] = b / sqrt (1 + (b / 9)^2) with b = y + bias, in the
    scalar core's operations and order (four lanes where the shaper kernels use AVX2, two
    otherwise). biasAmount 0 gives no bias. Audio thread.
*/
void tubeBiasAndLimit (const double* level, const double* meanSquare, const double* diffMeanSquare, int count,
                       double biasAmount, double* out) noexcept;

/** Both lanes of a pair set to one value. */
[[nodiscard]] inline __m128d splatPair (double value) noexcept
{
    return _mm_set1_pd (value);
}

/** A pair from a left (lane 0) and a right (lane 1) value. */
[[nodiscard]] inline __m128d pairOf (double left, double right) noexcept
{
    return _mm_set_pd (right, left);
}

/** Writes lane 0 of a pair to left and lane 1 to right. */
inline void storePair (__m128d pair, double& left, double& right) noexcept
{
    _mm_storel_pd (&left, pair);
    _mm_storeh_pd (&right, pair);
}

/** Normalised double biquad coefficients in both lanes. */
struct StereoBiquad
{
    StereoBiquad() noexcept = default;

    explicit StereoBiquad (const BiquadCoefficientsD& c) noexcept
        : b0 (splatPair (c.b0))
        , b1 (splatPair (c.b1))
        , b2 (splatPair (c.b2))
        , a1 (splatPair (c.a1))
        , a2 (splatPair (c.a2))
    {
    }

    __m128d b0 {}, b1 {}, b2 {}, a1 {}, a2 {};
};

/** The states s1 and s2 of one section for both channels. */
struct StereoBiquadState
{
    __m128d s1 {}, s2 {};

    void load (const double& leftS1, const double& leftS2, const double& rightS1, const double& rightS2) noexcept
    {
        s1 = pairOf (leftS1, rightS1);
        s2 = pairOf (leftS2, rightS2);
    }

    void store (double& leftS1, double& leftS2, double& rightS1, double& rightS2) const noexcept
    {
        storePair (s1, leftS1, rightS1);
        storePair (s2, leftS2, rightS2);
    }
};

/** processBiquad() for both channels: the transposed direct form II step in the same order. */
[[nodiscard]] inline __m128d processBiquad (const StereoBiquad& c, __m128d x, StereoBiquadState& s) noexcept
{
    const auto y = _mm_add_pd (_mm_mul_pd (c.b0, x), s.s1);
    s.s1 = _mm_add_pd (_mm_sub_pd (_mm_mul_pd (c.b1, x), _mm_mul_pd (c.a1, y)), s.s2);
    s.s2 = _mm_sub_pd (_mm_mul_pd (c.b2, x), _mm_mul_pd (c.a2, y));
    return y;
}

//==============================================================================
/** Modes 0 and 3: the shaper alone. */
template<typename Core>
class StereoPlainShaperCore
{
public:
    using Scalar = Core;

    StereoPlainShaperCore (const CharacterSetup&, SaturatorChannelState&, SaturatorChannelState&) noexcept {}

    void front (__m128d u, double* out) noexcept { _mm_store_pd (out, u); }
    void finishFront (double*, int) noexcept {}
    [[nodiscard]] __m128d tail (__m128d y) noexcept { return y; }
    void store() noexcept {}
};

/** Mode 1: emphasis, shaper, de-emphasis. */
class StereoWarmTapeCore
{
public:
    using Scalar = WarmTapeCore;

    StereoWarmTapeCore (const CharacterSetup& setup, SaturatorChannelState& leftState,
                        SaturatorChannelState& rightState) noexcept
        : pre (setup.emphasis.preEmphasis)
        , de (setup.emphasis.deEmphasis)
        , left (leftState)
        , right (rightState)
    {
        const auto& l = left.emphasisState;
        const auto& r = right.emphasisState;
        preState.load (l[0], l[1], r[0], r[1]);
        deState.load (l[2], l[3], r[2], r[3]);
    }

    void front (__m128d u, double* out) noexcept { _mm_store_pd (out, processBiquad (pre, u, preState)); }
    void finishFront (double*, int) noexcept {}
    [[nodiscard]] __m128d tail (__m128d y) noexcept { return processBiquad (de, y, deState); }

    void store() noexcept
    {
        auto& l = left.emphasisState;
        auto& r = right.emphasisState;
        preState.store (l[0], l[1], r[0], r[1]);
        deState.store (l[2], l[3], r[2], r[3]);
    }

private:
    StereoBiquad pre, de;
    StereoBiquadState preState, deState;
    SaturatorChannelState& left;
    SaturatorChannelState& right;
};

/** Mode 2: equalisers, dynamic bias and soft limit before the shaper; equalisers, high-pass and
    low bell after it. */
class StereoTubeCore
{
public:
    using Scalar = TubeCore;

    StereoTubeCore (const CharacterSetup& setup, SaturatorChannelState& leftState,
                    SaturatorChannelState& rightState) noexcept
        : eqActive (setup.tube.eqActive)
        , amount (setup.tube.biasAmount)
        , preCut (setup.tube.preCut)
        , preBoost (setup.tube.preBoost)
        , postBoost (setup.tube.postBoost)
        , postShelf (setup.tube.postShelf)
        , presencePeak (setup.tube.presencePeak)
        , airShelf (setup.tube.airShelf)
        , highPass (setup.tube.highPass)
        , bumpA1 (splatPair (setup.tube.bumpA1))
        , bumpA2 (splatPair (setup.tube.bumpA2))
        , bumpA3 (splatPair (setup.tube.bumpA3))
        , bumpGain (splatPair (setup.tube.bumpGain))
        , levelSmoothing (splatPair (setup.tube.levelSmoothing))
        , left (leftState)
        , right (rightState)
    {
        const auto& le = left.characterEqState;
        const auto& re = right.characterEqState;
        preCutState.load (le[0], le[1], re[0], re[1]);
        postShelfState.load (le[2], le[3], re[2], re[3]);
        preBoostState.load (le[4], le[5], re[4], re[5]);
        postBoostState.load (le[6], le[7], re[6], re[7]);

        const auto& lf = left.characterState;
        const auto& rf = right.characterState;
        presenceState.load (lf[0], lf[1], rf[0], rf[1]);
        airState.load (lf[2], lf[3], rf[2], rf[3]);
        highPassState.load (lf[4], lf[5], rf[4], rf[5]);
        bumpIc1 = pairOf (lf[6], rf[6]);
        bumpIc2 = pairOf (lf[7], rf[7]);

        biasPrevOutput = pairOf (left.biasPrevOutput, right.biasPrevOutput);
        _mm_store_pd (level, biasPrevOutput);
        biasMeanSquare = pairOf (left.biasMeanSquare, right.biasMeanSquare);
        biasDiffMeanSquare = pairOf (left.biasDiffMeanSquare, right.biasDiffMeanSquare);
    }

    /** The equalisers and the bias's level detector; the rest waits for finishFront(). */
    void front (__m128d u, double*) noexcept
    {
        auto y = u;

        if (eqActive)
        {
            y = processBiquad (preCut, y, preCutState);
            y = processBiquad (preBoost, y, preBoostState);
        }

        y = processBiquad (presencePeak, y, presenceState);
        y = processBiquad (airShelf, y, airState);

        const auto delta = _mm_sub_pd (y, biasPrevOutput);
        biasPrevOutput = y;
        biasMeanSquare =
            _mm_add_pd (biasMeanSquare, _mm_mul_pd (_mm_sub_pd (_mm_mul_pd (y, y), biasMeanSquare), levelSmoothing));
        biasDiffMeanSquare =
            _mm_add_pd (biasDiffMeanSquare,
                        _mm_mul_pd (_mm_sub_pd (_mm_mul_pd (delta, delta), biasDiffMeanSquare), levelSmoothing));

        const auto slot = 2 * steps++;
        _mm_store_pd (level + slot + 2, y);
        _mm_store_pd (meanSquare + slot, biasMeanSquare);
        _mm_store_pd (diffMeanSquare + slot, biasDiffMeanSquare);
    }

    void finishFront (double* out, int count) noexcept
    {
        tubeBiasAndLimit (level, meanSquare, diffMeanSquare, count, amount, out);
        level[0] = level[count];
        level[1] = level[count + 1];
        steps = 0;
    }

    [[nodiscard]] __m128d tail (__m128d t) noexcept
    {
        if (eqActive)
        {
            t = processBiquad (postBoost, t, postBoostState);
            t = processBiquad (postShelf, t, postShelfState);
        }

        t = processBiquad (highPass, t, highPassState);

        // The low bell in its state-variable form.
        const auto two = splatPair (2.0);
        const auto e = _mm_sub_pd (t, bumpIc2);
        const auto bp = _mm_add_pd (_mm_mul_pd (bumpA1, bumpIc1), _mm_mul_pd (bumpA2, e));
        const auto lp = _mm_add_pd (_mm_add_pd (bumpIc2, _mm_mul_pd (bumpA2, bumpIc1)), _mm_mul_pd (bumpA3, e));
        bumpIc1 = _mm_sub_pd (_mm_mul_pd (two, bp), bumpIc1);
        bumpIc2 = _mm_sub_pd (_mm_mul_pd (two, lp), bumpIc2);
        return _mm_add_pd (t, _mm_mul_pd (bumpGain, bp));
    }

    void store() noexcept
    {
        auto& le = left.characterEqState;
        auto& re = right.characterEqState;

        if (eqActive)
        {
            preCutState.store (le[0], le[1], re[0], re[1]);
            postShelfState.store (le[2], le[3], re[2], re[3]);
            preBoostState.store (le[4], le[5], re[4], re[5]);
            postBoostState.store (le[6], le[7], re[6], re[7]);
        }
        else
        {
            // Equalisers that did not run start from rest when they come back.
            le.fill (0.0);
            re.fill (0.0);
        }

        auto& lf = left.characterState;
        auto& rf = right.characterState;
        presenceState.store (lf[0], lf[1], rf[0], rf[1]);
        airState.store (lf[2], lf[3], rf[2], rf[3]);
        highPassState.store (lf[4], lf[5], rf[4], rf[5]);
        storePair (bumpIc1, lf[6], rf[6]);
        storePair (bumpIc2, lf[7], rf[7]);

        storePair (biasPrevOutput, left.biasPrevOutput, right.biasPrevOutput);
        storePair (biasMeanSquare, left.biasMeanSquare, right.biasMeanSquare);
        storePair (biasDiffMeanSquare, left.biasDiffMeanSquare, right.biasDiffMeanSquare);
    }

private:
    bool eqActive;
    double amount;
    StereoBiquad preCut, preBoost, postBoost, postShelf, presencePeak, airShelf, highPass;
    __m128d bumpA1, bumpA2, bumpA3, bumpGain, levelSmoothing;
    StereoBiquadState preCutState, preBoostState, postBoostState, postShelfState, presenceState, airState,
        highPassState;
    __m128d bumpIc1 {}, bumpIc2 {}, biasPrevOutput {}, biasMeanSquare {}, biasDiffMeanSquare {};
    /** The pass's levels after the equalisers (two before the pass first) and detector states. */
    alignas (16) double level[2 * (kStereoPassLength + 1)];
    alignas (16) double meanSquare[2 * kStereoPassLength], diffMeanSquare[2 * kStereoPassLength];
    int steps = 0;
    SaturatorChannelState& left;
    SaturatorChannelState& right;
};

/** The amp-model sections of modes 4 and 5 with their states, both channels. */
class StereoAmpSections
{
public:
    StereoAmpSections (const CharacterSetup& setup, SaturatorChannelState& leftState,
                       SaturatorChannelState& rightState) noexcept
        : left (leftState)
        , right (rightState)
    {
        for (size_t k = 0; k < (size_t) kAmpStageCount; ++k)
        {
            stages[k] = StereoBiquad (setup.ampStages[k]);
            states[k].load (left.ampS1[k], left.ampS2[k], right.ampS1[k], right.ampS2[k]);
        }
    }

    /** Runs x through sections first .. last - 1. */
    template<size_t first, size_t last>
    [[nodiscard]] __m128d run (__m128d x) noexcept
    {
        for (size_t k = first; k < last; ++k)
            x = processBiquad (stages[k], x, states[k]);

        return x;
    }

    void store() noexcept
    {
        for (size_t k = 0; k < (size_t) kAmpStageCount; ++k)
            states[k].store (left.ampS1[k], left.ampS2[k], right.ampS1[k], right.ampS2[k]);
    }

    SaturatorChannelState& left;
    SaturatorChannelState& right;

private:
    StereoBiquad stages[kAmpStageCount];
    StereoBiquadState states[kAmpStageCount];
};

/** Mode 4: pre-filters, shaper, gain and anti-aliased hard clip (per lane), post-filters. */
class StereoGuitarBoostCore
{
public:
    using Scalar = GuitarBoostCore;

    StereoGuitarBoostCore (const CharacterSetup& setup, SaturatorChannelState& leftState,
                           SaturatorChannelState& rightState) noexcept
        : sections (setup, leftState, rightState)
        , clipGain (splatPair (setup.clipGain))
        , clipInput { leftState.clipPrevInput, rightState.clipPrevInput }
        , clipIntegral { leftState.clipPrevIntegral, rightState.clipPrevIntegral }
    {
    }

    void front (__m128d u, double* out) noexcept { _mm_store_pd (out, sections.run<0, 3> (u)); }
    void finishFront (double*, int) noexcept {}

    [[nodiscard]] __m128d tail (__m128d b) noexcept
    {
        alignas (16) double driven[2];
        _mm_store_pd (driven, _mm_mul_pd (clipGain, b));
        const auto d = pairOf (hardClipCurveAdaa (driven[0], clipInput[0], clipIntegral[0]),
                               hardClipCurveAdaa (driven[1], clipInput[1], clipIntegral[1]));
        return sections.run<3, 5> (d);
    }

    void store() noexcept
    {
        sections.store();
        sections.left.clipPrevInput = clipInput[0];
        sections.left.clipPrevIntegral = clipIntegral[0];
        sections.right.clipPrevInput = clipInput[1];
        sections.right.clipPrevIntegral = clipIntegral[1];
    }

private:
    StereoAmpSections sections;
    __m128d clipGain;
    double clipInput[2], clipIntegral[2];
};

/** Mode 5: four pre-filters, shaper, three post-filters. */
class StereoAmpCore
{
public:
    using Scalar = AmpCore;

    StereoAmpCore (const CharacterSetup& setup, SaturatorChannelState& leftState,
                   SaturatorChannelState& rightState) noexcept
        : sections (setup, leftState, rightState)
    {
    }

    void front (__m128d u, double* out) noexcept { _mm_store_pd (out, sections.run<0, 4> (u)); }
    void finishFront (double*, int) noexcept {}
    [[nodiscard]] __m128d tail (__m128d b) noexcept { return sections.run<4, 7> (b); }
    void store() noexcept { sections.store(); }

private:
    StereoAmpSections sections;
};
