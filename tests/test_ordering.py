import bisect
import math
import random
import struct
import subprocess
import sys

import pytest

import trevask._core as c
from conftest import bits, during_write, notes, same

A = c.array
nan = float("nan")
inf = float("inf")


def nan_last(v):
    """Sort key of the value order with NaN after every number (zeros tie)."""
    return (1, 0.0) if math.isnan(v) else (0, v)


def ref_sort(v):
    return sorted(v, key=nan_last)


def ref_argsort(v):
    return [float(i) for i in sorted(range(len(v)), key=lambda i: nan_last(v[i]))]


def payload_nan(sign, payload):
    return struct.unpack("<d", struct.pack("<Q", (sign << 63) | 0x7FF0000000000000 | payload))[0]


def sample(rnd, n, specials=True):
    pool = [0.0, -0.0, 1.0, -1.0, 2.5, inf, -inf, nan] if specials else [0.0, 1.0, -1.0, 2.5]
    return [rnd.choice(pool) if rnd.random() < 0.3 else float(rnd.randint(-20, 20)) for _ in range(n)]


def lanes(rows, axis):
    """Lanes of a 2-D nested list along axis, and a writer putting lanes back."""
    if axis == 1:
        return [list(r) for r in rows]
    return [list(col) for col in zip(*rows)]


def from_lanes(ls, axis):
    return ls if axis == 1 else [list(r) for r in zip(*ls)]


# ---------------------------------------------------------------------------
# sort, argsort, sort_complex


def test_sort_1d():
    assert c.sort(A([3.0, 1.0, 2.0])).tolist() == [1.0, 2.0, 3.0]
    assert c.argsort(A([3.0, 1.0, 2.0])).tolist() == [1.0, 2.0, 0.0]
    assert c.argsort(A([2.0, 1.0, 2.0, 1.0])).tolist() == [1.0, 3.0, 0.0, 2.0]
    assert same(c.sort(A([0.0, -0.0])), [0.0, -0.0]) and same(c.sort(A([-0.0, 0.0])), [-0.0, 0.0])
    assert same(c.sort(A([3.0, nan, 1.0])), [1.0, 3.0, nan])
    assert c.argsort(A([nan, 2.0, nan, 1.0])).tolist() == [3.0, 1.0, 0.0, 2.0]


def test_sort_along_axes():
    s = A([[3.0, 1.0], [2.0, 0.0]])
    assert c.sort(s).tolist() == [[1.0, 3.0], [0.0, 2.0]]
    assert c.sort(s, axis=0).tolist() == [[2.0, 0.0], [3.0, 1.0]]
    assert c.argsort(s, axis=0).tolist() == [[1.0, 1.0], [0.0, 0.0]]
    assert c.argsort(s, -2).tolist() == [[1.0, 1.0], [0.0, 0.0]]
    assert c.sort(s, axis=True).tolist() == [[1.0, 3.0], [0.0, 2.0]]
    assert s.sort(0).tolist() == [[2.0, 0.0], [3.0, 1.0]] and s.argsort().tolist() == [[1.0, 0.0], [1.0, 0.0]]
    assert c.sort_complex(s).tolist() == [[0.0, 1.0], [2.0, 3.0]]
    x = A([[[5.0, 1.0, 4.0]], [[0.0, 2.0, 3.0]]])
    assert c.sort(x, 1).tolist() == x.tolist()


def test_sort_shapes():
    assert c.sort(c.zeros((3, 0))).shape == (3, 0) and c.argsort(c.zeros((3, 0)), 0).shape == (3, 0)
    assert c.sort(A([])).shape == (0,)
    assert c.sort_complex(c.zeros((2, 0))).shape == (0,)
    r = c.sort_complex(A(4.0))
    assert r.shape == () and r.tolist() == 4.0


def test_sort_method_returns_a_new_array():
    s = A([[3.0, 1.0], [2.0, 0.0]])
    r = s.sort()
    assert r is not s and s.tolist() == [[3.0, 1.0], [2.0, 0.0]]


@pytest.mark.parametrize("call", [
    lambda: c.sort(A([[3.0, 1.0]]), axis=2), lambda: c.sort(A([[3.0, 1.0]]), axis=-3),
    lambda: c.sort(A(1.0)), lambda: A(1.0).sort(), lambda: c.argsort(A(1.0), 0), lambda: A(1.0).argsort(-1),
])
def test_sort_axis_out_of_bounds(call):
    with pytest.raises(ValueError) as e:
        call()
    assert str(e.value) == "Axis out of bounds"


@pytest.mark.parametrize("axis", [None, 1.0, "0"])
def test_sort_axis_must_be_an_int(axis):
    for call in (lambda: c.sort(A([1.0]), axis=axis), lambda: c.argsort(A([1.0]), axis),
                 lambda: A([1.0]).sort(axis)):
        with pytest.raises(TypeError) as e:
            call()
        assert notes(e.value) == ["while processing 'axis'"]


@pytest.mark.parametrize("n", [5, 33, 200, 3000, 40000])
def test_sort_matches_reference(n):
    rnd = random.Random(n)
    data = sample(rnd, n)
    for i in range(0, n, 3):
        data[i] = rnd.uniform(-1, 1) * 10.0 ** rnd.randint(-300, 300)
    data[rnd.randrange(n)] = payload_nan(1, 5)
    data[rnd.randrange(n)] = payload_nan(0, 9)
    got = c.sort(A(data)).tolist()
    want = ref_sort(data)
    assert [bits(v) for v in got] == [bits(v) for v in want]  # zero signs and NaN payloads in input order
    assert c.argsort(A(data)).tolist() == ref_argsort(data)
    assert [bits(v) for v in c.sort_complex(A(data)).tolist()] == [bits(v) for v in want]


@pytest.mark.parametrize("shape", [(7, 5), (300, 220), (40, 3)])
@pytest.mark.parametrize("axis", [0, 1])
def test_sort_lanes_match_reference(shape, axis):
    rnd = random.Random(hash((shape, axis)) & 0xFFFF)
    rows = [sample(rnd, shape[1]) for _ in range(shape[0])]
    for x in (A(rows), A([list(r) for r in zip(*rows)]).T):  # row-major and transposed layouts
        want = from_lanes([ref_sort(l) for l in lanes(rows, axis)], axis)
        assert same(c.sort(x, axis).tolist(), want)
        want = from_lanes([ref_argsort(l) for l in lanes(rows, axis)], axis)
        assert c.argsort(x, axis=axis).tolist() == want


def test_sort_3d_axis_1():
    rnd = random.Random(2)
    data = [[[float(rnd.randint(0, 9)) for _ in range(4)] for _ in range(3)] for _ in range(2)]
    got = c.argsort(A(data), 1).tolist()
    for i in range(2):
        for k in range(4):
            lane = [data[i][j][k] for j in range(3)]
            assert [got[i][j][k] for j in range(3)] == ref_argsort(lane)


# ---------------------------------------------------------------------------
# lexsort


def ref_lexsort(keys):
    n = len(keys[0])
    return [float(i) for i in sorted(range(n), key=lambda i: [nan_last(k[i]) for k in reversed(keys)])]


def test_lexsort():
    k0, k1 = A([3.0, 1.0, 2.0]), A([1.0, 1.0, 0.0])
    assert c.lexsort([k0]).tolist() == [1.0, 2.0, 0.0]
    assert c.lexsort((k0, k1)).tolist() == [2.0, 1.0, 0.0]
    assert c.lexsort(keys=[A([5.0, 5.0, 5.0])]).tolist() == [0.0, 1.0, 2.0]
    assert c.lexsort([]).shape == (0,)
    assert c.lexsort([A([2.0, 1.0]), A([0.0, -0.0])]).tolist() == [1.0, 0.0]  # zeros tie, key 0 decides
    assert c.lexsort([A([2.0, 1.0]), A([5.0, 4.0, 3.0])]).tolist() == [1.0, 0.0]  # longer later key
    assert c.lexsort([A([2.0, 1.0]).T, A([nan, nan])]).tolist() == [1.0, 0.0]  # NaNs tie too


def test_lexsort_matches_reference():
    rnd = random.Random(4)
    for n in (10, 50, 500, 20000):
        keys = [[float(rnd.randint(0, 3)) if rnd.random() > 0.1 else rnd.choice([nan, -0.0, inf]) for _ in range(n)]
                for _ in range(3)]
        assert c.lexsort([A(k) for k in keys]).tolist() == ref_lexsort(keys)


def test_lexsort_errors():
    with pytest.raises(TypeError) as e:
        c.lexsort(5)
    assert str(e.value) == "'int' object is not an instance of 'Sequence'"
    assert notes(e.value) == ["while processing 'keys'"]
    with pytest.raises(TypeError) as e:
        c.lexsort("ab")
    assert notes(e.value) == ["while processing 'keys'"]
    with pytest.raises(TypeError) as e:
        c.lexsort([A([1.0]), [1, 2]])
    assert str(e.value) == "'list' object is not an instance of 'ndarray'"
    assert notes(e.value) == ["while processing 'keys'"]
    for keys in ([A([[1.0, 2.0]])], [A([1.0, 2.0]), A([1.0])], [A([1.0]), A(2.0)]):
        with pytest.raises(ValueError) as e:
            c.lexsort(keys)
        assert str(e.value) == "keys must be 1-D arrays at least as long as the first key"


# ---------------------------------------------------------------------------
# partition and argpartition


def test_partition():
    assert c.partition(A([3.0, 4.0, 2.0, 1.0]), [2]).tolist() == [1.0, 2.0, 3.0, 4.0]
    r = c.partition(A([6.0, 5.0, 4.0, 3.0, 2.0, 1.0, 0.0]), [3]).tolist()
    assert r[3] == 3.0 and set(r[:3]) == {0.0, 1.0, 2.0} and set(r[4:]) == {4.0, 5.0, 6.0}
    assert c.partition(A([4.0, 1.0, 3.0, 2.0]), (-1,)).tolist()[3] == 4.0
    assert c.partition(A([5.0, 2.0, 9.0, 1.0]), []).tolist() == [5.0, 2.0, 9.0, 1.0]
    r = c.partition(A(7.0), [99])
    assert r.shape == () and r.tolist() == 7.0
    assert c.partition(c.zeros((2, 0)), []).shape == (2, 0)
    assert c.partition(A([[3.0, 1.0], [0.0, 2.0]]), [0], axis=0).tolist() == [[0.0, 1.0], [3.0, 2.0]]


def check_partitioned(lane, out, k):
    want = ref_sort(lane)
    assert sorted(map(bits, out)) == sorted(map(bits, lane))  # a permutation
    assert nan_last(out[k]) == nan_last(want[k])  # equal, or both NaN (zeros tie)
    assert all(nan_last(v) <= nan_last(out[k]) for v in out[:k])
    assert all(nan_last(v) >= nan_last(out[k]) for v in out[k + 1:])


@pytest.mark.parametrize("n", [1, 5, 6, 50, 777])
def test_partition_property(n):
    rnd = random.Random(n)
    for specials in (False, True):
        data = sample(rnd, n, specials)
        for kth in ([0], [n - 1], [n // 2], [n // 3, n // 2, -1]):
            out = c.partition(A(data), kth).tolist()
            check_partitioned(data, out, max(k % n for k in kth))


@pytest.mark.parametrize("kind", ["half_nan", "constant", "two_values", "zeros"])
def test_partition_property_on_ties(kind):
    rnd = random.Random(kind)
    n = 300
    data = {
        "half_nan": [nan if rnd.random() < 0.5 else float(rnd.randint(0, 3)) for _ in range(n)],
        "constant": [2.0] * n,
        "two_values": [rnd.choice([1.0, 2.0]) for _ in range(n)],
        "zeros": [rnd.choice([0.0, -0.0]) for _ in range(n)],
    }[kind]
    for k in (0, 7, n // 2, n - 1):
        check_partitioned(data, c.partition(A(data), [k]).tolist(), k)


def test_partition_lanes_along_axis_0():
    rnd = random.Random(8)
    rows = [sample(rnd, 4) for _ in range(9)]
    got = c.partition(A(rows), [4], axis=0).tolist()
    for col_in, col_out in zip(zip(*rows), zip(*got)):
        check_partitioned(list(col_in), list(col_out), 4)


def ref_argpartition(values, positions, ks):
    v = list(zip(values, positions))
    n = len(v)
    if not ks or n == 1:
        return [float(p) for _, p in v]
    for k in ks:
        lo, hi = 0, n - 1
        while True:
            mid = (lo + hi) // 2
            v[mid], v[hi] = v[hi], v[mid]
            pivot = v[hi][0]
            j = lo
            for t in range(lo, hi):
                if v[t][0] < pivot:
                    v[j], v[t] = v[t], v[j]
                    j += 1
            v[j], v[hi] = v[hi], v[j]
            if j == k:
                break
            if j < k:
                lo = j + 1
            else:
                hi = j - 1
            if not lo < hi:
                break
    return [float(p) for _, p in v]


def test_argpartition_exact():
    assert c.argpartition(A([3.0, 1.0, 2.0]), [0]).tolist() == [1.0, 2.0, 0.0]
    assert c.argpartition(A([[3.0, 1.0, 2.0], [6.0, 5.0, 4.0]]), [0]).tolist() == [[1.0, 2.0, 0.0], [5.0, 4.0, 3.0]]
    assert c.argpartition(A([5.0, 4.0, 3.0, 2.0, 1.0]), [2]).tolist() == [4.0, 3.0, 2.0, 1.0, 0.0]
    assert c.argpartition(A([1.0, 1.0, 1.0]), [0]).tolist() == [1.0, 2.0, 0.0]
    assert c.argpartition(c.zeros((2, 3)), []).tolist() == [[0.0, 1.0, 2.0], [3.0, 4.0, 5.0]]
    r = c.argpartition(A(7.0), [99])
    assert r.shape == () and r.tolist() == 0.0


def test_argpartition_matches_reference():
    rnd = random.Random(6)
    for n in (2, 7, 40):
        for _ in range(10):
            data = sample(rnd, n)
            kth = sorted({rnd.randrange(n) for _ in range(rnd.randint(1, 3))})
            assert c.argpartition(A(data), kth).tolist() == ref_argpartition(data, range(n), kth)
    rows = [sample(rnd, 6) for _ in range(4)]
    got = c.argpartition(A(rows), [1, 3], axis=0).tolist()
    for j in range(6):
        col = [rows[i][j] for i in range(4)]
        assert [got[i][j] for i in range(4)] == ref_argpartition(col, [i * 6 + j for i in range(4)], [1, 3])


@pytest.mark.parametrize("fn", [c.partition, c.argpartition])
def test_partition_errors(fn):
    for kth in ([4], [-5], [0, 9]):
        with pytest.raises(ValueError) as e:
            fn(A([1.0, 2.0, 3.0, 4.0]), kth)
        assert str(e.value) == "kth out of bounds"
    with pytest.raises(ValueError) as e:
        fn(c.zeros((2, 0)), [0])
    assert str(e.value) == "kth out of bounds"
    with pytest.raises(ValueError) as e:
        fn(A([1.0, 2.0]), [7], axis=1)
    assert str(e.value) == "Axis out of bounds"
    for kth, text in ((2, "'int' object is not an instance of 'Sequence'"), ("ab", None), ([1.5], None)):
        with pytest.raises(TypeError) as e:
            fn(A([1.0, 2.0, 3.0]), kth)
        assert notes(e.value) == ["while processing 'kth'"]
        if text:
            assert str(e.value) == text
    with pytest.raises(TypeError) as e:
        fn(A(1.0), [0], axis=None)
    assert notes(e.value) == ["while processing 'axis'"]
    with pytest.raises(TypeError) as e:  # a 0-d operand still has its kth converted
        fn(A(1.0), 0)
    assert notes(e.value) == ["while processing 'kth'"]


# ---------------------------------------------------------------------------
# searchsorted and digitize


def test_searchsorted():
    d = A([1.0, 2.0, 2.0, 3.0])
    r = c.searchsorted(d, 2.0)
    assert type(r) is int and r == 1
    assert c.searchsorted(d, 2.0, side="right") == 3
    assert c.searchsorted(d, nan) == 0 and c.searchsorted(d, nan, "right") == 0
    assert c.searchsorted(d, 0.0) == 0 and c.searchsorted(d, 10.0) == 4 and c.searchsorted(d, 2) == 1
    assert c.searchsorted(A([]), 1.0) == 0
    assert c.searchsorted(A([[1.0, 2.0], [3.0, 4.0]]), 3.5) == 3
    assert c.searchsorted(A([[1.0, 3.0], [2.0, 4.0]]).T, 3.5, "right") == 3  # logical order 1, 2, 3, 4
    assert c.searchsorted(A(2.0), 2.0, "right") == 1


def test_searchsorted_matches_bisect():
    rnd = random.Random(1)
    data = sorted(float(rnd.randint(0, 50)) for _ in range(1000))
    a = A(data)
    for v in [rnd.uniform(-5, 55) for _ in range(50)] + [0.0, 50.0, 25.0]:
        assert c.searchsorted(a, v) == bisect.bisect_left(data, v)
        assert c.searchsorted(a, v, "right") == bisect.bisect_right(data, v)
    assert 0 <= c.searchsorted(A([3.0, nan, 1.0, 2.0]), 1.5) <= 4  # unsorted data: some position


def test_searchsorted_errors():
    d = A([1.0, 2.0])
    for side in ("Left", "l", "lefty", ""):
        with pytest.raises(ValueError) as e:
            c.searchsorted(d, 1.0, side)
        assert str(e.value) == "side must be 'left' or 'right'"
    with pytest.raises(TypeError) as e:
        c.searchsorted(d, 1.0, side=1)
    assert str(e.value) == "'int' object is not an instance of 'str'"
    assert notes(e.value) == ["while processing 'side'"]
    for v in (A([2.0]), [2.0], "2"):
        with pytest.raises(TypeError) as e:
            c.searchsorted(d, v)
        assert notes(e.value) == ["while processing 'v'"]


def test_digitize():
    assert c.digitize(A([0.5, 1.0, 2.5, -1.0]), A([0.0, 1.0, 2.0])).tolist() == [1.0, 2.0, 3.0, 0.0]
    assert c.digitize(A([0.5, 1.0, 2.5, -1.0]), A([2.0, 0.0, 1.0])).tolist() == [1.0, 2.0, 3.0, 0.0]
    assert c.digitize(A([nan, 1.0]), A([0.0])).tolist() == [0.0, 1.0]
    assert c.digitize(A([1.0]), A([1.0, 1.0, 1.0])).tolist() == [3.0]
    assert c.digitize(A(0.5), A([0.0])).shape == (1,)
    assert c.digitize(A([1.0, 2.0]), A([])).tolist() == [0.0, 0.0]
    assert c.digitize(A([]), A([1.0])).shape == (0,)
    assert c.digitize(A([[0.5, 3.0], [1.5, 9.0]]), A([[1.0, 2.0]])).tolist() == [0.0, 2.0, 1.0, 2.0]
    assert c.digitize(A([[0.5, 3.0], [1.5, 9.0]]).T, A([1.0, 2.0])).tolist() == [0.0, 1.0, 2.0, 2.0]
    assert c.digitize(A([5.0, inf, -inf]), A([nan, 1.0, nan, 6.0])).tolist() == [1.0, 2.0, 0.0]


def test_digitize_matches_bisect_on_the_pool():
    rnd = random.Random(3)
    edges = [rnd.uniform(0, 100) for _ in range(100)]
    xs = [rnd.uniform(-10, 110) for _ in range(100000)]
    s = sorted(edges)
    assert c.digitize(A(xs), A(edges)).tolist() == [float(bisect.bisect_right(s, x)) for x in xs]


# ---------------------------------------------------------------------------
# unique and unique_full


def test_unique():
    assert same(c.unique(A([2.0, -1.0, 0.0, -0.0, 1.0, -2.0, 2.0])), [0.0, 1.0, 2.0, -0.0, -1.0, -2.0])
    assert c.unique(A(3.0)).shape == (1,) and c.unique(A([])).shape == (0,)
    assert c.unique(A([[1.0, 1.0], [0.5, 1.0]])).tolist() == [0.5, 1.0]
    n1, n2 = payload_nan(0, 1), payload_nan(0, 2)
    assert len(c.unique(A([n1, n1, n1])).tolist()) == 1
    assert len(c.unique(A([n1, n2, n1])).tolist()) == 2


def test_unique_order_matches_bit_patterns():
    rnd = random.Random(12)
    data = sample(rnd, 30000) + [rnd.uniform(-1e9, 1e9) for _ in range(5000)] + [payload_nan(1, 3), payload_nan(0, 3)]
    assert [bits(v) for v in c.unique(A(data)).tolist()] == sorted({bits(v) for v in data})


def ref_unique_full(x):
    order = sorted(range(len(x)), key=lambda i: nan_last(x[i]))
    values, index, counts = [], [], []
    for i in order:
        y = x[i]
        if values and abs(y - values[-1]) < 1e-15:
            counts[-1] += 1.0
        else:
            values.append(y)
            index.append(float(i))
            counts.append(1.0)
    inverse = []
    for v in x:
        k = next((j for j, u in enumerate(values) if abs(v - u) < 1e-15), 0)
        inverse.append(float(k))
    return values, index, inverse, counts


def test_unique_full():
    r = c.unique_full(A([3.0, 1.0, 3.0, 2.0]), True, True, True)
    assert type(r) is list
    assert [x.tolist() for x in r] == [[1.0, 2.0, 3.0], [1.0, 3.0, 0.0], [2.0, 0.0, 2.0, 1.0], [1.0, 1.0, 2.0]]
    r = c.unique_full(A([0.0, 6e-16, 1.2e-15]), return_counts=True)
    assert [x.tolist() for x in r] == [[0.0, 1.2e-15], [2.0, 1.0]]
    r = c.unique_full(A([inf, inf]), False, True, True)
    assert [x.tolist() for x in r] == [[inf, inf], [0.0, 0.0], [1.0, 1.0]]
    r = c.unique_full(A([1.0, 2.0]))
    assert type(r) is list and len(r) == 1
    assert same(c.unique_full(A([0.0, -0.0]), return_counts=True), [[0.0], [2.0]])
    assert same(c.unique_full(A([-0.0, 0.0]))[0], [-0.0])
    r = c.unique_full(c.zeros((0, 2)), True, True, True)
    assert [x.shape for x in r] == [(0,)] * 4
    r = c.unique_full(A([nan, 1.0, nan]), True, True, True)
    assert same([x.tolist() for x in r], [[1.0, nan, nan], [1.0, 0.0, 2.0], [0.0, 0.0, 0.0], [1.0, 1.0, 1.0]])


def test_unique_full_matches_linear_scan():
    rnd = random.Random(21)
    base = [0.0, -0.0, 1.0, 1.0 + 4e-16, 1.0 + 9e-16, 1.0 + 2e-15, 5e-16, -5e-16, 1e-15, inf, -inf, nan, 3.0, -2.0]
    clustered = [k * 3.7e-16 for k in range(-12, 13)] + [1.0 + k * 2.2e-16 for k in range(-8, 9)]
    for pool in (base, clustered, clustered + base):
        for n in (1, 5, 40, 400):
            x = [rnd.choice(pool) for _ in range(n)]
            got = [r.tolist() for r in c.unique_full(A(x), True, True, True)]
            want = ref_unique_full(x)
            assert same(got[0], want[0]) and got[1:] == list(want[1:])


def test_unique_full_flags():
    for kw, name in (({"return_index": 1}, "return_index"), ({"return_inverse": None}, "return_inverse"),
                     ({"return_counts": "yes"}, "return_counts")):
        with pytest.raises(TypeError) as e:
            c.unique_full(A([1.0]), **kw)
        assert notes(e.value) == [f"while processing '{name}'"]
    with pytest.raises(TypeError) as e:
        c.unique_full(A([1.0]), return_index=1)
    assert str(e.value) == "'int' object is not an instance of 'bool'"
    with pytest.raises(TypeError) as e:
        c.unique_full(A([1.0]), True, None)
    assert str(e.value) == "'None' is not an instance of 'bool'"


# ---------------------------------------------------------------------------
# Borrows and operands


@pytest.mark.parametrize("call, note", [
    (lambda a, b: c.sort(a), "a"), (lambda a, b: c.argsort(a, 0), "a"), (lambda a, b: c.sort_complex(a), "a"),
    (lambda a, b: c.partition(a, [0]), "a"), (lambda a, b: c.argpartition(a, [0]), "a"),
    (lambda a, b: c.searchsorted(a, 1.0), "a"), (lambda a, b: c.digitize(a, b), "x"),
    (lambda a, b: c.digitize(b, a), "bins"), (lambda a, b: c.unique(a), "a"), (lambda a, b: c.unique_full(a), "a"),
    (lambda a, b: c.lexsort([b, a]), "keys"), (lambda a, b: a.sort(), None), (lambda a, b: a.argsort(), None),
])
def test_busy_operand(call, note):
    a, b = A([2.0, 1.0]), A([1.0, 3.0])
    err = during_write(a, lambda: call(a, b))
    assert isinstance(err, RuntimeError) and str(err) == "Already mutably borrowed"
    assert notes(err) == ([f"while processing '{note}'"] if note else [])
    assert c.sort(a).tolist() == [0.0, 0.0]


def test_operands_unchanged():
    x = A([[3.0, nan], [1.0, -0.0]])
    before = x.tolist()
    for f in (c.sort, c.argsort, c.sort_complex, c.unique, lambda v: c.partition(v, [0]),
              lambda v: c.argpartition(v, [1], 0), lambda v: c.unique_full(v, True, True, True)):
        f(x)
    assert same(x.tolist(), before)


def test_signatures():
    assert c.sort.__text_signature__ == "(a, axis=...)"
    assert c.searchsorted.__text_signature__ == '(a, v, side="left")'
    assert c.ndarray.argsort.__text_signature__ == "($self, axis=...)"
    assert c.unique_full.__text_signature__ == "(a, return_index=False, return_inverse=False, return_counts=False)"


def test_every_entry_point_exists():
    for name in ("sort", "argsort", "partition", "argpartition", "lexsort", "sort_complex", "unique", "unique_full",
                 "digitize", "searchsorted"):
        assert callable(getattr(c, name)), name
    assert callable(c.ndarray.sort) and callable(c.ndarray.argsort)


def test_sorts_run_on_a_small_thread_stack():
    import threading

    rnd = random.Random(30)
    data = [rnd.uniform(-1, 1) * 10.0 ** rnd.randint(-300, 300) for _ in range(50000)]
    x = A(data)
    out = {}

    def work():
        out["sort"] = c.sort(x).tolist()
        out["argsort"] = c.argsort(x).tolist()
        out["unique"] = len(c.unique(x).tolist())

    old = threading.stack_size(256 * 1024)
    try:
        t = threading.Thread(target=work)
        t.start()
        t.join()
    finally:
        threading.stack_size(old)
    assert out["sort"] == ref_sort(data) and out["argsort"] == ref_argsort(data) and out["unique"] == len(set(data))


def test_partition_of_no_elements_returns_at_once():
    # many empty lanes (or lanes of an empty operand) are never visited one by one
    code = """
import trevask._core as c
for fn in (c.partition, c.argpartition):
    for shape, kth, axis in [((2**61 - 1, 0), [], -1), ((0, 2**61 - 1), [], 0), ((2**30, 0, 2**30), [], 1),
                             ((2**30, 0, 2**30), [5, -1], 2), ((0, 2**61 - 1), [3], 1)]:
        print(fn(c.zeros(shape), kth, axis).shape)
    for shape, kth, axis in [((2**61 - 1, 0), [0], -1), ((2**30, 0, 2**30), [2**30], 2)]:
        try:
            fn(c.zeros(shape), kth, axis)
        except ValueError as e:
            print(e)
"""
    out = subprocess.run([sys.executable, "-c", code], capture_output=True, text=True, timeout=60)
    shapes = ["(2305843009213693951, 0)", "(0, 2305843009213693951)", "(1073741824, 0, 1073741824)",
              "(1073741824, 0, 1073741824)", "(0, 2305843009213693951)"]
    assert out.stdout.splitlines() == (shapes + ["kth out of bounds"] * 2) * 2, out.stderr
