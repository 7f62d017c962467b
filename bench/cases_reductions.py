R = "import random; rnd = random.Random(1); "
V6 = R + "a = c.array([rnd.random() for _ in range(10**6)])"
M = R + "a = c.array([[rnd.random() for _ in range(1000)] for _ in range(1000)])"
# products of values near 1 stay normal (no subnormal slow paths)
P = R + "a = c.array([[1.0 + (rnd.random() - 0.5) * 1e-3 for _ in range(1000)] for _ in range(1000)])"

CASES = [
    ("sum(a)", 3, "a = c.array([1.0, 2.0, 3.0])", "c.sum(a)"),
    ("sum(a)", 10**6, V6, "c.sum(a)"),
    ("sum(a)", 10**7, "a = c.ones(10**7)", "c.sum(a)"),
    ("sum(a, axis=0) (1000x1000)", 10**6, M, "c.sum(a, axis=0)"),
    ("sum(a, axis=1) (1000x1000)", 10**6, M, "c.sum(a, axis=1)"),
    ("sum(a.T) (1000x1000)", 10**6, M + "; t = a.T", "c.sum(t)"),
    ("mean(a)", 10**6, V6, "c.mean(a)"),
    ("var(a)", 10**6, V6, "c.var(a)"),
    ("max(a)", 10**6, V6, "c.max(a)"),
    ("max(a)", 10**7, "a = c.ones(10**7)", "c.max(a)"),
    ("argmax(a)", 10**6, V6, "c.argmax(a)"),
    ("count_nonzero(a)", 10**6, V6, "c.count_nonzero(a)"),
    ("all(a)", 10**6, "a = c.ones(10**6)", "c.all(a)"),
    ("var(a, axis=0) (1000x1000)", 10**6, M, "c.var(a, axis=0)"),
    ("var(a, axis=1) (1000x1000)", 10**6, M, "c.var(a, axis=1)"),
    ("max(a, axis=1) (1000x1000)", 10**6, M, "c.max(a, axis=1)"),
    ("max(a, axis=0) (1000x1000)", 10**6, M, "c.max(a, axis=0)"),
    ("a.prod(0) (1000x1000)", 10**6, P, "a.prod(0)"),
    ("a.prod(1) (1000x1000)", 10**6, P, "a.prod(1)"),
    ("a.prod()", 10**6, P, "a.prod()"),
    ("a.cumsum()", 10**6, V6, "a.cumsum()"),
    ("a.cumsum(1) (1000x1000)", 10**6, M, "a.cumsum(1)"),
    ("a.cumsum(0) (1000x1000)", 10**6, M, "a.cumsum(0)"),
]
