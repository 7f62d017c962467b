import math
import random

import pytest

import trevask._core as C
from conftest import bits, interrupted

L = C.linalg
nan = float("nan")
inf = float("inf")


def matrices(seed, n, count=20, sym=False):
    rng = random.Random(seed)
    out = []
    for _ in range(count):
        a = [[rng.uniform(-3, 3) for _ in range(n)] for _ in range(n)]
        if sym:
            a = [[a[i][j] if i <= j else a[j][i] for j in range(n)] for i in range(n)]
        out.append(a)
    return out


# --- references of the closed forms (Python floats: each operation rounded on its own) ---

def ref_det(a):
    if len(a) == 2:
        return a[0][0] * a[1][1] - a[0][1] * a[1][0]
    return (a[0][0] * (a[1][1] * a[2][2] - a[1][2] * a[2][1]) - a[0][1] * (a[1][0] * a[2][2] - a[1][2] * a[2][0])) + \
        a[0][2] * (a[1][0] * a[2][1] - a[1][1] * a[2][0])


def ref_inv(a):
    r = 1.0 / ref_det(a)
    if len(a) == 2:
        return [[a[1][1] * r, (-a[0][1]) * r], [(-a[1][0]) * r, a[0][0] * r]]
    (a00, a01, a02), (a10, a11, a12), (a20, a21, a22) = a
    return [[(a11 * a22 - a21 * a12) * r, (a21 * a02 - a01 * a22) * r, (a12 * a01 - a02 * a11) * r],
            [(a12 * a20 - a10 * a22) * r, (a00 * a22 - a02 * a20) * r, (a10 * a02 - a12 * a00) * r],
            [(a10 * a21 - a11 * a20) * r, (a01 * a20 - a21 * a00) * r, (a00 * a11 - a10 * a01) * r]]


def ref_solve(a, b):
    c = ref_inv(a)
    if len(a) == 2:
        return [c[i][0] * b[0] + c[i][1] * b[1] for i in range(2)]
    return [(c[i][0] * b[0] + c[i][1] * b[1]) + c[i][2] * b[2] for i in range(3)]


def ref_cubic(t, c1, det):
    p = c1 - (t * t) / 3
    q = ((c1 * t) / 3 - (((t * t) * 2) * t) / 27) - det
    assert (p * (p * p)) / 27 + (q * q) * 0.25 <= 1e-10 and p < 0
    rho = math.sqrt(p / -3)
    h = -q / ((rho * (rho * rho)) * 2)
    h = max(-1.0, min(1.0, h))
    u = math.acos(h) / 3
    r2 = rho + rho
    shift = t / -3
    return [r2 * math.cos(u) - shift, r2 * math.cos(u - 2.0943951023931953) - shift,
            r2 * math.cos(u - 4.1887902047863905) - shift]


def ref_eigvals(a):
    if len(a) == 2:
        t = a[0][0] + a[1][1]
        det = a[0][0] * a[1][1] - a[1][0] * a[0][1]
        s = math.sqrt(t * t + det * (-4))
        return [(t + s) * 0.5, (t - s) * 0.5]
    (a00, a01, a02), (a10, a11, a12), (a20, a21, a22) = a
    t = (a00 + a11) + a22
    m00 = a11 * a22 - a21 * a12
    c1 = m00 + ((a00 * a11 - a10 * a01) + (a00 * a22 - a02 * a20))
    det = (a00 * m00 - a01 * (a10 * a22 - a12 * a20)) + a02 * (a10 * a21 - a11 * a20)
    return ref_cubic(t, c1, det)


def ref_eigvecs(a, w):
    cols = []
    if len(a) == 2:
        for lam in w:
            if abs(a[0][1]) > 1e-12 or abs(lam - a[0][0]) > 1e-12:
                x, y = a[0][1], lam - a[0][0]
            else:
                x, y = lam - a[1][1], a[1][0]
            ln = math.sqrt(x * x + y * y)
            cols.append([x / ln, y / ln])
    else:
        (a00, a01, a02), (a10, a11, a12), (a20, a21, a22) = a
        for lam in w:
            d0, d1, d2 = a00 - lam, a11 - lam, a22 - lam
            cands = [(a01 * a12 - a02 * d1, a02 * a10 - d0 * a12, d0 * d1 - a01 * a10),
                     (a01 * d2 - a02 * a21, a02 * a20 - d0 * d2, d0 * a21 - a01 * a20),
                     (d1 * d2 - a12 * a21, a12 * a20 - a10 * d2, a10 * a21 - d1 * a20)]
            for i, (x, y, z) in enumerate(cands):
                ln = math.sqrt(z * z + (x * x + y * y))
                if ln > 1e-12 or i == 2:
                    cols.append([x / ln, y / ln, z / ln])
                    break
    n = len(a)
    return [[cols[k][i] for k in range(n)] for i in range(n)]


def ref_qr(a):
    n = len(a)
    cols = [[a[i][k] for i in range(n)] for k in range(n)]
    q, r = [], [[0.0] * n for _ in range(n)]
    for k in range(n):
        v = list(cols[k])
        for l in range(k):
            d = cols[k][0] * q[l][0] + cols[k][1] * q[l][1]
            if n == 3:
                d = d + cols[k][2] * q[l][2]
            r[l][k] = d
            v = [v[j] - d * q[l][j] for j in range(n)]
        ss = v[0] * v[0] + v[1] * v[1]
        if n == 3:
            ss = ss + v[2] * v[2]
        r[k][k] = math.sqrt(ss)
        q.append([x / r[k][k] for x in v])
    return [[q[k][i] for k in range(n)] for i in range(n)], r


# --- surface and shape messages ---

def test_docstrings_and_signatures():
    assert L.det.__doc__ == "行列式 (2x2, 3x3)"
    assert L.inv.__doc__ == "矩阵求逆 (2x2, 3x3)"
    assert L.solve_banded.__text_signature__ == "(lower, upper, ab, b)"
    for name in ("solve", "solve_banded", "matrix_power", "pinv", "eig", "eigh", "eigvals", "svdvals", "svd", "qr",
                 "cholesky"):
        assert getattr(L, name).__doc__ is None, name


SQUARE_ROUTINES = ["det", "inv", "matrix_power", "eig", "eigh", "eigvals", "cholesky"]


def call(name, x):
    f = getattr(L, name)
    return f(x, 2) if name == "matrix_power" else f(x)


@pytest.mark.parametrize("name", SQUARE_ROUTINES)
@pytest.mark.parametrize("shape", [(3,), (2, 3), (), (2, 2, 2)])
def test_square_shape_messages(name, shape):
    with pytest.raises(ValueError) as e:
        call(name, C.ones(shape))
    assert str(e.value) == f"{name} requires a square matrix"


@pytest.mark.parametrize("name", SQUARE_ROUTINES + ["qr", "svdvals"])
@pytest.mark.parametrize("n", [0, 1, 4])
def test_size_messages(name, n):
    with pytest.raises(ValueError) as e:
        call(name, C.eye(n))
    assert str(e.value) == f"{name} only supports 2x2 and 3x3 matrices"


@pytest.mark.parametrize("name", ["qr", "svdvals"])
def test_2d_messages(name):
    with pytest.raises(ValueError) as e:
        call(name, C.ones(3))
    assert str(e.value) == f"{name} requires a 2D array"
    with pytest.raises(ValueError) as e:
        call(name, C.ones((3, 2)))
    assert str(e.value) == f"{name} only supports 2x2 and 3x3 matrices"


@pytest.mark.parametrize("shape", [(3, 3), (2,), (2, 3), (1, 1), ()])
def test_svd_shape_message(shape):
    with pytest.raises(ValueError) as e:
        L.svd(C.ones(shape))
    assert str(e.value) == "svd only supports 2x2 matrices"


def test_argument_errors():
    with pytest.raises(TypeError) as e:
        L.det([[1.0, 2.0], [3.0, 4.0]])
    assert e.value.__notes__ == ["while processing 'a'"]
    with pytest.raises(TypeError) as e:
        L.solve(C.eye(2), None)
    assert e.value.__notes__ == ["while processing 'b'"]


# --- det, inv, solve ---

def test_det():
    d = L.det(C.array([[1.0, 2], [3, 4]]))
    assert type(d) is float and d == -2.0
    assert L.det(C.array([[0.1, 0.1], [0.1, 0.3]])) == 0.019999999999999997
    assert math.isnan(L.det(C.array([[nan, 0], [0, 1.0]])))
    assert L.det(C.array([[inf, 0], [0, 1.0]])) == inf
    for n in (2, 3):
        for a in matrices(n, n):
            assert bits(L.det(C.array(a))) == bits(ref_det(a))
            assert bits(L.det(C.array(a).T)) == bits(ref_det([list(r) for r in zip(*a)]))


def test_inv():
    r = L.inv(C.array([[2.0, 0], [0, 4]])).tolist()
    assert r == [[0.5, 0.0], [0.0, 0.25]] and math.copysign(1, r[0][1]) == -1 and math.copysign(1, r[1][0]) == -1
    for a in ([[1.0, 2], [2, 4]], [[0.0, 0], [0, -0.0]], [[1.0, 2, 3], [4, 5, 6], [7, 8, 9]]):
        with pytest.raises(ValueError) as e:
            L.inv(C.array(a))
        assert str(e.value) == "Singular matrix"
    r = L.inv(C.array([[1.0, nan], [0, 1]])).tolist()
    assert all(math.isnan(x) for row in r for x in row)
    assert L.inv(C.array([[inf, 0], [0, 1.0]])).tolist()[0][0] == 0.0
    for n in (2, 3):
        for a in matrices(10 + n, n):
            assert bits(L.inv(C.array(a)).tolist()) == bits(ref_inv(a))


def test_solve():
    for n in (2, 3):
        for a in matrices(20 + n, n):
            b = [float(i + 1) for i in range(n)]
            assert bits(L.solve(C.array(a), C.array(b)).tolist()) == bits(ref_solve(a, b))
    a = matrices(7, 3, count=1)[0]
    B = [[1.5, -2.0], [0.25, 3.0], [-1.0, 0.5]]
    r = L.solve(C.array(a), C.array(B))
    assert r.shape == (3, 2)
    cols = [[row[j] for row in B] for j in range(2)]
    for j in range(2):
        assert bits([row[j] for row in r.tolist()]) == bits(L.solve(C.array(a), C.array(cols[j])).tolist())
    # a transposed right-hand side is read by logical position
    r2 = L.solve(C.array(a), C.array([list(c) for c in zip(*B)]).T)
    assert bits(r2.tolist()) == bits(r.tolist())
    assert L.solve(C.eye(2), C.zeros((2, 0))).shape == (2, 0)


@pytest.mark.parametrize(
    "a, b, msg",
    [
        ((4, 4), (4,), "solve only supports 2x2 and 3x3 matrices"),
        ((4, 4), (3,), "Incompatible shapes: A [4, 4] and b [3]"),
        ((2, 2), (3, 1), "Incompatible shapes: A [2, 2] and b [3, 1]"),
        ((2, 2), (), "b must be 1D or 2D"),
        ((5, 5), (2, 2, 2), "b must be 1D or 2D"),
        ((2, 3), (2,), "solve requires a square matrix A"),
        ((1, 1), (1,), "solve only supports 2x2 and 3x3 matrices"),
    ],
)
def test_solve_errors(a, b, msg):
    with pytest.raises(ValueError) as e:
        L.solve(C.eye(a[0]) if a[0] == a[1] else C.ones(a), C.ones(b))
    assert str(e.value) == msg


def test_solve_singular():
    with pytest.raises(ValueError) as e:
        L.solve(C.array([[1.0, 2], [2, 4]]), C.ones(2))
    assert str(e.value) == "Singular matrix"


def test_solve_banded():
    ab = C.array([[99.0, 1, 2], [4, 4, 4], [1, 1, 99]])
    b = C.array([1.0, -2.0, 0.5])
    want = L.solve(C.array([[4.0, 1, 0], [1, 4, 2], [0, 1, 4]]), b)
    assert bits(L.solve_banded(1, 1, ab, b).tolist()) == bits(want.tolist())
    # only the upper count places the band; the 2x2 case with one superdiagonal
    r = L.solve_banded(0, 1, C.array([[7.0, 1.0], [2.0, 3.0]]), C.array([1.0, 1.0]))
    assert bits(r.tolist()) == bits(L.solve(C.array([[2.0, 1.0], [0.0, 3.0]]), C.array([1.0, 1.0])).tolist())
    r = L.solve_banded(1, 0, C.array([[2.0, 3.0], [5.0, 7.0]]), C.array([[1.0], [2.0]]))
    assert r.shape == (2, 1)
    assert bits(r.tolist()) == bits(L.solve(C.array([[2.0, 0.0], [5.0, 3.0]]), C.array([[1.0], [2.0]])).tolist())


@pytest.mark.parametrize(
    "lower, upper, ab, b, msg",
    [
        (1, 0, (3, 3), (3,), "ab rows must equal lower + upper + 1"),
        (1, 0, (2, 4), (4,), "solve_banded only supports 2x2 and 3x3 systems"),
        (1, 1, (3,), (3,), "ab must be a 2D array"),
        (1, 1, (3, 3), (), "b must be 1D or 2D"),
        (1, 1, (3, 3), (2,), "b dimensions must match matrix size"),
        (2**64 - 1, 1, (3, 3), (3,), "ab rows must equal lower + upper + 1"),
        (2**63, 2**63 - 1, (3, 3), (3,), "ab rows must equal lower + upper + 1"),
        (0, 0, (1, 1), (1,), "solve_banded only supports 2x2 and 3x3 systems"),
    ],
)
def test_solve_banded_errors(lower, upper, ab, b, msg):
    with pytest.raises(ValueError) as e:
        L.solve_banded(lower, upper, C.ones(ab), C.ones(b))
    assert str(e.value) == msg


def test_solve_banded_conversions():
    ab = C.ones((3, 3))
    with pytest.raises(OverflowError) as e:
        L.solve_banded(-1, 0, ab, C.ones(3))
    assert e.value.__notes__ == ["while processing 'lower'"]
    with pytest.raises(TypeError) as e:
        L.solve_banded(1, 1.0, ab, C.ones(3))
    assert e.value.__notes__ == ["while processing 'upper'"]
    with pytest.raises(ValueError) as e:
        L.solve_banded(0, 2, C.array([[0.0, 0, 1], [0, 1, 0], [1, 0, 0]]), C.ones(3))
    assert str(e.value) == "Singular matrix"


# --- matrix_power and pinv ---

def test_matrix_power():
    a = C.array([[1.0, 1], [0, 1]])
    assert L.matrix_power(a, 5).tolist() == [[1.0, 5.0], [0.0, 1.0]]
    assert L.matrix_power(a, -2).tolist() == [[1.0, -2.0], [0.0, 1.0]]
    assert L.matrix_power(a, 1).tolist() == a.tolist()
    assert L.matrix_power(C.array([[nan, 1], [1, 1]]), 0).tolist() == [[1.0, 0.0], [0.0, 1.0]]
    assert L.matrix_power(C.ones((3, 3)), 0).tolist() == C.eye(3).tolist()
    with pytest.raises(OverflowError) as e:
        L.matrix_power(C.ones((2, 3)), 2**31)
    assert str(e.value) == "out of range integral type conversion attempted"
    assert e.value.__notes__ == ["while processing 'n'"]
    s = C.array([[1.0, 2], [2, 4]])
    with pytest.raises(ValueError) as e:
        L.matrix_power(s, -1)
    assert str(e.value) == "Singular matrix"
    assert L.matrix_power(s, 3).tolist() == [[25.0, 50.0], [50.0, 100.0]]
    for x in matrices(31, 3, count=5):
        assert bits(L.matrix_power(C.array(x), -1).tolist()) == bits(L.inv(C.array(x)).tolist())


def ref_power(a, n):
    m = len(a)
    p = [row[:] for row in a]
    for _ in range(n - 1):
        q = []
        for i in range(m):
            row = []
            for j in range(m):
                s = 0.0
                for k in range(m):
                    s = s + p[i][k] * a[k][j]
                row.append(s)
            q.append(row)
        p = q
    return p


def test_matrix_power_fixed_order_and_cycles():
    for x in matrices(32, 3, count=3):
        x = [[v / 3 for v in row] for row in x]
        assert bits(L.matrix_power(C.array(x), 7).tolist()) == bits(ref_power(x, 7))
    # repeated products end early without changing the result
    perm = C.array([[0.0, 1, 0], [0, 0, 1], [1, 0, 0]])
    assert L.matrix_power(perm, 2**31 - 1).tolist() == L.matrix_power(perm, 1).tolist()
    assert L.matrix_power(perm, 2**31 - 2).tolist() == L.matrix_power(perm, 3).tolist() == C.eye(3).tolist()
    assert L.matrix_power(perm, -(2**31)).tolist() == L.matrix_power(perm, 1).tolist()
    assert L.matrix_power(C.zeros((2, 2)), 2**31 - 1).tolist() == [[0.0, 0.0], [0.0, 0.0]]
    idem = C.array([[1.0, 0], [0, 0]])
    assert L.matrix_power(idem, 2**31 - 1).tolist() == [[1.0, 0.0], [0.0, 0.0]]
    # overflow: inf * 0 turns every entry into NaN, which then repeats
    r = L.matrix_power(C.array([[2.0, 0], [0, 2]]), 2**31 - 1).tolist()
    assert all(math.isnan(v) for row in r for v in row)
    assert L.matrix_power(C.array([[2.0, 0], [0, 2]]), 1024).tolist() == [[inf, 0.0], [0.0, inf]]
    r = L.matrix_power(C.array([[nan, nan], [nan, nan]]), 2**31 - 1).tolist()
    assert all(math.isnan(v) for row in r for v in row)


def test_pinv():
    assert L.pinv(C.array([[1.0, 0], [0, 1], [0, 0]])).tolist() == [[1.0, 0.0, 0.0], [0.0, 1.0, 0.0]]
    for shape in ((1, 1), (4, 4), (3, 1), (0, 0), (2, 5)):
        with pytest.raises(ValueError) as e:
            L.pinv(C.ones(shape))
        assert str(e.value) == "inv only supports 2x2 and 3x3 matrices"
    with pytest.raises(ValueError) as e:
        L.pinv(C.zeros((0, 2)))
    assert str(e.value) == "Singular matrix"
    with pytest.raises(ValueError) as e:
        L.pinv(C.ones(3))
    assert str(e.value) == "pinv requires a 2D array"
    for n in (2, 3):
        for a in matrices(40 + n, n, count=5):
            assert bits(L.pinv(C.array(a)).tolist()) == bits(L.inv(C.array(a)).tolist())
    # (A^T A)^-1 A^T in the fixed order
    rng = random.Random(9)
    a = [[rng.uniform(-1, 1) for _ in range(2)] for _ in range(5)]
    g = [[0.0, 0.0], [0.0, 0.0]]
    for k in range(2):
        for l in range(2):
            s = 0.0
            for i in range(5):
                s = s + a[i][k] * a[i][l]
            g[k][l] = s
    h = ref_inv(g)
    want = [[(0.0 + h[k][0] * a[l][0]) + h[k][1] * a[l][1] for l in range(5)] for k in range(2)]
    got = L.pinv(C.array(a))
    assert got.shape == (2, 5) and bits(got.tolist()) == bits(want)


# --- eigenvalues ---

def test_eig_examples():
    w, v = L.eig(C.array([[1.0, 2], [3, 4]]))
    assert w.tolist() == [5.372281323269014, -0.3722813232690143]
    n = math.sqrt(2 * 2 + 4.372281323269014 ** 2)
    assert v.tolist()[0][0] == pytest.approx(2 / n, abs=1e-15)
    assert L.eig(C.array([[2.0, 0], [0, 1]]))[1].tolist() == [[1.0, 0.0], [0.0, -1.0]]
    w, v = L.eig(C.array([[2.0, 1], [1, 2]]))
    assert w.tolist() == [3.0, 1.0]
    h = 1 / math.sqrt(2)
    assert v.tolist() == [[pytest.approx(h, abs=1e-15), pytest.approx(h, abs=1e-15)],
                          [pytest.approx(h, abs=1e-15), pytest.approx(-h, abs=1e-15)]]
    w, v = L.eig(C.array([[3.0, 0, 0], [0, 2, 0], [0, 0, 1]]))
    assert w.tolist() == [pytest.approx(x, abs=1e-15) for x in (3, 2, 1)]
    assert v.tolist() == [[1.0, 0.0, 0.0], [0.0, 1.0, 0.0], [0.0, 0.0, 1.0]]
    res = L.eig(C.eye(2))
    assert isinstance(res, tuple) and len(res) == 2


@pytest.mark.parametrize("n", [2, 3])
def test_eig_formulas(n):
    for a in matrices(50 + n, n, count=30, sym=True):
        w, v = L.eig(C.array(a))
        want = ref_eigvals(a)
        assert bits(w.tolist()) == bits(want)
        assert bits(v.tolist()) == bits(ref_eigvecs(a, want))
        assert bits(L.eigvals(C.array(a)).tolist()) == bits(want)
        w2, v2 = L.eigh(C.array(a))
        assert bits(w2.tolist()) == bits(want) and bits(v2.tolist()) == bits(v.tolist())


def test_eigh_is_eig_for_nonsymmetric():
    x = C.array([[4.0, 1, 0.5], [2, 3, 0.25], [0.1, 0.2, 1]])
    w, v = L.eig(x)
    w2, v2 = L.eigh(x)
    assert bits(w.tolist()) == bits(w2.tolist()) and bits(v.tolist()) == bits(v2.tolist())
    assert bits(L.eigvals(x).tolist()) == bits(w.tolist())


def test_complex_eigenvalues():
    rot = C.array([[0.0, -1], [1, 0]])
    for f in (L.eig, L.eigh):
        with pytest.raises(ValueError) as e:
            f(rot)
        assert str(e.value) == "eig does not support complex eigenvalues"
    with pytest.raises(ValueError) as e:
        L.eigvals(rot)
    assert str(e.value) == "eigvals does not support complex eigenvalues"
    rot3 = C.array([[0.0, -1, 0], [1, 0, 0], [0, 0, 1]])
    with pytest.raises(ValueError) as e:
        L.eig(rot3)
    assert str(e.value) == "eig does not support complex eigenvalues"
    with pytest.raises(ValueError) as e:
        L.eigvals(rot3)
    assert str(e.value) == "eigvals does not support complex eigenvalues"
    # NaN passes the test
    w = L.eigvals(C.array([[nan, 0], [0, 1.0]])).tolist()
    assert len(w) == 2 and all(math.isnan(x) for x in w)


def unit_columns_ok(a, w, v):
    n = len(a)
    for k in range(n):
        col = [v[i][k] for i in range(n)]
        assert math.isclose(sum(x * x for x in col), 1.0, abs_tol=1e-12)
        for i in range(n):
            av = sum(a[i][j] * col[j] for j in range(n))
            assert abs(av - w[k] * col[i]) < 1e-9


@pytest.mark.parametrize(
    "a",
    [
        [[1.0, 0], [0, 1]],
        [[5.0, 0], [0, 5]],
        [[0.0, 0], [0, 0]],
        [[2.0, 0, 0], [0, 2, 0], [0, 0, 2]],
        [[0.0, 0, 0], [0, 0, 0], [0, 0, 0]],
        [[0.0, 1, 0], [0, 0, 0], [0, 0, 0]],
        [[0.0, 0, 0], [0, 0, 0], [1, 0, 0]],
        [[0.0, 1], [0, 0]],
    ],
)
def test_repeated_eigenvalues_give_unit_vectors(a):
    w, v = L.eig(C.array(a))
    w, v = w.tolist(), v.tolist()
    assert not any(math.isnan(x) for row in v for x in row)
    unit_columns_ok(a, w, v)
    if a == [[w[0] if i == j else 0.0 for j in range(len(a))] for i in range(len(a))]:
        # a multiple of the identity: the unit vectors
        assert v == [[1.0 if i == j else 0.0 for j in range(len(a))] for i in range(len(a))]


def test_multiple_of_identity_3x3_values():
    # p = 0: three equal values t/3 instead of 0/0
    w = L.eigvals(C.array([[2.0, 0, 0], [0, 2, 0], [0, 0, 2]])).tolist()
    assert w == [2.0, 2.0, 2.0]
    assert L.svdvals(C.array([[2.0, 0, 0], [0, 2, 0], [0, 0, 2]])).tolist() == [2.0, 2.0, 2.0]
    # a rotation by a tiny angle: p > 0 yet the complex test passes; rho is taken
    # as 0 (not the root of a negative number), giving three equal values
    c, s = math.cos(1e-4), math.sin(1e-4)
    a = [[c, -s, 0.0], [s, c, 0.0], [0.0, 0.0, 1.0]]
    t = (a[0][0] + a[1][1]) + a[2][2]
    p = (((a[1][1] * a[2][2] - a[2][1] * a[1][2]) + ((a[0][0] * a[1][1] - a[1][0] * a[0][1]) +
                                                      (a[0][0] * a[2][2] - a[0][2] * a[2][0])))) - (t * t) / 3
    assert p > 0
    w = 0.0 - t / -3
    assert bits(L.eigvals(C.array(a)).tolist()) == bits([w, w, w])
    assert bits(L.eig(C.array(a))[0].tolist()) == bits([w, w, w])


# --- svdvals, svd ---

def ref_gram2(a):
    """tau and s of the 2x2 singular values: sqrt((tau + s) * 0.5), sqrt((tau - s) * 0.5)."""
    g00 = a[1][0] * a[1][0] + a[0][0] * a[0][0]
    g11 = a[1][1] * a[1][1] + a[0][1] * a[0][1]
    g01 = a[1][1] * a[1][0] + a[0][0] * a[0][1]
    tau = g00 + g11
    return tau, math.sqrt(tau * tau + (g00 * g11 - g01 * g01) * (-4))


def ref_gram3_eigvals(a):
    """The eigenvalues of A^T A from its closed-form entries, descending."""
    (a00, a01, a02), (a10, a11, a12), (a20, a21, a22) = a
    g00 = (a10 * a10 + a00 * a00) + a20 * a20
    g11 = a21 * a21 + (a01 * a01 + a11 * a11)
    g22 = a22 * a22 + (a12 * a12 + a02 * a02)
    g01 = (a01 * a00 + a10 * a11) + a21 * a20
    g02 = (a12 * a10 + a00 * a02) + a22 * a20
    g12 = a22 * a21 + (a01 * a02 + a12 * a11)
    t = g22 + (g00 + g11)
    c1 = (g22 * g11 + ((g22 * g00 + (g00 * g11 - g01 * g01)) - g02 * g02)) - g12 * g12
    det = g02 * (g01 * g12 - g11 * g02) + (g00 * (g22 * g11 - g12 * g12) - g01 * (g22 * g01 - g02 * g12))
    return ref_cubic(t, c1, det)


def test_svdvals():
    assert L.svdvals(C.array([[1.0, 0], [0, 2]])).tolist() == [2.0, 1.0]
    assert L.svdvals(C.array([[3.0, 0], [0, 2]])).tolist() == [3.0, 2.0]
    r = L.svdvals(C.array([[1.0, 0, 0], [0, 3, 0], [0, 0, 2]])).tolist()
    assert r == [pytest.approx(x, abs=1e-14) for x in (3, 2, 1)]
    rng = random.Random(60)
    for _ in range(20):
        a = [[rng.uniform(-2, 2) for _ in range(2)] for _ in range(2)]
        tau, s = ref_gram2(a)
        want = [math.sqrt((tau + s) * 0.5), math.sqrt((tau - s) * 0.5)]
        assert bits(L.svdvals(C.array(a)).tolist()) == bits(want)
        U, S, Vt = L.svd(C.array(a))
        assert bits([S.tolist()[0][0], S.tolist()[1][1]]) == bits(want)
    for _ in range(20):
        a = [[rng.uniform(-2, 2) for _ in range(3)] for _ in range(3)]
        want = [math.sqrt(max(x, 0.0)) for x in ref_gram3_eigvals(a)]
        assert bits(L.svdvals(C.array(a)).tolist()) == bits(want)


def test_svdvals_of_singular_matrices_clamp_at_zero():
    # rank 1: (tau - s) * 0.5 rounds below zero; its singular value is +0.0, not NaN
    a = [[1.0, 0.9], [3.0, 2.7]]
    tau, s = ref_gram2(a)
    assert (tau - s) * 0.5 < 0
    want = [math.sqrt((tau + s) * 0.5), 0.0]
    assert bits(L.svdvals(C.array(a)).tolist()) == bits(want)
    S = L.svd(C.array(a))[1].tolist()
    assert bits([S[0][0], S[1][1]]) == bits(want)
    # rank 2: the smallest eigenvalue of A^T A rounds below zero
    a = [[3.0, 3, 3], [2, 2, 2], [2, -1, 3]]
    w = ref_gram3_eigvals(a)
    assert w[2] < 0
    assert bits(L.svdvals(C.array(a)).tolist()) == bits([math.sqrt(w[0]), math.sqrt(w[1]), 0.0])


def matmul2(x, y):
    return [[x[i][0] * y[0][j] + x[i][1] * y[1][j] for j in range(2)] for i in range(2)]


@pytest.mark.parametrize(
    "a",
    [[[3.0, 0], [0, 2]], [[1.0, 0], [0, 2]], [[1.0, 2], [3, 4]], [[0.0, 2], [-1, 0]], [[1.0, 1], [1, 1]],
     [[0.0, 0], [0, 0]], [[0.0, 0], [0, 3]], [[2.0, -1], [0.5, 0.25]], [[1.0, 0.9], [3, 2.7]]],
)
def test_svd_reconstructs(a):
    U, S, Vt = (m.tolist() for m in L.svd(C.array(a)))
    assert S[0][1] == 0.0 and S[1][0] == 0.0 and S[0][0] >= S[1][1] >= 0.0
    r = matmul2(matmul2(U, S), Vt)
    for i in range(2):
        for j in range(2):
            assert abs(r[i][j] - a[i][j]) < 1e-12
    for m in (U, Vt):
        assert not any(math.isnan(x) for row in m for x in row)
        for k in range(2):
            assert math.isclose(m[0][k] ** 2 + m[1][k] ** 2, 1.0, abs_tol=1e-12)


def test_svd_identity_factors():
    U, S, Vt = L.svd(C.array([[3.0, 0], [0, 2]]))
    assert U.tolist() == [[1.0, 0.0], [0.0, 1.0]]
    assert S.tolist() == [[3.0, 0.0], [0.0, 2.0]]
    assert Vt.tolist() == [[1.0, 0.0], [0.0, 1.0]]


# --- qr, cholesky ---

def test_qr():
    Q, R = L.qr(C.array([[3.0, 0], [4, 5]]))
    assert R.tolist() == [[5.0, 4.0], [0.0, 3.0]]
    want = [[0.6, -0.8], [0.8, 0.6]]
    assert all(abs(Q.tolist()[i][j] - want[i][j]) < 1e-15 for i in range(2) for j in range(2))
    for n in (2, 3):
        for a in matrices(70 + n, n, count=10):
            q, r = ref_qr(a)
            Q, R = L.qr(C.array(a))
            assert bits(Q.tolist()) == bits(q) and bits(R.tolist()) == bits(r)


@pytest.mark.parametrize("a", [[[0.0, 0], [0, 0]], [[1.0, 2], [0, 0]], [[1.0, 2, 3], [0, 0, 0], [0, 0, 0]],
                               [[0.0, 1, 0], [0, 0, 0], [0, 0, 1]]])
def test_qr_dependent_columns(a):
    Q, R = (m.tolist() for m in L.qr(C.array(a)))
    n = len(a)
    assert not any(math.isnan(x) or math.isinf(x) for row in Q for x in row)
    for k in range(n):
        for l in range(n):
            d = sum(Q[i][k] * Q[i][l] for i in range(n))
            assert abs(d - (1.0 if k == l else 0.0)) < 1e-12
    for i in range(n):
        for j in range(n):
            assert abs(sum(Q[i][k] * R[k][j] for k in range(n)) - a[i][j]) < 1e-12


def test_cholesky():
    assert L.cholesky(C.array([[4.0, 2], [2, 3]])).tolist() == [[2.0, 0.0], [1.0, 1.4142135623730951]]
    assert L.cholesky(C.array([[4.0, 100], [2, 3]])).tolist() == [[2.0, 0.0], [1.0, 1.4142135623730951]]
    r = L.cholesky(C.array([[1.0, 2], [2, 1]])).tolist()
    assert r[0] == [1.0, 0.0] and r[1][0] == 2.0 and math.isnan(r[1][1])
    a = [[4.0, 12, -16], [12, 37, -43], [-16, -43, 98]]
    assert L.cholesky(C.array(a)).tolist() == [[2.0, 0.0, 0.0], [6.0, 1.0, 0.0], [-8.0, 5.0, 3.0]]
    r = L.cholesky(C.zeros((2, 2))).tolist()
    assert math.isnan(r[1][0])


def test_matrix_power_with_a_huge_exponent_can_be_interrupted():
    # no cycle in reach: 2**31 - 2 products of a growing matrix
    call = "c.linalg.matrix_power(c.array([[1.0, 1.0, 0.0], [0.0, 1.0, 0.0], [0.0, 0.0, 1.0]]), 2**31 - 1)"
    assert interrupted(call) == ("interrupted\n[0.5, 1.0, 0.0]\n", 0)
