#pragma once

#include <cmath>

#if ! defined(__GLIBC__)
#include "dsp/PortableVectorMaths.h"
#endif

/**
    exp, log, pow, sin and cos of single values for audio-thread code that calls them per sample or
    per sub-block (split glides, cutoff ramps, the bias oscillator, the characters' filter designs).

    With glibc these are the C library's functions, call for call. MinGW's runtime (the Windows
    build) computes them on the x87 unit, through its transcendental instructions, at four to eight
    times glibc's cost; there they are the portable vector routines of PortableVectorMaths.h in
    their two-lane form, a few times quicker. Their errors, with e = 2^-53:

    - exp, log (double): PortableVectorMaths.h's bounds, 1.6 e and 1.5 e relative.
    - pow (base, y) for base > 0: exp (y log (base)); log's 1.5 e and the product's rounding e
      reach the result times |y ln base|, so the relative error stays below (1.6 + 2.5 |y ln base|) e.
    - sin, cos (double): 1.8 e absolute.
    - The float forms compute in double and round once more: within half a float ulp plus the
      double form's error.

    Pure arithmetic: no allocation, no locks.
*/
namespace scalar_maths
{
#if defined(__GLIBC__)
inline double exp (double x) noexcept
{
    return std::exp (x);
}

inline float exp (float x) noexcept
{
    return std::exp (x);
}

inline double log (double x) noexcept
{
    return std::log (x);
}

inline float log (float x) noexcept
{
    return std::log (x);
}

/** base^exponent, for base > 0. */
inline double pow (double base, double exponent) noexcept
{
    return std::pow (base, exponent);
}

/** base^exponent, for base > 0. */
inline float pow (float base, float exponent) noexcept
{
    return std::pow (base, exponent);
}

/** sin (x) and cos (x). */
inline void sinCos (double x, double& sine, double& cosine) noexcept
{
    sine = std::sin (x);
    cosine = std::cos (x);
}
#else
inline double exp (double x) noexcept
{
    return portable_vector_maths::exp (_mm_set1_pd (x))[0];
}

inline float exp (float x) noexcept
{
    return (float) exp ((double) x);
}

inline double log (double x) noexcept
{
    return portable_vector_maths::log (_mm_set1_pd (x))[0];
}

inline float log (float x) noexcept
{
    return (float) log ((double) x);
}

/** base^exponent, for base > 0. */
inline double pow (double base, double exponent) noexcept
{
    return exp (exponent * log (base));
}

/** base^exponent, for base > 0. */
inline float pow (float base, float exponent) noexcept
{
    return (float) pow ((double) base, (double) exponent);
}

/** sin (x) and cos (x), from one reduction. */
inline void sinCos (double x, double& sine, double& cosine) noexcept
{
    __m128d s, c;
    portable_vector_maths::sinCos (_mm_set1_pd (x), s, c);
    sine = s[0];
    cosine = c[0];
}
#endif
} // namespace scalar_maths
