"""Argument matching, conversions, notes and borrows shared by every entry point."""
import pytest

import trevask._core as c
from conftest import notes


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


@pytest.mark.parametrize("make", [str, lambda s: "".join(list(s)), type("Name", (str,), {})])
def test_keywords_match_by_text(make):
    # names written in code are interned strings; any other str of the same text matches alike
    a = c.ones(2)
    assert c.add(**{make("x1"): a, make("x2"): a}).tolist() == [2.0, 2.0]
    assert c.full(**{make("fill_value"): 2, make("shape"): 1}).tolist() == [2.0]
    with pytest.raises(TypeError) as e:
        c.add(a, **{make("x1"): a})
    assert str(e.value) == "add() got multiple values for argument 'x1'"
    with pytest.raises(TypeError) as e:
        c.sin(**{make("x1"): a})
    assert str(e.value) == "sin() got an unexpected keyword argument 'x1'"


class Shown(str):
    def __str__(self):
        return "shown"


_A = c.ones(2)
_M = c.ones((2, 2))
_G = c.random.Generator(1)

# a caller's keyword naming no parameter, reaching each kind of entry point: the
# general matcher, the quick paths, *args, methods, constructors, submodules
KEYWORD_SITES = {
    "zeros": lambda kw: c.zeros(3, **kw),
    "empty": lambda kw: c.empty(shape=3, **kw),
    "full": lambda kw: c.full(2, 1.0, **kw),
    "sin": lambda kw: c.sin(_A, **kw),
    "add": lambda kw: c.add(_A, _A, **kw),
    "sum": lambda kw: c.sum(_A, **kw),
    "meshgrid": lambda kw: c.meshgrid(_A, **kw),
    "py_fft_ndarray": lambda kw: c.py_fft_ndarray(_A, **kw),
    "load_npy": lambda kw: c.load_npy("never-read.npy", **kw),
    "matmul": lambda kw: c.linalg.matmul(_M, _M, **kw),
    "normal": lambda kw: c.random.normal(**kw),
    "rand": lambda kw: c.random.rand(2, **kw),
    "ndarray.sum": lambda kw: _A.sum(**kw),
    "ndarray.item": lambda kw: _A.item(0, **kw),
    "ndarray.__new__": lambda kw: c.ndarray([1.0], **kw),
    "Generator.__new__": lambda kw: c.random.Generator(1, **kw),
    "Generator.normal": lambda kw: _G.normal(**kw),
}


@pytest.mark.parametrize(
    "name",
    [
        pytest.param("nope", id="ascii"),
        pytest.param("x1\0", id="parameter name and NUL"),
        pytest.param("a\0b", id="inner NUL"),
        pytest.param("\0", id="NUL"),
        pytest.param("\ud800", id="lone high surrogate"),
        pytest.param("a\udfffb", id="inner lone low surrogate"),
        pytest.param("é", id="latin"),
        pytest.param("名", id="CJK"),
        pytest.param("x\U0001F600", id="astral"),
        pytest.param("", id="empty"),
        pytest.param(Shown("nope"), id="str subclass with its own str"),
    ],
)
@pytest.mark.parametrize("site", list(KEYWORD_SITES))
def test_unexpected_keyword_quoted_as_given(site, name):
    # quoted as the interpreter quotes a keyword: its str(), whole, whatever the code points
    with pytest.raises(TypeError) as e:
        KEYWORD_SITES[site]({name: 1})
    assert str(e.value) == f"{site}() got an unexpected keyword argument '{name!s}'"
    assert notes(e) == []


@pytest.mark.parametrize("qualname", ["a\0b", "\ud800", "名.é"])
@pytest.mark.parametrize(
    "call, cls, note",
    [
        (lambda x: c.sin(x), "ndarray", "x"),
        (lambda x: c.ones(1).astype(x), "str", "dtype"),
        (lambda x: c.unique_full(c.ones(1), x), "bool", "return_index"),
    ],
)
def test_type_name_quoted_as_given(qualname, call, cls, note):
    Odd = type("Odd", (), {})
    Odd.__qualname__ = qualname
    with pytest.raises(TypeError) as e:
        call(Odd())
    assert str(e.value) == f"'{qualname}' object is not an instance of '{cls}'"
    assert notes(e) == [f"while processing '{note}'"]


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
    err = during_write_(a, lambda: c.add(x1=c.ones(2), x2=a))
    assert str(err) == "Already mutably borrowed" and err.__notes__ == ["while processing 'x2'"]
    err = during_write_(a, lambda: c.sin(x=a))
    assert str(err) == "Already mutably borrowed" and err.__notes__ == ["while processing 'x'"]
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


# ---------------------------------------------------------------------------
# The shape, reshape and size parsers and the optional axis, at every call site.


class IndexTuple(tuple):
    """A tuple that is also an integer (`__index__`)."""

    def __new__(cls, items, value):
        t = super().__new__(cls, items)
        t.value = value
        return t

    def __index__(self):
        return self.value


class Index:
    def __init__(self, value):
        self.value = value

    def __index__(self):
        return self.value


class Refuses:
    def __index__(self):
        raise KeyError("refused")


def _resize_site(s):
    a = c.ones(2)
    a.resize(s)
    return a


_G = c.random.Generator(1)

SHAPE_SITES = {
    "zeros": c.zeros,
    "ones": c.ones,
    "empty": c.empty,
    "full": lambda s: c.full(s, 1.0),
    "_arange_arrays": lambda s: c.zeros(tuple(x.shape[0] for x in c._arange_arrays(s))),
    "broadcast_to": lambda s: c.broadcast_to(c.ones(1), s),
    "ndarray.resize": _resize_site,
}
RESHAPE_SITES = {
    "reshape": lambda s: c.reshape(c.ones(6), s),
    "ndarray.reshape": lambda s: c.ones(6).reshape(s),
}
SIZE_SITES = {
    "randint": lambda s: c.random.randint(0, 2, s),
    "uniform": lambda s: c.random.uniform(size=s),
    "normal": lambda s: c.random.normal(size=s),
    "beta": lambda s: c.random.beta(1.0, 1.0, s),
    "gamma": lambda s: c.random.gamma(1.0, size=s),
    "exponential": lambda s: c.random.exponential(size=s),
    "Generator.random": lambda s: _G.random(s),
    "Generator.standard_normal": lambda s: _G.standard_normal(s),
    "Generator.integers": lambda s: _G.integers(0, 2, s),
    **{
        f"Generator.{m}": (lambda m, args: lambda s: getattr(_G, m)(*args, size=s))(m, args)
        for m, args in [("uniform", ()), ("normal", ()), ("beta", (1.0, 1.0)), ("gamma", (1.0,)),
                        ("exponential", ()), ("binomial", (3, 0.5)), ("poisson", (1.0,)), ("weibull", (1.0,)),
                        ("logistic", ()), ("cauchy", ()), ("laplace", ())]
    },
}

_SHAPE_TEXT = (TypeError, "Shape must be a tuple or integer")
_RESHAPE_TEXT = (TypeError, "Shape must be a tuple, list, or integer")
_SIZE_TEXT = (ValueError, "size must be an integer or tuple")
_NEGATIVE_ITEM = (OverflowError, "can't convert negative int to unsigned")
_TOO_BIG = (OverflowError, "int too big to convert")


def _not_integer(name):
    return (TypeError, f"'{name}' object cannot be interpreted as an integer")


# value: what the shape sites, the reshape sites (of 6 elements) and the size
# sites give, a shape or (exception class, text); no error carries a note.
PARSED = [
    ("-1", -1, _SHAPE_TEXT, (6,), _SIZE_TEXT),
    ("Index(-1)", Index(-1), _SHAPE_TEXT, (6,), _SIZE_TEXT),
    ("float", 2.0, _SHAPE_TEXT, _RESHAPE_TEXT, _SIZE_TEXT),
    ("str", "3", _SHAPE_TEXT, _RESHAPE_TEXT, _SIZE_TEXT),
    ("bytes", b"ab", _SHAPE_TEXT, _RESHAPE_TEXT, _SIZE_TEXT),
    ("None", None, _SHAPE_TEXT, _RESHAPE_TEXT, ()),
    ("2**64", 2**64, _SHAPE_TEXT, _RESHAPE_TEXT, _SIZE_TEXT),
    ("object", object(), _SHAPE_TEXT, _RESHAPE_TEXT, _SIZE_TEXT),
    ("tuple negative", (2, -1), _NEGATIVE_ITEM, (2, 3), _NEGATIVE_ITEM),
    ("list negative", [2, -1], _NEGATIVE_ITEM, (2, 3), _NEGATIVE_ITEM),
    ("tuple float", (2, 1.5), _not_integer("float"), _not_integer("float"), _not_integer("float")),
    ("list float", [2, 1.5], _not_integer("float"), _not_integer("float"), _not_integer("float")),
    ("list str", [2, "x"], _not_integer("str"), _not_integer("str"), _not_integer("str")),
    ("nested list", [[2]], _not_integer("list"), _not_integer("list"), _not_integer("list")),
    ("tuple 2**64", (2**64,), _TOO_BIG, _TOO_BIG, _TOO_BIG),
    ("tuple -2**63-1", (-2**63 - 1,), _NEGATIVE_ITEM, _TOO_BIG, _NEGATIVE_ITEM),
    ("tuple item raises", (Refuses(),), (KeyError, "'refused'"), (KeyError, "'refused'"), (KeyError, "'refused'")),
    ("list item raises", [Refuses()], (KeyError, "'refused'"), (KeyError, "'refused'"), (KeyError, "'refused'")),
    ("tuple", (2, 3), (2, 3), (2, 3), (2, 3)),
    ("list", [3, 2], (3, 2), (3, 2), (3, 2)),
    ("tuple of Index", (Index(2), True, 3), (2, 1, 3), (2, 1, 3), (2, 1, 3)),
    ("Index", Index(6), (6,), (6,), (6,)),
    ("bool", True, (1,), (ValueError, "cannot reshape array of size 6 into shape [1]"),
     (1,)),
    # a list that is an integer is the integer; a tuple that is an integer is
    # the tuple where the tuple form comes first (shapes), else the integer
    ("list with __index__", IndexList([2, 3], 6), (6,), (6,), (6,)),
    ("tuple with __index__", IndexTuple((2, 3), 6), (2, 3), (2, 3), (6,)),
]


def _cases():
    for name, value, shape, reshape, size in PARSED:
        for family, sites, expect in [("shape", SHAPE_SITES, shape), ("reshape", RESHAPE_SITES, reshape),
                                      ("size", SIZE_SITES, size)]:
            for site, f in sites.items():
                yield pytest.param(f, value, expect, id=f"{site}-{name}")


@pytest.mark.parametrize("f, value, expect", list(_cases()))
def test_shape_and_size_parsers(f, value, expect):
    if expect and isinstance(expect[0], type):
        exc, text = expect
        with pytest.raises(exc) as e:
            f(value)
        assert str(e.value) == text
        assert notes(e) == []
    else:
        assert f(value).shape == expect


A2 = c.ndarray([[1.0, 2.0], [3.0, 4.0]])

# Axis parameters that may be None (a call without the axis where it has a default).
AXIS_SITES = {
    "flip": lambda *ax: c.flip(A2, *ax),
    "roll": lambda *ax: c.roll(A2, 1, *(ax or (None,))),
    "ndarray.repeat": lambda *ax: A2.repeat(2, *ax),
    "insert_zq": lambda *ax: c.insert_zq(A2, [0], [9.0], *ax),
    "delete_zq": lambda *ax: c.delete_zq(A2, [0], *ax),
    "median": lambda *ax: c.median(A2, *ax),
    "average": lambda *ax: c.average(A2, *ax),
    "percentile": lambda *ax: c.percentile(A2, 50.0, *ax),
    **{name: (lambda f: lambda *ax: f(A2, *ax))(getattr(c, name))
       for name in ["sum", "mean", "std", "var", "min", "max", "ptp", "argmax_axis", "argmin_axis"]},
    **{f"ndarray.{name}": (lambda name: lambda *ax: getattr(A2, name)(*ax))(name)
       for name in ["prod", "cumsum", "cumprod", "sum", "mean", "std", "var", "min", "max"]},
    "ndarray.take": lambda *ax: A2.take(c.ndarray([0.0, 3.0]), *(ax or (None,))),
    "linalg.norm": lambda *ax: c.linalg.norm(A2, None, *ax),
}


@pytest.mark.parametrize("site", list(AXIS_SITES))
@pytest.mark.parametrize(
    "axis, exc, text",
    [
        ("x", TypeError, "'str' object cannot be interpreted as an integer"),
        (1.5, TypeError, "'float' object cannot be interpreted as an integer"),
        (2**63, OverflowError, "int too big to convert"),
        (Refuses(), KeyError, "'refused'"),
    ],
)
def test_optional_axis_errors(site, axis, exc, text):
    with pytest.raises(exc) as e:
        AXIS_SITES[site](axis)
    assert str(e.value) == text
    assert notes(e) == ["while processing 'axis'"]


@pytest.mark.parametrize("site", list(AXIS_SITES))
def test_optional_axis_none_is_no_axis(site):
    f = AXIS_SITES[site]
    def image(r):
        return r.tolist() if hasattr(r, "tolist") else r
    assert image(f(None)) == image(f())
    assert image(f(Index(0))) == image(f(0))


@pytest.mark.parametrize("site", [*SHAPE_SITES, *RESHAPE_SITES, *SIZE_SITES])
def test_list_changed_by_its_items_is_read_to_its_first_length(site):
    f = {**SHAPE_SITES, **RESHAPE_SITES, **SIZE_SITES}[site]

    class Grows:
        def __index__(self):
            lengths.append(5)  # an item added while the list is read is not read
            return 3

    lengths = [2, Grows()]
    assert f(lengths).shape == (2, 3)

    class Shrinks:
        def __index__(self):
            del lengths[1:]  # an item removed is not read
            return 2

    lengths = [3, Shrinks(), 1]
    assert f(lengths).shape == (3, 2)
