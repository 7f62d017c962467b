"""ndarray construction from Python data, attributes, len(), copy(), T."""
import math
import sys

import pytest

import trevask._core as c


@pytest.mark.parametrize(
    "data, shape, values",
    [
        (3, (), 3.0),
        (True, (), 1.0),
        (2.5, (), 2.5),
        ([], (0,), []),
        ([[]], (1, 0), [[]]),
        ([[], []], (2, 0), [[], []]),
        ([1, 2.5, True], (3,), [1.0, 2.5, 1.0]),
        ([[1, 2], [3, 4]], (2, 2), [[1.0, 2.0], [3.0, 4.0]]),
        ([[[1], [2]], [[3], [4]]], (2, 2, 1), [[[1.0], [2.0]], [[3.0], [4.0]]]),
    ],
)
def test_construction(data, shape, values):
    for make in (c.ndarray, c.array):
        a = make(data)
        assert type(a) is c.ndarray
        assert a.shape == shape
        assert a.tolist() == values


class Indexable:
    def __init__(self, v):
        self.v = v

    def __index__(self):
        return self.v


class FloatFails:
    def __float__(self):
        raise ValueError("no float")

    def __index__(self):
        return 7


@pytest.mark.parametrize(
    "data, exc, text",
    [
        ([[1, 2], [3]], ValueError, "All sub-arrays must have the same shape"),
        ([1, [2]], ValueError, "All sub-arrays must have the same shape"),
        ([[1, 2], "x"], TypeError, "Unsupported data type"),
        ([[1], [2, 3], None], TypeError, "Unsupported data type"),
        ((1, 2), TypeError, "Unsupported data type"),
        ("1", TypeError, "Unsupported data type"),
        (None, TypeError, "Unsupported data type"),
        (10**400, TypeError, "Unsupported data type"),
        ({1: 2}, TypeError, "Unsupported data type"),
    ],
)
def test_construction_errors(data, exc, text):
    for make in (c.ndarray, c.array):
        with pytest.raises(exc) as e:
            make(data)
        assert str(e.value) == text
        assert getattr(e.value, "__notes__", []) == []


def test_nested_ndarray_is_refused():
    with pytest.raises(TypeError) as e:
        c.ndarray([c.ones(2)])
    assert str(e.value) == "Unsupported data type"


def test_index_protocol_fallback():
    assert c.ndarray([Indexable(5)]).tolist() == [5.0]
    assert c.ndarray(FloatFails()).tolist() == 7.0
    assert c.ndarray(Indexable(2**40)).tolist() == float(2**40)  # the float conversion uses __index__ too


class FloatRaises:
    """An element whose float conversion raises `exc` (that very object)."""

    def __init__(self, exc):
        self.exc = exc

    def __float__(self):
        raise self.exc


class FloatRaisesWithIndex(FloatRaises):
    """The same, with an integer form that a refused float conversion falls back on."""

    def __index__(self):
        return 7


class IndexRaises:
    """Refused by the float conversion; the integer form, tried last, raises `exc`."""

    def __init__(self, exc):
        self.exc = exc

    def __float__(self):
        raise TypeError("no float")

    def __index__(self):
        raise self.exc


class InterruptedOnce:
    """An integer whose first conversion is interrupted by `exc`, as by a
    Ctrl-C; converted again, it gives 0 as if nothing had happened."""

    def __init__(self, exc):
        self.exc = exc

    def __index__(self):
        exc, self.exc = self.exc, None
        if exc is not None:
            raise exc
        return 0


class OwnError(Exception):
    pass


# What a conversion raises when it refuses the value; any other exception
# says nothing about the value and must reach the caller as it is.
REFUSALS = [TypeError, ValueError, OverflowError]
PASSING = [KeyboardInterrupt, MemoryError, SystemExit, RecursionError, RuntimeError, ZeroDivisionError, OwnError]


def assign_item(v, a):
    a[0] = v


# Entry points that convert nested lists: (call on data and a 2x2 target,
# text when an element is refused).
LIST_ENTRIES = {
    "array": (lambda d, a: c.array(d), "Unsupported data type"),
    "ndarray": (lambda d, a: c.ndarray(d), "Unsupported data type"),
    "ix_zq": (lambda d, a: c.ix_zq((d,)), "Unsupported data type"),
    "getitem_multi key": (lambda d, a: c.getitem_multi(a, (d,), [2, 2]), "Unsupported data type"),
    "setitem_multi key": (lambda d, a: c.setitem_multi(a, (d,), [2, 2], 1.0), "Unsupported data type"),
    "item assignment": (assign_item, "Unsupported value type"),
}

# Entry points that convert one value to an element.
VALUE_ENTRIES = {
    "fill": lambda v, a: a.fill(v),
    "full": lambda v, a: c.full((2,), v),
    "item assignment": assign_item,
    "slice assignment": lambda v, a: a.__setitem_slice__(slice(None), v),
    "setitem_multi value": lambda v, a: c.setitem_multi(a, (0,), [2, 2], v),
}
VALUE_REFUSED = {
    "item assignment": "Unsupported value type",
    "slice assignment": "Unsupported value type",
    "setitem_multi value": "Unsupported value type for assignment",
}


# The element first in a flat list, and last in a nested one.
LAYOUTS = {"flat": lambda x: [x, 1.0], "nested": lambda x: [[1.0], [x]]}


@pytest.mark.parametrize("entry", LIST_ENTRIES)
@pytest.mark.parametrize("layout", LAYOUTS)
@pytest.mark.parametrize("element", [FloatRaises, IndexRaises])
@pytest.mark.parametrize("exc_class", REFUSALS)
def test_refused_list_element(entry, layout, element, exc_class):
    call, text = LIST_ENTRIES[entry]
    a = c.zeros((2, 2))
    with pytest.raises(TypeError) as e:
        call(LAYOUTS[layout](element(exc_class("refused"))), a)
    assert str(e.value) == text
    assert a.tolist() == [[0.0, 0.0], [0.0, 0.0]]


@pytest.mark.parametrize("entry", LIST_ENTRIES)
@pytest.mark.parametrize("layout", LAYOUTS)
@pytest.mark.parametrize("element", [FloatRaises, FloatRaisesWithIndex, IndexRaises, InterruptedOnce])
@pytest.mark.parametrize("exc_class", PASSING)
def test_list_element_exception_passes_unchanged(entry, layout, element, exc_class):
    call, _ = LIST_ENTRIES[entry]
    a = c.zeros((2, 2))
    exc = exc_class("from the element")
    with pytest.raises(BaseException) as e:
        call(LAYOUTS[layout](element(exc)), a)
    assert type(e.value) is exc_class
    assert e.value is exc
    assert getattr(e.value, "__notes__", []) == []
    assert a.tolist() == [[0.0, 0.0], [0.0, 0.0]]  # unchanged, and no longer borrowed


@pytest.mark.parametrize("entry", VALUE_REFUSED)
@pytest.mark.parametrize("exc_class", REFUSALS)
def test_refused_value(entry, exc_class):
    a = c.zeros((2, 2))
    with pytest.raises(TypeError) as e:
        VALUE_ENTRIES[entry](FloatRaises(exc_class("refused")), a)
    assert str(e.value) == VALUE_REFUSED[entry]
    assert a.tolist() == [[0.0, 0.0], [0.0, 0.0]]


@pytest.mark.parametrize("entry", VALUE_ENTRIES)
@pytest.mark.parametrize("element", [FloatRaises, FloatRaisesWithIndex, InterruptedOnce])
@pytest.mark.parametrize("exc_class", PASSING)
def test_value_exception_passes_unchanged(entry, element, exc_class):
    a = c.zeros((2, 2))
    exc = exc_class("from the value")
    with pytest.raises(BaseException) as e:
        VALUE_ENTRIES[entry](element(exc), a)
    assert type(e.value) is exc_class
    assert e.value is exc
    assert a.tolist() == [[0.0, 0.0], [0.0, 0.0]]


@pytest.mark.parametrize("exc_class", REFUSALS)
def test_refused_float_falls_back_on_the_integer_form(exc_class):
    assert c.array([1.0, FloatRaisesWithIndex(exc_class("refused"))]).tolist() == [1.0, 7.0]
    a = c.zeros(2)
    a[0] = [FloatRaisesWithIndex(exc_class("refused"))]
    assert a.tolist() == [7.0, 0.0]


def test_self_referential_and_deep_lists_raise_recursion_error():
    a = []
    a.append(a)
    with pytest.raises(RecursionError):
        c.ndarray(a)
    deep = [1.0]
    for _ in range(100000):
        deep = [deep]
    with pytest.raises(RecursionError):
        c.ndarray(deep)


def test_list_growing_during_conversion():
    data = [1.0, 2.0]

    class Grow:
        def __float__(self):
            data.append(3.0)
            return 0.0

    data.insert(0, Grow())
    with pytest.raises(ValueError) as e:
        c.ndarray(data)
    assert str(e.value) == "ShapeError/IncompatibleShape: incompatible shapes"


def test_list_shrinking_during_conversion():
    data = [0.0, 1.0, 2.0]

    class Shrink:
        def __float__(self):
            del data[1:]
            return 5.0

    data[0] = Shrink()
    assert c.ndarray(data).tolist() == [5.0]


def test_attributes():
    a = c.ndarray([[1, 2, 3], [4, 5, 6]])
    assert (a.shape, a.ndim, a.size, a.dtype, len(a)) == ((2, 3), 2, 6, "float64", 2)
    z = c.ndarray(7)
    assert (z.shape, z.ndim, z.size) == ((), 0, 1)
    assert c.zeros((3, 0)).size == 0
    with pytest.raises(AttributeError):
        a.shape = (3, 2)


def test_len_of_0d():
    with pytest.raises(TypeError) as e:
        len(c.ndarray(3))
    assert str(e.value) == "len() of unsized object"


def test_transpose_attribute():
    a = c.ndarray([[1, 2, 3], [4, 5, 6]])
    assert a.T.tolist() == [[1.0, 4.0], [2.0, 5.0], [3.0, 6.0]]
    assert a.T.T.tolist() == a.tolist()
    assert c.ndarray([1, 2]).T.tolist() == [1.0, 2.0]
    b = c.ones((2, 3, 4))
    b3 = c.ndarray([[[i * 12 + j * 4 + k for k in range(4)] for j in range(3)] for i in range(2)])
    t = b3.T
    assert t.shape == (4, 3, 2)
    assert all(t.item(k, j, i) == b3.item(i, j, k) for i in range(2) for j in range(3) for k in range(4))
    assert b.T.shape == (4, 3, 2)


def test_copy_is_independent():
    a = c.ndarray([[1, 2], [3, 4]])
    for b in (a.copy(), a.T.copy()):
        b.fill(0)
        assert b.tolist() in ([[0.0, 0.0], [0.0, 0.0]],)
    assert a.tolist() == [[1.0, 2.0], [3.0, 4.0]]
    assert a.T.copy().tolist() == [[1.0, 3.0], [2.0, 4.0]]


def test_many_axes_do_not_exhaust_the_stack():
    data = 1.0
    for _ in range(500):
        data = [data]
    limit = sys.getrecursionlimit()
    sys.setrecursionlimit(10000)
    try:
        a = c.ndarray(data)
    finally:
        sys.setrecursionlimit(limit)
    assert a.ndim == 500 and a.size == 1
    assert a.item() == 1.0
    out = a.tolist()
    for _ in range(500):
        out = out[0]
    assert out == 1.0
    assert len(list(a)) == 1


def test_special_values_round_trip():
    vals = [math.inf, -math.inf, -0.0, 5e-324, 1.7976931348623157e308]
    out = c.ndarray(vals).tolist()
    assert out[:2] == [math.inf, -math.inf] and math.copysign(1, out[2]) == -1 and out[3:] == vals[3:]
    assert math.isnan(c.ndarray([math.nan]).tolist()[0])


@pytest.mark.parametrize("n", range(1, 20))
def test_storage_of_released_small_arrays_is_reused_clean(n):
    # released storage of small arrays is handed to new ones: zeros must
    # still be zeros, and arrays alive at once must not share storage
    junk = [c.full(n, -7.5) for _ in range(40)]
    del junk
    zs = [c.zeros(n) for _ in range(40)]
    assert all(z.tolist() == [0.0] * n for z in zs)
    a = c.ndarray([float(i) for i in range(n)])
    pairs = [(a + a, a * a) for _ in range(20)]
    assert all(s.tolist() == [2.0 * i for i in range(n)] and p.tolist() == [float(i * i) for i in range(n)]
               for s, p in pairs)
