import math
import os
import random
import subprocess
import sys

import pytest

import trevask._core as c
from conftest import during_write, notes, same

A = c.array
nan = float("nan")
inf = float("inf")


def a23():
    return A([[1.0, 2.0, 3.0], [4.0, 5.0, 6.0]])


def is_0d(r):
    return type(r) is c.ndarray and r.shape == ()


def rows_of(shape, seed, lo=-9, hi=9, extra=()):
    """Nested lists of small whole numbers (exact sums), with optional specials."""
    rnd = random.Random(seed)
    pool = [float(rnd.randint(lo, hi)) for _ in range(math.prod(shape))]
    for i, v in enumerate(extra):
        pool[rnd.randrange(len(pool))] = v
    it = iter(pool)

    def build(d):
        if d == len(shape):
            return next(it)
        return [build(d + 1) for _ in range(shape[d])]

    return build(0)


# ---------------------------------------------------------------------------
# Result kinds and the acceptance values


def test_empty_whole_array():
    E = A([])
    checks = [
        (c.sum(E), 0.0), (c.mean(E), 0.0), (E.prod(), 1.0), (c.max(E), -inf), (c.min(E), inf),
        (c.ptp(E), -inf), (c.var(E), 0.0), (c.std(E), 0.0),
    ]
    for r, want in checks:
        assert is_0d(r) and same(r.tolist(), want)


def test_whole_array_results_are_0d_arrays():
    x = A(3.5)
    for r in (c.sum(x), c.mean(x), x.prod(), c.max(x), c.min(x), c.var(x), c.std(x), c.ptp(x), x.sum(), x.mean()):
        assert is_0d(r)
    assert [c.sum(x).tolist(), c.mean(x).tolist(), x.prod().tolist()] == [3.5, 3.5, 3.5]
    assert c.ptp(x).tolist() == 0.0 and c.var(x).tolist() == 0.0


@pytest.mark.parametrize("call, want", [
    (lambda: c.sum(a23(), axis=0), [5.0, 7.0, 9.0]),
    (lambda: c.sum(a23(), -1), [6.0, 15.0]),
    (lambda: c.mean(a23(), 0), [2.5, 3.5, 4.5]),
    (lambda: a23().prod(0), [4.0, 10.0, 18.0]),
    (lambda: a23().prod(1), [6.0, 120.0]),
    (lambda: c.var(a23(), 1), [0.6666666666666666] * 2),
    (lambda: c.std(a23(), 1), [0.816496580927726] * 2),
    (lambda: c.var(a23(), 0), [2.25] * 3),
    (lambda: c.std(a23(), -2), [1.5] * 3),
    (lambda: c.sum(a23(), axis=True), [6.0, 15.0]),
    (lambda: a23().sum(1), [6.0, 15.0]),
    (lambda: a23().mean(axis=0), [2.5, 3.5, 4.5]),
])
def test_along_axes(call, want):
    assert call().tolist() == want


def test_1d_along_axis_gives_0d():
    v = A([2.0, 3.0, 4.0])
    for r, want in [(c.sum(v, 0), 9.0), (c.mean(v, 0), 3.0), (v.prod(0), 24.0), (c.max(v, -1), 4.0),
                    (c.ptp(v, 0), 2.0), (c.var(A([2.0, 4.0, 6.0]), axis=0), 2.6666666666666665),
                    (c.std(A([2.0, 4.0, 6.0]), 0), 1.632993161855452)]:
        assert is_0d(r) and r.tolist() == want


def test_zero_length_axes():
    Z03 = c.zeros((0, 3))
    assert c.sum(Z03, axis=0).tolist() == [0.0] * 3
    assert Z03.prod(0).tolist() == [1.0] * 3
    assert c.max(Z03, 0).tolist() == [-inf] * 3 and c.min(Z03, 0).tolist() == [inf] * 3
    assert c.ptp(Z03, 0).tolist() == [-inf] * 3
    for r in (c.mean(Z03, axis=1), Z03.prod(1), c.max(Z03, 1), c.var(Z03, 1), c.sum(Z03, 1)):
        assert r.shape == (0,)
    for call in (lambda: c.mean(Z03, axis=0), lambda: c.var(c.zeros((3, 0)), 1), lambda: Z03.std(0),
                 lambda: c.var(Z03, 0)):
        with pytest.raises(ValueError) as e:
            call()
        assert str(e.value) == "Invalid axis"
    assert c.var(c.zeros((3, 0)), 0).shape == (0,)


def test_3d_product_and_variance_lanes():
    data = rows_of((2, 3, 4), 5, 1, 5)
    x = A(data)
    p, v = x.prod(1), c.var(x, 1)
    assert p.shape == (2, 4) and v.shape == (2, 4)
    for i in range(2):
        for j in range(4):
            lane = [data[i][k][j] for k in range(3)]
            assert p.tolist()[i][j] == 1.0 * lane[0] * lane[1] * lane[2]
            m = sum(lane) / 3
            assert v.tolist()[i][j] == (0.0 + (lane[0] - m) ** 2 + (lane[1] - m) ** 2 + (lane[2] - m) ** 2) / 3


# ---------------------------------------------------------------------------
# Extremes


def test_extremes_with_nan():
    m = A([[1.0, 5.0, nan], [4.0, 2.0, nan]])
    assert [c.max(m).tolist(), c.min(m).tolist(), c.ptp(m).tolist()] == [5.0, 1.0, 4.0]
    assert c.max(m, axis=0).tolist() == [4.0, 5.0, -inf]
    assert c.min(m, axis=0).tolist() == [1.0, 2.0, inf]
    assert c.ptp(m, 0).tolist() == [3.0, 3.0, -inf]
    assert c.max(m, 1).tolist() == [5.0, 4.0] and c.min(m, -1).tolist() == [1.0, 2.0]
    assert c.ptp(m, 1).tolist() == [4.0, 2.0]
    assert m.max().tolist() == 5.0 and m.min(0).tolist() == [1.0, 2.0, inf]
    assert (c.max(A([nan, nan])).tolist(), c.min(A([nan, nan])).tolist(), c.ptp(A([nan, nan])).tolist()) == (-inf, inf, -inf)
    assert c.max(A(nan)).tolist() == -inf


def test_ptp_infinities():
    assert math.isnan(c.ptp(A([inf])).tolist())
    assert c.ptp(A([-inf, inf])).tolist() == inf
    assert same(c.ptp(A([[inf], [inf]]), 0), [nan])


@pytest.mark.parametrize("data, fn, whole, along0", [
    ([-0.0, 0.0], c.max, 0.0, -0.0),
    ([0.0, -0.0], c.max, 0.0, 0.0),
    ([0.0, -0.0], c.min, -0.0, 0.0),
    ([-0.0, 0.0], c.min, -0.0, -0.0),
    ([-0.0, -0.0], c.max, -0.0, -0.0),
    ([0.0, 0.0], c.min, 0.0, 0.0),
    ([-1.0, nan, -0.0] + [-0.0] * 20 + [0.0], c.max, 0.0, -0.0),
    ([1.0, nan, 0.0] * 7 + [-0.0], c.min, -0.0, 0.0),
])
def test_signed_zeros(data, fn, whole, along0):
    assert same(fn(A(data)), whole)
    assert same(fn(A(data), axis=0), along0)


def test_extremes_match_reference_on_long_runs():
    rnd = random.Random(3)
    for n in (1, 7, 8, 9, 100, 1001):
        data = [rnd.uniform(-1e3, 1e3) for _ in range(n)]
        for i in range(0, n, 5):
            data[i] = nan
        finite = [v for v in data if not math.isnan(v)]
        x = A(data)
        assert c.max(x).tolist() == max(finite, default=-inf)
        assert c.min(x).tolist() == min(finite, default=inf)


# ---------------------------------------------------------------------------
# Sums: our order is fixed, and accurate


def test_sum_accuracy_and_repeatability():
    rnd = random.Random(7)
    for n in (5, 1000, 1025, 100003):
        data = [rnd.uniform(-1, 1) * 10 ** rnd.randint(-3, 3) for _ in range(n)]
        x = A(data)
        exact = math.fsum(data)
        got = c.sum(x).tolist()
        assert abs(got - exact) <= 1e-13 * sum(abs(v) for v in data)
        assert c.sum(x).tolist() == got == x.sum().tolist()
        assert c.mean(x).tolist() == got / n


def test_var_whole_is_two_pass():
    rnd = random.Random(11)
    data = [rnd.uniform(1e6, 1e6 + 1) for _ in range(5000)]
    x = A(data)
    m = c.sum(x).tolist() / len(data)
    want = math.fsum((v - m) ** 2 for v in data) / len(data)
    got = c.var(x).tolist()
    assert abs(got - want) <= 1e-9 * want
    assert c.std(x).tolist() == math.sqrt(got)


def test_nan_spreads_through_lanes():
    x = A([[1.0, nan], [2.0, 3.0]])
    assert same(c.sum(x, 0), [3.0, nan]) and same(c.mean(x, 1), [nan, 2.5])
    assert same(x.prod(0), [2.0, nan]) and same(c.var(x, 0), [0.25, nan])
    assert same(c.var(A([inf]), 0), nan) and c.var(A([7.0]), 0).tolist() == 0.0


# Sums along an axis take the whole-array order over each lane, whatever the
# layout: every lane's total has the bits of `sum` of that lane as a fresh
# 1-D array. Lengths straddle the 16-accumulator groups and the 2048-element
# blocks of the pairwise split.
AXIS_SUM_LENGTHS = list(range(1, 21)) + [31, 33, 2047, 2048, 2049, 4095, 4096, 4097, 10007]


def lane_sum(values):
    return c.sum(A(list(values))).tolist()


@pytest.mark.parametrize("n", AXIS_SUM_LENGTHS)
def test_axis_sums_are_lane_sums_in_every_layout(n):
    rnd = random.Random(n)
    k = 3
    data = [[rnd.uniform(-1, 1) * 10 ** rnd.randint(-4, 4) for _ in range(k)] for _ in range(n)]
    cols = [[row[j] for row in data] for j in range(k)]
    want = [lane_sum(col) for col in cols]
    x = A(data)                       # (n, k): lanes side by side
    t = A(cols)                       # (k, n): each lane contiguous
    layouts = [
        (c.sum(x, 0), want), (c.sum(x.T, 1), want), (c.sum(t, 1), want), (c.sum(t.T, 0), want),
        (c.sum(c.flip(x, 0), 0), [lane_sum(col[::-1]) for col in cols]),   # lanes read backwards
        (c.sum(c.flip(x, 1), 0), want[::-1]),                              # neighbours backwards
        (c.sum(c.flip(x), 0), [lane_sum(col[::-1]) for col in cols][::-1]),
        (x.sum(0), want),
    ]
    for got, expect in layouts:
        assert same(got, expect)
    # the totals behind the means and the variances along an axis
    assert same(c.mean(x, 0), [s / n for s in want]) and same(c.mean(x.T, 1), c.mean(t, 1))
    assert same(c.var(x, 0), c.var(t, 1)) and same(c.std(x.T, 1), c.std(t, 1))


@pytest.mark.parametrize("n", [1, 15, 16, 17, 2049, 4097])
def test_axis_sums_of_three_axes(n):
    rnd = random.Random(1000 + n)
    d1, d2 = 3, 20
    data = [[[rnd.uniform(-1, 1) * 10 ** rnd.randint(-4, 4) for _ in range(d2)] for _ in range(d1)] for _ in range(n)]
    x = A(data)
    lanes = [[[data[k][i][j] for k in range(n)] for j in range(d2)] for i in range(d1)]
    want = [[lane_sum(lane) for lane in row] for row in lanes]
    assert same(c.sum(x, 0), want)
    assert same(c.sum(c.swapaxes(x, 0, 2), 2), [list(r) for r in zip(*want)])  # lane step d1*d2, neighbours d2 apart
    assert same(c.sum(c.transpose(x), 2), [list(r) for r in zip(*want)])
    assert same(c.sum(c.swapaxes(x, 1, 2), 0), [list(r) for r in zip(*want)])


@pytest.mark.parametrize("n, width", [(50, 100), (50, 300), (50, 600), (50, 1100), (50, 2100),
                                      (300, 200), (300, 600), (300, 3000), (2049, 1100)])
def test_axis_sums_of_wide_rows(n, width):
    # short and long lanes, rows of every width the side-by-side sums treat
    # apart, runs longer than one strip; lanes of unit and of double step
    x = c.sin(c.reshape(c.arange(0.0, float(n * width), 1.0), (n, width))) * 1e3
    rows = x.tolist()
    want = [lane_sum(lane) for lane in zip(*rows)]
    assert same(c.sum(x, 0), want) and same(c.sum(x.T, 1), want)
    assert same(c.sum(c.flip(x, 0), 0), [lane_sum(lane[::-1]) for lane in zip(*rows)])
    y = c.swapaxes(c.stack([x, -x], axis=2), 1, 2)  # (n, 2, width): neighbours two apart
    assert same(c.sum(y, 0), [want, [-s for s in want]])
    assert same(c.sum(-c.zeros((n, width)), 0), [0.0] * width)  # accumulators start from +0.0


def test_axis_sum_accuracy_on_a_million_values_near_one():
    n = 10**6
    x = c.ones((n, 2)) + c.sin(c.reshape(c.arange(0.0, 2.0 * n, 1.0), (n, 2))) * 1e-3
    t = A(x.T.tolist())                # the same lanes, each one contiguous
    cols = t.tolist()
    # the documented bound for values of one sign: within d + 1 ulp, d = 145 + ceil(log2(n / 2032))
    d = 145 + math.ceil(math.log2(n / 2032))
    got0, got1 = c.sum(x, 0).tolist(), c.sum(t, 1).tolist()
    assert got0 == got1 == c.sum(x.T, 1).tolist()
    for s, col in zip(got0, cols):
        exact = math.fsum(col)
        assert abs(s - exact) <= (d + 1) * math.ulp(exact)
        assert abs(s - exact) <= 4 * math.ulp(exact)  # what the pairwise order gives on this data
    # means and variances along the axis follow the same totals
    assert c.mean(x, 0).tolist() == [s / n for s in got0] == c.mean(t, 1).tolist()
    assert c.var(x, 0).tolist() == c.var(t, 1).tolist() and c.std(x, 0).tolist() == c.std(t, 1).tolist()


# ---------------------------------------------------------------------------
# Sequential forms are exact: products, running sums and per-axis variance


def test_sequential_forms_match_python():
    rnd = random.Random(5)
    shape = (3, 40, 7)
    data = [[[rnd.uniform(0.5, 1.5) for _ in range(7)] for _ in range(40)] for _ in range(3)]
    x = A(data)
    flat = [v for plane in data for row in plane for v in row]
    p = 1.0
    for v in flat:
        p *= v
    assert x.prod().tolist() == p
    run, acc = [], 0.0
    for v in flat:
        acc += v
        run.append(acc)
    assert x.cumsum().tolist() == run
    # axis 1: lanes (i, :, k)
    means = c.mean(x, 1).tolist()
    var1, prod1, cs1 = c.var(x, 1).tolist(), x.prod(1).tolist(), x.cumsum(1).tolist()
    for i in range(3):
        for k in range(7):
            lane = [data[i][j][k] for j in range(40)]
            s, pr, cum = 0.0, 1.0, 0.0
            for j, v in enumerate(lane):
                d = v - means[i][k]
                s += d * d
                pr *= v
                cum += v
                assert cs1[i][j][k] == cum
            assert var1[i][k] == s / 40 and prod1[i][k] == pr
    assert shape == x.shape


def test_running_sums():
    q = A([[1.0, 2.0], [3.0, 4.0]])
    assert q.cumsum().tolist() == [1.0, 3.0, 6.0, 10.0]
    assert q.cumsum(0).tolist() == [[1.0, 2.0], [4.0, 6.0]]
    assert q.cumsum(-1).tolist() == [[1.0, 3.0], [3.0, 7.0]]
    assert q.cumprod(0).tolist() == [[1.0, 2.0], [3.0, 8.0]]
    assert q.cumprod().tolist() == [1.0, 2.0, 6.0, 24.0]
    assert A(5.0).cumsum().tolist() == [5.0]
    assert same(A([-0.0]).cumsum(), [0.0]) and same(A([-0.0]).cumprod(), [-0.0])
    assert same(A([inf, -inf, 1.0]).cumsum(), [inf, nan, nan])
    assert same(A([2.0, nan, 3.0]).cumprod(), [2.0, nan, nan])
    assert c.zeros((0, 3)).cumsum().shape == (0,)
    assert c.zeros((2, 0)).cumsum(1).shape == (2, 0)


# ---------------------------------------------------------------------------
# Positions of extremes


@pytest.mark.parametrize("fn, data, want", [
    (c.argmax, [1.0, 3.0, 3.0], 2),
    (c.argmin, [3.0, 1.0, 1.0], 1),
    (c.argmax, [0.0, -0.0], 1),
    (c.argmin, [0.0, -0.0], 0),
    (c.argmax, [5.0, nan, 1.0, 3.0, 2.0], 3),
    (c.argmax, [1.0, nan], 1),
    (c.argmin, [nan, 1.0, 0.0], 0),
    (c.argmin, [1.0, nan, 0.0], 2),
    (c.argmax, [7.0], 0),
])
def test_flat_positions(fn, data, want):
    r = fn(A(data))
    assert type(r) is int and r == want
    method = c.ndarray.argmax if fn is c.argmax else c.ndarray.argmin
    assert method(A(data)) == want


def py_argmax(v):
    best, at = v[0], 0
    for i, x in enumerate(v[1:], 1):
        if not (best > x):
            best, at = x, i
    return at


def py_argmin(v):
    best, at = v[0], 0
    for i, x in enumerate(v[1:], 1):
        if best > x:
            best, at = x, i
    return at


def test_flat_positions_match_reference():
    rnd = random.Random(9)
    for _ in range(50):
        data = [rnd.choice([nan, 0.0, -0.0, 1.0, 2.0, -inf, inf, float(rnd.randint(-3, 3))]) for _ in range(rnd.randint(1, 30))]
        assert c.argmax(A(data)) == py_argmax(data) and c.argmin(A(data)) == py_argmin(data)
        assert c.argmax_axis(A(data)).tolist() == float(py_argmax(data))


@pytest.mark.parametrize("kind", ["ties", "nan_inside", "nan_last", "nan_first", "ascending", "zeros", "infs"])
def test_flat_positions_of_long_arrays(kind):
    rnd = random.Random(kind)
    n = 2500
    data = [float(rnd.randint(-5, 5)) for _ in range(n)]
    if kind == "nan_inside":
        for i in rnd.sample(range(n), 4):
            data[i] = nan
    elif kind == "nan_last":
        data[-1] = nan
    elif kind == "nan_first":
        data[0] = nan
    elif kind == "ascending":
        data = [float(i // 3) for i in range(n)]
    elif kind == "zeros":
        data = [rnd.choice([0.0, -0.0, -1.0]) for _ in range(n)]
    elif kind == "infs":
        data = [rnd.choice([inf, -inf, nan]) if rnd.random() < 0.01 else v for v in data]
    x = A(data)
    assert c.argmax(x) == py_argmax(data) and c.argmin(x) == py_argmin(data)
    m = A([data[i:i + 50] for i in range(0, n, 50)]).T  # logical order differs from memory order
    flat = [v for row in m.tolist() for v in row]
    assert c.argmax(m) == py_argmax(flat) and c.argmin(m) == py_argmin(flat)


def test_flat_positions_of_layouts_and_empty():
    t = A([[1.0, 9.0], [9.0, 0.0], [3.0, 4.0]]).T  # logical [[1, 9, 3], [9, 0, 4]]
    assert c.argmax(t) == 3 and c.argmin(t) == 4 and t.argmax() == 3
    assert c.argmin(A(4.0)) == 0 and c.argmax_axis(A(4.0)).tolist() == 0.0
    for call in (lambda: c.argmin(c.zeros((2, 0))), lambda: c.argmax(A([])), lambda: A([]).argmin(),
                 lambda: c.argmin_axis(A([]))):
        with pytest.raises(ValueError) as e:
            call()
        assert str(e.value) == "Empty array"


def test_positions_along_axis():
    r = c.argmax_axis(A([[1.0, 3.0, 3.0]]), axis=1)
    assert r.tolist() == [1.0] and r.shape == (1,)
    r = c.argmax_axis(A([[1.0, 3.0, 3.0]]))
    assert is_0d(r) and r.tolist() == 2.0
    assert c.argmin_axis(A([1.0, 2.0, 3.0, 4.0]), axis=0).shape == (1,)
    assert c.argmin_axis(A([]), axis=0).tolist() == [0.0]
    assert c.argmin_axis(A([[1.0, 5.0], [0.0, 7.0]]), axis=0).tolist() == [1.0, 0.0]
    assert c.argmin_axis(A([[1.0, 5.0], [0.0, 7.0]]), axis=1).tolist() == [0.0, 0.0]
    assert c.argmin_axis(c.zeros((2, 0)), axis=1).tolist() == [0.0, 0.0]
    assert c.argmin_axis(c.zeros((2, 0)), axis=0).shape == (0,)
    assert c.argmax_axis(A([[nan, nan], [-inf, 1.0]]), axis=1).tolist() == [0.0, 1.0]
    assert c.argmin_axis(A([[inf, inf], [nan, -2.0]]), axis=1).tolist() == [0.0, 1.0]
    assert c.argmax_axis(A([[-inf, -inf]]), axis=1).tolist() == [0.0]


@pytest.mark.parametrize("x, axis", [(a23(), -1), (a23(), 2), (A(1.0), 0)])
def test_positions_axis_out_of_bounds(x, axis):
    for fn in (c.argmin_axis, c.argmax_axis):
        with pytest.raises(ValueError) as e:
            fn(x, axis=axis)
        assert str(e.value) == "axis out of bounds"


def test_positions_axis_conversion():
    with pytest.raises(OverflowError) as e:
        c.argmax_axis(a23(), axis=2147483648)
    assert str(e.value) == "out of range integral type conversion attempted"
    assert notes(e.value) == ["while processing 'axis'"]
    with pytest.raises(OverflowError) as e:
        c.argmin_axis(a23(), axis=2 ** 70)
    assert notes(e.value) == ["while processing 'axis'"]
    with pytest.raises(TypeError) as e:
        c.argmax_axis(a23(), axis=1.0)
    assert notes(e.value) == ["while processing 'axis'"]


# ---------------------------------------------------------------------------
# Truth tests and counts


@pytest.mark.parametrize("data, want", [
    ([], (True, False, 0)),
    ([nan], (True, True, 1)),
    ([-0.0], (False, False, 0)),
    ([1.0, 0.0, 2.0], (False, True, 2)),
    ([inf, -inf], (True, True, 2)),
    (0.0, (False, False, 0)),
    (5.0, (True, True, 1)),
    ([0.0] * 20 + [3.0], (False, True, 1)),
    ([1.0] * 19 + [0.0], (False, True, 19)),
])
def test_truth(data, want):
    v = A(data)
    got = (c.all(v), c.any(v), c.count_nonzero(v))
    assert got == want
    assert got[0] is want[0] and got[1] is want[1] and type(got[2]) is int
    assert (v.all(), v.any()) == want[:2]


# ---------------------------------------------------------------------------
# Layouts: a transposed operand gives what its row-major copy gives


def _reductions():
    return {
        "sum": lambda x, ax: c.sum(x, ax), "mean": lambda x, ax: c.mean(x, ax), "var": lambda x, ax: c.var(x, ax),
        "std": lambda x, ax: c.std(x, ax), "max": lambda x, ax: c.max(x, ax), "min": lambda x, ax: c.min(x, ax),
        "ptp": lambda x, ax: c.ptp(x, ax), "prod": lambda x, ax: x.prod(ax), "cumsum": lambda x, ax: x.cumsum(ax),
        "cumprod": lambda x, ax: x.cumprod(ax), "msum": lambda x, ax: x.sum(ax), "mmax": lambda x, ax: x.max(ax),
        "argmin_axis": lambda x, ax: c.argmin_axis(x, ax), "argmax_axis": lambda x, ax: c.argmax_axis(x, ax),
        "argmin": lambda x, ax: c.argmin(x), "argmax": lambda x, ax: c.argmax(x),
        "all": lambda x, ax: c.all(x), "any": lambda x, ax: c.any(x), "count": lambda x, ax: c.count_nonzero(x),
    }


@pytest.mark.parametrize("name", sorted(_reductions()))
@pytest.mark.parametrize("shape", [(2, 3), (3, 4, 5), (9, 17)])
def test_transposed_equals_row_major_copy(name, shape):
    fn = _reductions()[name]
    t = A(rows_of(shape, hash(shape) & 0xFFFF, extra=(nan, -0.0, 0.0) if name.endswith(("max", "min", "ptp")) else ())).T
    r = A(t.tolist())
    axes = [None] + list(range(len(shape)))
    for ax in axes:
        got, want = fn(t, ax), fn(r, ax)
        if hasattr(want, "shape"):
            assert got.shape == want.shape
        if name in ("var", "std") and ax is None:
            # the whole-array sums run in memory order: equal up to rounding
            assert got.tolist() == pytest.approx(want.tolist(), rel=1e-14)
        else:
            assert same(got, want), (name, ax)


# ---------------------------------------------------------------------------
# Arguments and borrows

METHODS_WITH_AXIS = ["sum", "mean", "var", "std", "max", "min", "prod", "cumsum", "cumprod"]
FUNCS_WITH_AXIS = [c.sum, c.mean, c.var, c.std, c.max, c.min, c.ptp]


@pytest.mark.parametrize("fn", FUNCS_WITH_AXIS)
def test_axis_errors_of_functions(fn):
    for x, axis in [(a23(), 2), (a23(), -3), (A(1.0), 0), (A(1.0), -1), (a23(), -2 ** 63)]:
        with pytest.raises(ValueError) as e:
            fn(x, axis=axis)
        assert str(e.value) == "Axis out of bounds"
    with pytest.raises(TypeError) as e:
        fn(a23(), axis=1.0)
    assert notes(e.value) == ["while processing 'axis'"]
    with pytest.raises(OverflowError) as e:
        fn(a23(), axis=2 ** 64)
    assert notes(e.value) == ["while processing 'axis'"]
    with pytest.raises(TypeError) as e:
        fn([1, 2])
    assert str(e.value) == "'list' object is not an instance of 'ndarray'"
    assert notes(e.value) == ["while processing 'x'"]


@pytest.mark.parametrize("name", METHODS_WITH_AXIS)
def test_axis_errors_of_methods(name):
    with pytest.raises(ValueError) as e:
        getattr(a23(), name)(2)
    assert str(e.value) == "Axis out of bounds"
    with pytest.raises(ValueError) as e:
        getattr(A(1.0), name)(axis=0)
    assert str(e.value) == "Axis out of bounds"
    with pytest.raises(TypeError) as e:
        getattr(a23(), name)(axis="0")
    assert notes(e.value) == ["while processing 'axis'"]


def test_axis_checked_before_invalid_axis():
    with pytest.raises(ValueError) as e:
        c.mean(c.zeros((0, 3)), axis=5)
    assert str(e.value) == "Axis out of bounds"


def test_axis_index_protocol():
    class Ix:
        def __index__(self):
            return 1

    assert c.sum(a23(), axis=Ix()).tolist() == [6.0, 15.0]
    assert c.max(a23(), None).tolist() == 6.0


@pytest.mark.parametrize("call, note", [
    (lambda a: c.sum(a), "x"), (lambda a: c.sum(a, None), "x"), (lambda a: c.mean(a, 0), "x"),
    (lambda a: c.var(a), "x"), (lambda a: c.max(a), "x"), (lambda a: c.ptp(a), "x"), (lambda a: c.argmax(a), "x"),
    (lambda a: c.argmin_axis(a), "a"), (lambda a: c.all(a), "a"), (lambda a: c.count_nonzero(a), "a"),
    (lambda a: a.sum(), None), (lambda a: a.sum(None), None), (lambda a: a.cumsum(0), None),
    (lambda a: a.argmax(), None), (lambda a: a.any(), None), (lambda a: a.prod(), None),
])
def test_busy_operand(call, note):
    a = A([1.0, 2.0])
    err = during_write(a, lambda: call(a))
    assert isinstance(err, RuntimeError) and str(err) == "Already mutably borrowed"
    assert notes(err) == ([f"while processing '{note}'"] if note else [])
    assert c.sum(a).tolist() == 0.0  # the borrow was released


def test_argument_order_x_before_axis():
    a = A([1.0, 2.0])
    err = during_write(a, lambda: c.sum(a, axis=1.5))
    assert isinstance(err, RuntimeError)


def test_signatures():
    assert c.sum.__text_signature__ == "(x, axis=None)"
    assert c.argmax_axis.__text_signature__ == "(a, axis=None)"
    assert c.ndarray.cumprod.__text_signature__ == "($self, axis=None)"
    assert c.ndarray.argmin.__text_signature__ == "($self)"
    assert c.count_nonzero.__text_signature__ == "(a)"


def test_operands_are_unchanged():
    x = A([[3.0, 1.0], [2.0, nan]])
    before = x.tolist()
    for f in (lambda: c.sum(x, 0), lambda: x.cumsum(1), lambda: c.var(x, 1), lambda: c.argmax(x)):
        f()
    assert same(x.tolist(), before)


# ---------------------------------------------------------------------------
# The interpreter lock: the module functions let other threads run while they
# compute and keep x borrowed meanwhile; the methods hold the lock throughout.


def test_lock_released_while_computing_and_operand_kept_borrowed():
    import threading

    x = c.zeros((1000, 2000))
    phase = [0]
    seen = set()  # (phase when the write was tried, outcome)
    done = threading.Event()

    def writer():
        while not done.is_set():
            p = phase[0]
            try:
                x.fill(0.0)
                seen.add((p, "wrote"))
            except RuntimeError as e:
                seen.add((p, str(e)))

    t = threading.Thread(target=writer)
    t.start()
    try:
        for fn in (c.sum, c.mean, c.var, c.std, c.min, c.max, c.argmin, c.argmax,
                   lambda a: c.sum(a, 0), lambda a: c.var(a, 1)):
            phase[0] += 1
            for _ in range(2000):
                fn(x)
                if (phase[0], "Already borrowed") in seen:
                    break
            assert (phase[0], "Already borrowed") in seen
        phase[0] += 1
        for _ in range(20):
            x.sum(), x.var(0), x.argmax(), c.ptp(x)
        assert (phase[0], "Already borrowed") not in seen
    finally:
        done.set()
        t.join()
    assert c.count_nonzero(x) == 0


@pytest.mark.parametrize(
    "fn",
    [c.sum, c.mean, c.var, c.std, c.min, c.max, c.argmin, c.argmax, lambda a: c.sum(a, 0), lambda a: c.var(a, 1)],
    ids=["sum", "mean", "var", "std", "min", "max", "argmin", "argmax", "sum-axis", "var-axis"],
)
def test_lock_held_below_8192_elements(fn):
    # One element short of the size from which the module functions let go of
    # the lock: a writer spinning in another thread never finds x borrowed, as
    # it can only run between the calls.
    import threading

    x = c.zeros((8191, 1))
    stop = threading.Event()
    seen = []

    def writer():
        while not stop.is_set():
            try:
                x.fill(0.0)
            except RuntimeError as e:
                seen.append(str(e))

    t = threading.Thread(target=writer)
    t.start()
    try:
        for _ in range(500):
            fn(x)
    finally:
        stop.set()
        t.join()
    assert seen == []


# ---------------------------------------------------------------------------
# Results do not depend on the pool's thread count

SCRIPT = r"""
import random, struct, hashlib
import trevask._core as c
rnd = random.Random(1)
x = c.array([[rnd.uniform(-1, 1) for _ in range(300)] for _ in range(700)])
h = hashlib.sha256()
for r in (c.var(x, 0), c.var(x, 1), c.std(x.T, 0), x.prod(0), x.prod(1), x.cumsum(0), x.cumsum(1),
          x.T.cumprod(1), c.sum(x), c.sum(x, 0), c.sum(x.T, 1), c.var(x), c.max(x, 0)):
    for v in (r.tolist() if r.shape else [r.tolist()]):
        for w in (v if isinstance(v, list) else [v]):
            h.update(struct.pack("<d", w))
print(h.hexdigest())
"""


def test_results_independent_of_thread_count():
    outs = set()
    for threads in ("1", "3", "8"):
        env = dict(os.environ, TREVASK_NUM_THREADS=threads)
        outs.add(subprocess.run([sys.executable, "-c", SCRIPT], env=env, capture_output=True, text=True,
                                check=True).stdout)
    assert len(outs) == 1


def test_every_entry_point_exists():
    for name in ("sum", "mean", "std", "var", "min", "max", "argmin", "argmax", "all", "any", "ptp",
                 "count_nonzero", "argmax_axis", "argmin_axis"):
        assert callable(getattr(c, name)), name
    for name in ("prod", "cumsum", "cumprod", "sum", "mean", "std", "var", "min", "max", "argmin", "argmax",
                 "all", "any"):
        assert callable(getattr(c.ndarray, name)), name
