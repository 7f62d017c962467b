import math

import pytest

import trevask._core as c
from conftest import notes, raises, same

A = c.ndarray
NAN = float("nan")
INF = float("inf")


# --- arange -----------------------------------------------------------------------


@pytest.mark.parametrize(
    "args, want",
    [
        ((0, 5, 2), [0.0, 2.0, 4.0]),
        ((5, 0, -2), [5.0, 3.0, 1.0]),
        ((0, 3), [0.0, 1.0, 2.0]),
        ((1, 1.3, 0.1), [1.0, 1.1, 1.2]),  # ceil gives 4, but 1 + 0.1 * 3 is not below 1.3
        ((0, 5, -1), []),
        ((2, 2), []),
        ((0, NAN), []),
        ((NAN, 5), []),
        ((0, 5, INF), []),
        ((0, 5, NAN), []),
        ((-0.5, 0.5, 0.25), [-0.5, -0.25, 0.0, 0.25]),
        ((0.0, -1.0, -0.5), [0.0, -0.5]),
        # the loop stops at the first value that overflows to infinity
        ((-1e308, 1e308, 1e307), [-1e308 + 1e307 * i for i in range(18)]),
    ],
)
def test_arange(args, want):
    r = c.arange(*args)
    assert r.shape == (len(want),)
    same(r.tolist(), want)


def test_arange_values_from_index():
    r = c.arange(0, 1, 0.1).tolist()
    assert len(r) == 10 and r[3] == 0.30000000000000004
    same(r, [0.1 * i for i in range(10)])
    r = c.arange(start=0.5, stop=1000.5, step=0.3).tolist()
    want = [0.5 + 0.3 * i for i in range(math.ceil(1000 / 0.3))]
    same(r, [v for v in want if v < 1000.5])


@pytest.mark.parametrize(
    "args, kw, exc, text, note",
    [
        ((0, 1, 0), {}, ValueError, "Step cannot be zero", None),
        ((0, 1, -0.0), {}, ValueError, "Step cannot be zero", None),
        ((3,), {}, TypeError, "arange() missing 1 required positional argument: 'stop'", None),
        ((0, 1, None), {}, TypeError, None, "step"),
        ((None, 1), {}, TypeError, None, "start"),
        ((0, "x"), {}, TypeError, None, "stop"),
        ((0, 10**400), {}, OverflowError, None, "stop"),
        ((0, 1, 2, 3), {}, TypeError, "arange() takes from 2 to 3 positional arguments but 4 were given", None),
    ],
)
def test_arange_errors(args, kw, exc, text, note):
    e = raises(exc, c.arange, *args, **kw)
    if text is not None:
        assert str(e) == text
    assert notes(e) == ([f"while processing '{note}'"] if note else [])


@pytest.mark.parametrize("args", [(0, INF), (-INF, 0), (INF, 0, -1), (0, 2.0**61), (0, 2.0**59)])
def test_arange_beyond_machine(args):
    raises(MemoryError, c.arange, *args)


# --- linspace, logspace, geomspace ------------------------------------------------


@pytest.mark.parametrize(
    "args, kw, want",
    [
        ((0, 1, 5), {}, [0.0, 0.25, 0.5, 0.75, 1.0]),
        ((0, 1, 4), {"endpoint": False}, [0.0, 0.25, 0.5, 0.75]),
        ((2, 3, 1), {}, [2.0]),
        ((2, 3, 1, False), {}, [2.0]),
        ((1, 0, 3), {}, [1.0, 0.5, 0.0]),
        ((0, 1, 2), {"endpoint": False}, [0.0, 0.5]),
        ((NAN, 1, 2), {}, [NAN, NAN]),
    ],
)
def test_linspace(args, kw, want):
    same(c.linspace(*args, **kw).tolist(), want)


def test_linspace_default_and_last_element():
    r = c.linspace(0, 1).tolist()
    assert len(r) == 50 and r[-1] == 0.9999999999999999
    same(r, [(1 / 49) * i for i in range(50)])
    r = c.linspace(-3.0, 7.0, 1000, endpoint=False).tolist()
    same(r, [-3.0 + (10.0 / 1000) * i for i in range(1000)])


@pytest.mark.parametrize(
    "f, args, kw, exc, text, note",
    [
        (c.linspace, (0, 1, 0), {}, ValueError, "Number of samples must be positive", None),
        (c.linspace, (0, 1, -1), {}, OverflowError, None, "num"),
        (c.linspace, (0, 1, None), {}, TypeError, None, "num"),
        (c.linspace, (0, 1, 2.0), {}, TypeError, None, "num"),
        (c.linspace, (0, 1, 5, 1), {}, TypeError, "'int' object is not an instance of 'bool'", "endpoint"),
        (c.linspace, (0, 1), {"endpoint": None}, TypeError, "'None' is not an instance of 'bool'", "endpoint"),
        (c.linspace, (0, None), {}, TypeError, None, "stop"),
        (c.logspace, (0, 2, 3), {}, TypeError, "logspace() missing 1 required positional argument: 'base'", None),
        (c.logspace, (0, 2, 0, 10), {}, ValueError, "Number of samples must be positive", None),
        (c.logspace, (0, 2, 3, "10"), {}, TypeError, None, "base"),
        (c.geomspace, (1, 8, 0), {}, ValueError, "Number of samples must be positive", None),
        (c.geomspace, (1, 8), {}, TypeError, "geomspace() missing 1 required positional argument: 'num'", None),
        (c.geomspace, (1, 8, -2), {}, OverflowError, None, "num"),
    ],
)
def test_spaced_errors(f, args, kw, exc, text, note):
    e = raises(exc, f, *args, **kw)
    if text is not None:
        assert str(e) == text
    assert notes(e) == ([f"while processing '{note}'"] if note else [])


@pytest.mark.parametrize("f, args", [(c.linspace, (0, 1, 2**60)), (c.linspace, (0, 1, 2**64 - 1)),
                                     (c.logspace, (0, 1, 2**62, 10)), (c.geomspace, (1, 2, 2**63))])
def test_spaced_beyond_machine(f, args):
    raises(MemoryError, f, *args)


def test_logspace():
    assert c.logspace(0, 2, 3, 10).tolist() == [1.0, 10.0, 100.0]
    assert c.logspace(1, 2, 1, 2).tolist() == [2.0]
    assert c.logspace(start=0, stop=3, num=4, base=2).tolist() == [1.0, 2.0, 4.0, 8.0]
    r = c.logspace(-1.0, 1.5, 7, 3.0).tolist()
    same(r, [math.pow(3.0, -1.0 + (2.5 / 6) * i) for i in range(7)])


def test_geomspace():
    assert c.geomspace(3, 5, 1).tolist() == [3.0]
    same(c.geomspace(1, 0, 3).tolist(), [NAN, 0.0, 0.0])
    same(c.geomspace(-1, 5, 3).tolist(), [NAN] * 3)
    same(c.geomspace(0, 5, 3).tolist(), [NAN] * 3)
    a, b = math.log(2.0), math.log(1000.0)
    same(c.geomspace(2, 1000, 9).tolist(), [math.exp(a + ((b - a) / 8) * i) for i in range(9)])


# Long sequences are filled in pieces (on the pool above a few tens of
# thousands of elements, a thousand for logspace and geomspace): every element
# is still first + step * i of its own index.
@pytest.mark.parametrize("n", [32767, 32768, 32769, 33089, 100003])
def test_long_sequences_values_from_index(n):
    same(c.linspace(-3.0, 7.0, n).tolist(), [-3.0 + (10.0 / (n - 1)) * i for i in range(n)])
    same(c.linspace(1.0, -2.0, n, endpoint=False).tolist(), [1.0 + (-3.0 / n) * i for i in range(n)])
    stop = 0.5 + 0.1 * n
    want = [0.5 + 0.1 * i for i in range(math.ceil((stop - 0.5) / 0.1))]
    same(c.arange(0.5, stop, 0.1).tolist(), [v for v in want if v < stop])
    same(c.arange(float(n), 0.0, -1.0).tolist(), [float(n - i) for i in range(n)])


@pytest.mark.parametrize("n", [1023, 1024, 1025, 1089, 5001])
def test_long_power_sequences(n):
    step = 2.5 / (n - 1)
    same(c.logspace(-1.0, 1.5, n, 3.0).tolist(), [math.pow(3.0, -1.0 + step * i) for i in range(n)])
    a, b = math.log(2.0), math.log(1000.0)
    same(c.geomspace(2, 1000, n).tolist(), [math.exp(a + ((b - a) / (n - 1)) * i) for i in range(n)])


# --- _arange_arrays ---------------------------------------------------------------------


def test_arange_arrays():
    assert [t.tolist() for t in c._arange_arrays((2, 3))] == [[0.0, 1.0], [0.0, 1.0, 2.0]]
    assert c._arange_arrays(()) == ()
    (t,) = c._arange_arrays(0)
    assert t.shape == (0,)
    assert [t.tolist() for t in c._arange_arrays([1, 0, 2])] == [[0.0], [], [0.0, 1.0]]
    e = raises(TypeError, c._arange_arrays, 1.5)
    assert str(e) == "Shape must be a tuple or integer" and notes(e) == []
    e = raises(OverflowError, c._arange_arrays, (2, -1))
    assert notes(e) == []
    raises(MemoryError, c._arange_arrays, (2, 2**62))
    assert c._arange_arrays.__doc__.split("\n")[-1] == "Index arrays of a shape, one per axis."


# --- meshgrid -------------------------------------------------------------------------


@pytest.fixture
def xy():
    return A([1, 2, 3]), A([4, 5])


def test_meshgrid_cartesian(xy):
    x, y = xy
    g = c.meshgrid(x, y)
    assert type(g) is tuple and [m.shape for m in g] == [(2, 3), (2, 3)]
    assert [m.tolist() for m in g] == [[[1.0, 2.0, 3.0], [1.0, 2.0, 3.0]], [[4.0, 4.0, 4.0], [5.0, 5.0, 5.0]]]
    for ind in ["xy", "IJ", "matrix", "ij ", "", "i\ud800"]:
        assert [m.tolist() for m in c.meshgrid(x, y, indexing=ind)] == [m.tolist() for m in g]


def test_meshgrid_matrix(xy):
    x, y = xy
    g = c.meshgrid(x, y, indexing="ij")
    assert [m.tolist() for m in g] == [[[1.0, 1.0], [2.0, 2.0], [3.0, 3.0]], [[4.0, 5.0], [4.0, 5.0], [4.0, 5.0]]]


@pytest.mark.parametrize("indexing, shape", [("xy", (3, 2, 4)), ("ij", (2, 3, 4))])
def test_meshgrid_three(indexing, shape):
    ins = [c.arange(0, n) for n in (2, 3, 4)]
    out = c.meshgrid(*ins, indexing=indexing)
    assert [m.shape for m in out] == [shape] * 3
    axes = [1, 0, 2] if indexing == "xy" else [0, 1, 2]
    for i, m in enumerate(out):
        vals = m.tolist()
        for p in range(shape[0]):
            for q in range(shape[1]):
                for r in range(shape[2]):
                    assert vals[p][q][r] == (p, q, r)[axes[i]]


def test_meshgrid_single_and_empty(xy):
    x, _ = xy
    (m,) = c.meshgrid(x)
    assert m is not x and m.tolist() == [1.0, 2.0, 3.0]
    assert [m.shape for m in c.meshgrid(A([]), x)] == [(3, 0), (3, 0)]
    assert [m.shape for m in c.meshgrid(x, A([]), indexing="ij")] == [(3, 0), (3, 0)]


@pytest.mark.parametrize(
    "args, kw, exc, text, note",
    [
        ((), {}, ValueError, "Need at least one array", None),
        ((), {"indexing": 1}, TypeError, "'int' object is not an instance of 'str'", "indexing"),
        ("x", {"indexing": None}, TypeError, "'None' is not an instance of 'str'", "indexing"),
        ("x[]", {}, TypeError, "'list' object is not an instance of 'ndarray'", None),
        (("m",), {}, ValueError, "All inputs must be 1-D arrays", None),
        (("x", "m", [1]), {}, ValueError, "All inputs must be 1-D arrays", None),
        (("s",), {}, ValueError, "All inputs must be 1-D arrays", None),
        (("x",), {"index": "ij"}, TypeError, "meshgrid() got an unexpected keyword argument 'index'", None),
    ],
)
def test_meshgrid_errors(xy, args, kw, exc, text, note):
    x, _ = xy
    table = {"x": x, "m": c.zeros((2, 2)), "s": A(1.0)}
    if args == "x":
        args = ("x",)
    if args == "x[]":
        args = (x, [4, 5])
    args = tuple(table[a] if isinstance(a, str) else a for a in args)
    e = raises(exc, c.meshgrid, *args, **kw)
    assert str(e) == text
    assert notes(e) == ([f"while processing '{note}'"] if note else [])


def test_meshgrid_while_written(xy):
    x, _ = xy
    seen = []

    class Probe:
        def __float__(self):
            try:
                c.meshgrid(x)
            except RuntimeError as e:
                seen.append((str(e), notes(e)))
            return 7.0

    x.fill(Probe())
    assert seen == [("Already mutably borrowed", [])]
    assert c.meshgrid(x)[0].tolist() == [7.0, 7.0, 7.0]


# --- ix_zq -------------------------------------------------------------------------------


def test_ix_zq():
    out = c.ix_zq(([1, 2], [3, 4, 5]))
    assert [(t.shape, t.tolist()) for t in out] == [((2, 1), [[1.0], [2.0]]), ((1, 3), [[3.0, 4.0, 5.0]])]
    (t,) = c.ix_zq(([[1, 2], [3, 4]],))
    assert t.shape == (4,) and t.tolist() == [1.0, 2.0, 3.0, 4.0]
    (t,) = c.ix_zq((7,))
    assert t.shape == (1,) and t.tolist() == [7.0]
    assert c.ix_zq(()) == ()
    out = c.ix_zq(([], 2.5, [1, 2]))
    assert [t.shape for t in out] == [(0, 1, 1), (1, 1, 1), (1, 1, 2)]

    class T(tuple):
        pass

    assert [t.shape for t in c.ix_zq(T(([1], [1, 2])))] == [(1, 1), (1, 2)]
    assert c.ix_zq.__doc__.split("\n")[-1] == "Open mesh of index arrays built from 1-D sequences."


@pytest.mark.parametrize(
    "arg, exc, text, note",
    [
        ([[1, 2]], TypeError, "'list' object is not an instance of 'tuple'", "args"),
        (None, TypeError, "'None' is not an instance of 'tuple'", "args"),
        (((1, 2),), TypeError, "Unsupported data type", None),
        (([1], None), TypeError, "Unsupported data type", None),
        (([1], "ab"), TypeError, "Unsupported data type", None),
        (([1], [[1], [2, 3]]), ValueError, "All sub-arrays must have the same shape", None),
    ],
)
def test_ix_zq_errors(arg, exc, text, note):
    e = raises(exc, c.ix_zq, arg)
    assert str(e) == text
    assert notes(e) == ([f"while processing '{note}'"] if note else [])


def test_ix_zq_deep_data():
    deep = [1.0]
    for _ in range(100000):
        deep = [deep]
    raises(RecursionError, c.ix_zq, (deep,))


def test_ix_zq_item_growing_during_conversion():
    data = [1.0, 2.0]

    class Grow:
        def __float__(self):
            data.append(3.0)
            return 0.0

    data.insert(0, Grow())
    e = raises(ValueError, c.ix_zq, (data,))
    assert str(e) == "ShapeError/IncompatibleShape: incompatible shapes"
    assert notes(e) == []


def test_meshgrid_beyond_machine():
    x = c.arange(0, 10**5)
    e = raises(ValueError, c.meshgrid, x, x, x, x)  # 10**20 elements: beyond the signed size range
    assert str(e) == "ShapeError/Overflow: arithmetic overflow"
    raises(MemoryError, c.meshgrid, x, x, x)  # 10**15 elements: no storage
