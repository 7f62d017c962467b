import math
import random

import pytest

import trevask._core as C
from conftest import bits, from_bits, same

nan = float("nan")
inf = float("inf")


def int_power(x, e):
    u = abs(e)
    r = x if u & 1 else 1.0
    while u >> 1:
        u >>= 1
        x = x * x
        if u & 1:
            r = r * x
    return 1.0 / r if e < 0 else r


def ref_polyval(c, x):
    n = len(c)
    y = 0.0
    for k, ck in enumerate(c):
        y = y + ck * int_power(x, n - 1 - k)
    return y


def ref_roots_qr(c):
    n = len(c) - 1
    A = [[0.0] * n for _ in range(n)]
    for j in range(n - 1):
        A[j + 1][j] = 1.0
    for r in range(n):
        A[r][n - 1] = (-c[n - r]) / c[0]
    for _ in range(200):
        Q = [[0.0] * n for _ in range(n)]
        R = [[0.0] * n for _ in range(n)]
        for k in range(n):
            v = [A[i][k] for i in range(n)]
            for l in range(k):
                r = Q[0][l] * v[0]
                for i in range(1, n):
                    r = r + Q[i][l] * v[i]
                R[l][k] = r
                v = [v[i] - r * Q[i][l] for i in range(n)]
            s = -0.0
            for vi in v:
                s = s + vi * vi
            norm = math.sqrt(s)
            R[k][k] = norm
            if norm > 1e-15:
                for i in range(n):
                    Q[i][k] = v[i] / norm
        new = [[0.0] * n for _ in range(n)]
        for i in range(n):
            for j in range(n):
                s = 0.0
                for m in range(n):
                    s = s + R[i][m] * Q[m][j]
                new[i][j] = s
        A = new
    return [A[i][i] for i in range(n)]


def ref_polyfit(x, y, deg):
    P = deg + 1
    V = [[int_power(xi, deg - j) for j in range(P)] for xi in x]
    G = [[0.0] * P for _ in range(P)]
    for k in range(P):
        for l in range(P):
            s = 0.0
            for row in V:
                s = s + row[k] * row[l]
            G[k][l] = s
    h = [0.0] * P
    for k in range(P):
        s = 0.0
        for i in range(min(len(x), len(y))):
            s = s + V[i][k] * y[i]
        h[k] = s
    M = [G[i] + [h[i]] for i in range(P)]
    for col in range(P):
        best = col
        for r in range(col + 1, P):
            if abs(M[r][col]) > abs(M[best][col]):
                best = r
        M[col], M[best] = M[best], M[col]
        if abs(M[col][col]) < 1e-15:
            continue
        for r in range(P):
            if r != col and M[r][col] != 0.0:
                f = M[r][col] / M[col][col]
                for j in range(col, P + 1):
                    M[r][j] = M[r][j] - f * M[col][j]
    a = [0.0] * P
    for i in range(P - 1, -1, -1):
        s = M[i][P]
        for j in range(i + 1, P):
            s = s - M[i][j] * a[j]
        a[i] = s / M[i][i] if abs(M[i][i]) > 1e-15 else 0.0
    return a


def arr(*v):
    return C.array([float(t) for t in v])


def test_functions_exist_with_signatures():
    sigs = {
        "polyval_zq": "(coef, x)",
        "polyder_zq": "(coef, m=1)",
        "polyint_zq": "(coef, m=1, k=0.0)",
        "polyroots_zq": "(coef)",
        "polyfit_zq": "(x, y, deg)",
        "polyadd": "(a, b)",
        "polysub": "(a, b)",
        "polymul": "(a, b)",
    }
    for name, sig in sigs.items():
        f = getattr(C, name)
        assert f.__text_signature__ == sig
        assert f.__doc__ is None
        assert name in C.__all__


# ---------------------------------------------------------------------------
# Evaluation


def test_polyval_cases():
    assert C.polyval_zq(arr(1, 2, 3), C.array(2.0)).item() == 11.0
    r = C.polyval_zq(arr(1, 2, 3), C.array([[0.0, 1.0], [2.0, -1.0]]))
    assert r.shape == (2, 2) and r.tolist() == [[3.0, 6.0], [11.0, 2.0]]
    assert C.polyval_zq(arr(5), C.array(nan)).item() == 5.0
    assert math.isnan(C.polyval_zq(arr(0, 1), C.array(inf)).item())
    assert C.polyval_zq(C.array([]), C.ones((2, 3))).tolist() == [[0.0] * 3] * 2
    assert C.polyval_zq(arr(1, 2), C.array([])).shape == (0,)
    assert C.polyval_zq(arr(1, 2), C.zeros((2, 0))).shape == (2, 0)
    # a sum of no terms and a sum of zeros both start from +0.0
    assert bits(C.polyval_zq(arr(-0.0), C.array(1.0)).item()) == bits(0.0)


def test_polyval_matches_reference_bits():
    rnd = random.Random(5)
    xs = [rnd.uniform(-3, 3) for _ in range(700)] + [0.0, -0.0, nan, inf, -inf, 1e200, -1e-200]
    for deg in (0, 1, 2, 7, 10, 33):
        c = [rnd.uniform(-2, 2) for _ in range(deg + 1)]
        got = C.polyval_zq(C.array(c), C.array(xs)).tolist()
        assert same(got, [ref_polyval(c, x) for x in xs])


def test_polyval_reads_any_layout():
    x = C.array([[0.5, 1.5, -2.0], [3.0, -0.25, 7.0]])
    c = C.array([[1.0, -2.0], [0.5, 3.0]])  # taken flat: 1, -2, 0.5, 3
    got = C.polyval_zq(c.T, x.T)
    assert got.shape == (3, 2)
    flat_c = [1.0, 0.5, -2.0, 3.0]  # row-major order of c.T
    want = [[ref_polyval(flat_c, v) for v in row] for row in x.T.tolist()]
    assert got.tolist() == want


# ---------------------------------------------------------------------------
# Derivative and integral


@pytest.mark.parametrize(
    "coef, m, want",
    [
        ([3, 2, 1], 1, [6.0, 2.0]),
        ([3, 2, 1], 2, [6.0]),
        ([3, 2, 1], 3, [0.0]),
        ([3, 2, 1], 5, [0.0]),
        ([7], 1, [0.0]),
        ([nan], 1, [0.0]),
        ([1, 1, 1, 1, 1], 2, [12.0, 6.0, 2.0]),
        ([1, 2], 2**63, [0.0]),
        ([], 1, []),
        ([], 0, []),
    ],
)
def test_polyder(coef, m, want):
    assert C.polyder_zq(C.array([float(v) for v in coef]), m=m).tolist() == want


def test_polyder_defaults_and_flattening():
    assert C.polyder_zq(arr(3, 2, 1)).tolist() == [6.0, 2.0]
    c = C.array([[1.0, 2.0], [3.0, 4.0]])
    assert C.polyder_zq(c, 0).tolist() == [1.0, 2.0, 3.0, 4.0]
    assert C.polyder_zq(c.T, 0).tolist() == [1.0, 3.0, 2.0, 4.0]
    assert C.polyder_zq(c.T, 1).tolist() == [3.0, 6.0, 2.0]


def test_polyint():
    assert C.polyint_zq(arr(6, 2)).tolist() == [3.0, 2.0, 0.0]
    r = C.polyint_zq(arr(6, 2), m=2, k=1.5).tolist()
    assert r == [(3.0 / 3), (2.0 / 2), 1.5 / 1, 1.5]
    assert r[-2:] == [1.5, 1.5]
    assert C.polyint_zq(C.array([]), k=4).tolist() == [4.0]
    assert C.polyint_zq(C.array([]), m=3, k=2).tolist() == [1.0, 2.0, 2.0]
    assert C.polyint_zq(C.array([[1.0, 2.0]]), m=0).tolist() == [1.0, 2.0]
    assert C.polyint_zq(arr(1), k=True).tolist() == [1.0, 1.0]


@pytest.mark.parametrize("fn", [C.polyder_zq, C.polyint_zq])
def test_count_errors(fn):
    with pytest.raises(OverflowError) as e:
        fn(arr(1), m=-1)
    assert e.value.__notes__ == ["while processing 'm'"]
    with pytest.raises(TypeError) as e:
        fn(arr(1), 1.0)
    assert e.value.__notes__ == ["while processing 'm'"]
    with pytest.raises(TypeError) as e:
        fn([1.0])
    assert str(e.value) == "'list' object is not an instance of 'ndarray'"
    assert e.value.__notes__ == ["while processing 'coef'"]


def test_polyint_errors():
    with pytest.raises(TypeError) as e:
        C.polyint_zq(arr(1), 1, "x")
    assert e.value.__notes__ == ["while processing 'k'"]
    with pytest.raises(MemoryError):
        C.polyint_zq(arr(1, 2), m=2**63)


# ---------------------------------------------------------------------------
# Sum, difference, product


@pytest.mark.parametrize(
    "fn, a, b, want",
    [
        (C.polyadd, [1, 2], [1, 2, 3], [1.0, 3.0, 5.0]),
        (C.polysub, [1, 2], [1, 2, 3], [-1.0, -1.0, -1.0]),
        (C.polysub, [1, 2, 3], [1], [1.0, 2.0, 2.0]),
        (C.polyadd, [], [], []),
        (C.polysub, [], [4], [-4.0]),
        (C.polymul, [1, 1], [1, -1], [1.0, 0.0, -1.0]),
        (C.polymul, [1, 2, 3], [2], [2.0, 4.0, 6.0]),
        (C.polymul, [], [1, 2, 3], [0.0, 0.0]),
        (C.polymul, [1, 2], [], [0.0]),
        (C.polymul, [], [], []),
    ],
)
def test_arithmetic(fn, a, b, want):
    assert fn(C.array([float(v) for v in a]), C.array([float(v) for v in b])).tolist() == want


P, Q = from_bits(0x7FF8000000000001), from_bits(0xFFF8000000000002)  # two NaNs told apart by their bits


@pytest.mark.parametrize("n", [1, 2, 3, 4, 5, 8, 9, 17])
def test_arithmetic_passes_on_the_first_polynomials_nan(n):
    # where NaNs meet, a's passes on in a sum; in a product the accumulator's,
    # then a[i]'s (every position, vector lanes and the remainder alike)
    assert bits(C.polyadd(C.full(n, P), C.full(n, Q))) == [bits(P)] * n
    assert bits(C.polyadd(C.full(n, Q), C.full(n + 1, P))) == [bits(P)] + [bits(Q)] * n
    assert bits(C.polymul(C.full(n, P), C.full(n, Q))) == [bits(P)] * (2 * n - 1)
    # row 0 leaves b's values (Q at odd positions); row 1 adds P * b[j], where
    # an accumulated Q stays and elsewhere P passes on
    b = [Q if j % 2 else 1.0 for j in range(n + 1)]
    want = [1.0] + [Q if (j + 1) % 2 and j < n else P for j in range(n + 1)]
    assert bits(C.polymul(C.array([1.0, P]), C.array(b))) == bits(want)


def test_arithmetic_signed_zero_and_layout():
    r = C.polyadd(arr(-0.0, 1), arr(1)).tolist()
    assert same(r, [0.0, 2.0])
    assert same(C.polysub(arr(-0.0), arr(0.0)).tolist(), [0.0])
    assert same(C.polymul(arr(-1.0), arr(0.0)).tolist(), [0.0])
    m = C.array([[1.0, 2.0], [3.0, 4.0]])
    assert C.polyadd(m.T, m).tolist() == [2.0, 5.0, 5.0, 8.0]
    assert C.polymul(m, m).tolist() == [1.0, 4.0, 10.0, 20.0, 25.0, 24.0, 16.0]
    with pytest.raises(TypeError) as e:
        C.polymul(m, None)
    assert str(e.value) == "'None' is not an instance of 'ndarray'"
    assert e.value.__notes__ == ["while processing 'b'"]


# ---------------------------------------------------------------------------
# Roots


@pytest.mark.parametrize(
    "coef, want",
    [
        ([5], []),
        ([], []),
        ([2, -4], [2.0]),
        ([1, -3, 2], [2.0, 1.0]),
        ([1, 0, 1], [-0.0, 1.0]),
        ([-1, 0, -1], [0.0, -1.0]),
        ([1, 2, 5], [-1.0, 2.0]),
        ([1, 0, 0, -1], [0.0, 0.0, 0.0]),
    ],
)
def test_roots_exact(coef, want):
    got = C.polyroots_zq(C.array([float(v) for v in coef]))
    assert got.shape == (len(want),)
    assert same(got.tolist(), want)


def test_roots_cubic_and_leading_zero():
    got = C.polyroots_zq(arr(1, -6, 11, -6)).tolist()
    assert len(got) == 3 and all(abs(g - w) < 1e-12 for g, w in zip(got, [3.0, 2.0, 1.0]))
    got = C.polyroots_zq(arr(0, 1, 2)).tolist()
    assert len(got) == 2 and not all(math.isfinite(v) for v in got)
    got = C.polyroots_zq(arr(0, 1, 2, 3)).tolist()
    assert len(got) == 3 and not all(math.isfinite(v) for v in got)
    # a NaN discriminant takes the complex branch
    got = C.polyroots_zq(arr(1, nan, 1)).tolist()
    assert len(got) == 2 and all(math.isnan(v) for v in got)


@pytest.mark.parametrize(
    "coef",
    [
        [1.0, -10.0, 35.0, -50.0, 24.0],
        [2.0, 1.0, -3.0, 0.5, 4.0, -1.0],
        [1.0, 0.0, 1.0, 0.0],  # a complex pair: the diagonal does not converge
        [1.0, 2.0, inf, 1.0],
        [1.0, 0.0, 0.0, 0.0],  # a zero column: its column of Q stays zero
        [2.0, 0.0, nan, 0.0, 1.0],
        [0.5, -1.25, 3.0, 0.75, -2.0, 1.5, 0.25, -0.125, 1.0],
    ],
)
def test_roots_qr_matches_reference_bits(coef):
    got = C.polyroots_zq(C.array(coef)).tolist()
    assert same(got, ref_roots_qr(coef))


# ---------------------------------------------------------------------------
# Fit


def test_polyfit_cases():
    got = C.polyfit_zq(arr(0, 1, 2), arr(1, 3, 5), 1).tolist()
    assert len(got) == 2 and all(abs(g - w) < 1e-12 for g, w in zip(got, [2.0, 1.0]))
    assert C.polyfit_zq(C.array([]), C.array([]), 2).tolist() == [0.0, 0.0, 0.0]
    # extra y values are ignored; a shorter y still uses every x in G
    base = C.polyfit_zq(arr(0, 1, 2), arr(1, 3, 5), 1).tolist()
    assert same(C.polyfit_zq(arr(0, 1, 2), arr(1, 3, 5, 100), 1).tolist(), base)
    x, y = [0.0, 1.0, 2.0, 3.0], [1.0, 3.0]
    assert same(C.polyfit_zq(C.array(x), C.array(y), 1).tolist(), ref_polyfit(x, y, 1))
    # a singular system: the skipped column's coefficient is 0.0
    assert C.polyfit_zq(arr(1, 1, 1), arr(2, 2, 2), 1).tolist() == [2.0, 0.0]
    assert C.polyfit_zq(arr(3), arr(4), 0).tolist() == [4.0]
    # a pivot of exactly 1e-15 (G[0][0] = e*e + e2*e2) is not below the tolerance,
    # so it reduces the other row, but not above it: its coefficient is 0.0
    e = 2.2360679774997898e-08
    x = [e, -(e - math.ulp(e))]
    assert 0.0 + x[0] * x[0] + x[1] * x[1] == 1e-15
    got = C.polyfit_zq(C.array(x), arr(5e7, -5e7), 1).tolist()
    assert same(got, ref_polyfit(x, [5e7, -5e7], 1))
    assert got[0] == 0.0 and got[1] != 0.0  # a skipped column would leave 0.0 here


@pytest.mark.parametrize("n, deg", [(7, 2), (50, 4), (1000, 5), (300, 9)])
def test_polyfit_matches_reference_bits(n, deg):
    rnd = random.Random(n * 31 + deg)
    x = [rnd.uniform(-2, 2) for _ in range(n)]
    y = [rnd.uniform(-5, 5) for _ in range(n)]
    assert same(C.polyfit_zq(C.array(x), C.array(y), deg).tolist(), ref_polyfit(x, y, deg))


def test_polyfit_nan_and_layout():
    x, y = [0.0, nan, 2.0, 3.0], [1.0, 2.0, 3.0, 4.0]
    assert same(C.polyfit_zq(C.array(x), C.array(y), 2).tolist(), ref_polyfit(x, y, 2))
    xs = C.array([[0.0, 1.0], [2.0, 3.0]])
    ys = C.array([[1.0, 2.0], [4.0, 9.0]])
    want = ref_polyfit([0.0, 2.0, 1.0, 3.0], [1.0, 4.0, 2.0, 9.0], 2)
    assert same(C.polyfit_zq(xs.T, ys.T, 2).tolist(), want)


def test_polyfit_errors():
    with pytest.raises(OverflowError) as e:
        C.polyfit_zq(arr(1), arr(1), 2**31)
    assert str(e.value) == "out of range integral type conversion attempted"
    assert e.value.__notes__ == ["while processing 'deg'"]
    with pytest.raises(OverflowError) as e:
        C.polyfit_zq(arr(1), arr(1), -1)
    assert e.value.__notes__ == ["while processing 'deg'"]
    with pytest.raises(MemoryError):
        C.polyfit_zq(arr(1), arr(1), 2**31 - 1)
    with pytest.raises(TypeError) as e:
        C.polyfit_zq(arr(1), 1.0, 1)
    assert e.value.__notes__ == ["while processing 'y'"]
    with pytest.raises(TypeError) as e:
        C.polyfit_zq(arr(1), arr(1))
    assert str(e.value) == "polyfit_zq() missing 1 required positional argument: 'deg'"


def test_borrow_while_written():
    from conftest import during_write

    a = arr(1, 2, 3)
    for fn in (
        lambda: C.polyval_zq(a, a),
        lambda: C.polyder_zq(a),
        lambda: C.polyint_zq(a),
        lambda: C.polyadd(a, a),
        lambda: C.polysub(a, a),
        lambda: C.polymul(a, a),
        lambda: C.polyroots_zq(a),
        lambda: C.polyfit_zq(a, a, 1),
    ):
        err = during_write(a, fn, value=1.0)
        assert isinstance(err, RuntimeError) and str(err) == "Already mutably borrowed"
    assert C.polyval_zq(a, a).tolist() == [3.0, 3.0, 3.0]
    a.fill(0.0)


@pytest.mark.parametrize(
    "call",
    [
        "c.polyint_zq(c.ones(3), 10**6)",  # 10**6 passes, about 5 * 10**11 divisions
        "c.polyder_zq(c.ones(10**6), 10**6 - 1)",
        "c.polyfit_zq(c.linspace(0, 1, 1000), c.linspace(0, 1, 1000), 4000)",
    ],
)
def test_passes_growing_with_an_argument_can_be_interrupted(call):
    from conftest import interrupted

    assert interrupted(call) == ("interrupted\n[0.5, 1.0, 0.0]\n", 0)
