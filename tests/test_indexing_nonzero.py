import math

import pytest

import trevask._core as c


def test_forms():
    n = c.array([[0.0, 1.0], [2.0, 0.0]])
    assert c.nonzero(n) == [[0, 1], [1, 0]]
    assert n.nonzero() == [[0, 1], [1, 0]]
    assert all(type(i) is int for lst in c.nonzero(n) for i in lst)
    arrs = c.nonzero_arrs(n)
    assert isinstance(arrs, list) and [a.tolist() for a in arrs] == [[0.0, 1.0], [1.0, 0.0]]
    assert c.argwhere(n).tolist() == [[0, 1], [1, 0]]
    assert c.flatnonzero(n).tolist() == [1, 2]


def test_nan_and_signed_zero():
    v = c.array([0.0, math.nan, -0.0, math.inf])
    assert c.flatnonzero(v).tolist() == [1.0, 3.0]
    assert c.nonzero(v) == [[1, 3]]


@pytest.mark.parametrize("shape", [(2, 3), (0, 3)])
def test_empty_results(shape):
    z = c.zeros(shape)
    assert c.nonzero(z) == [[], []]
    assert [a.shape for a in c.nonzero_arrs(z)] == [(0,), (0,)]
    assert c.argwhere(z).shape == (0, 2)
    assert c.flatnonzero(z).shape == (0,)


def test_zero_dim():
    five, zero = c.array(5.0), c.array(0.0)
    assert c.nonzero(five) == [[0]] and c.nonzero(zero) == [[]]
    assert [a.tolist() for a in c.nonzero_arrs(five)] == [[0.0]]
    assert c.argwhere(five).shape == (1, 0) and c.argwhere(zero).shape == (0, 0)
    assert c.flatnonzero(five).tolist() == [0.0] and c.flatnonzero(zero).shape == (0,)


def test_transposed_and_3d():
    t = c.transpose(c.array([[0.0, 1.0, 2.0]]))
    assert c.nonzero(t) == [[1, 2], [0, 0]]
    assert c.flatnonzero(t).tolist() == [1.0, 2.0]
    cube = c.reshape(c.array([float(i % 3 == 0) for i in range(24)]), (2, 3, 4))
    flat = [i for i in range(24) if i % 3 == 0]
    assert c.flatnonzero(cube).tolist() == flat
    assert c.argwhere(cube).tolist() == [[i // 12, (i // 4) % 3, i % 4] for i in flat]
    sw = c.swapaxes(cube, 0, 2)  # (4, 3, 2): sw[k][j][i] = cube[i][j][k]
    expect = [(k, j, i) for k in range(4) for j in range(3) for i in range(2) if (i * 12 + j * 4 + k) % 3 == 0]
    assert c.nonzero(sw) == [[e[0] for e in expect], [e[1] for e in expect], [e[2] for e in expect]]


def test_wrong_argument():
    with pytest.raises(TypeError) as e:
        c.nonzero([1.0])
    assert str(e.value) == "'list' object is not an instance of 'ndarray'"
    assert e.value.__notes__ == ["while processing 'a'"]
