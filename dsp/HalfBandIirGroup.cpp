// Several oversamplers' eight-times passes side by side: each oversampler's channel pair fills a
// 128-bit slot of a wider register (or one of several SSE registers), so that the latency-bound
// all-pass recursions of independent oversamplers overlap.

#include "dsp/HalfBandIirOversampler.h"

#include <array>
#include <atomic>
#include <cstddef>

#include <immintrin.h>

namespace halfbandiir::sse2
{
namespace
{
#include "dsp/HalfBandIirLanes.h"
} // namespace
} // namespace halfbandiir::sse2

// Two oversamplers per register. No fused multiply-adds: the results must round as on their own.
#pragma GCC push_options
#pragma GCC target("avx2")
namespace halfbandiir::avx2
{
namespace
{
#include "dsp/HalfBandIirLanes.h"

/** An AVX register: two slots. */
struct Avx2Register
{
    using Type = __m256;
    static constexpr int slots = 2;

    KORVALITH_ALWAYS_INLINE static __m256 add (__m256 a, __m256 b) noexcept { return _mm256_add_ps (a, b); }
    KORVALITH_ALWAYS_INLINE static __m256 sub (__m256 a, __m256 b) noexcept { return _mm256_sub_ps (a, b); }
    KORVALITH_ALWAYS_INLINE static __m256 mul (__m256 a, __m256 b) noexcept { return _mm256_mul_ps (a, b); }
    KORVALITH_ALWAYS_INLINE static __m256 splat (float v) noexcept { return _mm256_set1_ps (v); }

    template<int imm>
    KORVALITH_ALWAYS_INLINE static __m256 shuffle (__m256 a, __m256 b) noexcept
    {
        return _mm256_shuffle_ps (a, b, imm);
    }

    KORVALITH_ALWAYS_INLINE static __m256 directBlend (__m256 y, __m256 x) noexcept
    {
        // Per 128-bit slot this gives the direct lanes 0 and 2 the value of y and the delayed
        // lanes 1 and 3 the value of x. The blend takes the second operand wherever a mask bit is
        // set, and 0x55 sets bits 0, 2, 4 and 6.
        return _mm256_blend_ps (x, y, 0x55);
    }

    KORVALITH_ALWAYS_INLINE static __m256 snap (__m256 v) noexcept
    {
        // Both comparisons are ordered, so they are false for NaN. NaN, and every value from -1e-8
        // to 1e-8 (including -0), gets an all-zero mask, and the AND turns it into +0.
        const auto keep = _mm256_or_ps (_mm256_cmp_ps (v, _mm256_set1_ps (-1.0e-8f), _CMP_LT_OS),
                                        _mm256_cmp_ps (v, _mm256_set1_ps (1.0e-8f), _CMP_GT_OS));
        return _mm256_and_ps (v, keep);
    }

    KORVALITH_ALWAYS_INLINE static __m256 gather (const __m128* parts) noexcept
    {
        // Slot 0 goes into the low 128 bits and slot 1 into the high 128 bits. The cast leaves the
        // upper half unspecified, but the insert overwrites all of it.
        return _mm256_insertf128_ps (_mm256_castps128_ps256 (parts[0]), parts[1], 1);
    }

    KORVALITH_ALWAYS_INLINE static void scatter (__m256 v, __m128* parts) noexcept
    {
        // This is the inverse of gather: the low half is slot 0 and the high half is slot 1.
        parts[0] = _mm256_castps256_ps128 (v);
        parts[1] = _mm256_extractf128_ps (v, 1);
    }
};
} // namespace
} // namespace halfbandiir::avx2
#pragma GCC pop_options

// Four oversamplers per register. AVX-512 brings fused multiply-adds, which round differently:
// contraction is off here.
#pragma GCC push_options
#pragma GCC target("avx512f,avx512vl")
#pragma GCC optimize("fp-contract=off")
namespace halfbandiir::avx512
{
namespace
{
#include "dsp/HalfBandIirLanes.h"

/** An AVX-512 register: four slots. */
struct Avx512Register
{
    using Type = __m512;
    // Lanes<Avx512Register, 1> runs four oversamplers side by side.
    static constexpr int slots = 4;

    KORVALITH_ALWAYS_INLINE static __m512 add (__m512 a, __m512 b) noexcept { return _mm512_add_ps (a, b); }
    KORVALITH_ALWAYS_INLINE static __m512 sub (__m512 a, __m512 b) noexcept { return _mm512_sub_ps (a, b); }
    KORVALITH_ALWAYS_INLINE static __m512 mul (__m512 a, __m512 b) noexcept { return _mm512_mul_ps (a, b); }
    KORVALITH_ALWAYS_INLINE static __m512 splat (float v) noexcept { return _mm512_set1_ps (v); }

    template<int imm>
    KORVALITH_ALWAYS_INLINE static __m512 shuffle (__m512 a, __m512 b) noexcept
    {
        return _mm512_shuffle_ps (a, b, imm);
    }

    KORVALITH_ALWAYS_INLINE static __m512 directBlend (__m512 y, __m512 x) noexcept
    {
        // Mask bit i selects y for float lane i. 0x5555 sets every even bit, which is lanes 0 and
        // 2 of each of the four slots.
        return _mm512_mask_blend_ps (0x5555, x, y);
    }

    KORVALITH_ALWAYS_INLINE static __m512 snap (__m512 v) noexcept
    {
        // Lanes outside both masks are NaN or lie within ±1e-8. The zero-masking move below clears
        // them to +0.
        const auto keep = (__mmask16) (_mm512_cmp_ps_mask (v, _mm512_set1_ps (-1.0e-8f), _CMP_LT_OS)
                                       | _mm512_cmp_ps_mask (v, _mm512_set1_ps (1.0e-8f), _CMP_GT_OS));
        return _mm512_maskz_mov_ps (keep, v);
    }

    KORVALITH_ALWAYS_INLINE static __m512 gather (const __m128* parts) noexcept
    {
        // The 128-bit parts go in ascending order, matching scatter's order, so slot b holds
        // parts[b].
        auto v = _mm512_zextps128_ps512 (parts[0]);
        v = _mm512_insertf32x4 (v, parts[1], 1);
        v = _mm512_insertf32x4 (v, parts[2], 2);
        return _mm512_insertf32x4 (v, parts[3], 3);
    }

    KORVALITH_ALWAYS_INLINE static void scatter (__m512 v, __m128* parts) noexcept
    {
        // Generic shuffles: _mm512_extractf32x4_ps trips GCC 12's uninitialised-value warning.
        parts[0] = __builtin_shufflevector (v, v, 0, 1, 2, 3);
        parts[1] = __builtin_shufflevector (v, v, 4, 5, 6, 7);
        parts[2] = __builtin_shufflevector (v, v, 8, 9, 10, 11);
        parts[3] = __builtin_shufflevector (v, v, 12, 13, 14, 15);
    }
};
} // namespace
} // namespace halfbandiir::avx512
#pragma GCC pop_options

//==============================================================================
struct HalfBandIirOversampler::Group
{
    // This must match the widest kernel set in Table, which runs four oversamplers. A chunk of
    // size n uses column n - 2.
    static constexpr int maxGroup = 4;

    /** The one-pass kernels for 2, 3 and 4 oversamplers, [one channel, two channels]. */
    struct Table
    {
        // The first index is 1 when the pass carries two channels and 0 for one. The second index
        // is the chunk size minus two.
        ThreeUpKernel up[2][3];
        ThreeDownKernel down[2][3];
    };

    template<typename Two, typename Three, typename Four>
    static constexpr Table tableOf() noexcept
    {
        // Every down kernel is instantiated with the delay enabled. processSamplesDownGroup only
        // groups oversamplers whose delayInThreeDown is set.
        return {
            { { Two::template up<false, UpPass>, Three::template up<false, UpPass>, Four::template up<false, UpPass> },
              { Two::template up<true, UpPass>, Three::template up<true, UpPass>, Four::template up<true, UpPass> } },
            { { Two::template down<false, true, DownPass>, Three::template down<false, true, DownPass>,
                Four::template down<false, true, DownPass> },
              { Two::template down<true, true, DownPass>, Three::template down<true, true, DownPass>,
                Four::template down<true, true, DownPass> } }
        };
    }

    static const Table sse2Table, avx2Table, avx512Table;

    // This returns the table chosen by the current value of groupKernels. An unlisted value falls
    // back to the SSE2 table.
    static const Table& table() noexcept;

    /** What oversamplers must share to run side by side: the channels and the block length. */
    struct Key
    {
        // A key with zero channels means the oversampler cannot join a group and is run alone.
        int channels = 0, length = 0;

        bool operator== (const Key& other) const noexcept
        {
            return channels == other.channels && length == other.length;
        }
    };

    /** Runs the oversamplers in chunks of up to maxGroup that share a key, and those without a key
        (keyOf returns channels 0) alone, each exactly once. */
    template<typename KeyOf, typename Alone, typename Chunk>
    static void inChunks (int count, KeyOf&& keyOf, Alone&& alone, Chunk&& chunk) noexcept
    {
        int members[maxGroup] {};
        int pending = 0;
        Key pendingKey;

        const auto flush = [&]
        {
            // Kernels exist only for 2 to 4 oversamplers, so a lone pending member runs through
            // the ordinary single path.
            if (pending == 1)
                alone (members[0]);
            else if (pending > 1)
                chunk (members, pending, pendingKey);

            pending = 0;
        };

        for (int i = 0; i < count; ++i)
        {
            const auto key = keyOf (i);

            // An ungroupable oversampler runs immediately without flushing the pending chunk. With
            // keys A, none, A, index 1 runs alone first, then indices 0 and 2 run together as one
            // chunk.
            if (key.channels == 0)
            {
                alone (i);
                continue;
            }

            // A different key ends the current chunk. Only neighbours with equal keys, ignoring
            // skipped ungroupable ones, share a chunk.
            if (pending > 0 && ! (key == pendingKey))
                flush();

            pendingKey = key;
            members[pending++] = i;

            // A full chunk runs at once. With five equal keys, indices 0 to 3 run as one chunk,
            // and index 4 runs alone at the final flush.
            if (pending == maxGroup)
                flush();
        }

        flush();
    }
};

namespace
{
template<typename L, int Used>
using Sse2 = halfbandiir::sse2::EightTimes<L, Used>;
template<typename L, int Used>
using Avx2 = halfbandiir::avx2::EightTimes<L, Used>;
template<typename L, int Used>
using Avx512 = halfbandiir::avx512::EightTimes<L, Used>;

using Sse2Lanes2 = halfbandiir::sse2::Lanes<halfbandiir::sse2::SseRegister, 2>;
using Sse2Lanes3 = halfbandiir::sse2::Lanes<halfbandiir::sse2::SseRegister, 3>;
using Sse2Lanes4 = halfbandiir::sse2::Lanes<halfbandiir::sse2::SseRegister, 4>;
using Avx2Lanes = halfbandiir::avx2::Lanes<halfbandiir::avx2::Avx2Register, 1>;
using Avx2Lanes2 = halfbandiir::avx2::Lanes<halfbandiir::avx2::Avx2Register, 2>;
using Avx512Lanes = halfbandiir::avx512::Lanes<halfbandiir::avx512::Avx512Register, 1>;

bool processorHas (HalfBandIirOversampler::GroupKernels kernels) noexcept
{
    // The CPU feature data must be initialised before __builtin_cpu_supports is used. That matters
    // here because groupKernels calls this during static initialisation.
    __builtin_cpu_init();

    switch (kernels)
    {
        case HalfBandIirOversampler::GroupKernels::avx512:
            return __builtin_cpu_supports ("avx512f") && __builtin_cpu_supports ("avx512vl");
        case HalfBandIirOversampler::GroupKernels::avx2:
            return __builtin_cpu_supports ("avx2");
        case HalfBandIirOversampler::GroupKernels::sse2:
            break;
    }

    // SSE2 is treated as always present, so it is the fallback.
    return true;
}

// This steps down from the requested width to the widest the processor supports. Requesting avx512
// on an AVX2-only processor fails the first test, passes the second, and returns avx2. Requesting
// sse2 always returns sse2.
HalfBandIirOversampler::GroupKernels widestAvailable (HalfBandIirOversampler::GroupKernels widest) noexcept
{
    using K = HalfBandIirOversampler::GroupKernels;

    if (widest == K::avx512 && processorHas (K::avx512))
        return K::avx512;

    if (widest != K::sse2 && processorHas (K::avx2))
        return K::avx2;

    return K::sse2;
}

// This starts at the widest set the processor supports. limitGroupKernels can lower it later.
std::atomic<HalfBandIirOversampler::GroupKernels> groupKernels { widestAvailable (
    HalfBandIirOversampler::GroupKernels::avx512) };
} // namespace

const HalfBandIirOversampler::Group::Table HalfBandIirOversampler::Group::sse2Table =
    tableOf<Sse2<Sse2Lanes2, 2>, Sse2<Sse2Lanes3, 3>, Sse2<Sse2Lanes4, 4>>();

// Both three and four oversamplers use two AVX registers (four slots). With three, the fourth slot
// repeats the third oversampler and its results are not stored.
const HalfBandIirOversampler::Group::Table HalfBandIirOversampler::Group::avx2Table =
    tableOf<Avx2<Avx2Lanes, 2>, Avx2<Avx2Lanes2, 3>, Avx2<Avx2Lanes2, 4>>();

// Two oversamplers use the AVX2 kernel even in the AVX-512 table: one 256-bit register holds
// exactly their two slots.
const HalfBandIirOversampler::Group::Table HalfBandIirOversampler::Group::avx512Table =
    tableOf<Avx2<Avx2Lanes, 2>, Avx512<Avx512Lanes, 3>, Avx512<Avx512Lanes, 4>>();

const HalfBandIirOversampler::Group::Table& HalfBandIirOversampler::Group::table() noexcept
{
    // A relaxed load is enough because only the enum value is shared. The tables it selects are
    // constant.
    switch (groupKernels.load (std::memory_order_relaxed))
    {
        case GroupKernels::avx512:
            return avx512Table;
        case GroupKernels::avx2:
            return avx2Table;
        case GroupKernels::sse2:
            break;
    }

    return sse2Table;
}

// This returns the width actually stored, which may be narrower than the one requested.
HalfBandIirOversampler::GroupKernels HalfBandIirOversampler::limitGroupKernels (GroupKernels widest) noexcept
{
    const auto kernels = widestAvailable (widest);
    groupKernels.store (kernels, std::memory_order_relaxed);
    return kernels;
}

//==============================================================================
void HalfBandIirOversampler::processSamplesUpGroup (HalfBandIirOversampler* const* group,
                                                    const juce::dsp::AudioBlock<const float>* inputs,
                                                    juce::dsp::AudioBlock<float>* upsampled, int count) noexcept
{
    // The table is read once, so every chunk in this call uses the same instruction set even if
    // limitGroupKernels runs meanwhile.
    const auto& kernels = Group::table();

    Group::inChunks (
        count,
        [&] (int i)
        {
            const auto& o = *group[i];
            // Oversamplers that cannot upsample in one pass get the empty key and go through
            // processSamplesUp alone.
            return o.upsamplesInOnePass (inputs[i])
                       ? Group::Key { o.channels, o.baseLengthOf (inputs[i].getNumSamples()) }
                       : Group::Key {};
        },
        [&] (int i) { upsampled[i] = group[i]->processSamplesUp (inputs[i]); },
        [&] (const int* members, int size, Group::Key key)
        {
            // Each step processes one channel pair. With three channels, c = 0 uses the
            // two-channel kernel and c = 2 uses the one-channel kernel for the last channel.
            for (int c = 0; c < key.channels; c += 2)
            {
                UpPass passes[Group::maxGroup];

                for (int k = 0; k < size; ++k)
                    passes[k] = group[members[k]]->upPass (inputs[members[k]], c);

                // The chunk's members share channels and length, so one kernel call covers the
                // whole pair of every member.
                kernels.up[c + 1 < key.channels ? 1 : 0][size - 2](passes, key.length);
            }

            // The upsampled blocks are taken only after every channel pair has been written.
            for (int k = 0; k < size; ++k)
                upsampled[members[k]] = group[members[k]]->upsampledBlock (key.length);
        });
}

void HalfBandIirOversampler::processSamplesDownGroup (HalfBandIirOversampler* const* group,
                                                      juce::dsp::AudioBlock<float>* outputs, int count) noexcept
{
    const auto& kernels = Group::table();

    Group::inChunks (
        count,
        [&] (int i)
        {
            const auto& o = *group[i];
            // The grouped kernels apply the latency delay themselves.
            return o.downsamplesInOnePass (outputs[i]) && o.delayInThreeDown
                       ? Group::Key { o.channels, o.baseLengthOf (outputs[i].getNumSamples()) }
                       : Group::Key {};
        },
        [&] (int i) { group[i]->processSamplesDown (outputs[i]); },
        [&] (const int* members, int size, Group::Key key)
        {
            for (int c = 0; c < key.channels; c += 2)
            {
                DownPass passes[Group::maxGroup];

                for (int k = 0; k < size; ++k)
                    passes[k] = group[members[k]]->downPass (outputs[members[k]], c);

                // The kernel writes each member's output and stored delay state directly, so
                // nothing is collected afterwards.
                kernels.down[c + 1 < key.channels ? 1 : 0][size - 2](passes, key.length);
            }
        });
}
