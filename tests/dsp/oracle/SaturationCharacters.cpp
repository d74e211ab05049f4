// Frozen copy of the engine code as it was before the speed work: the reference that the
// optimised code is tested against (tests/dsp/OptimisedEngineEqualityTests.cpp). Do not change.
#include "dsp/oracle/SaturationCharacters.h"

#include <algorithm>
#include <cmath>

namespace oracle
{

namespace
{
constexpr double kPi = 3.14159265358979323846;

/** Cookbook low-pass in double precision, with the same rate and frequency limits as the other
    designers: the amp models need every section in double precision at high processing rates. */
BiquadCoefficientsD designAmpLowPass (double sampleRate, double frequency, double q) noexcept
{
    // A non-positive rate falls back to 44100 Hz, so the design never divides by zero.
    const auto rate = sampleRate > 0.0 ? sampleRate : 44100.0;

    // At or above half the rate: the section's limit there, the identity.
    if (frequency >= kMaxDesignFrequencyRatio * rate)
        return {};

    const auto w = 2.0 * kPi * frequency / rate;
    const auto cosW = std::cos (w);
    const auto alpha = std::sin (w) / (2.0 * q);
    const auto a0 = 1.0 + alpha;
    const auto b0 = 0.5 * (1.0 - cosW) / a0;
    // These are the cookbook's b0, b1, b2, a1, a2, all divided by a0 so that the leading
    // denominator term is 1.
    return { b0, 2.0 * b0, b0, -2.0 * cosW / a0, (1.0 - alpha) / a0 };
}

/** One-pole follower coefficient for a time constant in seconds at a rate in Hz. */
float followerCoefficient (double seconds, double rate) noexcept
{
    // Example: 28 ms at 96 kHz gives exp (-1 / 2688), about 0.99963.
    return static_cast<float> (std::exp (-1.0 / (rate * seconds)));
}

/** Coefficients of a topology-preserving state-variable bell, as the "Tube" filter set holds them. */
struct StateVariableBell
{
    double a1, a2, a3, gain;

    // ic1 and ic2 are the two integrator states, held between samples by the caller's channel
    // state; adding gain times the band-pass to x gives the bell.
    [[nodiscard]] double process (double x, double& ic1, double& ic2) const noexcept
    {
        const auto e = x - ic2;
        const auto bp = a1 * ic1 + a2 * e;
        const auto lp = ic2 + a2 * ic1 + a3 * e;
        ic1 = 2.0 * bp - ic1;
        ic2 = 2.0 * lp - ic2;
        return x + gain * bp;
    }
};
} // namespace

void CharacterSetup::prepare (int newMode, double processingRate, float drivePercent) noexcept
{
    // The shared fields are reset first, so a mode change leaves no compensation, clip gain or
    // envelope flag from the previous mode.
    mode = std::clamp (newMode, 0, kSaturationModeCount - 1);
    levelCompensation = 1.0;
    clipGain = 1.0;
    replacesEnvelopes = false;

    const auto rate = std::max (processingRate, 1.0);

    // Modes 0 and 3 need nothing beyond those defaults.
    switch (mode)
    {
        case 1:
            levelCompensation = emphasis.prepare (rate, drivePercent);
            break;

        case 2:
            tube.prepare (rate, drivePercent);
            levelCompensation = tube.levelCompensation;
            break;

        case 4:
            // GuitarBoostCore runs stages 0..2 before its shaper and 3..4 after the clip, so the
            // 145 Hz peak shapes the clipped signal.
            ampStages[0] = designHighPassD (rate, 48.0, 0.8);
            ampStages[1] = designPeakD (rate, 410.0, -7.5, 1.2);
            ampStages[2] = designPeakD (rate, 980.0, 5.0, 0.7);
            ampStages[3] = designPeakD (rate, 145.0, 5.0, 1.05);
            ampStages[4] = designAmpLowPass (rate, 7200.0, 0.68);
            // Drive 50 gives 1.15 + 1.7 · 0.5 = 2.0.
            clipGain = 1.15 + 1.7 * std::clamp (static_cast<double> (drivePercent) * 0.01, 0.0, 1.0);
            break;

        case 5:
            replacesEnvelopes = true;
            envelopeCoefficients = { followerCoefficient (0.0005, rate), followerCoefficient (0.028, rate),
                                     followerCoefficient (0.010, rate), followerCoefficient (0.180, rate) };
            // AmpCore runs stages 0..3 before its curve and 4..6 after it, so the 95 Hz bell in
            // stage 4 comes after the curve.
            ampStages[0] = designHighPassD (rate, 38.0, 0.62);
            ampStages[1] = designPeakD (rate, 430.0, -3.5, 0.7);
            ampStages[2] = designPeakD (rate, 1150.0, 2.8, 0.55);
            ampStages[3] = designHighShelfD (rate, 4200.0, 2.2, 0.65);
            ampStages[4] = designPeakD (rate, 95.0, 2.0, 0.55);
            ampStages[5] = designHighShelfD (rate, 6500.0, 1.8, 0.6);
            ampStages[6] = designAmpLowPass (rate, 16000.0, 0.55);
            break;

        default:
            break;
    }
}

// The setup's tube filters and the channel state are held by reference, so both must outlive the
// core.
TubeCore::TubeCore (const CharacterSetup& setup, SaturatorChannelState& channelState, bool corrected) noexcept
    : filters (setup.tube)
    , state (channelState)
    , shaper (channelState, corrected)
{
}

TubeCore::~TubeCore()
{
    // With the EQ off, its sections never run, so their slots are zeroed when the core ends;
    // switching the EQ on later starts them from silence.
    if (! filters.eqActive)
        state.characterEqState.fill (0.0);
}

double TubeCore::dynamicBias (double y) noexcept
{
    // delta and mid are the step and the midpoint between this sample and the last; both trackers
    // smooth at the rate levelSmoothing.
    const auto delta = y - state.biasPrevOutput;
    const auto mid = 0.5 * (y + state.biasPrevOutput);
    state.biasPrevOutput = y;
    state.biasMeanSquare += (y * y - state.biasMeanSquare) * filters.levelSmoothing;
    state.biasDiffMeanSquare += (delta * delta - state.biasDiffMeanSquare) * filters.levelSmoothing;

    const auto ms = state.biasMeanSquare;
    const auto dms = state.biasDiffMeanSquare;

    // The negated form also returns 0 when a tracker holds NaN.
    if (! (filters.biasAmount > 0.0 && ms >= 1.0e-14 && dms >= 1.0e-20))
        return 0.0;

    // Estimated peak amplitude of the local waveform, from its level and its slope.
    const auto amplitude = std::min (2.0 * std::sqrt (2.0 * ms), std::sqrt (ms / dms) * std::abs (delta));
    // For a sine with angular step w, dms / (4 ms) estimates sin² (w / 2), so the divisor is cos²
    // (w / 2) and mid² over it estimates the sine's value squared midway between samples; the 0.05
    // floor bounds that near half the rate, and p / (p + 1) rises from 0 toward 1 with level.
    const auto p = mid * mid / std::max (1.0 - dms / (4.0 * ms), 0.05) + amplitude * amplitude;
    return filters.biasAmount * amplitude * p / (p + 1.0);
}

double TubeCore::process (double u) noexcept
{
    auto& eq = state.characterEqState;
    auto& fixed = state.characterState;
    auto y = u;

    if (filters.eqActive)
    {
        // EQ slots are 0-1 pre cut, 4-5 pre boost, 6-7 post boost and 2-3 post shelf.
        y = processBiquad (filters.preCut, y, eq[0], eq[1]);
        y = processBiquad (filters.preBoost, y, eq[4], eq[5]);
    }

    y = processBiquad (filters.presencePeak, y, fixed[0], fixed[1]);
    y = processBiquad (filters.airShelf, y, fixed[2], fixed[3]);

    const auto biased = y + dynamicBias (y);
    // A soft limit that is nearly linear for small input and tends to ±9; for example, 9 becomes 9
    // / √2, about 6.36.
    const auto limited = biased / std::sqrt (1.0 + (biased / 9.0) * (biased / 9.0));
    auto t = shaper.process (limited);

    if (filters.eqActive)
    {
        t = processBiquad (filters.postBoost, t, eq[6], eq[7]);
        t = processBiquad (filters.postShelf, t, eq[2], eq[3]);
    }

    t = processBiquad (filters.highPass, t, fixed[4], fixed[5]);

    const StateVariableBell bump { filters.bumpA1, filters.bumpA2, filters.bumpA3, filters.bumpGain };
    return bump.process (t, fixed[6], fixed[7]);
}

void applyWarmToneStage (float* samples, int numSamples, ToneNoiseState& tone, double sampleRate) noexcept
{
    const auto rate = std::max (sampleRate, 1.0);
    const auto highPass = designHighPassD (rate, 20.8, 0.68);
    const auto presence = designPeakD (rate, 1245.0, 0.98, 2.0);
    const auto shelf = designHighShelfD (rate, 8000.0, 1.0, 0.707);

    // +2.35 dB bell at 41 Hz, Q 0.49.
    const auto g = std::tan (kPi * 41.0 / rate);
    // With k = 1 / Q, the band-pass peaks at 1 / k, so a gain of (10^0.1175 - 1) · k puts the
    // bell's peak at 10^0.1175, which is +2.35 dB.
    const auto k = 1.0 / 0.49;
    const auto a1 = 1.0 / (1.0 + g * (g + k));
    const StateVariableBell bell { a1, a1 * g, a1 * g * g, (std::pow (10.0, 0.1175) - 1.0) * k };

    auto& s = tone.filterState;

    for (int i = 0; i < numSamples; ++i)
    {
        // Noise is added before the filters, so it is shaped along with the signal.
        tone.rngState = nextNoiseState (tone.rngState);
        auto x = static_cast<double> (samples[i]) + static_cast<double> (noiseSample (tone.rngState));
        // State slots are 2-3 high-pass, 0-1 bell, 4-5 presence and 6-7 shelf; keep them fixed so
        // the stored state lines up across blocks.
        x = processBiquad (highPass, x, s[2], s[3]);
        x = bell.process (x, s[0], s[1]);
        x = processBiquad (presence, x, s[4], s[5]);
        x = processBiquad (shelf, x, s[6], s[7]);
        samples[i] = static_cast<float> (x);
    }
}

void addTubeNoise (float* samples, int numSamples, ToneNoiseState& noise) noexcept
{
    for (int i = 0; i < numSamples; ++i)
    {
        // This uses the same generator and scale as the warm tone stage, added without filtering.
        noise.rngState = nextNoiseState (noise.rngState);
        samples[i] += noiseSample (noise.rngState);
    }
}

} // namespace oracle
