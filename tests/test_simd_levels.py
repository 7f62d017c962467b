"""Every vector level gives the same bits.

Kernels with builds for several processor levels run the one that
TREVASK_SIMD allows (`baseline`, `avx2`, `avx512`; a level above the
machine's is capped by it, any other value is ignored). The same calls are
made in child processes under each setting, over sizes around the vector
widths and several layouts, and every result's bits and shape and the
checksums of a saved archive must agree. Each group of calls reaches at
least one dispatched kernel.
"""
import json
import os
import subprocess
import sys

CHILD = r'''
import hashlib, json, math, os, random, struct, sys, zipfile
import trevask._core as c

A = c.ndarray
out = {}


def image(r):
    if isinstance(r, A):
        vals = r.ravel().tolist()
        return repr(r.shape).encode() + struct.pack(f"<{len(vals)}d", *vals)
    if isinstance(r, (tuple, list)):
        return b"(" + b",".join(image(x) for x in r) + b")"
    if isinstance(r, float):
        return struct.pack("<d", r)
    return repr(r).encode()


def record(name, f):
    out[name] = hashlib.sha256(image(f())).hexdigest()


rng = random.Random(2024)
SPECIAL = [math.nan, -math.nan, math.inf, -math.inf, 0.0, -0.0, 0.5, -2.5, 2.0**53 + 2, 5e-324, 1e300, -3.0]


def data(n, special=True):
    v = [rng.uniform(-100.0, 100.0) if rng.random() < 0.7 else float(rng.randint(-9, 9)) for _ in range(n)]
    if special:
        for i in range(0, n, 7):
            v[i] = SPECIAL[(i // 7) % len(SPECIAL)]
    return v


NAN_BITS = (0x7FF8000000000001, 0xFFF8000000000002, 0x7FF80000DEAD0000, 0xFFF00000000BEEF0, 0x7FF4000000000003)
PAIRED = [struct.unpack("<d", struct.pack("<Q", w))[0] for w in NAN_BITS] + [0.0, -0.0, math.inf, -math.inf, 1.0]


def nan_data(n):
    return [rng.choice(PAIRED) for _ in range(n)]


SIZES = [1, 3, 4, 5, 7, 8, 9, 15, 16, 17, 33, 64, 257, 1000, 4099]
for n in SIZES:
    x, y = A(data(n)), A(data(n))
    px, py = A(nan_data(n)), A(nan_data(n))
    fin, fin2 = A(data(n, False)), A(data(n, False))
    m = c.reshape(A(data(n * 4)), (n, 4))
    mt = m.T  # (4, n), strided
    fm = c.reshape(A(data(n * 4, False)), (n, 4))
    shifts = A([float(rng.randint(-3, 70)) for _ in range(n)])
    mask = A([float(rng.getrandbits(1)) * rng.choice([1.0, math.nan, -0.0, 5e-324]) for _ in range(n)])
    k = f"[{n}]"
    # element-wise: roundings, bit views, whole-array tests, wide loops
    for name in ("floor", "ceil", "trunc", "fix", "sqrt", "abs", "square", "sin"):
        record(f"{name}{k}", lambda: getattr(c, name)(x))
        record(f"{name}.T{k}", lambda: getattr(c, name)(mt))
    record(f"round{k}", lambda: (c.round(x, None), c.round(x, 2), c.round(mt, -1)))
    for name in ("bitwise_and", "bitwise_or", "bitwise_xor", "left_shift", "right_shift"):
        record(f"{name}{k}", lambda: (getattr(c, name)(x, shifts), getattr(c, name)(x, A([5.0])),
                                      getattr(c, name)(A([-7.0]), shifts)))
    record(f"bitwise_not{k}", lambda: (c.bitwise_not(x), c.bitwise_not(mt)))
    for name in ("add", "subtract", "multiply", "divide", "maximum", "minimum", "greater", "equal", "isclose"):
        record(f"{name}{k}", lambda: (getattr(c, name)(x, y), getattr(c, name)(x, A([-0.0])),
                                      getattr(c, name)(mt, c.reshape(y, (1, n)))))
    record(f"extremes of NaNs{k}", lambda: (c.maximum(px, py), c.minimum(px, py), c.maximum(px, A([PAIRED[1]])),
                                            c.minimum(A([-0.0]), py), c.maximum(c.reshape(px, (1, n)).T, py)))
    pm = c.reshape(A(nan_data(n * 4)), (n, 4))
    record(f"arithmetic of NaNs{k}", lambda: (c.add(px, py), c.multiply(px, py), c.add(px, A([PAIRED[1]])),
                                              c.multiply(A([PAIRED[3]]), py), c.add(pm.T, c.reshape(px, (1, n))),
                                              c.multiply(c.reshape(py, (1, n)), pm.T), c.add(pm, pm),
                                              c.multiply(c.reshape(px, (n, 1)), A(PAIRED[:4])),
                                              px + PAIRED[0], PAIRED[1] + px, pm.T * PAIRED[4], PAIRED[3] * pm.T,
                                              px - py, px / PAIRED[2]))
    record(f"clip{k}", lambda: (c.clip(x, -0.5, 0.5), c.heaviside(x, -0.0)))
    record(f"tests{k}", lambda: (c.array_equal(x, x), c.array_equal(fin, fin2), c.allclose(fin, fin, 1e-5, 1e-8),
                                 c.allclose(fin, c.add(fin, A([1e-9])), 0.0, 1e-8)))
    record(f"where{k}", lambda: (c.where(mask), c.where(m), c.where(mt), c.count_nonzero(mask)))
    # reductions
    record(f"sum{k}", lambda: (c.sum(x), c.sum(fin), c.sum(fm, 0), c.sum(fm, 1), c.sum(fm.T, 0), c.mean(fin)))
    record(f"var{k}", lambda: (c.var(fin), c.std(fin), c.var(fm, 0), c.var(fm.T, 1)))
    record(f"extremes{k}", lambda: (c.max(x), c.min(x), c.max(fin), c.min(fm, 0), c.max(fm.T, 1), c.ptp(fin),
                                     c.argmax(x), c.argmin(x), c.argmax(fin), c.argmin(fin)))
    record(f"truth{k}", lambda: (c.any(mask), c.all(mask), c.any(c.zeros(n)), c.all(c.ones(n))))
    record(f"folds{k}", lambda: (fm.prod(0), fm.cumsum(0), fm.cumprod(0), fm.T.cumsum(1), fin.cumsum(None)))
    # statistics
    record(f"order{k}", lambda: (c.median(x), c.median(fin), c.percentile(fin, 30.0), c.median(fm, 0)))
    record(f"histogram{k}", lambda: (c.histogram(fin, 7), c.histogram(fin, 5, (-50.0, 50.0)),
                                     c.histogram2d_zq(fin, fin2, 4)))
    # linear algebra and polynomials
    record(f"linalg{k}", lambda: (c.linalg.dot(fm, A(data(4, False))), c.linalg.dot(A(data(4, False)), fm.T),
                                  c.linalg.inner(fm.T, fm.T), c.linalg.norm(x, math.inf), c.linalg.norm(fm, 1),
                                  c.linalg.norm(fm, math.inf), c.linalg.norm(fm, 2, 0), c.linalg.norm(fm, 1, 1)))
    record(f"polyval{k}", lambda: (c.polyval_zq(A(data(6, False)), fin), c.polyval_zq(A(data(1, False)), fin)))

for v in (3, 8, 9, 17, 40):
    obs = c.reshape(A(data(v * 30, False)), (v, 30))
    record(f"cov[{v}]", lambda: (c.cov(obs, True), c.cov(obs.T, False), c.corrcoef_zq(obs)))
# matrix-vector products, past the pool's grain too, in several layouts: finite values with
# infinities and signed zeros in the first rows (the only NaNs are those the arithmetic makes)
for m, k in ((9, 5), (65, 1100), (600, 129)):
    vals = data(m * k, False)
    for i in range(0, 4 * k, 29):
        vals[i] = rng.choice([math.inf, -math.inf, 0.0, -0.0, 1e300])
    mv = c.reshape(A(vals), (m, k))
    x, y = A(data(k, False)), A(data(m, False))
    record(f"matvec[{m}x{k}]", lambda: (c.linalg.dot(mv, x), c.linalg.matmul(y, mv), c.linalg.matmul(mv.T, y),
                                        c.linalg.dot(x, mv.T), c.linalg.inner(c.reshape(x, (1, k)), mv)))
for shape in ((2, 9, 5), (3, 17, 23), (4, 33, 40)):
    s = c.reshape(A(data(shape[0] * shape[1] * shape[2], False)), shape)
    w = c.reshape(A(data(shape[2] * 19, False)), (shape[2], 19))
    record(f"matmul{shape}", lambda: (c.linalg.matmul(s, w), c.linalg.inner(c.reshape(s, (-1, shape[2])), w.T)))

# seeded streams (sized continuous draws take fresh seeds by design)
c.random.seed(99)
g = c.random.Generator(99)
record("random", lambda: (c.random.randint(0, 2**40, 3000), g.integers(-5, 2**50, 5000), g.permutation(3000),
                          g.poisson(3.0, 2000)))

path = os.path.join(sys.argv[1], "a.npz")
c.savez_npz(path, [A(data(5000, False)), c.reshape(A(data(300)), (20, 15))], ["a", "b"])
with zipfile.ZipFile(path) as z:  # the checksums (the file also holds a time stamp)
    assert z.testzip() is None
    out["savez_npz crc"] = repr([(i.filename, i.CRC, i.file_size) for i in z.infolist()])
print(json.dumps(out))
'''


def run_under(setting, tmp_path):
    env = dict(os.environ)
    env.pop("TREVASK_SIMD", None)
    if setting is not None:
        env["TREVASK_SIMD"] = setting
    d = tmp_path / f"run{len(list(tmp_path.iterdir()))}"
    d.mkdir()
    r = subprocess.run([sys.executable, "-c", CHILD, str(d)], env=env, capture_output=True, text=True, timeout=600)
    assert r.returncode == 0, r.stderr
    return json.loads(r.stdout)


def test_every_level_gives_the_same_bits(tmp_path):
    runs = {s: run_under(s, tmp_path) for s in (None, "baseline", "avx2", "avx512", "AVX2", "")}
    ref = runs[None]
    assert len(ref) > 300
    for setting, got in runs.items():
        differ = sorted(k for k in ref if got.get(k) != ref[k])
        assert not differ, f"TREVASK_SIMD={setting!r} changes {differ}"
