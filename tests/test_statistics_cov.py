"""cov and corrcoef_zq: covariance and correlation matrices."""
import math
import random

import pytest

import trevask._core as c
from conftest import during_write, same

A = c.array
E = A([])
nan = float("nan")


def fdiv(a, b):
    # IEEE division, as the library does it
    if b == 0:
        if a == 0 or math.isnan(a):
            return nan
        return math.copysign(math.inf, a) * math.copysign(1.0, b)
    return a / b


def cov_ref(variables, nobs):
    means = []
    for v in variables:
        s = 0.0
        for x in v:
            s += x
        means.append(fdiv(s, float(nobs)))
    cen = [[x - m for x in v] for v, m in zip(variables, means)]
    f = fdiv(1.0, float(nobs) - 1.0)
    out = []
    for r in cen:
        row = []
        for cc in cen:
            s = 0.0
            for p, q in zip(r, cc):
                s += p * q
            row.append(f * s)
        out.append(row)
    return out


def corr_ref(variables, nobs):
    C = cov_ref(variables, nobs)
    d = [math.sqrt(C[i][i]) if C[i][i] >= 0 or math.isnan(C[i][i]) else nan for i in range(len(C))]
    out = []
    for r in range(len(C)):
        row = []
        for k in range(len(C)):
            p = d[r] * d[k]
            row.append(0.0 if p == 0 else C[r][k] / p)
        out.append(row)
    return out


def test_surface():
    assert c.cov.__text_signature__ == "(a, rowvar=True)"
    assert c.corrcoef_zq.__text_signature__ == "(a)"


def test_cov_cases():
    assert c.cov(A([1.0, 2.0, 3.0, 4.0])).tolist() == [[1.6666666666666665]]
    m = A([[1.0, 2.0, 3.0], [2.0, 4.0, 6.0]])
    assert c.cov(m).tolist() == [[1.0, 2.0], [2.0, 4.0]]
    assert c.cov(m, rowvar=False).tolist() == [[0.5, 1.0, 1.5], [1.0, 2.0, 3.0], [1.5, 3.0, 4.5]]
    # a 1-D array is one variable whatever rowvar says
    assert c.cov(A([1.0, 2.0, 3.0, 4.0]), rowvar=False).tolist() == [[1.6666666666666665]]
    assert same(c.cov(A([7.0])), [[nan]])
    assert same(c.cov(A([[1.0], [2.0]])), [[nan, nan], [nan, nan]])
    assert same(c.cov(E), [[-0.0]])
    assert same(c.cov(c.zeros((3, 0))), [[-0.0] * 3] * 3)
    assert c.cov(c.zeros((0, 5))).shape == (0, 0)
    assert c.cov(c.zeros((5, 0)), rowvar=False).shape == (0, 0)
    # three axes: the matrix of the first d0 * d1 row-major elements
    x = A([[[float(i * 12 + j * 4 + k) ** 2 for k in range(4)] for j in range(3)] for i in range(2)])
    first6 = [float(i) ** 2 for i in range(6)]
    assert same(c.cov(x), cov_ref([first6[:3], first6[3:]], 3))
    assert same(c.cov(x, rowvar=False), cov_ref([first6[0::3], first6[1::3], first6[2::3]], 2))


def test_cov_fixed_order_and_symmetry():
    rng = random.Random(8)
    for k, n in ((1, 50), (3, 200), (40, 97), (9, 1)):
        rows = [[rng.uniform(-1e3, 1e3) for _ in range(n)] for _ in range(k)]
        x = A(rows)
        got = c.cov(x)
        assert same(got, cov_ref(rows, n))
        g = got.tolist()
        assert all(same(g[i][j], g[j][i]) for i in range(k) for j in range(k))
        cols = [list(col) for col in zip(*rows)]
        assert same(c.cov(x, rowvar=False), cov_ref(cols, k))
        # layouts do not matter: the transpose's columns are x's rows
        assert same(c.cov(x.T, rowvar=False), cov_ref(rows, n))
        assert same(c.corrcoef_zq(x), corr_ref(rows, n))


def test_corrcoef_cases():
    assert c.corrcoef_zq(A([[1.0, 2.0, 3.0], [3.0, 2.0, 1.0]])).tolist() == [[1.0, -1.0], [-1.0, 1.0]]
    assert c.corrcoef_zq(A([[1.0, 1.0, 1.0], [1.0, 2.0, 3.0]])).tolist() == [[0.0, 0.0], [0.0, 1.0]]
    assert same(c.corrcoef_zq(A([[1.0], [2.0]])), [[nan, nan], [nan, nan]])
    # the diagonal is not forced to 1
    r = c.corrcoef_zq(A([1.0, 5.0, 2.0]))
    assert r.tolist() == [[0.9999999999999998]] and same(r, corr_ref([[1.0, 5.0, 2.0]], 3))
    assert c.corrcoef_zq(c.zeros((0, 3))).shape == (0, 0)
    # rows are always the variables
    m = A([[1.0, 2.0], [2.0, 1.0], [3.0, 3.0]])
    assert same(c.corrcoef_zq(m), corr_ref([[1.0, 2.0], [2.0, 1.0], [3.0, 3.0]], 2))


@pytest.mark.parametrize("fn", [c.cov, c.corrcoef_zq])
def test_bad_shapes(fn):
    with pytest.raises(ValueError) as e:
        fn(A(1.0))
    assert str(e.value) == "Array must have at least one axis"
    with pytest.raises(ValueError) as e:
        fn(c.zeros((2, 3, 0)))
    assert str(e.value) == "Array has fewer elements than its first two axes require"
    assert fn(c.zeros((0, 3, 0))).shape == (0, 0)


def test_argument_errors_and_borrows():
    with pytest.raises(TypeError) as e:
        c.cov(A([1.0, 2.0]), rowvar=1)
    assert str(e.value) == "'int' object is not an instance of 'bool'"
    assert e.value.__notes__ == ["while processing 'rowvar'"]
    with pytest.raises(TypeError) as e:
        c.corrcoef_zq([[1.0]])
    assert e.value.__notes__ == ["while processing 'a'"]
    with pytest.raises(TypeError):
        c.corrcoef_zq(A([1.0]), True)
    x = A([1.0, 2.0])
    for fn in (c.cov, c.corrcoef_zq):
        err = during_write(x, lambda: fn(x))
        assert isinstance(err, RuntimeError) and err.__notes__ == ["while processing 'a'"]


@pytest.mark.parametrize("shape, rowvar", [((2**61 - 1, 0), True), ((1518500249, 0), True), ((0, 2**61 - 1), False)])
def test_huge_matrices_of_empty_variables(shape, rowvar):
    with pytest.raises(MemoryError):
        c.cov(c.zeros(shape), rowvar=rowvar)
