import math

import pytest

import trevask._core as c


def sign_bits(values):
    return [math.copysign(1.0, v) for v in values]


@pytest.mark.parametrize("fn, value", [(c.zeros, 0.0), (c.ones, 1.0), (c.empty, 0.0)])
def test_filled_by_shape(fn, value):
    assert fn(()).tolist() == value
    assert fn(0).shape == (0,)
    assert fn([2, 3]).tolist() == [[value] * 3] * 2
    assert fn((2, 3)).shape == (2, 3)
    assert fn(True).tolist() == [value]
    big = fn(10**6)
    assert big.item(0) == value and big.item(10**6 - 1) == value
    assert sign_bits(fn(3).tolist()) == [1.0] * 3


def test_full():
    assert c.full((2,), -1).tolist() == [-1.0, -1.0]
    assert c.full(3, -1).tolist() == [-1.0] * 3
    assert all(math.isnan(v) for v in c.full(2, float("nan")).tolist())
    assert sign_bits(c.full(2, -0.0).tolist()) == [-1.0, -1.0]
    assert sign_bits(c.full(2**18, -0.0).tolist()[-2:]) == [-1.0, -1.0]
    assert c.full((), 4.5).tolist() == 4.5


def test_like_functions_take_only_the_shape():
    a = c.ndarray([[1, 2, 3], [4, 5, 6]])
    assert c.zeros_like(a).tolist() == [[0.0] * 3] * 2
    assert c.empty_like(a).tolist() == [[0.0] * 3] * 2
    assert c.ones_like(c.ndarray(3)).tolist() == 1.0
    assert c.full_like(a, 7).tolist() == [[7.0] * 3] * 2
    t = c.zeros_like(a.T)
    assert t.shape == (3, 2)
    assert c.full_like(a.T, 2).tolist() == [[2.0, 2.0]] * 3


@pytest.mark.parametrize(
    "args, kwargs, expected",
    [
        ((3,), {}, [[1.0, 0.0, 0.0], [0.0, 1.0, 0.0], [0.0, 0.0, 1.0]]),
        ((3, None), {}, [[1.0, 0.0, 0.0], [0.0, 1.0, 0.0], [0.0, 0.0, 1.0]]),
        ((2, 3, 1), {}, [[0.0, 1.0, 0.0], [0.0, 0.0, 1.0]]),
        ((3, 2, -1), {}, [[0.0, 0.0], [1.0, 0.0], [0.0, 1.0]]),
        ((3,), {"k": 3}, [[0.0] * 3] * 3),
        ((3,), {"k": -3}, [[0.0] * 3] * 3),
        ((2,), {"k": -2**31}, [[0.0] * 2] * 2),
        ((0,), {}, []),
        ((2, 0), {}, [[], []]),
    ],
)
def test_eye(args, kwargs, expected):
    assert c.eye(*args, **kwargs).tolist() == expected


def test_eye_shape():
    assert c.eye(0).shape == (0, 0)
    assert c.eye(3, m=None).shape == (3, 3)
    with pytest.raises(ValueError) as e:
        c.eye(2**33, 2**33)  # n * m beyond the signed size range
    assert str(e.value) == "ShapeError/Overflow: arithmetic overflow"
    with pytest.raises(MemoryError):
        c.eye(2**31)  # 2**62 elements: no storage
    with pytest.raises(TypeError) as e:
        c.eye(2, k=None)
    assert e.value.__notes__ == ["while processing 'k'"]
