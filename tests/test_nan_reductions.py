"""Where two NaNs meet in a sum or a product, the earlier one passes on.

Every sum, mean, variance, weighted average, norm, matrix-vector and small
matrix product, covariance, trapezoid and polynomial value here is computed in
one fixed order, and wherever two values that can both be NaN meet in an
addition or a multiplication, the earlier operand's NaN (sign and payload,
made quiet) is the one that passes on: the accumulator's against a term, the
left half's against the right in a pairwise sum, the first factor's in a
product. So the bits depend neither on the vector level (TREVASK_SIMD) nor on
the layout.

The expected values are those orders written out in Python over a model of
IEEE arithmetic with that rule (inputs finite or NaN, so no operation makes a
NaN of its own); `make test-simd` runs them at every level. Child processes at
each level, on inputs with infinities too, must also agree bit for bit.
"""
import functools
import math
import operator
import random

import pytest

import trevask._core as c
from conftest import bits, first_difference, from_bits, left_nan_first, run_python, same

A = c.array


# NaNs of both signs and several payloads, quiet and signaling
NANS = [from_bits(w) for w in (0x7FF8000000000001, 0xFFF8000000000002, 0x7FF80000DEAD0000, 0xFFF00000000BEEF0,
                         0x7FF4000000000003, 0x7FF8000000000000, 0xFFF8000000000000)]
P, Q = NANS[0], NANS[1]


# ---------------------------------------------------------------------------
# IEEE arithmetic with the rule: a NaN operand passes on, made quiet, the
# first operand's when both are NaN.

def quiet(x):
    return from_bits(bits(x) | 1 << 51)


add = functools.partial(left_nan_first, operator.add)
sub = functools.partial(left_nan_first, operator.sub)
mul = functools.partial(left_nan_first, operator.mul)
div = functools.partial(left_nan_first, operator.truediv)


def sqrt(a):
    return quiet(a) if a != a else math.sqrt(a)


def magnitude(a):
    return from_bits(bits(a) & ~(1 << 63))


def ascending(terms, start):
    s = start
    for t in terms:
        s = add(s, t)
    return s


def pairwise(v):
    """The pairwise order of sums and means: runs above 2048 elements halved
    (the first half a multiple of 16), the halves joined left first; shorter
    runs into sixteen accumulators from +0.0 folded as
    ((a0+a4)+(a8+a12)) + ((a1+a5)+(a9+a13)) + ..., then the tail in order."""
    n = len(v)
    if n > 2048:
        h = (n // 2) & ~15
        return add(pairwise(v[:h]), pairwise(v[h:]))
    acc = [0.0] * 16
    full = n - n % 16
    for i in range(full):
        acc[i % 16] = add(acc[i % 16], v[i])
    t = [add(add(acc[l], acc[4 + l]), add(acc[8 + l], acc[12 + l])) for l in range(4)]
    r = add(add(t[0], t[1]), add(t[2], t[3]))
    for i in range(full, n):
        r = add(r, v[i])
    return r


def square_dev(x, m):
    d = sub(x, m)
    return mul(d, d)


def fold(v, step, start):
    s = start
    for x in v:
        s = step(s, x)
    return s


def running(v, step, start):
    out, s = [], start
    for x in v:
        s = step(s, x)
        out.append(s)
    return out


# ---------------------------------------------------------------------------
# Inputs

def values(rng, n, density):
    """n finite values of both signs, each a NaN of NANS with the given chance."""
    return [rng.choice(NANS) if rng.random() < density else rng.uniform(-100.0, 100.0) for _ in range(n)]


def nested(flat, shape):
    if len(shape) == 1:
        return list(flat)
    step = len(flat) // shape[0]
    return [nested(flat[i * step:(i + 1) * step], shape[1:]) for i in range(shape[0])]


def lanes(flat, shape, axis):
    """The lanes along `axis` of the row-major values `flat` of `shape`, in
    row-major order of the other axes."""
    n, s = shape[axis], math.prod(shape[axis + 1:])
    return [[flat[(o * n + j) * s + i] for j in range(n)] for o in range(math.prod(shape[:axis])) for i in range(s)]


def transposed(rows):
    return [list(col) for col in zip(*rows)]


def flat_of(x):
    return x.ravel().tolist()


LENGTHS = [1, 7, 16, 17, 33, 101, 1000, 2049, 5003]


# ---------------------------------------------------------------------------
# Reductions

@pytest.mark.parametrize("n", LENGTHS)
@pytest.mark.parametrize("density", [0.02, 0.3, 1.0])
def test_whole_array_sums_means_and_variances(n, density):
    rng = random.Random(n * 7 + int(density * 100))
    v = values(rng, n, density)
    x = A(v)
    total = pairwise(v)
    m = div(total, float(n))
    var = div(pairwise([square_dev(e, m) for e in v]), float(n))
    same(c.sum(x), total, bits=True)
    same(x.sum(), total, bits=True)
    same(c.mean(x), m, bits=True)
    same(c.var(x), var, bits=True)
    same(c.std(x), sqrt(var), bits=True)
    # products and running sums fold from the left
    same(x.prod(), fold(v, mul, 1.0), bits=True)
    same(x.cumsum(), running(v, add, 0.0), bits=True)
    same(x.cumprod(), running(v, mul, 1.0), bits=True)


def test_reported_sum():
    # P and Q meet in the fold of the sixteen accumulators: a0 (P) + a1 (Q)
    same(c.sum(A([P, Q] * 8)), quiet(P), bits=True)
    same(c.sum(A([Q, P] * 8)), quiet(Q), bits=True)


def test_pooled_tree_joins_left_first():
    # halves summed on the pool and joined in the tree's order
    n = 300007
    v = [1.0] * n
    v[5] = Q            # left half
    v[n - 3] = P        # right half
    x = A(v)
    same(c.sum(x), quiet(Q), bits=True)
    same(c.sum(c.reshape(x, (n, 1)), 0), [quiet(Q)], bits=True)


SHAPES = [(7, 5), (16, 3), (3, 16), (101, 4), (4, 101), (3, 1000), (1000, 3), (40, 130), (260, 150), (2100, 3),
          (5, 7, 9)]


@pytest.mark.parametrize("shape", SHAPES)
@pytest.mark.parametrize("density", [0.05, 0.5])
def test_along_each_axis(shape, density):
    rng = random.Random(math.prod(shape) + int(density * 10))
    v = values(rng, math.prod(shape), density)
    layouts = [("C", A(nested(v, shape)))]
    if len(shape) == 2:
        # the same logical values, the array column-major: read across
        t = transposed(nested(v, shape))
        layouts.append(("T", A(t).T))
        # a whole-array sum takes the memory's order
        same(c.sum(A(t).T), pairwise([e for row in t for e in row]), bits=True)
    for lay, x in layouts:
        for axis in range(len(shape)):
            k = shape[axis]
            ls = lanes(v, shape, axis)
            sums = [pairwise(lane) for lane in ls]
            means = [div(s, float(k)) for s in sums]
            var = [div(fold(lane, lambda a, e, m=m: add(a, square_dev(e, m)), 0.0), float(k))
                   for lane, m in zip(ls, means)]
            want = {"sum": sums, "mean": means, "var": var, "std": [sqrt(e) for e in var],
                    "prod": [fold(lane, mul, 1.0) for lane in ls]}
            got = {"sum": c.sum(x, axis), "mean": c.mean(x, axis), "var": c.var(x, axis), "std": c.std(x, axis),
                   "prod": x.prod(axis)}
            for name in want:
                d = first_difference(flat_of(got[name]), want[name], bits=True)
                assert d is None, f"{name} {lay} axis={axis}: {d}"
            # running sums and products keep the shape: compared lane by lane
            for name, step, start in (("cumsum", add, 0.0), ("cumprod", mul, 1.0)):
                got_lanes = lanes(flat_of(getattr(x, name)(axis)), shape, axis)
                d = first_difference(got_lanes, [running(lane, step, start) for lane in ls], bits=True)
                assert d is None, f"{name} {lay} axis={axis}: {d}"


# ---------------------------------------------------------------------------
# Statistics

@pytest.mark.parametrize("shape", [(7,), (101,), (1000,), (9, 13), (13, 9), (3, 1000), (1000, 3), (4, 5, 6)])
def test_average(shape):
    rng = random.Random(math.prod(shape))
    n = math.prod(shape)
    v, w = values(rng, n, 0.2), values(rng, n, 0.2)
    x = A(nested(v, shape))
    # whole array: the plain and weighted sums ascending from -0.0, the value first
    same(c.average(x), div(ascending(v, -0.0), float(n)), bits=True)
    den = ascending(w, -0.0)
    same(c.average(x, weights=A(w), returned=True),
         [div(ascending([mul(a, b) for a, b in zip(v, w)], -0.0), den), den], bits=True)
    for axis in range(len(shape)):
        k = shape[axis]
        wk = values(rng, k, 0.3)
        wk[0] = 1.0
        den = ascending(wk, -0.0)
        ls = lanes(v, shape, axis)
        same(flat_of(c.average(x, axis)), [div(ascending(lane, -0.0), float(k)) for lane in ls], bits=True)
        same(flat_of(c.average(x, axis, A(wk))),
             [div(ascending([mul(a, b) for a, b in zip(lane, wk)], -0.0), den) for lane in ls], bits=True)


def covariance(vs):
    """Rows of vs are the variables: entry (r, c), r <= c, is f times the sum
    from 0.0 of cr * cc in observation order (the earlier variable's value
    first), mirrored; each variable centred on its mean (a sum from 0.0)."""
    k, n = len(vs), len(vs[0])
    means = [div(ascending(row, 0.0), float(n)) for row in vs]
    cen = [[sub(e, m) for e in row] for row, m in zip(vs, means)]
    f = 1.0 / (n - 1.0)
    out = [[0.0] * k for _ in range(k)]
    for r in range(k):
        for col in range(r, k):
            out[r][col] = out[col][r] = mul(f, ascending([mul(a, b) for a, b in zip(cen[r], cen[col])], 0.0))
    return out


@pytest.mark.parametrize("k, n", [(1, 9), (3, 40), (5, 700), (8, 30), (9, 17), (17, 50)])
def test_cov_and_corrcoef(k, n):
    rng = random.Random(k * 1000 + n)
    vs = [values(rng, n, 0.05) for _ in range(k)]
    if k > 2:
        vs[2] = values(rng, n, 0.0)  # a variable without NaN
    want = covariance(vs)
    same(c.cov(A(vs)), want, bits=True)
    same(c.cov(A(transposed(vs)), False), want, bits=True)
    d = [sqrt(want[i][i]) for i in range(k)]
    corr = [[0.0 if mul(d[r], d[j]) == 0.0 else div(want[r][j], mul(d[r], d[j])) for j in range(k)] for r in range(k)]
    same(c.corrcoef_zq(A(vs)), corr, bits=True)


@pytest.mark.parametrize("n", [2, 3, 7, 600, 1500])
@pytest.mark.parametrize("dx", [1.0, 0.25, Q])
def test_trapz(n, dx):
    rng = random.Random(n)
    v = values(rng, n, 0.2)
    v[1] = P
    terms = [mul(mul(add(v[i - 1], v[i]), 0.5), dx) for i in range(1, n)]
    same(c.trapz(A(v), dx), ascending(terms, 0.0), bits=True)


# ---------------------------------------------------------------------------
# Linear algebra

@pytest.mark.parametrize("n", [1, 7, 16, 101, 1000])
def test_vector_norms_trace_and_dot(n):
    rng = random.Random(n + 5)
    v, w = values(rng, n, 0.2), values(rng, n, 0.2)
    x = A(v)
    same(c.linalg.norm(x, 1.0), ascending([magnitude(e) for e in v], -0.0), bits=True)
    same(c.linalg.norm(x), sqrt(ascending([mul(e, e) for e in v], -0.0)), bits=True)
    dot = ascending([mul(a, b) for a, b in zip(v, w)], -0.0)
    for got in (c.linalg.dot(x, A(w)), c.linalg.vdot(x, A(w)), c.linalg.inner(x, A(w))):
        same(got, dot, bits=True)
    side = math.isqrt(n)
    sq = nested(v[:side * side], (side, side))
    diagonal = ascending([sq[i][i] for i in range(side)], 0.0)
    same(A(sq).trace(), diagonal, bits=True)
    same(A(transposed(sq)).T.trace(), diagonal, bits=True)


def diagonal_of(flat, shape, offset, axis1, axis2):
    """The diagonal ndarray.trace adds, in its order: element u at index
    u + max(0, -offset) on axis1 and u + max(0, offset) on axis2 (only the
    first when the axes are one), 0 on every other axis."""
    out = []
    for u in range(max(0, min(shape[axis1], shape[axis2]) - abs(offset))):
        index = [0] * len(shape)
        index[axis1] = u + max(0, -offset)
        if axis2 != axis1:
            index[axis2] = u + max(0, offset)
        out.append(flat[sum(i * math.prod(shape[k + 1:]) for k, i in enumerate(index))])
    return out


def with_nans(shape, nans):
    v = [k + 0.5 for k in range(math.prod(shape))]
    for at, nan in nans.items():
        v[at] = nan
    return v


S = NANS[4]  # signaling: made quiet, sign and payload kept
# (shape, values in row-major order, offset, axis1, axis2, stored column-major)
TRACES = [
    ((2, 2), with_nans((2, 2), {0: P, 3: Q}), 0, 0, 1, False),
    ((2, 2), with_nans((2, 2), {0: Q, 3: P}), 0, 0, 1, False),
    ((2, 2), with_nans((2, 2), {0: Q, 3: P}), 0, 0, 1, True),
    ((3, 3), with_nans((3, 3), {4: S, 8: P}), 0, 0, 1, True),
    ((3, 4), with_nans((3, 4), {0: P, 1: Q, 6: P}), 1, 0, 1, False),  # (0, 1), (1, 2)
    ((3, 4), with_nans((3, 4), {4: NANS[2], 9: Q, 0: P}), 1, 1, 0, False),  # axes swapped: (1, 0), (2, 1)
    ((4, 4), with_nans((4, 4), {9: NANS[3], 14: P, 0: Q}), -1, 0, 1, True),  # (1, 0), (2, 1), (3, 2)
    ((2, 2), with_nans((2, 2), {0: NANS[1], 2: P, 3: Q}), 0, 0, 0, False),  # one axis: (0, 0), (1, 0)
    ((2, 3, 3), with_nans((2, 3, 3), {4: NANS[1], 8: P, 9: Q}), 0, 1, 2, False),
    ((40, 40), values(random.Random(40), 1600, 0.1), 0, 0, 1, False),
    ((40, 40), values(random.Random(41), 1600, 0.1), -3, 0, 1, True),
    ((2, 2), [-0.0] * 4, 0, 0, 1, False),
]

TRACE_CHILD = """
import struct
import trevask._core as c
f = lambda w: struct.unpack("<d", struct.pack("<Q", w))[0]
for shape, words, offset, axis1, axis2, column_major in CASES:
    v = [f(w) for w in words]
    x = c.reshape(c.array(v), shape[::-1]).T if column_major else c.reshape(c.array(v), shape)
    print(struct.unpack("<Q", struct.pack("<d", x.trace(offset, axis1, axis2)))[0])
"""


@pytest.mark.parametrize("level", [None, "baseline", "avx2", "avx512"])
def test_trace_passes_on_the_earlier_nan(level):
    # ndarray.trace: the diagonal in its order from -0.0 on one accumulator,
    # whatever the layout and the vector level (None: the machine's best)
    cases = []
    for shape, v, offset, axis1, axis2, column_major in TRACES:
        # the words as stored: a column-major 2-D array is the row-major transpose
        stored = [e for row in transposed(nested(v, shape)) for e in row] if column_major else v
        cases.append((shape, bits(stored), offset, axis1, axis2, column_major))
    got = run_python(f"CASES = {cases!r}" + TRACE_CHILD, TREVASK_SIMD=level).split()
    want = [bits(ascending(diagonal_of(v, shape, offset, a1, a2), -0.0)) for shape, v, offset, a1, a2, _ in TRACES]
    assert [int(w) for w in got] == want
    assert want[:4] == [bits(quiet(P)), bits(quiet(Q)), bits(quiet(Q)), bits(quiet(S))]


@pytest.mark.parametrize("shape", [(1, 7), (7, 1), (5, 9), (9, 16), (33, 40), (300, 250)])
def test_matrix_norms(shape):
    rng = random.Random(math.prod(shape) + 1)
    v = values(rng, math.prod(shape), 0.1)
    rows = nested(v, shape)
    for x in (A(rows), A(transposed(rows)).T):
        for axis in (0, 1):
            ls = lanes(v, shape, axis)
            same(c.linalg.norm(x, 1.0, axis), [ascending([magnitude(e) for e in lane], 0.0) for lane in ls], bits=True)
            same(c.linalg.norm(x, 2.0, axis), [sqrt(ascending([mul(e, e) for e in lane], 0.0)) for lane in ls],
                 bits=True)
        # Frobenius: the squares in row-major order
        same(c.linalg.norm(x), sqrt(ascending([mul(e, e) for e in v], -0.0)), bits=True)


def dots(rows, v, vector_first):
    """r_i = +0.0 + sum_j rows[i][j] * v[j] (v[j] * rows[i][j] with vector_first)."""
    return [ascending([mul(b, a) if vector_first else mul(a, b) for a, b in zip(row, v)], 0.0) for row in rows]


def test_reported_matvec():
    m = A([[1.0, P, 1.0, 1.0, 1.0, 1.0, Q]])
    same(c.linalg.matmul(m, c.ones(7)), [quiet(P)], bits=True)


@pytest.mark.parametrize("shape", [(1, 7), (7, 1), (3, 5), (9, 5), (17, 33), (40, 2), (64, 130), (300, 257)])
def test_matrix_vector_in_every_form(shape):
    r, k = shape
    rng = random.Random(r * 31 + k)
    rows = nested(values(rng, r * k, 0.1), shape)
    cols = transposed(rows)
    v, u = values(rng, k, 0.2), values(rng, r, 0.2)
    for m in (A(rows), A(cols).T):  # the matrix, row-major and column-major
        same(c.linalg.matmul(m, A(v)), dots(rows, v, False), bits=True)
        same(c.linalg.dot(m, A(v)), dots(rows, v, False), bits=True)
        same(c.linalg.matmul(A(u), m), dots(cols, u, True), bits=True)
        same(c.linalg.dot(A(u), m), dots(cols, u, True), bits=True)
        # inner with a one-row operand on either side: the first operand's element first
        same(flat_of(c.linalg.inner(m, A([v]))), dots(rows, v, False), bits=True)
        same(flat_of(c.linalg.inner(A([v]), m)), dots(rows, v, True), bits=True)
    for t in (A(cols), A(rows).T):  # its transpose, both ways
        same(c.linalg.matmul(t, A(u)), dots(cols, u, False), bits=True)
        same(c.linalg.matmul(A(v), t), dots(rows, v, True), bits=True)


def product(a_rows, b_rows):
    """C_ij = +0.0 + sum_p a_ip * b_pj, A's element first."""
    return [[ascending([mul(x, y) for x, y in zip(row, col)], 0.0) for col in transposed(b_rows)] for row in a_rows]


@pytest.mark.parametrize("stack, m, k, n", [(2, 9, 5, 19), (3, 17, 23, 7), (2, 8, 40, 33), (1, 1, 7, 1),
                                            (4, 3, 3, 3), (2, 12, 2, 17), (2, 5, 7, 6)])
def test_stacks_of_small_products(stack, m, k, n):
    rng = random.Random(stack * m * k * n)
    a = [nested(values(rng, m * k, 0.1), (m, k)) for _ in range(stack)]
    b = nested(values(rng, k * n, 0.1), (k, n))
    want = [product(ai, b) for ai in a]
    same(c.linalg.matmul(A(a), A(b)), want, bits=True)
    # inner of two matrices (a b^T over the rows of both), and each matrix
    # alone: our own product up to 7 in every dimension
    same(c.linalg.inner(A(a[0]), A(transposed(b))), want[0], bits=True)
    if max(m, k, n) <= 7:
        same(c.linalg.matmul(A(a[0]), A(b)), want[0], bits=True)


@pytest.mark.parametrize("count", [1, 7, 8, 33])
@pytest.mark.parametrize("coeffs", [[P, 1.5, -2.0, Q, 0.5], [1.5, -2.0, 0.5, 3.0, -1.0]])
def test_polyval(count, coeffs):
    rng = random.Random(count)
    xs = [rng.choice(NANS + [2.0, -1.5, 0.5, 1.0]) for _ in range(count)]

    def value(x):
        # +0.0 + c_0 x^4 + ... + c_4, the coefficient first; the powers are exact
        acc = 0.0
        for i, ck in enumerate(coeffs):
            e = len(coeffs) - 1 - i
            acc = add(acc, mul(ck, 1.0 if e == 0 else x if x != x else x ** e))
        return acc

    same(c.polyval_zq(A(coeffs), A(xs)), [value(x) for x in xs], bits=True)


# ---------------------------------------------------------------------------
# Every level, on inputs with infinities and zeros too (so the arithmetic
# also makes NaNs of its own): the same bits.

CHILD = r'''
import hashlib, math, random, struct
import trevask._core as c

A = c.array
f64 = lambda w: struct.unpack("<d", struct.pack("<Q", w))[0]
POOL = [f64(w) for w in (0x7FF8000000000001, 0xFFF8000000000002, 0x7FF80000DEAD0000, 0xFFF00000000BEEF0,
                         0x7FF4000000000003)] + [math.inf, -math.inf, 0.0, -0.0, 1e308, -1e308]
rng = random.Random(5)


def data(n):
    return [rng.choice(POOL) if rng.random() < 0.3 else rng.uniform(-9.0, 9.0) for _ in range(n)]


def image(r):
    if isinstance(r, c.ndarray):
        v = r.ravel().tolist()
        return repr(r.shape) + hashlib.sha256(struct.pack(f"<{len(v)}d", *v)).hexdigest()
    return struct.pack("<d", r).hex() if isinstance(r, float) else repr(r)


out = []
for n in (7, 16, 101, 1000, 5003):
    x, y = A(data(n)), A(data(n))
    out += [c.sum(x), c.mean(x), c.var(x), c.std(x), x.prod(), x.cumsum(), c.average(x), c.average(x, weights=y),
            c.linalg.norm(x), c.linalg.norm(x, 1.0), c.linalg.dot(x, y), c.trapz(x, 0.5)]
for shape in ((7, 5), (101, 4), (40, 130), (2100, 3), (5, 7, 9)):
    x = c.reshape(A(data(math.prod(shape))), shape)
    for v in ((x, x.T) if len(shape) == 2 else (x, c.swapaxes(x, 0, 2))):
        for k in range(len(shape)):
            out += [c.sum(v, k), c.mean(v, k), c.var(v, k), c.std(v, k), v.prod(k), v.cumsum(k), v.cumprod(k),
                    c.average(v, k), c.average(v, k, A(data(v.shape[k])))]
        if len(shape) == 2:
            out += [c.linalg.norm(v, 2.0, 0), c.linalg.norm(v, 1.0, 1), c.linalg.norm(v)]
            if min(shape) < 200:
                out += [c.cov(v), c.cov(v, False), c.corrcoef_zq(v)]
for side in (1, 7, 40):
    x = c.reshape(A(data(side * side)), (side, side))
    out += [x.trace(), x.T.trace()]
for rows, k in ((1, 7), (9, 5), (17, 33), (300, 257)):
    m = c.reshape(A(data(rows * k)), (rows, k))
    v, u = A(data(k)), A(data(rows))
    out += [c.linalg.matmul(m, v), c.linalg.matmul(u, m), c.linalg.matmul(m.T, u), c.linalg.matmul(v, m.T),
            c.linalg.dot(m, v), c.linalg.inner(m, c.reshape(v, (1, k))), c.linalg.inner(c.reshape(v, (1, k)), m)]
for s, m, k, n in ((2, 9, 5, 19), (3, 17, 23, 7), (2, 8, 40, 33)):
    a = c.reshape(A(data(s * m * k)), (s, m, k))
    b = c.reshape(A(data(k * n)), (k, n))
    out += [c.linalg.matmul(a, b), c.linalg.inner(c.reshape(a, (s * m, k)), b.T)]
out += [c.linalg.matmul(c.reshape(A(data(15)), (3, 5)), c.reshape(A(data(35)), (5, 7)))]
out += [c.polyval_zq(A(data(6)), A(data(101)))]
print("\n".join(image(r) for r in out))
'''


def test_every_level_gives_the_same_nan_bits():
    # unset: the machine's best level
    runs = {level: run_python(CHILD, TREVASK_SIMD=level).splitlines() for level in (None, "baseline", "avx2")}
    assert runs[None]
    for level in ("baseline", "avx2"):
        differ = [i for i, (a, b) in enumerate(zip(runs[None], runs[level])) if a != b]
        assert len(runs[level]) == len(runs[None]) and differ == [], f"TREVASK_SIMD={level} differs at {differ[:10]}"
