import pytest

import trevask._core as c


@pytest.fixture
def r():
    return c.array([1.0, 2.0, 3.0])


@pytest.fixture
def m():
    return c.array([[1.0, 2.0], [3.0, 4.0]])


@pytest.fixture
def z():
    return c.zeros((3, 4))


def t23():
    return c.transpose(c.array([[1.0, 2.0, 3.0], [4.0, 5.0, 6.0]]))


def test_integer_reads(r, m):
    assert r[-1] == 3.0 and type(r[-1]) is float
    assert r[0] == 1.0
    for k in (3, -4):
        with pytest.raises(IndexError) as e:
            r[k]
        assert str(e.value) == "Index out of bounds"
    for k in (0, 7, -100):
        assert c.array(5.0)[k] == 5.0
    row = m[1]
    assert isinstance(row, c.ndarray) and row.tolist() == [3.0, 4.0]
    assert m[True].tolist() == [3.0, 4.0] and m[False].tolist() == [1.0, 2.0]


def test_row_read_is_a_copy():
    a = c.array([[[1.0, 2.0], [3.0, 4.0]], [[5.0, 6.0], [7.0, 8.0]]])
    row = a[1]
    assert row.shape == (2, 2) and row.tolist() == [[5.0, 6.0], [7.0, 8.0]]
    row[0] = 0.0
    assert a.tolist()[1] == [[5.0, 6.0], [7.0, 8.0]]
    e = c.zeros((3, 0))
    assert e[1].shape == (0,)


def test_row_of_swapped_array_keeps_layout():
    a = c.reshape(c.array([float(i) for i in range(24)]), (2, 3, 4))
    s = c.swapaxes(a, 1, 2)  # (2, 4, 3)
    row = s[1]
    assert row.tolist() == [[12.0, 16.0, 20.0], [13.0, 17.0, 21.0], [14.0, 18.0, 22.0], [15.0, 19.0, 23.0]]
    with pytest.raises(ValueError) as e:
        c.reshape(row, (12,))
    assert str(e.value) == "ShapeError/IncompatibleLayout: incompatible memory layout"
    assert c.flatten(row).tolist() == [12.0, 16.0, 20.0, 13.0, 17.0, 21.0, 14.0, 18.0, 22.0, 15.0, 19.0, 23.0]


def test_list_masks(m):
    assert m[[True, False, True]].tolist() == [1.0, 3.0]
    assert m[[True] * 6].tolist() == [1.0, 2.0, 3.0, 4.0]
    assert m[[]].shape == (0,)
    assert m[[True]].tolist() == [1.0]
    with pytest.raises(TypeError) as e:
        m[[1, 0]]
    assert str(e.value) == "Boolean index list must contain only booleans"
    with pytest.raises(TypeError) as e:
        m[[True, 1]]
    assert str(e.value) == "Boolean index list must contain only booleans"


def test_array_masks(m):
    a = c.array([[1.0, 2.0], [3.0, 4.0], [5.0, 6.0]])
    mask = c.array([[1.0, 0.0, float("nan")], [-0.0, 2.0, 0.0]])
    assert a[mask].tolist() == [1.0, 3.0, 5.0]
    assert c.array([0.0, 2.0, 0.0, 3.0])[c.array([0.0, 2.0, 0.0, 3.0])].tolist() == [2.0, 3.0]
    assert m[c.array([1.0] * 9)].tolist() == [1.0, 2.0, 3.0, 4.0]
    # transposed self and transposed key read in logical order
    t = t23()  # [[1, 4], [2, 5], [3, 6]]
    assert t[c.array([1.0, 0.0, 0.0, 1.0, 1.0, 0.0])].tolist() == [1.0, 5.0, 3.0]
    assert m[c.transpose(c.array([[1.0, 0.0], [0.0, 0.0]]))].tolist() == [1.0]


@pytest.mark.parametrize("key", [(1, 2), slice(1, 2), None, 2**70, 1.0, "a"])
def test_unsupported_keys(m, key):
    with pytest.raises(TypeError) as e:
        m[key]
    assert str(e.value) == "Unsupported index type"


def test_writes(z):
    z[1] = 5.0
    assert z.tolist() == [[0.0] * 4, [5.0, 0.0, 0.0, 0.0], [0.0] * 4]
    z[1] = [1, 2, 3, 4, 5, 6]
    assert z.tolist()[1] == [1.0, 2.0, 3.0, 4.0]
    z[-1] = [7, 8]
    assert z.tolist()[2] == [7.0, 8.0, 0.0, 0.0]
    z[0] = [[1, 2], [3, 4]]
    assert z.tolist()[0] == [1.0, 2.0, 3.0, 4.0]
    z[0] = c.array([[9.0], [8.0]])
    assert z.tolist()[0] == [9.0, 8.0, 3.0, 4.0]
    z[0] = c.transpose(c.array([[1.0, 2.0], [3.0, 4.0]]))
    assert z.tolist()[0] == [1.0, 3.0, 2.0, 4.0]
    z[2] = c.zeros(0)
    assert z.tolist()[2] == [7.0, 8.0, 0.0, 0.0]
    z[True] = True
    assert z.tolist()[1][0] == 1.0
    v = c.array([1.0, 2.0, 3.0])
    v[2] = [9, 8]
    assert v.tolist() == [1.0, 2.0, 9.0]
    e = c.zeros((3, 0))
    e[1] = 5.0
    assert e.shape == (3, 0)


@pytest.mark.parametrize("value", ["x", None, [], [[]], (1.0,), [[1], [1, 2]], "self"])
def test_unsupported_values(z, value):
    with pytest.raises(TypeError) as e:
        z[0] = z if value == "self" else value
    assert str(e.value) == "Unsupported value type"
    assert z.tolist() == c.zeros((3, 4)).tolist()


def test_self_referential_value_raises_recursion_error(z):
    # the interpreter's guard against runaway nesting, not a refusal of the value
    v = [1.0]
    v.append(v)
    with pytest.raises(RecursionError):
        z[0] = v
    assert z.tolist() == c.zeros((3, 4)).tolist()


def test_write_order_and_refusals(r, z):
    with pytest.raises(TypeError) as e:
        r[10] = "x"
    assert str(e.value) == "Unsupported value type"
    with pytest.raises(IndexError) as e:
        r[10] = 1.0
    assert str(e.value) == "Index out of bounds"
    for value in (1.0, "x"):
        with pytest.raises(IndexError) as e:
            c.array(1.0)[0] = value
        assert str(e.value) == "Scalar array does not support item assignment"
    for target, key in ((z, 0), (c.array(1.0), "x")):
        with pytest.raises(NotImplementedError) as e:
            del target[key]
        assert str(e.value) == "can't delete item"
    with pytest.raises(TypeError) as e:
        z["x"] = 1.0
    assert e.value.__notes__ == ["while processing 'index'"]
    with pytest.raises(OverflowError) as e:
        z[2**70] = 1.0
    assert e.value.__notes__ == ["while processing 'index'"]
    t = t23()
    assert t[0].tolist() == [1.0, 4.0]
    with pytest.raises(ValueError) as e:
        t[0] = 1.0
    assert str(e.value) == "Non-contiguous array"


def test_write_borrow_and_reentrancy(z):
    class Sneaky:
        def __float__(self):
            with pytest.raises(RuntimeError) as e:
                z[0]
            assert str(e.value) == "Already mutably borrowed"
            return 2.5

    z[1] = Sneaky()
    assert z.tolist()[1][0] == 2.5
    assert z[1].tolist() == [2.5, 0.0, 0.0, 0.0]


def test_sequence_protocol(m):
    import ctypes

    api = ctypes.pythonapi
    api.PySequence_Check.argtypes = [ctypes.py_object]
    api.PySequence_GetItem.argtypes = [ctypes.py_object, ctypes.c_ssize_t]
    api.PySequence_GetItem.restype = ctypes.py_object
    api.PySequence_DelItem.argtypes = [ctypes.py_object, ctypes.c_ssize_t]
    assert api.PySequence_Check(m) == 1
    assert api.PySequence_GetItem(m, 1).tolist() == [3.0, 4.0]
    assert api.PySequence_GetItem(c.array([1.0, 2.0]), 0) == 1.0
    with pytest.raises(NotImplementedError) as e:
        api.PySequence_DelItem(m, 0)
    assert str(e.value) == "can't delete item"
