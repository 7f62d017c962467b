# The main rows (bench/run.py runs them by default) carry the tag MAIN.
MAIN = "main"

CASES = [
    # the reference of the per-call cost of small calls (add, sin, a + b of 3 elements)
    ("math.fabs(1.0) (reference call)", 0, "import math", "math.fabs(1.0)", MAIN),
    ("ndarray([1.0, 2.0, 3.0])", 3, "", "c.ndarray([1.0, 2.0, 3.0])", MAIN),
    ("zeros(3)", 3, "", "c.zeros(3)", MAIN),
    ("zeros(10**6)", 10**6, "", "c.zeros(10**6)", MAIN),
    ("ones((1000, 1000))", 10**6, "", "c.ones((1000, 1000))"),
    ("a.copy()", 10**6, "a = c.ones(10**6)", "a.copy()"),
    ("a.tolist()", 10**4, "a = c.ones(10**4)", "a.tolist()", MAIN),
    ("ndarray(list of 10**4 floats)", 10**4, "x = [float(i) for i in range(10**4)]", "c.ndarray(x)", MAIN),
    ("a.T (1000x1000)", 10**6, "a = c.ones((1000, 1000))", "a.T", MAIN),
    ("next(iter(a)) (10**6)", 10**6, "a = c.ones(10**6)", "next(iter(a))"),
    ("for x in a (10**5)", 10**5, "a = c.ones(10**5)", "for x in a:\n    pass"),
    ("argument error: zeros(1, 2)", 0, "",
     "try:\n    c.zeros(1, 2)\nexcept TypeError:\n    pass", MAIN),
    ("argument error: zeros_like([1])", 0, "",
     "try:\n    c.zeros_like([1])\nexcept TypeError:\n    pass"),
]

# Bulk copies and fills: below 2**18 elements the data stays in the caches and the
# copy still splits across the pool above 2**17 elements.
for _n in (10**4, 2 * 10**5, 10**6, 10**7):
    CASES += [
        ("a.copy() (bulk)", _n, f"a = c.ones({_n})", "a.copy()", MAIN if _n in (10**4, 10**7) else ""),
        ("full(n, 2.5) (bulk fill)", _n, "", f"c.full({_n}, 2.5)", MAIN if _n == 10**7 else ""),
    ]
