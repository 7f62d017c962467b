# Polynomials and Fourier transforms. Each transform row is followed by a row
# for a direct FFTW plan of the same length and kind (estimating planner,
# executed through ctypes on library-allocated buffers): the floor a
# transform on the library's one-thread plan can approach (large lengths that
# the module splits into short transforms on the pool go below it).

_POLY = "import random; r = random.Random(1)"
_X = _POLY + "; x = c.array([r.uniform(-1, 1) for _ in range({n})])"

# A plan of the given kind and length n on buffers from fftw_malloc; `run()`
# executes it.
_DIRECT = """
import ctypes, ctypes.util
lib = ctypes.CDLL(ctypes.util.find_library("fftw3") or "libfftw3.so.3")
lib.fftw_malloc.restype = ctypes.c_void_p
lib.fftw_malloc.argtypes = [ctypes.c_size_t]
for name in ("fftw_plan_dft_1d", "fftw_plan_dft_r2c_1d", "fftw_plan_dft_c2r_1d"):
    getattr(lib, name).restype = ctypes.c_void_p
lib.fftw_plan_dft_1d.argtypes = [ctypes.c_int, ctypes.c_void_p, ctypes.c_void_p, ctypes.c_int, ctypes.c_uint]
lib.fftw_plan_dft_r2c_1d.argtypes = [ctypes.c_int, ctypes.c_void_p, ctypes.c_void_p, ctypes.c_uint]
lib.fftw_plan_dft_c2r_1d.argtypes = [ctypes.c_int, ctypes.c_void_p, ctypes.c_void_p, ctypes.c_uint]
lib.fftw_execute.argtypes = [ctypes.c_void_p]
lib.fftw_execute.restype = None
n = {n}
src = lib.fftw_malloc(16 * n + 16)
dst = lib.fftw_malloc(16 * n + 16)
ctypes.memset(src, 0, 16 * n + 16)
kind = "{kind}"
if kind == "forward":
    plan = lib.fftw_plan_dft_1d(n, src, dst, -1, 64)
elif kind == "backward":
    plan = lib.fftw_plan_dft_1d(n, src, dst, 1, 64)
elif kind == "r2c":
    plan = lib.fftw_plan_dft_r2c_1d(n, src, dst, 64)
else:
    plan = lib.fftw_plan_dft_c2r_1d(n, src, dst, 64)
execute = lib.fftw_execute
"""


def _transform(op, stmt, n, kind, length=None, tags=""):
    length = n if length is None else length
    return [
        (f"{op} n={n}", n, _X.format(n=length), stmt, tags),
        (f"  direct FFTW {kind} n={n} (ctypes)", n, _DIRECT.format(n=n, kind=kind), "execute(plan)", tags),
    ]


# The main rows (bench/run.py runs them by default) carry the tag MAIN.
MAIN = "main"

CASES = [
    ("polyval_zq deg 10, x 3", 3, _X.format(n=3) + "; k = c.array([r.uniform(-1, 1) for _ in range(11)])",
     "c.polyval_zq(k, x)", MAIN),
    ("polyval_zq deg 10, x 10**6", 10**6, _X.format(n=10**6) + "; k = c.array([r.uniform(-1, 1) for _ in range(11)])",
     "c.polyval_zq(k, x)", MAIN),
    ("polyfit_zq N 10**5, deg 5", 10**5, _X.format(n=10**5) + "; y = c.array([r.uniform(-1, 1) for _ in range(10**5)])",
     "c.polyfit_zq(x, y, 5)", MAIN),
    ("polyroots_zq deg 10", 11, _X.format(n=11), "c.polyroots_zq(x)", MAIN),
    ("polymul 1000 x 1000", 1000, _X.format(n=1000), "c.polymul(x, x)", MAIN),
    ("polyadd 3 + 2", 3, "a = c.array([1.0, 2.0, 3.0]); b = c.array([4.0, 5.0])", "c.polyadd(a, b)"),
]
for _n in (8, 1024, 1000, 100003, 2**20):
    CASES += _transform("py_fft_ndarray", "c.py_fft_ndarray(x)", _n, "forward", tags=MAIN if _n in (8, 1024, 2**20) else "")
CASES += _transform("py_rfft_ndarray", "c.py_rfft_ndarray(x)", 2**20, "r2c")
# Lengths with a large prime factor: odd ones with a factor above 170 (10007,
# 10^6 + 3) take the complex plan, 101 * 103 the real-to-complex one; smooth
# lengths beside them.
for _n in (10**4, 10007, 101 * 103, 10**6, 10**6 + 3, 2 * (10**6 + 3), 10**7):
    CASES += _transform("py_rfft_ndarray", "c.py_rfft_ndarray(x)", _n, "r2c", tags=MAIN if _n in (10007, 10**6) else "")
for _n in (10007, 10**6 + 3):
    CASES += _transform("py_fft_ndarray", "c.py_fft_ndarray(x)", _n, "forward")
CASES += _transform("py_irfft_ndarray", "c.py_irfft_ndarray(x, None)", 2**20, "c2r", length=2**20 + 2)
CASES += _transform("py_ifft_ndarray", "c.py_ifft_ndarray(x)", 2**20, "backward", length=2**21, tags=MAIN)
