/*
 * Checks the single-value exp, log, pow and sinCos of scalar_maths on a fixed set of arguments
 * held in Arguments. Under glibc each double and float result must match the std function bit for
 * bit. Elsewhere each must stay within its error bound of a long double reference, with the float
 * forms allowed half a float ulp more, measured by floatUlp. A last test, built either way, pins
 * down zero, the infinities and a negative log argument.
 */
#include "dsp/ScalarMaths.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <string>
#include <vector>

// The single-value exp, log, pow, sin and cos of the per-sample and per-sub-block code. With glibc
// they must be the C library's functions exactly (the Linux build's output does not change); the
// Windows build's own forms must keep the bounds ScalarMaths.h derives, checked against long
// double references (64-bit significands, about 1e-19 relative: negligible).

namespace
{
// Half of double epsilon, 2^-53, so a bound of 1.6 e is 1.6 times the double unit roundoff.
constexpr double e = std::numeric_limits<double>::epsilon() / 2.0;

/** The arguments the product passes: log-frequency glides, follower times, drive gains, decibels,
    oscillator phases, and some beyond. */
struct Arguments
{
    std::vector<double> exponents { -1.0e-6, -0.0007, 0.0, 0.3, 2.9957, 6.2146, 9.9035, 10.5, -42.0, 80.0 };
    std::vector<double> positives { 1.0e-30, 0.001, 0.5, 0.99999, 1.0, 1.000001, 20.0, 8000.0, 22050.0, 3.0e30 };
    std::vector<double> powers { -0.6, -0.15, 0.0, 0.03875, 0.1175, 0.5, 0.72, 1.0, 1.8 };
    std::vector<double> bases { 2.0, 10.0, 29.850746, 63.68159 };
    std::vector<double> phases { 0.0, 1.0e-9, 0.5, 1.5707963, 3.14159, 4.0, 6.2831853, 7.5, -2.0 };
};

// Gap from |x|, rounded to float, up to the next float: for x = 1.0 it gives 2^-23. Half of it
// covers rounding a result to float.
double floatUlp (double x)
{
    const auto f = (float) std::abs (x);
    return (double) (std::nextafter (f, std::numeric_limits<float>::infinity()) - f);
}

template<typename T>
bool sameBits (T a, T b)
{
    // Compares the stored bytes rather than using ==, so +0 and -0 count as different and two NaNs
    // with the same bits count as equal.
    return std::memcmp (&a, &b, sizeof (T)) == 0;
}
} // namespace

#if defined(__GLIBC__)

TEST (ScalarMaths, AreTheCLibrarysFunctionsWithGlibc)
{
    const Arguments a;

    for (const auto x : a.exponents)
    {
        EXPECT_TRUE (sameBits (scalar_maths::exp (x), std::exp (x))) << x;
        // The float cast selects the float overload on both sides, so the single-precision form is
        // checked on its own.
        EXPECT_TRUE (sameBits (scalar_maths::exp ((float) x), std::exp ((float) x))) << x;
    }

    for (const auto x : a.positives)
    {
        EXPECT_TRUE (sameBits (scalar_maths::log (x), std::log (x))) << x;
        EXPECT_TRUE (sameBits (scalar_maths::log ((float) x), std::log ((float) x))) << x;
    }

    for (const auto base : a.bases)
        for (const auto y : a.powers)
        {
            EXPECT_TRUE (sameBits (scalar_maths::pow (base, y), std::pow (base, y))) << base << "^" << y;
            EXPECT_TRUE (sameBits (scalar_maths::pow ((float) base, (float) y), std::pow ((float) base, (float) y)))
                << base << "^" << y;
        }

    for (const auto x : a.phases)
    {
        double s = 0.0, c = 0.0;
        scalar_maths::sinCos (x, s, c);
        EXPECT_TRUE (sameBits (s, std::sin (x))) << x;
        EXPECT_TRUE (sameBits (c, std::cos (x))) << x;
    }
}

#else

// Bounds from ScalarMaths.h (units of e = 2^-53): exp 1.6, log 1.5 relative; pow (1.6 + 2.5 |y ln
// base|) relative; sin and cos 1.8 absolute; float forms half a float ulp more.
TEST (ScalarMaths, KeepTheirErrorBoundsWithoutGlibc)
{
    const Arguments a;

    for (const auto x : a.exponents)
    {
        const auto expected = std::exp ((long double) x);
        EXPECT_LE (std::abs (scalar_maths::exp (x) - expected), 1.6L * e * expected) << x;

        // The reference takes the argument already rounded to float, so the bound measures the
        // function and not the rounding of x.
        const auto expectedFromFloat = std::exp ((long double) (float) x);
        EXPECT_LE (std::abs (scalar_maths::exp ((float) x) - expectedFromFloat),
                   0.5L * floatUlp ((double) expectedFromFloat) + 1.6L * e * expectedFromFloat)
            << x;
    }

    for (const auto x : a.positives)
    {
        const auto expected = std::log ((long double) x);
        // The absolute value is needed because log is negative below 1; at x = 1 the bound is
        // zero, so log (1) must be exact.
        EXPECT_LE (std::abs (scalar_maths::log (x) - expected), 1.5L * e * std::abs (expected)) << x;

        const auto expectedFromFloat = std::log ((long double) (float) x);
        EXPECT_LE (std::abs (scalar_maths::log ((float) x) - expectedFromFloat),
                   0.5L * floatUlp ((double) expectedFromFloat) + 1.5L * e * std::abs (expectedFromFloat))
            << x;
    }

    for (const auto base : a.bases)
        for (const auto y : a.powers)
        {
            // Reference is exp (y ln base) in long double. The bound grows with |y ln base|: for
            // base 63.68159 and y 1.8 the exponent is about 7.48, giving about 20.3 e.
            const auto exponent = (long double) y * std::log ((long double) base);
            const auto expected = std::exp (exponent);
            EXPECT_LE (std::abs (scalar_maths::pow (base, y) - expected),
                       (1.6L + 2.5L * std::abs (exponent)) * e * expected)
                << base << "^" << y;

            const auto floatExponent = (long double) (float) y * std::log ((long double) (float) base);
            const auto expectedFromFloat = std::exp (floatExponent);
            EXPECT_LE (std::abs (scalar_maths::pow ((float) base, (float) y) - expectedFromFloat),
                       0.5L * floatUlp ((double) expectedFromFloat)
                           + (1.6L + 2.5L * std::abs (floatExponent)) * e * expectedFromFloat)
                << base << "^" << y;
        }

    for (const auto x : a.phases)
    {
        double s = 0.0, c = 0.0;
        scalar_maths::sinCos (x, s, c);
        // The bound is absolute because sin or cos is near zero at some phases, such as 0, 1e-9 or
        // 3.14159, where a relative bound would be almost zero.
        EXPECT_LE (std::abs (s - std::sin ((long double) x)), 1.8L * e) << x;
        EXPECT_LE (std::abs (c - std::cos ((long double) x)), 1.8L * e) << x;
    }
}

#endif

TEST (ScalarMaths, HandleZeroAndTheInfinities)
{
    constexpr double inf = std::numeric_limits<double>::infinity();

    EXPECT_EQ (scalar_maths::exp (0.0), 1.0);
    EXPECT_EQ (scalar_maths::exp (-inf), 0.0);
    EXPECT_EQ (scalar_maths::exp (inf), inf);
    // Single precision overflows past about e^88.7, so exp of 100 must give float infinity rather
    // than a finite maximum.
    EXPECT_EQ (scalar_maths::exp (100.0f), std::numeric_limits<float>::infinity());
    EXPECT_EQ (scalar_maths::log (1.0), 0.0);
    EXPECT_EQ (scalar_maths::log (0.0), -inf);
    EXPECT_EQ (scalar_maths::log (0.0f), -std::numeric_limits<float>::infinity());
    // isnan is used because NaN compares unequal to everything, so EXPECT_EQ could never pass.
    EXPECT_TRUE (std::isnan (scalar_maths::log (-1.0)));
    EXPECT_EQ (scalar_maths::pow (10.0, 0.0), 1.0);
    EXPECT_EQ (scalar_maths::pow (10.0f, 0.0f), 1.0f);
}
