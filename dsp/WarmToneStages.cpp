/*
 * Runs the "Warm Tape" tone stages of up to four bands in one pass. applyWarmToneStages() packs
 * each band's one or two channels, with their section coefficients, filter states and noise
 * generator states, into a ToneLaneSet. It pads the unused lanes with copies of the last one, runs
 * either the SSE2 pair kernel or the eight-lane AVX-512 kernel, then writes the records back. Per
 * sample, each lane adds tiny noise, then runs the high-pass biquad, the state-variable bell, and
 * the presence and shelf biquads in double. The kernel choice is an atomic set at load time and by
 * limitWarmToneKernels().
 */
#include "dsp/WarmToneStages.h"

#include <algorithm>
#include <atomic>

#include <immintrin.h>

namespace
{
// Two channels per band, so eight lanes: one AVX-512 register of doubles, or four SSE2 pairs.
constexpr int kToneLaneCount = 2 * kMaxWarmToneBands;

/** Where each section coefficient sits in a lane table. */
enum ToneCoefficient
{
    highPassB0,
    highPassB1,
    highPassB2,
    highPassA1,
    highPassA2,
    bellA1,
    bellA2,
    bellA3,
    bellGain,
    presenceB0,
    presenceB1,
    presenceB2,
    presenceA1,
    presenceA2,
    shelfB0,
    shelfB1,
    shelfB2,
    shelfA1,
    shelfA2,
    toneCoefficientCount
};

/**
    The channels of a grouped tone stage as lanes: column k of every table belongs to lane k. Lanes
    past count repeat the last lane (its samples, records and coefficients), so that they compute
    its values bit for bit and may store them; only the first count lanes' records are written back.
*/
struct ToneLaneSet
{
    int count = 0;
    std::array<float*, kToneLaneCount> samples {};
    std::array<ToneNoiseState*, kToneLaneCount> records {};
    // Each row holds one coefficient across all lanes, so a row loads as one vector; 64-byte
    // alignment serves _mm512_load_pd, and the offsets 2p used by the SSE2 kernel stay 16-byte
    // aligned.
    alignas (64) double coefficients[toneCoefficientCount][kToneLaneCount];
    /** The records' filter states, in their order (bell, high-pass, presence, shelf). */
    alignas (64) double state[8][kToneLaneCount];
    // Aligned to 32 for the AVX-512 kernel's single _mm256_load_si256 of all eight words.
    alignas (32) std::uint32_t rng[kToneLaneCount];

    // Appends one channel as lane count; count must stay below kToneLaneCount, which
    // applyWarmToneStages() ensures with at most four bands of at most two channels.
    void add (float* channelSamples, ToneNoiseState& record, const ToneNoiseState::ToneDesign& d) noexcept
    {
        const auto k = (size_t) count++;
        samples[k] = channelSamples;
        records[k] = &record;

        // This order must match the ToneCoefficient enum, because the kernels index coefficients
        // by those names and the biquads step through five consecutive rows.
        const double values[toneCoefficientCount] = { d.highPass.b0, d.highPass.b1, d.highPass.b2, d.highPass.a1,
                                                      d.highPass.a2, d.bell[0],     d.bell[1],     d.bell[2],
                                                      d.bell[3],     d.presence.b0, d.presence.b1, d.presence.b2,
                                                      d.presence.a1, d.presence.a2, d.shelf.b0,    d.shelf.b1,
                                                      d.shelf.b2,    d.shelf.a1,    d.shelf.a2 };

        for (int c = 0; c < toneCoefficientCount; ++c)
            coefficients[c][k] = values[c];

        for (size_t j = 0; j < 8; ++j)
            state[j][k] = record.filterState[j];

        rng[k] = record.rngState;
    }

    /** Fills the lanes from count up to width with copies of the last lane. */
    void pad (int width) noexcept
    {
        // Needs count of at least 1; applyWarmToneStages() pads only when two or more bands, and
        // so at least two lanes, were added.
        const auto last = (size_t) count - 1;

        for (auto k = (size_t) count; k < (size_t) width; ++k)
        {
            samples[k] = samples[last];
            records[k] = records[last];

            for (auto& row : coefficients)
                row[k] = row[last];

            for (auto& row : state)
                row[k] = row[last];

            rng[k] = rng[last];
        }
    }

    // Only real lanes are written back; padded lanes point at the last lane's record and hold the
    // same values.
    void storeRecords() const noexcept
    {
        for (size_t k = 0; k < (size_t) count; ++k)
        {
            for (size_t j = 0; j < 8; ++j)
                records[k]->filterState[j] = state[j][k];

            records[k]->rngState = rng[k];
        }
    }
};

/** Samples per stretch of the grouped routines. */
constexpr int kToneStageLength = 64;

/**
    Lanes 2p and 2p + 1 in the SSE2 registers of pair p, all pairs in one loop: each lane in
    processWarmTone()'s order of operations.
*/
template<size_t pairs>
void runTonePairs (ToneLaneSet& set, int numSamples) noexcept
{
    // Everything is copied into locals so that the compiler can keep coefficients and states in
    // registers across the loop.
    __m128d c[toneCoefficientCount][pairs];
    __m128d s[8][pairs];
    __m128i rng[pairs];
    float* low[pairs];
    float* high[pairs];

    for (size_t p = 0; p < pairs; ++p)
    {
        for (size_t j = 0; j < toneCoefficientCount; ++j)
            c[j][p] = _mm_load_pd (&set.coefficients[j][2 * p]);

        for (size_t j = 0; j < 8; ++j)
            s[j][p] = _mm_load_pd (&set.state[j][2 * p]);

        // Loads only the pair's two 32-bit generator words, into the low 64 bits.
        rng[p] = _mm_loadl_epi64 (reinterpret_cast<const __m128i*> (&set.rng[2 * p]));
        low[p] = set.samples[2 * p];
        high[p] = set.samples[2 * p + 1];
    }

    // The int32 noise word becomes a float scaled by 2^-31 into [-1, 1), then by 6e-8, so the
    // added noise stays below 6e-8 in magnitude.
    const auto noiseScale = _mm_set1_ps (1.0f / 2147483648.0f);
    const auto noiseLevel = _mm_set1_ps (6.0e-8f);
    const auto two = _mm_set1_pd (2.0);

    // Transposed direct form II: y = b0·x + s1, s1 = b1·x − a1·y + s2, s2 = b2·x − a2·y. Because c
    // is one contiguous array, b0[j·pairs + p] is row (first + j), lane pair p; this relies on
    // each section's b0, b1, b2, a1, a2 being adjacent in the enum.
    const auto biquad = [] (const __m128d* b0, __m128d x, __m128d& s1, __m128d& s2, size_t p)
    {
        const auto y = _mm_add_pd (_mm_mul_pd (b0[0 * pairs + p], x), s1);
        s1 = _mm_add_pd (_mm_sub_pd (_mm_mul_pd (b0[1 * pairs + p], x), _mm_mul_pd (b0[3 * pairs + p], y)), s2);
        s2 = _mm_sub_pd (_mm_mul_pd (b0[2 * pairs + p], x), _mm_mul_pd (b0[4 * pairs + p], y));
        return y;
    };

    // Two passes over each stretch, each with half the sections' states, so that the states of
    // all pairs stay in the sixteen registers; the value between them is kept in double.
    __m128d between[kToneStageLength][pairs];

    for (int start = 0; start < numSamples; start += kToneStageLength)
    {
        // The last stretch may be shorter: numSamples 150 gives stretches of 64, 64 and 22.
        const auto m = std::min (kToneStageLength, numSamples - start);

        for (int i = 0; i < m; ++i)
        {
            for (size_t p = 0; p < pairs; ++p)
            {
                rng[p] = nextNoiseLanes (rng[p]);
                const auto noise = _mm_mul_ps (_mm_mul_ps (_mm_cvtepi32_ps (rng[p]), noiseScale), noiseLevel);
                // For a padded pair, high[p] equals low[p], so both lanes read the same sample.
                const auto input = _mm_setr_ps (low[p][start + i], high[p][start + i], 0.0f, 0.0f);
                auto x = _mm_add_pd (_mm_cvtps_pd (input), _mm_cvtps_pd (noise));

                x = biquad (c[highPassB0], x, s[2][p], s[3][p], p);

                // The state-variable bell, as StateVariableBell::process().
                const auto e = _mm_sub_pd (x, s[1][p]);
                // bp and lp are the bell's band-pass and low-pass outputs; their trapezoidal
                // integrators update as 2·output − old state.
                const auto bp = _mm_add_pd (_mm_mul_pd (c[bellA1][p], s[0][p]), _mm_mul_pd (c[bellA2][p], e));
                const auto lp =
                    _mm_add_pd (_mm_add_pd (s[1][p], _mm_mul_pd (c[bellA2][p], s[0][p])), _mm_mul_pd (c[bellA3][p], e));
                s[0][p] = _mm_sub_pd (_mm_mul_pd (two, bp), s[0][p]);
                s[1][p] = _mm_sub_pd (_mm_mul_pd (two, lp), s[1][p]);
                // The bell adds its gain-scaled band-pass to the input; this is the double value
                // handed to the second pass.
                between[i][p] = _mm_add_pd (x, _mm_mul_pd (c[bellGain][p], bp));
            }
        }

        for (int i = 0; i < m; ++i)
        {
            for (size_t p = 0; p < pairs; ++p)
            {
                auto x = biquad (c[presenceB0], between[i][p], s[4][p], s[5][p], p);
                x = biquad (c[shelfB0], x, s[6][p], s[7][p], p);

                // A repeated lane (only ever the high one) shares the low lane's samples and
                // stores the same bits; the first pass has read both.
                const auto output = _mm_cvtpd_ps (x);
                _mm_store_ss (high[p] + start + i, _mm_shuffle_ps (output, output, _MM_SHUFFLE (1, 1, 1, 1)));
                _mm_store_ss (low[p] + start + i, output);
            }
        }
    }

    for (size_t p = 0; p < pairs; ++p)
    {
        for (size_t j = 0; j < 8; ++j)
            _mm_store_pd (&set.state[j][2 * p], s[j][p]);

        // Stores back only the two generator words that were loaded.
        _mm_storel_epi64 (reinterpret_cast<__m128i*> (&set.rng[2 * p]), rng[p]);
    }
}

/**
    All eight lanes in one AVX-512 register: the same operations in the same order as the SSE2
    routine, lane for lane. AVX-512 brings fused multiply-adds, which round differently:
    contraction is off for this function.
*/
#pragma GCC push_options
#pragma GCC optimize("fp-contract=off")
__attribute__ ((target ("avx2,avx512f"), always_inline)) inline __m512d biquadLanes (const __m512d* c, __m512d x,
                                                                                     __m512d& s1, __m512d& s2) noexcept
{
    const auto y = _mm512_add_pd (_mm512_mul_pd (c[0], x), s1);
    s1 = _mm512_add_pd (_mm512_sub_pd (_mm512_mul_pd (c[1], x), _mm512_mul_pd (c[3], y)), s2);
    s2 = _mm512_sub_pd (_mm512_mul_pd (c[2], x), _mm512_mul_pd (c[4], y));
    return y;
}

__attribute__ ((target ("avx2,avx512f"))) void runToneLanesAvx512 (ToneLaneSet& set, int numSamples) noexcept
{
    __m512d c[toneCoefficientCount];
    __m512d s[8];

    for (int j = 0; j < toneCoefficientCount; ++j)
        c[j] = _mm512_load_pd (set.coefficients[j]);

    for (int j = 0; j < 8; ++j)
        s[j] = _mm512_load_pd (set.state[j]);

    // All eight lanes' generators advance together with a 13/17/5 xorshift.
    auto rng = _mm256_load_si256 (reinterpret_cast<const __m256i*> (set.rng));
    const auto noiseScale = _mm256_set1_ps (1.0f / 2147483648.0f);
    const auto noiseLevel = _mm256_set1_ps (6.0e-8f);
    // A xorshift state of zero would stay zero forever, so any zero word is replaced with
    // kDefaultNoiseState.
    const auto replacement = _mm256_set1_epi32 (static_cast<int> (kDefaultNoiseState));
    const auto two = _mm512_set1_pd (2.0);

    // Transposes channel-major samples into sample-major rows, so that each sample index loads as
    // eight floats in one instruction.
    alignas (32) float table[kToneStageLength][kToneLaneCount];

    for (int start = 0; start < numSamples; start += kToneStageLength)
    {
        const auto m = std::min (kToneStageLength, numSamples - start);

        // Reads all eight lanes; padded lanes read the last real lane's buffer.
        for (size_t k = 0; k < (size_t) kToneLaneCount; ++k)
            for (int i = 0; i < m; ++i)
                table[i][k] = set.samples[k][start + i];

        for (int i = 0; i < m; ++i)
        {
            rng = _mm256_xor_si256 (rng, _mm256_slli_epi32 (rng, 13));
            rng = _mm256_xor_si256 (rng, _mm256_srli_epi32 (rng, 17));
            rng = _mm256_xor_si256 (rng, _mm256_slli_epi32 (rng, 5));
            rng = _mm256_blendv_epi8 (rng, replacement, _mm256_cmpeq_epi32 (rng, _mm256_setzero_si256()));
            const auto noise = _mm256_mul_ps (_mm256_mul_ps (_mm256_cvtepi32_ps (rng), noiseScale), noiseLevel);
            auto x = _mm512_add_pd (_mm512_cvtps_pd (_mm256_load_ps (table[i])), _mm512_cvtps_pd (noise));

            x = biquadLanes (c + highPassB0, x, s[2], s[3]);

            const auto e = _mm512_sub_pd (x, s[1]);
            const auto bp = _mm512_add_pd (_mm512_mul_pd (c[bellA1], s[0]), _mm512_mul_pd (c[bellA2], e));
            const auto lp =
                _mm512_add_pd (_mm512_add_pd (s[1], _mm512_mul_pd (c[bellA2], s[0])), _mm512_mul_pd (c[bellA3], e));
            s[0] = _mm512_sub_pd (_mm512_mul_pd (two, bp), s[0]);
            s[1] = _mm512_sub_pd (_mm512_mul_pd (two, lp), s[1]);
            x = _mm512_add_pd (x, _mm512_mul_pd (c[bellGain], bp));

            x = biquadLanes (c + presenceB0, x, s[4], s[5]);
            x = biquadLanes (c + shelfB0, x, s[6], s[7]);
            _mm256_store_ps (table[i], _mm512_cvtpd_ps (x));
        }

        // Only the count real lanes are written out; padded lanes carry the same bits for the last
        // lane.
        for (size_t k = 0; k < (size_t) set.count; ++k)
            for (int i = 0; i < m; ++i)
                set.samples[k][start + i] = table[i][k];
    }

    for (int j = 0; j < 8; ++j)
        _mm512_store_pd (set.state[j], s[j]);

    _mm256_store_si256 (reinterpret_cast<__m256i*> (set.rng), rng);
}
#pragma GCC pop_options

WarmToneKernels availableToneKernels (WarmToneKernels widest) noexcept
{
    // Needed before __builtin_cpu_supports, since this first runs during static initialisation of
    // toneKernels, before main.
    __builtin_cpu_init();

    if (widest == WarmToneKernels::avx512 && __builtin_cpu_supports ("avx2") && __builtin_cpu_supports ("avx512f"))
        return WarmToneKernels::avx512;

    return WarmToneKernels::sse2;
}

// Starts at the widest kernels the processor has; relaxed ordering suffices because it is a single
// value read once per call.
std::atomic<WarmToneKernels> toneKernels { availableToneKernels (WarmToneKernels::avx512) };
std::atomic<bool> groupedToneStages { true };
} // namespace

void applyWarmToneStages (const WarmToneBand* bands, int numBands, int numSamples) noexcept
{
    ToneLaneSet set;
    const WarmToneBand* single = nullptr;
    int bandsInGroup = 0;

    // Bands past kMaxWarmToneBands are ignored, and bands with no channels or no records are
    // skipped.
    for (int b = 0; b < std::min (numBands, kMaxWarmToneBands); ++b)
    {
        const auto& band = bands[b];

        if (band.numChannels < 1 || band.tone == nullptr)
            continue;

        auto& tone = *band.tone;
        // The design is taken from channel 0's record at the band's base rate and is shared by
        // both of the band's channels.
        const auto& design = warmToneSections (tone[0], band.sampleRate);

        // More than two channels are treated as two.
        for (size_t c = 0; c < (size_t) std::min (band.numChannels, 2); ++c)
            set.add (band.samples[c], tone[c], design);

        single = &band;
        ++bandsInGroup;
    }

    // Lanes are still packed before this return; with zero samples or no usable band, nothing is
    // processed or written back.
    if (numSamples <= 0 || bandsInGroup == 0)
        return;

    // A lone band gains nothing from lanes, so it takes the single-band routine, which the header
    // says gives the same bits.
    if (bandsInGroup == 1)
    {
        applyWarmToneStage (single->samples.data(), std::min (single->numChannels, 2), numSamples, *single->tone,
                            single->sampleRate);
        return;
    }

    // AVX-512 is used only with five or more lanes; two stereo bands (4 lanes) go to
    // runTonePairs<2>, which fills its pairs exactly.
    if (toneKernels.load (std::memory_order_relaxed) == WarmToneKernels::avx512 && set.count > 4)
    {
        set.pad (kToneLaneCount);
        runToneLanesAvx512 (set, numSamples);
    }
    else
    {
        // Rounds up: 3 lanes give 2 pairs, padded to 4, with lane 3 copying lane 2 as the high
        // lane of pair 1.
        const auto pairs = (set.count + 1) / 2;
        set.pad (2 * pairs);

        switch (pairs)
        {
            case 1:
                runTonePairs<1> (set, numSamples);
                break;
            case 2:
                runTonePairs<2> (set, numSamples);
                break;
            case 3:
                runTonePairs<3> (set, numSamples);
                break;
            // Seven or eight lanes give four pairs.
            default:
                runTonePairs<4> (set, numSamples);
                break;
        }
    }

    // The kernels updated only set.state and set.rng, so this copies them into the bands' records.
    set.storeRecords();
}

WarmToneKernels limitWarmToneKernels (WarmToneKernels widest) noexcept
{
    // Re-runs detection capped at widest; asking for sse2 always yields sse2.
    const auto kernels = availableToneKernels (widest);
    toneKernels.store (kernels, std::memory_order_relaxed);
    return kernels;
}

void useGroupedWarmToneStages (bool grouped) noexcept
{
    // This file only stores and reports the flag; the chain that chooses between grouped and
    // per-band stages reads it.
    groupedToneStages.store (grouped, std::memory_order_relaxed);
}

bool groupedWarmToneStagesInUse() noexcept
{
    return groupedToneStages.load (std::memory_order_relaxed);
}
