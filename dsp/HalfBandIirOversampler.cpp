#include "dsp/HalfBandIirOversampler.h"

#include "dsp/LatencyRounding.h"

#include <algorithm>
#include <cmath>
#include <cstddef>

#include <emmintrin.h>

#define KORVALITH_ALWAYS_INLINE inline __attribute__ ((always_inline))

namespace
{
using Structure = juce::dsp::FilterDesign<float>::IIRPolyphaseAllpassStructure;

/** The framework's maximum-quality stage parameters: transition widths and stopband gains of
    stage n (the first stage's widths are halved, each later stage 10 dB less deep). */
struct StageDesign
{
    float widthUp, gainUp, widthDown, gainDown;
};

StageDesign designForStage (int n) noexcept
{
    const auto first = n == 0 ? 0.5f : 1.0f;
    return { 0.10f * first, -90.0f + 10.0f * (float) n, 0.12f * first, -75.0f + 10.0f * (float) n };
}

/** Group delay at DC of the two branches' sum, computed the framework's way: the branches
    multiplied out into one direct-form filter in float, its phase at a very low frequency. */
float latencyOf (Structure& structure)
{
    using Polynomial = juce::dsp::Polynomial<float>;
    constexpr auto one = 1.0f;
    Polynomial numerator1 ({ one }), denominator1 ({ one }), numerator2 ({ one }), denominator2 ({ one });

    const auto multiply = [] (auto& path, Polynomial& numerator, Polynomial& denominator)
    {
        for (auto* section : path)
        {
            const auto* c = section->getRawCoefficients();

            if (section->getFilterOrder() == 1)
            {
                numerator = numerator.getProductWith (Polynomial ({ c[0], c[1] }));
                denominator = denominator.getProductWith (Polynomial ({ one, c[2] }));
            }
            else
            {
                numerator = numerator.getProductWith (Polynomial ({ c[0], c[1], c[2] }));
                denominator = denominator.getProductWith (Polynomial ({ one, c[3], c[4] }));
            }
        }
    };

    multiply (structure.directPath, numerator1, denominator1);
    multiply (structure.delayedPath, numerator2, denominator2);

    auto numerator = numerator1.getProductWith (denominator2).getSumWith (numerator2.getProductWith (denominator1));
    auto denominator = denominator1.getProductWith (denominator2);

    juce::dsp::IIR::Coefficients<float> coefficients;
    coefficients.coefficients.clear();
    const auto inversion = one / denominator[0];

    for (int i = 0; i <= numerator.getOrder(); ++i)
        coefficients.coefficients.add (numerator[i] * inversion);

    for (int i = 1; i <= denominator.getOrder(); ++i)
        coefficients.coefficients.add (denominator[i] * inversion);

    return static_cast<float> (-(coefficients.getPhaseForFrequency (0.0001, 1.0))
                               / (0.0001 * juce::MathConstants<double>::twoPi));
}

//==============================================================================
/** Runs x through the D section pairs: lanes (direct, delayed, direct, delayed); from section K
    on only the direct lanes have a section, the delayed lanes keep their input. */
template<std::size_t D, std::size_t K>
KORVALITH_ALWAYS_INLINE __m128 allpassSections (const __m128 (&a)[D], __m128 (&s)[D], __m128 directLanes,
                                                __m128 x) noexcept
{
#pragma GCC unroll 4
    for (std::size_t n = 0; n < D; ++n)
    {
        const auto y = _mm_add_ps (_mm_mul_ps (a[n], x), s[n]);
        s[n] = _mm_sub_ps (x, _mm_mul_ps (a[n], y));
        x = n < K ? y : _mm_or_ps (_mm_and_ps (directLanes, y), _mm_andnot_ps (directLanes, x));
    }

    return x;
}

/** The framework's snap to zero of a filter state: anything within ±1e-8 (or NaN) becomes 0. */
KORVALITH_ALWAYS_INLINE __m128 snapToZero (__m128 v) noexcept
{
    const auto keep = _mm_or_ps (_mm_cmplt_ps (v, _mm_set1_ps (-1.0e-8f)), _mm_cmpgt_ps (v, _mm_set1_ps (1.0e-8f)));
    return _mm_and_ps (v, keep);
}

KORVALITH_ALWAYS_INLINE __m128 directLaneMask() noexcept
{
    return _mm_castsi128_ps (_mm_setr_epi32 (-1, 0, -1, 0));
}

template<std::size_t D, typename Lanes>
KORVALITH_ALWAYS_INLINE void loadLanes (const Lanes& lanes, __m128 (&target)[D]) noexcept
{
    for (std::size_t n = 0; n < D; ++n)
        target[n] = _mm_loadu_ps (lanes[n].data());
}

/** Stores the snapped states: all four lanes for two channels, the first channel's two otherwise. */
template<std::size_t D, bool Stereo, typename Lanes>
KORVALITH_ALWAYS_INLINE void storeSnapped (__m128 (&s)[D], Lanes& lanes) noexcept
{
    for (std::size_t n = 0; n < D; ++n)
    {
        const auto snapped = snapToZero (s[n]);

        if constexpr (Stereo)
            _mm_storeu_ps (lanes[n].data(), snapped);
        else
            _mm_storel_pi (reinterpret_cast<__m64*> (lanes[n].data()), snapped);
    }
}
} // namespace

//==============================================================================
namespace halfbandiir
{
// Up: each input sample x goes into both branches of its channel; the direct branch gives the
// even output sample, the delayed branch the odd one.
template<std::size_t D, std::size_t K, bool Stereo, typename Filter, typename State>
void upsample (const Filter& filter, State& state, const float* in0, const float* in1, float* out0, float* out1,
               int numSamples) noexcept
{
    __m128 a[D], s[D];
    loadLanes<D> (filter.lanes, a);
    loadLanes<D> (state, s);
    const auto directLanes = directLaneMask();

    for (int i = 0; i < numSamples; ++i)
    {
        const auto first = _mm_load_ss (in0 + i);
        const auto pair = Stereo ? _mm_unpacklo_ps (first, _mm_load_ss (in1 + i)) : first;
        const auto x = Stereo ? _mm_unpacklo_ps (pair, pair) : _mm_shuffle_ps (pair, pair, 0);
        const auto y = allpassSections<D, K> (a, s, directLanes, x);
        _mm_storel_pi (reinterpret_cast<__m64*> (out0 + 2 * i), y);

        if constexpr (Stereo)
            _mm_storeh_pi (reinterpret_cast<__m64*> (out1 + 2 * i), y);
    }

    storeSnapped<D, Stereo> (s, state);
}

// Down: the even input sample goes into the direct branch, the odd one into the delayed branch;
// the output is the mean of the direct branch's output and the delayed branch's previous one.
template<std::size_t D, std::size_t K, bool Stereo, typename Filter, typename State>
void downsample (const Filter& filter, State& state, std::array<float, 4>& delayed, const float* in0, const float* in1,
                 float* out0, float* out1, int numSamples) noexcept
{
    __m128 a[D], s[D];
    loadLanes<D> (filter.lanes, a);
    loadLanes<D> (state, s);
    const auto directLanes = directLaneMask();
    const auto half = _mm_set1_ps (0.5f);
    auto previous = _mm_loadu_ps (delayed.data()); // lanes 0 and 2: each channel's delayed output

    for (int i = 0; i < numSamples; ++i)
    {
        const auto first = _mm_loadl_pi (_mm_setzero_ps(), reinterpret_cast<const __m64*> (in0 + 2 * i));
        const auto x =
            Stereo ? _mm_loadh_pi (first, reinterpret_cast<const __m64*> (in1 + 2 * i)) : _mm_movelh_ps (first, first);
        const auto y = allpassSections<D, K> (a, s, directLanes, x);
        const auto output = _mm_mul_ps (_mm_add_ps (previous, y), half);
        out0[i] = _mm_cvtss_f32 (output);

        if constexpr (Stereo)
            out1[i] = _mm_cvtss_f32 (_mm_movehl_ps (output, output));

        previous = _mm_shuffle_ps (y, y, _MM_SHUFFLE (3, 3, 1, 1));
    }

    storeSnapped<D, Stereo> (s, state);

    if constexpr (Stereo)
        _mm_storeu_ps (delayed.data(), previous);
    else
        _mm_storel_pi (reinterpret_cast<__m64*> (delayed.data()), previous);
}

//==============================================================================
// Three stages in one pass (the eight-times configuration): per base-rate sample the first
// stage's outputs feed the second stage at once, and so on, so that the three stages' recursions
// overlap in the processor instead of running one after the other. Every stage does the same
// operations on the same samples in the same order as on its own, and still writes its buffer.
template<bool Stereo>
KORVALITH_ALWAYS_INLINE void storePair (__m128 y, float* out0, float* out1) noexcept
{
    _mm_storel_pi (reinterpret_cast<__m64*> (out0), y);

    if constexpr (Stereo)
        _mm_storeh_pi (reinterpret_cast<__m64*> (out1), y);
}

template<bool Stereo>
KORVALITH_ALWAYS_INLINE void storeEvenLanes (__m128 y, float* out0, float* out1) noexcept
{
    *out0 = _mm_cvtss_f32 (y);

    if constexpr (Stereo)
        *out1 = _mm_cvtss_f32 (_mm_movehl_ps (y, y));
}

/** Lanes 0 and 2 of two consecutive outputs as the next stage's input pair (x, y, x, y). */
KORVALITH_ALWAYS_INLINE __m128 pairOf (__m128 first, __m128 second) noexcept
{
    const auto t = _mm_shuffle_ps (first, second, _MM_SHUFFLE (2, 0, 2, 0));
    return _mm_shuffle_ps (t, t, _MM_SHUFFLE (3, 1, 2, 0));
}

template<std::size_t D0, std::size_t K0, std::size_t D1, std::size_t K1, std::size_t D2, std::size_t K2, bool Stereo,
         typename Filter, typename State>
void upsampleThree (const Filter* const (&filters)[3], State* const (&states)[3], const float* in0, const float* in1,
                    float* const (&buffers)[3][2], int numSamples) noexcept
{
    __m128 a0[D0], s0[D0], a1[D1], s1[D1], a2[D2], s2[D2];
    loadLanes<D0> (filters[0]->lanes, a0);
    loadLanes<D1> (filters[1]->lanes, a1);
    loadLanes<D2> (filters[2]->lanes, a2);
    loadLanes<D0> (*states[0], s0);
    loadLanes<D1> (*states[1], s1);
    loadLanes<D2> (*states[2], s2);
    const auto directLanes = directLaneMask();
    float* const* const first = buffers[0];
    float* const* const second = buffers[1];
    float* const* const third = buffers[2];

    for (int i = 0; i < numSamples; ++i)
    {
        const auto input = _mm_load_ss (in0 + i);
        const auto pair = Stereo ? _mm_unpacklo_ps (input, _mm_load_ss (in1 + i)) : input;
        const auto x0 = Stereo ? _mm_unpacklo_ps (pair, pair) : _mm_shuffle_ps (pair, pair, 0);
        const auto y0 = allpassSections<D0, K0> (a0, s0, directLanes, x0);
        storePair<Stereo> (y0, first[0] + 2 * i, first[1] + 2 * i);

        for (int j = 0; j < 2; ++j)
        {
            const auto x1 = j == 0 ? _mm_shuffle_ps (y0, y0, _MM_SHUFFLE (2, 2, 0, 0))
                                   : _mm_shuffle_ps (y0, y0, _MM_SHUFFLE (3, 3, 1, 1));
            const auto y1 = allpassSections<D1, K1> (a1, s1, directLanes, x1);
            const auto m = 2 * i + j;
            storePair<Stereo> (y1, second[0] + 2 * m, second[1] + 2 * m);

            for (int k = 0; k < 2; ++k)
            {
                const auto x2 = k == 0 ? _mm_shuffle_ps (y1, y1, _MM_SHUFFLE (2, 2, 0, 0))
                                       : _mm_shuffle_ps (y1, y1, _MM_SHUFFLE (3, 3, 1, 1));
                const auto y2 = allpassSections<D2, K2> (a2, s2, directLanes, x2);
                const auto q = 2 * m + k;
                storePair<Stereo> (y2, third[0] + 2 * q, third[1] + 2 * q);
            }
        }
    }

    storeSnapped<D0, Stereo> (s0, *states[0]);
    storeSnapped<D1, Stereo> (s1, *states[1]);
    storeSnapped<D2, Stereo> (s2, *states[2]);
}

template<std::size_t D0, std::size_t K0, std::size_t D1, std::size_t K1, std::size_t D2, std::size_t K2, bool Stereo,
         bool Delay, typename Filter, typename State>
void downsampleThree (const Filter* const (&filters)[3], State* const (&states)[3],
                      std::array<float, 4>* const (&delayed)[3], float* const (&buffers)[3][2], float* out0,
                      float* out1, float thiranAlpha, std::array<float, 3>* const (&thiranHistory)[2],
                      int numSamples) noexcept
{
    __m128 a0[D0], s0[D0], a1[D1], s1[D1], a2[D2], s2[D2];
    loadLanes<D0> (filters[0]->lanes, a0);
    loadLanes<D1> (filters[1]->lanes, a1);
    loadLanes<D2> (filters[2]->lanes, a2);
    loadLanes<D0> (*states[0], s0);
    loadLanes<D1> (*states[1], s1);
    loadLanes<D2> (*states[2], s2);
    const auto directLanes = directLaneMask();
    const auto half = _mm_set1_ps (0.5f);
    auto previous0 = _mm_loadu_ps (delayed[0]->data());
    auto previous1 = _mm_loadu_ps (delayed[1]->data());
    auto previous2 = _mm_loadu_ps (delayed[2]->data());
    float* const* const first = buffers[0];
    float* const* const second = buffers[1];
    const float* const* const third = buffers[2];

    // The latency-rounding Thiran delay (whole delay 0) of both channels in lanes 0 and 2.
    const auto alpha = _mm_set1_ps (thiranAlpha);
    const auto& h0 = *thiranHistory[0];
    const auto& h1 = Stereo ? *thiranHistory[1] : h0;
    auto lastInput = _mm_setr_ps (h0[0], 0.0f, h1[0], 0.0f);
    auto inputBefore = _mm_setr_ps (h0[1], 0.0f, h1[1], 0.0f);
    auto lastOutput = _mm_setr_ps (h0[2], 0.0f, h1[2], 0.0f);

    for (int i = 0; i < numSamples; ++i)
    {
        __m128 fromSecond[2];

        for (int j = 0; j < 2; ++j)
        {
            __m128 fromThird[2];

            for (int k = 0; k < 2; ++k)
            {
                const auto q = 4 * i + 2 * j + k;
                const auto low = _mm_loadl_pi (_mm_setzero_ps(), reinterpret_cast<const __m64*> (third[0] + 2 * q));
                const auto x2 = Stereo ? _mm_loadh_pi (low, reinterpret_cast<const __m64*> (third[1] + 2 * q))
                                       : _mm_movelh_ps (low, low);
                const auto y2 = allpassSections<D2, K2> (a2, s2, directLanes, x2);
                fromThird[k] = _mm_mul_ps (_mm_add_ps (previous2, y2), half);
                previous2 = _mm_shuffle_ps (y2, y2, _MM_SHUFFLE (3, 3, 1, 1));
                storeEvenLanes<Stereo> (fromThird[k], second[0] + q, second[1] + q);
            }

            const auto m = 2 * i + j;
            const auto y1 = allpassSections<D1, K1> (a1, s1, directLanes, pairOf (fromThird[0], fromThird[1]));
            fromSecond[j] = _mm_mul_ps (_mm_add_ps (previous1, y1), half);
            previous1 = _mm_shuffle_ps (y1, y1, _MM_SHUFFLE (3, 3, 1, 1));
            storeEvenLanes<Stereo> (fromSecond[j], first[0] + m, first[1] + m);
        }

        const auto y0 = allpassSections<D0, K0> (a0, s0, directLanes, pairOf (fromSecond[0], fromSecond[1]));
        auto output = _mm_mul_ps (_mm_add_ps (previous0, y0), half);
        previous0 = _mm_shuffle_ps (y0, y0, _MM_SHUFFLE (3, 3, 1, 1));

        if constexpr (Delay)
        {
            // x[n - 1] + alpha (x[n] - previous output)
            lastOutput = _mm_add_ps (lastInput, _mm_mul_ps (alpha, _mm_sub_ps (output, lastOutput)));
            inputBefore = lastInput;
            lastInput = output;
            output = lastOutput;
        }

        storeEvenLanes<Stereo> (output, out0 + i, out1 + i);
    }

    storeSnapped<D0, Stereo> (s0, *states[0]);
    storeSnapped<D1, Stereo> (s1, *states[1]);
    storeSnapped<D2, Stereo> (s2, *states[2]);

    for (auto [delay, previous] : { std::pair { delayed[0], previous0 }, std::pair { delayed[1], previous1 },
                                    std::pair { delayed[2], previous2 } })
    {
        if constexpr (Stereo)
            _mm_storeu_ps (delay->data(), previous);
        else
            _mm_storel_pi (reinterpret_cast<__m64*> (delay->data()), previous);
    }

    if constexpr (Delay)
    {
        alignas (16) float x1[4], x2[4], v[4];
        _mm_store_ps (x1, lastInput);
        _mm_store_ps (x2, inputBefore);
        _mm_store_ps (v, lastOutput);
        *thiranHistory[0] = { x1[0], x2[0], v[0] };

        if constexpr (Stereo)
            *thiranHistory[1] = { x1[2], x2[2], v[2] };
    }
}
} // namespace halfbandiir

//==============================================================================
#define KORVALITH_IIR_KERNEL_CASES(kernel, stereo)                                                                     \
    switch (filter.direct * 8 + filter.delayed)                                                                        \
    {                                                                                                                  \
        case 8 + 0:                                                                                                    \
            return &halfbandiir::kernel<1, 0, stereo, Filter, PairState>;                                              \
        case 8 + 1:                                                                                                    \
            return &halfbandiir::kernel<1, 1, stereo, Filter, PairState>;                                              \
        case 16 + 1:                                                                                                   \
            return &halfbandiir::kernel<2, 1, stereo, Filter, PairState>;                                              \
        case 16 + 2:                                                                                                   \
            return &halfbandiir::kernel<2, 2, stereo, Filter, PairState>;                                              \
        case 24 + 2:                                                                                                   \
            return &halfbandiir::kernel<3, 2, stereo, Filter, PairState>;                                              \
        case 24 + 3:                                                                                                   \
            return &halfbandiir::kernel<3, 3, stereo, Filter, PairState>;                                              \
        case 32 + 3:                                                                                                   \
            return &halfbandiir::kernel<4, 3, stereo, Filter, PairState>;                                              \
        case 32 + 4:                                                                                                   \
            return &halfbandiir::kernel<4, 4, stereo, Filter, PairState>;                                              \
        default:                                                                                                       \
            return nullptr;                                                                                            \
    }

HalfBandIirOversampler::UpKernel HalfBandIirOversampler::pickUp (const Filter& filter, bool stereo) noexcept
{
    if (stereo)
        KORVALITH_IIR_KERNEL_CASES (upsample, true)

    KORVALITH_IIR_KERNEL_CASES (upsample, false)
}

HalfBandIirOversampler::DownKernel HalfBandIirOversampler::pickDown (const Filter& filter, bool stereo) noexcept
{
    if (stereo)
        KORVALITH_IIR_KERNEL_CASES (downsample, true)

    KORVALITH_IIR_KERNEL_CASES (downsample, false)
}

#undef KORVALITH_IIR_KERNEL_CASES

//==============================================================================
void HalfBandIirOversampler::prepare (int numChannels, int numStages, int maximumBlockSize)
{
    channels = std::max (numChannels, 1);
    maximumBlock = std::max (maximumBlockSize, 1);
    stages.clear();
    stages.resize ((size_t) juce::jlimit (1, 4, numStages));
    kernels.assign (stages.size(), {});

    const auto pairs = (size_t) (channels + 1) / 2;
    auto blockLength = maximumBlock;
    auto uncompensated = 0.0f;
    size_t order = 1;

    for (size_t n = 0; n < stages.size(); ++n)
    {
        auto& stage = stages[n];
        const auto design = designForStage ((int) n);
        auto stageLatency = 0.0f;

        for (auto* filter : { &stage.up, &stage.down })
        {
            auto structure = juce::dsp::FilterDesign<float>::designIIRLowpassHalfBandPolyphaseAllpassMethod (
                filter == &stage.up ? design.widthUp : design.widthDown,
                filter == &stage.up ? design.gainUp : design.gainDown);

            // The framework sums the up and the down filter's latencies in float, up first.
            stageLatency += latencyOf (structure);

            // The delayed branch starts with the one-sample delay the polyphase split gives it.
            *filter = {};
            filter->direct = structure.directPath.size();
            filter->delayed = structure.delayedPath.size() - 1;
            jassert (filter->direct <= maxSectionsPerBranch
                     && (filter->delayed == filter->direct || filter->delayed == filter->direct - 1));

            for (int i = 0; i < filter->direct; ++i)
            {
                const auto alpha = structure.directPath.getObjectPointer (i)->coefficients[0];
                filter->lanes[(size_t) i][0] = filter->lanes[(size_t) i][2] = alpha;
            }

            for (int i = 0; i < filter->delayed; ++i)
            {
                const auto alpha = structure.delayedPath.getObjectPointer (i + 1)->coefficients[0];
                filter->lanes[(size_t) i][1] = filter->lanes[(size_t) i][3] = alpha;
            }
        }

        for (const auto stereo : { false, true })
        {
            kernels[n].up[stereo ? 1 : 0] = pickUp (stage.up, stereo);
            kernels[n].down[stereo ? 1 : 0] = pickDown (stage.down, stereo);
        }

        stage.upState.assign (pairs, {});
        stage.downState.assign (pairs, {});
        stage.downDelay.assign (pairs, {});
        stage.output.setSize (channels, 2 * blockLength);

        // The framework's latency sum, in its order and precision.
        order *= 2;
        uncompensated += stageLatency / (float) order;
        blockLength *= 2;
    }

    const auto rounding = LatencyRounding::of (uncompensated);
    fractionalDelay = rounding.fractionalDelay;
    latency = rounding.latency;
    delayWhole = rounding.wholeDelay;
    delayFraction = rounding.fraction;
    jassert (delayWhole <= 1);
    thiranAlpha = rounding.allPassCoefficient;

    // The eight-times factor's stages (as designed above) run in one pass.
    threeUp[0] = threeUp[1] = nullptr;
    threeDown[0] = threeDown[1] = nullptr;
    const auto shapeIs = [] (const Filter& filter, int direct, int delayed)
    { return filter.direct == direct && filter.delayed == delayed; };

    if (stages.size() == 3 && shapeIs (stages[0].up, 4, 3) && shapeIs (stages[1].up, 3, 2)
        && shapeIs (stages[2].up, 2, 2) && shapeIs (stages[0].down, 3, 3) && shapeIs (stages[1].down, 2, 2)
        && shapeIs (stages[2].down, 2, 1))
    {
        threeUp[0] = &halfbandiir::upsampleThree<4, 3, 3, 2, 2, 2, false, Filter, PairState>;
        threeUp[1] = &halfbandiir::upsampleThree<4, 3, 3, 2, 2, 2, true, Filter, PairState>;
        delayInThreeDown = fractionalDelay > 0.0f && delayWhole == 0 && delayFraction != 0.0f;

        if (delayInThreeDown)
        {
            threeDown[0] = &halfbandiir::downsampleThree<3, 3, 2, 2, 2, 1, false, true, Filter, PairState>;
            threeDown[1] = &halfbandiir::downsampleThree<3, 3, 2, 2, 2, 1, true, true, Filter, PairState>;
        }
        else
        {
            threeDown[0] = &halfbandiir::downsampleThree<3, 3, 2, 2, 2, 1, false, false, Filter, PairState>;
            threeDown[1] = &halfbandiir::downsampleThree<3, 3, 2, 2, 2, 1, true, false, Filter, PairState>;
        }
    }
    thiranHistory.assign ((size_t) channels, {});
    reset();
}

void HalfBandIirOversampler::reset() noexcept
{
    for (auto& stage : stages)
    {
        std::fill (stage.upState.begin(), stage.upState.end(), PairState {});
        std::fill (stage.downState.begin(), stage.downState.end(), PairState {});
        std::fill (stage.downDelay.begin(), stage.downDelay.end(), std::array<float, 4> {});
        stage.output.clear();
    }

    std::fill (thiranHistory.begin(), thiranHistory.end(), std::array<float, 3> {});
}

//==============================================================================
juce::dsp::AudioBlock<float>
HalfBandIirOversampler::processSamplesUp (const juce::dsp::AudioBlock<const float>& inputBlock) noexcept
{
    if (stages.empty())
        return {};

    auto length = std::min ((int) inputBlock.getNumSamples(), maximumBlock);

    // The one-pass form needs every channel: otherwise the later stages run channels the first did not.
    if (threeUp[1] != nullptr && (int) inputBlock.getNumChannels() >= channels)
    {
        const Filter* const filters[3] = { &stages[0].up, &stages[1].up, &stages[2].up };

        for (int c = 0; c < channels; c += 2)
        {
            const auto stereo = c + 1 < channels;
            const auto pair = (size_t) c / 2;
            PairState* const states[3] = { &stages[0].upState[pair], &stages[1].upState[pair],
                                           &stages[2].upState[pair] };
            float* const buffers[3][2] = {
                { stages[0].output.getWritePointer (c), stereo ? stages[0].output.getWritePointer (c + 1) : nullptr },
                { stages[1].output.getWritePointer (c), stereo ? stages[1].output.getWritePointer (c + 1) : nullptr },
                { stages[2].output.getWritePointer (c), stereo ? stages[2].output.getWritePointer (c + 1) : nullptr }
            };
            threeUp[stereo ? 1 : 0](filters, states, inputBlock.getChannelPointer ((size_t) c),
                                    stereo ? inputBlock.getChannelPointer ((size_t) c + 1) : nullptr, buffers, length);
        }

        return juce::dsp::AudioBlock<float> (stages.back().output).getSubBlock (0, (size_t) length * 8);
    }

    for (size_t n = 0; n < stages.size(); ++n)
    {
        auto& stage = stages[n];
        // As in the framework, the first stage runs the input's channels, the later ones every
        // prepared channel of the stage before.
        const auto numChannels = n == 0 ? std::min ((int) inputBlock.getNumChannels(), channels) : channels;

        for (int c = 0; c < numChannels; c += 2)
        {
            const auto stereo = c + 1 < numChannels;
            const auto source = [&] (int channel) {
                return n == 0 ? inputBlock.getChannelPointer ((size_t) channel)
                              : stages[n - 1].output.getReadPointer (channel);
            };

            kernels[n].up[stereo ? 1 : 0](stage.up, stage.upState[(size_t) c / 2], source (c),
                                          stereo ? source (c + 1) : nullptr, stage.output.getWritePointer (c),
                                          stereo ? stage.output.getWritePointer (c + 1) : nullptr, length);
        }

        length *= 2;
    }

    // Every prepared channel, as the framework hands it out.
    return juce::dsp::AudioBlock<float> (stages.back().output).getSubBlock (0, (size_t) length);
}

void HalfBandIirOversampler::processSamplesDown (juce::dsp::AudioBlock<float>& outputBlock) noexcept
{
    if (stages.empty())
        return;

    const auto outputChannels = std::min ((int) outputBlock.getNumChannels(), channels);
    const auto baseLength = std::min ((int) outputBlock.getNumSamples(), maximumBlock);

    if (threeDown[1] != nullptr && outputChannels == channels)
    {
        const Filter* const filters[3] = { &stages[0].down, &stages[1].down, &stages[2].down };

        for (int c = 0; c < channels; c += 2)
        {
            const auto stereo = c + 1 < channels;
            const auto pair = (size_t) c / 2;
            PairState* const states[3] = { &stages[0].downState[pair], &stages[1].downState[pair],
                                           &stages[2].downState[pair] };
            std::array<float, 4>* const delayed[3] = { &stages[0].downDelay[pair], &stages[1].downDelay[pair],
                                                       &stages[2].downDelay[pair] };
            float* const buffers[3][2] = {
                { stages[0].output.getWritePointer (c), stereo ? stages[0].output.getWritePointer (c + 1) : nullptr },
                { stages[1].output.getWritePointer (c), stereo ? stages[1].output.getWritePointer (c + 1) : nullptr },
                { stages[2].output.getWritePointer (c), stereo ? stages[2].output.getWritePointer (c + 1) : nullptr }
            };
            std::array<float, 3>* const history[2] = { &thiranHistory[(size_t) c],
                                                       stereo ? &thiranHistory[(size_t) c + 1] : nullptr };
            threeDown[stereo ? 1 : 0](filters, states, delayed, buffers, outputBlock.getChannelPointer ((size_t) c),
                                      stereo ? outputBlock.getChannelPointer ((size_t) c + 1) : nullptr, thiranAlpha,
                                      history, baseLength);
        }

        if (! delayInThreeDown && fractionalDelay > 0.0f)
        {
            auto block = outputBlock.getSubsetChannelBlock (0, (size_t) channels).getSubBlock (0, (size_t) baseLength);
            delayOutput (block);
        }

        return;
    }

    // Each stage reads the up-sampled block of its own rate and writes into the buffer of the
    // stage below, as the framework does; the first stage writes the output.
    for (auto n = (int) stages.size() - 1; n >= 0; --n)
    {
        auto& stage = stages[(size_t) n];
        const auto outputLength = baseLength << n;
        // As in the framework, the stages above the first run every prepared channel.
        const auto numChannels = n == 0 ? outputChannels : channels;

        for (int c = 0; c < numChannels; c += 2)
        {
            const auto stereo = c + 1 < numChannels;
            const auto target = [&] (int channel)
            {
                return n == 0 ? outputBlock.getChannelPointer ((size_t) channel)
                              : stages[(size_t) n - 1].output.getWritePointer (channel);
            };

            kernels[(size_t) n].down[stereo ? 1 : 0](stage.down, stage.downState[(size_t) c / 2],
                                                     stage.downDelay[(size_t) c / 2], stage.output.getReadPointer (c),
                                                     stereo ? stage.output.getReadPointer (c + 1) : nullptr, target (c),
                                                     stereo ? target (c + 1) : nullptr, outputLength);
        }
    }

    if (fractionalDelay > 0.0f)
    {
        auto block =
            outputBlock.getSubsetChannelBlock (0, (size_t) outputChannels).getSubBlock (0, (size_t) baseLength);
        delayOutput (block);
    }
}

void HalfBandIirOversampler::delayOutput (juce::dsp::AudioBlock<float>& block) noexcept
{
    // The framework's Thiran delay line: output = x[n - w - 1] + alpha (x[n - w] - previous output).
    for (size_t c = 0; c < block.getNumChannels(); ++c)
    {
        auto* samples = block.getChannelPointer (c);
        auto& history = thiranHistory[c];
        auto x1 = history[0], x2 = history[1], v = history[2];

        for (size_t i = 0; i < block.getNumSamples(); ++i)
        {
            const auto x0 = samples[i];
            const auto value1 = delayWhole == 0 ? x0 : x1;
            const auto value2 = delayWhole == 0 ? x1 : x2;
            v = delayFraction == 0 ? value1 : value2 + thiranAlpha * (value1 - v);
            samples[i] = v;
            x2 = x1;
            x1 = x0;
        }

        history = { x1, x2, v };
    }
}
