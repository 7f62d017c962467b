"""Maps on the worker pool give the same bits for every thread count.

The pool's size is read once, at module start (TREVASK_NUM_THREADS), so each
count runs in a child process of its own; the children print a digest of
every result (shape, row-major or not, element bytes) and the digests must
match. Sizes sit on both sides of each grain (16384 for cheap maps, 1024 for
C library calls, 2^17 for bulk copies and fills, 32768 for spaced sequences)
and include odd lengths that split unevenly; sources are row-major, transposed and reversed, with
NaN (both signs), infinities, signed zeros and subnormals among the values.
Two-array functions also run on broadcast, transposed and swapped operands
that are mostly NaNs of both signs and several payloads, with rows of 3 to
5459 elements (not multiples of 4, 8 or 64) split inside and between rows.
Spaced sequences and joins (copies of whole rows, runs or square tiles)
must not depend on the count either.
"""
import json
import math
import random
import struct

import pytest

import trevask._core as c
from conftest import bits, run_python

CHILD = r'''
import hashlib, json, math, random, struct
import trevask._core as c

A = c.ndarray
SPECIAL = [math.nan, -math.nan, math.inf, -math.inf, 0.0, -0.0, 5e-324, -5e-324,
           1e308, -1e308, 0.5, -0.5, 1.0, 2.5, -2.5]


def values(n, seed):
    rng = random.Random(seed)
    return [rng.choice(SPECIAL) if rng.random() < 0.15 else rng.uniform(-3.0, 3.0) for _ in range(n)]


def row_major(a):
    try:
        c.reshape(a, list(a.shape))
        return True
    except ValueError:
        return False


def digest(a):
    if not isinstance(a, A):
        return repr(a)
    vals = c.flatten(a).tolist()
    data = repr((a.shape, row_major(a))).encode() + struct.pack(f"<{len(vals)}d", *vals)
    return hashlib.sha256(data).hexdigest()


def sources(n, seed):
    """row-major, transposed (a gap-free run in another order) and reversed"""
    x = A(values(n, seed))
    rows = next(r for r in (7, 5, 3, 2, 1) if n % r == 0)
    t = c.reshape(A(values(n, seed + 1)), [n // rows, rows]).T
    rev = x.__getitem_slice__(slice(None, None, -1))
    return {"C": x, "T": t, "R": rev}


CHEAP = {
    "a + 1.5": lambda a: a + 1.5, "1.5 - a": lambda a: 1.5 - a, "a * -0.5": lambda a: a * -0.5,
    "a / 3.0": lambda a: a / 3.0, "2.0 / a": lambda a: 2.0 / a, "-a": lambda a: -a,
    "abs(a)": lambda a: abs(a), "a > 0": lambda a: a > 0.0, "a <= 0.5": lambda a: a <= 0.5,
    "a == 0.5": lambda a: a == 0.5, "a != 0.5": lambda a: a != 0.5, "a < -0.0": lambda a: a < -0.0,
    "a >= 1": lambda a: a >= 1.0,
    "clip(a, -1, 1)": lambda a: c.clip(a, -1.0, 1.0), "clip(a, -0.0, 0.0)": lambda a: c.clip(a, -0.0, 0.0),
    "clip(a, nan, 2)": lambda a: c.clip(a, math.nan, 2.0),
    "round(a)": lambda a: c.round(a, None), "round(a, 2)": lambda a: c.round(a, 2),
    "round(a, -1)": lambda a: c.round(a, -1), "heaviside(a, 0.5)": lambda a: c.heaviside(a, 0.5),
    "isnan": c.isnan, "isinf": c.isinf, "isfinite": c.isfinite, "invert": c.invert,
    "bitwise_not": c.bitwise_not, "floor": c.floor, "sqrt": c.sqrt,
}
LIBRARY = {"a ** 2.5": lambda a: a ** 2.5, "sinc": c.sinc, "sin": c.sin}
BINARY = {"add": c.add, "multiply": c.multiply, "divide": c.divide, "power": c.power}

out = {}
for n in (16384, 16385, 40001):
    src = sources(n, n)
    for lay, a in src.items():
        for name, f in CHEAP.items():
            out[f"{name} {n}{lay}"] = digest(f(a))
    b = A(values(n, n + 7))
    for name, f in BINARY.items():
        out[f"{name} {n}"] = digest(f(src["C"], b))
    cond = A(values(n, n + 9))
    out[f"where {n}"] = digest(c.where(cond, src["C"], b))
for n in (1024, 1025, 5001):
    for lay, a in sources(n, n).items():
        for name, f in LIBRARY.items():
            out[f"{name} {n}{lay}"] = digest(f(a))
for n in (131072, 131073, 300001):
    x = A(values(n, n))
    out[f"copy {n}"] = digest(x.copy())
    out[f"full {n}"] = digest(c.full(n, -0.0))
    out[f"ones {n}"] = digest(c.ones(n))

# Two NaNs meet in one operation: the processor passes on one operand's NaN
# (sign and payload), so every element must see its operands in the same
# order whatever piece of the work it falls in.
NANS = [struct.unpack("<d", struct.pack("<Q", w))[0] for w in
        (0x7ff8000000000001, 0xfff8000000000002, 0x7ff80000dead0000, 0xfff00000000beef0,
         0x7ff4000000000003, 0xfffc0000000000ff)]


def nan_values(n, seed):
    rng = random.Random(seed)
    return [rng.choice(NANS) if rng.random() < 0.75 else rng.uniform(-3.0, 3.0) for _ in range(n)]


def matrix(rows, cols, seed):
    return c.reshape(A(nan_values(rows * cols, seed)), [rows, cols])


PAIRS = {"add": c.add, "subtract": c.subtract, "multiply": c.multiply, "divide": c.divide,
         "maximum": c.maximum, "minimum": c.minimum}
NAN_S = NANS[1]
for cols in (3, 67, 1003, 5459):
    for total in (16384, 38000, 50001):
        rows = -(-total // cols)
        x = matrix(rows, cols, total + cols)
        operands = {
            "row": (x, A(nan_values(cols, cols))),  # a row repeated down the rows
            "col": (x, matrix(rows, 1, rows)),  # a column repeated across
            "outer": (matrix(rows, 1, rows + 1), A(nan_values(cols, cols + 1))),
            "T": (matrix(cols, rows, total + 1).T, x),  # transposed against row-major
            "TT": (matrix(cols, rows, total + 1).T, matrix(cols, rows, total + 2).T),
        }
        for lay, (p, q) in operands.items():
            for name, f in PAIRS.items():
                out[f"{name} {rows}x{cols} {lay}"] = digest(f(p, q))
        # three axes, the outer two swapped: runs of unit stride along the last
        s = c.swapaxes(c.reshape(A(nan_values(2 * rows * cols, total)), [2, rows, cols]), 0, 1)
        s2 = c.reshape(A(nan_values(2 * rows * cols, total + 3)), [rows, 2, cols])
        for name, f in PAIRS.items():
            out[f"{name} {rows}x2x{cols} swapped"] = digest(f(s, s2))
        out[f"a + nan {rows}x2x{cols}"] = digest(s + NAN_S)
        out[f"nan - a {rows}x2x{cols}"] = digest(NAN_S - s)
        out[f"a * nan {rows}x2x{cols}"] = digest(s * NAN_S)
# Spaced sequences, filled in pieces above 32768 elements (1024 for logspace
# and geomspace), cut at multiples of 64: two NaNs meet in first + step * i
# when start and stop are NaNs of other payloads.
NAN_A, NAN_B = NANS[0], NANS[3]
for n in (32768, 32769, 32768 + 64 * 5 + 1, 100003):
    out[f"arange {n}"] = digest(c.arange(0.5, 0.5 + 0.1 * n, 0.1))
    out[f"arange down {n}"] = digest(c.arange(1e6, 1e6 - n, -1.0))
    out[f"linspace {n}"] = digest((c.linspace(-1.0, 1.0, n), c.linspace(-1.0, 1.0, n, False)))
    out[f"linspace NaN {n}"] = digest((c.linspace(NAN_A, NAN_B, n), c.linspace(NAN_B, 1.0, n),
                                       c.linspace(0.0, math.inf, n)))
for n in (1024, 1025, 1024 + 64 * 3 + 1, 5001):
    out[f"logspace {n}"] = digest((c.logspace(-1.0, 1.5, n, 3.0), c.logspace(NAN_A, NAN_B, n, 2.0),
                                   c.logspace(0.0, 2.0, n, NAN_B)))
    out[f"geomspace {n}"] = digest((c.geomspace(2.0, 1000.0, n), c.geomspace(1.0, 0.0, n),
                                    c.geomspace(NAN_A, NAN_B, n), c.geomspace(-1.0, 5.0, n)))
# Joins: one job for all pieces above 2^18 elements, in shares of about 2^17
# (bands along the joined axis, or across it where one position holds more)
JOINS = [([(2, 131071), (2, 1)], 1), ([(2, 131070), (2, 1)], 1), ([(600, 500), (600, 3), (600, 437)], 1),
         ([(64, 40, 70), (64, 31, 70)], 1), ([(3, 70, 700), (3, 70, 613)], 2), ([(700, 300), (300, 300)], 0)]
for shapes, axis in JOINS:
    parts = [c.reshape(A(nan_values(math.prod(sh), len(shapes) + i)), list(sh)) for i, sh in enumerate(shapes)]
    out[f"concatenate {shapes} {axis}"] = digest(c.concatenate(parts, axis))
    out[f"concatenate T {shapes} {axis}"] = digest(c.concatenate([p.T for p in parts], len(shapes[0]) - 1 - axis))
m = c.reshape(A(nan_values(300000, 5)), [600, 500])
out["stack (600, 500) axis 2"] = digest(c.stack([m, m, m], 2))
out["column_stack 300 x 1000"] = digest(c.column_stack([A(nan_values(1000, i)) for i in range(300)]))
for n in (16384, 16385, 40001):
    r = A(nan_values(n, n)).__getitem_slice__(slice(None, None, -1))
    y = A(nan_values(n, n + 1))
    x = A(nan_values(n, n + 2))
    for name, f in PAIRS.items():
        out[f"{name} {n} reversed"] = digest(f(r, y))
        out[f"{name} {n}"] = digest(f(x, y))
        out[f"{name} {n} one value"] = digest(f(x, A([NAN_S])))
print(json.dumps(out))
'''


def run_child(threads):
    return json.loads(run_python(CHILD, threads))


def test_every_thread_count_gives_the_same_bits():
    one = run_child(1)
    assert one
    for threads in (3, 8):
        other = run_child(threads)
        assert other.keys() == one.keys()
        differ = [k for k in one if one[k] != other[k]]
        assert differ == [], f"{threads} threads"


@pytest.mark.parametrize("n", [7, 16385, 40001])
def test_where_copies_the_chosen_bits(n):
    # a random condition with NaN (true) and both zeros (false); the picked
    # elements keep their sign and NaN payload
    rng = random.Random(n)
    specials = [math.nan, -math.nan, 0.0, -0.0, math.inf, -math.inf, 1.0, -2.5]
    cond = [rng.choice([0.0, -0.0, 1.0, -1.0, math.nan, 5e-324]) for _ in range(n)]
    x = [rng.choice(specials) for _ in range(n)]
    y = [rng.choice(specials) for _ in range(n)]
    r = c.where(c.ndarray(cond), c.ndarray(x), c.ndarray(y))
    expected = [xv if cv != 0.0 else yv for cv, xv, yv in zip(cond, x, y)]
    assert bits(r.tolist()) == bits(expected)


def test_where_reads_transposed_operands():
    # operands of other layouts are paired by row-major position
    n, m = 150, 301
    rng = random.Random(5)
    cond = [[rng.choice([0.0, -0.0, math.nan, 2.0]) for _ in range(n)] for _ in range(m)]
    x = [[rng.uniform(-1, 1) for _ in range(n)] for _ in range(m)]
    ct, xt = c.ndarray(cond).T, c.ndarray(x).T
    y = c.full((n, m), -0.0)
    r = c.where(ct, xt, y)
    expected = [[x[j][i] if cond[j][i] != 0.0 else -0.0 for j in range(m)] for i in range(n)]
    assert bits(c.flatten(r).tolist()) == bits([v for row in expected for v in row])
