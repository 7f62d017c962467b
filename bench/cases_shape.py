# Shape functions. Each large case has an `a.copy()` row of the same size
# beside it to read the ratio against.
M = "m = c.reshape(c.array([float(i % 977) for i in range(10**6)]), (1000, 1000))"
M4 = "m = c.reshape(c.array([float(i % 977) for i in range(16 * 10**6)]), (4000, 4000))"
V = "v = c.array([float(i % 977) for i in range(10**6)])"

# The main rows (bench/run.py runs them by default) carry the tag MAIN.
MAIN = "main"

CASES = [
    ("a.copy() [10**6 reference]", 10**6, V, "v.copy()"),
    ("reshape 10**6 -> (1000, 1000)", 10**6, V, "c.reshape(v, (1000, 1000))", MAIN),
    ("flatten(transpose(m)) 1000x1000", 10**6, M + "; t = c.transpose(m)", "c.flatten(t)", MAIN),
    ("a.copy() [4000x4000 reference]", 16 * 10**6, M4, "m.copy()"),
    ("flatten(transpose(m)) 4000x4000", 16 * 10**6, M4 + "; t = c.transpose(m)", "c.flatten(t)"),
    ("flatten_full(m, 'F') 1000x1000", 10**6, M, "c.flatten_full(m, 'F')"),
    ("flip(v) 10**6", 10**6, V, "c.flip(v)", MAIN),
    ("flip(m, 0) 1000x1000", 10**6, M, "c.flip(m, 0)", MAIN),
    ("roll(v, 3, 0) 10**6", 10**6, V, "c.roll(v, 3, 0)", MAIN),
    ("rot90(m, 1) 1000x1000", 10**6, M, "c.rot90(m, 1)", MAIN),
    ("rot90(m, 2) 1000x1000", 10**6, M, "c.rot90(m, 2)"),
    ("broadcast_to (1000,) -> (1000, 1000)", 10**6, "r = c.ones(1000)", "c.broadcast_to(r, (1000, 1000))", MAIN),
    ("transpose(m) 1000x1000", 10**6, M, "c.transpose(m)", MAIN),
    ("squeeze 3-element", 3, "s = c.ones((1, 3))", "c.squeeze(s)", MAIN),
    ("reshape 3-element", 3, "s = c.ones(3)", "c.reshape(s, (3, 1))"),
]
