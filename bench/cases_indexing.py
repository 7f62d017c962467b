# Item access and indexing. Large cases read against the `a.copy()` row of
# the same size.
M = "m = c.reshape(c.array([float(i % 977) for i in range(10**6)]), (1000, 1000))"
V = "v = c.array([float(i % 3) for i in range(10**6)])"
IDX = "i = c.array([float((7 * j) % 1000) for j in range(10**6)]); k = c.array([float((13 * j) % 1000) for j in range(10**6)])"
FLAT = "f = c.array([float((7919 * j) % 10**6) for j in range(10**6)])"
# Random positions (with repeats), a random 0/1 condition and random rows and
# columns of the 1000 x 1000 matrix, from a seeded generator.
RND = ("import random; g = random.Random(7); r = c.array([float(g.randrange(10**6)) for _ in range(10**6)]); "
       "w = c.array([g.random() for _ in range(10**6)])")
HALF = "import random; g = random.Random(8); h = c.array([float(g.randrange(2)) for _ in range(10**6)])"
ROWS = ("import random; g = random.Random(9); ri = c.array([float(g.randrange(1000)) for _ in range(10**6)]); "
        "ci = c.array([float(g.randrange(1000)) for _ in range(10**6)]); rr = c.array([float(g.randrange(1000)) for _ in range(1000)])")

# The main rows (bench/run.py runs them by default) carry the tag MAIN.
MAIN = "main"

CASES = [
    ("a[5] on 1000", 1000, "a = c.ones(1000)", "a[5]", MAIN),
    ("a[5] = 1.0 on 1000", 1000, "a = c.ones(1000)", "a[5] = 1.0", MAIN),
    ("a.copy() [1000 reference]", 1000, "a = c.ones(1000)", "a.copy()"),
    ("m[500] on 1000x1000", 10**6, M, "m[500]"),
    ("a.copy() [10**6 reference]", 10**6, V, "v.copy()"),
    ("v[ndarray mask] 10**6", 10**6, V, "v[v]", MAIN),
    ("slice read step 2, 10**6", 10**6, V + "; s = slice(None, None, 2)", "v.__getitem_slice__(s)", MAIN),
    ("slice write 1.0, 10**6", 10**6, V + "; s = slice(None)", "v.__setitem_slice__(s, 1.0)"),
    ("getitem_scalar on 1000x1000", 10**6, M, "c.getitem_scalar(m, [500, 7])"),
    ("getitem_multi zipped 10**6 on 1000x1000", 10**6, M + "; " + IDX, "c.getitem_multi(m, (i, k), [1000, 1000])", MAIN),
    ("getitem_multi zipped, two 10**6 Python lists", 10**6,
     M + "; il = [(7 * j) % 1000 for j in range(10**6)]; kl = [(13 * j) % 1000 for j in range(10**6)]",
     "c.getitem_multi(m, (il, kl), [1000, 1000])"),
    ("getitem_multi outer 1000x999 lists", 10**6, M + "; r = list(range(1000)); q = r[:-1]",
     "c.getitem_multi(m, (r, q), [1000, 1000])"),
    ("setitem_multi (slice(None), 5)", 10**6, M + "; key = (slice(None), 5)",
     "c.setitem_multi(m, key, [1000, 1000], 1.0)"),
    ("tuple_getitem 500x500 block", 250000, M, "c.tuple_getitem(m, [(100, 600, 1), (200, 700, 1)])", MAIN),
    ("flatnonzero 10**6 half zeros", 10**6, "h = c.array([float(j % 2) for j in range(10**6)])", "c.flatnonzero(h)", MAIN),
    ("take(None) 10**6 indices", 10**6, V + "; " + FLAT, "v.take(f, None)"),
    ("put 10**6 indices", 10**6, V + "; " + FLAT, "v.put(f, f)"),
    ("select_zq 3 pairs 10**6", 10**6, V + "; w = c.ones(10**6)", "c.select_zq([v, v, v], [w, w, w], 0.0)"),
    ("take(None) 10**6 random indices", 10**6, V + "; " + RND, "v.take(r, None)", MAIN),
    ("take(None) 10**6 random, transposed source", 10**6, M + "; t = m.T; " + RND, "t.take(r, None)"),
    ("take axis 0, 1000 random rows of 1000x1000", 10**6, M + "; " + ROWS, "m.take(rr, 0)", MAIN),
    ("take axis 1, 1000 random columns of 1000x1000", 10**6, M + "; " + ROWS, "m.take(rr, 1)"),
    ("put 10**6 random indices (repeats)", 10**6, V + "; " + RND, "v.put(r, w) or v", MAIN),
    ("getitem_multi zipped 10**6 random on 1000x1000", 10**6, M + "; " + ROWS, "c.getitem_multi(m, (ri, ci), [1000, 1000])"),
    ("getitem_multi index array 10**6 random on 10**6", 10**6, V + "; " + RND, "c.getitem_multi(v, (r,), [10**6])"),
    ("getitem_multi outer 1000 random rows of 1000x1000", 10**6, M + "; " + ROWS, "c.getitem_multi(m, (rr,), [1000, 1000])", MAIN),
    ("setitem_multi index array 10**6 random on 10**6", 10**6, V + "; " + RND,
     "c.setitem_multi(v, (r,), [10**6], 2.0) or v", MAIN),
    ("setitem_multi 1000 random rows of 1000x1000", 10**6, M + "; " + ROWS,
     "c.setitem_multi(m, (rr,), [1000, 1000], 2.0) or m"),
    ("v[random ndarray mask] 10**6", 10**6, V + "; " + HALF, "v[h]"),
    ("m[random ndarray mask] transposed 1000x1000", 10**6, M + "; t = m.T; " + HALF, "t[h]"),
    ("v[list of 10**6 random bools]", 10**6, V + "; " + HALF + "; hl = [x == 1.0 for x in h.tolist()]", "v[hl]"),
    ("extract 10**6 random half", 10**6, V + "; " + HALF, "c.extract(h, v)", MAIN),
]
