# Array operators. Rows of 10**6 elements compare with the `a.copy()` anchor
# of bench/cases_elementwise.py.
_R6 = "import math\na = c.ndarray([math.sin(i) for i in range(10**6)])\nb = c.ndarray([math.cos(i) for i in range(10**6)])"

# The main rows (bench/run.py runs them by default) carry the tag MAIN.
MAIN = "main"

CASES = [
    ("a + 1.0 (3 elements)", 3, "a = c.ones(3)", "a + 1.0", MAIN),
    ("a + b (3 elements)", 3, "a = c.ones(3); b = c.ones(3)", "a + b", MAIN),
    ("a * b (3 elements)", 3, "a = c.ones(3); b = c.ones(3)", "a * b"),
    ("2.0 * a (3 elements)", 3, "a = c.ones(3)", "2.0 * a"),
    ("a * 2.0 (3 elements)", 3, "a = c.ones(3)", "a * 2.0"),
    ("a + 1.0 (10 elements)", 10, "a = c.ones(10)", "a + 1.0"),
    ("1.0 - a (10 elements)", 10, "a = c.ones(10)", "1.0 - a"),
    ("a * b (10 elements)", 10, "a = c.ones(10); b = c.ones(10)", "a * b"),
    ("a < 0.5 (10 elements)", 10, "a = c.ones(10)", "a < 0.5"),
    ("a == b (10 elements)", 10, "a = c.ones(10); b = c.ones(10)", "a == b", MAIN),
    ("-a (10 elements)", 10, "a = c.ones(10)", "-a", MAIN),
    ("a + 1.0", 10**6, "a = c.ones(10**6)", "a + 1.0", MAIN),
    ("a * b", 10**6, "a = c.ones(10**6); b = c.ones(10**6)", "a * b", MAIN),
    ("a + row (1000, 1000) + (1000,)", 10**6, "a = c.ones((1000, 1000)); r = c.ones(1000)", "a + r", MAIN),
    ("a.T + 1.0 (1000, 1000)", 10**6, "a = c.ones((1000, 1000)); t = a.T", "t + 1.0", MAIN),
    ("a == b", 10**6, _R6, "a == b", MAIN),
    ("a < 0.5", 10**6, _R6, "a < 0.5"),
    ("a ** 2.0", 10**6, _R6, "a ** 2.0"),
    ("a ** b", 10**6, _R6, "a ** b", MAIN),
    ("-a", 10**6, _R6, "-a"),
    ("abs(a)", 10**6, _R6, "abs(a)"),
]

# The operators with a number, unary minus and abs() across sizes: 10 and 10**3
# elements stay on the calling thread, larger arrays use the pool (bench/threads.py
# prints both thread counts).
def _wave(n):
    return f"a = c.sin(c.arange(0.0, {n}.0, 1.0))"


for _n in (10, 10**3, 10**4, 10**6, 10**7):
    CASES += [
        ("a + 1.5", _n, _wave(_n), "a + 1.5"),
        ("2.0 * a", _n, _wave(_n), "2.0 * a"),
        ("a / 3.0", _n, _wave(_n), "a / 3.0", MAIN if _n in (10**4, 10**7) else ""),
        ("a > 0", _n, _wave(_n), "a > 0"),
        ("-a (sine wave)", _n, _wave(_n), "-a"),
        ("abs(a) (sine wave)", _n, _wave(_n), "abs(a)"),
        ("b ** 2.5", _n, _wave(_n) + "\nb = abs(a) + 0.5", "b ** 2.5"),
    ]
