# Linear algebra. The "cblas_dgemm (ctypes)" rows call OpenBLAS directly on
# buffers of the same size, the reference for the matmul rows above them.
_DGEMM_SETUP = """
import ctypes
blas = ctypes.CDLL("libopenblas.so.0")
n = {n}
A = (ctypes.c_double * (n * n))(*([1.0] * (n * n)))
B = (ctypes.c_double * (n * n))(*([1.0] * (n * n)))
Cb = (ctypes.c_double * (n * n))()
f = blas.cblas_dgemm
f.argtypes = [ctypes.c_int] * 6 + [ctypes.c_double, ctypes.c_void_p, ctypes.c_int, ctypes.c_void_p, ctypes.c_int,
              ctypes.c_double, ctypes.c_void_p, ctypes.c_int]
"""
_DGEMM_CALL = "f(101, 111, 111, n, n, n, 1.0, A, n, B, n, 0.0, Cb, n)"


def _matmul(n, tags=""):
    return (f"linalg.matmul {n}x{n}", n * n, f"a = c.ones(({n}, {n})); b = c.ones(({n}, {n}))",
            "c.linalg.matmul(a, b)", tags)


# Matrix-vector and vector-matrix products of a 2000 x 2000 matrix, row-major and transposed
# (mt: column-major), with varied values, so the compared bits mean something.
_MV_SETUP = ("m = c.reshape(c.sin(c.arange(0.0, 4e6, 1.0)), (2000, 2000)); "
             "mt = m.T; v = c.cos(c.arange(0.0, 2000.0, 1.0)); v2 = c.reshape(v, (1, 2000))")


def _mv(op, stmt, tags=""):
    return (op, 2000 * 2000, _MV_SETUP, stmt, tags)


# The main rows (bench/run.py runs them by default) carry the tag MAIN.
MAIN = "main"

CASES = [
    ("linalg.dot 3-vectors", 3, "a = c.array([1.0, 2.0, 3.0]); b = c.array([4.0, 5.0, 6.0])", "c.linalg.dot(a, b)", MAIN),
    ("linalg.dot 10**6-vectors", 10**6, "a = c.ones(10**6); b = c.ones(10**6)", "c.linalg.dot(a, b)", MAIN),
    ("linalg.vdot 10**6", 10**6, "a = c.ones(10**6); b = c.ones(10**6)", "c.linalg.vdot(a, b)", MAIN),
    _matmul(4, MAIN),
    _matmul(8),
    _matmul(64, MAIN),
    ("cblas_dgemm (ctypes) 64x64", 64 * 64, _DGEMM_SETUP.format(n=64), _DGEMM_CALL, MAIN),
    _matmul(512, MAIN),
    ("cblas_dgemm (ctypes) 512x512", 512 * 512, _DGEMM_SETUP.format(n=512), _DGEMM_CALL, MAIN),
    # the BLAS library's threads follow TREVASK_NUM_THREADS: 10^4, 10^6 and 10^7 result elements
    _matmul(100, MAIN),
    _matmul(1000, MAIN),
    _matmul(3162),
    ("linalg.matmul stack (1000,4,4)@(4,4)", 16000, "a = c.ones((1000, 4, 4)); b = c.ones((4, 4))",
     "c.linalg.matmul(a, b)", MAIN),
    ("linalg.matmul stack (64,64,64)@(64,64)", 64**3, "a = c.ones((64, 64, 64)); b = c.ones((64, 64))",
     "c.linalg.matmul(a, b)"),
    _mv("linalg.matmul (2000,2000)@(2000,)", "c.linalg.matmul(m, v)", MAIN),
    _mv("linalg.matmul (2000,)@(2000,2000)", "c.linalg.matmul(v, m)"),
    _mv("linalg.matmul (2000,2000).T@(2000,)", "c.linalg.matmul(mt, v)", MAIN),
    _mv("linalg.matmul (2000,)@(2000,2000).T", "c.linalg.matmul(v, mt)"),
    _mv("linalg.dot (2000,2000).(2000,)", "c.linalg.dot(m, v)"),
    _mv("linalg.dot (2000,).(2000,2000)", "c.linalg.dot(v, m)"),
    _mv("linalg.inner (1,2000),(2000,2000)", "c.linalg.inner(v2, m)"),
    _mv("linalg.inner (2000,2000),(1,2000)", "c.linalg.inner(m, v2)"),
    ("linalg.inner (256,256)", 256 * 256, "a = c.ones((256, 256)); b = c.ones((256, 256))", "c.linalg.inner(a, b)"),
    ("linalg.norm 10**6 ord 2", 10**6, "a = c.ones(10**6)", "c.linalg.norm(a)", MAIN),
    ("linalg.norm 10**6 ord inf", 10**6, "a = c.ones(10**6)", "c.linalg.norm(a, float('inf'))"),
    ("linalg.norm axis 1 (1000,1000)", 10**6, "a = c.ones((1000, 1000))", "c.linalg.norm(a, axis=1)", MAIN),
    ("cross 3-vectors", 3, "a = c.array([1.0, 2.0, 3.0]); b = c.array([4.0, 5.0, 6.0])", "c.cross(a, b)", MAIN),
    ("linalg.det 2x2", 4, "a = c.array([[1.0, 2.0], [3.0, 4.0]])", "c.linalg.det(a)"),
    ("linalg.inv 3x3", 9, "a = c.array([[4.0, 1.0, 0.5], [1.0, 3.0, 0.25], [0.5, 0.25, 2.0]])", "c.linalg.inv(a)", MAIN),
    ("linalg.solve 3x3, b (3,)", 9, "a = c.array([[4.0, 1.0, 0.5], [1.0, 3.0, 0.25], [0.5, 0.25, 2.0]]); "
     "b = c.array([1.0, 2.0, 3.0])", "c.linalg.solve(a, b)", MAIN),
    ("linalg.solve 3x3, b (3, 8)", 9, "a = c.array([[4.0, 1.0, 0.5], [1.0, 3.0, 0.25], [0.5, 0.25, 2.0]]); "
     "b = c.ones((3, 8))", "c.linalg.solve(a, b)"),
    ("linalg.eig 3x3", 9, "a = c.array([[4.0, 1.0, 0.5], [1.0, 3.0, 0.25], [0.5, 0.25, 2.0]])", "c.linalg.eig(a)", MAIN),
    ("linalg.svd 2x2", 4, "a = c.array([[1.0, 2.0], [3.0, 4.0]])", "c.linalg.svd(a)"),
    ("linalg.qr 3x3", 9, "a = c.array([[4.0, 1.0, 0.5], [1.0, 3.0, 0.25], [0.5, 0.25, 2.0]])", "c.linalg.qr(a)", MAIN),
    ("linalg.cholesky 3x3", 9, "a = c.array([[4.0, 1.0, 0.5], [1.0, 3.0, 0.25], [0.5, 0.25, 2.0]])",
     "c.linalg.cholesky(a)"),
    ("linalg.matrix_power 3x3, n=1000", 9, "a = c.array([[0.5, 0.1, 0.0], [0.1, 0.4, 0.1], [0.0, 0.1, 0.3]])",
     "c.linalg.matrix_power(a, 1000)"),
]
