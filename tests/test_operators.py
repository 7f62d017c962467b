import math
import operator

import pytest

import trevask._core as c
from conftest import bits, from_bits, during_write, left_nan_first, same

A = c.array
nan = math.nan
inf = math.inf


@pytest.fixture
def a23():
    return A([[1.0, 2.0, 3.0], [4.0, 5.0, 6.0]])


def test_slots_present():
    for name in ("__add__", "__radd__", "__sub__", "__rsub__", "__mul__", "__rmul__", "__truediv__",
                 "__rtruediv__", "__pow__", "__rpow__", "__neg__", "__abs__", "__lt__", "__le__", "__eq__",
                 "__ne__", "__gt__", "__ge__"):
        assert hasattr(c.ndarray, name), name
    for name in ("__iadd__", "__pos__", "__invert__", "__bool__", "__floordiv__", "__mod__"):
        assert not hasattr(c.ndarray, name), name
    assert c.ndarray.__hash__ is None


def test_number_path(a23):
    assert (A([1.0, 2.0]) + (-1.0)).tolist() == [0.0, 1.0]
    assert (2.0 - a23).tolist() == [[1.0, 0.0, -1.0], [-2.0, -3.0, -4.0]]
    assert (1.0 / A([2.0, 4.0])).tolist() == [0.5, 0.25]
    assert same((A([1.0, -1.0, 0.0]) / 0.0).tolist(), [inf, -inf, nan])
    assert (a23 * 3).tolist() == (3 * a23).tolist() == [[3.0, 6.0, 9.0], [12.0, 15.0, 18.0]]
    assert (a23 + True).tolist() == (a23 + 1).tolist()
    assert (a23 / 2).tolist() == [[0.5, 1.0, 1.5], [2.0, 2.5, 3.0]]
    assert (8.0 / A([2.0, 4.0])).tolist() == [4.0, 2.0]

    class Num:
        def __float__(self):
            return 2.5

    class Idx:
        def __index__(self):
            return 7

    assert (A([1.0]) + Num()).tolist() == [3.5]
    assert (Num() - A([1.0])).tolist() == [1.5]
    assert (A([1.0]) * Idx()).tolist() == [7.0]
    assert (c.zeros((0, 3)) + 1.0).shape == (0, 3)
    assert (2.0 + A(1.5)).shape == ()


def test_unsupported_operand(a23):
    class OnlyRadd:
        def __radd__(self, other):
            return "radd"

    class BadFloat:
        def __float__(self):
            raise ZeroDivisionError("boom")

    cases = [
        lambda: a23 + 10 ** 400, lambda: a23 + [1, 2], lambda: [1, 2] + a23, lambda: a23 + None,
        lambda: None + a23, lambda: a23 * 1j, lambda: a23 + OnlyRadd(), lambda: a23 == None,  # noqa: E711
        lambda: a23 < (1, 2), lambda: a23 ** None, lambda: a23 + "x", lambda: a23 * [1, 2],
        lambda: a23 - BadFloat(), lambda: a23 ** [1, 2], lambda: a23 ** 10 ** 400, lambda: a23 != "x",
        lambda: "x" == a23,
    ]
    for f in cases:
        with pytest.raises(TypeError) as e:
            f()
        assert str(e.value) == "Unsupported operand type"
        assert e.value.__context__ is None and e.value.__cause__ is None


def test_interpreter_refusals(a23):
    for f in (lambda: 2 ** a23, lambda: pow(2.0, a23), lambda: +a23, lambda: ~a23, lambda: hash(a23)):
        with pytest.raises(TypeError) as e:
            f()
        assert str(e.value) != "Unsupported operand type"
    assert a23.__rpow__(2.0) is NotImplemented
    assert a23.__rpow__(A([2.0])).tolist() == [[2.0, 4.0, 8.0], [16.0, 32.0, 64.0]]


def test_broadcasting():
    assert (c.zeros((2, 3)) + c.zeros(3)).shape == (2, 3)
    assert (c.zeros((3, 1)) * c.zeros((1, 4))).shape == (3, 4)
    assert (c.zeros(3) + c.zeros((1, 3))).shape == (1, 3)
    assert (A([1.0, 2.0, 3.0]) + A(1.0)).tolist() == [2.0, 3.0, 4.0]
    with pytest.raises(ValueError) as e:
        c.zeros((2, 3)) + c.zeros(2)
    assert str(e.value) == "Incompatible shapes for broadcasting: [2, 3] and [2]"
    for x, y in ((c.zeros(0), c.zeros(1)), (c.zeros(1), c.zeros(0))):
        with pytest.raises(ValueError) as e:
            x + y
        assert str(e.value) == "Broadcasting failed"
    assert (c.zeros(0) == 5.0).shape == (0,)
    assert (c.zeros(0) + c.zeros(0)).shape == (0,) and (c.zeros((0, 3)) == c.zeros((0, 3))).shape == (0, 3)
    with pytest.raises(ValueError) as e:
        c.zeros((0, 3)) == c.zeros(3)
    assert str(e.value) == "Broadcasting failed"
    with pytest.raises(ValueError) as e:
        c.zeros(0) == A(5.0)
    assert str(e.value) == "Broadcasting failed"
    with pytest.raises(ValueError) as e:
        c.zeros((2, 3)) < c.zeros(2)
    assert str(e.value) == "Incompatible shapes for broadcasting: [2, 3] and [2]"
    with pytest.raises(ValueError) as e:
        c.zeros(2) / c.zeros((2, 3))
    assert str(e.value) == "Incompatible shapes for broadcasting: [2] and [2, 3]"


def test_layouts(a23):
    assert (a23.T + a23.T).tolist() == [[2.0, 8.0], [4.0, 10.0], [6.0, 12.0]]
    assert (a23.T * A([10.0, 20.0])).tolist() == [[10.0, 80.0], [20.0, 100.0], [30.0, 120.0]]
    assert (-a23.T).tolist() == [[-1.0, -4.0], [-2.0, -5.0], [-3.0, -6.0]]
    assert (a23.T + 1.0).tolist() == [[2.0, 5.0], [3.0, 6.0], [4.0, 7.0]]
    assert (10.0 - a23.T).tolist() == [[9.0, 6.0], [8.0, 5.0], [7.0, 4.0]]
    assert (a23.T > 2.5).tolist() == [[0.0, 1.0], [0.0, 1.0], [1.0, 1.0]]
    assert (a23.T == a23.T).tolist() == [[1.0, 1.0]] * 3


# NaNs of both signs with several payloads, quiet and signaling
NANS = [from_bits(u) for u in (0x7FF8000000000001, 0xFFF8000000000002, 0x7FF80000DEAD0000, 0xFFF00000000BEEF0,
                               0x7FF4000000000003)]
ARITH = {"+": operator.add, "-": operator.sub, "*": operator.mul, "/": operator.truediv}


def _grid(rows, cols, k=0):
    vals = NANS + [1.5, -2.0, 0.25]
    return [[vals[(i * 3 + j * 5 + k) % len(vals)] for j in range(cols)] for i in range(rows)]


# sources on every path of the number path: short and long runs, a dense
# transposed source (its layout kept), one with gaps, and one past the pool's grain
SOURCES = {
    "short": lambda: (A(_grid(1, 5)[0]), _grid(1, 5)[0]),
    "run": lambda: (A(_grid(1, 227)[0]), _grid(1, 227)[0]),
    "transposed": lambda: (A(_grid(15, 13)).T, [list(r) for r in zip(*_grid(15, 13))]),
    "gaps": lambda: (c.swapaxes(c.broadcast_to(c.reshape(A(_grid(9, 15)), (9, 15, 1)), (9, 15, 2)), 0, 2),
                     [[list(r) for r in zip(*_grid(9, 15))]] * 2),
    "pooled": lambda: (A(_grid(1, 20011)[0]), _grid(1, 20011)[0]),
}


def _map(f, xs):
    return [_map(f, x) for x in xs] if isinstance(xs, list) else f(xs)


@pytest.mark.parametrize("source", sorted(SOURCES))
@pytest.mark.parametrize("sym", sorted(ARITH))
def test_left_operands_nan_passes_on(sym, source):
    # with a number on either side, and between arrays: of two NaNs the left
    # operand's passes on, on every path and at every vector level
    op = ARITH[sym]
    a, vals = SOURCES[source]()
    for s in NANS + [2.5]:
        same(op(a, s), _map(lambda x: left_nan_first(op, x, s), vals), bits=True)
        same(op(s, a), _map(lambda x: left_nan_first(op, s, x), vals), bits=True)
    b = A(_map(lambda x: NANS[int(bits(x) % 5)] if math.isnan(x) else -x, vals))
    same(op(a, b), _map(lambda x: left_nan_first(op, x, NANS[int(bits(x) % 5)] if math.isnan(x) else -x), vals),
         bits=True)


OPS = [
    lambda x, y: x == y, lambda x, y: x != y, lambda x, y: x > y,
    lambda x, y: x >= y, lambda x, y: x < y, lambda x, y: x <= y,
]


def test_comparisons():
    for op in OPS:
        assert op(A([1.0, nan]), nan).tolist() == [0.0, 0.0]
        assert op(A([1.0, nan]), A([nan, nan])).tolist() == [0.0, 0.0]
    assert (A([inf]) == inf).tolist() == [0.0]
    assert (A([inf]) != inf).tolist() == [0.0]
    assert (A([inf]) != -inf).tolist() == [1.0]
    assert (A([inf]) == 5.0).tolist() == [0.0] and (A([inf]) != 5.0).tolist() == [1.0]
    assert (A([-0.0]) == 0.0).tolist() == [1.0] and (A([-0.0]) != 0.0).tolist() == [0.0]
    assert (A([1e-13]) == 0.0).tolist() == [1.0]
    assert (A([1e-12]) != 0.0).tolist() == [1.0]
    assert (A([1e-12]) == 0.0).tolist() == [0.0]
    assert (A([0.1 + 0.2]) == 0.3).tolist() == [1.0]
    assert [op(A([1.0 + 1e-13]), 1.0).tolist()[0] for op in OPS] == [1.0, 0.0, 1.0, 1.0, 0.0, 0.0]
    assert [op(A([1.0 + 1e-13]), A([1.0])).tolist()[0] for op in OPS] == [1.0, 0.0, 1.0, 1.0, 0.0, 0.0]
    assert (A([-0.0]) < 0.0).tolist() == [0.0] and (A([-0.0]) <= 0.0).tolist() == [1.0]
    assert (A([2.0]) == True).tolist() == [0.0] and (A([1.0]) == True).tolist() == [1.0]  # noqa: E712
    assert (A([-1.0]) == -1.0).tolist() == [1.0]
    for op in OPS:
        for got in (op(A([0.0, 5.0, nan]), 5.0).tolist(), op(A([0.0, 5.0, nan]), A([5.0])).tolist()):
            assert all(v in (0.0, 1.0) and math.copysign(1.0, v) == 1.0 for v in got)


def test_reflected_comparisons_and_truth(a23):
    assert (2.0 < a23).tolist() == (a23 > 2.0).tolist()
    assert (2.0 >= a23).tolist() == (a23 <= 2.0).tolist()
    assert (2.0 == a23).tolist() == (a23 == 2.0).tolist()
    assert bool(A([0.0]) == 1.0) is True
    with pytest.raises(TypeError) as e:
        bool(A(5.0) == 5.0)
    assert str(e.value) == "len() of unsized object"
    assert (A(5.0) == 5.0).shape == ()
    assert c.ndarray.__lt__(a23, 2.0).tolist() == (a23 < 2.0).tolist()


def test_power(a23):
    assert (A([nan, 2.0]) ** 0).tolist() == [1.0, 1.0]
    assert same((A([0.0, -0.0]) ** -1.0).tolist(), [inf, -inf])
    assert same((A([-8.0]) ** (1 / 3)).tolist(), [nan])
    assert (A([10.0]) ** 400.0).tolist() == [inf]
    assert (A([1.0]) ** nan).tolist() == [1.0]
    assert (A([3.0]) ** True).tolist() == [3.0]
    assert same((A([4.0, -0.0]) ** -1.0).tolist(), [0.25, -inf])  # -1.0 is a number, not a failed conversion
    sq = (a23 ** 2).tolist()
    assert sq == (a23 ** 2.0).tolist() == [[1.0, 4.0, 9.0], [16.0, 25.0, 36.0]]
    assert pow(a23, 2, 5).tolist() == pow(a23, 2, "x").tolist() == pow(a23, 2, None).tolist() == sq
    with pytest.raises(ValueError) as e:
        a23 ** c.zeros((2,))
    assert str(e.value) == "Incompatible shapes for broadcasting: [2, 3] and [2]"
    assert (a23 ** A([1.0, 2.0, 0.5])).tolist() == [[1.0, 4.0, math.sqrt(3.0)], [4.0, 25.0, math.sqrt(6.0)]]
    assert (a23 ** A(2.0)).tolist() == sq
    assert (A(3.0) ** 2).shape == ()
    assert (a23 ** a23).tolist() == [[1.0, 4.0, 27.0], [256.0, 3125.0, 46656.0]]
    # the same bits as the function
    xs = A([0.1 * i - 3.0 for i in range(64)])
    ys = A([0.37 * i - 11.0 for i in range(64)])
    assert same((xs ** ys).tolist(), c.power(xs, ys).tolist())
    assert same((xs ** 2.0).tolist(), c.power(xs, A([2.0] * 64)).tolist())
    assert same((xs ** 0.5).tolist(), c.power(xs, A([0.5] * 64)).tolist())


def test_negation_and_abs():
    assert same((-A([0.0, -0.0, 1.5, inf])).tolist(), [-0.0, 0.0, -1.5, -inf])
    assert same(abs(A([-0.0, -2.0, -inf, nan])).tolist(), [0.0, 2.0, inf, nan])
    x = A([0.0, -0.0, 1.5, -2.5e-310, nan, -inf])
    assert same((-(-x)).tolist(), x.tolist())
    n = (-A([nan])).tolist()[0]
    assert math.isnan(n) and math.copysign(1.0, n) == -1.0
    assert (-c.zeros((2, 0))).shape == (2, 0) and abs(A(-3.0)).tolist() == 3.0


def test_rebinding_and_new_objects():
    a = A([1.0, 2.0])
    b = a
    a += 1
    assert b.tolist() == [1.0, 2.0] and a.tolist() == [2.0, 3.0]
    assert a + a is not a and (a + a).tolist() == [4.0, 6.0]
    b **= 2
    assert a.tolist() == [2.0, 3.0]


def test_borrows():
    a = A([1.0, 2.0])
    b = A([3.0, 4.0])
    for fn, kind, msg in [
        (lambda: a + 1, TypeError, None),
        (lambda: 1 + a, TypeError, None),
        (lambda: a ** 2, TypeError, None),
        (lambda: b + a, TypeError, "Unsupported operand type"),
        (lambda: b ** a, TypeError, "Unsupported operand type"),
        (lambda: b < a, TypeError, "Unsupported operand type"),
        (lambda: a == 1.0, RuntimeError, "Already mutably borrowed"),
        (lambda: -a, RuntimeError, "Already mutably borrowed"),
        (lambda: abs(a), RuntimeError, "Already mutably borrowed"),
    ]:
        err = during_write(a, fn)
        assert isinstance(err, kind), fn
        if msg is None:
            assert str(err) != "Unsupported operand type"
        else:
            assert str(err) == msg
    # a comparison refuses a busy self before it looks at the other operand
    looked = []

    class Probe:
        def __float__(self):
            looked.append(True)
            return 1.0

    err = during_write(a, lambda: a < Probe())
    assert isinstance(err, RuntimeError) and str(err) == "Already mutably borrowed" and looked == []
    assert (a + a).tolist() == [0.0, 0.0]
    assert (a ** a).tolist() == [1.0, 1.0] and (a == a).tolist() == [1.0, 1.0]
    a.fill(5.0)

    # a number operand's conversion runs while the owning array is borrowed
    seen = []

    class Hook:
        def __float__(self):
            try:
                a.fill(1.0)
            except RuntimeError as e:
                seen.append(str(e))
            return 1.0

    assert (a + Hook()).tolist() == [6.0, 6.0]
    assert seen == ["Already borrowed"]


def test_richcompare_bad_code_is_harmless(a23):
    # codes outside 0..5 cannot come from Python; the slot is reachable only
    # through the six comparison methods
    assert a23.__eq__(a23).tolist() == [[1.0, 1.0, 1.0], [1.0, 1.0, 1.0]]


def test_large_array_path():
    n = 100_003
    xs = [(i % 97) * 0.5 - 20.0 for i in range(n)]
    x = A(xs)
    assert (x * x).tolist() == [v * v for v in xs]
    assert (x - 1.0).tolist() == [v - 1.0 for v in xs]
    assert (x < A([0.0])).tolist() == [1.0 if v < 0.0 else 0.0 for v in xs]


def test_layout_of_results(a23):
    # the number path and the unary operators keep a transposed layout (a
    # reshape refuses it); the array path gives row-major results
    for r in (a23.T + 1.0, 2.0 * a23.T, a23.T ** 2, a23.T < 3.0, -a23.T, abs(a23.T)):
        with pytest.raises(ValueError) as e:
            c.reshape(r, (6,))
        assert str(e.value) == "ShapeError/IncompatibleLayout: incompatible memory layout"
    for r in (a23.T + a23.T, a23.T == c.zeros((3, 2)), a23.T ** a23.T):
        assert c.reshape(r, (6,)).tolist() == c.reshape(c.array(r.tolist()), (6,)).tolist()
