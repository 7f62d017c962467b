import pytest

import trevask._core as c
from conftest import grid


def r5():
    return c.array([0.0, 1.0, 2.0, 3.0, 4.0])


@pytest.mark.parametrize(
    "s, expected",
    [
        (slice(None, None, 2), [0, 2, 4]),
        (slice(None, None, -1), [4, 3, 2, 1, 0]),
        (slice(3, 0, -1), [3, 2, 1]),
        (slice(1, 4, -1), []),
        (slice(4, None, -1), [4, 3, 2, 1, 0]),
        (slice(-2, None), [3, 4]),
        (slice(10, 20), []),
        (slice(None, None, 2**63 - 1), [0]),
        (slice(-2**70, 2**70, 3), [0, 3]),
    ],
)
def test_slice_reads(s, expected):
    got = r5().__getitem_slice__(s)
    assert got.tolist() == expected and got.shape == (len(expected),)


def test_slice_read_layouts():
    m = grid(4, 3)
    assert m.__getitem_slice__(slice(1, 3)).tolist() == [[3, 4, 5], [6, 7, 8]]
    assert m.__getitem_slice__(slice(None, None, -2)).tolist() == [[9, 10, 11], [3, 4, 5]]
    # step -1 keeps a negative stride: not row-major, so reshape refuses it
    rev = m.__getitem_slice__(slice(None, None, -1))
    assert rev.tolist() == [[9, 10, 11], [6, 7, 8], [3, 4, 5], [0, 1, 2]]
    with pytest.raises(ValueError) as e:
        c.reshape(rev, -1)
    assert str(e.value) == "ShapeError/IncompatibleLayout: incompatible memory layout"
    assert c.reshape(m.__getitem_slice__(slice(None, None, -2)), -1).shape == (6,)
    assert c.reshape(m.__getitem_slice__(slice(1, 3)), -1).shape == (6,)
    t = c.transpose(m)
    assert t.__getitem_slice__(slice(1, None)).tolist() == [[1, 4, 7, 10], [2, 5, 8, 11]]


def test_slice_read_errors():
    with pytest.raises(ValueError) as e:
        r5().__getitem_slice__(slice(None, None, 0))
    assert str(e.value) == "slice step cannot be zero"
    for bad in (1, (1, 2), None):
        with pytest.raises(TypeError) as e:
            r5().__getitem_slice__(bad)
        assert e.value.__notes__ == ["while processing 'py_slice'"]
    with pytest.raises(TypeError) as e:
        r5().__getitem_slice__(1)
    assert str(e.value) == "'int' object is not an instance of 'slice'"
    with pytest.raises(TypeError):
        r5().__getitem_slice__(slice("a", None))
    with pytest.raises(IndexError) as e:
        c.array(1.0).__getitem_slice__(slice(None))
    assert str(e.value) == "Index out of bounds"


def test_slice_writes():
    z = c.zeros((4, 3))
    z.__setitem_slice__(slice(0, 2), 7.0)
    assert z.tolist() == [[7.0] * 3, [7.0] * 3, [0.0] * 3, [0.0] * 3]
    z = c.zeros((4, 3))
    z.__setitem_slice__(slice(0, 2), c.array([[1.0], [2.0]]))
    assert z.tolist() == [[1.0] * 3, [2.0] * 3, [0.0] * 3, [0.0] * 3]
    z.__setitem_slice__(slice(None, None, 2), c.array([5.0, 6.0, 7.0]))
    assert z.tolist() == [[5, 6, 7], [2, 2, 2], [5, 6, 7], [0, 0, 0]]
    v = c.zeros(3)
    v.__setitem_slice__(slice(None, None, -1), c.array([1.0, 2.0, 3.0]))
    assert v.tolist() == [3.0, 2.0, 1.0]
    v.__setitem_slice__(slice(5, 9), 1.0)
    v.__setitem_slice__(slice(5, 9), c.zeros(0))
    assert v.tolist() == [3.0, 2.0, 1.0]
    v.__setitem_slice__(slice(1, 3), True)
    assert v.tolist() == [3.0, 1.0, 1.0]


def test_slice_write_into_transposed():
    m = grid(2, 3)
    t = c.transpose(m)  # [[0, 3], [1, 4], [2, 5]]
    t.__setitem_slice__(slice(1, 3), c.array([10.0, 20.0]))
    assert t.tolist() == [[0, 3], [10, 20], [10, 20]]
    t.__setitem_slice__(slice(None, 1), -1.0)
    assert t.tolist() == [[-1, -1], [10, 20], [10, 20]]


@pytest.mark.parametrize("value", [[1, 2, 3], "x", None, "self"])
def test_slice_write_refused_values(value):
    z = c.zeros((4, 3))
    with pytest.raises(TypeError) as e:
        z.__setitem_slice__(slice(0, 2), z if value == "self" else value)
    assert str(e.value) == "Unsupported value type"
    assert z.tolist() == [[0.0] * 3] * 4


def test_slice_write_errors():
    z = c.zeros((4, 3))
    for value in (c.array([1.0, 2.0]), c.zeros((1, 2, 3)), c.zeros((3, 3))):
        with pytest.raises(ValueError) as e:
            z.__setitem_slice__(slice(0, 2), value)
        assert str(e.value) == "Cannot broadcast value to slice shape"
    assert z.tolist() == [[0.0] * 3] * 4
    with pytest.raises(TypeError) as e:
        z.__setitem_slice__(3, 1.0)
    assert e.value.__notes__ == ["while processing 'py_slice'"]
    with pytest.raises(TypeError) as e:
        c.array(1.0).__setitem_slice__(slice(None), "x")
    assert str(e.value) == "Unsupported value type"
    with pytest.raises(IndexError) as e:
        c.array(1.0).__setitem_slice__(slice(None, None, 0), 1.0)
    assert str(e.value) == "Index out of bounds"
    with pytest.raises(ValueError) as e:
        z.__setitem_slice__(slice(None, None, 0), 1.0)
    assert str(e.value) == "slice step cannot be zero"
