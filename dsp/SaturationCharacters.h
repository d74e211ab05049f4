#pragma once

#include "dsp/Biquad.h"
#include "dsp/CharacterFilters.h"
#include "dsp/SaturationCurves.h"
#include "dsp/SaturatorState.h"

#include <array>
#include <cmath>
#include <cstdint>

#include <emmintrin.h>

/**
    The six saturation characters: 0 "Hard Clip", 1 "Warm Tape", 2 "Tube", 3 "Wavefolder",
    4 "GuitarBoost1" and 5 "Amp2".

    Each character has a per-block set-up (CharacterSetup), a per-sample core that turns the
    driven, dynamics-shaped sample u into the wet sample w (the *Core classes below), and "Warm
    Tape" and "Tube" have a stage that runs at the base rate after down-sampling. Everything here
    runs on the audio thread and allocates nothing.
*/

/** Number of saturation characters. */
inline constexpr int kSaturationModeCount = 6;

/**
    The per-block records of a character, rebuilt at the start of every block for the rate the
    samples are processed at.
*/
struct CharacterSetup
{
    /** The character, 0..5. */
    int mode = 0;
    /** Divisor of the driven input ("Warm Tape" and "Tube"; 1 for the others). */
    double levelCompensation = 1.0;
    /** "Warm Tape" emphasis pair. */
    EmphasisFilters emphasis;
    /** "Tube" filter set. */
    CharacterFilters tube;
    /** Amp-model sections by stage number ("GuitarBoost1" stages 0..4, "Amp2" stages 0..6). */
    std::array<BiquadCoefficientsD, kAmpStageCount> ampStages;
    /** "GuitarBoost1" gain into its clip stage: 1.15 at drive 0 up to 2.85 at drive 100. */
    double clipGain = 1.0;
    /** True for "Amp2", which brings its own envelope follower times. */
    bool replacesEnvelopes = false;
    /** "Amp2" follower coefficients at the processing rate: fast attack, fast release, slow
        attack, slow release (0.5 ms, 28 ms, 10 ms, 180 ms). */
    std::array<float, 4> envelopeCoefficients {};

    /** Builds the records of a mode (clamped to 0..5) for a processing rate in Hz and a drive in
        percent. */
    void prepare (int newMode, double processingRate, float drivePercent) noexcept;
};

/**
    The per-sample stages of each character around its anti-aliased shaper, run in three passes
    over a stretch of samples: front() (the recursive part before the shaper: filters, dynamic
    bias), the shaper over the whole stretch (evaluate(): antiderivative and curve, vectorised),
    then tail() (the recursive part after it). curve() is the scalar curve for the anti-aliasing
    rule's near-equal inputs; correctable tells whether the base-rate high-frequency correction
    applies (modes 0 to 3). Each core refers to the channel state it was made with.

    "Hard Clip" (mode 0, clamp to +-1) and "Wavefolder" (mode 3, a sine folder that holds at +-1
    beyond +-5 pi / 2) are their shaper alone.
*/
template<double (*curveFunction) (double), void (*evaluateFunction) (const double*, int, double*, double*)>
class PlainShaperCore
{
public:
    static constexpr bool correctable = true;

    PlainShaperCore (const CharacterSetup&, SaturatorChannelState&) noexcept {}

    [[nodiscard]] static double curve (double x) noexcept { return curveFunction (x); }
    static void evaluate (const double* x, int n, double* integral, double* curveValues) noexcept
    {
        evaluateFunction (x, n, integral, curveValues);
    }

    [[nodiscard]] double front (double u) noexcept { return u; }
    [[nodiscard]] double tail (double y) noexcept { return y; }
};

using HardClipCore = PlainShaperCore<hardClipCurve, hardClipBlock>;
using WavefolderCore = PlainShaperCore<wavefolderCurve, wavefolderBlock>;

/** Mode 1: tanh between a drive-dependent high-shelf emphasis and its mirror. */
class WarmTapeCore
{
public:
    static constexpr bool correctable = true;

    WarmTapeCore (const CharacterSetup& setup, SaturatorChannelState& state) noexcept
        : filters (setup.emphasis)
        , s (state.emphasisState)
    {
    }

    [[nodiscard]] static double curve (double x) noexcept { return warmTapeCurve (x); }
    static void evaluate (const double* x, int n, double* integral, double* curveValues) noexcept
    {
        warmTapeBlock (x, n, integral, curveValues);
    }

    [[nodiscard]] double front (double u) noexcept { return processBiquad (filters.preEmphasis, u, s[0], s[1]); }
    [[nodiscard]] double tail (double y) noexcept { return processBiquad (filters.deEmphasis, y, s[2], s[3]); }

private:
    const EmphasisFilters& filters;
    std::array<double, 4>& s;
};

/** Mode 2: equalised, dynamically biased asymmetric tanh with a low bump. */
class TubeCore
{
public:
    static constexpr bool correctable = true;

    TubeCore (const CharacterSetup& setup, SaturatorChannelState& state) noexcept;
    ~TubeCore();

    [[nodiscard]] static double curve (double x) noexcept { return tubeCurve (x); }
    static void evaluate (const double* x, int n, double* integral, double* curveValues) noexcept
    {
        tubeBlock (x, n, integral, curveValues);
    }

    [[nodiscard]] double front (double u) noexcept;
    [[nodiscard]] double tail (double y) noexcept;

private:
    [[nodiscard]] double dynamicBias (double y) noexcept;

    const CharacterFilters& filters;
    SaturatorChannelState& state;
};

/** Mode 4: a boost pedal: pre-filters, an asymmetric shaper, a gain, a hard clip, post-filters. */
class GuitarBoostCore
{
public:
    static constexpr bool correctable = false;

    GuitarBoostCore (const CharacterSetup& setup, SaturatorChannelState& channelState) noexcept
        : stages (setup.ampStages)
        , clipGain (setup.clipGain)
        , state (channelState)
    {
    }

    [[nodiscard]] static double curve (double x) noexcept { return guitarBoostCurve (x); }
    static void evaluate (const double* x, int n, double* integral, double* curveValues) noexcept
    {
        guitarBoostBlock (x, n, integral, curveValues);
    }

    [[nodiscard]] double front (double u) noexcept
    {
        auto a = u;

        for (size_t k = 0; k < 3; ++k)
            a = processBiquad (stages[k], a, state.ampS1[k], state.ampS2[k]);

        return a;
    }

    [[nodiscard]] double tail (double b) noexcept
    {
        auto d = hardClipCurveAdaa (clipGain * b, state.clipPrevInput, state.clipPrevIntegral);

        for (size_t k = 3; k < 5; ++k)
            d = processBiquad (stages[k], d, state.ampS1[k], state.ampS2[k]);

        return d;
    }

private:
    const std::array<BiquadCoefficientsD, kAmpStageCount>& stages;
    double clipGain;
    SaturatorChannelState& state;
};

/** Mode 5: an amp model: four pre-filters, the amp curve, three post-filters. */
class AmpCore
{
public:
    static constexpr bool correctable = false;

    AmpCore (const CharacterSetup& setup, SaturatorChannelState& channelState) noexcept
        : stages (setup.ampStages)
        , state (channelState)
    {
    }

    [[nodiscard]] static double curve (double x) noexcept { return ampCurve (x); }
    static void evaluate (const double* x, int n, double* integral, double* curveValues) noexcept
    {
        ampBlock (x, n, integral, curveValues);
    }

    [[nodiscard]] double front (double u) noexcept
    {
        auto a = u;

        for (size_t k = 0; k < 4; ++k)
            a = processBiquad (stages[k], a, state.ampS1[k], state.ampS2[k]);

        return a;
    }

    [[nodiscard]] double tail (double b) noexcept
    {
        for (size_t k = 4; k < 7; ++k)
            b = processBiquad (stages[k], b, state.ampS1[k], state.ampS2[k]);

        return b;
    }

private:
    const std::array<BiquadCoefficientsD, kAmpStageCount>& stages;
    SaturatorChannelState& state;
};

/** One step of the 32-bit xorshift generator (13, 17, 5); a result of 0 becomes kDefaultNoiseState. */
[[nodiscard]] inline std::uint32_t nextNoiseState (std::uint32_t s) noexcept
{
    s ^= s << 13;
    s ^= s >> 17;
    s ^= s << 5;
    return s != 0 ? s : kDefaultNoiseState;
}

/** nextNoiseState() on the generators in the four 32-bit lanes. */
[[nodiscard]] inline __m128i nextNoiseLanes (__m128i s) noexcept
{
    s = _mm_xor_si128 (s, _mm_slli_epi32 (s, 13));
    s = _mm_xor_si128 (s, _mm_srli_epi32 (s, 17));
    s = _mm_xor_si128 (s, _mm_slli_epi32 (s, 5));
    const auto zero = _mm_cmpeq_epi32 (s, _mm_setzero_si128());
    const auto replacement = _mm_set1_epi32 (static_cast<int> (kDefaultNoiseState));
    return _mm_or_si128 (_mm_and_si128 (zero, replacement), _mm_andnot_si128 (zero, s));
}

/** The noise sample of a generator state: uniform within +-6e-8 (a floor near -144 dBFS). */
[[nodiscard]] inline float noiseSample (std::uint32_t s) noexcept
{
    return static_cast<float> (static_cast<std::int32_t> (s)) * (1.0f / 2147483648.0f) * 6.0e-8f;
}

/**
    The "Warm Tape" tone stage on one channel at the base rate: adds the noise floor, then a
    20.8 Hz high-pass, a +2.35 dB bell at 41 Hz, +0.98 dB at 1245 Hz and a +1 dB shelf at 8 kHz.
    sampleRate is the base rate in Hz. Audio thread.
*/
void applyWarmToneStage (float* samples, int numSamples, ToneNoiseState& tone, double sampleRate) noexcept;

/** applyWarmToneStage() on numChannels (1 or 2) channels, channel c with tone[c]; the channels'
    chains run side by side in one loop, each exactly as on its own. Audio thread. */
void applyWarmToneStage (float* const* samples, int numChannels, int numSamples, ToneNoiseChannels& tone,
                         double sampleRate) noexcept;

/** The "Warm Tape" tone sections for a base rate in Hz, kept in tone.design and designed again
    only when the rate changed (allocation-free). Audio thread. */
const ToneNoiseState::ToneDesign& warmToneSections (ToneNoiseState& tone, double sampleRate) noexcept;

/** The "Tube" noise floor on one channel at the base rate. Audio thread. */
void addTubeNoise (float* samples, int numSamples, ToneNoiseState& noise) noexcept;
