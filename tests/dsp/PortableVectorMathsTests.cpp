#include "dsp/PortableVectorMaths.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <string>
#include <vector>

// The portable vector routines (the Windows build's stand-ins for glibc's vector maths) against
// long double references (64-bit significands: their own error, about 1e-19 relative, is
// negligible), at two lanes and, where the processor has them, four (with and without fused
// multiply-adds, which a caller compiled for them may form) and eight. The bounds are the ones
// PortableVectorMaths.h derives (e = 2^-53: exp 1.6 e, log 1.5 e relative; sin and cos 1.8 e
// absolute), so that a wrong coefficient, a lost part of ln 2 or pi / 2, a wrong quadrant or a
// polynomial a degree short (errors from 1e-15 up) fails, and so does an extra rounding in exp's
// last sums (half an e).

namespace
{
constexpr double e = std::numeric_limits<double>::epsilon() / 2.0;

enum class Function
{
    exp,
    log,
    sin,
    cos,
    sineOfSinCos,
    cosineOfSinCos
};

using Batch = void (*) (Function, const double*, double*, int);

template<typename V>
inline __attribute__ ((always_inline)) V apply (Function function, V x) noexcept
{
    switch (function)
    {
        case Function::exp:
            return portable_vector_maths::exp (x);
        case Function::log:
            return portable_vector_maths::log (x);
        case Function::sin:
            return portable_vector_maths::sin (x);
        case Function::sineOfSinCos:
        case Function::cosineOfSinCos:
        {
            V sine, cosine;
            portable_vector_maths::sinCos (x, sine, cosine);
            return function == Function::sineOfSinCos ? sine : cosine;
        }
        case Function::cos:
            break;
    }

    return portable_vector_maths::cos (x);
}

void twoLanes (Function function, const double* x, double* out, int n)
{
    for (int i = 0; i < n; i += 2)
        _mm_storeu_pd (out + i, apply (function, _mm_loadu_pd (x + i)));
}

__attribute__ ((target ("avx2"))) void fourLanes (Function function, const double* x, double* out, int n)
{
    for (int i = 0; i < n; i += 4)
        _mm256_storeu_pd (out + i, apply (function, _mm256_loadu_pd (x + i)));
}

__attribute__ ((target ("avx2,fma"))) void fourFusedLanes (Function function, const double* x, double* out, int n)
{
    for (int i = 0; i < n; i += 4)
        _mm256_storeu_pd (out + i, apply (function, _mm256_loadu_pd (x + i)));
}

__attribute__ ((target ("avx512f"))) void eightLanes (Function function, const double* x, double* out, int n)
{
    for (int i = 0; i < n; i += 8)
        _mm512_storeu_pd (out + i, apply (function, _mm512_loadu_pd (x + i)));
}

struct Width
{
    const char* name;
    Batch batch;
    bool available;
};

std::vector<Width> widths()
{
    __builtin_cpu_init();
    return { { "two lanes", twoLanes, true },
             { "four lanes", fourLanes, __builtin_cpu_supports ("avx2") != 0 },
             { "four lanes, fused", fourFusedLanes,
               __builtin_cpu_supports ("avx2") != 0 && __builtin_cpu_supports ("fma") != 0 },
             { "eight lanes", eightLanes, __builtin_cpu_supports ("avx512f") != 0 } };
}

/** Runs a batch on inputs padded to a whole number of eight-lane registers. */
std::vector<double> run (const Width& width, Function function, std::vector<double> x)
{
    const auto n = x.size();
    x.resize ((n + 7) / 8 * 8, 1.0);
    std::vector<double> out (x.size());
    width.batch (function, x.data(), out.data(), (int) x.size());
    out.resize (n);
    return out;
}

/** sin (x), or cos (x) = sin (x + pi / 2), with x reduced by quarter turns in quadruple precision:
    some C libraries' long double sin and cos reduce large arguments with too few digits of pi. */
long double sinOrCos (bool cosine, double x)
{
    const __float128 halfPi = 1.57079632679489661923132169163975144Q;
    const auto k = std::nearbyint ((long double) x / (long double) halfPi);
    const auto r = (long double) ((__float128) x - (__float128) k * halfPi);

    switch ((((long long) k % 4) + 4 + (cosine ? 1 : 0)) % 4)
    {
        case 0:
            return std::sin (r);
        case 1:
            return std::cos (r);
        case 2:
            return -std::sin (r);
        default:
            return -std::cos (r);
    }
}

long double reference (Function function, double x)
{
    switch (function)
    {
        case Function::exp:
            return std::exp ((long double) x);
        case Function::log:
            return std::log ((long double) x);
        case Function::sin:
        case Function::sineOfSinCos:
            return sinOrCos (false, x);
        case Function::cos:
        case Function::cosineOfSinCos:
            break;
    }

    return sinOrCos (true, x);
}

double atRunTime (double x)
{
    volatile double hidden = x;
    return hidden;
}

/** The error bound PortableVectorMaths.h derives for a result: relative for exp and log, absolute
    for sin and cos. */
long double boundFor (Function function, long double expected)
{
    switch (function)
    {
        case Function::exp:
            return 1.6L * e * std::abs (expected);
        case Function::log:
            return 1.5L * e * std::abs (expected);
        case Function::sin:
        case Function::cos:
        case Function::sineOfSinCos:
        case Function::cosineOfSinCos:
            break;
    }

    return 1.8L * e;
}

std::vector<double> sweep (double from, double to, int steps)
{
    std::vector<double> x;
    for (int i = 0; i <= steps; ++i)
        x.push_back (from + (to - from) * i / steps + 1.0e-9 * (i % 13));
    return x;
}
} // namespace

TEST (PortableVectorMaths, StayWithinTheirErrorBounds)
{
    struct Case
    {
        const char* what;
        Function function;
        std::vector<double> x;
    };

    const Case cases[] {
        // The shapers' own range: exp (-2 |z|) for |z| up to 70, log (1 + e) for e in (0, 1].
        { "exp on [-140, 0]", Function::exp, sweep (-140.0, 0.0, 60000) },
        { "exp on [-708, 709]", Function::exp, sweep (-708.0, 709.0, 60000) },
        // Past 708, 2^k is applied as two factors.
        { "exp on [708, 709.7]", Function::exp, sweep (708.0, 709.7, 4000) },
        { "exp near 0", Function::exp, sweep (-1.0e-3, 1.0e-3, 4000) },
        { "log on [1, 2]", Function::log, sweep (1.0, 2.0, 60000) },
        { "log near 1", Function::log, sweep (1.0 - 1.0e-3, 1.0 + 1.0e-3, 4000) },
        { "log on [1e-300, 1e300]", Function::log,
          []
          {
              std::vector<double> x;
              for (int i = -300; i <= 300; ++i)
                  x.push_back (1.234567 * std::pow (10.0, i));
              return x;
          }() },
        // The wavefolder's clamped range, +-5 pi / 2, and beyond.
        { "sin on [-8, 8]", Function::sin, sweep (-8.0, 8.0, 60000) },
        { "cos on [-8, 8]", Function::cos, sweep (-8.0, 8.0, 60000) },
        { "sin on [-5e5, 5e5]", Function::sin, sweep (-5.0e5, 5.0e5, 20000) },
        { "cos on [-5e5, 5e5]", Function::cos, sweep (-5.0e5, 5.0e5, 20000) },
    };

    for (const auto& width : widths())
    {
        if (! width.available)
            continue;

        for (const auto& c : cases)
        {
            SCOPED_TRACE (std::string (c.what) + ", " + width.name);
            const auto y = run (width, c.function, c.x);

            for (size_t i = 0; i < c.x.size(); ++i)
            {
                const auto expected = reference (c.function, c.x[i]);
                const auto error = std::abs ((long double) y[i] - expected);
                ASSERT_LE (error, boundFor (c.function, expected)) << "x = " << c.x[i] << ", got " << y[i];
            }
        }
    }
}

// sinCos shares one reduction between the two results; it must give exactly what sin and cos give,
// on every path (the polynomials, the quadrants, the scalar functions past the reduction's range).
TEST (PortableVectorMaths, SinCosGivesTheBitsOfSinAndCos)
{
    auto x = sweep (-8.0, 8.0, 4000);
    for (const auto v : { 1.0e10, -3.0e15, 524288.5, -524287.5, std::numeric_limits<double>::infinity(),
                          std::numeric_limits<double>::quiet_NaN(), 0.0, -0.0 })
        x.push_back (v);

    for (const auto& width : widths())
    {
        if (! width.available)
            continue;

        SCOPED_TRACE (width.name);
        const auto sine = run (width, Function::sin, x);
        const auto cosine = run (width, Function::cos, x);
        const auto pairedSine = run (width, Function::sineOfSinCos, x);
        const auto pairedCosine = run (width, Function::cosineOfSinCos, x);

        // NaN for NaN (the C library may give a NaN of another sign or payload), otherwise the same bits.
        const auto same = [] (double a, double b)
        { return std::isnan (b) ? std::isnan (a) : std::memcmp (&a, &b, sizeof (double)) == 0; };

        for (size_t i = 0; i < x.size(); ++i)
        {
            EXPECT_TRUE (same (pairedSine[i], sine[i])) << "sin at " << x[i];
            EXPECT_TRUE (same (pairedCosine[i], cosine[i])) << "cos at " << x[i];
        }
    }
}

TEST (PortableVectorMaths, HandleTheEdgesOfTheirDomains)
{
    constexpr double inf = std::numeric_limits<double>::infinity();
    constexpr double nan = std::numeric_limits<double>::quiet_NaN();
    constexpr double smallestSubnormal = std::numeric_limits<double>::denorm_min();

    struct Case
    {
        Function function;
        double x, expected;
    };

    const Case cases[] {
        { Function::exp, 0.0, 1.0 },
        { Function::exp, -inf, 0.0 },
        { Function::exp, -800.0, 0.0 },
        { Function::exp, inf, inf },
        { Function::exp, 800.0, inf },
        { Function::exp, nan, nan },
        // Subnormal results: one rounding of a value within 2 e of exp (x).
        { Function::exp, -740.0, (double) std::exp (-740.0L) },
        { Function::exp, -745.0, (double) std::exp (-745.0L) },
        { Function::log, 1.0, 0.0 },
        { Function::log, 0.0, -inf },
        { Function::log, -1.0, nan },
        { Function::log, inf, inf },
        { Function::log, nan, nan },
        { Function::log, smallestSubnormal, (double) std::log ((long double) smallestSubnormal) },
        { Function::sin, 0.0, 0.0 },
        { Function::cos, 0.0, 1.0 },
        { Function::sin, inf, nan },
        { Function::cos, nan, nan },
        // Past the three-part reduction, the C library's scalar functions take over (called at
        // run time here too: a constant folded by the compiler is exact, the library may not be).
        { Function::sin, 1.0e10, std::sin (atRunTime (1.0e10)) },
        { Function::cos, -3.0e15, std::cos (atRunTime (-3.0e15)) },
    };

    const auto check = [] (double y, double expected)
    {
        if (std::isnan (expected))
            EXPECT_TRUE (std::isnan (y)) << y;
        else if (std::isinf (expected) || expected == 0.0)
            EXPECT_EQ (y, expected);
        else
            EXPECT_NEAR (y, expected, 2.0 * e * std::abs (expected) + smallestSubnormal);
    };

    // Ordinary inputs to share registers with the edges: the edges take the routines' rare path,
    // which must leave the ordinary lanes beside them as the common path computes them.
    const std::vector<double> ordinary[] { { 0.5, -3.25, 100.0, -700.0 },
                                           { 0.3, 2.5, 1.0e-5, 7.0e200 },
                                           { 0.7, -2.9, 6.0, 100.5 },
                                           { 0.7, -2.9, 6.0, 100.5 } };

    for (const auto& width : widths())
    {
        if (! width.available)
            continue;

        for (const auto& c : cases)
        {
            SCOPED_TRACE (std::string (width.name) + ", function " + std::to_string ((int) c.function) + " at "
                          + std::to_string (c.x));
            check (run (width, c.function, { c.x })[0], c.expected);
        }

        for (const auto function : { Function::exp, Function::log, Function::sin, Function::cos })
        {
            SCOPED_TRACE (std::string (width.name) + ", function " + std::to_string ((int) function)
                          + ", edges and ordinary inputs in the same registers");
            const auto& plain = ordinary[(int) function];
            std::vector<double> x, expected;

            for (const auto& c : cases)
            {
                if (c.function != function)
                    continue;

                x.insert (x.end(), { c.x, plain[x.size() / 2 % plain.size()] });
                expected.push_back (c.expected);
            }

            const auto y = run (width, function, x);

            for (size_t i = 0; i < x.size(); i += 2)
            {
                SCOPED_TRACE ("x = " + std::to_string (x[i]) + " beside " + std::to_string (x[i + 1]));
                check (y[i], expected[i / 2]);
                EXPECT_LE (std::abs ((long double) y[i + 1] - reference (function, x[i + 1])),
                           boundFor (function, reference (function, x[i + 1])));
            }
        }
    }
}
