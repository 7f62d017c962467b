_m = "a = c.ones((1000, 1000)); r = c.ones(1000); v = c.ones(10**6); s = c.ones(10**5)"
# The main rows (bench/run.py runs them by default) carry the tag MAIN.
MAIN = "main"

CASES = [
    ("copy() of (2000, 1000) [reference]", 2 * 10**6, "a = c.ones((2000, 1000))", "a.copy()"),
    ("concatenate 2x(1000,1000) axis 0", 2 * 10**6, _m, "c.concatenate([a, a], 0)", MAIN),
    ("concatenate 2x(1000,1000) axis 1", 2 * 10**6, _m, "c.concatenate([a, a], 1)", MAIN),
    ("concatenate 2x(2000,2000) axis 0", 8 * 10**6, "a = c.ones((2000, 2000)); b = c.ones((2000, 2000))",
     "c.concatenate([a, b], 0)"),
    ("concatenate 2x(2000,2000) axis 1", 8 * 10**6, "a = c.ones((2000, 2000)); b = c.ones((2000, 2000))",
     "c.concatenate([a, b], 1)"),
    ("hstack 2x(2000,2000)", 8 * 10**6, "a = c.ones((2000, 2000)); b = c.ones((2000, 2000))", "c.hstack([a, b])"),
    ("column_stack 2x(2000,2000)", 8 * 10**6, "a = c.ones((2000, 2000)); b = c.ones((2000, 2000))",
     "c.column_stack([a, b])"),
    ("stack 2x(2000,2000) axis 2", 8 * 10**6, "a = c.ones((2000, 2000)); b = c.ones((2000, 2000))",
     "c.stack([a, b], 2)", MAIN),
    ("concatenate 2x(200,100,100) axis 1", 4 * 10**6, "a = c.ones((200, 100, 100))", "c.concatenate([a, a], 1)"),
    ("stack 10x(10**5,) axis 0", 10**6, _m, "c.stack([s] * 10, 0)"),
    ("vstack 1000 rows of 1000", 10**6, _m + "; rows = [r] * 1000", "c.vstack(rows)"),
    ("split_zq 10**6 into 10", 10**6, _m, "c.split_zq(v, 10)", MAIN),
    ("tile (1000,) by [1000]", 10**6, _m, "c.tile(r, [1000])"),
    ("tile (1000,) by [1000, 1]", 10**6, _m, "c.tile(r, [1000, 1])", MAIN),
    ("repeat(3) at 10**6", 3 * 10**6, _m, "v.repeat(3)", MAIN),
    ("resize_zq 10**6 -> [3*10**6]", 3 * 10**6, _m, "c.resize_zq(v, [3 * 10**6])"),
    ("insert_zq 10**6, 1000 indices", 10**6, _m + "; idx = list(range(0, 10**6, 1000))",
     "c.insert_zq(v, idx, [0.0])", MAIN),
    ("delete_zq 10**6, 1000 indices", 10**6, _m + "; idx = list(range(0, 10**6, 1000))", "c.delete_zq(v, idx)"),
    ("trace (1000, 1000)", 1000, _m, "a.trace()", MAIN),
]
