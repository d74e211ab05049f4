// Frozen copy of the engine code as it was before the speed work: the reference that the
// optimised code is tested against (tests/dsp/OptimisedEngineEqualityTests.cpp). Do not change.
#pragma once

#include "dsp/oracle/Biquad.h"
#include "dsp/oracle/CharacterFilters.h"
#include "dsp/oracle/SaturationCurves.h"
#include "dsp/oracle/SaturatorState.h"

#include <array>
#include <cmath>
#include <cstdint>

namespace oracle
{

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
    High-frequency correction of an anti-aliased shaper at the base rate.

    First-order antiderivative anti-aliasing averages the curve over the last sample interval,
    which acts like a half-sample delay and a gentle high cut. The correction extrapolates the
    interval's centre forward (1.8 m - 0.8 of the previous centre) and moves the output along the
    curve's local slope by that much, which restores most of the lost top octave. hfCenter and
    hfPrevSlope of the channel state carry it between samples and blocks.
*/
class HighFrequencyCorrection
{
public:
    /** Starts a block: remembers the curve at the shaper's previous input. */
    template<typename Curve>
    HighFrequencyCorrection (const SaturatorChannelState& state, Curve&& curve) noexcept
        : previousCurve (curve (state.shaperPrevInput))
    {
    }

    /** Corrects the shaper output y for the shaper input x and its previous input x1. */
    template<typename Curve>
    [[nodiscard]] double apply (double y, double x, double x1, SaturatorChannelState& state, Curve&& curve) noexcept
    {
        const auto m = 0.5 * (x + x1);
        const auto fx = curve (x);
        const auto slope = std::abs (x - x1) > kAdaaThreshold
                               ? (fx - previousCurve) / (x - x1)
                               : (curve (m + kAdaaThreshold) - curve (m - kAdaaThreshold)) / (2.0 * kAdaaThreshold);
        const auto averageSlope = 0.5 * (slope + state.hfPrevSlope);
        const auto centre = 1.8 * m - 0.8 * state.hfCenter;

        previousCurve = fx;
        state.hfPrevSlope = slope;
        state.hfCenter = centre;
        return y + (centre - m) * averageSlope;
    }

private:
    double previousCurve;
};

/**
    Runs a memoryless shaper of modes 0, 1, 2 or 3 through anti-aliasing and, when asked, the
    high-frequency correction; clears the correction's state at the end of a block without it.
*/
template<double (*curve) (double), double (*curveAdaa) (double, double&, double&)>
class CorrectedShaper
{
public:
    CorrectedShaper (SaturatorChannelState& channelState, bool useCorrection) noexcept
        : state (channelState)
        , corrected (useCorrection)
        , correction (channelState, curve)
    {
    }

    ~CorrectedShaper()
    {
        if (! corrected)
        {
            state.hfCenter = 0.0;
            state.hfPrevSlope = 0.0;
        }
    }

    [[nodiscard]] double process (double x) noexcept
    {
        const auto x1 = state.shaperPrevInput;
        const auto y = curveAdaa (x, state.shaperPrevInput, state.shaperPrevIntegral);
        return corrected ? correction.apply (y, x, x1, state, curve) : y;
    }

private:
    SaturatorChannelState& state;
    bool corrected;
    HighFrequencyCorrection correction;
};

/** A character that is its corrected shaper alone: mode 0 (clamp to +-1) and mode 3 (a sine
    folder that holds at +-1 beyond +-5 pi / 2). */
template<double (*curve) (double), double (*curveAdaa) (double, double&, double&)>
class PlainShaperCore
{
public:
    PlainShaperCore (const CharacterSetup&, SaturatorChannelState& state, bool corrected) noexcept
        : shaper (state, corrected)
    {
    }

    [[nodiscard]] double process (double u) noexcept { return shaper.process (u); }

private:
    CorrectedShaper<curve, curveAdaa> shaper;
};

using HardClipCore = PlainShaperCore<hardClipCurve, hardClipCurveAdaa>;
using WavefolderCore = PlainShaperCore<wavefolderCurve, wavefolderCurveAdaa>;

/** Mode 1: tanh between a drive-dependent high-shelf emphasis and its mirror. */
class WarmTapeCore
{
public:
    WarmTapeCore (const CharacterSetup& setup, SaturatorChannelState& state, bool corrected) noexcept
        : filters (setup.emphasis)
        , s (state.emphasisState)
        , shaper (state, corrected)
    {
    }

    [[nodiscard]] double process (double u) noexcept
    {
        const auto p = processBiquad (filters.preEmphasis, u, s[0], s[1]);
        const auto t = shaper.process (p);
        return processBiquad (filters.deEmphasis, t, s[2], s[3]);
    }

private:
    const EmphasisFilters& filters;
    std::array<double, 4>& s;
    CorrectedShaper<warmTapeCurve, warmTapeCurveAdaa> shaper;
};

/** Mode 2: equalised, dynamically biased asymmetric tanh with a low bump. */
class TubeCore
{
public:
    TubeCore (const CharacterSetup& setup, SaturatorChannelState& state, bool corrected) noexcept;
    ~TubeCore();

    [[nodiscard]] double process (double u) noexcept;

private:
    [[nodiscard]] double dynamicBias (double y) noexcept;

    const CharacterFilters& filters;
    SaturatorChannelState& state;
    CorrectedShaper<tubeCurve, tubeCurveAdaa> shaper;
};

/** Mode 4: a boost pedal: pre-filters, an asymmetric shaper, a gain, a hard clip, post-filters. */
class GuitarBoostCore
{
public:
    GuitarBoostCore (const CharacterSetup& setup, SaturatorChannelState& channelState, bool) noexcept
        : stages (setup.ampStages)
        , clipGain (setup.clipGain)
        , state (channelState)
    {
    }

    [[nodiscard]] double process (double u) noexcept
    {
        auto a = u;

        for (size_t k = 0; k < 3; ++k)
            a = processBiquad (stages[k], a, state.ampS1[k], state.ampS2[k]);

        const auto b = guitarBoostCurveAdaa (a, state.shaperPrevInput, state.shaperPrevIntegral);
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
    AmpCore (const CharacterSetup& setup, SaturatorChannelState& channelState, bool) noexcept
        : stages (setup.ampStages)
        , state (channelState)
    {
    }

    [[nodiscard]] double process (double u) noexcept
    {
        auto a = u;

        for (size_t k = 0; k < 4; ++k)
            a = processBiquad (stages[k], a, state.ampS1[k], state.ampS2[k]);

        auto b = ampCurveAdaa (a, state.shaperPrevInput, state.shaperPrevIntegral);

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

/** The "Tube" noise floor on one channel at the base rate. Audio thread. */
void addTubeNoise (float* samples, int numSamples, ToneNoiseState& noise) noexcept;

} // namespace oracle
