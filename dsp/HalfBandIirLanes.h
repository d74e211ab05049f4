// The all-pass recursions of the half-band IIR oversampler, written once for every register width.
//
// No include guard: this file is included once per instruction set, each time inside a namespace of
// its own (see HalfBandIirOversampler.cpp and HalfBandIirGroup.cpp), so that each copy is compiled
// for the target in force there; <immintrin.h>, <array> and <cstddef> come first.
//
// A channel pair of one oversampler fills four float lanes (channel 0 direct, channel 0 delayed,
// channel 1 direct, channel 1 delayed): one SSE register, a 128-bit slot of a wider one.
// Lanes<Register, R> holds R registers, so R * Register::slots oversamplers run side by side. Every
// operation works lane by lane (shuffles stay within their 128-bit slot), so each oversampler gets
// exactly the multiplies, adds and roundings it gets on its own, whatever the width.
//
// A Register (SseRegister here, wider ones where the target has them) provides: Type, slots
// (128-bit slots per register), add, sub, mul, splat, shuffle<imm> (as _mm_shuffle_ps in each
// slot), directBlend (y in the direct lanes, x in the delayed ones), snap (the framework's snap to
// zero: anything within ±1e-8, or NaN, becomes +0), gather and scatter (the register from / to its
// slots' SSE registers).

#ifndef KORVALITH_ALWAYS_INLINE
#define KORVALITH_ALWAYS_INLINE inline __attribute__ ((always_inline))
#endif

/** An SSE register: one slot. */
struct SseRegister
{
    using Type = __m128;
    static constexpr int slots = 1;

    KORVALITH_ALWAYS_INLINE static __m128 add (__m128 a, __m128 b) noexcept { return _mm_add_ps (a, b); }
    KORVALITH_ALWAYS_INLINE static __m128 sub (__m128 a, __m128 b) noexcept { return _mm_sub_ps (a, b); }
    KORVALITH_ALWAYS_INLINE static __m128 mul (__m128 a, __m128 b) noexcept { return _mm_mul_ps (a, b); }
    KORVALITH_ALWAYS_INLINE static __m128 splat (float v) noexcept { return _mm_set1_ps (v); }

    template<int imm>
    KORVALITH_ALWAYS_INLINE static __m128 shuffle (__m128 a, __m128 b) noexcept
    {
        return _mm_shuffle_ps (a, b, imm);
    }

    KORVALITH_ALWAYS_INLINE static __m128 directBlend (__m128 y, __m128 x) noexcept
    {
        const auto directLanes = _mm_castsi128_ps (_mm_setr_epi32 (-1, 0, -1, 0));
        return _mm_or_ps (_mm_and_ps (directLanes, y), _mm_andnot_ps (directLanes, x));
    }

    KORVALITH_ALWAYS_INLINE static __m128 snap (__m128 v) noexcept
    {
        const auto keep = _mm_or_ps (_mm_cmplt_ps (v, _mm_set1_ps (-1.0e-8f)), _mm_cmpgt_ps (v, _mm_set1_ps (1.0e-8f)));
        return _mm_and_ps (v, keep);
    }

    KORVALITH_ALWAYS_INLINE static __m128 gather (const __m128* parts) noexcept { return parts[0]; }
    KORVALITH_ALWAYS_INLINE static void scatter (__m128 v, __m128* parts) noexcept { parts[0] = v; }
};

template<typename Register, int R>
struct Lanes
{
    using N = Register;
    static constexpr int slots = R * N::slots;

    typename Register::Type r[(std::size_t) R];

    KORVALITH_ALWAYS_INLINE friend Lanes operator+ (Lanes a, Lanes b) noexcept
    {
        for (int i = 0; i < R; ++i)
            a.r[i] = N::add (a.r[i], b.r[i]);

        return a;
    }

    KORVALITH_ALWAYS_INLINE friend Lanes operator- (Lanes a, Lanes b) noexcept
    {
        for (int i = 0; i < R; ++i)
            a.r[i] = N::sub (a.r[i], b.r[i]);

        return a;
    }

    KORVALITH_ALWAYS_INLINE friend Lanes operator* (Lanes a, Lanes b) noexcept
    {
        for (int i = 0; i < R; ++i)
            a.r[i] = N::mul (a.r[i], b.r[i]);

        return a;
    }

    KORVALITH_ALWAYS_INLINE static Lanes splat (float v) noexcept
    {
        Lanes out;

        for (int i = 0; i < R; ++i)
            out.r[i] = N::splat (v);

        return out;
    }

    template<int imm>
    KORVALITH_ALWAYS_INLINE static Lanes shuffle (Lanes a, Lanes b) noexcept
    {
        for (int i = 0; i < R; ++i)
            a.r[i] = N::template shuffle<imm> (a.r[i], b.r[i]);

        return a;
    }

    KORVALITH_ALWAYS_INLINE static Lanes directBlend (Lanes y, Lanes x) noexcept
    {
        for (int i = 0; i < R; ++i)
            y.r[i] = N::directBlend (y.r[i], x.r[i]);

        return y;
    }

    KORVALITH_ALWAYS_INLINE static Lanes snap (Lanes v) noexcept
    {
        for (int i = 0; i < R; ++i)
            v.r[i] = N::snap (v.r[i]);

        return v;
    }

    KORVALITH_ALWAYS_INLINE static Lanes gather (const __m128 (&parts)[(std::size_t) slots]) noexcept
    {
        Lanes out;

        for (int i = 0; i < R; ++i)
            out.r[i] = N::gather (parts + i * N::slots);

        return out;
    }

    KORVALITH_ALWAYS_INLINE void scatter (__m128 (&parts)[(std::size_t) slots]) const noexcept
    {
        for (int i = 0; i < R; ++i)
            N::scatter (r[i], parts + i * N::slots);
    }
};

/** The slot's oversampler: slots beyond the used ones repeat the last used one, and their results
    are never stored. */
template<int Used>
KORVALITH_ALWAYS_INLINE constexpr int usedSlot (int slot) noexcept
{
    return slot < Used ? slot : Used - 1;
}

/** Builds a Lanes value slot by slot from part (slot) -> __m128. */
template<typename L, int Used, typename Part>
KORVALITH_ALWAYS_INLINE L gatherSlots (Part&& part) noexcept
{
    __m128 parts[(std::size_t) L::slots];

    for (int b = 0; b < L::slots; ++b)
        parts[b] = part (usedSlot<Used> (b));

    return L::gather (parts);
}

/** Hands each used slot's part of v to use (slot, __m128). */
template<typename L, int Used, typename Use>
KORVALITH_ALWAYS_INLINE void forEachSlot (const L& v, Use&& use) noexcept
{
    __m128 parts[(std::size_t) L::slots];
    v.scatter (parts);

    for (int b = 0; b < Used; ++b)
        use (b, parts[b]);
}

/** Runs x through the D section pairs, y = a x + s, s = x - a y in the framework's order; from
    section K on only the direct lanes have a section, the delayed lanes keep their input. */
template<std::size_t D, std::size_t K, typename L>
KORVALITH_ALWAYS_INLINE L allpassSections (const L (&a)[D], L (&s)[D], L x) noexcept
{
#pragma GCC unroll 4
    for (std::size_t n = 0; n < D; ++n)
    {
        const auto y = a[n] * x + s[n];
        s[n] = x - a[n] * y;
        x = n < K ? y : L::directBlend (y, x);
    }

    return x;
}

/** Per section index, the lanes of each used slot's array (coefficients or states) -> registers. */
template<std::size_t D, typename L, int Used, typename Source>
KORVALITH_ALWAYS_INLINE void loadSections (Source&& lanesOf, L (&target)[D]) noexcept
{
    for (std::size_t n = 0; n < D; ++n)
        target[n] = gatherSlots<L, Used> ([&] (int b) { return _mm_loadu_ps (lanesOf (b)[n].data()); });
}

/** Stores the snapped states: all four lanes for two channels, the first channel's two otherwise. */
template<std::size_t D, bool Stereo, typename L, int Used, typename Target>
KORVALITH_ALWAYS_INLINE void storeSnapped (const L (&s)[D], Target&& lanesOf) noexcept
{
    for (std::size_t n = 0; n < D; ++n)
        forEachSlot<L, Used> (L::snap (s[n]),
                              [&] (int b, __m128 snapped)
                              {
                                  if constexpr (Stereo)
                                      _mm_storeu_ps (lanesOf (b)[n].data(), snapped);
                                  else
                                      _mm_storel_pi (reinterpret_cast<__m64*> (lanesOf (b)[n].data()), snapped);
                              });
}

/** Lanes 0 and 1 to out0, lanes 2 and 3 to out1 (the second channel). */
template<bool Stereo>
KORVALITH_ALWAYS_INLINE void storePair (__m128 y, float* out0, float* out1) noexcept
{
    _mm_storel_pi (reinterpret_cast<__m64*> (out0), y);

    if constexpr (Stereo)
        _mm_storeh_pi (reinterpret_cast<__m64*> (out1), y);
}

/** Lane 0 to out0, lane 2 to out1 (the second channel). */
template<bool Stereo>
KORVALITH_ALWAYS_INLINE void storeEvenLanes (__m128 y, float* out0, float* out1) noexcept
{
    *out0 = _mm_cvtss_f32 (y);

    if constexpr (Stereo)
        *out1 = _mm_cvtss_f32 (_mm_movehl_ps (y, y));
}

/** An up-sampling input sample in both branches of each channel: (x0, x0, x1, x1). */
template<bool Stereo>
KORVALITH_ALWAYS_INLINE __m128 upInput (const float* in0, const float* in1) noexcept
{
    const auto first = _mm_load_ss (in0);
    const auto pair = Stereo ? _mm_unpacklo_ps (first, _mm_load_ss (in1)) : first;
    return Stereo ? _mm_unpacklo_ps (pair, pair) : _mm_shuffle_ps (pair, pair, 0);
}

/** A down-sampling input pair, the even sample into the direct branch, the odd one into the
    delayed branch: (x0[0], x0[1], x1[0], x1[1]). */
template<bool Stereo>
KORVALITH_ALWAYS_INLINE __m128 downInput (const float* in0, const float* in1) noexcept
{
    const auto first = _mm_loadl_pi (_mm_setzero_ps(), reinterpret_cast<const __m64*> (in0));
    return Stereo ? _mm_loadh_pi (first, reinterpret_cast<const __m64*> (in1)) : _mm_movelh_ps (first, first);
}

/** Lanes 0 and 2 of two consecutive outputs as the next stage's input pair (x, y, x, y). */
template<typename L>
KORVALITH_ALWAYS_INLINE L pairOf (L first, L second) noexcept
{
    const auto t = L::template shuffle<_MM_SHUFFLE (2, 0, 2, 0)> (first, second);
    return L::template shuffle<_MM_SHUFFLE (3, 1, 2, 0)> (t, t);
}

//==============================================================================
// One stage of one oversampler (any factor), stage by stage. Up: each input sample x goes into both
// branches of its channel; the direct branch gives the even output sample, the delayed branch the
// odd one.
template<std::size_t D, std::size_t K, bool Stereo, typename Filter, typename State>
void upsample (const Filter& filter, State& state, const float* in0, const float* in1, float* out0, float* out1,
               int numSamples) noexcept
{
    using L = Lanes<SseRegister, 1>;
    L a[D], s[D];
    loadSections<D, L, 1> (
        [&](int) -> const auto& { return filter.lanes; }, a);
    loadSections<D, L, 1> (
        [&](int) -> const auto& { return state; }, s);

    for (int i = 0; i < numSamples; ++i)
    {
        const auto y = allpassSections<D, K> (a, s, L { upInput<Stereo> (in0 + i, in1 + i) });
        storePair<Stereo> (y.r[0], out0 + 2 * i, out1 + 2 * i);
    }

    storeSnapped<D, Stereo, L, 1> (
        s, [&](int) -> auto& { return state; });
}

// Down: the even input sample goes into the direct branch, the odd one into the delayed branch;
// the output is the mean of the direct branch's output and the delayed branch's previous one.
template<std::size_t D, std::size_t K, bool Stereo, typename Filter, typename State>
void downsample (const Filter& filter, State& state, std::array<float, 4>& delayed, const float* in0, const float* in1,
                 float* out0, float* out1, int numSamples) noexcept
{
    using L = Lanes<SseRegister, 1>;
    L a[D], s[D];
    loadSections<D, L, 1> (
        [&](int) -> const auto& { return filter.lanes; }, a);
    loadSections<D, L, 1> (
        [&](int) -> const auto& { return state; }, s);
    const auto half = L::splat (0.5f);
    L previous { _mm_loadu_ps (delayed.data()) }; // lanes 0 and 2: each channel's delayed output

    for (int i = 0; i < numSamples; ++i)
    {
        const auto y = allpassSections<D, K> (a, s, L { downInput<Stereo> (in0 + 2 * i, in1 + 2 * i) });
        const auto output = (previous + y) * half;
        storeEvenLanes<Stereo> (output.r[0], out0 + i, out1 + i);
        previous = L::template shuffle<_MM_SHUFFLE (3, 3, 1, 1)> (y, y);
    }

    storeSnapped<D, Stereo, L, 1> (
        s, [&](int) -> auto& { return state; });

    if constexpr (Stereo)
        _mm_storeu_ps (delayed.data(), previous.r[0]);
    else
        _mm_storel_pi (reinterpret_cast<__m64*> (delayed.data()), previous.r[0]);
}

//==============================================================================
/** The coefficients and states of the three stages of the used slots' passes, in registers. */
template<typename L, int Used, std::size_t D0, std::size_t D1, std::size_t D2>
struct ThreeStages
{
    L a0[D0], s0[D0], a1[D1], s1[D1], a2[D2], s2[D2];

    template<typename Pass>
    KORVALITH_ALWAYS_INLINE explicit ThreeStages (const Pass* passes) noexcept
    {
        loadSections<D0, L, Used> (
            [&](int b) -> const auto& { return passes[b].filters[0]->lanes; }, a0);
        loadSections<D1, L, Used> (
            [&](int b) -> const auto& { return passes[b].filters[1]->lanes; }, a1);
        loadSections<D2, L, Used> (
            [&](int b) -> const auto& { return passes[b].filters[2]->lanes; }, a2);
        loadSections<D0, L, Used> (
            [&](int b) -> const auto& { return *passes[b].states[0]; }, s0);
        loadSections<D1, L, Used> (
            [&](int b) -> const auto& { return *passes[b].states[1]; }, s1);
        loadSections<D2, L, Used> (
            [&](int b) -> const auto& { return *passes[b].states[2]; }, s2);
    }

    template<bool Stereo, typename Pass>
    KORVALITH_ALWAYS_INLINE void storeSnappedStates (const Pass* passes) const noexcept
    {
        storeSnapped<D0, Stereo, L, Used> (
            s0, [&](int b) -> auto& { return *passes[b].states[0]; });
        storeSnapped<D1, Stereo, L, Used> (
            s1, [&](int b) -> auto& { return *passes[b].states[1]; });
        storeSnapped<D2, Stereo, L, Used> (
            s2, [&](int b) -> auto& { return *passes[b].states[2]; });
    }
};

//==============================================================================
// The three stages of the eight-times factor in one pass, for Used oversamplers side by side (one
// channel pair of each; passes[b] says where its coefficients, states and buffers are). Per
// base-rate sample the first stage's outputs feed the second stage at once, and so on, so that the
// three stages' recursions, and those of the oversamplers, overlap in the processor instead of
// running one after the other. Every stage does the same operations on the same samples in the same
// order as on its own, and still writes its buffer.
template<typename L, int Used, std::size_t D0, std::size_t K0, std::size_t D1, std::size_t K1, std::size_t D2,
         std::size_t K2, bool Stereo, typename Pass>
void upsampleThree (const Pass* passes, int numSamples) noexcept
{
    static_assert (Used >= 1 && Used <= L::slots);
    ThreeStages<L, Used, D0, D1, D2> stages (passes);
    auto &a0 = stages.a0, &a1 = stages.a1, &a2 = stages.a2;
    auto &s0 = stages.s0, &s1 = stages.s1, &s2 = stages.s2;

    const float* in[(std::size_t) Used][2];
    float* out[(std::size_t) Used][3][2];

    for (int b = 0; b < Used; ++b)
        for (int c = 0; c < 2; ++c)
        {
            in[b][c] = passes[b].input[c];

            for (int stage = 0; stage < 3; ++stage)
                out[b][stage][c] = passes[b].buffers[stage][c];
        }

    for (int i = 0; i < numSamples; ++i)
    {
        const auto x0 = gatherSlots<L, Used> ([&] (int b) { return upInput<Stereo> (in[b][0] + i, in[b][1] + i); });
        const auto y0 = allpassSections<D0, K0> (a0, s0, x0);
        forEachSlot<L, Used> (y0, [&] (int b, __m128 y)
                              { storePair<Stereo> (y, out[b][0][0] + 2 * i, out[b][0][1] + 2 * i); });

        L fromSecond[2];

        for (int j = 0; j < 2; ++j)
        {
            const auto x1 = j == 0 ? L::template shuffle<_MM_SHUFFLE (2, 2, 0, 0)> (y0, y0)
                                   : L::template shuffle<_MM_SHUFFLE (3, 3, 1, 1)> (y0, y0);
            fromSecond[j] = allpassSections<D1, K1> (a1, s1, x1);
            const auto& y1 = fromSecond[j];
            L fromThird[2];

            for (int k = 0; k < 2; ++k)
            {
                const auto x2 = k == 0 ? L::template shuffle<_MM_SHUFFLE (2, 2, 0, 0)> (y1, y1)
                                       : L::template shuffle<_MM_SHUFFLE (3, 3, 1, 1)> (y1, y1);
                fromThird[k] = allpassSections<D2, K2> (a2, s2, x2);
            }

            // Two consecutive outputs make four consecutive samples of each channel.
            const auto q = 4 * (2 * i + j);
            forEachSlot<L, Used> (L::template shuffle<_MM_SHUFFLE (1, 0, 1, 0)> (fromThird[0], fromThird[1]),
                                  [&] (int b, __m128 v) { _mm_storeu_ps (out[b][2][0] + q, v); });

            if constexpr (Stereo)
                forEachSlot<L, Used> (L::template shuffle<_MM_SHUFFLE (3, 2, 3, 2)> (fromThird[0], fromThird[1]),
                                      [&] (int b, __m128 v) { _mm_storeu_ps (out[b][2][1] + q, v); });
        }

        forEachSlot<L, Used> (L::template shuffle<_MM_SHUFFLE (1, 0, 1, 0)> (fromSecond[0], fromSecond[1]),
                              [&] (int b, __m128 v) { _mm_storeu_ps (out[b][1][0] + 4 * i, v); });

        if constexpr (Stereo)
            forEachSlot<L, Used> (L::template shuffle<_MM_SHUFFLE (3, 2, 3, 2)> (fromSecond[0], fromSecond[1]),
                                  [&] (int b, __m128 v) { _mm_storeu_ps (out[b][1][1] + 4 * i, v); });
    }

    stages.template storeSnappedStates<Stereo> (passes);
}

template<typename L, int Used, std::size_t D0, std::size_t K0, std::size_t D1, std::size_t K1, std::size_t D2,
         std::size_t K2, bool Stereo, bool Delay, typename Pass>
void downsampleThree (const Pass* passes, int numSamples) noexcept
{
    static_assert (Used >= 1 && Used <= L::slots);
    ThreeStages<L, Used, D0, D1, D2> stages (passes);
    auto &a0 = stages.a0, &a1 = stages.a1, &a2 = stages.a2;
    auto &s0 = stages.s0, &s1 = stages.s1, &s2 = stages.s2;
    const auto half = L::splat (0.5f);
    L previous[3];

    for (int stage = 0; stage < 3; ++stage)
        previous[stage] =
            gatherSlots<L, Used> ([&] (int b) { return _mm_loadu_ps (passes[b].delayed[stage]->data()); });

    const float* third[(std::size_t) Used][2];
    float* buffers[(std::size_t) Used][2][2];
    float* out[(std::size_t) Used][2];

    for (int b = 0; b < Used; ++b)
        for (int c = 0; c < 2; ++c)
        {
            third[b][c] = passes[b].buffers[2][c];
            buffers[b][0][c] = passes[b].buffers[0][c];
            buffers[b][1][c] = passes[b].buffers[1][c];
            out[b][c] = passes[b].output[c];
        }

    // The latency-rounding Thiran delay (whole delay 0) of both channels in lanes 0 and 2.
    const auto alpha = gatherSlots<L, Used> ([&] (int b) { return _mm_set1_ps (passes[b].thiranAlpha); });
    const auto history = [&] (int b, int index)
    {
        const auto& h0 = *passes[b].thiranHistory[0];
        const auto& h1 = Stereo ? *passes[b].thiranHistory[1] : h0;
        return _mm_setr_ps (h0[(size_t) index], 0.0f, h1[(size_t) index], 0.0f);
    };
    auto lastInput = gatherSlots<L, Used> ([&] (int b) { return history (b, 0); });
    auto inputBefore = gatherSlots<L, Used> ([&] (int b) { return history (b, 1); });
    auto lastOutput = gatherSlots<L, Used> ([&] (int b) { return history (b, 2); });

    for (int i = 0; i < numSamples; ++i)
    {
        L fromSecond[2];

        for (int j = 0; j < 2; ++j)
        {
            L fromThird[2];

            for (int k = 0; k < 2; ++k)
            {
                const auto q = 4 * i + 2 * j + k;
                const auto x2 = gatherSlots<L, Used> (
                    [&] (int b) { return downInput<Stereo> (third[b][0] + 2 * q, third[b][1] + 2 * q); });
                const auto y2 = allpassSections<D2, K2> (a2, s2, x2);
                fromThird[k] = (previous[2] + y2) * half;
                previous[2] = L::template shuffle<_MM_SHUFFLE (3, 3, 1, 1)> (y2, y2);
            }

            // The two outputs, lanes 0 and 2, are two consecutive samples of each channel.
            const auto m = 2 * i + j;
            const auto x1 = pairOf (fromThird[0], fromThird[1]);
            forEachSlot<L, Used> (x1, [&] (int b, __m128 v)
                                  { storePair<Stereo> (v, buffers[b][1][0] + 2 * m, buffers[b][1][1] + 2 * m); });
            const auto y1 = allpassSections<D1, K1> (a1, s1, x1);
            fromSecond[j] = (previous[1] + y1) * half;
            previous[1] = L::template shuffle<_MM_SHUFFLE (3, 3, 1, 1)> (y1, y1);
        }

        const auto x0 = pairOf (fromSecond[0], fromSecond[1]);
        forEachSlot<L, Used> (x0, [&] (int b, __m128 v)
                              { storePair<Stereo> (v, buffers[b][0][0] + 2 * i, buffers[b][0][1] + 2 * i); });
        const auto y0 = allpassSections<D0, K0> (a0, s0, x0);
        auto output = (previous[0] + y0) * half;
        previous[0] = L::template shuffle<_MM_SHUFFLE (3, 3, 1, 1)> (y0, y0);

        if constexpr (Delay)
        {
            // x[n - 1] + alpha (x[n] - previous output)
            lastOutput = lastInput + alpha * (output - lastOutput);
            inputBefore = lastInput;
            lastInput = output;
            output = lastOutput;
        }

        forEachSlot<L, Used> (output,
                              [&] (int b, __m128 v) { storeEvenLanes<Stereo> (v, out[b][0] + i, out[b][1] + i); });
    }

    stages.template storeSnappedStates<Stereo> (passes);

    for (int stage = 0; stage < 3; ++stage)
        forEachSlot<L, Used> (previous[stage],
                              [&] (int b, __m128 v)
                              {
                                  if constexpr (Stereo)
                                      _mm_storeu_ps (passes[b].delayed[stage]->data(), v);
                                  else
                                      _mm_storel_pi (reinterpret_cast<__m64*> (passes[b].delayed[stage]->data()), v);
                              });

    if constexpr (Delay)
    {
        __m128 x1[(std::size_t) L::slots], x2[(std::size_t) L::slots], v[(std::size_t) L::slots];
        lastInput.scatter (x1);
        inputBefore.scatter (x2);
        lastOutput.scatter (v);

        for (int b = 0; b < Used; ++b)
        {
            alignas (16) float h1[4], h2[4], hv[4];
            _mm_store_ps (h1, x1[b]);
            _mm_store_ps (h2, x2[b]);
            _mm_store_ps (hv, v[b]);
            *passes[b].thiranHistory[0] = { h1[0], h2[0], hv[0] };

            if constexpr (Stereo)
                *passes[b].thiranHistory[1] = { h1[2], h2[2], hv[2] };
        }
    }
}

/** The eight-times design's one-pass kernels, whose section counts per stage (direct, delayed) are
    up (4, 3) (3, 2) (2, 2) and down (3, 3) (2, 2) (2, 1). */
template<typename L, int Used>
struct EightTimes
{
    template<bool Stereo, typename Pass>
    static constexpr auto up = &upsampleThree<L, Used, 4, 3, 3, 2, 2, 2, Stereo, Pass>;

    template<bool Stereo, bool Delay, typename Pass>
    static constexpr auto down = &downsampleThree<L, Used, 3, 3, 2, 2, 2, 1, Stereo, Delay, Pass>;
};
