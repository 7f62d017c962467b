# Item access and indexing. Large cases read against the `a.copy()` row of
# the same size.
M = "m = c.reshape(c.array([float(i % 977) for i in range(10**6)]), (1000, 1000))"
V = "v = c.array([float(i % 3) for i in range(10**6)])"

CASES = [
    ("a[5] on 1000", 1000, "a = c.ones(1000)", "a[5]"),
    ("a[5] = 1.0 on 1000", 1000, "a = c.ones(1000)", "a[5] = 1.0"),
    ("a.copy() [1000 reference]", 1000, "a = c.ones(1000)", "a.copy()"),
    ("m[500] on 1000x1000", 10**6, M, "m[500]"),
    ("a.copy() [10**6 reference]", 10**6, V, "v.copy()"),
    ("v[ndarray mask] 10**6", 10**6, V, "v[v]"),
]
