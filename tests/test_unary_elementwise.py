import math

import pytest

import trevask._core as c
from conftest import run_python, same

A = c.ndarray
nan = math.nan
inf = math.inf


MAPS = [
    "sin", "cos", "tan", "sqrt", "exp", "log", "log10", "log2", "log1p", "abs", "cosh", "sinh", "tanh", "acosh",
    "asinh", "atanh", "asin", "acos", "atan", "expm1", "floor", "ceil", "trunc", "fix", "square", "cbrt", "sign",
    "reciprocal", "deg2rad", "rad2deg",
]
SEQUENTIAL = ["isnan", "isinf", "isfinite", "invert", "bitwise_not", "sinc"]
LIBRARY = ["sin", "cos", "tan", "sqrt", "exp", "log", "log10", "log2", "log1p", "cosh", "sinh", "tanh", "asin",
           "acos", "atan", "expm1", "cbrt"]


def transpose(rows):
    return [list(r) for r in zip(*rows)]


@pytest.mark.parametrize("name", MAPS + SEQUENTIAL)
def test_maps_follow_logical_positions(name):
    f = getattr(c, name)
    a = A([[0.25, -0.5, 2.0], [0.75, 3.5, -1.25]])
    assert same(f(a.T).tolist(), transpose(f(a).tolist()))
    assert f(A(0.5)).shape == ()
    assert f(c.zeros((0, 3))).shape == (0, 3)
    with pytest.raises(TypeError) as e:
        f([1.0])
    assert str(e.value) == "'list' object is not an instance of 'ndarray'"
    assert e.value.__notes__ == ["while processing 'x'"]


@pytest.mark.parametrize("name", LIBRARY)
def test_library_maps_match_math(name):
    xs = [0.1, 0.5, 0.9, -0.3, 2.5, 0.0, -0.0]
    ref = getattr(math, name)
    want = []
    for v in xs:
        try:
            want.append(float(ref(v)))
        except (ValueError, OverflowError):
            want.append(nan)
    got = getattr(c, name)(A(xs)).tolist()
    # log of 0 is -inf here, math raises
    assert same([g for g, w in zip(got, want) if not math.isnan(w)], [w for w in want if not math.isnan(w)])


def test_special_values():
    assert same(c.sign(A([nan, -0.0, -inf, 3.0])).tolist(), [0.0, 0.0, -1.0, 1.0])
    assert c.floor(A([-0.5])).tolist() == [-1.0]
    for f in (c.ceil, c.trunc, c.fix):
        assert same(f(A([-0.5, nan, -inf])).tolist(), [-0.0, nan, -inf])
    assert same(c.sqrt(A([-1.0, -0.0])).tolist(), [nan, -0.0])
    assert same(c.log(A([0.0, -1.0])).tolist(), [-inf, nan])
    assert same(c.reciprocal(A([0.0, -0.0, inf])).tolist(), [inf, -inf, 0.0])
    assert same(c.abs(A([-0.0, -inf])).tolist(), [0.0, inf])
    assert same(c.square(A([-0.0, -3.0])).tolist(), [0.0, 9.0])
    assert c.deg2rad(A([180.0])).tolist() == [3.141592653589793]
    assert c.rad2deg(A([3.141592653589793])).tolist() == [180.0]


def test_inverse_hyperbolic():
    assert same(c.acosh(A([0.5, 1.0, inf, nan])).tolist(), [nan, 0.0, inf, nan])
    assert math.copysign(1.0, c.acosh(A([0.5])).tolist()[0]) == 1.0
    assert same(c.atanh(A([1.0, -1.0, 2.0, -0.0, inf])).tolist(), [inf, -inf, nan, -0.0, nan])
    assert same(c.asinh(A([-0.0, inf, -inf])).tolist(), [-0.0, inf, -inf])
    for f in (c.acosh, c.asinh):
        (v,) = f(A([2.0 ** 1023])).tolist()
        assert abs(v - 709.782712893384) <= 1e-15 * 709.782712893384
    (v,) = c.asinh(A([-1.7976931348623157e308])).tolist()
    assert abs(v - math.asinh(-1.7976931348623157e308)) <= 1e-13 * 710
    # the formula stands below the overflow bound
    assert abs(c.asinh(A([1e300])).tolist()[0] - math.asinh(1e300)) <= 1e-13 * 700
    assert abs(c.asinh(A([0.5])).tolist()[0] - math.asinh(0.5)) <= 1e-16


def test_tests_and_logical_invert():
    v = A([nan, -nan, inf, -inf, 0.0, -0.0, 5e-324, 1.0])
    assert c.isnan(v).tolist() == [1, 1, 0, 0, 0, 0, 0, 0]
    assert c.isinf(v).tolist() == [0, 0, 1, 1, 0, 0, 0, 0]
    assert c.isfinite(v).tolist() == [0, 0, 0, 0, 1, 1, 1, 1]
    assert same(c.invert(v).tolist(), [0.0, 0.0, 0.0, 0.0, 1.0, 1.0, 0.0, 0.0])
    assert c.isinf(A([1.7976931348623157e308])).tolist() == [0.0]
    assert c.isfinite(A([1.7976931348623157e308, -2.2250738585072014e-308])).tolist() == [1.0, 1.0]


def test_bitwise_not():
    got = c.bitwise_not(A([0.0, -0.0, 1.0, 2.7, -2.7, -1.0, 0.5, -0.5])).tolist()
    assert same(got, [-1.0, -1.0, -2.0, -3.0, 1.0, 0.0, -1.0, -1.0])
    assert c.bitwise_not(A([nan, inf, -inf, 2.0 ** 53])).tolist() == [
        -1.0, -9.223372036854776e18, 9.223372036854776e18, -(2.0 ** 53)]
    # saturation of finite values beyond the int64 range
    assert c.bitwise_not(A([1e19, -1e19, 2.0 ** 63, -(2.0 ** 63)])).tolist() == [
        -9.223372036854776e18, 9.223372036854776e18, -9.223372036854776e18, 9.223372036854776e18]
    assert c.bitwise_not(A([[1.0, 2.0, 3.0], [4.0, 5.0, 6.0]]).T).tolist() == [[-2.0, -5.0], [-3.0, -6.0],
                                                                               [-4.0, -7.0]]


def test_sinc():
    got = c.sinc(A([0.0, -0.0, 0.5, -0.5, 1.0, 1.5, nan, inf, 1e308])).tolist()
    assert same(got, [1.0, 1.0, 0.6366197723675814, 0.6366197723675814, 3.8981718325193755e-17,
                      -0.2122065907891938, nan, nan, nan])


def test_round():
    a = A([0.5, 1.5, 2.5, -0.5, -2.5, -0.4, -0.0])
    want = [1.0, 2.0, 3.0, -1.0, -3.0, -0.0, -0.0]
    assert same(c.round(a, 0).tolist(), want)
    assert same(c.round(a, None).tolist(), want)
    assert same(a.__round__(None).tolist(), want)
    assert c.round(A([2.675, 1.005, 0.125, -0.125]), 2).tolist() == [2.68, 1.0, 0.13, -0.13]
    assert c.round(A([123.456]), 1).tolist() == [123.5]
    assert c.round(A([1234.5, 1250.0, -1250.0]), -2).tolist() == [1200.0, 1300.0, -1300.0]
    assert c.round(A([0.25]), True).tolist() == [0.3]
    assert same(c.round(A([nan, inf, -inf]), 3).tolist(), [nan, inf, -inf])
    assert round(a, 2).tolist() == c.round(a, 2).tolist()


def test_round_extreme_digits():
    assert c.round(A([0.5, 2.0]), 308).tolist() == [0.5, 2.0]
    assert c.round(A([0.0, 1.0, inf]), 309).tolist() == [0.0, 1.0, inf]
    assert same(c.round(A([1.0, -5.0, inf, nan]), -309).tolist(), [0.0, -0.0, inf, nan])
    assert c.round(A([1e300]), 2 ** 31 - 1).tolist() == [1e300]
    # the smallest ndigits: |n| = 2**31 does not fit an int32
    assert same(c.round(A([1.0, -1.0, 0.0, nan]), -2 ** 31).tolist(), [0.0, -0.0, 0.0, nan])


class Index:
    def __init__(self, v):
        self.v = v

    def __index__(self):
        return self.v


def test_round_arguments():
    a = A([1.25])
    assert c.round(a, Index(1)).tolist() == [1.3]
    for bad, exc in ((2.5, TypeError), ("2", TypeError), (2 ** 31, OverflowError), (-2 ** 31 - 1, OverflowError),
                     (2 ** 70, OverflowError)):
        with pytest.raises(exc) as e:
            c.round(a, bad)
        assert e.value.__notes__ == ["while processing 'ndigits'"]
    with pytest.raises(OverflowError) as e:
        c.round(a, 2 ** 31)
    assert str(e.value) == "out of range integral type conversion attempted"
    with pytest.raises(TypeError) as e:
        c.round(a)
    assert str(e.value) == "round() missing 1 required positional argument: 'ndigits'"
    with pytest.raises(TypeError) as e:
        round(a)
    assert str(e.value) == "ndarray.__round__() missing 1 required positional argument: 'ndigits'"


def test_heaviside():
    x = A([-1.5, -0.0, 0.0, 2.0, nan, -inf, inf])
    assert same(c.heaviside(x, 0.5).tolist(), [0.0, 0.5, 0.5, 1.0, 0.5, 0.0, 1.0])
    assert c.heaviside(x, 1).tolist() == c.heaviside(x, True).tolist() == [0.0, 1.0, 1.0, 1.0, 1.0, 0.0, 1.0]
    assert c.heaviside(x, -1.0).tolist()[1] == -1.0
    for bad in ("1", None):
        with pytest.raises(TypeError) as e:
            c.heaviside(x, bad)
        assert e.value.__notes__ == ["while processing 'h0'"]
    x.fill(0)


def test_clip():
    a = A([-1.0, 0.5, 2.0, nan])
    assert c.clip(a, 0.0, 1.0).tolist() == [0.0, 0.5, 1.0, 0.0]
    assert c.clip(A([-1.0, nan]), 2.0, 1.0).tolist() == [1.0, 1.0]
    assert c.clip(a, nan, 1.0).tolist() == [-1.0, 0.5, 1.0, 1.0]
    assert same(c.clip(a, nan, nan).tolist(), [-1.0, 0.5, 2.0, nan])
    assert c.clip(A([nan, 3.0]), -inf, inf).tolist() == [-inf, 3.0]
    assert same(c.clip(A([-0.0]), 0.0, 1.0).tolist(), [0.0])
    assert same(c.clip(A([0.0]), -1.0, -0.0).tolist(), [-0.0])
    assert c.clip(a, 0, 1).tolist() == c.clip(a, 0.0, 1.0).tolist()
    assert a.clip(0.0, 1.0).tolist() == [0.0, 0.5, 1.0, 0.0]
    assert a.clip(a_max=1.0, a_min=0.0).tolist() == [0.0, 0.5, 1.0, 0.0]
    with pytest.raises(TypeError) as e:
        c.clip(a, None, 1.0)
    assert e.value.__notes__ == ["while processing 'a_min'"]
    with pytest.raises(TypeError) as e:
        a.clip(0.0, "x")
    assert e.value.__notes__ == ["while processing 'a_max'"]
    with pytest.raises(TypeError) as e:
        c.clip()
    assert str(e.value) == "clip() missing 3 required positional arguments: 'a', 'a_min', and 'a_max'"
    m = A([[-1.0, 0.5, 2.0], [3.0, -4.0, 0.25]])
    assert m.T.clip(0.0, 1.0).tolist() == transpose(c.clip(m, 0.0, 1.0).tolist())
    assert c.clip(A(5.0), 0.0, 1.0).shape == ()


def test_parameter_hooks_run_while_borrowed():
    a = A([1.0, 2.0])
    seen = []

    class Hook:
        def __float__(self):
            try:
                a.fill(0.0)
            except RuntimeError as e:
                seen.append(str(e))
            return 1.0

        def __index__(self):
            self.__float__()
            return 1

    c.heaviside(a, Hook())
    c.clip(a, Hook(), 5.0)
    a.clip(0.0, Hook())
    c.round(a, Hook())
    round(a, Hook())
    assert seen == ["Already borrowed"] * 5
    a.fill(3.0)
    assert a.tolist() == [3.0, 3.0]


def test_busy_self():
    a = A([1.0, 2.0])
    seen = []

    class Hook:
        def __float__(self):
            for f in (lambda: a.clip(0.0, 1.0), lambda: a.__round__(1), lambda: c.sin(a)):
                try:
                    f()
                except RuntimeError as e:
                    seen.append((str(e), getattr(e, "__notes__", None)))
            return 0.0

    a.fill(Hook())
    assert seen == [("Already mutably borrowed", None), ("Already mutably borrowed", None),
                    ("Already mutably borrowed", ["while processing 'x'"])]


def test_pool_results():
    n = 10 ** 6
    xs = [(i % 1013) * 0.01 - 5.0 for i in range(n)]
    assert c.sin(A(xs)).tolist() == [math.sin(v) for v in xs]
    code = (
        "import trevask._core as c, hashlib\n"
        "x = c.ndarray([(i % 1013) * 0.01 - 5.0 for i in range(10**6)])\n"
        "h = hashlib.sha256()\n"
        "for f in (c.sin, c.exp, c.asinh):\n"
        "    h.update(repr(f(x).tolist()).encode())\n"
        "h.update(repr(c.where(c.sin(x), x, c.exp(x)).tolist()).encode())\n"
        "print(h.hexdigest())\n"
    )
    outs = [run_python(code, threads) for threads in ("1", None)]
    assert outs[0] == outs[1]


def _max_num(a, b):
    if math.isnan(a):
        return b
    if math.isnan(b):
        return a
    if a == b:
        return a if math.copysign(1.0, a) > 0 else b
    return max(a, b)


def _min_num(a, b):
    if math.isnan(a):
        return b
    if math.isnan(b):
        return a
    if a == b:
        return a if math.copysign(1.0, a) < 0 else b
    return min(a, b)


def test_clip_matches_max_min_num_for_special_values():
    vals = [nan, -inf, -2.0, -1.0, -0.0, 0.0, 0.5, 1.0, inf]
    x = A(vals)
    for lo in vals:
        for hi in vals:
            want = [_min_num(_max_num(v, lo), hi) for v in vals]
            assert same(c.clip(x, lo, hi).tolist(), want), (lo, hi)
            assert same(c.minimum(c.maximum(x, A([lo] * 9)), A([hi] * 9)).tolist(), want), (lo, hi)


def test_round_to_integral_matches_exact_rounding():
    from decimal import ROUND_HALF_UP, Decimal
    import random

    rng = random.Random(5)
    xs = [0.49999999999999994, -0.49999999999999994, 2.0 ** 52 - 0.5, -(2.0 ** 52 - 1.5), 2.0 ** 52 + 1, 1e300,
          5e-324, 4503599627370495.5, 0.5000000000000001]
    xs += [rng.uniform(-1e6, 1e6) for _ in range(500)] + [rng.randint(-10 ** 6, 10 ** 6) + 0.5 for _ in range(200)]
    want = [v if abs(v) >= 2.0 ** 52 else
            math.copysign(float(Decimal(v).quantize(Decimal(1), rounding=ROUND_HALF_UP)), v) for v in xs]
    assert same(c.round(A(xs), None).tolist(), want)


def test_layout_of_results():
    # a reshape refuses a transposed layout, which makes the layout visible
    a = A([[1.0, 2.0, 3.0], [4.0, 5.0, 6.0]])
    kept = [c.isnan(a.T), c.sinc(a.T), c.bitwise_not(a.T), c.clip(a.T, 0.0, 10.0), a.T.clip(0.0, 10.0),
            c.round(a.T, 1), round(a.T, 1), c.heaviside(a.T, 0.0)]
    for r in kept:
        with pytest.raises(ValueError) as e:
            c.reshape(r, (6,))
        assert str(e.value) == "ShapeError/IncompatibleLayout: incompatible memory layout"
    for r in (c.sin(a.T), c.abs(a.T), c.isnan(a), c.clip(a, 0.0, 1.0)):
        assert c.reshape(r, (6,)).shape == (6,)
    assert c.reshape(c.clip(a.T, 0.0, 10.0).T, (6,)).tolist() == [1.0, 2.0, 3.0, 4.0, 5.0, 6.0]
