import pytest

import trevask._core as c
from conftest import during_write, grid


READS = [
    lambda a: a[0],
    lambda a: a[[True]],
    lambda a: a.__getitem_slice__(slice(None)),
    lambda a: c.getitem_multi(a, (0,), [3, 4]),
    lambda a: c.tuple_getitem(a, [(0, 1, 1), (0, 1, 1)]),
    lambda a: c.getitem_scalar(a, [0, 0]),
    lambda a: c.nonzero(a),
    lambda a: a.take(c.array([0.0]), None),
    lambda a: c.reshape(a, -1),
    lambda a: c.flip(a),
]

WRITES = [
    lambda a: a.__setitem__(0, 1.0),
    lambda a: a.__setitem_slice__(slice(None), 1.0),
    lambda a: c.setitem_multi(a, (0,), [3, 4], 1.0),
    lambda a: a.put(c.array([0.0]), c.array([1.0])),
]


@pytest.mark.parametrize("read", READS)
def test_reads_refused_while_written(read):
    a = grid(3, 4)
    e = during_write(a, lambda: read(a))
    assert isinstance(e, RuntimeError) and str(e) == "Already mutably borrowed"


@pytest.mark.parametrize("write", WRITES)
def test_writes_refused_while_written(write):
    a = grid(3, 4)
    e = during_write(a, lambda: write(a))
    assert isinstance(e, RuntimeError) and str(e) == "Already borrowed"
    assert a.tolist() == [[0.0] * 4] * 3


def test_setitem_multi_value_changes_the_array():
    a = grid(3, 4)

    class Shrink:
        def __float__(self):
            a.resize((2, 2))
            return 1.0

    with pytest.raises(ValueError) as e:
        c.setitem_multi(a, (0,), [3, 4], Shrink())
    assert str(e.value) == "ShapeError/IncompatibleShape: incompatible shapes"
    assert a.shape == (2, 2)


def test_item_write_value_hook_sees_the_borrow():
    a = grid(3, 4)

    class Hook:
        def __float__(self):
            with pytest.raises(RuntimeError) as e:
                a.resize((2, 2))
            assert str(e.value) == "Already borrowed"
            return 5.0

    a[1] = Hook()
    assert a.tolist()[1] == [5.0, 5.0, 6.0, 7.0]
