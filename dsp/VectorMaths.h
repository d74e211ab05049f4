#pragma once

#include <immintrin.h>

/**
    The vector exp, log, sin and cos the shapers' block kernels call: two doubles per call in an
    SSE2 register, four in an AVX2 one, eight in an AVX-512 one (each called only where the
    processor has the registers).

    With glibc these are its vector maths library (libmvec). Elsewhere (the Windows build) they are
    the portable routines of PortableVectorMaths.h, whose error bounds lie well inside the few ulp
    the kernels' callers allow: the choice is made when the code is compiled.

    KORVALITH_VECTOR_SINCOS2 (x, sine, cosine) gives both of the same two values: glibc's sin and
    cos, or the portable routines' shared reduction (the same results as their sin and cos).

    KORVALITH_VECTOR_AVX2_TARGET is what the four-lane kernels are compiled for. glibc's routines
    are called, so the kernels need AVX2 only. The portable ones are inlined into the kernels, where
    fused multiply-adds shorten their chains of dependent operations, so there the kernels use FMA
    too and run only where the processor has it (KORVALITH_VECTOR_AVX2_NEEDS_FMA: processors with
    AVX2 have it in practice; one without would take the two-lane kernels).
*/
#if defined(__GLIBC__)
extern "C"
{
    __m128d _ZGVbN2v_exp (__m128d) noexcept;
    __m128d _ZGVbN2v_log (__m128d) noexcept;
    __m256d _ZGVdN4v_exp (__m256d) noexcept;
    __m256d _ZGVdN4v_log (__m256d) noexcept;
    __attribute__ ((target ("avx512f"))) __m512d _ZGVeN8v_exp (__m512d) noexcept;
    __attribute__ ((target ("avx512f"))) __m512d _ZGVeN8v_log (__m512d) noexcept;
    __m128d _ZGVbN2v_sin (__m128d) noexcept;
    __m128d _ZGVbN2v_cos (__m128d) noexcept;
}

#define KORVALITH_VECTOR_EXP2 _ZGVbN2v_exp
#define KORVALITH_VECTOR_LOG2 _ZGVbN2v_log
#define KORVALITH_VECTOR_EXP4 _ZGVdN4v_exp
#define KORVALITH_VECTOR_LOG4 _ZGVdN4v_log
#define KORVALITH_VECTOR_EXP8 _ZGVeN8v_exp
#define KORVALITH_VECTOR_LOG8 _ZGVeN8v_log
#define KORVALITH_VECTOR_SIN2 _ZGVbN2v_sin
#define KORVALITH_VECTOR_COS2 _ZGVbN2v_cos

inline void korvalithVectorSinCos2 (__m128d x, __m128d& sine, __m128d& cosine) noexcept
{
    sine = _ZGVbN2v_sin (x);
    cosine = _ZGVbN2v_cos (x);
}

#define KORVALITH_VECTOR_SINCOS2 korvalithVectorSinCos2

#define KORVALITH_VECTOR_AVX2_TARGET "avx2"
#define KORVALITH_VECTOR_AVX2_NEEDS_FMA 0
#else
#include "dsp/PortableVectorMaths.h"

#define KORVALITH_VECTOR_EXP2 portable_vector_maths::exp
#define KORVALITH_VECTOR_LOG2 portable_vector_maths::log
#define KORVALITH_VECTOR_EXP4 portable_vector_maths::exp
#define KORVALITH_VECTOR_LOG4 portable_vector_maths::log
#define KORVALITH_VECTOR_EXP8 portable_vector_maths::exp
#define KORVALITH_VECTOR_LOG8 portable_vector_maths::log
#define KORVALITH_VECTOR_SIN2 portable_vector_maths::sin
#define KORVALITH_VECTOR_COS2 portable_vector_maths::cos
#define KORVALITH_VECTOR_SINCOS2 portable_vector_maths::sinCos

#define KORVALITH_VECTOR_AVX2_TARGET "avx2,fma"
#define KORVALITH_VECTOR_AVX2_NEEDS_FMA 1
#endif
