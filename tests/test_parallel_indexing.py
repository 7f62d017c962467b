"""Gathers, scatters and masks on the pool: the results and errors of one thread.

Each group runs in child processes capped at 1, 3 and 8 threads, on sizes
around the point where the work goes to the pool (16384 positions) and well
above it (pieces of 4096 positions and more, cut at multiples of 64). Every
result is checked in the child, bit for bit, against a plain Python rendering
of the rule (positions truncated toward zero and saturated, negatives counted
from the end once, repeats written in index order), every error by its type
and text, and the results' bytes and shapes and the errors are compared
across the thread counts.
"""

import os

import pytest
from conftest import run_python

PRELUDE = r"""
import hashlib, math, random, struct, sys
import trevask._core as c
sys.path.insert(0, TESTS)
from conftest import same

rng = random.Random(11)
out = []
SIZES = (16384, 16385, 40001, 200007)
# the ends of 200003 positions, the middle, and the edge of a least piece
EDGES = (0, 4095, 4096, 100001, 200002)


def emit(name, r, expected=None):
    if r is None:
        out.append(name + " None")
        return
    flat = c.flatten(r).tolist()
    if expected is not None:
        assert same(r.tolist(), expected, bits=True), name
    h = hashlib.sha256(repr(r.shape).encode() + struct.pack("<%dd" % len(flat), *flat))
    out.append(name + " " + h.hexdigest())


def refused(name, f, exc, text):
    try:
        f()
    except exc as e:
        assert str(e) == text, (name, str(e))
        out.append("%s %s: %s" % (name, type(e).__name__, e))
    else:
        raise AssertionError(name + " raised nothing")


def sat_i64(x):
    if x != x:
        return 0
    if x >= 2.0 ** 63:
        return 2 ** 63 - 1
    if x < -2.0 ** 63:
        return -2 ** 63
    return int(x)


def sat_u64(x):
    if not x > 0:
        return 0
    return 2 ** 64 - 1 if x >= 2.0 ** 64 else int(x)


def positions(m, lo, hi):
    # whole numbers in [lo, hi), fractions, NaN, infinities and huge values
    odd = [math.nan, math.inf, -math.inf, 1e300, -1e300, 0.5, -0.5, -0.0]
    v = []
    for _ in range(m):
        t = rng.random()
        v.append(rng.choice(odd) if t < 0.02 else rng.randrange(lo, hi) + (0.7 if t < 0.1 else 0.0))
    return v


def values(n):
    special = [math.nan, -math.nan, -0.0, math.inf, 5e-324]
    return [rng.choice(special) if rng.random() < 0.05 else rng.uniform(-9.0, 9.0) for _ in range(n)]


def divisor(n):
    return next((d for d in range(3, 1000) if n % d == 0), 2)


def transposed(v, rows):
    # an array whose row-major order is v, stored transposed
    cols = len(v) // rows
    t = [v[i * cols + j] for j in range(cols) for i in range(rows)]
    return c.reshape(c.array(t), [cols, rows]).T
"""

GROUPS = {
    "take": r"""
for n in SIZES:
    src = values(n)
    a = c.array(src)
    for m in (n, 1000):
        idx = positions(m, -n - 9, n + 9)
        want = [src[u] if u < n else 0.0 for u in map(sat_u64, idx)]
        emit("flat %d %d" % (n, m), a.take(c.array(idx), None), want)
    rows = divisor(n)
    idx = positions(n, -5, n + 5)
    want = [src[u] if u < n else 0.0 for u in map(sat_u64, idx)]
    # a transposed source: through a row-major copy, and position by position
    emit("flat T %d" % n, transposed(src, rows).take(c.array(idx), None), want)
    few = idx[:n // 9]
    emit("flat T few %d" % n, transposed(src, rows).take(c.array(few), None), want[:n // 9])
    # a transposed index array
    emit("flat Tidx %d" % n, a.take(transposed(idx, rows), None), want)

def along(src, shape, axis, idx):
    outer = 1
    for d in shape[:axis]:
        outer *= d
    L = shape[axis]
    inner = len(src) // (outer * L)
    ps = []
    for x in idx:
        p = sat_i64(x)
        if p < 0:
            p += L
        ps.append(L - 1 if p < 0 or p >= L else p)
    return [src[(o * L + p) * inner + i] for o in range(outer) for p in ps for i in range(inner)]

for shape, axis, m in [([40001], 0, 40001), ([3, 20011], 1, 20011), ([211, 199], 0, 2000),
                       ([211, 199], 1, 300), ([5, 7, 150], 1, 400), ([9000, 5], -1, 8)]:
    n = 1
    for d in shape:
        n *= d
    src = values(n)
    a = c.reshape(c.array(src), shape)
    L = shape[axis]
    idx = positions(m, -L - 3, L + 3)
    k = axis % len(shape)
    r = a.take(c.array(idx), axis)
    assert list(r.shape) == shape[:k] + [m] + shape[k + 1:]
    emit("axis %s %d" % (shape, axis), c.flatten(r), along(src, shape, k, idx))
    if len(shape) == 2:
        t = c.reshape(c.array(src), shape[::-1]).T
        emit("axis T %s %d" % (shape, axis), c.flatten(t.take(c.array(idx), axis)),
             along(c.flatten(t).tolist(), shape, k, idx))
refused("axis empty", lambda: c.zeros((40000, 0)).take(c.zeros(3), 1), IndexError, "Index out of bounds")
""",
    "put": r"""
def put_ref(dst, idx, vals):
    size, cur = len(dst), 0
    for x in idx:
        p = sat_i64(x)
        if p < 0:
            p += size
        if 0 <= p < size:
            dst[p] = vals[cur]
        cur = (cur + 1) % len(vals)
    return dst

for n in (7, 1000, 40001, 200003):
    for m, nv in ((16384, 16384), (16385, 5), (200003, 200003), (100000, 99991)):
        start = values(n)
        idx = positions(m, -n - 9, n + 9)
        # repeats across pieces, near and far: the later index wins
        for j in range(0, m - 4096, 4099):
            idx[j + 4096] = idx[j]
        for j in range(50):
            idx[m - 1 - j] = idx[j]
        vals = values(nv)
        a = c.array(start)
        assert a.put(c.array(idx), c.array(vals)) is None
        emit("put %d %d %d" % (n, m, nv), a, put_ref(list(start), idx, vals))
# sorted positions (each piece writes its own range), sorted with repeats
# (equal positions at the ends of neighbouring pieces), descending, and runs
# of positions that interleave
n = 200003
for name, idx in [("sorted", [float(j) for j in range(0, n, 2)]),
                  ("repeats", [float(j // 3) for j in range(n)]),
                  ("descending", [float(n - 1 - j) for j in range(0, n, 3)]),
                  ("interleaved", [float((j % 4096) * 48 + j // 4096) for j in range(n - 3)])]:
    start, vals = values(n), values(len(idx) - 7)
    a = c.array(start)
    a.put(c.array(idx), c.array(vals))
    emit("put " + name, a, put_ref(list(start), idx, vals))
# one position written from every piece: the last index's value stays
a = c.zeros(10)
vals = values(100000)
a.put(c.full(100000, 3.0), c.array(vals))
emit("put same", a, [0.0] * 3 + [vals[-1]] + [0.0] * 6)
# transposed index and value arrays are read in row-major order
start, idx, vals = values(40001), positions(40001, -40001, 40001), values(40001)
a = c.array(start)
a.put(transposed(idx, 13), transposed(vals, 13))
emit("put T", a, put_ref(list(start), idx, vals))
# no values: refused when any position lands, whichever piece holds it;
# nothing is written
for at in EDGES + (None,):
    idx = [float(200003 + j % 50) for j in range(200003)]
    if at is not None:
        idx[at] = -3.0
    a = c.ones(200003)
    if at is None:
        emit("put empty", a.put(c.array(idx), c.zeros(0)))
    else:
        refused("put empty %d" % at, lambda: a.put(c.array(idx), c.zeros(0)), ValueError,
                "put requires non-empty values")
    assert a.tolist() == [1.0] * 200003
t = c.reshape(c.ones(200004), [2, 100002]).T
refused("put T target", lambda: t.put(c.zeros(40000), c.zeros(0)), ValueError, "put requires contiguous array")
""",
    "multi": r"""
R, C = 401, 503
src = values(R * C)
a = c.reshape(c.array(src), [R, C])
for m in (16384, 16385, 200003):
    ri, ci = positions(m, -R, R), positions(m, -C, C)
    ri = [x if x == x and abs(x) < R else 0.0 for x in ri]
    ci = [x if x == x and abs(x) < C else 1.0 for x in ci]
    pr = [p + R if p < 0 else p for p in map(sat_i64, ri)]
    pc = [p + C if p < 0 else p for p in map(sat_i64, ci)]
    want = [src[p * C + q] for p, q in zip(pr, pc)]
    emit("zipped %d" % m, c.getitem_multi(a, (c.array(ri), c.array(ci)), [R, C]), want)
    emit("zipped lists %d" % m, c.getitem_multi(a, ([int(x) for x in ri], [int(x) for x in ci]), [R, C]), want)
    # a bad position in one piece, or two in different pieces: always the
    # same error, nothing returned
    for bad in ((0,), (m // 2,), (m - 1,), (4096, m - 1)):
        rb = list(ri)
        for j in bad:
            rb[j] = float(R + j % 3)
        refused("zipped bad %d %s" % (m, bad), lambda: c.getitem_multi(a, (c.array(rb), c.array(ci)), [R, C]),
                IndexError, "Index out of bounds")
        cb = list(ci)
        cb[bad[0]] = -C - 1.0
        refused("zipped bad col %d %s" % (m, bad), lambda: c.getitem_multi(a, (c.array(ri), c.array(cb)), [R, C]),
                IndexError, "Index out of bounds")
n = 200003
v1 = values(n)
a1 = c.array(v1)
idx = positions(n, -n, n)
idx = [x if x == x and abs(x) < n else 2.0 for x in idx]
want = [v1[p + n if p < 0 else p] for p in map(sat_i64, idx)]
emit("index array", c.getitem_multi(a1, (c.array(idx),), [n]), want)
emit("index array T", c.getitem_multi(a1, (transposed(idx[:n - 3], 10),), [n]), want[:n - 3])
for at in EDGES:
    bad = list(idx)
    bad[at] = float(n)
    refused("index array bad %d" % at, lambda: c.getitem_multi(a1, (c.array(bad),), [n]), IndexError,
            "Index out of bounds")
# outer selections: rows by a list, rows and columns by lists
rows = [rng.randrange(-R, R) for _ in range(300)]
cols = [rng.randrange(-C, C) for _ in range(200)]
pr = [p + R if p < 0 else p for p in rows]
pc = [p + C if p < 0 else p for p in cols]
emit("outer rows", c.flatten(c.getitem_multi(a, (rows,), [R, C])), [src[p * C + q] for p in pr for q in range(C)])
emit("outer both", c.flatten(c.getitem_multi(a, (rows, cols), [R, C])), [src[p * C + q] for p in pr for q in pc])
emit("outer T", c.flatten(c.getitem_multi(a.T, (cols, rows), [C, R])), [src[q * C + p] for p in pc for q in pr])
emit("outer slice", c.flatten(c.getitem_multi(a, (slice(None, None, -1), cols), [R, C])),
     [src[p * C + q] for p in range(R - 1, -1, -1) for q in pc])
refused("outer bad", lambda: c.getitem_multi(a, (rows, cols + [C]), [R, C]), IndexError, "Index out of bounds")
""",
    "setitem": r"""
def set_ref(dst, shape, lists, v):
    size = len(dst)
    w = [1] * len(shape)
    for k in range(len(shape) - 2, -1, -1):
        w[k] = w[k + 1] * shape[k + 1]
    def walk(k, o):
        if k == len(lists):
            if 0 <= o < size:
                dst[o] = v
            return
        for p in lists[k]:
            walk(k + 1, o + p * w[k])
    walk(0, 0)
    return dst

def plus(ps, L):
    return [p + L if p < 0 else p for p in ps]

for n in (16384, 16385, 200003):
    start = values(n)
    idx = positions(n, -n - 9, n + 9)
    a = c.array(start)
    c.setitem_multi(a, (c.array(idx),), [n], 2.5)
    emit("one list %d" % n, a, set_ref(list(start), [n], [plus(map(sat_i64, idx), n)], 2.5))
R, C = 601, 499
start = values(R * C)
# positions past their axis land by their flat position
rows = [rng.randrange(-R - 3, R + 3) for _ in range(600)]
cols = [rng.randrange(-C - 3, 2 * C) for _ in range(500)]
cols[7] = cols[400]
for key, lists in [((rows, cols), [plus(rows, R), plus(cols, C)]),
                   ((3, cols * 70), [[3], plus(cols * 70, C)]),
                   ((rows * 3, 4), [plus(rows * 3, R), [4]]),
                   ((slice(None, None, -1), cols), [list(range(R - 1, -1, -1)), plus(cols, C)])]:
    a = c.reshape(c.array(start), [R, C])
    c.setitem_multi(a, key, [R, C], -1.0)
    emit("two axes %d" % len(lists[0]), c.flatten(a), set_ref(list(start), [R, C], lists, -1.0))
a = c.reshape(c.array(start), [C, R]).T
before = c.flatten(a).tolist()
c.setitem_multi(a, (rows, cols), [R, C], 7.0)
emit("transposed", c.flatten(a), set_ref(before, [R, C], [plus(rows, R), plus(cols, C)], 7.0))
""",
    "masks": r"""
for n in SIZES:
    src = values(n)
    a = c.array(src)
    for k in (n, n - 5000, n + 77):
        mask = [rng.choice([0.0, -0.0, 1.0, math.nan, 2.5, 0.0]) for _ in range(k)]
        want = [src[j] for j in range(min(n, k)) if mask[j] != 0.0]
        emit("array mask %d %d" % (n, k), a[c.array(mask)], want)
        emit("extract %d %d" % (n, k), c.extract(c.array(mask), a), want)
        bools = [x != 0.0 for x in mask]
        emit("list mask %d %d" % (n, k), a[bools], want)
    rows = divisor(n)
    t = transposed(src, rows)
    mask = [rng.random() < 0.3 for _ in range(n)]
    emit("T mask %d" % n, t[mask], [src[j] for j in range(n) if mask[j]])
    emit("T array mask %d" % n, t[c.array([float(b) for b in mask])], [src[j] for j in range(n) if mask[j]])
    emit("T extract %d" % n, c.extract(transposed([float(b) for b in mask], rows), t),
         [src[j] for j in range(n) if mask[j]])
    # every element, none, and the array as its own mask
    emit("all %d" % n, a[[True] * n], src)
    emit("none %d" % n, a[c.zeros(n)], [])
    emit("self %d" % n, a[a], [x for x in src if x != 0.0])
    conds = [[rng.choice([0.0, 1.0, math.nan, -0.0]) for _ in range(k)] for k in (n, n - 100, n)]
    choices = [values(k) for k in (n, n, n - 4000)]
    want = []
    for j in range(n):
        x = -1.5
        for cd, ch in zip(conds, choices):
            if j < len(cd) and j < len(ch) and cd[j] != 0.0:
                x = ch[j]
        want.append(x)
    emit("select %d" % n, c.select_zq([c.array(x) for x in conds], [c.array(x) for x in choices], -1.5), want)
""",
    "borrows": r"""
n = 200007
src = [float((j * 7919) % n) for j in range(n)]
v = c.array(src)
# the array read twice at once: as the source and as the positions or mask
emit("take self", v.take(v, None), [src[int(x)] for x in src])
emit("getitem self", c.getitem_multi(v, (v,), [n]), [src[int(x)] for x in src])
emit("mask self", v[v], [x for x in src if x != 0.0])
emit("extract self", c.extract(v, v), [x for x in src if x != 0.0])
big = c.array([float(j % 1000) for j in range(n)])
refused("put self", lambda: v.put(v, big), RuntimeError, "Already mutably borrowed")
refused("put self values", lambda: v.put(big, v), RuntimeError, "Already mutably borrowed")

# while the array is being written (fill holds it while converting its value)
def during_write(a, calls):
    class Hook:
        def __float__(self):
            for name, f, exc, text in calls:
                refused(name, f, exc, text)
            return 1.0
    a.fill(Hook())

during_write(v, [
    ("take", lambda: v.take(big, None), RuntimeError, "Already mutably borrowed"),
    ("take as positions", lambda: big.take(v, None), RuntimeError, "Already mutably borrowed"),
    ("getitem", lambda: c.getitem_multi(v, (big,), [n]), RuntimeError, "Already mutably borrowed"),
    ("getitem key", lambda: c.getitem_multi(big, (v,), [n]), RuntimeError, "Already mutably borrowed"),
    ("mask", lambda: big[v], RuntimeError, "Already mutably borrowed"),
    ("extract", lambda: c.extract(big, v), RuntimeError, "Already mutably borrowed"),
    ("put", lambda: v.put(big, big), RuntimeError, "Already borrowed"),
    ("setitem", lambda: c.setitem_multi(v, (big,), [n], 2.0), RuntimeError, "Already borrowed"),
])
emit("after", v, [1.0] * n)
""",
}


def run_child(code, threads):
    return run_python(code, threads, timeout=600).splitlines()


@pytest.mark.parametrize("group", sorted(GROUPS))
def test_same_results_for_every_thread_count(group):
    # the child takes conftest's `same` from this folder
    code = f"TESTS = {os.path.dirname(os.path.abspath(__file__))!r}\n" + PRELUDE + GROUPS[group] + "\nprint('\\n'.join(out))\n"
    one = run_child(code, "1")
    assert one
    for threads in ("3", "8"):
        assert run_child(code, threads) == one, f"{threads} threads"

