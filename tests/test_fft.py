import cmath
import math
import operator
import random
import struct
import threading

import pytest

import trevask._core as C
from conftest import runs_without_the_lock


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


# Lengths with a large prime factor: odd ones with a factor above 300 (1009,
# 3 * 307) take the complex plan for the half spectrum and the full one, odd
# ones with a factor between 100 and 300 (101 * 103, 3 * 101) only for the
# full one; even ones (2 * 1009) and the smooth 3 * 97, 1000 and 30030 neither.
@pytest.mark.parametrize("n, same_plan", [
    (1009, True), (921, True), (2018, True), (10403, False), (303, False), (291, True), (1000, True),
    (30030, True),
])
def test_half_spectrum_against_the_full_one_and_the_exact_transform(n, same_plan):
    rnd = random.Random(n)
    x = [rnd.uniform(-1, 1) for _ in range(n)]
    half = C.py_rfft_ndarray(C.array(x))
    assert half.shape == (n // 2 + 1, 2)
    # the same plan gives the first half of the full spectrum, bit for bit
    if same_plan:
        assert bitlist(half) == bitlist(C.py_fft_ndarray(C.array(x)))[: 16 * (n // 2 + 1)]
    if n % 3 == 0:  # a layout that is not row-major, whose row-major order is x
        assert bitlist(C.py_rfft_ndarray(C.array([x[i::3] for i in range(3)]).T)) == bitlist(half)
    # within rounding of the exact transform: each sampled value within
    # 16 u log2(n) ||x||_2 (u = 2^-53), the size of an FFT's rounding error
    tol = 16 * 2.0**-53 * math.log2(n) * math.sqrt(math.fsum(v * v for v in x))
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
    # each sampled value within 16 u log2(n) ||input||_2 (u = 2^-53) of the
    # exact one, as a complex difference; the inverses 1/n of that
    rnd = random.Random(n)
    table = root_table(n)
    bound = 16 * 2.0**-53 * math.log2(n)
    ks = sorted({0, 1, n // 2, n - 1} | set(rnd.sample(range(n), 3)))

    x = [rnd.uniform(-1, 1) for _ in range(n)]
    full = C.py_fft_ndarray(C.array(x))
    assert bitlist(C.py_rfft_ndarray(C.array(x))) == bitlist(full)[: 16 * (n // 2 + 1)]
    if rows:  # a layout that is not row-major, whose row-major order is x
        assert bitlist(C.py_fft_ndarray(C.array([x[i::rows] for i in range(rows)]).T)) == bitlist(full)
    got = full.tolist()
    for k in ks:
        assert abs(complex(*got[k]) - exact_value(x, None, k, -1, table)) <= bound * norm2(x), k

    re = [rnd.uniform(-1, 1) for _ in range(n)]
    im = [rnd.uniform(-1, 1) for _ in range(n)]
    z = C.array([[a, b] for a, b in zip(re, im)])
    tol = bound * norm2(re + im) / n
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
    tol = bound * norm2(Fr + Fi) / n
    for k in ks:
        assert abs(got[k] - exact_value(Fr, Fi, k, +1, table).real / n) <= tol, k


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
