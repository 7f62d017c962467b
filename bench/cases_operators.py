# Array operators. Rows of 10**6 elements compare with the `a.copy()` anchor
# of bench/cases_elementwise.py.
_R6 = "import math\na = c.ndarray([math.sin(i) for i in range(10**6)])\nb = c.ndarray([math.cos(i) for i in range(10**6)])"

CASES = [
    ("a + 1.0 (3 elements)", 3, "a = c.ones(3)", "a + 1.0"),
    ("a * b (3 elements)", 3, "a = c.ones(3); b = c.ones(3)", "a * b"),
    ("a + 1.0 (10 elements)", 10, "a = c.ones(10)", "a + 1.0"),
    ("1.0 - a (10 elements)", 10, "a = c.ones(10)", "1.0 - a"),
    ("a * b (10 elements)", 10, "a = c.ones(10); b = c.ones(10)", "a * b"),
    ("a < 0.5 (10 elements)", 10, "a = c.ones(10)", "a < 0.5"),
    ("a == b (10 elements)", 10, "a = c.ones(10); b = c.ones(10)", "a == b"),
    ("-a (10 elements)", 10, "a = c.ones(10)", "-a"),
    ("a + 1.0", 10**6, "a = c.ones(10**6)", "a + 1.0"),
    ("a * b", 10**6, "a = c.ones(10**6); b = c.ones(10**6)", "a * b"),
    ("a + row (1000, 1000) + (1000,)", 10**6, "a = c.ones((1000, 1000)); r = c.ones(1000)", "a + r"),
    ("a.T + 1.0 (1000, 1000)", 10**6, "a = c.ones((1000, 1000)); t = a.T", "t + 1.0"),
    ("a == b", 10**6, _R6, "a == b"),
    ("a < 0.5", 10**6, _R6, "a < 0.5"),
    ("a ** 2.0", 10**6, _R6, "a ** 2.0"),
    ("a ** b", 10**6, _R6, "a ** b"),
    ("-a", 10**6, _R6, "-a"),
    ("abs(a)", 10**6, _R6, "abs(a)"),
]
