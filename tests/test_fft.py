import cmath
import math
import operator
import random
import struct
import threading

import pytest

import trevask._core as C
from conftest import first_difference, runs_without_the_lock


def dft(z, sign):
    """Unnormalised O(n^2) transform: sum_j z[j] e^(sign 2 pi i jk/n)."""
    n = len(z)
    w = [cmath.exp(sign * 2j * math.pi * t / n) for t in range(n)]
    return [sum(z[j] * w[(j * k) % n] for j in range(n)) for k in range(n)]


def pairs(values):
    return [[v.real, v.imag] for v in values]


def close(got, want, tol):
    assert len(got) == len(want)
    for g, w in zip(got, want):
        if isinstance(w, list):
            assert abs(g[0] - w[0]) <= tol and abs(g[1] - w[1]) <= tol, (g, w)
        else:
            assert abs(g - w) <= tol, (g, w)


FFT_1234 = [[10.0, 0.0], [-2.0, 2.0], [-2.0, 0.0], [-2.0, -2.0]]


def test_functions_exist_with_signatures():
    for name, sig in [
        ("py_fft_ndarray", "(a)"),
        ("py_ifft_ndarray", "(a)"),
        ("py_rfft_ndarray", "(a)"),
        ("py_irfft_ndarray", "(a, n)"),
    ]:
        assert getattr(C, name).__text_signature__ == sig
        assert name in C.__all__


def test_small_cases():
    x = C.array([1.0, 2.0, 3.0, 4.0])
    f = C.py_fft_ndarray(x)
    assert f.shape == (4, 2)
    close(f.tolist(), FFT_1234, 1e-12)
    close(C.py_fft_ndarray(C.array([[1.0, 2.0], [3.0, 4.0]])).tolist(), FFT_1234, 1e-12)
    r = C.py_rfft_ndarray(x)
    close(r.tolist(), FFT_1234[:3], 1e-12)
    close(C.py_irfft_ndarray(r, None).tolist(), [1.0, 2.0, 3.0, 4.0], 1e-12)
    close(C.py_ifft_ndarray(f).tolist(), [[1.0, 0.0], [2.0, 0.0], [3.0, 0.0], [4.0, 0.0]], 1e-12)


def test_shapes_of_short_inputs():
    assert C.py_fft_ndarray(C.array([])).shape == (0, 2)
    assert C.py_rfft_ndarray(C.array([])).shape == (0, 2)
    assert C.py_ifft_ndarray(C.array([])).shape == (0, 2)
    assert C.py_ifft_ndarray(C.array([1.0])).shape == (0, 2)
    assert C.py_fft_ndarray(C.array(7.0)).tolist() == [[7.0, 0.0]]
    assert C.py_rfft_ndarray(C.array([7.0])).tolist() == [[7.0, 0.0]]
    assert C.py_rfft_ndarray(C.zeros((0, 3))).shape == (0, 2)
    odd = C.py_ifft_ndarray(C.array([1.0, 2, 3, 4, 5])).tolist()
    assert odd == C.py_ifft_ndarray(C.array([1.0, 2, 3, 4])).tolist()
    assert C.py_ifft_ndarray(C.array([[3.0, -1.0]])).tolist() == [[3.0, -1.0]]


def test_irfft_lengths():
    assert C.py_irfft_ndarray(C.array([[1.0, 2.0]]), None).shape == (0,)
    got = C.py_irfft_ndarray(C.array([[3.0, 5.0]]), 3).tolist()
    close(got, [1.0, 1.0, 1.0], 1e-15)
    assert C.py_irfft_ndarray(C.array([]), 8).shape == (0,)
    assert C.py_irfft_ndarray(C.array([1.0]), 8).shape == (0,)
    assert C.py_irfft_ndarray(C.array([[1.0, 2.0], [3.0, 4.0]]), 0).shape == (0,)

    X = [complex(1.0, 0.5), complex(-2.0, 3.0), complex(0.25, -1.5)]
    a = C.array([[v.real, v.imag] for v in X])
    for n, spectrum in [
        (5, [X[0], X[1], X[2], X[2].conjugate(), X[1].conjugate()]),
        (4, [X[0], X[1], X[2], X[1].conjugate()]),  # X[2] is the middle value, used as given
        (2, [X[0], X[1]]),
        (3, [X[0], X[1], X[2]]),  # cut short: the full complex inverse
        (1, [X[0]]),
        (8, [X[0], X[1], X[2], 0, 0, 0, X[2].conjugate(), X[1].conjugate()]),
    ]:
        want = [v.real * (1.0 / n) for v in dft(spectrum, +1)]
        got = C.py_irfft_ndarray(a, n=n)
        assert got.shape == (n,)
        close(got.tolist(), want, 1e-14)


def test_irfft_argument_errors():
    a = C.array([[1.0, 0.0], [2.0, 0.0]])
    with pytest.raises(OverflowError) as e:
        C.py_irfft_ndarray(a, -1)
    assert e.value.__notes__ == ["while processing 'n'"]
    with pytest.raises(TypeError) as e:
        C.py_irfft_ndarray(a, 2.0)
    assert e.value.__notes__ == ["while processing 'n'"]
    with pytest.raises(TypeError) as e:
        C.py_irfft_ndarray(a)
    assert str(e.value) == "py_irfft_ndarray() missing 1 required positional argument: 'n'"
    with pytest.raises(MemoryError):
        C.py_irfft_ndarray(a, 2**63)


@pytest.mark.parametrize("fn", [C.py_fft_ndarray, C.py_ifft_ndarray, C.py_rfft_ndarray])
def test_array_argument_errors(fn):
    with pytest.raises(TypeError) as e:
        fn([1.0, 2.0])
    assert str(e.value) == "'list' object is not an instance of 'ndarray'"
    assert e.value.__notes__ == ["while processing 'a'"]
    with pytest.raises(TypeError) as e:
        fn(None)
    assert str(e.value) == "'None' is not an instance of 'ndarray'"


@pytest.mark.parametrize("n", list(range(1, 41)) + [97, 1000, 1009, 1024])
def test_against_exact_dft(n):
    rnd = random.Random(n)
    x = [rnd.uniform(-1, 1) for _ in range(n)]
    tol = 1e-10 * sum(abs(v) for v in x)
    X = dft(x, -1)
    close(C.py_fft_ndarray(C.array(x)).tolist(), pairs(X), tol)
    close(C.py_rfft_ndarray(C.array(x)).tolist(), pairs(X[: n // 2 + 1]), tol)

    z = [complex(rnd.uniform(-1, 1), rnd.uniform(-1, 1)) for _ in range(n)]
    flat = [t for v in z for t in (v.real, v.imag)]
    tol = 1e-10 * sum(abs(t) for t in flat)
    want = [v * (1.0 / n) for v in dft(z, +1)]
    close(C.py_ifft_ndarray(C.array(flat)).tolist(), pairs(want), tol)

    if n <= 40 or n == 1000:
        N = max(2 * n - 2, 1)
        spectrum = [z[k] if k < n else (z[N - k].conjugate() if N - k < n else 0) for k in range(N)]
        want = [v.real * (1.0 / N) for v in dft(spectrum, +1)]
        close(C.py_irfft_ndarray(C.array(flat), None if n > 1 else 1).tolist(), want, tol)


def exact_bin(x, k):
    """X[k] of real x by compensated sums, the angle reduced exactly (jk mod n)."""
    n = len(x)
    angles = [2 * math.pi * ((j * k) % n) / n for j in range(n)]
    return (math.fsum(v * math.cos(t) for v, t in zip(x, angles)),
            -math.fsum(v * math.sin(t) for v, t in zip(x, angles)))


U = 2.0**-53
# The accuracy every transform is held to: its result X^ of length n lies
# within BOUND u log2(n) ||X||_2 of the exact result X in the 2-norm, so each
# value does too. ||X||_2 is sqrt(n) ||x||_2 for the forward transform of x
# and ||x||_2 / sqrt(n) for the inverses (their 1/n). Measured over random
# and structured inputs of lengths 2 to 2^21: at most 2.2 (n = 3, inputs
# sought to maximise it), 0.8 from n = 16, 0.5 from n = 2^15.
BOUND = 4.0


def allowed(n, exact_norm):
    return BOUND * U * math.log2(n) * exact_norm


# Every length up to 1100 and longer odd ones whose largest prime factor lies
# either side of where the complex plan takes over from the real-to-complex
# one (101 * 103, 89 * 167, 3 * 67 * 163, 7 * 31 * 151; 3^5 * 101, 3^3 * 5 *
# 199): the half spectrum is the first half of the full one, bit for bit.
def test_half_spectrum_is_the_first_half_of_the_full_one():
    for n in list(range(1, 1101)) + [10403, 14863, 32763, 32767, 24543, 26865]:
        rnd = random.Random(n)
        x = C.array([rnd.uniform(-1, 1) for _ in range(n)])
        half, full = C.py_rfft_ndarray(x), C.py_fft_ndarray(x)
        if bitlist(half) != bitlist(full)[: 16 * (n // 2 + 1)]:
            pytest.fail(f"length {n}: {first_difference(half, full.tolist()[: n // 2 + 1], bits=True)}")


# Odd lengths with a large prime factor take the complex plan (1009, 3 * 307,
# 3 * 173), other odd ones the real-to-complex plan (101 * 103, 3 * 101,
# 3 * 163, 3 * 97), even ones too (2 * 1009, 1000, 30030).
@pytest.mark.parametrize("n", [1009, 921, 519, 10403, 303, 489, 291, 2018, 1000, 30030])
def test_half_spectrum_against_the_full_one_and_the_exact_transform(n):
    rnd = random.Random(n)
    x = [rnd.uniform(-1, 1) for _ in range(n)]
    half = C.py_rfft_ndarray(C.array(x))
    assert half.shape == (n // 2 + 1, 2)
    assert bitlist(half) == bitlist(C.py_fft_ndarray(C.array(x)))[: 16 * (n // 2 + 1)]
    if n % 3 == 0:  # a layout that is not row-major, whose row-major order is x
        assert bitlist(C.py_rfft_ndarray(C.array([x[i::3] for i in range(3)]).T)) == bitlist(half)
    # each sampled value within the bound of the whole spectrum
    tol = allowed(n, math.sqrt(n) * norm2(x))
    got = half.tolist()
    for k in sorted({0, 1, n // 2} | set(rnd.sample(range(n // 2 + 1), 12))):
        re, im = exact_bin(x, k)
        assert abs(got[k][0] - re) <= tol and abs(got[k][1] - im) <= tol, (k, got[k], (re, im))


def root_table(n):
    """cos and sin of 2 pi r / n for r < n."""
    return ([math.cos(2 * math.pi * r / n) for r in range(n)], [math.sin(2 * math.pi * r / n) for r in range(n)])


def exact_value(re, im, k, sign, table):
    """Value k of sum_j (re[j] + i im[j]) e^(sign 2 pi i jk/n) (im None: zeros), by exactly
    rounded sums of the products, the angle reduced exactly (jk mod n)."""
    n = len(re)
    cos, sin = table
    at = [(j * k) % n for j in range(n)]
    c = [cos[i] for i in at]
    s = [sign * sin[i] for i in at]
    if im is None:
        return complex(math.fsum(map(operator.mul, re, c)), math.fsum(map(operator.mul, re, s)))
    return complex(math.fsum(list(map(operator.mul, re, c)) + [-v for v in map(operator.mul, im, s)]),
                   math.fsum(list(map(operator.mul, re, s)) + list(map(operator.mul, im, c))))


def norm2(values):
    return math.sqrt(math.fsum(v * v for v in values))


# Lengths that are split into short transforms run on the pool, and a prime
# one that stays on the library's plan. 65536: the real transforms as complex
# ones of half the length (128 x 256), the complex ones 256 x 256; 66688 =
# 128 * 521, a large prime factor: halves 64 x 521, complex 128 x 521; 33865
# = 65 * 521, odd: the real transforms as complex ones of that length (the
# inverse from a half spectrum too, of odd length); 32771: prime.
@pytest.mark.parametrize("n, rows", [(65536, 2), (66688, 2), (33865, 5), (32771, None)])
def test_large_lengths_against_exact_values(n, rows):
    # each sampled value within the bound of the whole result, as a complex
    # difference
    rnd = random.Random(n)
    table = root_table(n)
    ks = sorted({0, 1, n // 2, n - 1} | set(rnd.sample(range(n), 3)))

    x = [rnd.uniform(-1, 1) for _ in range(n)]
    full = C.py_fft_ndarray(C.array(x))
    assert bitlist(C.py_rfft_ndarray(C.array(x))) == bitlist(full)[: 16 * (n // 2 + 1)]
    if rows:  # a layout that is not row-major, whose row-major order is x
        assert bitlist(C.py_fft_ndarray(C.array([x[i::rows] for i in range(rows)]).T)) == bitlist(full)
    got = full.tolist()
    tol = allowed(n, math.sqrt(n) * norm2(x))
    for k in ks:
        assert abs(complex(*got[k]) - exact_value(x, None, k, -1, table)) <= tol, k

    re = [rnd.uniform(-1, 1) for _ in range(n)]
    im = [rnd.uniform(-1, 1) for _ in range(n)]
    z = C.array([[a, b] for a, b in zip(re, im)])
    tol = allowed(n, norm2(re + im) / math.sqrt(n))
    got = C.py_ifft_ndarray(z).tolist()
    cut = C.py_irfft_ndarray(z, n).tolist()  # n < 2n - 2: the real parts of the same inverse
    for k in ks:
        want = exact_value(re, im, k, +1, table) / n
        assert abs(complex(*got[k]) - want) <= tol, k
        assert abs(cut[k] - want.real) <= tol, k

    # from the first n // 2 + 1 values: the inverse of their Hermitian extension
    m = n // 2 + 1
    Fr = [re[k] if k < m else re[n - k] for k in range(n)]
    Fi = [im[k] if k < m else -im[n - k] for k in range(n)]
    got = C.py_irfft_ndarray(C.array([[a, b] for a, b in zip(re[:m], im[:m])]), n).tolist()
    tol = allowed(n, norm2(Fr + Fi) / math.sqrt(n))
    for k in ks:
        assert abs(got[k] - exact_value(Fr, Fi, k, +1, table).real / n) <= tol, k


def periodic(pattern, spectrum):
    """A pattern of period p repeated over the length n (p dividing n), and
    its exact spectrum as a flat [re, im, ...] list: (n / p) P[m] at k = m n / p,
    P being the pattern's own transform, zeros elsewhere."""
    def make(n):
        step = n // len(pattern)
        want = [0.0] * (2 * n)
        for m, v in enumerate(spectrum):
            want[2 * m * step] = step * complex(v).real
            want[2 * m * step + 1] = step * complex(v).imag
        return pattern * step, want
    return len(pattern), make


def impulse(t, q, spectrum):
    """1 at j0 = t n / q (q dividing n), zeros elsewhere; its spectrum
    e^(-2 pi i j0 k / n) has period q, one period given."""
    def make(n):
        x = [0.0] * n
        x[t * n // q] = 1.0
        return x, [part for v in spectrum for part in (complex(v).real, complex(v).imag)] * (n // q)
    return q, make


# Real inputs whose spectra are exact in floating point.
EXACT_SPECTRA = {
    "constant": periodic([1.0], [1]),
    "0/1 of period 2": periodic([1.0, 0.0], [1, 1]),
    "0/1 of period 3": periodic([0.0, 1.0, 1.0], [2, -1, -1]),
    "0/1 of period 4": periodic([0.0, 1.0, 1.0, 0.0], [2, -1 - 1j, 0, -1 + 1j]),
    "cos at n/3": periodic([1.0, -0.5, -0.5], [0, 1.5, 1.5]),
    "cos at n/4": periodic([1.0, 0.0, -1.0, 0.0], [0, 2, 0, 2]),
    "cos at n/6": periodic([1.0, 0.5, -0.5, -1.0, -0.5, 0.5], [0, 3, 0, 0, 0, 3]),
    "impulse at 0": impulse(0, 1, [1]),
    "impulse at n/2": impulse(1, 2, [1, -1]),
    "impulse at 3n/4": impulse(3, 4, [1, 1j, -1, -1j]),
}


# Unsplit: 32766 = 2 * 3 * 43 * 127 and 2 (10^6 + 3) real-to-complex, 3 *
# 1009, 32771 and 10^6 + 3 the complex plan. Split: 196608 = 3 * 2^16 and
# 2 * 10^6 as complex transforms of half the length, 99999 = 9 * 41 * 271 and
# 999999 = 27 * 7 * 11 * 13 * 37 as complex ones of their own length.
@pytest.mark.parametrize("n, case", [
    (n, case) for n, cases in [
        (32766, ["constant", "0/1 of period 2", "0/1 of period 3", "cos at n/3", "cos at n/6", "impulse at n/2"]),
        (3027, ["constant", "0/1 of period 3", "cos at n/3"]),
        (32771, ["constant", "impulse at 0"]),
        (196608, ["0/1 of period 3", "0/1 of period 4", "cos at n/4", "cos at n/6", "impulse at 3n/4"]),
        (99999, ["constant", "0/1 of period 3", "cos at n/3", "impulse at 0"]),
        (1000003, ["constant"]),
        (2000006, ["0/1 of period 2"]),
        (2000000, ["0/1 of period 4"]),
        (999999, ["cos at n/3"]),
    ] for case in cases
])
def test_exact_spectra_within_the_bound(n, case):
    period, make = EXACT_SPECTRA[case]
    assert n % period == 0
    x, want = make(n)
    a = C.array(x)
    full = C.py_fft_ndarray(a)
    assert math.dist(full.ravel().tolist(), want) <= allowed(n, math.sqrt(n) * norm2(x))
    half = C.py_rfft_ndarray(a).ravel().tolist()
    assert math.dist(half, want[: len(half)]) <= allowed(n, math.sqrt(n) * norm2(x))


def quarter_turn_cos(r, n):
    """cos(2 pi r / n) within 3u: the angle reduced exactly to q quarter turns
    and phi = (pi / 2)(s / n), 4r = qn + s, |phi| <= pi / 4, whose cosine or
    sine the quarter turns only swap and negate. phi is within 2.4u of its
    value relatively (three roundings), 1.9u absolutely, and the C library's
    cosine and sine within 1 ulp (at most u here): 1.9u + u in all."""
    q, s = divmod(4 * r, n)
    if 2 * s > n:
        q, s = q + 1, s - n
    phi = s / n * (math.pi / 2)
    return [math.cos(phi), -math.sin(phi), -math.cos(phi), math.sin(phi)][q % 4]


# A pure tone x[j] = cos(2 pi k j / n) has X[k] = X[n - k] = n / 2 and zeros
# elsewhere, but its samples are rounded: the exact transform of the rounded
# samples (the bound's X) lies within ||DFT(d)||_2 = sqrt(n) ||d||_2 <= 3u n of
# the tone's spectrum, d being their rounding errors. Lengths: prime (the
# complex plan), odd and split, even and split.
@pytest.mark.parametrize("n, k", [(1000003, 77777), (32771, 1), (33865, 12345), (1048576, 3)])
def test_pure_tone_within_the_bound(n, k):
    x = [quarter_turn_cos(k * j % n, n) for j in range(n)]
    want = [0.0] * (2 * n)
    want[2 * k] = want[2 * (n - k)] = n / 2
    got = C.py_fft_ndarray(C.array(x)).ravel().tolist()
    assert math.dist(got, want) <= allowed(n, math.sqrt(n) * norm2(x)) + 3 * U * n


# Complex inverses whose results are exact in floating point, each within the
# bound relative to that result: of a constant spectrum an impulse, of m at
# k = 0 a constant, of m at m / 2 the signs (-1)^j, of the 0/1 spectrum of
# period 2 the halves at 0 and m / 2. Unsplit: 32766, 10^6 + 3 (prime);
# split: 65536.
@pytest.mark.parametrize("m", [32766, 65536, 1000003])
def test_exact_inverses_within_the_bound(m):
    cases = [([1.0, 0.0] * m, [1.0, 0.0] + [0.0] * (2 * m - 2)),
             ([float(m), 0.0] + [0.0] * (2 * m - 2), [1.0, 0.0] * m)]
    if m % 2 == 0:
        spike = [0.0] * (2 * m)
        spike[m] = float(m)
        halves = [0.0] * (2 * m)
        halves[0] = halves[m] = 0.5
        cases += [(spike, [1.0, 0.0, -1.0, 0.0] * (m // 2)), ([1.0, 0.0, 0.0, 0.0] * (m // 2), halves)]
    for z, want in cases:
        got = C.py_ifft_ndarray(C.array(z)).ravel().tolist()
        assert math.dist(got, want) <= allowed(m, norm2(want)), want[:4]


# The same for the real inverse of a half spectrum: of a constant one an
# impulse, of [N, 0, ...] a constant, of N / 2 at N / 4 the cosine at a
# quarter of N. Unsplit: 32766, 10^6 + 3; split: 99999 (odd, as a complex
# inverse of its length), 2 * 10^6 (as one of half its length).
@pytest.mark.parametrize("N", [32766, 99999, 1000003, 2000000])
def test_exact_real_inverses_within_the_bound(N):
    m = N // 2 + 1
    cases = [([1.0, 0.0] * m, [1.0] + [0.0] * (N - 1)),
             ([float(N), 0.0] + [0.0] * (2 * m - 2), [1.0] * N)]
    if N % 4 == 0:
        quarter = [0.0] * (2 * m)
        quarter[N // 2] = N / 2
        cases.append((quarter, [1.0, 0.0, -1.0, 0.0] * (N // 4)))
    for z, want in cases:
        got = C.py_irfft_ndarray(C.array(z), N).tolist()
        assert math.dist(got, want) <= allowed(N, norm2(want)), want[:4]


def test_truncated_irfft_keeps_imaginary_parts_of_first_value():
    # n < 2m - 2: the full complex inverse of the cut spectrum
    z = [complex(1.0, 2.0), complex(0.5, -1.0), complex(-3.0, 0.25), complex(2.0, 2.0), complex(0.0, 1.0)]
    flat = [t for v in z for t in (v.real, v.imag)]
    for n in (2, 3, 4, 5, 6, 7):
        spectrum = [z[k] if k < 5 else z[n - k].conjugate() for k in range(n)]
        want = [v.real * (1.0 / n) for v in dft(spectrum, +1)]
        close(C.py_irfft_ndarray(C.array(flat), n).tolist(), want, 1e-13)


def test_any_layout_reads_row_major_order():
    rnd = random.Random(3)
    rows = [[rnd.uniform(-1, 1) for _ in range(6)] for _ in range(5)]
    m = C.array(rows)
    t = m.T  # not row-major
    flat_t = [rows[i][j] for j in range(6) for i in range(5)]
    for fn in (C.py_fft_ndarray, C.py_rfft_ndarray, C.py_ifft_ndarray):
        assert fn(t).tolist() == fn(C.array(flat_t)).tolist()
    for n in (None, 3, 40):
        assert C.py_irfft_ndarray(t, n).tolist() == C.py_irfft_ndarray(C.array(flat_t), n).tolist()
    # 303 = 3 * 101 values: the full spectrum of an odd length with a large
    # prime factor takes the complex route
    big = [[rnd.uniform(-1, 1) for _ in range(3)] for _ in range(101)]
    flat_big = [big[i][j] for j in range(3) for i in range(101)]
    assert C.py_fft_ndarray(C.array(big).T).tolist() == C.py_fft_ndarray(C.array(flat_big)).tolist()
    close(C.py_fft_ndarray(C.array(big).T).tolist(), pairs(dft(flat_big, -1)), 1e-10 * 303)
    # an odd count: the complex inverses read the first L - 1 elements
    odd = C.array([rows[i][:3] for i in range(5)]).T
    flat_odd = [rows[i][j] for j in range(3) for i in range(5)]
    assert C.py_ifft_ndarray(odd).tolist() == C.py_ifft_ndarray(C.array(flat_odd)).tolist()
    for n in (None, 3, 40):
        assert C.py_irfft_ndarray(odd, n).tolist() == C.py_irfft_ndarray(C.array(flat_odd), n).tolist()
    one_col = C.array([[v] for v in flat_t[:7]]).T  # (1, 7): row-major
    assert C.py_fft_ndarray(one_col).tolist() == C.py_fft_ndarray(C.array(flat_t[:7])).tolist()


def test_nan_and_inf_pass_through():
    got = C.py_fft_ndarray(C.array([1.0, float("nan"), 2.0])).tolist()
    # X[0] is the plain sum: its imaginary part adds zeros only
    assert len(got) == 3 and math.isnan(got[0][0]) and got[0][1] == 0.0
    assert all(math.isnan(v) for row in got[1:] for v in row)
    got = C.py_rfft_ndarray(C.array([float("inf"), 0.0, 0.0, 0.0])).tolist()
    assert len(got) == 3 and all(v[0] == math.inf for v in got)


def bitlist(arr):
    return struct.pack(f"<{arr.size}d", *[v for row in arr.tolist() for v in (row if isinstance(row, list) else [row])])


def run_mix(lengths):
    out = []
    for n in lengths:
        x = C.array([math.sin(0.37 * j + n) for j in range(n)])
        out.append(bitlist(C.py_fft_ndarray(x)))
        out.append(bitlist(C.py_rfft_ndarray(x)))
        out.append(bitlist(C.py_ifft_ndarray(x)))
        out.append(bitlist(C.py_irfft_ndarray(x, None)))
        out.append(bitlist(C.py_irfft_ndarray(x, n // 3)))
    return out


def test_threads_agree_with_a_sequential_run():
    # more distinct lengths than a planner keeps, in a different order per
    # thread; the last two have transforms split into short ones on the pool
    lengths = list(range(2, 90)) + [97, 128, 210, 255, 256, 1000, 1009, 4096, 33865, 65536]
    expected = dict(zip(lengths, [run_mix([n]) for n in lengths]))
    results = {}
    errors = []

    def work(tid):
        try:
            order = lengths[:]
            random.Random(tid).shuffle(order)
            for _ in range(2):
                for n in order:
                    if run_mix([n]) != expected[n]:
                        results[tid] = n
                        return
            results[tid] = None
        except BaseException as exc:  # pragma: no cover - reported below
            errors.append(exc)

    threads = [threading.Thread(target=work, args=(t,)) for t in range(8)]
    for t in threads:
        t.start()
    for t in threads:
        t.join()
    assert not errors
    assert results == {t: None for t in range(8)}


def test_borrow_while_written():
    from conftest import during_write

    a = C.array([1.0, 2.0, 3.0, 4.0])
    for fn in (C.py_fft_ndarray, C.py_ifft_ndarray, C.py_rfft_ndarray, lambda v: C.py_irfft_ndarray(v, -1)):
        err = during_write(a, lambda: fn(a), value=1.0)
        assert isinstance(err, RuntimeError) and str(err) == "Already mutably borrowed"
        assert err.__notes__ == ["while processing 'a'"]
    # the borrows were released on every path
    close(C.py_fft_ndarray(a).tolist(), [[4.0, 0.0], [0.0, 0.0], [0.0, 0.0], [0.0, 0.0]], 1e-15)
    with pytest.raises(OverflowError):
        C.py_irfft_ndarray(a, -1)
    a.fill(2.0)


def test_transform_runs_without_the_interpreter_lock():
    # With a very long switch interval the lock only changes hands when a
    # thread lets go of it: the main thread can run while the worker is still
    # inside the transform only if the transform released the lock.
    x = C.ones(999983)
    assert runs_without_the_lock(lambda: C.py_rfft_ndarray(x))
