"""Statistics and partitions on the pool: the same bits for every thread count.

Each group runs in child processes capped at 1, 3 and 8 threads on sizes
around the points where the work is split, and the result bytes (and shapes)
are compared. The inputs come from Python's own generator, so they do not
depend on the thread count.
"""

import pytest
from conftest import run_python

PRELUDE = r"""
import hashlib, math, random, struct, sys
import trevask._core as c

rng = random.Random(7)
out = []

def data(n, nan_every=0, zeros=False):
    v = [rng.uniform(-100.0, 100.0) for _ in range(n)]
    if zeros:
        v = [math.copysign(0.0, x) if i % 5 == 0 else x for i, x in enumerate(v)]
    if nan_every:
        v = [math.nan if i % nan_every == 3 else x for i, x in enumerate(v)]
    return v

def arr(v, shape=None):
    a = c.array(v)
    return a if shape is None else c.reshape(a, shape)

def emit(name, r):
    items = r if isinstance(r, tuple) else (r,)
    h = hashlib.sha256()
    for x in items:
        flat = x.flatten().tolist()
        h.update(repr(x.shape).encode())
        h.update(struct.pack("<%dd" % len(flat), *flat))
    out.append(name + " " + h.hexdigest())
"""

GROUPS = {
    # one round: outputs around the grain (32768) and well above it, along
    # the last axis and along a leading axis (pieces split inside a block)
    "diff": r"""
for n in (32768, 32769, 32770, 100003):
    v = data(n)
    r = c.diff(arr(v))
    emit("diff %d" % n, r)
    if n == 100003:
        assert r.tolist() == [v[i + 1] - v[i] for i in range(n - 1)]
m = arr(data(300 * 301), (300, 301))
emit("diff axis 0", c.diff(m, axis=0))
emit("diff rows", c.diff(m))
emit("diff transposed", c.diff(m.T, axis=1))
t = arr(data(4 * 150 * 200), (4, 150, 200))
emit("diff middle axis", c.diff(t, axis=1))
# several rounds: fused chunks (grain 32768 / rounds), row by row above 32
# rounds, and rounds along a leading axis
for n in (10925, 10926, 50000):
    emit("diff n=3 %d" % n, c.diff(arr(data(n)), n=3))
emit("diff n=5 rows", c.diff(arr(data(7 * 9001), (7, 9001)), n=5))
emit("diff n=40", c.diff(arr(data(70001)), n=40))
emit("diff n=2 axis 0", c.diff(m, n=2, axis=0))
""",
    "gradient": r"""
for n in (32769, 32770, 32771, 100000):
    v = data(n)
    r = c.gradient(arr(v))
    emit("gradient %d" % n, r)
    if n == 100000:
        want = [v[1] - v[0]] + [(v[i + 1] - v[i - 1]) * 0.5 for i in range(1, n - 1)] + [v[-1] - v[-2]]
        assert r.tolist() == want
emit("gradient 2-D", c.gradient(arr(data(250 * 400), (250, 400)).T))
""",
    # pieces of 16384 elements: extremes (NaN skipped, zeros of both signs at
    # the ends), tallies with and without a range, the largest tallied bin
    # count and the first one counted element by element; the 2-D counts
    "histogram": r"""
for n in (16384, 16385, 50001):
    for bins in (1, 100, 4096, 4097):
        emit("histogram %d %d" % (n, bins), c.histogram(arr(data(n)), bins=bins))
emit("histogram nan", c.histogram(arr(data(60000, nan_every=7)), bins=33))
emit("histogram range", c.histogram(arr(data(60000, nan_every=11)), bins=50, range=(-50.0, 70.0)))
z = [abs(x) for x in data(60000)]
z[40000] = -0.0
z[45000] = 0.0
emit("histogram zero low", c.histogram(arr(z), bins=20))
emit("histogram zero high", c.histogram(arr([-x for x in z]), bins=20))
emit("histogram transposed", c.histogram(arr(data(200 * 300), (200, 300)).T, bins=64))
# histogram2d_zq: pieces of at least 16384 elements and eight a cell
for n, bins in ((16384, 10), (16385, 10), (50001, 10), (80001, 100), (200000, 100), (100000, 300)):
    grid, (xe, ye) = c.histogram2d_zq(arr(data(n, nan_every=101)), arr(data(n + 5)), bins=bins)
    emit("histogram2d %d %d" % (n, bins), grid)
    out.append(repr((xe, ye)))
# its extremes: after one NaN in an early piece, after a NaN at the end, and
# zeros of both signs as the lower extreme
one = data(60000)
one[20000] = math.nan
end = data(60000)
end[-1] = math.nan
for name, v in (("one nan", one), ("end nan", end), ("zeros", z)):
    grid, edges = c.histogram2d_zq(arr(v), arr(v[::-1]), bins=7)
    emit("histogram2d " + name, grid)
    out.append(repr(edges))
""",
    # blocks of lanes (16 strided lanes or one contiguous lane) on the pool
    "median": r"""
for shape in ((300, 400), (400, 300), (1000, 70)):
    m = arr(data(shape[0] * shape[1], nan_every=997, zeros=True), shape)
    for axis in (0, 1):
        emit("median %s %d" % (shape, axis), c.median(m, axis=axis))
        emit("percentile %s %d" % (shape, axis), c.percentile(m, 37.5, axis=axis, keepdims=True))
    emit("median T %s" % (shape,), c.median(m.T, axis=0))
""",
    # contiguous lanes in fours, and lanes side by side (ranges inside and
    # across the outer blocks), with and without weights
    "average": r"""
m = arr(data(400 * 300), (400, 300))
w1, w0 = arr(data(300)), arr(data(400))
emit("average rows", c.average(m, axis=1))
emit("average rows weighted", c.average(m, axis=1, weights=w1, returned=True))
emit("average columns", c.average(m.T, axis=0))
emit("average side by side", c.average(m, axis=0))
emit("average side by side weighted", c.average(m, axis=0, weights=w0, returned=True))
t = arr(data(3 * 200 * 500), (3, 200, 500))
emit("average middle axis", c.average(t, axis=1))
emit("average middle axis weighted", c.average(t, axis=1, weights=arr(data(200))))
""",
    "partition": r"""
for shape in ((400, 300), (300, 400)):
    m = arr(data(shape[0] * shape[1], nan_every=89, zeros=True), shape)
    for axis in (0, 1):
        emit("partition %s %d" % (shape, axis), c.partition(m, [0, 17, 150], axis=axis))
        emit("argpartition %s %d" % (shape, axis), c.argpartition(m, [17], axis=axis))
t = arr(data(5 * 60 * 400), (5, 60, 400))
emit("partition middle axis", c.partition(t, [30], axis=1))
""",
}

EPILOGUE = r"""
print("\n".join(out))
"""


def run_child(code, threads):
    return run_python(code, threads).splitlines()


@pytest.mark.parametrize("group", sorted(GROUPS))
def test_same_bits_for_every_thread_count(group):
    code = PRELUDE + GROUPS[group] + EPILOGUE
    one = run_child(code, "1")
    assert one
    for threads in ("3", "8"):
        assert run_child(code, threads) == one
