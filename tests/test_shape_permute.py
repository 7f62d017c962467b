import pytest

import trevask._core as c
from conftest import grid

LAYOUT = "ShapeError/IncompatibleLayout: incompatible memory layout"


def m():
    return c.array([[1.0, 2.0], [3.0, 4.0]])


def m23():
    return c.array([[1.0, 2.0, 3.0], [4.0, 5.0, 6.0]])


def refuses_reshape(a):
    with pytest.raises(ValueError) as e:
        c.reshape(a, -1)
    return str(e.value) == LAYOUT


def test_transpose_and_swapaxes():
    t = c.transpose(m23())
    assert t.shape == (3, 2) and t.tolist() == [[1.0, 4.0], [2.0, 5.0], [3.0, 6.0]]
    assert refuses_reshape(t)
    assert c.transpose(c.array([1.0, 2.0])).tolist() == [1.0, 2.0]
    s = c.swapaxes(m23(), 0, 1)
    assert s.tolist() == t.tolist() and refuses_reshape(s)
    assert c.swapaxes(m23(), 1, 1).tolist() == m23().tolist()
    with pytest.raises(ValueError) as e:
        c.swapaxes(m23(), 0, 2)
    assert str(e.value) == "axis out of bounds: arr.ndim=2, axis1=0, axis2=2"
    with pytest.raises(OverflowError) as e:
        c.swapaxes(m23(), -1, 0)
    assert e.value.__notes__ == ["while processing 'axis1'"]
    g = grid(2, 3, 4)
    assert c.swapaxes(g, 0, 2).tolist() == [[[float(i * 12 + j * 4 + k) for i in range(2)] for j in range(3)] for k in range(4)]


@pytest.mark.parametrize(
    "k, expected",
    [(1, [[2, 4], [1, 3]]), (-1, [[3, 1], [4, 2]]), (3, [[3, 1], [4, 2]]), (2, [[4, 3], [2, 1]]), (5, [[2, 4], [1, 3]]),
     (4, [[1, 2], [3, 4]]), (0, [[1, 2], [3, 4]]), (-2**63, [[1, 2], [3, 4]])],
)
def test_rot90(k, expected):
    assert c.rot90(m(), k).tolist() == expected


def test_rot90_shapes_and_layouts():
    assert c.rot90(m23(), 1).tolist() == [[3.0, 6.0], [2.0, 5.0], [1.0, 4.0]]
    assert c.rot90(m23(), 3).tolist() == [[4.0, 1.0], [5.0, 2.0], [6.0, 3.0]]
    with pytest.raises(ValueError) as e:
        c.rot90(c.array([1.0, 2.0, 3.0]), 1)
    assert str(e.value) == "rot90 requires at least 2D array"
    cube = c.array([[[0.0, 1], [2, 3]], [[4, 5], [6, 7]]])
    assert c.rot90(cube, 1).tolist() == [[[2, 3], [6, 7]], [[0, 1], [4, 5]]]
    # four turns keep the storage order; one turn of a transposed source is row-major
    t = c.transpose(m23())
    assert refuses_reshape(c.rot90(t, 4))
    assert c.rot90(t, 1).tolist() == [[4.0, 5.0, 6.0], [1.0, 2.0, 3.0]]
    assert c.reshape(c.rot90(t, 1), -1).shape == (6,)
    assert c.rot90(c.zeros((0, 3)), 1).shape == (3, 0)
    big = grid(40, 33)
    rows = big.tolist()
    assert c.rot90(big, 1).tolist() == [[rows[i][32 - j] for i in range(40)] for j in range(33)]
    assert c.rot90(c.transpose(big), 3).tolist() == [[rows[j][32 - i] for i in range(33)] for j in range(40)]
    assert c.rot90(big, 2).tolist() == [row[::-1] for row in rows[::-1]]


def test_flip():
    assert c.flip(m()).tolist() == [[4, 3], [2, 1]]
    assert c.flip(m(), None).tolist() == [[4, 3], [2, 1]]
    assert c.flip(m(), 0).tolist() == [[3, 4], [1, 2]]
    assert c.flip(m(), 1).tolist() == [[2, 1], [4, 3]]
    assert c.flip(m(), -1).tolist() == [[2, 1], [4, 3]]
    assert c.flip(c.array(2.0)).tolist() == 2.0
    assert c.flip(c.transpose(m23()), 0).tolist() == [[3.0, 6.0], [2.0, 5.0], [1.0, 4.0]]
    assert c.flip(c.zeros((0, 2)), 1).shape == (0, 2)
    for axis in (2, -3):
        with pytest.raises(ValueError) as e:
            c.flip(m(), axis)
        assert str(e.value) == f"axis {axis} out of bounds"


def test_roll():
    v = c.array([1.0, 2.0, 3.0, 4.0])
    assert c.roll(v, 1, 0).tolist() == [4, 1, 2, 3]
    assert c.roll(v, -1, 0).tolist() == [2, 3, 4, 1]
    assert c.roll(v, 5, -1).tolist() == [4, 1, 2, 3]
    assert c.roll(v, -2**63, 0).tolist() == [1, 2, 3, 4]
    assert c.roll(m(), 1, None).tolist() == [[3, 4], [1, 2]]
    assert c.roll(m23(), 1, 1).tolist() == [[3, 1, 2], [6, 4, 5]]
    assert c.roll(c.transpose(m23()), 1, 1).tolist() == [[4, 1], [5, 2], [6, 3]]
    assert c.roll(c.array(7.0), 3, 9).tolist() == 7.0
    assert c.roll(c.zeros((2, 0)), 1, 1).shape == (2, 0)
    for axis in (2, -3):
        with pytest.raises(ValueError) as e:
            c.roll(m(), 1, axis)
        assert str(e.value) == f"axis {axis} out of bounds"


def test_broadcast_to():
    r = c.array([1.0, 2.0, 3.0])
    assert c.broadcast_to(r, (2, 3)).tolist() == [[1, 2, 3], [1, 2, 3]]
    col = c.array([[1.0], [2.0], [3.0]])
    assert c.broadcast_to(col, (3, 4)).tolist() == [[1.0] * 4, [2.0] * 4, [3.0] * 4]
    assert c.broadcast_to(col, (2, 3, 2)).tolist() == [[[1.0] * 2, [2.0] * 2, [3.0] * 2]] * 2
    assert c.broadcast_to(c.array([[1.0, 2.0]]), (2, 3, 2)).tolist() == [[[1.0, 2.0]] * 3] * 2
    assert c.broadcast_to(c.array([5.0]), (0,)).shape == (0,)
    assert c.broadcast_to(c.array(5.0), [2, 2]).tolist() == [[5.0, 5.0], [5.0, 5.0]]
    t = c.transpose(m23())
    kept = c.broadcast_to(t, (1, 3, 2))
    assert kept.tolist() == [t.tolist()] and refuses_reshape(kept)
    assert c.broadcast_to(t, (2, 3, 2)).tolist() == [t.tolist()] * 2
    for src, shape, text in [
        (r, (4,), "Cannot broadcast shape [3] to [4]"),
        (m23(), (3,), "Cannot broadcast shape [2, 3] to [3]"),
        (r, (2**40, 2**40, 3), "Cannot broadcast shape [3] to [1099511627776, 1099511627776, 3]"),
    ]:
        with pytest.raises(ValueError) as e:
            c.broadcast_to(src, shape)
        assert str(e.value) == text
    with pytest.raises(TypeError) as e:
        c.broadcast_to(r, -1)
    assert str(e.value) == "Shape must be a tuple or integer"
    assert not getattr(e.value, "__notes__", None)
    with pytest.raises(OverflowError):
        c.broadcast_to(r, (2, -1))
    with pytest.raises(MemoryError):
        c.broadcast_to(r, (2**59, 3))


def test_registration():
    names = ["transpose", "swapaxes", "squeeze", "flatten", "flatten_full", "reshape",
             "expand_dims", "roll", "rot90", "broadcast_to", "flip"]
    for n in names:
        assert n in c.__all__
    assert c.flatten_full.__text_signature__ == '(a, order="C")'
    for meth in ("reshape", "flatten", "ravel", "squeeze"):
        assert hasattr(c.ndarray, meth)


def _row_major(a):
    try:
        c.reshape(a, -1)
    except ValueError:
        return False
    return True


def _sources_3d():
    # the same logical (3, 4, 5) array 0..59 in row-major, permuted and reversed storage
    base = grid(3, 4, 5)
    return {
        "row-major": base,
        "transposed": c.transpose(grid(5, 4, 3)),
        "swapped": c.swapaxes(grid(5, 4, 3), 0, 2),
        "reversed rows": grid(3, 4, 5).__getitem_slice__(slice(None, None, -1)),
    }


def _at(nested, idx):
    for i in idx:
        nested = nested[i]
    return nested


def _build(shape, f):
    def rec(prefix, rest):
        if not rest:
            return f(tuple(prefix))
        return [rec(prefix + [i], rest[1:]) for i in range(rest[0])]
    return rec([], list(shape))


@pytest.mark.parametrize("name", ["row-major", "transposed", "swapped", "reversed rows"])
def test_flip_roll_rot90_of_3d_sources_in_any_storage_order(name):
    a = _sources_3d()[name]
    src, (d0, d1, d2) = a.tolist(), a.shape
    dims = (d0, d1, d2)
    for axis in (None, 0, 1, 2, -2):
        ax = None if axis is None else axis % 3
        want = _build(dims, lambda i: _at(src, [dims[q] - 1 - i[q] if ax in (None, q) else i[q] for q in range(3)]))
        got = c.flip(a, axis)
        assert got.tolist() == want and _row_major(got)
    for axis in (None, 0, 1, -1):
        ax = 0 if axis is None else axis % 3
        for shift in (1, -2, 7):
            want = _build(dims, lambda i: _at(src, [(i[q] - shift) % dims[q] if q == ax else i[q] for q in range(3)]))
            got = c.roll(a, shift, axis)
            assert got.tolist() == want and _row_major(got)
    # quarter turns in the plane of axes 0 and 1, for every index of the last axis
    one = _build((d1, d0, d2), lambda i: _at(src, (i[1], d1 - 1 - i[0], i[2])))
    two = _build(dims, lambda i: _at(src, (d0 - 1 - i[0], d1 - 1 - i[1], i[2])))
    three = _build((d1, d0, d2), lambda i: _at(src, (d0 - 1 - i[1], i[0], i[2])))
    for k, want in [(1, one), (2, two), (3, three), (-1, three), (4, src)]:
        got = c.rot90(a, k)
        assert got.tolist() == want
        if k % 4:
            assert _row_major(got)


def test_walks_over_arrays_of_very_high_rank():
    # 10**5 axes of length 1: every walk must be iterative over the axes
    n = 10**5
    deep = c.tile(c.array(2.0), [1] * n)
    assert deep.ndim == n
    for result in (c.flatten(deep), c.flatten_full(deep, "F"), deep.ravel()):
        assert result.tolist() == [2.0]
    assert c.squeeze(deep).shape == ()
    assert c.expand_dims(deep, n).ndim == n + 1
    for result in (c.transpose(deep), c.swapaxes(deep, 0, n - 1), c.rot90(deep, 1), c.rot90(deep, 4),
                   c.flip(deep), c.flip(deep, n - 1), c.roll(deep, 1, -1)):
        assert result.ndim == n and c.flatten(result).tolist() == [2.0]
    assert c.broadcast_to(c.array([1.0, 2.0]), [1] * n + [2]).ndim == n + 1
    assert deep[0].ndim == n - 1 and deep.__getitem_slice__(slice(None, None, -1)).ndim == n


def test_large_layouts_copied_in_parallel_pieces():
    # Above 2^18 elements the copies are tiled and split across the pool;
    # every element must still land where the small cases put it.
    r, k = 520, 600
    big = grid(r, k)
    rows = big.tolist()
    cols = [[rows[i][j] for i in range(r)] for j in range(k)]
    t = c.transpose(big)
    assert c.flatten(t).tolist() == [x for col in cols for x in col]
    assert c.flatten_full(big, "F").tolist() == [x for col in cols for x in col]
    assert c.rot90(big, 1).tolist() == [[rows[i][k - 1 - j] for i in range(r)] for j in range(k)]
    assert c.rot90(big, 3).tolist() == [[rows[r - 1 - i][j] for i in range(r)] for j in range(k)]
    assert c.flip(t, 1).tolist() == [col[::-1] for col in cols]
    assert c.roll(t, 7, 1).tolist() == [col[-7:] + col[:-7] for col in cols]
    row = c.array([float(j) for j in range(k)])
    assert c.broadcast_to(row, (r, k)).tolist() == [[float(j) for j in range(k)]] * r
    column = c.reshape(c.array([float(i) for i in range(r)]), (r, 1))
    assert c.broadcast_to(column, (r, k)).tolist() == [[float(i)] * k for i in range(r)]
