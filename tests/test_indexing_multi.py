import pytest

import trevask._core as c
from conftest import grid


A34 = grid(3, 4)


def g(key, a=None):
    return c.getitem_multi(A34 if a is None else a, key, [3, 4])


KEYS = [
    ((1, 2), 6.0),
    ((-1, -1), 11.0),
    ((1,), [4, 5, 6, 7]),
    ((slice(None), 1), [1, 5, 9]),
    ((slice(None, None, -1), 0), [8, 4, 0]),
    ((0, slice(1, 4, -1)), [3, 2, 1]),
    ((0, slice(3, 0, -1)), []),
    ((slice(None, None, 2), slice(None, None, -3)), [[3, 0], [11, 8]]),
    ((slice(-100, 100, 0), 1), []),
    (([0, 2], [1, 3]), [1, 11]),
    (([0, 2],), [[0, 1, 2, 3], [8, 9, 10, 11]]),
    (([0, 2], 1), [[1], [9]]),
    (([2], 1), [9]),
    (([0, 2], [1, 2, 3]), [[1, 2, 3], [9, 10, 11]]),
    (([True, False, True], [0, 1]), [0, 9]),
    (([[0, 1], [1, 2]], 0), [[0], [4], [4], [8]]),
    (([0.0, 2.9], 1), [[1], [9]]),
    (([-1, 0], [True, True]), [8, 1]),
    ((c.array([2.0, 0.0]), c.array([3.0, 0.0])), [11, 0]),
    ((c.array([[2.0, 0.0]]), c.array([3.0, 0.0])), [[11, 8], [3, 0]]),
    ((slice(1, None), [3, 0]), [[7, 4], [11, 8]]),
    (([], [1, 2]), []),
]


@pytest.mark.parametrize("key, expected", KEYS)
def test_keys(key, expected):
    got = g(key)
    assert got.tolist() == expected


def test_key_shapes():
    assert g((slice(3, 0, -1),)).shape == (0, 4)
    assert g(([], [1, 2])).shape == (0, 2)
    assert g(([0, 2], 1)).shape == (2, 1)
    assert g((1, 2)).shape == ()
    assert c.getitem_multi(c.array(3.0), (), []).tolist() == 3.0


@pytest.mark.parametrize("key, expected", KEYS)
def test_keys_on_transposed(key, expected):
    x = grid(4, 3)
    t = c.transpose(x)
    copy = c.array(t.tolist())
    assert c.getitem_multi(t, key, [3, 4]).tolist() == c.getitem_multi(copy, key, [3, 4]).tolist()


def test_plain_slicing_layout():
    # a reversed first axis of a row-major array keeps its negative stride
    rev = g((slice(None, None, -1),))
    assert rev.tolist() == [[8, 9, 10, 11], [4, 5, 6, 7], [0, 1, 2, 3]]
    with pytest.raises(ValueError):
        c.reshape(rev, -1)
    assert c.reshape(g((slice(None, None, 2),)), -1).shape == (8,)
    assert c.reshape(g((slice(0, 2), slice(1, 3))), -1).tolist() == [1, 2, 5, 6]


def test_large_zipped_selection():
    a = grid(300, 400)
    n = 100_000
    rows = [float((7 * j) % 300) for j in range(n)]
    cols = [float((13 * j) % 400) for j in range(n)]
    got = c.getitem_multi(a, (c.array(rows), c.array(cols)), [300, 400]).tolist()
    assert got == [r * 400 + q for r, q in zip(rows, cols)]


def test_key_errors():
    for key, text in [((1.5, 0), "Unsupported index type: float"), ((None,), "Unsupported index type: NoneType"),
                      (("a",), "Unsupported index type: str"), ((2**70,), "Unsupported index type: int")]:
        with pytest.raises(TypeError) as e:
            g(key)
        assert str(e.value) == text
    with pytest.raises(TypeError) as e:
        c.getitem_multi(A34, [1, 2], [3, 4])
    assert str(e.value) == "'list' object is not an instance of 'tuple'"
    assert not getattr(e.value, "__notes__", None)
    for key in ((0,), (1.5,)):  # the shape is compared before the key is parsed
        with pytest.raises(ValueError) as e:
            c.getitem_multi(A34, key, [4, 3])
        assert str(e.value) == "ShapeError/IncompatibleShape: incompatible shapes"
    with pytest.raises(OverflowError) as e:
        c.getitem_multi(A34, (0,), [3, -4])
    assert e.value.__notes__ == ["while processing 'shape'"]
    for key in ((0, 0, 0), (3, 0), (0, -5), ([0, 3], [0, 0]), (slice(None), [4])):
        with pytest.raises(IndexError) as e:
            g(key)
        assert str(e.value) == "Index out of bounds"
    with pytest.raises(TypeError) as e:
        g(([1, "a"],))
    assert str(e.value) == "Unsupported data type"
    with pytest.raises(TypeError):
        g((slice(1.5, None),))


def test_bool_named_item_type():
    class bool:  # noqa: N801 - a class whose type name is "bool"
        def __init__(self, v):
            self.v = v

        def __bool__(self):
            return self.v

    assert g(([bool(False), bool(True), True],)).tolist() == [[4, 5, 6, 7], [8, 9, 10, 11]]


@pytest.fixture
def w():
    return grid(3, 4)


def test_setitem(w):
    c.setitem_multi(w, ([0, 2], [1, 3]), [3, 4], 7.0)
    expect = [float(i) for i in range(12)]
    for p in (1, 3, 9, 11):
        expect[p] = 7.0
    assert c.flatten(w).tolist() == expect
    c.setitem_multi(w, (0, 5), [3, 4], -1.0)
    assert w.tolist()[1][1] == -1.0
    before = w.tolist()
    c.setitem_multi(w, (2, 4), [3, 4], -2.0)
    c.setitem_multi(w, ([], 1), [3, 4], -2.0)
    c.setitem_multi(w, (-2**63, -2**63), [3, 4], -2.0)
    c.setitem_multi(w, ([2**62, -2**62], [2**62, 2**62]), [3, 4], -2.0)
    assert w.tolist() == before
    c.setitem_multi(w, (slice(None), 0), [3, 4], True)
    assert [row[0] for row in w.tolist()] == [1.0, 1.0, 1.0]
    c.setitem_multi(w, (slice(None, None, -1), slice(3, 0, -1)), [3, 4], 0.25)
    c.setitem_multi(w, (slice(None, None, -1), slice(1, 4, -1)), [3, 4], 0.5)
    assert w.tolist()[0] == [1.0, 0.5, 0.5, 0.5]
    s = c.array(1.0)
    c.setitem_multi(s, (), [], 4.0)
    assert s.tolist() == 4.0


def test_setitem_transposed():
    t = c.transpose(grid(4, 3))  # (3, 4): t[i][j] = 3 j + i
    c.setitem_multi(t, (1, [0, 2]), [3, 4], -1.0)
    c.setitem_multi(t, (0, 4), [3, 4], -5.0)  # flat 4 -> (1, 0)
    assert t.tolist() == [[0, 3, 6, 9], [-5, 4, -1, 10], [2, 5, 8, 11]]


def test_setitem_many_repeated_positions():
    # 10**12 combinations of three lists, all naming two positions per axis
    cube = c.zeros((3, 3, 3))
    c.setitem_multi(cube, ([2, -1] * 5000, [0, 1] * 5000, [2, 5] * 5000), [3, 3, 3], 1.0)
    # (2, 0, 5) and (2, 1, 5) land at flat 23 and 26 by the flat-position rule
    assert [p for p, x in enumerate(c.flatten(cube).tolist()) if x] == [20, 23, 26]
    # positions outside their axes land where their flat sum is inside the array:
    # rows 2 and 5 (terms 8, 20) with columns -5 and -11 give 3 and 9 only
    w = c.zeros((3, 4))
    c.setitem_multi(w, ([-1, 5, 2**62], [-9, -15, 2**62]), [3, 4], 1.0)
    assert [p for p, x in enumerate(c.flatten(w).tolist()) if x] == [3, 9]


def test_setitem_errors(w):
    with pytest.raises(TypeError) as e:
        c.setitem_multi(w, (0,), [3, 4], "x")
    assert str(e.value) == "Unsupported value type for assignment"
    with pytest.raises(TypeError) as e:
        c.setitem_multi(w, (1.5,), [3, 4], "x")
    assert str(e.value) == "Unsupported index type: float"
    with pytest.raises(IndexError) as e:
        c.setitem_multi(w, (0, 0, 0), [3, 4], "x")
    assert str(e.value) == "Index out of bounds"
    for key in ((0,), (1.5,)):  # the shape is compared before the key is parsed
        with pytest.raises(ValueError) as e:
            c.setitem_multi(w, key, [4, 3], 1.0)
        assert str(e.value) == "ShapeError/IncompatibleShape: incompatible shapes"
    # the key may read `a` itself: it is not borrowed while the key is parsed
    c.setitem_multi(w, (c.array([0.0]), 0), [3, 4], 9.0)
    assert w.tolist()[0][0] == 9.0
    assert c.flatten(w).tolist()[1:] == [float(i) for i in range(1, 12)]


def test_reads_and_writes_over_arrays_of_very_high_rank():
    n = 10**5
    deep = c.tile(c.array(2.0), [1] * n)
    shape = [1] * n
    assert c.getitem_multi(deep, (0,) * n, shape).tolist() == 2.0
    assert c.getitem_multi(deep, ([0],) * n, shape).tolist() == [2.0]
    assert c.getitem_multi(deep, ([0], [0, 0]), shape).ndim == n
    # plain slicing: one index, or every axis sliced, then the trailing axes filled in
    assert c.getitem_multi(deep, (0,), shape).ndim == n - 1
    assert c.getitem_multi(deep, (slice(None, None, -1),) * n, shape).ndim == n
    assert c.getitem_multi(deep, (0,) * (n - 1) + (slice(None),), shape).tolist() == [2.0]
    w = deep.copy()
    c.setitem_multi(w, (0,) * n, shape, 5.0)
    c.setitem_multi(w, ([0], [0, 0]), shape, 6.0)
    assert c.flatten(w).tolist() == [6.0]
    assert c.tuple_getitem(deep, [(0, 1, 1)] * n).ndim == n
    assert c.getitem_scalar(deep, [0] * n) == 2.0 and c.getitem_scalar(deep, [-1]) == 2.0
    assert len(c.nonzero(deep)) == n and c.argwhere(deep).shape == (1, n)
    assert deep.take(c.array([0.0, 0.0]), n // 2).shape[n // 2] == 2
