/*
 * Builds each saturation character's per-block coefficients, runs the "Tube" core's filter and
 * bias stages around its shaper, and runs the base-rate tone and noise stages.
 * CharacterSetup::prepare() designs the sections for the chosen mode, and TubeCore reads them by
 * reference while it reads and writes filter and bias memory in the SaturatorChannelState it was
 * built with. The "Warm Tape" tone stage designs its sections again only when the rate changes,
 * keeping them in ToneNoiseState. It runs them on one channel in scalar code, or on a stereo pair
 * in two SSE2 lanes that keep the scalar order of operations. Each channel's xorshift noise state
 * carries over from call to call.
 */
#include "dsp/SaturationCharacters.h"
#include "dsp/ScalarMaths.h"

#include <algorithm>
#include <cmath>

#include <emmintrin.h>

namespace
{
constexpr double kPi = 3.14159265358979323846;

/** One-pole follower coefficient for a time constant in seconds at a rate in Hz. */
float followerCoefficient (double seconds, double rate) noexcept
{
    // Per-sample decay factor exp(-1 / (rate * seconds)); for example 28 ms at 48000 Hz gives
    // exp(-1/1344), about 0.99926.
    return static_cast<float> (scalar_maths::exp (-1.0 / (rate * seconds)));
}

/** Coefficients of a topology-preserving state-variable bell, as the "Tube" filter set holds them. */
struct StateVariableBell
{
    double a1, a2, a3, gain;

    // ic1 and ic2 are the two integrator memories, updated trapezoidally as 2 * new - old; a gain
    // of 0 returns x unchanged.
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

// The defaults are reset first, so modes 0 and 3, which the switch skips, get compensation 1, clip
// gain 1 and no envelope override.
void CharacterSetup::prepare (int newMode, double processingRate, float drivePercent) noexcept
{
    mode = std::clamp (newMode, 0, kSaturationModeCount - 1);
    levelCompensation = 1.0;
    clipGain = 1.0;
    replacesEnvelopes = false;

    // A floor of 1 Hz keeps the filter designs and the follower divisor away from zero or negative
    // rates.
    const auto rate = std::max (processingRate, 1.0);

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
            ampStages[0] = designHighPassD (rate, 48.0, 0.8);
            ampStages[1] = designPeakD (rate, 410.0, -7.5, 1.2);
            ampStages[2] = designPeakD (rate, 980.0, 5.0, 0.7);
            ampStages[3] = designPeakD (rate, 145.0, 5.0, 1.05);
            ampStages[4] = designLowPassD (rate, 7200.0, 0.68);
            // Drive is clamped to 0..100 % before scaling; drive 50 gives 1.15 + 0.85 = 2.0.
            clipGain = 1.15 + 1.7 * std::clamp (static_cast<double> (drivePercent) * 0.01, 0.0, 1.0);
            break;

        case 5:
            replacesEnvelopes = true;
            envelopeCoefficients = { followerCoefficient (0.0005, rate), followerCoefficient (0.028, rate),
                                     followerCoefficient (0.010, rate), followerCoefficient (0.180, rate) };
            ampStages[0] = designHighPassD (rate, 38.0, 0.62);
            ampStages[1] = designPeakD (rate, 430.0, -3.5, 0.7);
            ampStages[2] = designPeakD (rate, 1150.0, 2.8, 0.55);
            ampStages[3] = designHighShelfD (rate, 4200.0, 2.2, 0.65);
            ampStages[4] = designPeakD (rate, 95.0, 2.0, 0.55);
            ampStages[5] = designHighShelfD (rate, 6500.0, 1.8, 0.6);
            ampStages[6] = designLowPassD (rate, 16000.0, 0.55);
            break;

        default:
            break;
    }
}

TubeCore::TubeCore (const CharacterSetup& setup, SaturatorChannelState& channelState) noexcept
    : filters (setup.tube)
    , state (channelState)
{
}

// When the EQ is off, its four sections are zeroed, so a later core with the EQ on starts them
// from silence.
TubeCore::~TubeCore()
{
    if (! filters.eqActive)
        state.characterEqState.fill (0.0);
}

// Smooths the mean square of y and of its sample-to-sample difference with the same one-pole
// factor, and derives a bias from them.
double TubeCore::dynamicBias (double y) noexcept
{
    const auto delta = y - state.biasPrevOutput;
    const auto mid = 0.5 * (y + state.biasPrevOutput);
    state.biasPrevOutput = y;
    state.biasMeanSquare += (y * y - state.biasMeanSquare) * filters.levelSmoothing;
    state.biasDiffMeanSquare += (delta * delta - state.biasDiffMeanSquare) * filters.levelSmoothing;

    const auto ms = state.biasMeanSquare;
    const auto dms = state.biasDiffMeanSquare;

    // Returns no bias when the amount is off or the levels are near silence. Because the test is
    // negated, a NaN level also returns 0.
    if (! (filters.biasAmount > 0.0 && ms >= 1.0e-14 && dms >= 1.0e-20))
        return 0.0;

    // Estimated peak amplitude of the local waveform, from its level and its slope.
    const auto amplitude = std::min (2.0 * std::sqrt (2.0 * ms), std::sqrt (ms / dms) * std::abs (delta));
    // The 0.05 floor keeps the divisor positive when dms exceeds 4 ms. Example: ms 0.5, dms 0.02,
    // delta 0.1 and mid 0 give amplitude min(2, 5 * 0.1) = 0.5 and p = 0.25, so the bias is
    // biasAmount * 0.5 * 0.25 / 1.25 = 0.1 * biasAmount.
    const auto p = mid * mid / std::max (1.0 - dms / (4.0 * ms), 0.05) + amplitude * amplitude;
    return filters.biasAmount * amplitude * p / (p + 1.0);
}

// Optional EQ on eq[0,1] and eq[4,5], fixed sections on characterState[0..3], then the bias. The
// final division bounds the result below 9 in magnitude: an input of 9 gives about 6.36.
double TubeCore::front (double u) noexcept
{
    auto& eq = state.characterEqState;
    auto& fixed = state.characterState;
    auto y = u;

    if (filters.eqActive)
    {
        y = processBiquad (filters.preCut, y, eq[0], eq[1]);
        y = processBiquad (filters.preBoost, y, eq[4], eq[5]);
    }

    y = processBiquad (filters.presencePeak, y, fixed[0], fixed[1]);
    y = processBiquad (filters.airShelf, y, fixed[2], fixed[3]);

    const auto biased = y + dynamicBias (y);
    return biased / std::sqrt (1.0 + (biased / 9.0) * (biased / 9.0));
}

// Each section owns a fixed pair of state slots (post EQ eq[6,7] then eq[2,3], high-pass
// fixed[4,5], bump fixed[6,7]), so reordering sections must keep those pairs.
double TubeCore::tail (double t) noexcept
{
    auto& eq = state.characterEqState;
    auto& fixed = state.characterState;

    if (filters.eqActive)
    {
        t = processBiquad (filters.postBoost, t, eq[6], eq[7]);
        t = processBiquad (filters.postShelf, t, eq[2], eq[3]);
    }

    t = processBiquad (filters.highPass, t, fixed[4], fixed[5]);

    const StateVariableBell bump { filters.bumpA1, filters.bumpA2, filters.bumpA3, filters.bumpGain };
    return bump.process (t, fixed[6], fixed[7]);
}

// Redesigns only when the clamped rate differs exactly from designRate, so repeated blocks at one
// rate reuse the cached sections.
const ToneNoiseState::ToneDesign& warmToneSections (ToneNoiseState& tone, double sampleRate) noexcept
{
    const auto rate = std::max (sampleRate, 1.0);
    auto& design = tone.design;

    if (design.designRate != rate)
    {
        design.highPass = designHighPassD (rate, 20.8, 0.68);
        design.presence = designPeakD (rate, 1245.0, 0.98, 2.0);
        design.shelf = designHighShelfD (rate, 8000.0, 1.0, 0.707);

        // +2.35 dB bell at 41 Hz, Q 0.49.
        const auto g = std::tan (kPi * 41.0 / rate);
        // The bell's g, k and a1..a3 follow the same layout as StateVariableBell. The gain term is
        // (10^(2.35/20) - 1) / Q; at 48000 Hz, g is about 0.00268.
        const auto k = 1.0 / 0.49;
        const auto a1 = 1.0 / (1.0 + g * (g + k));
        design.bell = { a1, a1 * g, a1 * g * g, (scalar_maths::pow (10.0, 0.1175) - 1.0) * k };
        design.designRate = rate;
    }

    return design;
}

namespace
{
/** One channel's tone stage on one sample: noise, high-pass, bell, presence, shelf. */
float processWarmTone (const ToneNoiseState::ToneDesign& d, float sample, ToneNoiseState& tone) noexcept
{
    auto& s = tone.filterState;
    // The generator advances before its sample is used, so the stored state is always the one
    // whose noise was added last.
    tone.rngState = nextNoiseState (tone.rngState);
    auto x = static_cast<double> (sample) + static_cast<double> (noiseSample (tone.rngState));
    x = processBiquad (d.highPass, x, s[2], s[3]);
    const StateVariableBell bell { d.bell[0], d.bell[1], d.bell[2], d.bell[3] };
    x = bell.process (x, s[0], s[1]);
    x = processBiquad (d.presence, x, s[4], s[5]);
    x = processBiquad (d.shelf, x, s[6], s[7]);
    return static_cast<float> (x);
}

/** A double coefficient in both lanes. */
struct Lanes
{
    explicit Lanes (double v) noexcept
        : value (_mm_set1_pd (v))
    {
    }
    __m128d value;
};

/** Transposed direct form II in both lanes, in processBiquad()'s order of operations. */
struct BiquadLanes
{
    explicit BiquadLanes (const BiquadCoefficientsD& c) noexcept
        : b0 (c.b0)
        , b1 (c.b1)
        , b2 (c.b2)
        , a1 (c.a1)
        , a2 (c.a2)
    {
    }

    __m128d process (__m128d x, __m128d& s1, __m128d& s2) const noexcept
    {
        const auto y = _mm_add_pd (_mm_mul_pd (b0.value, x), s1);
        s1 = _mm_add_pd (_mm_sub_pd (_mm_mul_pd (b1.value, x), _mm_mul_pd (a1.value, y)), s2);
        s2 = _mm_sub_pd (_mm_mul_pd (b2.value, x), _mm_mul_pd (a2.value, y));
        return y;
    }

    Lanes b0, b1, b2, a1, a2;
};

/** The state-variable bell in both lanes, in StateVariableBell::process()'s order of operations. */
struct BellLanes
{
    explicit BellLanes (const std::array<double, 4>& c) noexcept
        : a1 (c[0])
        , a2 (c[1])
        , a3 (c[2])
        , gain (c[3])
    {
    }

    __m128d process (__m128d x, __m128d& ic1, __m128d& ic2) const noexcept
    {
        const auto two = _mm_set1_pd (2.0);
        const auto e = _mm_sub_pd (x, ic2);
        const auto bp = _mm_add_pd (_mm_mul_pd (a1.value, ic1), _mm_mul_pd (a2.value, e));
        const auto lp = _mm_add_pd (_mm_add_pd (ic2, _mm_mul_pd (a2.value, ic1)), _mm_mul_pd (a3.value, e));
        ic1 = _mm_sub_pd (_mm_mul_pd (two, bp), ic1);
        ic2 = _mm_sub_pd (_mm_mul_pd (two, lp), ic2);
        return _mm_add_pd (x, _mm_mul_pd (gain.value, bp));
    }

    Lanes a1, a2, a3, gain;
};

} // namespace

void applyWarmToneStage (float* samples, int numSamples, ToneNoiseState& tone, double sampleRate) noexcept
{
    const auto& design = warmToneSections (tone, sampleRate);

    for (int i = 0; i < numSamples; ++i)
        samples[i] = processWarmTone (design, samples[i], tone);
}

void applyWarmToneStage (float* const* samples, int numChannels, int numSamples, ToneNoiseChannels& tone,
                         double sampleRate) noexcept
{
    // Zero or negative channel counts do nothing, and only channels 0 and 1 are read in the stereo
    // path.
    if (numChannels < 2)
    {
        if (numChannels == 1)
            applyWarmToneStage (samples[0], numSamples, tone[0], sampleRate);

        return;
    }

    // Left in lane 0, right in lane 1: each lane does exactly what processWarmTone() does.
    const auto& design = warmToneSections (tone[0], sampleRate);
    const BiquadLanes highPass (design.highPass), presence (design.presence), shelf (design.shelf);
    const BellLanes bell (design.bell);

    auto& left = tone[0].filterState;
    auto& right = tone[1].filterState;
    __m128d s[8];

    // _mm_set_pd takes the high lane first, so left goes to lane 0 and right to lane 1, for each
    // of the eight state slots.
    for (size_t k = 0; k < 8; ++k)
        s[k] = _mm_set_pd (right[k], left[k]);

    // Lanes 2 and 3 start at 0, and nextNoiseLanes turns them into the default state; their
    // results are never stored.
    auto rng = _mm_setr_epi32 (static_cast<int> (tone[0].rngState), static_cast<int> (tone[1].rngState), 0, 0);
    const auto noiseScale = _mm_set1_ps (1.0f / 2147483648.0f);
    const auto noiseLevel = _mm_set1_ps (6.0e-8f);
    auto* leftSamples = samples[0];
    auto* rightSamples = samples[1];

    for (int i = 0; i < numSamples; ++i)
    {
        rng = nextNoiseLanes (rng);
        // The noise is formed in float with the same conversion and two multiplies as
        // noiseSample(), then widened to double along with the input.
        const auto noise = _mm_mul_ps (_mm_mul_ps (_mm_cvtepi32_ps (rng), noiseScale), noiseLevel);
        const auto input = _mm_setr_ps (leftSamples[i], rightSamples[i], 0.0f, 0.0f);
        auto x = _mm_add_pd (_mm_cvtps_pd (input), _mm_cvtps_pd (noise));
        x = highPass.process (x, s[2], s[3]);
        x = bell.process (x, s[0], s[1]);
        x = presence.process (x, s[4], s[5]);
        x = shelf.process (x, s[6], s[7]);

        // Narrows back to float; lane 0 is stored to left, and lane 1 is moved to lane 0 and
        // stored to right.
        const auto output = _mm_cvtpd_ps (x);
        _mm_store_ss (leftSamples + i, output);
        _mm_store_ss (rightSamples + i, _mm_shuffle_ps (output, output, _MM_SHUFFLE (1, 1, 1, 1)));
    }

    // The low half goes back to left and the high half to right, so the next call, scalar or
    // stereo, resumes each channel's filters.
    for (size_t k = 0; k < 8; ++k)
    {
        _mm_storel_pd (&left[k], s[k]);
        _mm_storeh_pd (&right[k], s[k]);
    }

    // Each lane's generator state is written back to its own channel, keeping the two noise
    // sequences independent.
    tone[0].rngState = static_cast<std::uint32_t> (_mm_cvtsi128_si32 (rng));
    tone[1].rngState =
        static_cast<std::uint32_t> (_mm_cvtsi128_si32 (_mm_shuffle_epi32 (rng, _MM_SHUFFLE (1, 1, 1, 1))));
}

// The same generator and level as the tone stage's noise, added in place with no filtering.
void addTubeNoise (float* samples, int numSamples, ToneNoiseState& noise) noexcept
{
    for (int i = 0; i < numSamples; ++i)
    {
        noise.rngState = nextNoiseState (noise.rngState);
        samples[i] += noiseSample (noise.rngState);
    }
}
