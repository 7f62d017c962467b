"""Argument matching, conversions, notes and borrows shared by every entry point."""
import pytest

import trevask._core as c


def notes(e):
    return getattr(e.value, "__notes__", [])


@pytest.mark.parametrize(
    "call, exc, text",
    [
        (lambda: c.zeros(1, 2), TypeError, "zeros() takes 1 positional arguments but 2 were given"),
        (lambda: c.eye(1, 2, 3, 4), TypeError, "eye() takes from 1 to 3 positional arguments but 4 were given"),
        (lambda: c.full(), TypeError, "full() missing 2 required positional arguments: 'shape' and 'fill_value'"),
        (lambda: c.full(3), TypeError, "full() missing 1 required positional argument: 'fill_value'"),
        (lambda: c.full_like(c.ones(1), 1, fill_value=2), TypeError,
         "full_like() got multiple values for argument 'fill_value'"),
        (lambda: c.zeros(shape=1, order=2), TypeError, "zeros() got an unexpected keyword argument 'order'"),
        (lambda: c.ndarray(), TypeError, "ndarray.__new__() missing 1 required positional argument: 'data'"),
        (lambda: c.ndarray(1, 2), TypeError, "ndarray.__new__() takes 1 positional arguments but 2 were given"),
        (lambda: c.ones(1).fill(), TypeError, "ndarray.fill() missing 1 required positional argument: 'value'"),
        (lambda: c.ones(1).item(x=1), TypeError, "ndarray.item() got an unexpected keyword argument 'x'"),
        (lambda: c.ones(1).astype(), TypeError, "ndarray.astype() missing 1 required positional argument: 'dtype'"),
    ],
)
def test_matching_errors_have_no_note(call, exc, text):
    with pytest.raises(exc) as e:
        call()
    assert str(e.value) == text
    assert notes(e) == []


def test_keywords_fill_positional_parameters():
    assert c.full(fill_value=2, shape=2).tolist() == [2.0, 2.0]
    assert c.eye(2, k=1, m=3).tolist() == [[0.0, 1.0, 0.0], [0.0, 0.0, 1.0]]
    assert c.ndarray(data=[1.5]).tolist() == [1.5]


@pytest.mark.parametrize(
    "call, exc, text, note",
    [
        (lambda: c.zeros_like([1, 2]), TypeError, "'list' object is not an instance of 'ndarray'", "a"),
        (lambda: c.zeros_like(None), TypeError, "'None' is not an instance of 'ndarray'", "a"),
        (lambda: c.full_like(c.ones(1), None), TypeError, None, "fill_value"),
        (lambda: c.full(-1, "x"), TypeError, None, "fill_value"),
        (lambda: c.eye(-1), OverflowError, None, "n"),
        (lambda: c.eye(2.0), TypeError, None, "n"),
        (lambda: c.eye(2, k=2**31), OverflowError, "out of range integral type conversion attempted", "k"),
        (lambda: c.eye(2, k=2**70), OverflowError, None, "k"),
        (lambda: c.ones(1).astype(int), TypeError, "'type' object is not an instance of 'str'", "dtype"),
        (lambda: c.ones(1).astype(None), TypeError, "'None' is not an instance of 'str'", "dtype"),
        (lambda: c.ones(1).fill("x"), TypeError, None, "value"),
    ],
)
def test_conversion_errors_get_a_note(call, exc, text, note):
    with pytest.raises(exc) as e:
        call()
    if text is not None:
        assert str(e.value) == text
    assert notes(e) == [f"while processing '{note}'"]


class Claims:
    """A sequence whose length claims far more items than it holds."""

    def __len__(self):
        return 2**62

    def __getitem__(self, i):
        if i >= 2:
            raise IndexError(i)
        return i


@pytest.mark.parametrize(
    "call, note",
    [
        (lambda: c.partition(c.ones(3), Claims()), "kth"),
        (lambda: c.resize_zq(c.ones(3), Claims()), "new_shape"),
        (lambda: c.tile(c.ones(3), Claims()), "reps"),
    ],
)
def test_memory_error_of_a_conversion_gets_a_note(call, note):
    # the claimed length cannot be reserved: MemoryError, noted like any other failure
    with pytest.raises(MemoryError) as e:
        call()
    assert notes(e) == [f"while processing '{note}'"]


def test_notes_accumulate():
    class Bad:
        def __float__(self):
            err = ValueError("inner")
            err.add_note("first")
            raise err

    with pytest.raises(ValueError) as e:
        c.full(2, Bad())
    assert notes(e) == ["first", "while processing 'fill_value'"]


@pytest.mark.parametrize(
    "shape, exc, text",
    [
        (-1, TypeError, "Shape must be a tuple or integer"),
        (2.0, TypeError, "Shape must be a tuple or integer"),
        ("3", TypeError, "Shape must be a tuple or integer"),
        ((2, -1), OverflowError, None),
        ([2, 1.5], TypeError, None),
        ((2**62, 4), ValueError, "ShapeError/Overflow: arithmetic overflow"),
        ((2**62, 0, 4), ValueError, "ShapeError/Overflow: arithmetic overflow"),
        ((2**40, 2**40), ValueError, "ShapeError/Overflow: arithmetic overflow"),
    ],
)
def test_shape_argument_errors(shape, exc, text):
    with pytest.raises(exc) as e:
        c.zeros(shape)
    if text is not None:
        assert str(e.value) == text
    assert notes(e) == []


@pytest.mark.parametrize(
    "shape, expected",
    [((), ()), (0, (0,)), ([2, 3], (2, 3)), ((2, 3), (2, 3)), (True, (1,)), ((0, 2**62), (0, 2**62))],
)
def test_shape_argument_forms(shape, expected):
    assert c.zeros(shape).shape == expected


class IndexList(list):
    """A list that is also an integer (`__index__`)."""

    def __init__(self, items, value):
        super().__init__(items)
        self.value = value

    def __index__(self):
        return self.value


def _resized(shape):
    a = c.ones(2)
    a.resize(shape)
    return a


M = c.ndarray([[1, 2], [3, 4]])


def _multi_written(key):
    a = c.zeros((2, 2))
    c.setitem_multi(a, key, [2, 2], 9.0)
    return a


# Where an integer comes before a list, a list that is also an integer is the
# integer: each row gives the result of the integer form (the list form would
# give another).
@pytest.mark.parametrize(
    "call, expected",
    [
        pytest.param(lambda: c.zeros(IndexList([2, 3], 4)).shape, (4,), id="zeros"),
        pytest.param(lambda: c.ones(IndexList([2, 3], 4)).shape, (4,), id="ones"),
        pytest.param(lambda: c.empty(IndexList([2, 3], 4)).shape, (4,), id="empty"),
        pytest.param(lambda: c.full(IndexList([2, 3], 4), 1.0).shape, (4,), id="full"),
        pytest.param(lambda: len(c._arange_arrays(IndexList([2, 3], 4))), 1, id="_arange_arrays"),
        pytest.param(lambda: c.reshape(c.ones(4), IndexList([2, 2], 4)).shape, (4,), id="reshape"),
        pytest.param(lambda: c.ones(4).reshape(IndexList([2, 2], -1)).shape, (4,), id="ndarray.reshape"),
        pytest.param(lambda: c.broadcast_to(c.ones(1), IndexList([2, 2], 3)).shape, (3,), id="broadcast_to"),
        pytest.param(lambda: _resized(IndexList([2, 2], 3)).shape, (3,), id="ndarray.resize"),
        pytest.param(lambda: M[IndexList([True, False], 1)].tolist(), [3.0, 4.0], id="item key"),
        pytest.param(lambda: c.getitem_multi(M, (IndexList([0, 1], 1),), [2, 2]).tolist(), [3.0, 4.0],
                     id="getitem_multi"),
        pytest.param(lambda: _multi_written((IndexList([0, 1], 1), 0)).tolist(), [[0.0, 0.0], [9.0, 0.0]],
                     id="setitem_multi"),
        pytest.param(lambda: c.random.uniform(size=IndexList([2, 2], 3)).shape, (3,), id="random size"),
        pytest.param(lambda: c.random.Generator(1).random(IndexList([2, 2], 3)).shape, (3,), id="Generator size"),
        pytest.param(lambda: [p.shape for p in c.split_zq(c.ones(4), IndexList([1], 2))], [(2,), (2,)],
                     id="split_zq"),
    ],
)
def test_integer_form_before_list_form(call, expected):
    assert call() == expected


@pytest.mark.parametrize("n", [2**60, 2**61 - 1, 2**61, 2**62, 2**63 - 1])
@pytest.mark.parametrize("make", [c.ones, c.zeros, c.empty])
def test_huge_storage_is_a_memory_error(make, n):
    with pytest.raises(MemoryError):
        make(n)


def test_object_parameter_converted_after_typed_ones():
    with pytest.raises(TypeError) as e:
        c.full(-1, 0.0)
    assert str(e.value) == "Shape must be a tuple or integer" and notes(e) == []


def test_borrow_conflicts(during_write_):
    a = c.ndarray([1.0, 2.0])
    err = during_write_(a, a.tolist)
    assert isinstance(err, RuntimeError) and str(err) == "Already mutably borrowed"
    err = during_write_(a, lambda: c.zeros_like(a))
    assert str(err) == "Already mutably borrowed" and err.__notes__ == ["while processing 'a'"]
    err = during_write_(a, lambda: a.fill(0))
    assert str(err) == "Already borrowed"
    assert a.tolist() == [1.0, 2.0]
    # every borrow was released
    a.fill(3)
    assert a.tolist() == [3.0, 3.0] and c.zeros_like(a).shape == (2,)


def test_borrow_error_escaping_a_conversion_gets_its_note():
    a = c.ndarray([1.0, 2.0])

    class Reader:
        def __float__(self):
            return float(len(a.tolist()))

    with pytest.raises(RuntimeError) as e:
        a.fill(Reader())
    assert str(e.value) == "Already mutably borrowed"
    assert notes(e) == ["while processing 'value'"]
    assert a.tolist() == [1.0, 2.0]


@pytest.fixture
def during_write_():
    def run(a, fn):
        seen = []

        class Hook:
            def __float__(self):
                try:
                    fn()
                except BaseException as e:  # noqa: BLE001
                    seen.append(e)
                raise ValueError("stop")

        with pytest.raises(ValueError):
            a.fill(Hook())
        return seen[0] if seen else None

    return run
