import importlib
import inspect
import sys

import pytest

import trevask._core as c


def test_module_surface():
    assert c.__doc__ == ""
    assert c.__all__[:2] == ["ndarray", "ndarray_iter"]
    assert c.__all__[-2:] == ["random", "linalg"]
    assert "ArrayFlags" not in c.__all__
    assert not hasattr(c, "ArrayFlags")
    assert sys.modules.get("random") is not c.random
    assert "trevask._core.random" not in sys.modules
    assert c.random.__all__[-1] == "Generator"
    assert c.random.__name__ == "random" and c.linalg.__name__ == "linalg"
    for name in c.__all__:
        assert hasattr(c, name)


# Every module function, in registration order.
GROUPS = """
array zeros ones eye arange linspace full empty zeros_like ones_like empty_like full_like sin cos tan
sqrt exp log log10 log2 log1p abs cosh sinh tanh acosh asinh atanh asin acos atan expm1 floor ceil
round trunc fix square cbrt sign reciprocal arctan2 deg2rad rad2deg hypot sinc heaviside sum mean std
var min max argmin argmax concatenate stack transpose swapaxes vstack hstack tile squeeze flatten
flatten_full reshape
where clip unique unique_full resize_zq delete_zq insert_zq sort argsort partition argpartition lexsort
sort_complex extract median average percentile meshgrid histogram gradient diff trapz cross all any
nonzero nonzero_arrs select_zq ix_zq _arange_arrays expand_dims column_stack roll rot90 flatnonzero
ptp digitize broadcast_to searchsorted flip split_zq cov histogram2d_zq corrcoef_zq
isnan isinf isfinite invert bitwise_and bitwise_or bitwise_xor bitwise_not left_shift right_shift
maximum minimum allclose array_equal argwhere count_nonzero
logspace geomspace add subtract multiply divide power mod_ greater less equal not_equal greater_equal
less_equal logical_and logical_or logical_xor isclose
save_npy load_npy save_text load_text bytes_to_floats savez_npz load_npz polyval_zq polyder_zq
polyint_zq polyroots_zq polyfit_zq polyadd polysub polymul
tuple_getitem getitem_multi getitem_scalar setitem_multi iscomplex_cpx argmax_axis argmin_axis
binary_repr _format_complex_repr _format_complex_str _format_int_repr _format_int_str
_format_float_repr _format_float_str _format_int_val_repr _format_int_val_str
py_fft_ndarray py_ifft_ndarray py_rfft_ndarray py_irfft_ndarray
""".split()
RANDOM = "seed rand randn randint uniform normal beta gamma exponential get_state".split()
LINALG = """dot vdot inner matmul inv det norm solve eig eigvals svd qr cholesky matrix_power pinv trace
diagonal svdvals eigh solve_banded""".split()


def test_registration_order():
    assert len(GROUPS) == 179 and len(RANDOM) == 10 and len(LINALG) == 20
    assert c.__all__ == ["ndarray", "ndarray_iter", *GROUPS, "random", "linalg"]
    assert c.random.__all__ == [*RANDOM, "Generator"]
    assert c.linalg.__all__ == LINALG


def test_functions_belong_to_their_module():
    assert c.zeros.__module__ == c.__name__
    assert c.zeros.__self__ is c
    for name in c.linalg.__all__:
        assert getattr(c.linalg, name).__module__ == "linalg"
    for name in c.random.__all__[:-1]:
        assert getattr(c.random, name).__module__ == "random"


def test_signatures_and_docs():
    assert c.zeros.__text_signature__ == "(shape)"
    assert c.zeros.__doc__ is None
    assert str(inspect.signature(c.eye)) == "(n, m=None, k=0)"
    assert c.ndarray.fill.__text_signature__ == "($self, value)"
    assert c.ndarray.copy.__text_signature__ == "($self)"
    assert c.ndarray_iter.__doc__ == "ndarray 迭代器"
    assert c.ndarray.__text_signature__ == "(data)"
    assert c.ndarray.__doc__  # a one-line description follows the signature
    for name in c.__all__[2:-2]:
        inspect.signature(getattr(c, name))


@pytest.mark.parametrize("cls", ["ndarray", "ndarray_iter", "ArrayFlags", "Generator"])
def test_classes_cannot_be_subclassed(cls):
    klass = {"ArrayFlags": type(c.ones(1).flags), "Generator": c.random.Generator}.get(cls) or getattr(c, cls)
    assert klass.__module__ == "builtins"
    assert klass.__name__ == klass.__qualname__ == cls
    with pytest.raises(TypeError):
        type("Sub", (klass,), {})


@pytest.mark.parametrize(
    "make, text",
    [
        (lambda: type(c.ones(1).flags)(), "cannot create 'builtins.ArrayFlags' instances"),
        (lambda: c.ndarray_iter(), "cannot create 'builtins.ndarray_iter' instances"),
    ],
)
def test_classes_without_constructor(make, text):
    with pytest.raises(TypeError) as e:
        make()
    assert str(e.value) == text


def test_reimport_keeps_class_objects():
    saved = sys.modules.pop("trevask._core")
    try:
        again = importlib.import_module("trevask._core")
        assert again is not saved
        assert again.ndarray is saved.ndarray
        assert again.random.Generator is saved.random.Generator
        assert again.random is not saved.random
    finally:
        sys.modules["trevask._core"] = saved


def test_no_hash_slot_or_number_conversions():
    a = c.ones(2)
    with pytest.raises(TypeError):
        float(a)
    with pytest.raises(TypeError):
        [0, 1][a]


def _entry_points():
    for m in (c, c.linalg, c.random):
        for name in m.__all__:
            f = getattr(m, name)
            if callable(f) and not isinstance(f, type):
                yield f"{name}()", f
    for cls, obj in ((c.ndarray, c.ones((2, 2))), (c.random.Generator, c.random.Generator(1))):
        for name, d in cls.__dict__.items():
            if type(d).__name__ == "method_descriptor":
                yield f"{cls.__name__}.{name}()", getattr(obj, name)


def test_text_signatures_name_the_matched_parameters():
    # The names in every text signature are the ones argument matching uses:
    # each is accepted as a keyword, and a call without arguments reports
    # exactly the required ones as missing, under the entry's full name.
    class Unconvertible:
        pass

    for full, f in _entry_points():
        params = [
            p for p in inspect.signature(f).parameters.values() if p.kind not in (p.VAR_POSITIONAL, p.VAR_KEYWORD)
        ]
        for p in params:
            try:
                f(**{p.name: Unconvertible()})
            except TypeError as e:
                assert "unexpected keyword" not in str(e), full
            except Exception:
                pass
        required = [p.name for p in params if p.default is p.empty and p.kind != p.KEYWORD_ONLY]
        if not required:
            continue
        with pytest.raises(TypeError) as e:
            f()
        names = ", ".join(f"'{n}'" for n in required)
        if len(required) == 2:
            names = names.replace(", ", " and ")
        elif len(required) > 2:
            names = names[: names.rfind(", ") + 2] + "and " + names[names.rfind(", ") + 2 :]
        noun = "argument" if len(required) == 1 else "arguments"
        assert str(e.value) == f"{full} missing {len(required)} required positional {noun}: {names}"


NDARRAY_ITEMS = """
__getitem_slice__ __setitem_slice__ reshape flatten ravel squeeze copy tolist repeat fill astype __round__
prod cumsum cumprod diagonal trace item take put resize sum mean std var min max argmin argmax all any
nonzero clip sort argsort shape ndim size dtype flags T
""".split()


def test_class_item_tables_are_complete():
    assert len(NDARRAY_ITEMS) == 41
    assert [k for k in c.ndarray.__dict__ if k in NDARRAY_ITEMS] == NDARRAY_ITEMS
    flags = type(c.ones(1).flags)
    names = ["C_CONTIGUOUS", "F_CONTIGUOUS", "OWNDATA", "WRITEABLE", "ALIGNED", "WRITEBACKIFCOPY", "UPDATEIFCOPY"]
    assert [k for k in flags.__dict__ if k in names] == names
