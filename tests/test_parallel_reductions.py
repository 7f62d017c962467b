"""Reductions on the worker pool give the same bits for every thread count.

Large whole-array sums, means, variances, extremes, truth tests and counts, and
sums and extremes along an axis, are split across the pool: a sum keeps its one
pairwise order fixed by the length, an extreme its NaN and signed-zero rules.
Child processes with TREVASK_NUM_THREADS = 1, 3 and 8 compute the same cases on
sizes around every split point (the grain of 262144 elements, pieces of 32768,
at most four pieces a thread) and in row-major, transposed, reversed and
swapped layouts; their result bits must agree case by case. Every reduction
along an axis (the statistics' too) is also run on lanes full of NaNs of
several signs and payloads, whose bits show any change in the order in which
a lane's operations meet their operands.
"""
import os
import random
import subprocess
import sys

import pytest

import trevask._core as c

SCRIPT = r"""
import hashlib, math, struct
import trevask._core as c


def image(r):
    if isinstance(r, c.ndarray):
        v = r.ravel().tolist()
        return repr(r.shape) + hashlib.sha256(struct.pack(f"<{len(v)}d", *v)).hexdigest()
    if isinstance(r, float):
        return struct.pack("<d", r).hex()
    return repr(r)


def values(n, phase=0.0):
    # both signs, magnitudes from e^-8 to e^8: every change of summation order shows in the bits
    k = c.arange(phase, phase + n, 1.0)
    return c.sin(k) * c.exp(c.cos(k * 0.7) * 8.0)


def reversed_(a):
    return a.__getitem_slice__(slice(None, None, -1))


WHOLE = {"sum": c.sum, "mean": c.mean, "var": c.var, "std": c.std, "max": c.max, "min": c.min, "ptp": c.ptp,
         "count": c.count_nonzero, "a.sum": lambda a: a.sum(), "a.var": lambda a: a.var(),
         "a.max": lambda a: a.max(), "a.min": lambda a: a.min()}
AXIS = {"sum": c.sum, "mean": c.mean, "max": c.max, "min": c.min, "ptp": c.ptp, "var": c.var, "std": c.std,
        "a.sum": lambda a, k: a.sum(k), "a.max": lambda a, k: a.max(k)}

out = []
for n in (262143, 262144, 262145, 393215, 393216, 393217, 1000003, 1048575, 1048576, 1048577):
    a = values(n)
    b = c.floor(a * 0.5)  # zeros among the values, for the counts
    for lay, x in (("C", a), ("R", reversed_(a)), ("Z", b)):
        for name, f in WHOLE.items():
            out.append((f"{name} n={n} {lay}", image(f(x))))
    if n % 2 == 0:
        t = c.reshape(a, (2, n // 2)).T
        out.append((f"sum n={n} T", image(c.sum(t))))
        out.append((f"max n={n} T", image(c.max(t))))

shapes = [(262144, 1), (300007, 1), (131071, 2), (131072, 2), (150001, 2), (100003, 3), (2, 131072), (3, 150001),
          (1, 262147), (511, 513), (512, 512), (3000, 300), (300, 3000), (2049, 130), (130, 2049), (70, 1000)]
for shape in shapes:
    r, w = shape
    a = c.reshape(values(r * w, 0.5), shape)
    for lay, x in (("C", a), ("T", c.reshape(values(r * w, 0.5), (w, r)).T), ("R", reversed_(a))):
        for k in (0, 1, -1):
            for name, f in AXIS.items():
                out.append((f"{name} {shape} {lay} axis={k}", image(f(x, k))))
cube = c.reshape(values(220 * 30 * 40, 0.25), (220, 30, 40))
for lay, x in (("C", cube), ("S02", c.swapaxes(cube, 0, 2)), ("S01", c.swapaxes(cube, 0, 1)), ("T", cube.T)):
    for k in (0, 1, 2):
        for name in ("sum", "max", "var"):
            out.append((f"{name} cube {lay} axis={k}", image(AXIS[name](x, k))))

for name, v in out:
    print(name, "=", v)
"""


def run_children(script, counts):
    """The script's output lines in child processes, one per thread count, run side by side."""
    procs = {t: subprocess.Popen([sys.executable, "-c", script], env=dict(os.environ, TREVASK_NUM_THREADS=str(t)),
                                 stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True) for t in counts}
    outs = {}
    for t, p in procs.items():
        try:
            out, err = p.communicate(timeout=300)
        except subprocess.TimeoutExpired:
            for q in procs.values():
                q.kill()
            raise
        assert p.returncode == 0, err
        outs[t] = out.splitlines()
    return outs


def test_same_bits_for_every_thread_count():
    runs = {t: dict(line.split(" = ") for line in lines) for t, lines in run_children(SCRIPT, (1, 3, 8)).items()}
    assert len(runs[1]) > 0
    for t in (3, 8):
        differ = [k for k in runs[1] if runs[t].get(k) != runs[1][k]]
        assert differ == [], f"{t} threads differ from 1 on {differ[:10]}"


# ---------------------------------------------------------------------------
# What the pieces must still give: the pairwise order (with the pool of the
# test process), signed zeros, NaN and early answers (in children with 1, 3
# and 8 threads).

def pairwise_sum(v):
    """The whole-array order written out: runs above 2048 elements halved (the
    first half a multiple of 16), shorter ones into sixteen accumulators folded
    as ((a0+a4)+(a8+a12)) + ..., then the tail in order."""
    n = len(v)
    if n > 2048:
        h = (n // 2) & ~15
        return pairwise_sum(v[:h]) + pairwise_sum(v[h:])
    acc = [0.0] * 16
    full = n - n % 16
    for i in range(full):
        acc[i % 16] += v[i]
    t = [(acc[l] + acc[4 + l]) + (acc[8 + l] + acc[12 + l]) for l in range(4)]
    r = (t[0] + t[1]) + (t[2] + t[3])
    for i in range(full, n):
        r += v[i]
    return r


@pytest.mark.parametrize("n", [262144, 300007, 524309])
def test_sums_keep_the_pairwise_order(n):
    rnd = random.Random(n)
    v = [rnd.uniform(-1, 1) * 10 ** rnd.randint(-6, 6) for _ in range(n)]
    want = pairwise_sum(v)
    x = c.array(v)
    assert c.sum(x).tolist() == want
    assert c.sum(c.reshape(x, (n, 1)), 0).tolist() == [want]
    assert c.sum(c.array([v, v[::-1]]), 1).tolist() == [want, pairwise_sum(v[::-1])]
    assert c.mean(x).tolist() == want / n


SIGNS = r"""
import math
import trevask._core as c
n = 400000
out = []
for p in (0, 1, 32767, 32768, 32769, 131072, n // 2, n - 1):
    z = -c.zeros(n)
    z[p] = 0.0                     # one +0.0 among -0.0
    y = c.zeros(n)
    y[p] = -0.0                    # one -0.0 among +0.0
    col = c.reshape(z, (n, 1))
    out.append([math.copysign(1, v) for v in (c.max(z).tolist(), c.min(y).tolist(), c.max(y).tolist(),
                                               c.min(z).tolist(), c.max(col, 0).tolist()[0],
                                               c.max(c.reshape(y, (n // 2, 2)), 0).tolist()[p % 2])])
    t = c.ones(n)
    t[p] = 0.0
    f = c.zeros(n)
    f[p] = float("nan")
    out.append([c.all(t), c.any(f), t.all(), f.any(), c.all(c.ones(n)), c.any(c.zeros(n)),
                c.count_nonzero(t), c.count_nonzero(f)])
    m = c.sin(c.arange(0.0, float(n), 1.0)) * 0.5
    m[p] = 3.0
    m[(p + 7) % n] = float("nan")
    out.append([c.max(m).tolist(), c.min(-m).tolist(), c.max(c.reshape(m, (n, 1)), 0).tolist()])
for row in out:
    print(row)
"""


def test_signed_zeros_nan_and_early_answers():
    n = 400000
    want = []
    for p in (0, 1, 32767, 32768, 32769, 131072, n // 2, n - 1):
        # maxNum/minNum over the whole array; along an axis the lane's first zero
        first_of_col = 1.0 if p == 0 else -1.0
        first_in_pair = -1.0 if p < 2 else 1.0  # lane p % 2 of (n/2, 2) zeros with one -0.0 at p
        want.append(str([1.0, -1.0, 1.0, -1.0, first_of_col, first_in_pair]))
        want.append(str([False, True, False, True, True, False, n - 1, 1]))
        want.append(str([3.0, -3.0, [3.0]]))
    for lines in run_children(SIGNS, (1, 3, 8)).values():
        assert lines == want


# ---------------------------------------------------------------------------
# NaN payloads along an axis. Where two NaNs meet in an addition or a product
# the processor passes on one operand's (sign and payload), and which one can
# depend on the compiled loop and on a lane's place in it (vector body or
# remainder, one accumulator chain or another). Every lane below holds NaNs of
# both signs and three payloads in several rows, so every lane is one whose
# bits would show a change of treatment wherever the pool's pieces begin and
# end; the shapes put the lanes read side by side, read one by one, summed by
# a tree cut for the pool, and rows of lanes shorter and longer than 128,
# around the grain. Children with TREVASK_NUM_THREADS = 1, 2, 3 and 8 must
# agree bit for bit on every result.

NAN_AXIS = r"""
import hashlib, struct
import trevask._core as c


def f64(w):
    return struct.unpack("<d", struct.pack("<Q", w))[0]


A, B, C = f64(0x7ff8000000000001), f64(0xfff8000000000002), f64(0x7ff80000dead0000)


def image(r):
    v = r.ravel().tolist()
    return repr(r.shape) + hashlib.sha256(struct.pack(f"<{len(v)}d", *v)).hexdigest()


def nan_array(shape):
    # values of both signs; each lane of the last two axes gets A and B in two
    # of its rows and B or C in one of its last rows, each row C and A or B in
    # two of its columns and B or C in one of its last columns (NaNs in both
    # halves of long lanes, which meet where the halves of a sum are joined)
    rows, cols = (1, shape[0]) if len(shape) == 1 else shape[-2:]
    n = 1
    for d in shape:
        n *= d
    v = c.sin(c.arange(0.0, float(n), 1.0) * 0.37)
    for blk in range(0, n, rows * cols):
        for j in range(cols):
            v[blk + (7 * j) % rows * cols + j] = A
            v[blk + (13 * j + 5) % rows * cols + j] = B
            v[blk + (rows - 1 - (3 * j) % rows) * cols + j] = C if j % 2 else B
        for i in range(rows):
            v[blk + i * cols + (11 * i) % cols] = C
            v[blk + i * cols + (3 * i + 1) % cols] = B if i % 2 else A
            v[blk + i * cols + cols - 1 - (5 * i) % cols] = B if i % 3 else C
    return c.reshape(v, shape)


def weights(n):
    w = c.cos(c.arange(0.0, float(n), 1.0)) + 2.0
    w[n // 3] = C
    w[n - 1] = B
    return w


AXIS = {
    "sum": c.sum, "mean": c.mean, "var": c.var, "std": c.std, "max": c.max, "min": c.min, "ptp": c.ptp,
    "argmax": c.argmax_axis, "argmin": c.argmin_axis,
    "a.sum": lambda a, k: a.sum(k), "a.var": lambda a, k: a.var(k), "a.prod": lambda a, k: a.prod(k),
    "a.cumsum": lambda a, k: a.cumsum(k), "a.cumprod": lambda a, k: a.cumprod(k),
    "average": lambda a, k: c.average(a, axis=k),
    "average weighted": lambda a, k: c.average(a, axis=k, weights=weights(a.shape[k]), returned=True),
}
TWO_D = {"median": lambda a, k: c.median(a, axis=k), "percentile": lambda a, k: c.percentile(a, 37.5, axis=k)}

CASES = [((600, 600), (0, 1)), ((255, 300), (0, 1)), ((1000, 1000), (0, 1)), ((3000, 300), (0, 1)),
         ((300, 3000), (0, 1)), ((2049, 130), (0, 1)), ((150001, 2), (0,)), ((2, 150001), (1,)),
         ((100003, 3), (0, 1)), ((3, 100003), (1,)), ((8, 40000), (0, 1)), ((300007,), (0,)),
         ((30, 300, 100), (0, 1, 2)), ((6, 400, 130), (1,))]
out = []
for shape, axes in CASES:
    a = nan_array(shape)
    layouts = [("C", a)]
    if len(shape) == 2 and shape[0] * shape[1] <= 10**6:
        layouts.append(("T", nan_array(shape[::-1]).T))
    for lay, x in layouts:
        fns = dict(AXIS, **TWO_D) if len(shape) == 2 else AXIS
        for k in axes:
            for name, f in fns.items():
                out.append(f"{name} {shape} {lay} axis={k} = {image(f(x, k))}")

# rows of one NaN each: A at the top of every lane and B at the bottom (sums),
# A in row 3 and B in row 252 (variances)
v = [1.0] * 360000
v[:600] = [A] * 600
v[-600:] = [B] * 600
x = c.reshape(c.array(v), (600, 600))
for name in ("sum", "mean", "var", "std"):
    out.append(f"rows {name} = {image(AXIS[name](x, 0))}")
v = [1.0] * (255 * 300)
v[900:1200] = [A] * 300
v[75600:75900] = [B] * 300
x = c.reshape(c.array(v), (255, 300))
for name in ("sum", "mean", "var", "std"):
    out.append(f"rows {name} var-shape = {image(AXIS[name](x, 0))}")
print("\n".join(out))
"""


def test_nan_payloads_along_an_axis_for_every_thread_count():
    runs = {t: dict(line.split(" = ") for line in lines) for t, lines in run_children(NAN_AXIS, (1, 2, 3, 8)).items()}
    assert len(runs[1]) > 0
    for t in (2, 3, 8):
        differ = [k for k in runs[1] if runs[t].get(k) != runs[1][k]]
        assert differ == [], f"{t} threads differ from 1 on {differ[:10]}"
