R = "import random; rnd = random.Random(1); "
V6 = R + "a = c.array([rnd.random() for _ in range(10**6)])"
M = R + "a = c.array([[rnd.random() for _ in range(1000)] for _ in range(1000)])"
# products of values near 1 stay normal (no subnormal slow paths)
P = R + "a = c.array([[1.0 + (rnd.random() - 0.5) * 1e-3 for _ in range(1000)] for _ in range(1000)])"

# The main rows (bench/run.py runs them by default) carry the tag MAIN.
MAIN = "main"

CASES = [
    ("sum(a)", 3, "a = c.array([1.0, 2.0, 3.0])", "c.sum(a)", MAIN),
    ("sum(a)", 10**6, V6, "c.sum(a)", MAIN),
    ("sum(a)", 10**7, "a = c.ones(10**7)", "c.sum(a)", MAIN),
    ("sum(a, axis=0) (1000x1000)", 10**6, M, "c.sum(a, axis=0)", MAIN),
    ("sum(a, axis=1) (1000x1000)", 10**6, M, "c.sum(a, axis=1)", MAIN),
    ("sum(a.T) (1000x1000)", 10**6, M + "; t = a.T", "c.sum(t)"),
    ("mean(a)", 10**6, V6, "c.mean(a)"),
    ("var(a)", 10**6, V6, "c.var(a)", MAIN),
    ("max(a)", 10**6, V6, "c.max(a)", MAIN),
    ("max(a)", 10**7, "a = c.ones(10**7)", "c.max(a)"),
    ("argmax(a)", 10**6, V6, "c.argmax(a)", MAIN),
    ("count_nonzero(a)", 10**6, V6, "c.count_nonzero(a)", MAIN),
    ("all(a)", 10**6, "a = c.ones(10**6)", "c.all(a)"),
    ("var(a, axis=0) (1000x1000)", 10**6, M, "c.var(a, axis=0)", MAIN),
    ("var(a, axis=1) (1000x1000)", 10**6, M, "c.var(a, axis=1)"),
    ("max(a, axis=1) (1000x1000)", 10**6, M, "c.max(a, axis=1)", MAIN),
    ("max(a, axis=0) (1000x1000)", 10**6, M, "c.max(a, axis=0)"),
    ("a.prod(0) (1000x1000)", 10**6, P, "a.prod(0)", MAIN),
    ("a.prod(1) (1000x1000)", 10**6, P, "a.prod(1)"),
    ("a.prod()", 10**6, P, "a.prod()"),
    ("a.cumsum()", 10**6, V6, "a.cumsum()", MAIN),
    ("a.cumsum(1) (1000x1000)", 10**6, M, "a.cumsum(1)"),
    ("a.cumsum(0) (1000x1000)", 10**6, M, "a.cumsum(0)"),
]

# per-axis sums on wide, tall and narrow layouts (values near 1)
M3 = "a = c.ones((3000, 3000)) + c.sin(c.reshape(c.arange(0.0, 9e6, 1.0), (3000, 3000))) * 1e-3"
N2 = "a = c.ones((10**6, 2)) + c.sin(c.reshape(c.arange(0.0, 2e6, 1.0), (10**6, 2))) * 1e-3"
W2 = "a = c.ones((2, 10**6)) + c.sin(c.reshape(c.arange(0.0, 2e6, 1.0), (2, 10**6))) * 1e-3"
CASES += [
    ("sum(a, axis=0) (3000x3000)", 9 * 10**6, M3, "c.sum(a, axis=0)", MAIN),
    ("sum(a, axis=1) (3000x3000)", 9 * 10**6, M3, "c.sum(a, axis=1)"),
    ("sum(a.T, axis=0) (3000x3000)", 9 * 10**6, M3 + "; t = a.T", "c.sum(t, axis=0)"),
    ("sum(a, axis=0) (10**6x2)", 2 * 10**6, N2, "c.sum(a, axis=0)"),
    ("sum(a, axis=1) (2x10**6)", 2 * 10**6, W2, "c.sum(a, axis=1)"),
    ("sum(a.T, axis=1) (10**6x2)", 2 * 10**6, N2 + "; t = a.T", "c.sum(t, axis=1)"),
    ("var(a, axis=0) (10**6x2)", 2 * 10**6, N2, "c.var(a, axis=0)"),
]

# whole-array reductions and sums/extremes along an axis at 10^4, 10^6 and 10^7 elements (run
# with bench/threads.py: the larger ones run on the pool)
def _values(n):
    return f"a = c.sin(c.arange(0.0, {float(n)!r}, 1.0))"


for _n in (10**4, 10**6, 10**7):
    _v = _values(_n)
    CASES += [
        ("sum(a)", _n, _v, "c.sum(a)", MAIN if _n == 10**4 else ""),
        ("mean(a)", _n, _v, "c.mean(a)"),
        ("var(a)", _n, _v, "c.var(a)", MAIN if _n == 10**4 else ""),
        ("std(a)", _n, _v, "c.std(a)"),
        ("max(a)", _n, _v, "c.max(a)"),
        ("min(a)", _n, _v, "c.min(a)"),
        ("ptp(a)", _n, _v, "c.ptp(a)"),
        ("all(a) (no zero: full scan)", _n, f"a = c.ones({_n})", "c.all(a)", MAIN if _n == 10**6 else ""),
        ("any(a) (all zero: full scan)", _n, f"a = c.zeros({_n})", "c.any(a)"),
        ("a.all() (no zero: full scan)", _n, f"a = c.ones({_n})", "a.all()"),
        ("count_nonzero(a)", _n, _v, "c.count_nonzero(a)"),
    ]
# small inputs stay on the calling thread: 10 and 10^3 elements
for _n in (10, 10**3):
    _v = _values(_n)
    CASES += [
        ("sum(a)", _n, _v, "c.sum(a)", MAIN if _n == 10**3 else ""),
        ("mean(a)", _n, _v, "c.mean(a)"),
        ("var(a)", _n, _v, "c.var(a)"),
        ("max(a)", _n, _v, "c.max(a)"),
        ("all(a) (no zero: full scan)", _n, f"a = c.ones({_n})", "c.all(a)"),
        ("count_nonzero(a)", _n, _v, "c.count_nonzero(a)"),
        ("sum(a, axis=0) (n/10x10)", _n, f"a = c.reshape(c.sin(c.arange(0.0, {float(_n)!r}, 1.0)), ({_n // 10}, 10))",
         "c.sum(a, axis=0)"),
    ]
for _r, _c in ((100, 100), (1000, 1000), (3000, 3000)):
    _m = f"a = c.reshape(c.sin(c.arange(0.0, {float(_r * _c)!r}, 1.0)), ({_r}, {_c}))"
    _sz = _r * _c
    CASES += [
        (f"sum(a, axis=0) ({_r}x{_c})", _sz, _m, "c.sum(a, axis=0)"),
        (f"sum(a, axis=1) ({_r}x{_c})", _sz, _m, "c.sum(a, axis=1)"),
        (f"mean(a, axis=0) ({_r}x{_c})", _sz, _m, "c.mean(a, axis=0)"),
        (f"max(a, axis=0) ({_r}x{_c})", _sz, _m, "c.max(a, axis=0)"),
        (f"max(a, axis=1) ({_r}x{_c})", _sz, _m, "c.max(a, axis=1)"),
        (f"sum(a.T) ({_r}x{_c})", _sz, _m + "; t = a.T", "c.sum(t)"),
    ]
CASES += [
    ("sum(a, axis=0) (10**7x1)", 10**7, "a = c.reshape(c.sin(c.arange(0.0, 1e7, 1.0)), (10**7, 1))",
     "c.sum(a, axis=0)"),
    ("sum(a, axis=0) (5*10**6x2)", 10**7, "a = c.reshape(c.sin(c.arange(0.0, 1e7, 1.0)), (5 * 10**6, 2))",
     "c.sum(a, axis=0)"),
]

# ordering
D6 = R + "a = c.array([rnd.random() for _ in range(10**6)])"
CASES += [
    ("sort(a)", 3, "a = c.array([3.0, 1.0, 2.0])", "c.sort(a)", MAIN),
    ("sort(a)", 10**6, D6, "c.sort(a)", MAIN),
    ("argsort(a)", 10**6, D6, "c.argsort(a)", MAIN),
    ("sort(a, axis=0) (1000x1000)", 10**6, M, "c.sort(a, axis=0)"),
    ("sort(a, axis=1) (1000x1000)", 10**6, M, "c.sort(a, axis=1)", MAIN),
    ("lexsort(2 keys x 10**5)", 10**5,
     R + "k0 = c.array([float(rnd.randint(0, 99)) for _ in range(10**5)]); "
         "k1 = c.array([float(rnd.randint(0, 99)) for _ in range(10**5)])", "c.lexsort([k0, k1])", MAIN),
    ("partition(a, [n//2])", 10**6, D6, "c.partition(a, [500000])", MAIN),
    ("argpartition(a, [n//2])", 10**6, D6, "c.argpartition(a, [500000])"),
    ("searchsorted(a, v)", 10**6, "a = c.array([float(i) for i in range(10**6)])", "c.searchsorted(a, 123456.5)", MAIN),
    ("digitize(x, 100 edges)", 10**6, D6 + "; e = c.array([i / 100 for i in range(100)])", "c.digitize(a, e)"),
    ("unique(a) with repeats", 10**6, R + "a = c.array([float(rnd.randint(0, 999)) for _ in range(10**6)])",
     "c.unique(a)", MAIN),
    ("unique_full(a, all flags)", 10**5, R + "a = c.array([float(rnd.randint(0, 999)) for _ in range(10**5)])",
     "c.unique_full(a, True, True, True)"),
]
