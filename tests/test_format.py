import math
import random
import struct
from decimal import Decimal

import pytest

import trevask._core as c
from conftest import bits, notes, raises

A = c.ndarray
NAN = float("nan")
INF = float("inf")


# --- repr and str of ndarray (integral style) --------------------------------


@pytest.mark.parametrize(
    "data, text",
    [
        ([1.0, 2.5, -3.0], "[1 2.5 -3]"),
        (7.0, "7"),
        (NAN, "NaN"),
        ([NAN], "[nan]"),
        (-0.0, "-0"),
        ([-0.0], "[0]"),
        (1e20, "100000000000000000000"),
        (1e-7, "0.0000001"),
        (0.1 + 0.2, "0.30000000000000004"),
        ([0.1 + 0.2], "[0.3]"),
        (INF, "inf"),
        (-INF, "-inf"),
        ([INF, -INF], "[inf -inf]"),
        (-2.5e-5, "-0.000025"),
        (5e-324, "0." + "0" * 323 + "5"),
        (1.5e300, "15" + "0" * 299),
        ([[1, -1], [10, 2]], "[[ 1 -1]\n [10  2]]"),
        ([[1, 10], [100, 1000]], "[[   1   10]\n [ 100 1000]]"),
        ([[[1, 2], [3, 4]], [[5, 6], [7, 8]]], "[[[1 2]\n [3 4]]\n [[5 6]\n [7 8]]]"),
        ([[0.5], [NAN]], "[[0.5]\n [nan]]"),
        ([], "[]"),
        ([[]], "[[]]"),
    ],
)
def test_str(data, text):
    assert str(A(data)) == text


def test_repr():
    assert repr(A([1.0, 2.5, -3.0])) == "trevask.ndarray([1 2.5 -3]) dtype=float64"
    assert repr(A(7.0)) == "trevask.ndarray(7) dtype=float64"
    assert repr(c.zeros((2, 0))) == "trevask.ndarray([[]\n []]) dtype=float64"


@pytest.mark.parametrize(
    "shape, text",
    [
        ((0,), "[]"),
        ((2, 0), "[[]\n []]"),
        ((0, 2), "[]"),
        ((2, 0, 3), "[[]\n []]"),
        ((2, 3, 0), "[[[]\n []\n []]\n [[]\n []\n []]]"),
        ((1, 1, 0), "[[[]]]"),
    ],
)
def test_str_empty(shape, text):
    assert str(c.zeros(shape)) == text


def test_str_reads_logical_order():
    a = A([[1, 2, 3], [4, 5, 60]])
    assert str(a.T) == "[[ 1  4]\n [ 2  5]\n [ 3 60]]"
    assert c._format_float_str(a.T) == "[[ 1  4]\n [ 2  5]\n [ 3 60]]"
    b = A([[[1, 2]], [[3, 4]]]).T  # shape (2, 1, 2), reversed strides
    assert str(b) == "[[[1 3]]\n [[2 4]]]"


def test_str_many_axes():
    # no recursion per axis: 100000 axes print like any other rank
    n = 100000
    assert str(c.zeros((1,) * n)) == "[" * n + "0" + "]" * n
    assert str(c.zeros((1,) * n + (0,))) == "[" * n + "[]" + "]" * n
    assert c._format_complex_str(c.ones((1,) * n)) == "[" * n + "1.+0.j" + "]" * n


def test_str_large():
    n = 10**4
    a = c.arange(0, n)
    assert str(a) == "[" + " ".join(str(i) for i in range(n)) + "]"
    x, y = c.meshgrid(c.arange(0, 100), c.arange(-50, 50))
    row = "[" + " ".join(f"{i:2d}" for i in range(100)) + "]"
    assert str(x) == "[" + "\n ".join([row] * 100) + "]"
    assert str(y).split("\n")[0] == "[[" + " ".join(["-50"] * 100) + "]"


# --- element styles ----------------------------------------------------------


@pytest.mark.parametrize(
    "x, text",
    [
        (3.0, "3"),
        (-42.0, "-42"),
        (-0.0, "0"),
        (2.5, "2.5"),
        (0.123456789, "0.12345679"),
        (0.1, "0.1"),
        (1e-9, "0"),
        (-1e-9, "-0"),
        (1e16, "10000000000000000"),
        (-1e16, "-10000000000000000"),
        (1e308, str(int(1e308))),
        (2.0**60 + 0.0, str(2**60)),
        (9999999999999998.0, "9999999999999998"),
        (0.001953125, "0.00195312"),  # exact tie: half to even
        (0.005859375, "0.00585938"),
        (NAN, "nan"),
        (INF, "inf"),
        (-INF, "-inf"),
    ],
)
def test_integral_style(x, text):
    assert c._format_int_val_str(A([x])) == "[" + text + "]"


def test_integral_style_examples():
    assert c._format_int_val_str(A([1e16, -1e-9, 0.123456789, 2.5])) == "[10000000000000000 -0 0.12345679 2.5]"
    assert c._format_int_val_str(A([0.1, 1e-9])) == "[0.1 0]"
    # 0-d: the shortest decimal, not 8 decimals
    assert c._format_int_val_str(A(0.123456789)) == "0.123456789"
    assert c._format_int_val_str(A(NAN)) == "NaN"


@pytest.mark.parametrize(
    "x, text",
    [
        (4e-11, "4.0000000000e-11"),
        (-4e-11, "-4.0000000000e-11"),
        (1e-300, "1.0000000000e-300"),
        (5e-324, "4.9406564584e-324"),
        (0.1, "0.1"),
        (1e10, "10000000000"),
        (1.234567890125e10, "1.2345678901e10"),
        (12345678902.5, "1.2345678902e10"),  # exact tie in the exponent form: half to even
        (1.5e20, "1.5000000000e20"),
        (1e16, "1.0000000000e16"),
        (1e300, "1.0000000000e300"),
        (-1e300, "-1.0000000000e300"),
        (-0.0, "0"),
        (0.0, "0"),
        (12.0, "12"),
        (0.5, "0.5"),
        (1e-10, "0.0000000001"),
        (-3.25, "-3.25"),
        (0.1 + 0.2, "0.3"),
        (123.456, "123.456"),
        (1.00000000004, "1"),  # rounds to 10 decimals first
        (NAN, "nan"),
        (INF, "inf"),
        (-INF, "-inf"),
    ],
)
def test_float_style(x, text):
    assert c._format_float_str(A([x])) == "[" + text + "]"
    assert c._format_float_str(A(x)) == text


def test_float_style_rounds_half_away():
    # x * 1e10 is exactly k + 0.5: rounded away from zero, not to even
    x = 2.5 / 1e10
    assert x * 1e10 == 2.5
    assert c._format_float_str(A([x, -x])) == "[0.0000000003 -0.0000000003]"


def test_float_style_examples():
    assert (
        c._format_float_str(A([4e-11, 0.1, 1e10, 1.234567890125e10, 1e300]))
        == "[4.0000000000e-11 0.1 10000000000 1.2345678901e10 1.0000000000e300]"
    )
    assert c._format_float_str(A([-0.0, 12.0, 0.5, 1e-10, -3.25])) == "[0 12 0.5 0.0000000001 -3.25]"


@pytest.mark.parametrize(
    "x, text",
    [
        (3.0, "3.+0.j"),
        (-0.0, "0.+0.j"),
        (-7.0, "-7.+0.j"),
        (2.5, "2.5+0.j"),
        (1e-5, "0.00001+0.j"),
        (0.1 + 0.2, "0.30000000000000004+0.j"),
        (1e16, "10000000000000000+0.j"),
        (1e20, "100000000000000000000+0.j"),
        (NAN, "nan+nanj"),
        (INF, "inf+0.j"),
        (-INF, "-inf+0.j"),
    ],
)
def test_complex_style(x, text):
    assert c._format_complex_str(A([x])) == "[" + text + "]"
    assert c._format_complex_str(A(x)) == text


def test_complex_style_examples():
    assert c._format_complex_str(A([-0.0, -INF, 1e-5, NAN])) == "[0.+0.j -inf+0.j 0.00001+0.j nan+nanj]"
    assert c._format_complex_str(A([[1, 2.5], [-3, 10]])) == "[[ 1.+0.j 2.5+0.j]\n [-3.+0.j 10.+0.j]]"


def int64_text(x):
    # the bit pattern read as a signed 64-bit int
    b = bits(x)
    return str(b - (1 << 64) if b >> 63 else b)


@pytest.mark.parametrize("x", [0.0, 1.0, -0.0, -1.5, NAN, INF, 5e-324, 1e300])
def test_integer_style(x):
    assert c._format_int_str(A([x])) == "[" + int64_text(x) + "]"
    assert c._format_int_str(A(x)) == int64_text(x)


def test_integer_style_examples():
    assert c._format_int_str(A([1.0, -0.0])) == "[4607182418800017408 -9223372036854775808]"
    assert c._format_int_str(A([[0.0], [1.0]])) == "[[                  0]\n [4607182418800017408]]"


# --- the eight functions -------------------------------------------------------


@pytest.mark.parametrize(
    "name, text",
    [
        ("_format_int_str", "[0 4607182418800017408]"),
        ("_format_int_repr", "trevask.ndarray([0 4607182418800017408]) dtype=int64"),
        ("_format_int_val_str", "[0 1]"),
        ("_format_int_val_repr", "trevask.ndarray([0 1]) dtype=int64"),
        ("_format_float_str", "[0 1]"),
        ("_format_float_repr", "trevask.ndarray([0 1]) dtype=float64"),
        ("_format_complex_str", "[0.+0.j 1.+0.j]"),
        ("_format_complex_repr", "trevask.ndarray([0.+0.j 1.+0.j]) dtype=complex128"),
    ],
)
def test_format_functions(name, text):
    f = getattr(c, name)
    assert f(A([0.0, 1.0])) == text
    assert f(arr=A([0.0, 1.0])) == text
    assert f.__text_signature__ == "(arr)"
    e = raises(TypeError, f, None)
    assert str(e) == "'None' is not an instance of 'ndarray'"
    assert notes(e) == ["while processing 'arr'"]
    e = raises(TypeError, f, [1.0])
    assert str(e) == "'list' object is not an instance of 'ndarray'"
    assert notes(e) == ["while processing 'arr'"]
    e = raises(TypeError, f)
    assert str(e) == f"{name}() missing 1 required positional argument: 'arr'"


def test_format_while_written():
    a = A([1.0, 2.0])
    seen = {}

    class Probe:
        def __float__(self):
            for key, f in [("str", str), ("repr", repr), ("fn", c._format_float_str)]:
                try:
                    f(a)
                except RuntimeError as e:
                    seen[key] = (str(e), notes(e))
            return 0.0

    a.fill(Probe())
    assert seen == {
        "str": ("Already mutably borrowed", []),
        "repr": ("Already mutably borrowed", []),
        "fn": ("Already mutably borrowed", ["while processing 'arr'"]),
    }


# --- binary_repr ------------------------------------------------------------------


@pytest.mark.parametrize(
    "num, width, text",
    [
        (5, None, "101"),
        (5, 1, "101"),
        (5, 5, "00101"),
        (-5, None, "011"),
        (-5, 8, "11111011"),
        (-5, 2, "011"),
        (0, None, "0"),
        (0, 4, "0000"),
        (-1, None, "1"),
        (-1, 64, "1" * 64),
        (-1, 70, "1" * 70),
        (-4, None, "100"),
        (2**63 - 1, None, "1" * 63),
        (-(2**63), None, "1" + "0" * 63),
        (-(2**63), 65, "11" + "0" * 63),
        (-5, 66, "1" * 63 + "011"),
        (3, 65535, "0" * 65533 + "11"),
        (True, None, "1"),
    ],
)
def test_binary_repr(num, width, text):
    assert c.binary_repr(num, width) == text


def test_binary_repr_matches_exact_arithmetic():
    for num in [-1, -2, -3, -5, -100, -(2**40) - 7, -(2**62)]:
        for w in [num.bit_length(), 40, 63, 64, 65, 100]:
            w = max(w, (-num).bit_length())
            assert c.binary_repr(num, w) == format(num + 2**w, "b").zfill(w)
    for num in [1, 6, 2**40 + 3, 2**63 - 1]:
        assert c.binary_repr(num, None) == format(num, "b")
        assert c.binary_repr(num, 80) == format(num, "b").zfill(80)


@pytest.mark.parametrize(
    "args, exc, text, note",
    [
        ((5,), TypeError, "binary_repr() missing 1 required positional argument: 'width'", None),
        ((5, -1), OverflowError, None, "width"),
        ((5, 1.0), TypeError, None, "width"),
        ((5.0, None), TypeError, None, "num"),
        ((2**63, None), OverflowError, None, "num"),
        ((None, None), TypeError, None, "num"),
        ((5, 65536), ValueError, "width must not exceed 65535", None),
        ((5, 2**64), OverflowError, None, "width"),
    ],
)
def test_binary_repr_errors(args, exc, text, note):
    e = raises(exc, c.binary_repr, *args)
    if text is not None:
        assert str(e) == text
    assert notes(e) == ([f"while processing '{note}'"] if note else [])


def test_binary_repr_width_checked_after_num():
    e = raises(TypeError, c.binary_repr, "x", 70000)
    assert notes(e) == ["while processing 'num'"]
    assert c.binary_repr(num=-3, width=None) == "01"


# --- the styles against the standard library's correctly rounded formatting --------


def sample_values():
    rng = random.Random(20261214)
    vals = []
    for _ in range(3000):
        kind = rng.randrange(6)
        if kind == 0:
            vals.append(rng.uniform(-1.0, 1.0) * 10.0 ** rng.randint(-330, 308))
        elif kind == 1:
            vals.append(struct.unpack("<d", struct.pack("<Q", rng.getrandbits(64)))[0])
        elif kind == 2:
            vals.append(rng.randint(-(10**9), 10**9) / 2.0 ** rng.randint(0, 40))
        elif kind == 3:
            vals.append(rng.randint(-(10**6), 10**6) * 10.0 ** -rng.randint(0, 12))
        elif kind == 4:
            vals.append(float(rng.randint(-(2**60), 2**60)))
        else:
            # next to the halves of the 8- and 10-decimal forms
            t = (rng.randint(-(10**12), 10**12) + 0.5) / 10.0 ** rng.choice([8, 10])
            vals.extend([t, math.nextafter(t, INF), math.nextafter(t, -INF)])
    return [v for v in vals if math.isfinite(v)]


def shortest_positional(x):
    if x == 0:
        return "-0" if math.copysign(1, x) < 0 else "0"
    return format(Decimal(repr(x)).normalize(), "f")


def exponent10(x):
    mant, exp = format(x, ".10e").split("e")
    return mant + "e" + str(int(exp))


def integral_text(x):
    if x == math.floor(x) and abs(x) < 1e16:
        return str(int(x))
    return format(x, ".8f").rstrip("0").rstrip(".")


def round_half_away(y):
    t = float(math.trunc(y))
    if abs(y - t) >= 0.5:
        t += math.copysign(1.0, y)
    return t


def float_text(x):
    if x != 0 and abs(x) < 1e-10:
        return exponent10(x)
    y = x * 1e10
    r = round_half_away(y) / 1e10 if math.isfinite(y) else x
    if r == math.floor(r) and abs(r) < 1e16:
        return str(int(r))
    if abs(r) < 1e10:
        return format(r, ".10f").rstrip("0")
    return exponent10(r)


def complex_text(x):
    if x == math.floor(x) and abs(x) < 1e16:
        return str(int(x)) + ".+0.j"
    return shortest_positional(x) + "+0.j"


def test_styles_match_reference():
    vals = sample_values()
    a = A(vals)
    for f, style in [
        (c._format_int_val_str, integral_text),
        (c._format_float_str, float_text),
        (c._format_complex_str, complex_text),
    ]:
        got = f(a)[1:-1].split(" ")
        want = [style(v) for v in vals]
        bad = [(v, g, w) for v, g, w in zip(vals, got, want) if g != w]
        assert not bad[:5], f.__name__
    for v in vals[:400]:
        assert str(A(v)) == shortest_positional(v)
