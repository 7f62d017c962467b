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
