"""average: plain and weighted means, whole array or along an axis."""
import math
import random

import pytest

import trevask._core as c
from conftest import bits, during_write, same

A = c.array
E = A([])
nan = float("nan")


def seq(vals):
    s = -0.0
    for v in vals:
        s = s + v
    return s


def test_surface():
    assert c.average.__text_signature__ == "(a, axis=None, weights=None, returned=False)"


def test_whole_array():
    r = c.average(A([1.0, 2.0, 3.0, 4.0]))
    assert r.shape == () and r.item() == 2.5
    r = c.average(A([1.0, 2.0, 3.0, 4.0]), returned=True)
    assert r.shape == (2,) and r.tolist() == [2.5, 4.0]
    assert c.average(A([1.0, 2.0]), weights=A([3.0, 1.0])).item() == 1.25
    assert c.average(A([1.0, 2.0]), weights=A([3.0, 1.0]), returned=True).tolist() == [1.25, 4.0]
    # weights are flattened: only the counts must agree
    assert c.average(A([1.0, 2.0, 3.0]), weights=A([[1.0], [1.0], [1.0]])).item() == 2.0
    assert c.average(A([[1.0, 2.0], [3.0, 4.0]]), weights=A([1.0, 0.0, 0.0, 1.0])).item() == 2.5
    # pinned: empty gives NaN, the sums start from -0.0
    assert math.isnan(c.average(E).item())
    assert same(c.average(E, returned=True), [nan, 0.0])
    assert same(c.average(A([-0.0])), -0.0)
    assert same(c.average(A([-0.0, -0.0]), weights=A([1.0, 1.0])), -0.0)
    # a NaN sum of weights passes the zero test
    assert math.isnan(c.average(A([1.0, 2.0]), weights=A([nan, 1.0])).item())
    x = A([2.0, 4.0])
    assert c.average(x, weights=x).item() == 20.0 / 6.0


def test_whole_array_fixed_order():
    rng = random.Random(3)
    x = [rng.uniform(-1e6, 1e6) for _ in range(3001)]
    w = [rng.uniform(0, 1) for _ in range(3001)]
    assert bits(c.average(A(x)).item()) == bits(seq(x) / 3001.0)
    num = seq(a * b for a, b in zip(x, w))
    den = seq(w)
    assert same(c.average(A(x), weights=A(w), returned=True), [num / den, den])


def test_axis():
    a23 = A([[1.0, 2.0, 3.0], [4.0, 5.0, 6.0]])
    assert c.average(a23, axis=1).tolist() == [2.0, 5.0]
    assert c.average(a23, axis=-1).tolist() == [2.0, 5.0]
    assert c.average(a23, axis=0).tolist() == [2.5, 3.5, 4.5]
    assert c.average(a23, axis=1, weights=A([1.0, 1.0, 2.0])).tolist() == [2.25, 5.25]
    assert c.average(a23, axis=0, weights=A([[1.0, 3.0]])).tolist() == [3.25, 4.25, 5.25]
    r = c.average(a23, axis=1, returned=True)
    assert r.shape == (2, 2) and r.tolist() == [[2.0, 3.0], [5.0, 3.0]]
    r = c.average(a23, axis=0, weights=A([1.0, 3.0]), returned=True)
    assert r.tolist() == [[3.25, 4.0], [4.25, 4.0], [5.25, 4.0]]
    assert same(c.average(c.zeros((3, 0)), axis=1), [nan] * 3)
    assert same(c.average(c.zeros((3, 0)), axis=1, returned=True), [[nan, 0.0]] * 3)
    # no positions: no weight checks
    assert c.average(c.zeros((0, 3)), axis=1).shape == (0,)
    assert c.average(c.zeros((0, 3)), axis=1, weights=A([1.0]), returned=True).shape == (0, 2)
    r = c.average(A([1.0, 2.0]), axis=0)
    assert r.shape == () and r.item() == 1.5
    assert c.average(A([1.0, 2.0]), axis=0, returned=True).tolist() == [1.5, 2.0]


def test_axis_matches_lane_sums():
    rng = random.Random(9)
    shape = (5, 7, 6)
    vals = [rng.uniform(-100, 100) for _ in range(5 * 7 * 6)]
    x = A([[[vals[(i * 7 + j) * 6 + k] for k in range(6)] for j in range(7)] for i in range(5)])

    def at(i, j, k):
        return vals[(i * 7 + j) * 6 + k]

    for axis in range(3):
        L = shape[axis]
        w = [rng.uniform(0.5, 2) for _ in range(L)]
        rest = [d for k, d in enumerate(shape) if k != axis]
        exp_u, exp_w = [], []
        for p in range(rest[0]):
            for q in range(rest[1]):
                lane = []
                for t in range(L):
                    idx = [p, q]
                    idx.insert(axis, t)
                    lane.append(at(*idx))
                exp_u.append(seq(lane) / L)
                exp_w.append(seq(a * b for a, b in zip(lane, w)) / seq(w))
        got_u = [v for row in c.average(x, axis=axis).tolist() for v in row]
        got_w = [v for row in c.average(x, axis=axis, weights=A(w)).tolist() for v in row]
        assert same(got_u, exp_u) and same(got_w, exp_w)
        # a transposed view gives the lanes of the transposed axis
        t_axis = 2 - axis
        got_t = c.average(x.T, axis=t_axis).T.tolist()
        assert same([v for row in got_t for v in row], exp_u)


@pytest.mark.parametrize("kw, text", [
    (dict(weights=A([1.0, -1.0])), "sum of weights must not be zero"),
    (dict(weights=A([1.0, 1.0, 1.0])), "weights must have the same length as data"),
    (dict(weights=A([0.0, -0.0])), "sum of weights must not be zero"),
    (dict(axis=1, weights=A([1.0, 1.0, 1.0])), "weights must have the same length as the axis dimension"),
    (dict(axis=0, weights=A([1.0, -1.0])), "sum of weights must not be zero"),
    (dict(axis=2), "Axis out of bounds"),
    (dict(axis=-3), "Axis out of bounds"),
])
def test_errors(kw, text):
    x = A([[1.0, 2.0], [3.0, 4.0]]) if "axis" in kw else A([1.0, 2.0])
    with pytest.raises(ValueError) as e:
        c.average(x, **kw)
    assert str(e.value) == text
    assert not getattr(e.value, "__notes__", None)


def test_edge_errors():
    a23 = A([[1.0, 2.0, 3.0], [4.0, 5.0, 6.0]])
    with pytest.raises(ValueError) as e:
        c.average(a23, axis=1, weights=c.ones((2, 3)))
    assert str(e.value) == "weights must have the same length as the axis dimension"
    with pytest.raises(ValueError) as e:
        c.average(E, weights=E)
    assert str(e.value) == "sum of weights must not be zero"
    with pytest.raises(ValueError) as e:
        c.average(c.zeros((3, 0)), axis=1, weights=E)
    assert str(e.value) == "sum of weights must not be zero"
    with pytest.raises(ValueError) as e:
        c.average(A(1.0), axis=0)
    assert str(e.value) == "Axis out of bounds"
    with pytest.raises(TypeError) as e:
        c.average(a23, weights=[1.0, 2.0])
    assert str(e.value) == "'list' object is not an instance of 'ndarray'"
    assert e.value.__notes__ == ["while processing 'weights'"]
    with pytest.raises(TypeError) as e:
        c.average(a23, returned=1)
    assert str(e.value) == "'int' object is not an instance of 'bool'"
    assert e.value.__notes__ == ["while processing 'returned'"]
    with pytest.raises(TypeError) as e:
        c.average(a23, axis="0")
    assert e.value.__notes__ == ["while processing 'axis'"]


def test_borrows():
    x = A([1.0, 2.0])
    w = A([1.0, 1.0])
    err = during_write(x, lambda: c.average(x))
    assert isinstance(err, RuntimeError) and err.__notes__ == ["while processing 'a'"]
    err = during_write(w, lambda: c.average(x, weights=w))
    assert isinstance(err, RuntimeError) and err.__notes__ == ["while processing 'weights'"]


def test_huge_results_of_empty_axes():
    # the result of an empty axis can be far larger than the data: refused as
    # MemoryError, never allocated short
    with pytest.raises(MemoryError):
        c.average(c.zeros((2**61 - 1, 0)), axis=1)
    with pytest.raises(MemoryError):
        c.average(c.zeros((2**60, 0)), axis=1, returned=True)
