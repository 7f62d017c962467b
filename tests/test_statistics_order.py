"""median and percentile: order statistics of the stably sorted data."""
import math
import random

import pytest

import trevask._core as c
from conftest import during_write, same

A = c.array
E = A([])
nan = float("nan")
inf = float("inf")


def sorted_ref(vals):
    # stable, NaN last, +0.0 and -0.0 tied (kept in input order)
    return sorted(vals, key=lambda v: (math.isnan(v), 0.0 if math.isnan(v) else v))


def median_ref(vals):
    s = sorted_ref(vals)
    n = len(s)
    if math.isnan(s[-1]):
        return nan
    if n % 2:
        return s[n // 2]
    return (s[n // 2 - 1] + s[n // 2]) * 0.5


def percentile_ref(vals, q):
    s = sorted_ref(vals)
    n = len(s)
    if math.isnan(s[-1]):
        return nan
    pos = (q / 100) * float(n - 1)
    lo, hi = math.floor(pos), math.ceil(pos)
    if lo != hi and hi < n:
        f = pos - lo
        return (1 - f) * s[lo] + f * s[hi]
    return s[min(lo, n - 1)]


def test_surface():
    assert c.median.__text_signature__ == "(x, axis=None)"
    assert c.percentile.__text_signature__ == "(x, q, axis=None, keepdims=False)"


def test_median_whole_array():
    r = c.median(A([3.0, 1.0, 2.0]))
    assert r.shape == () and r.item() == 2.0
    assert c.median(A([4.0, 1.0, 3.0, 2.0])).item() == 2.5
    assert c.median(A([[1.0, 2.0], [3.0, 4.0]])).item() == 2.5
    assert c.median(A(7.0)).item() == 7.0
    # the even-length mean sums first: it may overflow
    assert c.median(A([1.7e308, 1.7e308])).item() == inf


def test_median_axis():
    x = A([[1.0, 5.0, 3.0], [4.0, 2.0, 6.0]])
    assert c.median(x, axis=0).tolist() == [2.5, 3.5, 4.5]
    for ax in (1, -1):
        assert c.median(x, axis=ax).tolist() == [3.0, 4.0]
    assert c.median(x, axis=-2).tolist() == [2.5, 3.5, 4.5]
    # lanes are read by logical position, whatever the layout
    assert c.median(x.T, axis=1).tolist() == [2.5, 3.5, 4.5]
    assert c.median(x.T, axis=0).tolist() == [3.0, 4.0]
    assert c.median(c.zeros((0, 5)), axis=1).shape == (0,)
    assert c.median(c.zeros((5, 0)), axis=0).shape == (0,)


def test_percentile_values():
    assert c.percentile(A([1.0, 2.0, 3.0, 4.0]), 50).item() == 2.5
    assert c.percentile(A([10.0, 20.0, 30.0]), 25).item() == 15.0
    x = A([3.0, -1.0, 8.0, 2.0])
    assert c.percentile(x, 0).item() == -1.0
    assert c.percentile(x, -0.0).item() == -1.0
    assert c.percentile(x, 100).item() == 8.0
    for q in (0, 13.5, 50, 99.9, 100, True):
        assert c.percentile(A([4.5]), q).item() == 4.5
    # the two products are formed, then added: not a + f * (b - a)
    v = [0.1, 0.7, 0.3]
    assert same(c.percentile(A(v), 33.3), percentile_ref(v, 33.3))


def test_percentile_keepdims_and_axis():
    x = c.zeros((3, 4))
    assert c.percentile(x, 50, axis=1, keepdims=True).shape == (3, 1)
    assert c.percentile(x, 50, axis=0, keepdims=True).shape == (1, 4)
    assert c.percentile(x, 50, axis=0).shape == (4,)
    assert c.percentile(A([1.0, 2.0]), 50, keepdims=True).shape == ()
    m = A([[1.0, 2.0, 3.0, 4.0], [10.0, 20.0, 30.0, 40.0]])
    assert c.percentile(m, 25, axis=1).tolist() == [1.75, 17.5]
    assert c.percentile(m, 25, axis=1, keepdims=True).tolist() == [[1.75], [17.5]]
    assert c.percentile(m, 100, axis=0, keepdims=True).tolist() == [[10.0, 20.0, 30.0, 40.0]]
    assert c.percentile(c.zeros((0, 4)), 50, axis=1, keepdims=True).shape == (0, 1)


@pytest.mark.parametrize("q", [100.5, -1, nan, inf, -inf])
def test_percentile_range(q):
    with pytest.raises(ValueError) as e:
        c.percentile(A([1.0]), q)
    assert str(e.value) == "Percentile must be between 0 and 100"


def test_empty_and_axis_errors():
    cases = [
        (lambda: c.median(E), "Cannot compute median of empty array"),
        (lambda: c.median(c.zeros((2, 0))), "Cannot compute median of empty array"),
        (lambda: c.percentile(E, 50), "Cannot compute percentile of empty array"),
        (lambda: c.percentile(E, 150), "Percentile must be between 0 and 100"),
        # the q check also comes before the axis checks
        (lambda: c.percentile(A([1.0]), 150, axis=0), "Percentile must be between 0 and 100"),
        (lambda: c.median(A([1.0, 2.0]), axis=0), "median with an axis requires a 2-D array"),
        (lambda: c.median(c.zeros((2, 2, 2)), axis=0), "median with an axis requires a 2-D array"),
        (lambda: c.percentile(A(1.0), 5, axis=0), "percentile with an axis requires a 2-D array"),
        (lambda: c.median(c.zeros((2, 2)), axis=2), "Axis out of bounds"),
        (lambda: c.percentile(c.zeros((2, 2)), 5, axis=-3), "Axis out of bounds"),
        (lambda: c.median(c.zeros((2, 0)), axis=1), "Cannot compute median of empty array"),
        (lambda: c.percentile(c.zeros((0, 3)), 5, axis=0), "Cannot compute percentile of empty array"),
    ]
    for fn, text in cases:
        with pytest.raises(ValueError) as e:
            fn()
        assert str(e.value) == text
        assert not getattr(e.value, "__notes__", None)


def test_argument_errors():
    with pytest.raises(TypeError) as e:
        c.percentile(c.zeros((3, 4)), 50, axis=1, keepdims=1)
    assert str(e.value) == "'int' object is not an instance of 'bool'"
    assert e.value.__notes__ == ["while processing 'keepdims'"]
    with pytest.raises(TypeError) as e:
        c.median(c.zeros((2, 2)), axis=1.0)
    assert e.value.__notes__ == ["while processing 'axis'"]
    with pytest.raises(TypeError) as e:
        c.percentile(A([1.0]), "50")
    assert e.value.__notes__ == ["while processing 'q'"]
    with pytest.raises(TypeError) as e:
        c.median([1.0, 2.0])
    assert str(e.value) == "'list' object is not an instance of 'ndarray'"
    assert e.value.__notes__ == ["while processing 'x'"]
    with pytest.raises(OverflowError) as e:
        c.median(c.zeros((2, 2)), axis=2**63)
    assert e.value.__notes__ == ["while processing 'axis'"]
    # conversions run in signature order: x before q
    with pytest.raises(TypeError) as e:
        c.percentile(None, "q")
    assert e.value.__notes__ == ["while processing 'x'"]
    assert c.median(A([[1.0, 3.0]]), axis=None).tolist() == 2.0
    assert c.median(A([[1.0, 3.0]]), axis=True).tolist() == [2.0]


def test_nan_gives_nan():
    assert math.isnan(c.median(A([1.0, nan, 3.0])).item())
    assert math.isnan(c.percentile(A([nan, 1.0]), 0).item())
    big = [float(i) for i in range(200)]
    big[17] = nan
    assert math.isnan(c.median(A(big)).item())
    assert math.isnan(c.percentile(A(big), 0).item())
    r = c.median(A([[1.0, nan], [2.0, 3.0]]), axis=0).tolist()
    assert r[0] == 1.5 and math.isnan(r[1])


@pytest.mark.parametrize("n", [1, 2, 3, 7, 47, 48, 49, 50, 200, 1001])
def test_matches_stable_sort(n):
    # small inputs are sorted, large ones selected: both must agree with the
    # stable sort to the bit, signs of tied zeros included
    rng = random.Random(n)
    pools = [
        lambda: rng.choice([0.0, -0.0]),
        lambda: rng.choice([0.0, -0.0, 1.0, -1.0, 2.5]),
        lambda: rng.uniform(-1e3, 1e3),
        lambda: rng.choice([0.0, -0.0, rng.uniform(-1, 1)]),
    ]
    for draw in pools:
        v = [draw() for _ in range(n)]
        assert same(c.median(A(v)), median_ref(v)), v
        for q in (0, 10, 25, 33.3, 49.99, 50, 62.5, 90, 100):
            assert same(c.percentile(A(v), q), percentile_ref(v, q)), (v, q)


def test_axis_lanes_match_whole_array():
    rng = random.Random(5)
    rows = [[rng.choice([0.0, -0.0, rng.uniform(-5, 5)]) for _ in range(60)] for _ in range(70)]
    x = A(rows)
    cols = [list(col) for col in zip(*rows)]
    assert same(c.median(x, axis=1), [median_ref(r) for r in rows])
    assert same(c.median(x, axis=0), [median_ref(col) for col in cols])
    assert same(c.median(x.T, axis=0), [median_ref(r) for r in rows])
    assert same(c.percentile(x, 30, axis=0), [percentile_ref(col, 30) for col in cols])
    assert same(c.percentile(x.T, 30, axis=1, keepdims=True), [[percentile_ref(col, 30)] for col in cols])
    # whole array of a transposed view: row-major logical order
    flat_t = [v for col in cols for v in col]
    assert same(c.median(x.T), median_ref(flat_t))


def test_operand_unchanged_and_borrows():
    x = A([3.0, 1.0, 2.0])
    c.median(x)
    c.percentile(x, 40, keepdims=False)
    assert x.tolist() == [3.0, 1.0, 2.0]
    for fn in (lambda: c.median(x), lambda: c.percentile(x, 5)):
        err = during_write(x, fn)
        assert isinstance(err, RuntimeError) and str(err) == "Already mutably borrowed"
        assert err.__notes__ == ["while processing 'x'"]


def _draws(rng, n):
    yield [rng.uniform(0, 1) for _ in range(n)]
    yield [rng.gauss(0, 1) * 10 ** rng.randint(-300, 300) for _ in range(n)]  # every exponent
    yield [1.0] * (n - 1) + [2.0]  # one bucket holds nearly everything
    yield [rng.choice([-1.0, 1.0]) * rng.choice([1.0, 1.0 + 2**-52]) for _ in range(n)]  # neighbours in bits
    yield [float(rng.randint(-3, 3)) * rng.choice([1.0, -1.0]) for _ in range(n)]  # ties, zeros of both signs
    yield [rng.choice([-inf, inf, 0.0, -0.0, 5e-324, -5e-324]) for _ in range(n)]
    yield sorted(rng.uniform(-1, 1) for _ in range(n))
    yield [2.0 ** rng.randint(-1074, 1023) for _ in range(n)]


@pytest.mark.parametrize("n", [64, 65, 4095, 4096, 9000])
def test_selection_matches_stable_sort(n):
    rng = random.Random(n * 7)
    for v in _draws(rng, n):
        x = A(v)
        assert same(c.median(x), median_ref(v))
        for q in (0, 0.01, 25, 50, 50.005, 99.99, 100):
            assert same(c.percentile(x, q), percentile_ref(v, q)), q
