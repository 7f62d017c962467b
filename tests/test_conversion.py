"""tolist, item, astype, fill, iteration and flags."""
import math
import subprocess
import sys

import pytest

import trevask._core as c


@pytest.fixture
def a23():
    return c.ndarray([[0, 1, 2], [3, 4, 5]])


def test_tolist_shapes():
    assert c.ndarray(3).tolist() == 3.0 and isinstance(c.ndarray(3).tolist(), float)
    assert c.zeros((0, 3)).tolist() == []
    assert c.zeros((2, 0)).tolist() == [[], []]
    assert c.zeros((2, 0, 3)).tolist() == [[], []]
    assert c.zeros((2, 1, 0)).tolist() == [[[]], [[]]]


def test_tolist_follows_logical_order(a23):
    assert a23.T.tolist() == [[0.0, 3.0], [1.0, 4.0], [2.0, 5.0]]


@pytest.mark.parametrize(
    "args, expected",
    [((1, 2), 5.0), ((-1, -1), 5.0), ((1,), 3.0), ((0, 1, 99), 1.0), ((0, 1, "x"), 1.0), ((True, 0), 3.0)],
)
def test_item(a23, args, expected):
    assert a23.item(*args) == expected


@pytest.mark.parametrize(
    "args, exc, text",
    [
        ((2,), IndexError, "Index out of bounds"),
        ((0, -4), IndexError, "Index out of bounds"),
        ((2, "x"), IndexError, "Index out of bounds"),  # found outside before the next index is converted
        (("x", 9), TypeError, None),
        ((), ValueError, "item requires exactly one element array when no indices given"),
        ((1.0,), TypeError, None),
        (((1, 2),), TypeError, None),
        ((2**70,), OverflowError, None),
    ],
)
def test_item_errors(a23, args, exc, text):
    with pytest.raises(exc) as e:
        a23.item(*args)
    if text:
        assert str(e.value) == text
    assert getattr(e.value, "__notes__", []) == []


def test_item_small_arrays():
    z = c.ndarray(7)
    assert z.item() == 7.0 and z.item(5, 6) == 7.0
    assert c.ones((1, 1, 1)).item() == 1.0
    with pytest.raises(IndexError):
        c.zeros((2, 0)).item(0)
    assert c.ndarray([[1, 2], [3, 4]]).T.item(0, 1) == 3.0


def test_astype():
    a = c.ndarray([1.7, -1.7, math.nan, -math.inf, -0.5])
    for name in ("int64", "INT64", "Int32", "I8", "i", "intp", "int"):
        out = a.astype(name).tolist()
        assert out[:2] == [1.0, -1.0] and math.isnan(out[2]) and out[3] == -math.inf
        assert math.copysign(1.0, out[4]) == -1.0
    for name in ("float32", "", "uint8", "int_", "i4", " int", "float64"):
        assert a.astype(name).tolist()[:2] == [1.7, -1.7]
    # any str is accepted: lone surrogates, and subclasses (lower-cased by str's own lower())
    assert a.astype("\ud800").tolist()[:2] == [1.7, -1.7]

    class Odd(str):
        def lower(self):
            return 5

    assert a.astype(Odd("INT")).tolist()[:2] == [1.0, -1.0]
    t = c.ndarray([[1.5, 2.5], [3.5, 4.5]]).T
    assert t.astype("i").tolist() == [[1.0, 3.0], [2.0, 4.0]]
    assert t.astype("x").tolist() == [[1.5, 3.5], [2.5, 4.5]]


def test_fill():
    a = c.ndarray([[1, 2], [3, 4]])
    assert a.fill(2) is None
    assert a.tolist() == [[2.0, 2.0], [2.0, 2.0]]
    a.fill(-1)
    assert a.tolist() == [[-1.0, -1.0], [-1.0, -1.0]]
    a.fill(float("nan"))
    assert all(math.isnan(v) for row in a.tolist() for v in row)
    with pytest.raises(TypeError) as e:
        a.fill("x")
    assert e.value.__notes__ == ["while processing 'value'"]
    b = c.ndarray([[1, 2], [3, 4]])
    t = b.T
    t.fill(0)
    assert b.tolist() == [[1.0, 2.0], [3.0, 4.0]] and t.tolist() == [[0.0, 0.0], [0.0, 0.0]]


def test_iteration():
    assert [x.tolist() for x in c.ndarray(5.0)] == [5.0]
    assert [x.shape for x in c.ndarray(5.0)] == [()]
    assert list(c.ndarray([])) == []
    assert list(c.zeros((0, 3))) == []
    assert [x.shape for x in c.zeros((2, 0))] == [(0,), (0,)]
    assert [x.tolist() for x in c.ndarray([[1, 2], [3, 4]]).T] == [[1.0, 3.0], [2.0, 4.0]]
    assert [x.tolist() for x in c.ndarray([1, 2, 3])] == [1.0, 2.0, 3.0]
    # no elements, but more items than any list could hold: each is made when it is reached
    it = iter(c.zeros((2**62, 0)))
    assert [next(it).shape for _ in range(3)] == [(0,), (0,), (0,)]


def test_iteration_works_on_a_snapshot():
    a = c.ndarray([[1, 2], [3, 4]])
    it = iter(a)
    first = next(it)
    first.fill(9)
    a.fill(0)
    assert next(it).tolist() == [3.0, 4.0]
    assert a.tolist() == [[0.0, 0.0], [0.0, 0.0]]
    with pytest.raises(StopIteration):
        next(it)
    with pytest.raises(StopIteration):
        next(it)
    assert iter(it) is it


@pytest.mark.parametrize(
    "make",
    [
        lambda: c.ndarray([1, 2, 3]),
        lambda: c.ndarray([[1, 0], [2, 0], [3, 0]]).T[0],
        lambda: c.ndarray([3, 2, 1]).__getitem_slice__(slice(None, None, -1)),  # a reversed vector
    ],
)
def test_iteration_of_a_vector_works_on_a_snapshot(make):
    a = make()
    it = iter(a)
    first = next(it)
    a.fill(0)
    first.fill(9)
    rest = list(it)
    assert [x.shape for x in rest] == [(), ()] and [x.tolist() for x in rest] == [2.0, 3.0]
    assert len({id(first), *map(id, rest)}) == 3
    assert a.tolist() == [0.0, 0.0, 0.0]
    with pytest.raises(StopIteration):
        next(it)
    s = c.ndarray(5.0)
    it = iter(s)
    s.fill(1)
    assert [x.tolist() for x in it] == [5.0]


def test_iteration_keeps_one_copy():
    # iterating 2 * 10**6 elements costs about their 16 MB, not an object per element up front
    code = """
import resource
import trevask._core as c
a = c.ones(2 * 10**6)
before = resource.getrusage(resource.RUSAGE_SELF).ru_maxrss
it = iter(a)
a.fill(0)
first = next(it)
grown = resource.getrusage(resource.RUSAGE_SELF).ru_maxrss - before
print(first.tolist(), sum(1 for _ in it), grown < 64 * 1024, grown)
"""
    out = subprocess.run([sys.executable, "-c", code], capture_output=True, text=True, timeout=120)
    assert out.stdout.split()[:3] == ["1.0", "1999999", "True"], out.stdout + out.stderr


def test_flags():
    a = c.ones(2)
    f = a.flags
    assert (f.C_CONTIGUOUS, f.F_CONTIGUOUS, f.OWNDATA, f.WRITEABLE, f.ALIGNED) == (True,) * 5
    assert (f.WRITEBACKIFCOPY, f.UPDATEIFCOPY) == (False, False)
    assert c.ndarray([[1, 2], [3, 4]]).T.flags.F_CONTIGUOUS is True
    text = (
        "  C_CONTIGUOUS : true\n  F_CONTIGUOUS : true\n  OWNDATA : true\n  WRITEABLE : true\n"
        "  ALIGNED : true\n  WRITEBACKIFCOPY : false\n  UPDATEIFCOPY : false"
    )
    assert str(f) == repr(f) == text
    assert a.flags is not a.flags
    with pytest.raises(AttributeError):
        f.WRITEABLE = False
