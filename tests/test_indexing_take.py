import math

import pytest

import trevask._core as c


def arr(*v):
    return c.array([float(x) for x in v])


@pytest.mark.parametrize(
    "indices, axis, expected",
    [
        ([0, 2], None, [10, 30]),
        ([-1], None, [10]),
        ([5], None, [0.0]),
        ([1.9], None, [20]),
        ([math.nan, 1e300, -math.inf], None, [10, 0, 10]),
        ([-1], 0, [30]),
        ([5], 0, [30]),
        ([-4], 0, [30]),
        ([0], -1, [10]),
        ([math.nan, -1e300, 1e300], 0, [10, 30, 30]),
    ],
)
def test_take_1d(indices, axis, expected):
    v = arr(10, 20, 30)
    assert v.take(arr(*indices), axis).tolist() == expected


def test_take_2d():
    m = c.array([[1.0, 2.0, 3.0], [4.0, 5.0, 6.0]])
    assert m.take(arr(2, 0), 1).tolist() == [[3, 1], [6, 4]]
    assert m.take(arr(1), 0).tolist() == [[4, 5, 6]]
    assert m.take(c.array([[0.0, 1.0]]), None).tolist() == [1, 2]
    assert m.take(c.zeros(0), 1).shape == (2, 0)
    t = c.transpose(m)  # [[1, 4], [2, 5], [3, 6]]
    assert t.take(arr(1, 5), None).tolist() == [4, 6]
    assert t.take(arr(2, 0), 0).tolist() == [[3, 6], [1, 4]]
    assert t.take(arr(1), 1).tolist() == [[4], [5], [6]]
    cube = c.reshape(arr(*range(24)), (2, 3, 4))
    assert c.transpose(cube).take(arr(1), 1).tolist() == [[[4, 16]], [[5, 17]], [[6, 18]], [[7, 19]]]


def test_take_errors():
    v = arr(10, 20, 30)
    for axis in (1, -2):
        with pytest.raises(ValueError) as e:
            v.take(arr(0), axis)
        assert str(e.value) == "Axis out of bounds"
    with pytest.raises(ValueError):
        c.array(1.0).take(arr(0), 0)
    with pytest.raises(IndexError) as e:
        c.zeros((2, 0)).take(arr(0), 1)
    assert str(e.value) == "Index out of bounds"
    assert c.zeros((0, 0)).take(arr(0), 1).shape == (0, 1)
    with pytest.raises(TypeError) as e:
        v.take([0.0], None)
    assert e.value.__notes__ == ["while processing 'indices'"]
    with pytest.raises(TypeError) as e:
        v.take(arr(0), 1.5)
    assert e.value.__notes__ == ["while processing 'axis'"]


@pytest.mark.parametrize(
    "indices, values, expected",
    [
        ([0, 2], [7, 8], [7, 0, 8, 0]),
        ([-1], [5], [0, 0, 0, 5]),
        ([9, 1], [5, 6], [0, 6, 0, 0]),
        ([0, 1, 2], [9], [9, 9, 9, 0]),
        ([0, 0], [1, 2], [2, 0, 0, 0]),
        ([-5, math.nan], [3, 4], [4, 0, 0, 0]),
        ([9], [], [0, 0, 0, 0]),
    ],
)
def test_put(indices, values, expected):
    p = c.zeros(4)
    assert p.put(arr(*indices), arr(*values)) is None
    assert p.tolist() == expected


def test_put_errors():
    p = c.zeros(4)
    for args, name in (((p, arr(1)), "indices"), ((arr(0), p), "values")):
        with pytest.raises(RuntimeError) as e:
            p.put(*args)
        assert str(e.value) == "Already mutably borrowed"
        assert e.value.__notes__ == [f"while processing '{name}'"]
    m23 = c.array([[1.0, 2.0, 3.0], [4.0, 5.0, 6.0]])
    with pytest.raises(ValueError) as e:
        c.transpose(m23).put(arr(0), arr(1))
    assert str(e.value) == "put requires contiguous array"
    assert m23.tolist() == [[1.0, 2.0, 3.0], [4.0, 5.0, 6.0]]
    row = c.transpose(c.array([[1.0, 2.0, 3.0]]))
    row.put(arr(2), arr(9))
    assert row.tolist() == [[1.0], [2.0], [9.0]]
    with pytest.raises(ValueError) as e:
        p.put(arr(0), c.zeros(0))
    assert str(e.value) == "put requires non-empty values"
    assert p.tolist() == [0.0] * 4


def test_extract():
    assert c.extract(arr(1, 0, math.nan, -0.0), arr(1, 2, 3, 4)).tolist() == [1, 3]
    assert c.extract(arr(1, 1), arr(1, 2, 3, 4)).tolist() == [1, 2]
    t = c.transpose(c.array([[1.0, 0.0], [0.0, 1.0], [1.0, 1.0]]))  # [[1, 0, 1], [0, 1, 1]]
    assert c.extract(t, arr(1, 2, 3, 4, 5, 6)).tolist() == [1, 3, 5, 6]
    assert c.extract(c.zeros(0), arr(1)).shape == (0,)
    with pytest.raises(TypeError) as e:
        c.extract(arr(1), [1.0])
    assert e.value.__notes__ == ["while processing 'a'"]


def test_select():
    c1, c2 = arr(1, 0, 1, 0), arr(1, 1, 0, 0)
    x1, x2 = arr(1, 1, 1, 1), arr(2, 2, 2, 2)
    assert c.select_zq([c1, c2], [x1, x2], 9).tolist() == [2, 2, 1, 9]
    assert c.select_zq([c1, c2], [x1, x2]).tolist() == [2, 2, 1, 0]
    assert c.select_zq([c1, arr(1, 1)], [x1, x2], 5.0).tolist() == [2, 2, 1, 5]
    assert c.select_zq([c1], [arr(3)], 5.0).tolist() == [3, 5, 5, 5]
    assert c.select_zq([c.array([[1.0, 0.0], [0.0, 1.0]])], [x2]).tolist() == [[2, 0], [0, 2]]


def test_select_errors():
    c1, x1 = arr(1, 0), arr(1, 1)
    for args, exc, text in [
        (([], []), ValueError, "condlist must not be empty"),
        (([c1], []), ValueError, "condlist and choicelist must have the same length"),
        # the lists' lengths are checked before their items
        (([], [1.0]), ValueError, "condlist must not be empty"),
        (([1.0], [x1, x1]), ValueError, "condlist and choicelist must have the same length"),
        (([c1], [[1.0]]), TypeError, "'list' object is not an instance of 'ndarray'"),
        (([c.transpose(c.array([[1.0, 0.0], [0.0, 1.0]]))], [x1]), ValueError, "Non-contiguous condition array"),
        (([c1], [c.transpose(c.array([[1.0, 0.0], [0.0, 1.0]]))]), ValueError, "Non-contiguous choice array"),
    ]:
        with pytest.raises(exc) as e:
            c.select_zq(*args)
        assert str(e.value) == text
        assert not getattr(e.value, "__notes__", None)
    with pytest.raises(TypeError) as e:
        c.select_zq((c1,), (x1,))
    assert str(e.value) == "'tuple' object is not an instance of 'list'"
    assert e.value.__notes__ == ["while processing 'condlist'"]
    with pytest.raises(TypeError) as e:
        c.select_zq([c1], None)
    assert e.value.__notes__ == ["while processing 'choicelist'"]
    with pytest.raises(TypeError) as e:
        c.select_zq([], [], "x")
    assert e.value.__notes__ == ["while processing 'default'"]


def test_registration():
    for name in ("extract", "nonzero", "nonzero_arrs", "select_zq", "flatnonzero", "argwhere",
                 "tuple_getitem", "getitem_multi", "getitem_scalar", "setitem_multi"):
        assert name in c.__all__
    for meth in ("__getitem_slice__", "__setitem_slice__", "take", "put", "nonzero"):
        assert hasattr(c.ndarray, meth)
    assert c.select_zq.__text_signature__ == "(condlist, choicelist, default=0.0)"
    assert c.nonzero_arrs.__text_signature__ == "(a)" and c.nonzero_arrs.__doc__
