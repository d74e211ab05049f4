/*
 * Estimates the pitch of a mono mix of the input and holds it between analyses. process() filters
 * and decimates each sample into a ring and follows onsets, then a per-block level gate and a hop
 * of about 4 ms decide when analyse() runs. analyse() calls detectPeriod(), which copies the
 * newest ring samples into frame and fills normalisedDifference, then findLowestSpectralPeak(),
 * which fills binPowers from the same frame. singleBinPower(), refineNearSpectralPeak() and
 * finalisePeriod() read those arrays, so they belong after detectPeriod() in the same analysis. A
 * result is adopted, confirmed over several analyses, or ignored, and heldFrequency is returned,
 * negative while none is held.
 */
#include "dsp/PitchTracker.h"

#include <algorithm>
#include <atomic>
#include <cmath>

#include <immintrin.h>

namespace
{
constexpr double kTwoPi = 6.283185307179586476925286766559;

// Bounds for reported frequencies; kLowestFrequency also sets the longest lag searched.
constexpr float kLowestFrequency = 27.5f;
constexpr float kHighestFrequency = 2000.0f;
// The spectral bins span 30 Hz to 1800 Hz, the same band the decimation filters pass.
constexpr double kLowestBin = 30.0;
constexpr double kHighestBin = 1800.0;

constexpr float kDriftDeadBand = 0.0012f; // relative deviation ignored by drift following

constexpr float kAcquireGate = 0.0079432819f; // -42 dBFS RMS before a pitch is held
constexpr float kHoldGate = 0.0031622776f;    // -50 dBFS RMS once one is held

[[nodiscard]] bool isHarmonicRatio (float r) noexcept
{
    // Ratios near 2, 3 and 4 (within about ±6%, ±5% and ±5%) of a frequency over a lower one: the
    // overtones a period estimate can jump to.
    return (r > 1.88f && r < 2.12f) || (r > 2.85f && r < 3.15f) || (r > 3.8f && r < 4.2f);
}

[[nodiscard]] bool isFifthRatio (float r) noexcept
{
    return r > 1.44f && r < 1.56f;
}

[[nodiscard]] float decibels (float power) noexcept
{
    // The 1e-20 floor keeps a zero power at -200 dB instead of minus infinity.
    return 10.0f * std::log10 (power + 1.0e-20f);
}

[[nodiscard]] float medianOfThree (float a, float b, float c) noexcept
{
    // Example: (3, 1, 2) gives max(1, min(3, 2)) = 2.
    return std::max (std::min (a, b), std::min (std::max (a, b), c));
}

/**
    Σ (y - z)² over n samples, continuing from element i with the two four-lane partial sums given:
    lanes 0-3 of sum0 take the elements 8m + 0..3, those of sum1 the elements 8m + 4..7; then the
    lane totals in double and the remaining elements one by one.
*/
double finishSquaredDifference (const float* y, const float* z, int n, int i, __m128 sum0, __m128 sum1) noexcept
{
    // Elements go eight at a time into the two accumulators until fewer than eight remain; the
    // single-precision lane sums are widened to double only afterwards.
    for (; i + 8 <= n; i += 8)
    {
        const __m128 d0 = _mm_sub_ps (_mm_loadu_ps (y + i), _mm_loadu_ps (z + i));
        const __m128 d1 = _mm_sub_ps (_mm_loadu_ps (y + i + 4), _mm_loadu_ps (z + i + 4));
        sum0 = _mm_add_ps (sum0, _mm_mul_ps (d0, d0));
        sum1 = _mm_add_ps (sum1, _mm_mul_ps (d1, d1));
    }

    alignas (16) float lanes[4];
    _mm_store_ps (lanes, _mm_add_ps (sum0, sum1));
    double total = (double) lanes[0] + lanes[1] + lanes[2] + lanes[3];

    // The scalar tail runs in double, so a length not divisible by eight still counts every
    // element.
    for (; i < n; ++i)
    {
        const double d = (double) y[i] - (double) z[i];
        total += d * d;
    }

    return total;
}

/** Where one lag's difference runs: the later window y, the earlier z, and their length. */
struct LagWindow
{
    const float* y;
    const float* z;
    int length;
};

constexpr int kLagsTogether = 4;

/** The whole eight-element blocks that all the lags of a group have. */
int commonLength (const LagWindow* w) noexcept
{
    int shortest = w[0].length;
    for (int k = 1; k < kLagsTogether; ++k)
        shortest = std::min (shortest, w[k].length);
    // Rounded down to a multiple of eight so the shared loop never reads past the shortest window.
    // Example: a shortest length of 221 gives 216, and each lag finishes its own tail.
    return shortest & ~7;
}

/** Four lags' Σ (y - z)² side by side (independent sums, so they overlap in the pipeline). */
void squaredDifferencesSse2 (const LagWindow* w, double* out) noexcept
{
    const int common = commonLength (w);
    __m128 sum0[kLagsTogether], sum1[kLagsTogether];
    for (int k = 0; k < kLagsTogether; ++k)
        sum0[k] = sum1[k] = _mm_setzero_ps();

    for (int i = 0; i < common; i += 8)
    {
        for (int k = 0; k < kLagsTogether; ++k)
        {
            const __m128 d0 = _mm_sub_ps (_mm_loadu_ps (w[k].y + i), _mm_loadu_ps (w[k].z + i));
            const __m128 d1 = _mm_sub_ps (_mm_loadu_ps (w[k].y + i + 4), _mm_loadu_ps (w[k].z + i + 4));
            sum0[k] = _mm_add_ps (sum0[k], _mm_mul_ps (d0, d0));
            sum1[k] = _mm_add_ps (sum1[k], _mm_mul_ps (d1, d1));
        }
    }

    // finishSquaredDifference carries on from common with the partial sums, covering each lag's
    // own remaining length.
    for (int k = 0; k < kLagsTogether; ++k)
        out[k] = finishSquaredDifference (w[k].y, w[k].z, w[k].length, common, sum0[k], sum1[k]);
}

/** The same with one eight-lane register per lag: its low half is sum0, its high half sum1. */
__attribute__ ((target ("avx2"))) void squaredDifferencesAvx2 (const LagWindow* w, double* out) noexcept
{
    const int common = commonLength (w);
    __m256 sum[kLagsTogether];
    for (int k = 0; k < kLagsTogether; ++k)
        sum[k] = _mm256_setzero_ps();

    for (int i = 0; i < common; i += 8)
    {
        for (int k = 0; k < kLagsTogether; ++k)
        {
            const __m256 d = _mm256_sub_ps (_mm256_loadu_ps (w[k].y + i), _mm256_loadu_ps (w[k].z + i));
            sum[k] = _mm256_add_ps (sum[k], _mm256_mul_ps (d, d));
        }
    }

    // Splitting the register into halves gives the same lane layout as the SSE2 path, so one
    // finishing routine serves both.
    for (int k = 0; k < kLagsTogether; ++k)
        out[k] = finishSquaredDifference (w[k].y, w[k].z, w[k].length, common, _mm256_castps256_ps128 (sum[k]),
                                          _mm256_extractf128_ps (sum[k], 1));
}

/**
    Goertzel recurrences s = x + c s1 - s2 of a group of bins over n samples (kVectors registers of
    two or four bins), leaving each bin's last two states.
*/
template<int kVectors>
void goertzelSse2 (const float* x, int n, const double* coefficients, double* s1Out, double* s2Out) noexcept
{
    // Bins are packed two per register here, so register v covers coefficients 2v and 2v + 1 of
    // the slice passed in.
    __m128d c[kVectors], s1[kVectors], s2[kVectors];
    for (int v = 0; v < kVectors; ++v)
    {
        c[v] = _mm_loadu_pd (coefficients + 2 * v);
        s1[v] = s2[v] = _mm_setzero_pd();
    }

    for (int i = 0; i < n; ++i)
    {
        // Each sample is broadcast to all lanes, widened to double, and fed to every bin's
        // recurrence.
        const __m128d xi = _mm_set1_pd ((double) x[i]);
        for (int v = 0; v < kVectors; ++v)
        {
            const __m128d s = _mm_sub_pd (_mm_add_pd (xi, _mm_mul_pd (c[v], s1[v])), s2[v]);
            s2[v] = s1[v];
            s1[v] = s;
        }
    }

    // Only the last two states leave the function; the caller turns them into a power with the
    // coefficient.
    for (int v = 0; v < kVectors; ++v)
    {
        _mm_storeu_pd (s1Out + 2 * v, s1[v]);
        _mm_storeu_pd (s2Out + 2 * v, s2[v]);
    }
}

template<int kVectors>
__attribute__ ((target ("avx2"))) void goertzelAvx2 (const float* x, int n, const double* coefficients, double* s1Out,
                                                     double* s2Out) noexcept
{
    __m256d c[kVectors], s1[kVectors], s2[kVectors];
    for (int v = 0; v < kVectors; ++v)
    {
        // Four bins per register, so each call covers 4 × kVectors = 24 bins, against 12 in the
        // SSE2 version.
        c[v] = _mm256_loadu_pd (coefficients + 4 * v);
        s1[v] = s2[v] = _mm256_setzero_pd();
    }

    for (int i = 0; i < n; ++i)
    {
        const __m256d xi = _mm256_set1_pd ((double) x[i]);
        for (int v = 0; v < kVectors; ++v)
        {
            const __m256d s = _mm256_sub_pd (_mm256_add_pd (xi, _mm256_mul_pd (c[v], s1[v])), s2[v]);
            s2[v] = s1[v];
            s1[v] = s;
        }
    }

    for (int v = 0; v < kVectors; ++v)
    {
        _mm256_storeu_pd (s1Out + 4 * v, s1[v]);
        _mm256_storeu_pd (s2Out + 4 * v, s2[v]);
    }
}

// Six registers per group: each recurrence waits on its own multiply, add and subtract, so six
// independent ones keep the arithmetic units busy without running out of registers.
constexpr int kGoertzelVectors = 6;
// Both group sizes, 12 and 24 bins, divide kNumBins exactly, so the loops in
// findLowestSpectralPeak() end exactly on the last bin.
static_assert (PitchTracker::kNumBins % (2 * kGoertzelVectors) == 0);
static_assert (PitchTracker::kNumBins % (4 * kGoertzelVectors) == 0);

// CPU support is checked once, when the program's statics are initialised.
const bool avx2Available = []
{
    __builtin_cpu_init();
    return __builtin_cpu_supports ("avx2") != 0;
}();

// Lets callers force the SSE2 kernels even on AVX2 hardware. Relaxed loads only decide which
// kernel the next analysis picks; no other data is published through this flag.
std::atomic<bool> baselineKernelsOnly { false };
} // namespace

void PitchTracker::useBaselineKernels (bool baselineOnly) noexcept
{
    baselineKernelsOnly.store (baselineOnly, std::memory_order_relaxed);
}

bool PitchTracker::kernelsUseAvx2() noexcept
{
    return avx2Available && ! baselineKernelsOnly.load (std::memory_order_relaxed);
}

//==============================================================================
void PitchTracker::prepare (double sampleRate)
{
    // Rates of 1000 Hz and below, including zero or negative ones, fall back to 44.1 kHz so the
    // divisions below stay finite.
    rate = sampleRate > 1000.0 ? sampleRate : 44100.0;

    // Example: 44.1 kHz and 48 kHz round to 4 and 96 kHz to 8, giving 11025, 12000 and 12000 Hz
    // after decimation. Any result under 5 becomes 4, and 60 kHz stays at 5.
    decimation = (int) std::lround (rate / 12000.0);
    if (decimation < 5)
        decimation = 4;
    decimatedRate = rate / decimation;

    // One-pole smoothing factor 1 - e^(-2πf/rate) for a cutoff f, used as state += (input - state)
    // × factor.
    const auto onePole = [this] (double frequency) { return (float) (1.0 - std::exp (-kTwoPi * frequency / rate)); };
    highPassCoefficient = onePole (30.0);
    lowPassCoefficient = onePole (1800.0);
    onsetLowPassCoefficient = onePole (160.0);

    // Follower constants are per-sample factors at 44.1 kHz, rescaled to keep their time constants.
    const auto follower = [this] (double c) { return (float) (1.0 - std::pow (c, 44100.0 / rate)); };
    // Example at 88.2 kHz: the factor 0.45 becomes 0.45^0.5 ≈ 0.67, so each sample moves 0.33 of
    // the way instead of 0.55.
    fastAttack = follower (0.45);
    fastRelease = follower (0.88);
    slowAttack = follower (0.9985);
    slowRelease = follower (0.9996);

    // At 11025 Hz the longest lag is floor(11025 / 27.5) = 400, kept within 16 to kMaxLags.
    maxLag = juce::jlimit (16, kMaxLags, (int) std::floor (decimatedRate / kLowestFrequency));
    // The shortest lag, ceil(11025 / 1800) = 7 at 44.1 kHz, is at least 2 and leaves at least four
    // lags below maxLag.
    minLag = (int) std::ceil (decimatedRate / kHighestBin);
    minLag = minLag <= 1 ? 2 : std::min (minLag, maxLag - 4);
    // One hop is 4 ms of input: 176 samples at 44.1 kHz.
    hopSamples = (int) (0.004 * rate);

    // Ratio of neighbouring bins, 60^(1/95), so bin j sits at 30 × binRatio^j and bin 95 lands on
    // 30 × 60 = 1800 Hz.
    binRatio = std::exp (std::log (60.0) / 95.0);
    for (int j = 0; j < kNumBins; ++j)
    {
        binFrequencies[(size_t) j] = (float) (kLowestBin * std::pow (binRatio, j));
        // Goertzel coefficient 2cos(ω) at the decimated rate. The kernels and the power formula in
        // findLowestSpectralPeak() both read it.
        binCoefficients[(size_t) j] = 2.0 * std::cos (kTwoPi * (double) binFrequencies[(size_t) j] / decimatedRate);
    }

    reset();
}

void PitchTracker::reset() noexcept
{
    ring.fill (0.0f);
    highPassState = lowPassState1 = lowPassState2 = 0.0f;
    decimationCount = 0;
    decimationSum = 0.0f;
    ringWriteIndex = 0;
    ringFilled = 0;
    frameLength = 0;
    lagCount = 0;
    samplesSinceGateOpen = 0;
    analysisCountdown = 0;
    confirmCount = 0;
    onsetLowPassState = 0.0f;
    fastEnvelope = slowEnvelope = 0.0f;
    onsetHold = 0;
    onsetCountdown = 0;
    levelEnvelope = 0.0f;

    // A negative frequency marks no value in heldFrequency, pendingFrequency, confirmingFrequency,
    // spectralPeak and recentResults. A samplesSinceOnset of -1 means no onset is being timed.
    heldFrequency = -1.0f;
    pendingFrequency = -1.0f;
    confirmingFrequency = -1.0f;
    spectralPeak = -1.0f;
    recentResults.fill (-1.0f);
    samplesSinceOnset = -1;
    // Held confidence is a normalised difference, so 1 is the worst value; it keeps the lost-track
    // test in detectPeriod() false until a pitch is held.
    heldConfidence = 1.0f;
    binPowers.fill (0.0f);
}

double PitchTracker::getHighestReportableFrequency() const noexcept
{
    // Example: 11025 / 7 ≈ 1575 Hz at 44.1 kHz; 0 while minLag is not positive.
    return minLag > 0 ? decimatedRate / minLag : 0.0;
}

//==============================================================================
float PitchTracker::process (const juce::AudioBuffer<float>& buffer, int numSamples, int numChannels,
                             float inputGain) noexcept
{
    // At most two channels are mixed, and never more than the buffer holds.
    numChannels = std::min ({ numChannels, buffer.getNumChannels(), 2 });
    numSamples = std::min (numSamples, buffer.getNumSamples());

    // A decimation under 1, an empty block or no channels leaves every state untouched and returns
    // the held pitch.
    if (decimation < 1 || numSamples < 1 || numChannels < 1)
        return heldFrequency;

    const float* left = buffer.getReadPointer (0);
    const float* right = numChannels > 1 ? buffer.getReadPointer (1) : nullptr;

    // Sample-level onsets hold for 70 ms, with a 45 ms refractory period in which no new onset is
    // tested.
    const int onsetHoldSamples = (int) (0.07 * rate);
    const int onsetRefractorySamples = (int) (0.045 * rate);

    double sumOfSquares = 0.0;

    for (int i = 0; i < numSamples; ++i)
    {
        // Stereo is averaged to mono before the gain, so the level gate sees the gained signal.
        float x = (right != nullptr ? (left[i] + right[i]) * 0.5f : left[i]) * inputGain;

        // A NaN or infinity would latch every filter and follower below; it counts as silence.
        if (! std::isfinite (x))
            x = 0.0f;

        sumOfSquares += (double) x * x;

        // Decimation: high-pass at 30 Hz, two poles at 1.8 kHz, then the mean of each group of samples.
        highPassState += (x - highPassState) * highPassCoefficient;
        const float highPassed = x - highPassState;
        lowPassState1 += (highPassed - lowPassState1) * lowPassCoefficient;
        lowPassState2 += (lowPassState1 - lowPassState2) * lowPassCoefficient;
        decimationSum += lowPassState2;

        if (++decimationCount >= decimation)
        {
            ring[(size_t) ringWriteIndex] = decimationSum / (float) decimation;
            // kRingSize must be a power of two for this mask to wrap the index.
            ringWriteIndex = (ringWriteIndex + 1) & (kRingSize - 1);
            // ringFilled saturates at the ring size and tells detectPeriod() how much history
            // exists.
            ringFilled = std::min (ringFilled + 1, kRingSize);
            decimationCount = 0;
            decimationSum = 0.0f;
        }

        // Onset followers on the input above about 160 Hz.
        onsetLowPassState += (x - onsetLowPassState) * onsetLowPassCoefficient;
        const float e = std::abs (x - onsetLowPassState);
        // Fast and slow followers of that residue, each with its own attack and release; an onset
        // is a fast level well above the slow one.
        fastEnvelope += (e - fastEnvelope) * (e > fastEnvelope ? fastAttack : fastRelease);
        slowEnvelope += (e - slowEnvelope) * (e > slowEnvelope ? slowAttack : slowRelease);

        // While onsetCountdown runs, no onset is tested; the sample on which it reaches zero is
        // tested again.
        bool testOnset = true;
        if (onsetCountdown > 0)
            testOnset = --onsetCountdown == 0;

        // Example: fast 0.02 with slow 0.01 triggers, since 0.02 > 0.008 and > 0.019; fast 0.018
        // with the same slow does not.
        if (testOnset && fastEnvelope > 0.008f && fastEnvelope > 1.9f * slowEnvelope)
        {
            samplesSinceOnset = 0;
            onsetHold = onsetHoldSamples;
            onsetCountdown = onsetRefractorySamples;
        }
    }

    // Block stage: level gate, level onset, analysis cadence.
    const float rms = (float) std::sqrt (sumOfSquares / numSamples);
    const float gate = heldFrequency < 0.0f ? kAcquireGate : kHoldGate;

    // Written as a negation so a NaN level also counts as under the gate.
    if (! (rms >= gate))
    {
        // Closing the gate drops the level follower and any candidate being confirmed, but returns
        // the held pitch unchanged.
        samplesSinceGateOpen = 0;
        levelEnvelope = 0.0f;
        pendingFrequency = -1.0f;
        confirmCount = 0;
        confirmingFrequency = -1.0f;
        return heldFrequency;
    }

    const float previousLevel = levelEnvelope;
    // Level follower with a 4 ms attack and a 70 ms release; the factor 1 - e^(-block/tau) keeps
    // those time constants for any block size.
    const double tau = (rms > levelEnvelope ? 0.004 : 0.07) * rate;
    levelEnvelope += (rms - levelEnvelope) * (float) (1.0 - std::exp (-numSamples / tau));

    // Block-level onset, tested only outside the sample-level refractory period. Example: a
    // previous level of 0.01 needs an rms above 0.0155 and above 0.012.
    if (onsetCountdown <= 0 && rms > 0.012f && rms > std::max (1.55f * previousLevel, 0.006f))
    {
        samplesSinceOnset = 0;
        onsetHold = (int) (0.065 * rate);
        onsetCountdown = (int) (0.03 * rate);
    }

    // samplesSinceOnset counts up from an onset and returns to -1 once past 65 ms; analyse()
    // treats only its first 25 ms as a recent onset.
    if (samplesSinceOnset >= 0)
    {
        samplesSinceOnset += numSamples;
        if (samplesSinceOnset > (int) (0.065 * rate))
            samplesSinceOnset = -1;
    }

    // While onsetHold is positive, detectPeriod() lets a new dip replace the held lag on a smaller
    // margin.
    if (onsetHold > 0)
        onsetHold = std::max (0, onsetHold - numSamples);

    // Counting further than one hop changes nothing and could overflow in a long session.
    samplesSinceGateOpen = std::min (samplesSinceGateOpen + numSamples, hopSamples);
    // Analysis waits for one hop of gated audio and enough ring: max(48, 4 × minLag), which is 48
    // samples at 44.1 kHz where minLag is 7.
    if (samplesSinceGateOpen < hopSamples || ringFilled < std::max (48, 4 * minLag))
        return heldFrequency;

    // The countdown starts at zero, so the first eligible block analyses at once. Blocks longer
    // than a hop analyse once per block, because the countdown is reset rather than carried.
    analysisCountdown -= numSamples;
    if (analysisCountdown > 0)
        return heldFrequency;

    analysisCountdown = hopSamples;
    return analyse();
}

//==============================================================================
float PitchTracker::analyse() noexcept
{
    const float held = heldFrequency;
    // detectPeriod() fills frame and normalisedDifference, which the spectral and refinement steps
    // below read.
    auto period = detectPeriod (held, onsetHold > 0);
    float f = period.frequency;
    float c = period.confidence;

    if (f <= 0.0f)
        return heldFrequency;

    findLowestSpectralPeak();
    const float p = spectralPeak;
    bool refined = false;

    // A period estimate 1.42 to 4.25 times the lowest spectral peak looks like an overtone, so the
    // period is searched again near that peak's lag.
    if (p > 30.0f && f > 1.42f * p && f < 4.25f * p)
    {
        f = refineNearSpectralPeak (p, c);
        refined = true;
    }

    // First acquisition: two consistent, clearly periodic analyses.
    if (held < 0.0f)
    {
        // Example: pending 220 Hz, then 224 Hz with confidence 0.1, differ by 1.8%, so 222 Hz is
        // held.
        if (c < 0.16f && pendingFrequency > 0.0f && std::abs (f / pendingFrequency - 1.0f) < 0.04f)
        {
            heldFrequency = (pendingFrequency + f) * 0.5f;
            heldConfidence = c;
            recentResults.fill (heldFrequency);
            pendingFrequency = -1.0f;
        }
        else if (c < 0.2f || refined)
        {
            // A weaker or lone result only becomes the candidate the next analysis must match;
            // lower confidence values mean a deeper dip.
            pendingFrequency = f;
        }

        return heldFrequency;
    }

    // Once a pitch is held, an unrefined result whose dip is shallower than threshold is ignored.
    if (c > threshold && ! refined)
        return heldFrequency;

    // Median of the last three results, once three exist.
    const float newest = recentResults[0];
    const float secondNewest = recentResults[1];
    const bool haveThree = recentResults[2] > 0.0f;
    recentResults = { f, newest, secondNewest };
    if (haveThree)
        f = medianOfThree (f, newest, secondNewest);

    float r = f / held;
    const bool recentOnset = samplesSinceOnset >= 0 && samplesSinceOnset < (int) (0.025 * rate);

    if ((isHarmonicRatio (r) || isFifthRatio (r)) && recentOnset)
    {
        f = held; // an attack's overtones, not a new note
    }
    else if (octaveLock && isHarmonicRatio (r))
    {
        // Spectral checks over about two periods of the held pitch: its fundamental, its third
        // harmonic, the new frequency and the point 1.5 times the held pitch.
        const float p1 = singleBinPower (held, held);
        const float p3 = singleBinPower (3.0f * held, held);
        const float pf = singleBinPower (f, held);
        const float p15 = singleBinPower (1.5f * held, held);

        // The lower note still sounds: the jump is an overtone taking over, not a new note.
        if (period.heldDifference < 0.28f
            && ((p1 > 0.012f * pf && p1 > 2.2f * p15) || (p1 > 0.003f * pf && p3 > 0.04f * pf)))
            f = held;
    }

    r = f / held;
    // Within ±3.5%, the held pitch drifts toward the result by at most 0.5% per analysis. Example:
    // held 220 and result 223 (r ≈ 1.0136) moves to 221.1.
    if (r > 0.965f && r < 1.035f)
    {
        // Deviations under a sixth of the per-analysis step are estimation jitter; anything larger is
        // followed, so an early (short-window) acquisition converges on the true pitch.
        if (std::abs (r - 1.0f) >= kDriftDeadBand)
        {
            heldFrequency = held * juce::jlimit (0.995f, 1.005f, r);
            heldConfidence = c;
        }

        confirmCount = 0;
        confirmingFrequency = -1.0f;
        return heldFrequency;
    }

    // Outside that band a change must repeat: at least two analyses (or pitchCount), and at least
    // five (or pitchCount + 2) for a harmonic jump.
    int required = isHarmonicRatio (r) ? std::max (pitchCount + 2, 5) : std::max (pitchCount, 2);

    // Drops to about a half, a third or a quarter of the held pitch with a clear dip need only two
    // analyses.
    const bool subharmonic = (r > 0.47f && r < 0.53f) || (r > 0.31f && r < 0.35f) || (r > 0.23f && r < 0.27f);
    if (subharmonic && c < 0.18f)
        required = 2;
    // So does a drop below 90% of the held pitch that lies within 8% of the lowest spectral peak.
    if (p > 30.0f && f < 0.9f * held && std::abs (f / p - 1.0f) < 0.08f)
        required = std::min (required, 2);

    if (confirmingFrequency > 0.0f && std::abs (f / confirmingFrequency - 1.0f) < 0.045f)
    {
        ++confirmCount;
        // Running mean of the matching results. Example: confirming 300 Hz, a new 306 Hz and
        // confirmCount becoming 2 give 303 Hz.
        f = confirmingFrequency + (f - confirmingFrequency) / (float) confirmCount;
    }
    else
    {
        // A result more than 4.5% from the candidate starts a new count at one.
        confirmCount = 1;
    }

    confirmingFrequency = f;

    if (confirmCount >= required)
    {
        heldFrequency = f;
        heldConfidence = c;
        recentResults.fill (f);
        confirmCount = 0;
        confirmingFrequency = -1.0f;
    }

    return heldFrequency;
}

//==============================================================================
PitchTracker::PeriodResult PitchTracker::detectPeriod (float held, bool inHold) noexcept
{
    PeriodResult result;

    // Half the ring, less two, bounds the lag range, so every lag has a full window inside the 2T
    // frame.
    const int t = std::min (ringFilled / 2 - 2, maxLag);
    if (minLag + 4 >= t)
        return result;

    // The latest 2T ring samples, oldest first.
    frameLength = 2 * t;
    lagCount = t;
    for (int i = 0; i < frameLength; ++i)
        frame[(size_t) i] = ring[(size_t) ((ringWriteIndex - frameLength + i + kRingSize) & (kRingSize - 1))];

    // Normalised difference over a window of at least 20 ms and two periods, at most T samples.
    int window = (int) std::lround (0.02 * decimatedRate);
    if (window < 37)
        window = 36;

    auto& d = difference;
    auto& dn = normalisedDifference;
    // Lag 0 counts as a perfect match with a normalised value of 1, the start of the cumulative
    // mean.
    d[0] = 0.0f;
    dn[0] = 1.0f;
    double cumulative = 0.0;

    // Window energies from running sums of squares (double, so differences keep their precision).
    auto& energyBefore = squareSums;
    energyBefore[0] = 0.0;
    for (int i = 0; i < frameLength; ++i)
        energyBefore[(size_t) i + 1] = energyBefore[(size_t) i] + (double) frame[(size_t) i] * frame[(size_t) i];

    // Σ (y - z)² of every lag, a few lags at a time.
    const auto windowOf = [&] (int tau)
    {
        // Each lag compares the newest length samples y with those tau earlier. Example with t =
        // 400 and window 221: lag 50 uses 221 samples, lag 150 uses 300 and lag 300 uses 400.
        // Since y starts at 2T - length ≥ T and tau ≤ T, z never starts before the frame.
        const int length = std::min (t, std::max (window, 2 * tau));
        const float* y = frame.data() + frameLength - length;
        return LagWindow { y, y - tau, length };
    };

    auto& sums = lagSums;
    const bool useAvx2 = kernelsUseAvx2();
    int tau = 1;
    // Lags go four at a time while a whole group fits up to t; the rest go one by one below.
    for (; tau + kLagsTogether - 1 <= t; tau += kLagsTogether)
    {
        LagWindow w[kLagsTogether];
        for (int k = 0; k < kLagsTogether; ++k)
            w[k] = windowOf (tau + k);

        if (useAvx2)
            squaredDifferencesAvx2 (w, sums.data() + tau);
        else
            squaredDifferencesSse2 (w, sums.data() + tau);
    }

    for (; tau <= t; ++tau)
    {
        const auto w = windowOf (tau);
        sums[(size_t) tau] = finishSquaredDifference (w.y, w.z, w.length, 0, _mm_setzero_ps(), _mm_setzero_ps());
    }

    for (tau = 1; tau <= t; ++tau)
    {
        const int length = std::min (t, std::max (window, 2 * tau));
        const int yStart = frameLength - length;
        const int zStart = yStart - tau;
        // Energy of both windows from the prefix sums: [yStart, 2T) for y and [zStart, zStart +
        // length) for z.
        const double energy = (energyBefore[(size_t) frameLength] - energyBefore[(size_t) yStart])
                              + (energyBefore[(size_t) (zStart + length)] - energyBefore[(size_t) zStart]);
        const double sumOfSquares = sums[(size_t) tau];

        // d is Σ(y - z)² over the two energies, between 0 and 2; a silent pair counts as 1.
        d[(size_t) tau] = energy > 1.0e-12 ? (float) (sumOfSquares / energy) : 1.0f;
        cumulative += d[(size_t) tau];
        // dn divides d by its running mean over lags 1 to tau, so small lags are not favoured.
        // Example: d values 1, 1 and 0.2 give dn[3] = 3 × 0.2 / 2.2 ≈ 0.27.
        dn[(size_t) tau] = cumulative > 1.0e-12 ? (float) (tau * d[(size_t) tau] / cumulative) : 1.0f;
    }

    // The held pitch's lag, when the signal is still periodic there.
    int heldLag = -1;
    if (held > 27.0f)
    {
        int k = lagOf (held);
        // The held lag is clamped to minLag + 1 .. t - 2. If it reached t - 2, the held pitch lies
        // at or below the searchable range and is skipped.
        k = k < minLag + 1 ? minLag + 1 : std::min (k, t - 2);

        if (k < t - 2)
        {
            // Searches ±1/12 of the lag, at least ±2, for the deepest dip near the held pitch.
            const int lag = smallestDifferenceNear (k, std::max (k / 12, 2), minLag, t - 2);
            result.heldDifference = dn[(size_t) lag];

            // A held pitch that was confident (dip under 0.12) but now shows a dip above 0.2 is
            // flagged lost. A dip under threshold keeps its lag as a fallback.
            if (result.heldDifference > 0.2f && heldConfidence < 0.12f)
                result.lostTrack = true;
            else if (result.heldDifference < threshold)
                heldLag = lag;
        }
    }

    int global = -1;
    float minimum = 1.0f;
    for (int lag = minLag; lag < t; ++lag)
    {
        if (dn[(size_t) lag] < minimum)
        {
            minimum = dn[(size_t) lag];
            global = lag;
        }
    }

    // Example: a minimum of 0.03 sets the threshold at 0.075, while 0.2 would give 0.245, clamped
    // to 0.15.
    const float absoluteThreshold = juce::jlimit (0.05f, 0.15f, minimum + 0.045f);

    int f = -1;
    // Takes the first lag under the threshold and walks downhill to the bottom of its dip, so the
    // shortest clear period wins over a deeper dip at a multiple.
    for (int lag = minLag; lag < t; ++lag)
    {
        if (dn[(size_t) lag] < absoluteThreshold)
        {
            f = lag;
            while (f + 1 < t && dn[(size_t) f + 1] < dn[(size_t) f])
                ++f;
            break;
        }
    }

    if (f < 0)
    {
        // With no dip below 0.24 the frame counts as aperiodic: only a held lag is reported,
        // otherwise the result is returned as it was built.
        if (minimum >= 0.24f)
        {
            if (heldLag > 0)
                result.frequency = finalisePeriod (heldLag, result);
            return result;
        }

        // With a minimum between 0.15 and 0.24 no lag passes the capped threshold, so the deepest
        // dip is used.
        f = global;
    }

    // Longer-period check: is the dip an overtone of a longer period whose fundamental is present?
    for (int multiple = 4; multiple >= 2; --multiple)
    {
        // Tries 4, 3, then 2 times the period, so the longest fitting period comes first.
        int u = multiple * f;
        if (u + 2 >= t)
            continue;

        u = smallestDifferenceNear (u, std::max (u / 12, 2), minLag, t - 2);
        const float du = dn[(size_t) u];
        if (du > 0.28f)
            continue;

        const float candidate = (float) (decimatedRate / u);
        // e is the power at the longer period's fundamental, fp the power at the dip's own
        // frequency, and g the power at 1.5 times the fundamental, all over about two periods of
        // the fundamental.
        const float e = singleBinPower (candidate, candidate);
        const float fp = singleBinPower ((float) (decimatedRate / f), candidate);
        const float g = singleBinPower (1.5f * candidate, candidate);

        // Accepts when the longer period has a good dip no more than 0.08 above the chosen one,
        // and a fundamental within about -18 dB of fp and 5 dB over the 1.5 point.
        bool accept = du < 0.2f && du < dn[(size_t) f] + 0.08f && e > 0.015f * fp && e > 3.0f * g;

        // For twice and four times the period, a weaker fundamental passes if a clear third
        // harmonic stands over the 2.5 point.
        if (! accept && (multiple == 2 || multiple == 4) && e > 0.003f * fp && e > 2.0f * g)
        {
            const float third = singleBinPower (3.0f * candidate, candidate);
            const float between = singleBinPower (2.5f * candidate, candidate);
            accept = third > 0.04f * fp && third > 3.5f * between;
        }

        // A strong fundamental, within about -11 dB of fp and 6 dB over the 1.5 point, passes
        // whatever the dip.
        accept = accept || (e > 0.08f * fp && e > 4.0f * g);

        if (accept)
        {
            f = u;
            break;
        }
    }

    if (heldLag > 0)
    {
        // Frequency of the dip over that of the held pitch.
        const float ratio = (float) heldLag / (float) f;
        const float v = (float) (decimatedRate / f);

        // A dip at 2, 3 or 4 times the held pitch whose own fundamental is clearly present counts
        // as a real jump up.
        if (isHarmonicRatio (ratio) && dn[(size_t) f] < 0.26f)
        {
            const float pv = singleBinPower (v, v);
            if (pv > 0.015f * singleBinPower ((float) (decimatedRate / heldLag), v)
                && pv > 2.2f * singleBinPower (1.5f * v, v))
            {
                result.frequency = finalisePeriod (f, result);
                return result;
            }
        }

        // Otherwise the held lag wins unless the new dip is deeper by the margin, which is smaller
        // during an onset hold or after lost track.
        const float margin = (inHold || result.lostTrack) ? 0.012f : 0.03f;
        if (! (dn[(size_t) heldLag] > dn[(size_t) f] + margin))
            f = heldLag;
    }

    result.frequency = finalisePeriod (f, result);
    return result;
}

float PitchTracker::parabolicLag (int k) const noexcept
{
    const auto& dn = normalisedDifference;
    const float a = dn[(size_t) k - 1];
    const float b = dn[(size_t) k];
    const float c = dn[(size_t) k + 1];
    const float denominator = a - 2.0f * b + c;
    // Vertex of the parabola through three neighbours. Example: a = 0.3, b = 0.1, c = 0.2 give k +
    // 0.1 × 0.5 / 0.3 ≈ k + 0.17; a flat triple keeps k.
    const float tau = std::abs (denominator) > 1.0e-8f ? (float) k + (a - c) * 0.5f / denominator : (float) k;
    return juce::jlimit ((float) minLag, (float) (lagCount - 1), tau);
}

float PitchTracker::finalisePeriod (int k, PeriodResult& result) const noexcept
{
    const int t = lagCount;
    // k - 1 and k + 1 must be valid lags for the interpolation.
    if (k <= 1 || k >= t)
        return -1.0f;

    const float tau = parabolicLag (k);
    if (tau < 2.0f)
        return -1.0f;

    const auto& dn = normalisedDifference;
    // Confidence is the dip depth, so smaller means more periodic.
    result.confidence = dn[(size_t) k];
    float frequency = juce::jlimit (kLowestFrequency, kHighestFrequency, (float) (decimatedRate / tau));

    // Octave-up check: a dip whose fundamental is essentially absent is the octave above.
    const float octave = 2.0f * frequency;
    const int octaveLag = lagOf (octave);
    // Applies only when the octave's lag lies inside the searched range and its own dip is deep.
    if (octave <= 1800.0f && octaveLag > minLag && octaveLag < t && lagOf (frequency) < t - 1
        && dn[(size_t) octaveLag] <= 0.18f)
    {
        const float octavePower = singleBinPower (octave, frequency);
        // The fundamental counts as absent when its power is under 0.0025 of the octave's, about
        // 26 dB lower.
        if (octavePower > 1.0e-8f && 0.0025f * octavePower > singleBinPower (frequency, frequency))
        {
            result.confidence = dn[(size_t) juce::jlimit (minLag + 1, t - 2, octaveLag)];
            frequency = octave;
        }
    }

    return frequency;
}

//==============================================================================
void PitchTracker::findLowestSpectralPeak() noexcept
{
    spectralPeak = -1.0f;
    // Below 64 frame samples no peak is reported.
    if (frameLength < 64)
        return;

    const int n = std::min (frameLength, kScanLength);

    if (n != scanWindowLength)
    {
        // Only while the ring is still filling does the window length change.
        for (int i = 0; i < n; ++i)
            scanWindow[(size_t) i] = (float) (0.5 * (1.0 - std::cos (kTwoPi * i / (n - 1))));
        scanWindowLength = n;
    }

    // The newest n samples of frame are scanned.
    const float* source = frame.data() + frameLength - n;
    for (int i = 0; i < n; ++i)
        windowedFrame[(size_t) i] = scanWindow[(size_t) i] * source[i];

    // Goertzel per bin, a group of bins at a time so the recurrences run side by side.
    std::array<double, kNumBins> s1, s2;
    const double* c = binCoefficients.data();
    if (kernelsUseAvx2())
    {
        for (int first = 0; first < kNumBins; first += 4 * kGoertzelVectors)
            goertzelAvx2<kGoertzelVectors> (windowedFrame.data(), n, c + first, s1.data() + first, s2.data() + first);
    }
    else
    {
        for (int first = 0; first < kNumBins; first += 2 * kGoertzelVectors)
            goertzelSse2<kGoertzelVectors> (windowedFrame.data(), n, c + first, s1.data() + first, s2.data() + first);
    }

    const double norm = 1.0 / ((double) n * n);
    float largest = 0.0f;

    for (int k = 0; k < kNumBins; ++k)
    {
        // s1² + s2² - c·s1·s2 is the squared magnitude of the bin after n samples; dividing by n²
        // keeps a steady tone's value roughly independent of n.
        const double power =
            (s1[(size_t) k] * s1[(size_t) k] + s2[(size_t) k] * s2[(size_t) k] - c[k] * s1[(size_t) k] * s2[(size_t) k])
            * norm;
        // Rounding can push the formula slightly below zero, so powers are kept non-negative.
        binPowers[(size_t) k] = (float) std::max (0.0, power);
        largest = std::max (largest, binPowers[(size_t) k]);
    }

    // An all-zero spectrum leaves spectralPeak at -1.
    if (! (largest > 0.0f))
        return;

    const auto& p = binPowers;
    const float largestDecibels = decibels (largest);

    // Bins are scanned upward and the first that qualifies is the lowest peak; the bins above it
    // are never examined.
    for (int j = 1; j < kNumBins - 1; ++j)
    {
        const float pj = p[(size_t) j];
        // Needs a local maximum (ties allowed on the left) no more than about 22 dB below the
        // largest bin.
        if (! (pj >= p[(size_t) j - 1] && pj > p[(size_t) j + 1] && pj >= 0.0063f * largest))
            continue;

        const double f = binFrequencies[(size_t) j];
        // Half-width for the floor search is the window's spread, 1.55 × rate / n, or 16% of the
        // frequency, whichever is wider. For n = 800 at 11025 Hz that is about 21 Hz, wider than
        // 16% below about 134 Hz.
        const double h = std::max (decimatedRate * 1.55 / n, 0.16 * f);
        const int low = binOf (std::max (f - h, kLowestBin));
        const int high = binOf (std::min (f + h, kHighestBin));

        float leftFloor = p[(size_t) low];
        for (int k = low; k < j; ++k)
            leftFloor = std::min (leftFloor, p[(size_t) k]);

        float rightFloor = p[(size_t) std::min (j + 1, kNumBins - 1)];
        for (int k = j + 1; k <= high; ++k)
            rightFloor = std::min (rightFloor, p[(size_t) k]);

        const float v = decibels (pj);
        const float right = v - decibels (rightFloor);
        // Below bin 4 too few bins lie to the left, so the right prominence stands for both.
        const float left = j < 4 ? right : v - decibels (leftFloor);

        // The peak must rise 6.5 dB on average and 5 dB on the right over the lowest bins within
        // the half-width.
        if ((left + right) * 0.5f < 6.5f || right < 5.0f)
            continue;
        // It must also be backed by a harmonic or lie within 14 dB of the strongest bin.
        if (! (hasHarmonicSupport ((float) f, v) || v > largestDecibels - 14.0f))
            continue;

        const double b = std::log ((double) p[(size_t) j - 1] + 1.0e-20);
        const double c = std::log ((double) p[(size_t) j + 1] + 1.0e-20);
        const double dd = std::log ((double) pj + 1.0e-20);
        const double denominator = b - 2.0 * dd + c;
        // Parabola on log powers, with the offset limited to half a bin; the peak frequency then
        // follows the bin formula at j + delta.
        const double delta =
            std::abs (denominator) > 1.0e-6 ? juce::jlimit (-0.5, 0.5, (b - c) * 0.5 / denominator) : 0.0;

        spectralPeak = (float) (kLowestBin * std::pow (binRatio, j + delta));
        return;
    }
}

bool PitchTracker::hasHarmonicSupport (float frequency, float peakDecibels) const noexcept
{
    const auto& p = binPowers;

    for (const int harmonic : { 2, 3 })
    {
        const float g = frequency * (float) harmonic;
        // Harmonics above 1750 Hz are skipped, near the top of the 1800 Hz bin range.
        if (g > 1750.0f)
            continue;

        const int centre = binOf (g);
        int e = juce::jlimit (1, kNumBins - 2, centre);
        // Finds the strongest bin within two of the harmonic's bin, kept away from both ends so
        // its neighbours exist.
        for (int k = std::max (1, centre - 2); k <= std::min (kNumBins - 2, centre + 2); ++k)
            if (p[(size_t) k] > p[(size_t) e])
                e = k;

        // It must lie within 6% of the exact harmonic.
        if (std::abs (binFrequencies[(size_t) e] / g - 1.0f) > 0.06f)
            continue;

        // It must also be a local maximum within 18 dB of the peak; one such harmonic is enough.
        if (p[(size_t) e] >= p[(size_t) e - 1] && p[(size_t) e] >= p[(size_t) e + 1]
            && decibels (p[(size_t) e]) > peakDecibels - 18.0f)
            return true;
    }

    return false;
}

float PitchTracker::refineNearSpectralPeak (float peak, float& confidence) const noexcept
{
    const int t = lagCount;
    if (peak <= kLowestFrequency || minLag + 4 >= t)
        return peak;

    const int k = juce::jlimit (minLag + 1, t - 2, lagOf (peak));
    // The search half-width is a tenth of the lag, but 2 for lags below 30.
    const int halfWidth = k / 10 >= 3 ? k / 10 : 2;
    const int lag = smallestDifferenceNear (k, halfWidth, minLag + 1, t - 2);

    // A dip shallower than 0.32 near the peak returns the spectral peak itself and leaves
    // confidence unchanged.
    if (normalisedDifference[(size_t) lag] > 0.32f)
        return peak;

    confidence = std::min (confidence, normalisedDifference[(size_t) lag]);
    return juce::jlimit (kLowestFrequency, kHighestFrequency, (float) (decimatedRate / parabolicLag (lag)));
}

//==============================================================================
float PitchTracker::singleBinPower (float frequency, float reference) const noexcept
{
    // Gives no estimate for short frames, for frequencies at or below 25 Hz, or above 0.46 of the
    // decimated rate, close to its Nyquist limit.
    if (frameLength < 32 || frequency <= 25.0f || reference <= 25.0f || frequency > 0.46f * decimatedRate)
        return 0.0f;

    // About two periods of the reference frequency.
    const int n = juce::jlimit (32, frameLength, 2 * std::max ((int) std::lround (decimatedRate / reference), 8));
    return (float) toneBinPower (frame.data() + frameLength - n, n, kTwoPi * frequency / decimatedRate);
}

double PitchTracker::toneBinPower (const float* samples, int n, double omega) noexcept
{
    if (n < 1)
        return 0.0;

    // Four phasors, each a quarter of the samples apart in phase and stepping by 4ω, so the four
    // rotations run independently. Rounding drift of the unit phasor stays near n·1e-16.
    constexpr int lanes = 4;
    double re[lanes], im[lanes], sinSum[lanes] {}, cosSum[lanes] {};
    for (int k = 0; k < lanes; ++k)
    {
        // Lane k starts at phase ωk and steps by 4ω, so at sample i + k of each pass it holds
        // phase ω(i + k).
        re[k] = std::cos (omega * k);
        im[k] = std::sin (omega * k);
    }

    const double stepRe = std::cos (omega * lanes);
    const double stepIm = std::sin (omega * lanes);

    int i = 0;
    for (; i + lanes <= n; i += lanes)
    {
        for (int k = 0; k < lanes; ++k)
        {
            const double x = samples[i + k];
            cosSum[k] += x * re[k];
            sinSum[k] += x * im[k];

            const double nextRe = re[k] * stepRe - im[k] * stepIm;
            im[k] = re[k] * stepIm + im[k] * stepRe;
            re[k] = nextRe;
        }
    }

    double sinTotal = 0.0, cosTotal = 0.0;
    for (int k = 0; k < lanes; ++k)
    {
        sinTotal += sinSum[k];
        cosTotal += cosSum[k];
    }

    // After the loop lane k sits at phase ω(i + k), so the leftover samples i, i + 1 and so on
    // take lanes 0, 1 and so on in turn.
    for (int k = 0; i < n; ++i, ++k)
    {
        cosTotal += samples[i] * re[k];
        sinTotal += samples[i] * im[k];
    }

    // Scaling by 2/n makes a sinusoid of amplitude A at exactly ω come out near A².
    const double scale = 2.0 / n;
    return (sinTotal * scale) * (sinTotal * scale) + (cosTotal * scale) * (cosTotal * scale);
}

//==============================================================================
int PitchTracker::lagOf (float frequency) const noexcept
{
    // Nearest whole lag for a frequency, or 0 for a non-positive one.
    return frequency > 0.0f ? (int) std::lround (decimatedRate / frequency) : 0;
}

int PitchTracker::binOf (double frequency) const noexcept
{
    if (frequency <= kLowestBin)
        return 0;
    // Inverse of the bin formula. Example: 60 Hz gives ln 2 / ln binRatio ≈ 16.1, which is bin 16.
    return juce::jlimit (0, kNumBins - 1, (int) std::lround (std::log (frequency / kLowestBin) / std::log (binRatio)));
}

int PitchTracker::smallestDifferenceNear (int centre, int halfWidth, int lowest, int highest) const noexcept
{
    const int from = std::max (lowest, centre - halfWidth);
    const int to = std::min (highest, centre + halfWidth);
    // Starts from the centre clamped into range, so an empty search range still returns a lag
    // inside it; on ties the earlier lag stays.
    int best = juce::jlimit (lowest, std::max (lowest, highest), centre);

    for (int lag = from; lag <= to; ++lag)
        if (normalisedDifference[(size_t) lag] < normalisedDifference[(size_t) best])
            best = lag;

    return best;
}
