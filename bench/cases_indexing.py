# Item access and indexing. Large cases read against the `a.copy()` row of
# the same size.
M = "m = c.reshape(c.array([float(i % 977) for i in range(10**6)]), (1000, 1000))"
V = "v = c.array([float(i % 3) for i in range(10**6)])"
IDX = "i = c.array([float((7 * j) % 1000) for j in range(10**6)]); k = c.array([float((13 * j) % 1000) for j in range(10**6)])"
FLAT = "f = c.array([float((7919 * j) % 10**6) for j in range(10**6)])"

CASES = [
    ("a[5] on 1000", 1000, "a = c.ones(1000)", "a[5]"),
    ("a[5] = 1.0 on 1000", 1000, "a = c.ones(1000)", "a[5] = 1.0"),
    ("a.copy() [1000 reference]", 1000, "a = c.ones(1000)", "a.copy()"),
    ("m[500] on 1000x1000", 10**6, M, "m[500]"),
    ("a.copy() [10**6 reference]", 10**6, V, "v.copy()"),
    ("v[ndarray mask] 10**6", 10**6, V, "v[v]"),
    ("slice read step 2, 10**6", 10**6, V + "; s = slice(None, None, 2)", "v.__getitem_slice__(s)"),
    ("slice write 1.0, 10**6", 10**6, V + "; s = slice(None)", "v.__setitem_slice__(s, 1.0)"),
    ("getitem_scalar on 1000x1000", 10**6, M, "c.getitem_scalar(m, [500, 7])"),
    ("getitem_multi zipped 10**6 on 1000x1000", 10**6, M + "; " + IDX, "c.getitem_multi(m, (i, k), [1000, 1000])"),
    ("getitem_multi zipped, two 10**6 Python lists", 10**6,
     M + "; il = [(7 * j) % 1000 for j in range(10**6)]; kl = [(13 * j) % 1000 for j in range(10**6)]",
     "c.getitem_multi(m, (il, kl), [1000, 1000])"),
    ("getitem_multi outer 1000x999 lists", 10**6, M + "; r = list(range(1000)); q = r[:-1]",
     "c.getitem_multi(m, (r, q), [1000, 1000])"),
    ("setitem_multi (slice(None), 5)", 10**6, M + "; key = (slice(None), 5)",
     "c.setitem_multi(m, key, [1000, 1000], 1.0)"),
    ("tuple_getitem 500x500 block", 250000, M, "c.tuple_getitem(m, [(100, 600, 1), (200, 700, 1)])"),
    ("flatnonzero 10**6 half zeros", 10**6, "h = c.array([float(j % 2) for j in range(10**6)])", "c.flatnonzero(h)"),
    ("take(None) 10**6 indices", 10**6, V + "; " + FLAT, "v.take(f, None)"),
    ("put 10**6 indices", 10**6, V + "; " + FLAT, "v.put(f, f)"),
    ("select_zq 3 pairs 10**6", 10**6, V + "; w = c.ones(10**6)", "c.select_zq([v, v, v], [w, w, w], 0.0)"),
]
