#!/usr/bin/env python3
"""Derives the polynomial coefficients of dsp/PortableVectorMaths.h and their approximation errors.

Each polynomial is the weighted minimax (Remez exchange) approximation of the part of a function
that is left once its leading terms are taken out exactly, with the weight that turns the
polynomial's error into the error of the routine's result (relative for exp and log, absolute for
sin and cos). The coefficients are then rounded to doubles, and the error of the polynomial with
the rounded coefficients is measured, in 60-digit arithmetic, at 20001 points of the interval and
at the extrema found by the exchange; it is printed in units of e = 2^-53.

Needs mpmath (python3-mpmath). Prints the constants as they appear in the header:

    scripts/derive-vector-maths-coefficients.py
"""

import mpmath as mp

mp.mp.dps = 60
e = mp.mpf(2) ** -53


def remez(g, w, a, b, degree, iterations=40, grid=4000):
    """Coefficients c[0..degree] minimising max |w (x) (sum c[j] x^j - g (x))| on [a, b]."""
    n = degree + 1
    m = n + 1
    # Chebyshev extrema, nudged off the interval's middle (where the weights may vanish).
    xs = [(a + b) / 2 + (b - a) / 2 * mp.cos(mp.pi * (m - 1 - i + mp.mpf("0.01") * (0 < i < m - 1)) / (m - 1))
          for i in range(m)]
    extrema = []

    for _ in range(iterations):
        matrix = mp.matrix(m, m)
        rhs = mp.matrix(m, 1)
        for i, x in enumerate(xs):
            for j in range(n):
                matrix[i, j] = x ** j
            matrix[i, n] = (-1) ** i / w(x)
            rhs[i] = g(x)
        solution = mp.lu_solve(matrix, rhs)
        c = [solution[j] for j in range(n)]

        def error(x):
            return w(x) * (mp.polyval(c[::-1], x) - g(x))

        points = [a + (b - a) * k / grid for k in range(grid + 1)]
        values = [error(x) for x in points]
        candidates = [(points[0], values[0])]
        for k in range(1, grid):
            if (values[k] - values[k - 1]) * (values[k + 1] - values[k]) <= 0:
                low, high = points[k - 1], points[k + 1]
                ratio = (mp.sqrt(5) - 1) / 2
                for _ in range(100):
                    x1 = high - ratio * (high - low)
                    x2 = low + ratio * (high - low)
                    if abs(error(x1)) > abs(error(x2)):
                        high = x2
                    else:
                        low = x1
                x = (low + high) / 2
                candidates.append((x, error(x)))
        candidates.append((points[-1], values[-1]))

        alternating = []
        for x, v in candidates:
            if alternating and mp.sign(alternating[-1][1]) == mp.sign(v):
                if abs(v) > abs(alternating[-1][1]):
                    alternating[-1] = (x, v)
            else:
                alternating.append((x, v))
        while len(alternating) > m:
            alternating.pop(0 if abs(alternating[0][1]) < abs(alternating[-1][1]) else -1)
        if len(alternating) < m:
            raise RuntimeError("the error does not alternate %d times" % m)

        xs = [x for x, _ in alternating]
        extrema = xs
        largest = max(abs(v) for _, v in alternating)
        smallest = min(abs(v) for _, v in alternating)
        if largest / smallest - 1 < mp.mpf("1e-9"):
            break

    return c, extrema


def rounded_error(g, w, a, b, doubles, extrema):
    """Largest weighted error of the polynomial with the rounded coefficients."""
    coefficients = [mp.mpf(x) for x in doubles][::-1]
    points = [a + (b - a) * k / 20000 for k in range(20001)] + list(extrema)
    return max(abs(w(x) * (mp.polyval(coefficients, x) - g(x))) for x in points)


def series_or(function, series, x, threshold="1e-12"):
    return series(x) if abs(x) < mp.mpf(threshold) else function(x)


# exp (r) = 1 + r + r^2 / 2 + r^3 q (r) for |r| <= ln 2 / 2 (and the reduction's excess, far below
# 2^-40 of it); q's error times r^3 / exp (r) is the relative error of the result.
exp_range = mp.log(2) / 2 * (1 + mp.mpf(2) ** -40)
exp_q = lambda r: series_or(lambda r: (mp.exp(r) - 1 - r - r * r / 2) / r ** 3,
                            lambda r: sum(r ** (k - 3) / mp.factorial(k) for k in range(3, 30)), r)
exp_weight = lambda r: abs(r) ** 3 / mp.exp(r)

# log (1 + f) = 2 atanh (s) = 2 s + s z S (z) with s = f / (2 + f), z = s^2, for the mantissa
# m = 1 + f in [sqrt (1/2), sqrt (2)]: s^2 <= ((sqrt 2 - 1) / (sqrt 2 + 1))^2. S's error times
# s z / log (1 + f) is the relative error of the result.
log_range = ((mp.sqrt(2) - 1) / (mp.sqrt(2) + 1)) ** 2 * (1 + mp.mpf(2) ** -40)
log_s = lambda z: series_or(lambda z: (2 * mp.atanh(mp.sqrt(z)) / mp.sqrt(z) - 2) / z,
                            lambda z: sum(2 * z ** (n - 1) / (2 * n + 1) for n in range(1, 14)), z)
log_weight = lambda z: z * mp.sqrt(z) / (2 * mp.atanh(mp.sqrt(z)))

# sin (r) = r + r z P (z) and cos (r) = 1 + z (-1/2 + z Q (z)) with z = r^2 <= (pi / 4)^2 (and the
# reduction's excess); P's error times r z and Q's times z^2 are the absolute errors of the results.
quarter_range = (mp.pi / 4) ** 2 * (1 + mp.mpf(2) ** -30)
sin_p = lambda z: series_or(lambda z: (mp.sin(mp.sqrt(z)) - mp.sqrt(z)) / (mp.sqrt(z) * z),
                            lambda z: sum((-1) ** n * z ** (n - 1) / mp.factorial(2 * n + 1) for n in range(1, 14)), z)
sin_weight = lambda z: mp.sqrt(z) * z
cos_q = lambda z: series_or(lambda z: (mp.cos(mp.sqrt(z)) - 1 + z / 2) / (z * z),
                            lambda z: sum((-1) ** n * z ** (n - 2) / mp.factorial(2 * n) for n in range(2, 15)), z)
cos_weight = lambda z: z * z

fits = [
    ("kExp", "q", exp_q, exp_weight, -exp_range, exp_range, 8, 3),
    ("kLog", "S", log_s, log_weight, log_range * mp.mpf("1e-6"), log_range, 6, 0),
    ("kSin", "P", sin_p, sin_weight, quarter_range * mp.mpf("1e-6"), quarter_range, 5, 0),
    ("kCos", "Q", cos_q, cos_weight, quarter_range * mp.mpf("1e-6"), quarter_range, 5, 0),
]

for prefix, name, g, w, a, b, degree, first in fits:
    c, extrema = remez(g, w, a, b, degree)
    doubles = [float(x) for x in c]
    error = rounded_error(g, w, a, b, doubles, extrema)
    print("// %s, degree %d: error %s e with these coefficients" % (name, degree, mp.nstr(error / e, 3)))
    for j, x in enumerate(doubles):
        print("constexpr double %s%d = %s;" % (prefix, first + j, repr(x)))
    print()
