# Element-wise functions. Rows of 10**6 elements and more have a matching
# `a.copy()` row (the memory-bandwidth anchor) to compare against.
_R6 = "import math\na = c.ndarray([math.sin(i) for i in range(10**6)])\nb = c.ndarray([math.cos(i) for i in range(10**6)])"
_POS6 = "a = c.ndarray([1.0 + (i % 1000) * 0.5 for i in range(10**6)])"
_SQ = "import math\nm = c.ndarray([[math.sin(i * 1000 + j) for j in range(1000)] for i in range(1000)])"

# The main rows (bench/run.py runs them by default) carry the tag MAIN.
MAIN = "main"

CASES = [
    # two-array functions
    ("add (3 elements)", 3, "a = c.ones(3); b = c.ones(3)", "c.add(a, b)", MAIN),
    ("add (10 elements)", 10, "a = c.ones(10); b = c.ones(10)", "c.add(a, b)"),
    ("maximum (3 elements)", 3, "a = c.ones(3); b = c.ones(3)", "c.maximum(a, b)"),
    ("add (10 elements, keywords)", 10, "a = c.ones(10); b = c.ones(10)", "c.add(x1=a, x2=b)", MAIN),
    ("isclose (10 elements)", 10, "a = c.ones(10); b = c.ones(10)", "c.isclose(a, b)"),
    ("add", 10**3, "a = c.ones(10**3); b = c.ones(10**3)", "c.add(a, b)", MAIN),
    ("add", 10**6, "a = c.ones(10**6); b = c.ones(10**6)", "c.add(a, b)", MAIN),
    ("a.copy() [anchor]", 10**6, "a = c.ones(10**6)", "a.copy()", MAIN),
    ("add", 10**7, "a = c.ones(10**7); b = c.ones(10**7)", "c.add(a, b)", MAIN),
    ("a.copy() [anchor]", 10**7, "a = c.ones(10**7)", "a.copy()"),
    ("add (1000, 1) + (1000,)", 10**6, "a = c.ones((1000, 1)); b = c.ones(1000)", "c.add(a, b)"),
    ("add(a.T, b) 1000x1000", 10**6, "a = c.ones((1000, 1000)); b = c.ones((1000, 1000)); t = a.T", "c.add(t, b)", MAIN),
    ("power", 10**6, _R6 + "\nx = c.abs(a) if hasattr(c, 'abs') else a", "c.power(x, b)", MAIN),
    ("arctan2", 10**6, _R6, "c.arctan2(a, b)"),
    ("equal", 10**6, _R6, "c.equal(a, b)"),
    ("left_shift", 10**6, _POS6 + "\nb = c.ones(10**6)", "c.left_shift(a, b)"),
    ("isclose", 10**6, _R6, "c.isclose(a, b)", MAIN),
    ("maximum", 10**6, _R6, "c.maximum(a, b)", MAIN),
    ("bitwise_and", 10**6, _POS6 + "\nb = c.ones(10**6)", "c.bitwise_and(a, b)"),
    ("allclose (equal arrays)", 10**6, "a = c.ones(10**6); b = c.ones(10**6)", "c.allclose(a, b, 1e-05, 1e-08)"),
    ("array_equal (equal arrays)", 10**6, "a = c.ones(10**6); b = c.ones(10**6)", "c.array_equal(a, b)"),
]

_HALF6 = "a = c.ndarray([float(i % 2) for i in range(10**6)])"
_RAND6 = "c.random.seed(5); a = c.random.randint(0, 2, 10**6)"
_RAND7 = "c.random.seed(5); a = c.random.randint(0, 2, 10**7)"
CASES += [
    # one-array functions
    ("sin (3 elements)", 3, "a = c.ones(3)", "c.sin(a)", MAIN),
    ("sin (10 elements)", 10, "a = c.ones(10)", "c.sin(a)"),
    ("isnan (10 elements)", 10, "a = c.ones(10)", "c.isnan(a)"),
    ("clip (10 elements)", 10, "a = c.ones(10)", "c.clip(a, -0.5, 0.5)"),
    ("where (three arguments, 10 elements)", 10, "a = c.ones(10)", "c.where(a, a, a)"),
    ("sin", 10**6, _R6, "c.sin(a)", MAIN),
    ("sin", 10**7, "a = c.ones(10**7)", "c.sin(a)", MAIN),
    ("sin (mid-size, pool grain)", 8192, "import math\na = c.ndarray([math.sin(i) for i in range(8192)])", "c.sin(a)", MAIN),
    ("exp", 10**6, _R6, "c.exp(a)", MAIN),
    ("exp", 10**7, "a = c.ones(10**7)", "c.exp(a)"),
    ("sqrt", 10**6, _POS6, "c.sqrt(a)", MAIN),
    ("abs", 10**6, _R6, "c.abs(a)"),
    ("floor", 10**6, _R6, "c.floor(a)", MAIN),
    ("sin(a.T) 1000x1000", 10**6, _SQ + "\nt = m.T", "c.sin(t)", MAIN),
    ("exp(a.T) 1000x1000", 10**6, _SQ + "\nt = m.T", "c.exp(t)"),
    ("round(a) (integral)", 10**6, _R6, "c.round(a, None)"),
    ("isnan", 10**6, _R6, "c.isnan(a)"),
    ("bitwise_not", 10**6, _POS6, "c.bitwise_not(a)"),
    ("round(a, 2)", 10**6, _R6, "c.round(a, 2)"),
    ("clip", 10**6, _R6, "c.clip(a, -0.5, 0.5)", MAIN),
    ("heaviside", 10**6, _R6, "c.heaviside(a, 0.5)"),
    ("where (three arguments)", 10**6, _R6, "c.where(a, a, b)", MAIN),
    ("where (one argument, half non-zero)", 10**6, _HALF6, "c.where(a)"),
    # a random half non-zero pattern, with flatnonzero of the same array beside it
    ("where (one argument, random half non-zero)", 10**6, _RAND6, "c.where(a)", MAIN),
    ("flatnonzero (same array) [where reference]", 10**6, _RAND6, "c.flatnonzero(a)"),
    ("where (one argument, random half non-zero)", 10**7, _RAND7, "c.where(a)", MAIN),
    ("flatnonzero (same array) [where reference]", 10**7, _RAND7, "c.flatnonzero(a)"),
    ("iscomplex_cpx (complex numbers)", 10**5, "d = [complex(i, i % 2) for i in range(10**5)]", "c.iscomplex_cpx(d)"),
]

# The maps that keep a gap-free source's layout, two-array arithmetic and the
# three-argument where across sizes (10 and 10**3 stay on the calling thread).
# where: a random condition and the same ones and zeros sorted cost the same.
def _wave(n):
    return f"a = c.sin(c.arange(0.0, {n}.0, 1.0)); b = c.cos(c.arange(0.0, {n}.0, 1.0))"


def _conds(n):
    return _wave(n) + f"\nc.random.seed(5); m = c.random.randint(0, 2, {n}); s = c.sort(m)"


for _n in (10, 10**3, 10**4, 10**6, 10**7):
    CASES += [
        ("clip(a, -0.5, 0.5) (sine wave)", _n, _wave(_n), "c.clip(a, -0.5, 0.5)"),
        ("round(a, 2) (sine wave)", _n, _wave(_n), "c.round(a, 2)"),
        ("heaviside(a, 0.5) (sine wave)", _n, _wave(_n), "c.heaviside(a, 0.5)"),
        ("isnan (sine wave)", _n, _wave(_n), "c.isnan(a)"),
        ("add (sine waves)", _n, _wave(_n), "c.add(a, b)"),
        ("multiply (sine waves)", _n, _wave(_n), "c.multiply(a, b)"),
        ("divide (sine waves)", _n, _wave(_n), "c.divide(a, b)"),
        ("maximum (sine waves)", _n, _wave(_n), "c.maximum(a, b)"),
        ("minimum (sine waves)", _n, _wave(_n), "c.minimum(a, b)"),
        ("where(m, a, b) (random condition)", _n, _conds(_n), "c.where(m, a, b)", MAIN if _n == 10**4 else ""),
        ("where(s, a, b) (sorted condition)", _n, _conds(_n), "c.where(s, a, b)"),
    ]

# Broadcast and transposed operands (the strided walks: rows of the common
# shape, or square tiles where one side is transposed) across sizes: 10 and
# 10**3 stay on the calling thread. Shapes (rows, columns) hold n elements;
# the three-axis rows swap the outer two axes (inner rows of unit stride).
_SHAPES = {10: (2, 5), 10**3: (20, 50), 10**4: (100, 100), 10**6: (1000, 1000), 10**7: (2500, 4000)}
_SHAPES3 = {10**3: (10, 10, 10), 10**4: (10, 10, 100), 10**6: (10, 1000, 100), 10**7: (10, 1000, 1000)}


def _grid(shape):
    n = 1
    for d in shape:
        n *= d
    return f"c.reshape(c.sin(c.arange(0.0, {n}.0, 1.0)), {list(shape)})"


for _n, (_r, _k) in _SHAPES.items():
    _m = f"a = {_grid((_r, _k))}"
    CASES += [
        (f"add(a, row) ({_r}, {_k}) + ({_k},)", _n, _m + f"\nrow = c.cos(c.arange(0.0, {_k}.0, 1.0))", "c.add(a, row)",
         MAIN if _n == 10**6 else ""),
        (f"multiply(a, col) ({_r}, {_k}) * ({_r}, 1)", _n, _m + f"\ncol = {_grid((_r, 1))}", "c.multiply(a, col)",
         MAIN if _n == 10**6 else ""),
        (f"add(t, a) t = b.T, ({_r}, {_k})", _n, _m + f"\nt = {_grid((_k, _r))}.T", "c.add(t, a)"),
        (f"sin(t) t = b.T, ({_r}, {_k})", _n, f"t = {_grid((_k, _r))}.T", "c.sin(t)"),
    ]
for _n, (_p, _q, _s) in _SHAPES3.items():
    _t = f"t = c.swapaxes({_grid((_p, _q, _s))}, 0, 1)"
    CASES += [
        (f"add(t, b) t swapped ({_q}, {_p}, {_s})", _n, _t + f"\nb = {_grid((_q, _p, _s))}", "c.add(t, b)",
         MAIN if _n == 10**6 else ""),
        (f"exp(t) t swapped ({_q}, {_p}, {_s})", _n, _t, "c.exp(t)"),
    ]
