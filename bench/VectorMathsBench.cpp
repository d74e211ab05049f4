// Vector maths: the portable exp, log, sin and cos (the Windows build's) beside glibc's vector
// library (the Linux build's), over 256 doubles, at two lanes and, where the processor has them,
// four (with and without fused multiply-adds). Inputs as the shapers use them: exp (-2 |z|) for
// |z| up to 3, log (1 + e) for e in (0, 1], sin and cos over the wavefolder's +-5 pi / 2.
// items_per_second counts elements.

#include "dsp/PortableVectorMaths.h"

#include <benchmark/benchmark.h>

#include <array>
#include <cmath>

#if defined(__GLIBC__)
// These names follow the x86 vector function ABI: b is the 128-bit SSE variant, d the 256-bit AVX2
// one, N2 and N4 the lane counts, and v a single vector argument. Only exp and log are declared at
// four lanes.
extern "C"
{
    __m128d _ZGVbN2v_exp (__m128d) noexcept;
    __m128d _ZGVbN2v_log (__m128d) noexcept;
    __m128d _ZGVbN2v_sin (__m128d) noexcept;
    __m128d _ZGVbN2v_cos (__m128d) noexcept;
    __m256d _ZGVdN4v_exp (__m256d) noexcept;
    __m256d _ZGVdN4v_log (__m256d) noexcept;
}
#endif

namespace
{
// 256 is a multiple of four, so the two-lane and four-lane loops cover the array with no
// remainder.
constexpr int count = 256;

enum class Function
{
    exp,
    log,
    sin,
    cos
};

// t runs from 0 to 1 in 255 steps. exp gets 0 down to -6, which is exp(-2|z|) for |z| up to 3. log
// gets 1 + e with e from exp(-6) ≈ 0.0025 up to 1. sin and cos get ±7.85, just inside ±5π/2 ≈
// ±7.854.
std::array<double, count> inputs (Function function)
{
    std::array<double, count> x {};

    for (int i = 0; i < count; ++i)
    {
        const auto t = (double) i / (count - 1);

        switch (function)
        {
            case Function::exp:
                x[(size_t) i] = -6.0 * t;
                break;
            case Function::log:
                x[(size_t) i] = 1.0 + std::exp (-6.0 * t);
                break;
            case Function::sin:
            case Function::cos:
                x[(size_t) i] = 7.85 * (2.0 * t - 1.0);
                break;
        }
    }

    return x;
}

// Every caller passes a template constant, so after forced inlining the switch folds to one call.
// cos leaves the switch and reaches the final return, so every path returns a value.
template<typename V>
inline __attribute__ ((always_inline)) V portable (Function function, V x) noexcept
{
    switch (function)
    {
        case Function::exp:
            return portable_vector_maths::exp (x);
        case Function::log:
            return portable_vector_maths::log (x);
        case Function::sin:
            return portable_vector_maths::sin (x);
        case Function::cos:
            break;
    }

    return portable_vector_maths::cos (x);
}

// noinline keeps each routine a separate call in the timed loop, and the template parameter fixes
// which function is inlined.
template<Function function>
__attribute__ ((noinline)) void portableTwo (const double* x, double* y) noexcept
{
    for (int i = 0; i < count; i += 2)
        _mm_storeu_pd (y + i, portable (function, _mm_loadu_pd (x + i)));
}

template<Function function>
__attribute__ ((target ("avx2"), noinline)) void portableFour (const double* x, double* y) noexcept
{
    for (int i = 0; i < count; i += 4)
        _mm256_storeu_pd (y + i, portable (function, _mm256_loadu_pd (x + i)));
}

// The body matches portableFour; the added fma target lets the compiler emit fused multiply-adds
// inside the inlined maths.
template<Function function>
__attribute__ ((target ("avx2,fma"), noinline)) void portableFourFused (const double* x, double* y) noexcept
{
    for (int i = 0; i < count; i += 4)
        _mm256_storeu_pd (y + i, portable (function, _mm256_loadu_pd (x + i)));
}

#if defined(__GLIBC__)
template<Function function>
__attribute__ ((noinline)) void libraryTwo (const double* x, double* y) noexcept
{
    // The routine is chosen from the template parameter; anything that is not exp, log or sin gets
    // cos.
    const auto routine = function == Function::exp   ? _ZGVbN2v_exp
                         : function == Function::log ? _ZGVbN2v_log
                         : function == Function::sin ? _ZGVbN2v_sin
                                                     : _ZGVbN2v_cos;

    for (int i = 0; i < count; i += 2)
        _mm_storeu_pd (y + i, routine (_mm_loadu_pd (x + i)));
}

template<Function function>
__attribute__ ((target ("avx2"), noinline)) void libraryFour (const double* x, double* y) noexcept
{
    // Anything other than exp gets log here, which is why libraryFour is registered only for exp
    // and log.
    const auto routine = function == Function::exp ? _ZGVdN4v_exp : _ZGVdN4v_log;

    for (int i = 0; i < count; i += 4)
        _mm256_storeu_pd (y + i, routine (_mm256_loadu_pd (x + i)));
}
#endif

bool hasAvx2() noexcept
{
    // Initialises the CPU data that __builtin_cpu_supports reads, so the check does not rely on
    // the runtime having done so already.
    __builtin_cpu_init();
    return __builtin_cpu_supports ("avx2") != 0;
}

bool hasAvx2AndFma() noexcept
{
    return hasAvx2() && __builtin_cpu_supports ("fma") != 0;
}

template<Function function, void (*routine) (const double*, double*) noexcept, bool (*available)() noexcept>
void run (benchmark::State& state)
{
    // A null available means no instruction check, so two-lane routines always run; otherwise a
    // missing feature skips the benchmark before any input is built.
    if (available != nullptr && ! available())
    {
        state.SkipWithError ("the processor lacks the instructions");
        return;
    }

    const auto x = inputs (function);
    std::array<double, count> y {};

    for (auto _ : state)
    {
        routine (x.data(), y.data());
        benchmark::DoNotOptimize (y.data());
        benchmark::ClobberMemory();
    }

    // items_per_second counts elements: 256 per iteration.
    state.SetItemsProcessed ((int64_t) count * (int64_t) state.iterations());
}

// A named null function pointer lets the macro pass a uniform third template argument, which run
// treats as no check.
constexpr bool (*always)() noexcept = nullptr;

#define KORVALITH_VECTOR_BENCH(function)                                                                               \
    BENCHMARK (run<Function::function, portableTwo<Function::function>, always>)->Name ("Portable/" #function "/2");   \
    BENCHMARK (run<Function::function, portableFour<Function::function>, hasAvx2>)->Name ("Portable/" #function "/4"); \
    BENCHMARK (run<Function::function, portableFourFused<Function::function>, hasAvx2AndFma>)                          \
        ->Name ("Portable/" #function "/4 fused");

// Each function gets three portable variants (two lanes, four lanes, and four lanes fused), so 12
// in all.
KORVALITH_VECTOR_BENCH (exp)
KORVALITH_VECTOR_BENCH (log)
KORVALITH_VECTOR_BENCH (sin)
KORVALITH_VECTOR_BENCH (cos)

#if defined(__GLIBC__)
BENCHMARK (run<Function::exp, libraryTwo<Function::exp>, always>)->Name ("Library/exp/2");
// Four-lane library variants exist only for exp and log because only those two are declared.
BENCHMARK (run<Function::exp, libraryFour<Function::exp>, hasAvx2>)->Name ("Library/exp/4");
BENCHMARK (run<Function::log, libraryTwo<Function::log>, always>)->Name ("Library/log/2");
BENCHMARK (run<Function::log, libraryFour<Function::log>, hasAvx2>)->Name ("Library/log/4");
BENCHMARK (run<Function::sin, libraryTwo<Function::sin>, always>)->Name ("Library/sin/2");
BENCHMARK (run<Function::cos, libraryTwo<Function::cos>, always>)->Name ("Library/cos/2");
#endif
} // namespace
