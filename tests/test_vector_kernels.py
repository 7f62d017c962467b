"""Roundings, bitwise functions, maximum and minimum, and the NaNs of the
arithmetic, give the same bits on every path.

Contiguous runs of these functions may be computed with vector instructions
chosen at run time; the expected values here come from exact mathematics
(Decimal, Python ints), so they hold whichever path the machine takes.
Lengths 1 to 9 cover the partial vector at the end of a run.
"""
import math
import operator
import random
from decimal import ROUND_CEILING, ROUND_DOWN, ROUND_FLOOR, ROUND_HALF_UP, Context, Decimal

import pytest

import trevask._core as c
from conftest import bits, from_bits, left_nan_first, same

A = c.ndarray


SNAN = from_bits(0x7FF0000000000001)
NEG_SNAN = from_bits(0xFFF4000000000123)
QUIET = 0x0008000000000000

SPECIAL = [
    math.nan, -math.nan, SNAN, NEG_SNAN, math.inf, -math.inf, 0.0, -0.0,
    0.5, -0.5, 1.5, -1.5, 2.5, -2.5, 0.49999999999999994, -0.49999999999999994,
    2.0**52, 2.0**52 + 1, 2.0**51 + 0.5, -(2.0**51 + 0.5), 4503599627370495.5, -4503599627370495.5,
    2.0**53, 2.0**63, -(2.0**63), 2.0**64, -(2.0**64), 9.223372036854775e18, 1e300, -1e300,
    5e-324, -5e-324, 1.0, -1.0, 0.1, -0.7, 2.675, 1.005, 0.125, -0.125,
]
_rng = random.Random(7)
VALUES = SPECIAL + [_rng.uniform(-1e6, 1e6) for _ in range(60)] + [_rng.uniform(-3.0, 3.0) for _ in range(60)]
VALUES += [from_bits(_rng.getrandbits(64)) for _ in range(60)]


def integral(x, mode):
    """floor/ceil/trunc/round-half-away of a finite x, zero keeping x's sign."""
    r = float(Decimal(x).quantize(Decimal(1), rounding=mode, context=Context(prec=400)))
    return math.copysign(r, x) if r == 0.0 else r


def expect_rounding(x, mode):
    if math.isnan(x):
        # floor, ceil and trunc return a NaN as it came; round quiets it
        return bits(x) | QUIET if mode == ROUND_HALF_UP else bits(x)
    if math.isinf(x):
        return bits(x)
    return bits(integral(x, mode))


ROUNDINGS = [("floor", ROUND_FLOOR), ("ceil", ROUND_CEILING), ("trunc", ROUND_DOWN), ("fix", ROUND_DOWN)]


@pytest.mark.parametrize("name, mode", ROUNDINGS)
def test_roundings_bits(name, mode):
    f = getattr(c, name)
    got = [bits(v) for v in f(A(VALUES)).tolist()]
    assert got == [expect_rounding(x, mode) for x in VALUES]
    for n in range(1, 10):
        part = VALUES[n : 2 * n]
        assert [bits(v) for v in f(A(part)).tolist()] == [expect_rounding(x, mode) for x in part]


def expect_round(x, nd):
    if nd is None:
        return expect_rounding(x, ROUND_HALF_UP)
    p = 10.0**nd if nd >= 0 else 1.0 / 10.0 ** (-nd)
    s = x * p
    if not math.isfinite(s):
        return bits(x)
    return bits(from_bits(expect_rounding(s, ROUND_HALF_UP)) / p)


@pytest.mark.parametrize("nd", [None, 0, 1, 2, -2, 5, -5, 17, 22])
def test_round_bits(nd):
    got = [bits(v) for v in c.round(A(VALUES), nd).tolist()]
    assert got == [expect_round(x, nd) for x in VALUES]
    for n in range(1, 10):
        part = VALUES[-n:]
        assert [bits(v) for v in c.round(A(part), nd).tolist()] == [expect_round(x, nd) for x in part]


def to_int(x):
    if math.isnan(x):
        return 0
    if x >= 2.0**63:
        return 2**63 - 1
    if x < -(2.0**63):
        return -(2**63)
    return int(x)


def wrap64(v):
    v &= (1 << 64) - 1
    return v - (1 << 64) if v >> 63 else v


BITWISE = {
    "bitwise_and": lambda i, j: i & j,
    "bitwise_or": lambda i, j: i | j,
    "bitwise_xor": lambda i, j: i ^ j,
    "left_shift": lambda i, j: wrap64(i << (j & 63)),
    "right_shift": lambda i, j: i >> (j & 63),
}

SHIFTS = [float(s) for s in range(-3, 70, 5)] + [math.nan, math.inf, -math.inf, 2.0**63, 0.9, -1.5]


def test_bitwise_not_bits():
    got = [bits(v) for v in c.bitwise_not(A(VALUES)).tolist()]
    assert got == [bits(float(~to_int(x))) for x in VALUES]
    for n in range(1, 10):
        part = VALUES[:n]
        assert c.bitwise_not(A(part)).tolist() == [float(~to_int(x)) for x in part]


@pytest.mark.parametrize("name", sorted(BITWISE))
def test_bitwise_bits(name):
    f, op = getattr(c, name), BITWISE[name]
    left = VALUES
    right = [SHIFTS[i % len(SHIFTS)] for i in range(len(VALUES))]
    want = [bits(float(op(to_int(x), to_int(y)))) for x, y in zip(left, right)]
    assert [bits(v) for v in f(A(left), A(right)).tolist()] == want
    # a one-element operand against a run, on either side, and short runs
    for s in SHIFTS[:6]:
        assert f(A(left), A([s])).tolist() == [float(op(to_int(x), to_int(s))) for x in left]
        assert f(A([s]), A(left)).tolist() == [float(op(to_int(s), to_int(x))) for x in left]
    for n in range(1, 10):
        assert f(A(left[:n]), A(right[:n])).tolist() == [float(op(to_int(x), to_int(y))) for x, y in zip(left, right[:n])]
    # strided operands (a transposed pair) take the element loop: same bits
    p, q = A([left, left]), A([right, right])
    got = f(p.T, q.T).tolist()
    assert [bits(row[0]) for row in got] == want and [bits(row[1]) for row in got] == want


# maxNum / minNum on bit patterns: a NaN operand gives the other operand's
# bits (b's when both are NaN), equal values combine bitwise (so +0.0 is the
# maximum and -0.0 the minimum of two zeros of either order).
def max_bits(a, b):
    if math.isnan(a):
        return bits(b)
    if math.isnan(b) or a > b:
        return bits(a)
    return bits(a) & bits(b) if a == b else bits(b)


def min_bits(a, b):
    if math.isnan(a):
        return bits(b)
    if math.isnan(b) or a < b:
        return bits(a)
    return bits(a) | bits(b) if a == b else bits(b)


EXTREMES = {"maximum": max_bits, "minimum": min_bits}
# NaNs of both signs with several payloads, quiet and signaling, against
# zeros, infinities, subnormals and plain values: every ordered pair
PAIR_VALUES = [
    math.nan, -math.nan, SNAN, NEG_SNAN, from_bits(0x7FF80000DEAD0000), from_bits(0xFFF800000000BEEF),
    0.0, -0.0, math.inf, -math.inf, 5e-324, -5e-324, 1.5, -1.5, 2.0,
]
PAIR_A = [x for x in PAIR_VALUES for _ in PAIR_VALUES]
PAIR_B = PAIR_VALUES * len(PAIR_VALUES)


@pytest.mark.parametrize("name", sorted(EXTREMES))
def test_extremes_bits(name):
    f, rule = getattr(c, name), EXTREMES[name]
    # each pair at every lane of a vector and in the scalar remainder
    # (runs of 225 - k elements starting k into the pairs)
    for k in range(17):
        a, b = PAIR_A[k:], PAIR_B[k:]
        assert [bits(v) for v in f(A(a), A(b)).tolist()] == [rule(x, y) for x, y in zip(a, b)], k
    for n in range(1, 18):  # runs shorter than a vector and just longer
        a, b = PAIR_A[-n:], PAIR_B[-n:]
        assert [bits(v) for v in f(A(a), A(b)).tolist()] == [rule(x, y) for x, y in zip(a, b)], n
    # one operand a single element, on either side
    for v in PAIR_VALUES:
        assert [bits(r) for r in f(A(PAIR_A), A([v])).tolist()] == [rule(x, v) for x in PAIR_A]
        assert [bits(r) for r in f(A([v]), A(PAIR_B)).tolist()] == [rule(v, y) for y in PAIR_B]
    # rows against a broadcast row, and a transposed pair (the element loop)
    rows = f(c.reshape(A(PAIR_A), [15, 15]), A(PAIR_VALUES)).tolist()
    assert [bits(r) for row in rows for r in row] == [rule(x, y) for x, y in zip(PAIR_A, PAIR_B)]
    got = f(A([PAIR_A, PAIR_A]).T, A([PAIR_B, PAIR_B]).T).tolist()
    assert [bits(r[1]) for r in got] == [rule(x, y) for x, y in zip(PAIR_A, PAIR_B)]


# + - * / of two arrays: of two NaN operands the first one's passes on,
# quieted (sign and payload kept); a NaN meeting a number passes on; an
# invalid operation gives the processor's NaN, as Python's float arithmetic
# does. The compiler may swap the operands of + and *: every path and every
# vector level must still pass on the first operand's NaN.
def true_divide(x, y):
    if y == 0.0:
        return math.inf - math.inf if x == 0.0 else math.copysign(math.inf, x) * math.copysign(1.0, y)
    return x / y


ARITHMETIC = {"add": operator.add, "subtract": operator.sub, "multiply": operator.mul, "divide": true_divide}


def paired(op, xs, ys):
    """op over two nested lists of equal depth, broadcast as the functions do."""
    if not isinstance(xs, list):
        return left_nan_first(op, xs, ys)
    n = max(len(xs), len(ys))
    return [paired(op, xs[i if len(xs) > 1 else 0], ys[i if len(ys) > 1 else 0]) for i in range(n)]


@pytest.mark.parametrize("name", sorted(ARITHMETIC))
def test_arithmetic_nan_bits(name):
    f, op = getattr(c, name), ARITHMETIC[name]
    # each pair at every lane of a vector and in the remainder, and runs
    # shorter than a vector and just longer
    for k in range(17):
        a, b = PAIR_A[k:], PAIR_B[k:]
        same(f(A(a), A(b)), paired(op, a, b), bits=True)
    for n in range(1, 18):
        a, b = PAIR_A[-n:], PAIR_B[-n:]
        same(f(A(a), A(b)), paired(op, a, b), bits=True)
    # one operand a single element, on either side
    for v in PAIR_VALUES:
        same(f(A(PAIR_A), A([v])), paired(op, PAIR_A, [v]), bits=True)
        same(f(A([v]), A(PAIR_B)), paired(op, [v], PAIR_B), bits=True)
    # rows against a broadcast row or column, on either side
    m, row, col = [PAIR_A[i : i + 15] for i in range(0, 225, 15)], [PAIR_VALUES], [[v] for v in PAIR_VALUES]
    for x, y in ((m, row), (row, m), (m, col), (col, m), (col, row), (row, col)):
        same(f(A(x), A(y)), paired(op, x, y), bits=True)
    # swapped axes: one operand read across its rows (beside a run or a
    # broadcast value), or both
    n = [PAIR_B[i : i + 15] for i in range(0, 225, 15)]
    mt, nt = [list(r) for r in zip(*m)], [list(r) for r in zip(*n)]
    for x, y, want in ((A(mt).T, A(n), paired(op, m, n)), (A(n), A(mt).T, paired(op, n, m)),
                       (A(mt).T, A([[v] for v in PAIR_B[:15]]).T, paired(op, m, [PAIR_B[:15]])),
                       (A(mt).T, A(n).T, paired(op, m, nt))):
        same(f(x, y), want, bits=True)


@pytest.mark.parametrize("name", sorted(ARITHMETIC))
def test_arithmetic_nan_bits_pooled(name):
    # past the pool's grain: contiguous pieces, rows of a broadcast, the
    # tiles of a transposed operand and a three-axis swap
    f, op = getattr(c, name), ARITHMETIC[name]
    x = [PAIR_A[(i * 7) % 225 :] + PAIR_A[: (i * 7) % 225] for i in range(101)]  # (101, 225)
    y = [PAIR_B[(i * 11) % 225 :] + PAIR_B[: (i * 11) % 225] for i in range(101)]
    same(f(A(x), A(y)), paired(op, x, y), bits=True)
    same(f(A(x), A([PAIR_B])), paired(op, x, [PAIR_B]), bits=True)
    same(f(A([[v] for v in PAIR_A[:101]]), A(y)), paired(op, [[v] for v in PAIR_A[:101]], y), bits=True)
    xt = [list(r) for r in zip(*x)]  # (225, 101)
    same(f(A(xt).T, A(y)), paired(op, x, y), bits=True)
    same(f(A(y), A(xt).T), paired(op, y, x), bits=True)
    x3 = [x[i : i + 4] for i in range(0, 100, 4)]  # (25, 4, 225), swapped to (4, 25, 225)
    y3 = [[y[i + 4 * j] for j in range(25)] for i in range(4)]
    x3s = [[x3[j][i] for j in range(25)] for i in range(4)]
    same(f(c.swapaxes(A(x3), 0, 1), A(y3)), paired(op, x3s, y3), bits=True)


@pytest.mark.parametrize("n", [1, 5, 255, 256, 257, 1000])
def test_whole_array_tests_find_every_position(n):
    base = [float(i % 7) - 3.0 for i in range(n)]
    base[n // 2] = math.inf
    assert c.array_equal(A(base), A(base)) is True
    assert c.allclose(A(base), A(base), 0.0, 0.0) is True
    signed = [-0.0 if v == 0.0 else v for v in base]
    assert c.array_equal(A(base), A(signed)) is True
    for k in sorted({0, n // 3, n - 1}):
        changed = list(base)
        changed[k] = math.nan
        assert c.array_equal(A(base), A(changed)) is False
        assert c.allclose(A(base), A(changed), 1.0, 1.0) is False
        changed[k] = base[k] + 1e-9 if math.isfinite(base[k]) else 1.0
        assert c.array_equal(A(base), A(changed)) is False
        # |p - q| <= atol + rtol * |q|, each step rounded on its own
        assert c.allclose(A(changed), A(base), 0.0, 1e-8) is math.isfinite(base[k])
        assert c.allclose(A(changed), A(base), 0.0, 1e-10) is False


@pytest.mark.parametrize("rows, cols", [(32, 32), (33, 70), (65, 40), (100, 129)])
@pytest.mark.parametrize("name", ["sin", "exp", "abs", "floor"])
def test_transposed_maps_large(rows, cols, name):
    # large transposed sources take the tiled walks; values by logical position
    f = getattr(c, name)
    ref = {"sin": math.sin, "exp": math.exp, "abs": abs, "floor": lambda v: float(math.floor(v))}[name]
    data = [[math.sin(i * 131 + j) * 3.0 for j in range(cols)] for i in range(rows)]
    got = f(A(data).T).tolist()
    assert got == [[ref(data[i][j]) for i in range(rows)] for j in range(cols)]


def _positions(rows):
    hits = [(i, j) for i, row in enumerate(rows) for j, v in enumerate(row) if v != 0.0 or math.isnan(v)]
    return [float(i) for i, _ in hits], [float(j) for _, j in hits]


@pytest.mark.parametrize("n", [0, 1, 3, 4, 5, 8, 13, 64, 67])
def test_where_one_argument_runs(n):
    pattern = [0.0, 1.0, -0.0, math.nan, 0.0, 0.0, -2.5, math.inf, 5e-324]
    vals = [pattern[(i * 5 + n) % len(pattern)] for i in range(n)]
    (got,) = c.where(A(vals))
    assert got.tolist() == [float(j) for j, v in enumerate(vals) if v != 0.0 or math.isnan(v)]
    rows = [[pattern[(i * 7 + j * 3) % len(pattern)] for j in range(n)] for i in range(3)]
    if n:
        gi, gj = c.where(A(rows))
        assert (gi.tolist(), gj.tolist()) == _positions(rows)
        ti, tj = c.where(A(rows).T)
        assert (ti.tolist(), tj.tolist()) == _positions([list(col) for col in zip(*rows)])


def test_where_one_argument_every_lane_pattern():
    # random zero / non-zero patterns: every 4-lane mask occurs, rows end mid-vector
    rng = random.Random(11)
    choices = [0.0, -0.0, 1.0, math.nan, -math.inf, 5e-324]
    vals = [rng.choice(choices) for _ in range(4099)]
    (got,) = c.where(A(vals))
    assert got.tolist() == [float(j) for j, v in enumerate(vals) if v != 0.0 or math.isnan(v)]
    rows = [vals[i * 1001 : (i + 1) * 1001] for i in range(4)]
    gi, gj = c.where(A(rows))
    assert (gi.tolist(), gj.tolist()) == _positions(rows)


PAIRED = VALUES[:90]
OTHER = [VALUES[(i * 37 + 11) % len(VALUES)] for i in range(len(PAIRED))]
OTHER[:12] = [0.0, -0.0, -0.0, 0.0, math.nan, 1.0, math.inf, -math.inf, 0.5, -0.5, 2.5, SNAN]


@pytest.mark.parametrize(
    "name",
    ["add", "subtract", "multiply", "divide", "maximum", "minimum", "greater", "less", "greater_equal",
     "less_equal", "equal", "not_equal", "logical_and", "logical_or", "logical_xor", "isclose"],
)
def test_binary_contiguous_and_strided_bits_agree(name):
    f = getattr(c, name)
    want = [bits(v) for v in f(A(PAIRED), A(OTHER)).tolist()]
    got = f(A([PAIRED, PAIRED]).T, A([OTHER, OTHER]).T).tolist()  # strided element loop
    assert [bits(r[0]) for r in got] == want and [bits(r[1]) for r in got] == want
    # one operand a single element
    want = [bits(v) for v in f(A(PAIRED), A([-0.0])).tolist()]
    assert [bits(r[0]) for r in f(A([PAIRED, PAIRED]).T, A([-0.0])).tolist()] == want


@pytest.mark.parametrize("name", ["abs", "square", "reciprocal", "sign", "deg2rad", "rad2deg"])
def test_unary_contiguous_and_strided_bits_agree(name):
    f = getattr(c, name)
    want = [bits(v) for v in f(A(PAIRED)).tolist()]
    got = f(A([PAIRED, PAIRED]).T).tolist()
    assert [bits(r[0]) for r in got] == want and [bits(r[1]) for r in got] == want


def test_sequential_selects_bits():
    def max_num(a, b):
        if math.isnan(a):
            return b
        if math.isnan(b) or a > b:
            return a
        if a == b:
            return a if math.copysign(1.0, a) > 0 else b
        return b

    def min_num(a, b):
        if math.isnan(a):
            return b
        if math.isnan(b) or a < b:
            return a
        if a == b:
            return a if math.copysign(1.0, a) < 0 else b
        return b

    for lo, hi in [(-0.5, 0.5), (-0.0, 0.0), (0.0, -0.0), (math.nan, 1.0), (-1.0, math.nan)]:
        got = [bits(v) for v in c.clip(A(PAIRED), lo, hi).tolist()]
        assert got == [bits(min_num(max_num(x, lo), hi)) for x in PAIRED]
    got = [bits(v) for v in c.heaviside(A(PAIRED), -0.0).tolist()]
    assert got == [bits(1.0 if x > 0 else 0.0 if x < 0 else -0.0) for x in PAIRED]
    assert (A(PAIRED) < -0.0).tolist() == [1.0 if x < 0 else 0.0 for x in PAIRED]
    assert (A(PAIRED) == 0.5).tolist() == [1.0 if abs(x - 0.5) < 1e-12 else 0.0 for x in PAIRED]
