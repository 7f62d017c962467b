import pytest

import trevask._core as c

LAYOUT = "ShapeError/IncompatibleLayout: incompatible memory layout"
INCOMPATIBLE = "ShapeError/IncompatibleShape: incompatible shapes"


def a6():
    return c.array([1.0, 2.0, 3.0, 4.0, 5.0, 6.0])


def t23():
    return c.transpose(c.array([[1.0, 2.0, 3.0], [4.0, 5.0, 6.0]]))


@pytest.mark.parametrize(
    "shape, expected",
    [((2, -1), (2, 3)), ([2, -1], (2, 3)), ((-1,), (6,)), (6, (6,)), ((3, 1, 2), (3, 1, 2))],
)
def test_reshape_shapes(shape, expected):
    r = c.reshape(a6(), shape)
    assert r.shape == expected
    assert c.flatten(r).tolist() == [1.0, 2.0, 3.0, 4.0, 5.0, 6.0]
    assert a6().reshape(shape).shape == expected


@pytest.mark.parametrize(
    "shape, message",
    [
        (True, "cannot reshape array of size 6 into shape [1]"),
        ((-1, -1), "can only specify one unknown dimension"),
        ((0, -1, -1), "can only specify one unknown dimension"),
        ((4, -1), "cannot reshape array of size 6 into shape [4, -1]"),
        ((4, 2), "cannot reshape array of size 6 into shape [4, 2]"),
        ((2, -3), "-3 is not a valid dimension size"),
        ((-1, 0, 3), "0 is not a valid dimension size"),
        ((-1, 0, 4), "cannot reshape array of size 6 into shape [-1, 0, 4]"),
        ((), "cannot reshape array of size 6 into shape []"),
        (7, "cannot reshape array of size 6 into shape [7]"),
        ((9, 6148914691236517206), INCOMPATIBLE),
        # the known product wraps to 0
        ((-1, 2**62, 4, 3), "cannot reshape array of size 6 into shape [-1, 4611686018427387904, 4, 3]"),
    ],
)
def test_reshape_errors(shape, message):
    with pytest.raises(ValueError) as e:
        c.reshape(a6(), shape)
    assert str(e.value) == message


def test_reshape_wrapped_inferred_entry():
    # known product wraps to -2 (2**63 - 1 times 2); 6 / -2 = -3 resolves negative
    with pytest.raises(ValueError) as e:
        c.reshape(a6(), (-1, 2**63 - 1, 2))
    assert str(e.value) == INCOMPATIBLE


@pytest.mark.parametrize("shape", [2.0, "ab", None, c.zeros(2)])
def test_reshape_shape_types(shape):
    with pytest.raises(TypeError) as e:
        c.reshape(a6(), shape)
    assert str(e.value) == "Shape must be a tuple, list, or integer"
    assert not getattr(e.value, "__notes__", None)


def test_reshape_item_errors_unchanged():
    with pytest.raises(TypeError) as e:
        c.reshape(a6(), (2, 3.0))
    assert not getattr(e.value, "__notes__", None)
    with pytest.raises(OverflowError):
        c.reshape(a6(), [2**70])


def test_reshape_empty_and_scalar():
    e = c.zeros(0)
    assert c.reshape(e, (-1, 3)).shape == (0, 3)
    assert c.reshape(e, (2, -1)).shape == (2, 0)
    with pytest.raises(ValueError) as x:
        c.reshape(e, (0, 3))
    assert str(x.value) == "0 is not a valid dimension size"
    with pytest.raises(ValueError) as x:
        c.reshape(e, (3,))
    assert str(x.value) == "cannot reshape array of size 0 into shape [3]"
    s = c.array(4.0)
    assert c.reshape(s, ()).shape == ()
    assert c.reshape(s, -1).shape == (1,)
    assert c.reshape(s, (1, 1)).tolist() == [[4.0]]


def test_reshape_layout():
    with pytest.raises(ValueError) as e:
        c.reshape(t23(), (6,))
    assert str(e.value) == LAYOUT
    one = c.transpose(c.array([[1.0, 2.0, 3.0]]))
    assert c.reshape(one, 3).tolist() == [1.0, 2.0, 3.0]
    r = c.reshape(a6(), (2, 3))
    r[1] = 9.0
    assert r.tolist() == [[1.0, 2.0, 3.0], [9.0, 5.0, 6.0]]


def test_flatten_forms():
    m23 = c.array([[1.0, 2.0, 3.0], [4.0, 5.0, 6.0]])
    assert c.flatten(t23()).tolist() == [1.0, 4.0, 2.0, 5.0, 3.0, 6.0]
    assert t23().flatten().tolist() == t23().ravel().tolist() == [1.0, 4.0, 2.0, 5.0, 3.0, 6.0]
    assert c.flatten(c.array(3.0)).tolist() == [3.0]
    assert c.flatten(c.zeros((2, 0))).shape == (0,)
    assert c.flatten_full(m23, "F").tolist() == [1.0, 4.0, 2.0, 5.0, 3.0, 6.0]
    for order in ("C", "f", "FF", "", "A"):
        assert c.flatten_full(m23, order).tolist() == [1.0, 2.0, 3.0, 4.0, 5.0, 6.0]
    assert c.flatten_full(m23).tolist() == [1.0, 2.0, 3.0, 4.0, 5.0, 6.0]
    cube = c.reshape(c.array([float(i) for i in range(8)]), (2, 2, 2))
    assert c.flatten_full(cube, "F").tolist() == [0.0, 4.0, 2.0, 6.0, 1.0, 5.0, 3.0, 7.0]
    assert c.flatten_full(t23(), "F").tolist() == [1.0, 2.0, 3.0, 4.0, 5.0, 6.0]
    assert c.flatten_full(c.array([1.0, 2.0]), "F").tolist() == [1.0, 2.0]
    with pytest.raises(TypeError) as e:
        c.flatten_full(m23, None)
    assert str(e.value) == "'None' is not an instance of 'str'"
    assert e.value.__notes__ == ["while processing 'order'"]


def test_flatten_large_transposes():
    n, k = 67, 45
    src = [[float(i * k + j) for j in range(k)] for i in range(n)]
    a = c.array(src)
    expect_t = [src[i][j] for j in range(k) for i in range(n)]
    assert c.flatten(c.transpose(a)).tolist() == expect_t
    assert c.flatten_full(a, "F").tolist() == expect_t
    cube = c.reshape(c.array([float(i) for i in range(3 * 40 * 50)]), (3, 40, 50))
    sw = c.swapaxes(cube, 1, 2)
    flat = c.flatten(sw).tolist()
    assert flat == [float(b * 2000 + i * 50 + j) for b in range(3) for j in range(50) for i in range(40)]


def test_squeeze():
    assert c.squeeze(c.zeros((1, 3, 1))).shape == (3,)
    assert c.zeros((1, 3, 1)).squeeze().shape == (3,)
    assert c.squeeze(c.ones((1, 1))).shape == ()
    assert c.squeeze(c.array(2.0)).tolist() == 2.0
    assert c.squeeze(c.ones((2, 3))).shape == (2, 3)
    for shape in ((0,), (0, 3), (1, 0)):
        with pytest.raises(ValueError) as e:
            c.squeeze(c.zeros(shape))
        assert str(e.value) == INCOMPATIBLE
    with pytest.raises(ValueError) as e:
        c.squeeze(t23())
    assert str(e.value) == LAYOUT
    assert c.squeeze(c.transpose(c.array([[1.0, 2.0, 3.0]]))).tolist() == [1.0, 2.0, 3.0]


@pytest.mark.parametrize("axis, shape", [(0, (1, 2, 3)), (1, (2, 1, 3)), (2, (2, 3, 1)), (-1, (2, 3, 1)), (-3, (1, 2, 3))])
def test_expand_dims(axis, shape):
    assert c.expand_dims(c.zeros((2, 3)), axis).shape == shape


def test_expand_dims_edges():
    assert c.expand_dims(c.array(1.0), 0).shape == (1,)
    assert c.expand_dims(c.array(1.0), -1).shape == (1,)
    for axis in (4, 3, -4, -2**63):
        with pytest.raises(ValueError) as e:
            c.expand_dims(c.zeros((2, 3)), axis)
        assert str(e.value) == f"axis {axis} out of bounds"
    with pytest.raises(ValueError) as e:
        c.expand_dims(t23(), 0)
    assert str(e.value) == LAYOUT
    with pytest.raises(TypeError) as e:
        c.expand_dims(c.zeros(2), 1.0)
    assert e.value.__notes__ == ["while processing 'axis'"]
