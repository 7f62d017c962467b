"""Text forms of arrays, binary_repr, ranges and grids."""

MIXED = (
    "import random\n"
    "rng = random.Random(5)\n"
    "vals = [rng.choice([rng.uniform(-1e3, 1e3), float(rng.randint(-99, 99)), rng.uniform(-1e-12, 1e-12),"
    " rng.uniform(-1e14, 1e14), 0.5])\n"
    "        for _ in range(10**5)]\n"
    "a = c.ndarray(vals)"
)

# The main rows (bench/run.py runs them by default) carry the tag MAIN.
MAIN = "main"

CASES = [
    ("str(a) 1-D", 10**4, "a = c.linspace(-50, 50, 10**4)", "str(a)", MAIN),
    ("str(a) 100x100", 10**4, "a, _ = c.meshgrid(c.linspace(-50, 50, 100), c.linspace(0, 1, 100))", "str(a)"),
    ("repr(a) 0-d", 1, "a = c.ndarray(2.5)", "repr(a)", MAIN),
    ("_format_float_str(mixed)", 10**5, MIXED, "c._format_float_str(a)", MAIN),
    ("binary_repr(-5, 8)", 1, "", "c.binary_repr(-5, 8)"),
    ("arange(0, 10**6)", 10**6, "", "c.arange(0, 10**6)"),
    ("linspace(0, 1, 3)", 3, "", "c.linspace(0, 1, 3)", MAIN),
    ("linspace(0, 1, 10**6)", 10**6, "", "c.linspace(0, 1, 10**6)", MAIN),
    ("logspace(0, 1, 10**5, 10)", 10**5, "", "c.logspace(0, 1, 10**5, 10)"),
    ("arange(0, 10**7)", 10**7, "", "c.arange(0, 10**7)", MAIN),
    ("arange(0.5, 1e6, 0.1)", 10**7, "", "c.arange(0.5, 1e6, 0.1)"),
    ("linspace(0, 1, 10**7)", 10**7, "", "c.linspace(0, 1, 10**7)"),
    ("logspace(0, 1, 10**7, 10)", 10**7, "", "c.logspace(0, 1, 10**7, 10)", MAIN),
    ("geomspace(1, 1000, 10**7)", 10**7, "", "c.geomspace(1, 1000, 10**7)"),
    ("meshgrid(1000, 1000)", 10**6, "x = c.arange(0, 1000); y = c.arange(0, 1000)", "c.meshgrid(x, y)", MAIN),
]
