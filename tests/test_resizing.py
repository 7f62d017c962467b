"""resize_zq, ndarray.resize, insert_zq, delete_zq, diagonal and trace."""
import math
import subprocess
import sys

import pytest

import trevask._core as c
from conftest import notes

A = c.array
R5 = [0.0, 1, 2, 3, 4]


@pytest.mark.parametrize(
    "src, shape, expected",
    [
        ([1.0, 2, 3], [7], [1, 2, 3, 1, 2, 3, 1]),
        ([1.0, 2, 3], [2], [1, 2]),
        ([1.0, 2, 3], [2, 2], [[1, 2], [3, 1]]),
        ([1.0, 2, 3], [], 1.0),
        ([[1.0, 2], [3, 4]], [3, 3], [[1, 2, 3], [4, 1, 2], [3, 4, 1]]),
        ([], [0], []),
        ([], [2, 0], [[], []]),
        ([1.0, 2], (1, 3), [[1, 2, 1]]),
    ],
)
def test_resize_zq(src, shape, expected):
    assert c.resize_zq(A(src), shape).tolist() == expected


def test_resize_zq_errors_and_layout():
    assert c.resize_zq(A([[1.0, 2], [3, 4]]).T, [4]).tolist() == [1, 3, 2, 4]
    with pytest.raises(ValueError) as e:
        c.resize_zq(c.zeros(0), [3])
    assert str(e.value) == "ShapeError/OutOfBounds: out of bounds indexing"
    with pytest.raises(TypeError) as e:
        c.resize_zq(A([1.0]), 3)
    assert str(e.value) == "'int' object is not an instance of 'Sequence'"
    assert notes(e) == ["while processing 'new_shape'"]
    with pytest.raises(ValueError) as e:
        c.resize_zq(A([1.0]), [2**40, 2**40])
    assert str(e.value) == "ShapeError/Overflow: arithmetic overflow"
    with pytest.raises(MemoryError):
        c.resize_zq(A([1.0]), [2**30, 2**30])


def test_resize_method():
    q = A([1.0, 2, 3, 4])
    assert q.resize((2, 3)) is None
    assert q.tolist() == [[1, 2, 3], [4, 1, 2]]
    q.resize(())
    assert q.tolist() == 1.0
    q.resize(3)
    assert q.tolist() == [1.0, 1.0, 1.0]
    e0 = c.zeros(0)
    for bad, exc, text in [((3,), ValueError, "ShapeError/OutOfBounds: out of bounds indexing")]:
        with pytest.raises(exc) as e:
            e0.resize(bad)
        assert str(e.value) == text
    assert e0.shape == (0,)
    for bad in (-1, "ab"):
        with pytest.raises(TypeError) as e:
            q.resize(bad)
        assert str(e.value) == "Shape must be a tuple or integer" and notes(e) == []
    with pytest.raises(OverflowError):
        q.resize((2, -1))
    for size, exc in [((2**40, 2**40), ValueError), ((2**30, 2**30), MemoryError)]:
        with pytest.raises(exc):
            q.resize(size)
    assert q.tolist() == [1.0, 1.0, 1.0]


def test_resize_method_takes_the_borrow_before_parsing():
    q = A([1.0, 2])

    class Idx:
        def __index__(self):
            q.tolist()
            return 1

    with pytest.raises(RuntimeError) as e:
        q.resize((Idx(),))
    assert str(e.value) == "Already mutably borrowed"
    assert q.tolist() == [1.0, 2.0]


@pytest.mark.parametrize(
    "indices, values, axis, expected",
    [
        ([2], [9], None, [0, 1, 9, 2, 3, 4]),
        ([2, 2], [9], None, [0, 1, 9, 9, 2, 3, 4]),
        ([1, 3], [9], None, [0, 9, 1, 2, 9, 3, 4]),
        ([3, 1], [9], None, [0, 9, 1, 2, 9, 3, 4]),
        ([-1], [9], None, [0, 1, 2, 3, 9, 4]),
        ([-1, 1], [9], None, [0, 9, 1, 2, 3, 9, 4]),
        ([-10], [9], None, [0, 1, 2, 3, 4, 9]),
        ([1], [], None, R5),
        ([1, 3], [9, 8], 0, [0, 9, 1, 9, 2, 3, 4]),
        ([2, 2], [9], 0, [0, 1, 9, 2, 3, 4]),
        ([7], [9], 0, [0, 1, 2, 3, 4, 9]),
    ],
)
def test_insert_1d(indices, values, axis, expected):
    assert c.insert_zq(A(R5), indices, values, axis).tolist() == expected


def test_insert_2d():
    m = A([[1.0, 2, 3], [4, 5, 6]])
    assert c.insert_zq(m, [1], [7, 8, 9], 0).tolist() == [[1, 2, 3], [7, 8, 9], [4, 5, 6]]
    assert c.insert_zq(m, [1], [7, 8], axis=1).tolist() == [[1, 7, 2, 3], [4, 8, 5, 6]]
    assert c.insert_zq(A([0.0, 1, 2]), [1], [7, 8]).tolist() == [0, 7, 8, 1, 2]
    assert c.insert_zq(m, [0], [9]).shape == (7,)
    assert c.insert_zq(m.T, [1], [0], axis=0).tolist() == [[1, 4], [0, 0], [2, 5], [3, 6]]


@pytest.mark.parametrize(
    "call, exc, text, note",
    [
        (lambda m: c.insert_zq(m, [1], [9], axis=2), ValueError, "axis 2 out of bounds", []),
        (lambda m: c.insert_zq(m, [1], [], axis=0), ValueError, "insert_zq requires non-empty values", []),
        (lambda m: c.insert_zq(m, 1, [9]), TypeError, "'int' object is not an instance of 'Sequence'",
         ["while processing 'indices'"]),
        (lambda m: c.insert_zq(m, [1], 9.0), TypeError, "'float' object is not an instance of 'Sequence'",
         ["while processing 'values'"]),
        (lambda m: c.insert_zq(m, "1", [9]), TypeError, None, ["while processing 'indices'"]),
        (lambda m: c.delete_zq(m, [0], axis=-3), ValueError, "axis -3 out of bounds", []),
        (lambda m: c.delete_zq(A(1.0), [0], axis=0), ValueError, "axis 0 out of bounds", []),
    ],
)
def test_insert_delete_errors(call, exc, text, note):
    with pytest.raises(exc) as e:
        call(A([[1.0, 2, 3], [4, 5, 6]]))
    if text:
        assert str(e.value) == text
    assert notes(e) == note


@pytest.mark.parametrize(
    "indices, expected",
    [([1, 3], [0, 2, 4]), ([1, 1], [0, 2, 3, 4]), ([-1], [0, 1, 2, 3]), ([10], [0, 1, 2, 3]),
     ([-10], [0, 1, 2, 3]), ([10, 4], [0, 1, 2, 3]), ([], R5)],
)
def test_delete_1d(indices, expected):
    assert c.delete_zq(A(R5), indices).tolist() == expected


def test_delete_axes():
    m = A([[1.0, 2], [3, 4], [5, 6]])
    assert c.delete_zq(m, [0], axis=0).tolist() == [[3, 4], [5, 6]]
    assert c.delete_zq(m, [5], axis=1).tolist() == [[1], [3], [5]]
    assert c.delete_zq(m, [], axis=0).tolist() == m.tolist()
    assert c.delete_zq(c.zeros(0), [0]).shape == (0,)
    assert c.delete_zq(c.zeros((2, 0)), [0], axis=1).shape == (2, 0)
    assert c.delete_zq(A(3.0), [0]).shape == (0,)
    assert c.delete_zq(m.T, [0], axis=1).tolist() == [[3, 5], [4, 6]]


M33 = [[1.0, 2, 3], [4, 5, 6], [7, 8, 9]]


@pytest.mark.parametrize(
    "src, args, expected",
    [
        (M33, (), [1, 5, 9]),
        (M33, (1,), [2, 6]),
        (M33, (-1,), [4, 8]),
        (M33, (2,), [3]),
        (M33, (3,), []),
        (M33, (-3,), []),
        (M33, (-2**63,), []),
        ([[1.0, 2, 3], [4, 5, 6]], (0, 1, 0), [1, 5]),
        ([[1.0, 2, 3], [4, 5, 6]], (1, 1, 0), [4]),
        ([[[0.0, 1], [2, 3]], [[4, 5], [6, 7]]], (), [0, 6]),
        ([[[0.0, 1], [2, 3]], [[4, 5], [6, 7]]], (0, 1, 2), [0, 3]),
        ([[1.0, 2], [3, 4]], (0, 0, 0), [1, 3]),
        ([[1.0, 2], [3, 4]], (1, 0, 0), [1]),
    ],
)
def test_diagonal(src, args, expected):
    assert A(src).diagonal(*args).tolist() == expected


def test_trace_and_errors():
    m = A(M33)
    assert m.trace() == 15.0 and m.trace(1) == 8.0 and m.trace(-2) == 7.0
    assert math.copysign(1, m.trace(3)) == -1.0
    t = A([[1.0, 2], [3, 4]]).T
    assert t.diagonal().tolist() == [1, 4] and t.trace() == 5.0
    with pytest.raises(ValueError) as e:
        A([1.0, 2, 3]).diagonal()
    assert str(e.value) == "diagonal requires at least 2-D array"
    with pytest.raises(ValueError) as e:
        A([[1.0, 2], [3, 4]]).diagonal(0, 2, 5)
    assert str(e.value) == "axis1 out of bounds"
    with pytest.raises(ValueError) as e:
        A([[1.0, 2], [3, 4]]).trace(0, 0, 2)
    assert str(e.value) == "axis2 out of bounds"
    with pytest.raises(OverflowError) as e:
        A([[1.0, 2], [3, 4]]).diagonal(0, -1)
    assert notes(e) == ["while processing 'axis1'"]


def test_diagonal_of_an_array_with_an_empty_axis_outside_the_plane():
    # the other axes are held at index 0, which an empty axis does not have
    a = c.zeros((2, 0, 3))
    assert a.diagonal(0, 0, 2).shape == (0,) and a.diagonal(1, 2, 0).shape == (0,)
    assert math.copysign(1, a.trace(0, 0, 2)) == -1.0
    assert c.zeros((3, 3, 0)).diagonal().shape == (0,)


def test_arrays_without_elements():
    # run in a child: reading a diagonal element held on an empty axis crashed, and
    # deleting along a long axis of an empty array visited every position
    code = """
import trevask._core as c
z = c.zeros((2, 0, 4))
print(z.diagonal(0, 0, 0).shape, z.diagonal(0, 0, 2).shape, z.trace(0, 0, 2), z.trace(0, 0, 0))
print(c.delete_zq(c.zeros((2**61 - 1, 0)), [0, 5], 0).shape, c.delete_zq(c.zeros((3, 0)), [1], 0).shape)
"""
    out = subprocess.run([sys.executable, "-c", code], capture_output=True, text=True, timeout=60)
    assert out.stdout == "(0,) (0,) -0.0 -0.0\n(2305843009213693949, 0) (2, 0)\n", out.stderr


def test_insert_delete_resize_diagonal_over_arrays_of_very_high_rank():
    n = 10**5
    deep = c.tile(A(2.0), [1] * n)
    mid = n // 2
    assert c.insert_zq(deep, [0], [1.0], mid).shape[mid] == 2
    assert c.delete_zq(deep, [0], mid).shape[mid] == 0
    assert c.resize_zq(deep, [1] * n).ndim == n
    assert deep.diagonal(0, mid, n - 1).tolist() == [2.0] and deep.trace() == 2.0


def test_large_sources_in_any_layout():
    # Row-major sources are read in place, others through a copy; large
    # results are written by the pool.
    n = 300_000
    m = c.reshape(A([float(i) for i in range(n)]), (600, 500))
    t = c.transpose(m)
    for src in (m, t):
        flat = c.flatten(src).tolist()
        idx = list(range(0, n, 997))
        expect = []
        for i, x in enumerate(flat):
            if i % 997 == 0:
                expect.append(-1.0)
            expect.append(x)
        assert c.insert_zq(src, idx, [-1.0]).tolist() == expect
        assert c.delete_zq(src, idx).tolist() == [x for i, x in enumerate(flat) if i % 997]
        assert c.resize_zq(src, [n + 1234]).tolist() == flat + flat[:1234]
        rows = src.tolist()
        assert c.delete_zq(src, [0, 3], 1).tolist() == [r[1:3] + r[4:] for r in rows]
        assert c.insert_zq(src, [1], [9.0], 0).tolist() == rows[:1] + [[9.0] * len(rows[0])] + rows[1:]
