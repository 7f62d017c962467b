import pytest

import trevask._core as c
from conftest import grid

INCOMPATIBLE = "ShapeError/IncompatibleShape: incompatible shapes"


@pytest.mark.parametrize(
    "ranges, expected",
    [
        ([(0, 4, 2), (1, 5, 3)], [[1, 4], [11, 14]]),
        ([(0, 4, 0), (0, 1, 1)], [[0], [5], [10], [15]]),
        ([(0, 4, -1), (4, 5, 7)], [[4], [9], [14], [19]]),
        ([(1, 3, 1), (2, 4, 1)], [[7, 8], [12, 13]]),
    ],
)
def test_blocks(ranges, expected):
    a45 = grid(4, 5)
    assert c.tuple_getitem(a45, ranges).tolist() == expected
    # any layout: the block of the transposed array's logical elements
    t = c.transpose(grid(5, 4))
    assert c.tuple_getitem(c.array(t.tolist()), [(0, 2, 1), (1, 3, 1)]).tolist() == c.tuple_getitem(
        t, [(0, 2, 1), (1, 3, 1)]
    ).tolist()


def test_block_edges():
    a34 = grid(3, 4)
    assert c.tuple_getitem(a34, [(0, 1, 1), (3, 6, 1)]).tolist() == [[3, 4, 5]]
    assert c.tuple_getitem(grid(4, 5), [(3, 1, 1), (0, 5, 1)]).shape == (0, 5)
    assert c.tuple_getitem(c.array(2.5), []).tolist() == 2.5
    # past the end of an axis of a transposed array: read by row-major offset
    t = c.transpose(grid(4, 3))  # [[0, 3, 6, 9], [1, 4, 7, 10], [2, 5, 8, 11]]
    assert c.tuple_getitem(t, [(0, 1, 1), (3, 6, 1)]).tolist() == [[9, 1, 4]]
    assert c.tuple_getitem(a34, [(1, 2, 1), (-2, 1, 1)]).tolist() == [[2, 3, 4]]
    for ranges in ([(2, 4, 1), (0, 4, 1)], [(0, 10**18, 1), (0, 10**18, 1)], [(-1, 1, 1), (0, 2, 1)],
                   [(2**63 - 1, 2**63 - 1 - 0, 1), (0, 1, 1)], [(-2**63, 2**63 - 1, 1), (-2**63, 2**63 - 1, 1)]):
        if ranges[0][0] == ranges[0][1]:
            assert c.tuple_getitem(a34, ranges).shape == (0, 1)
            continue
        with pytest.raises(ValueError) as e:
            c.tuple_getitem(a34, ranges)
        assert str(e.value) == INCOMPATIBLE


def test_block_argument_errors():
    a34 = grid(3, 4)
    cases = [
        ([(0, 1), (0, 4, 1)], ValueError, "expected tuple of length 3, but got tuple of length 2"),
        (((0, 1, 1), (0, 4, 1)), TypeError, "'tuple' object is not an instance of 'list'"),
        ([[0, 1, 1], (0, 4, 1)], TypeError, "'list' object is not an instance of 'tuple'"),
        ([(0, 1, 1)], ValueError, "tuple length must match ndim"),
    ]
    for ranges, exc, text in cases:
        with pytest.raises(exc) as e:
            c.tuple_getitem(a34, ranges)
        assert str(e.value) == text
        assert not getattr(e.value, "__notes__", None)
    with pytest.raises(TypeError):
        c.tuple_getitem(a34, [(0, 1.0, 1), (0, 4, 1)])


def test_getitem_scalar():
    a34 = grid(3, 4)
    assert c.getitem_scalar(a34, [-1, -1]) == 11.0
    assert c.getitem_scalar(a34, (1, 2)) == 6.0
    assert c.getitem_scalar(a34, [1]) == 4.0
    assert c.getitem_scalar(c.transpose(grid(2, 3)), [1, 0]) == 1.0
    assert c.getitem_scalar(c.array(2.0), []) == 2.0
    for idx in ([3, 0], [0, -5], [0, 0, 0]):
        with pytest.raises(IndexError) as e:
            c.getitem_scalar(a34, idx)
        assert str(e.value) == "Index out of bounds"
    with pytest.raises(IndexError) as e:
        c.getitem_scalar(c.array(2.0), [0])
    assert str(e.value) == "Index out of bounds"
    with pytest.raises(IndexError):
        c.getitem_scalar(c.zeros((3, 0)), [1])
    with pytest.raises(TypeError) as e:
        c.getitem_scalar(a34, "12")
    assert e.value.__notes__ == ["while processing 'indices'"]
