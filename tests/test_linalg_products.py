import math
import os
import random
import shutil
import struct
import subprocess
import sys
import textwrap
import threading

import pytest

import trevask._core as C
from conftest import bits, runs_without_the_lock, same

L = C.linalg


def flat(v):
    if isinstance(v, list):
        return [y for x in v for y in flat(x)]
    return [v]


def seq_sum(pairs, start):
    s = start
    for x, y in pairs:
        s = s + x * y
    return s


def ref_matmul(a, b):
    """+0.0 + sum_p a_ip b_pj, p ascending (Python floats: no fused multiply-add)."""
    k = len(b)
    n = len(b[0]) if b else 0
    return [[seq_sum(((row[p], b[p][j]) for p in range(k)), 0.0) for j in range(n)] for row in a]


def rand_matrix(rng, m, n):
    return [[rng.uniform(-1, 1) for _ in range(n)] for _ in range(m)]


def transpose(a):
    return [list(r) for r in zip(*a)]


def test_surface():
    assert L.dot.__doc__ == "点积"
    assert L.vdot.__doc__ == "向量点积（展开为一维）"
    assert L.inner.__doc__ == "内积"
    assert L.matmul.__doc__ == "矩阵乘法"
    assert L.dot.__text_signature__ == "(a, b)"
    assert "cross" in C.__all__ and not hasattr(L, "cross")
    for name in ("dot", "vdot", "inner", "matmul", "norm", "trace", "diagonal"):
        assert name in L.__all__


def test_empty_sums_and_signed_zeros():
    e = C.array([])
    for f in (L.dot, L.inner, L.matmul):
        r = f(e, e)
        assert r.shape == () and math.copysign(1, r.item()) == -1
    v = L.vdot(e, e)
    assert type(v) is float and math.copysign(1, v) == -1
    r = L.dot(C.zeros((2, 0)), e).tolist()
    assert r == [0.0, 0.0] and all(math.copysign(1, x) == 1 for x in r)
    r = L.dot(e, C.zeros((0, 3))).tolist()
    assert r == [0.0] * 3 and all(math.copysign(1, x) == 1 for x in r)
    # (1, 1) sums of negative zeros keep the sign; (2, 1) rows start at +0.0
    nz = C.array([-0.0, -0.0])
    assert math.copysign(1, L.dot(nz, C.ones(2)).item()) == -1
    assert math.copysign(1, L.dot(C.array([[-0.0, -0.0]]), C.ones(2)).tolist()[0]) == 1
    assert math.copysign(1, L.vdot(C.array(-0.0), C.array([1.0]))) == -1
    assert L.vdot(C.array(2.0), C.array([3.0])) == 6.0


@pytest.mark.parametrize(
    "f, a, b, msg",
    [
        (L.dot, (3,), (4,), "Incompatible shapes for dot product: [3] and [4]"),
        (L.dot, (), (3,), "Unsupported shapes for dot product: [] and [3]"),
        (L.dot, (2, 2, 2), (2,), "Unsupported shapes for dot product: [2, 2, 2] and [2]"),
        (L.dot, (2, 3), (2,), "Incompatible shapes for dot product: [2, 3] and [2]"),
        (L.dot, (3,), (2, 3), "Incompatible shapes for dot product: [3] and [2, 3]"),
        (L.dot, (2, 3), (2, 3), "Incompatible shapes for dot product: [2, 3] and [2, 3]"),
        (L.inner, (2, 3), (3,), "Unsupported shapes for inner product: [2, 3] and [3]"),
        (L.inner, (3,), (3, 2), "Unsupported shapes for inner product: [3] and [3, 2]"),
        (L.inner, (2, 3), (3, 2), "Incompatible shapes for inner product: [2, 3] and [3, 2]"),
        (L.inner, (2,), (3,), "Incompatible shapes for inner product: [2] and [3]"),
        (L.matmul, (2, 3, 4), (5, 6), "Incompatible shapes for matmul: [2, 3, 4] and [5, 6]"),
        (L.matmul, (2, 3, 4), (4,), "Unsupported shapes for matmul: [2, 3, 4] and [4]"),
        (L.matmul, (4, 4), (2, 4, 4), "Unsupported shapes for matmul: [4, 4] and [2, 4, 4]"),
        (L.matmul, (2, 4, 4), (2, 4, 4), "Unsupported shapes for matmul: [2, 4, 4] and [2, 4, 4]"),
        (L.matmul, (), (), "Unsupported shapes for matmul: [] and []"),
        (L.matmul, (3,), (4,), "Incompatible shapes for matmul: [3] and [4]"),
        # the rank test comes first, whatever the sizes
        (L.dot, (0, 0, 0), (7,), "Unsupported shapes for dot product: [0, 0, 0] and [7]"),
    ],
)
def test_shape_errors(f, a, b, msg):
    with pytest.raises(ValueError) as e:
        f(C.ones(a), C.ones(b))
    assert str(e.value) == msg


def test_vdot():
    assert L.vdot(C.array([[1.0, 2, 3], [4, 5, 6]]), C.array([[1.0, 0], [0, 0], [0, 1]])) == 7.0
    with pytest.raises(ValueError) as e:
        L.vdot(C.ones((2, 2)), C.ones(3))
    assert str(e.value) == "vdot requires same number of elements: 4 vs 3"
    rng = random.Random(5)
    a = rand_matrix(rng, 3, 4)
    b = rand_matrix(rng, 4, 3)
    want = seq_sum(zip(flat(a), flat(b)), -0.0)
    assert bits(L.vdot(C.array(a), C.array(b))) == bits(want)
    # transposed operands are paired in their own row-major (logical) order
    want_t = seq_sum(zip(flat(transpose(a)), flat(b)), -0.0)
    assert bits(L.vdot(C.array(a).T, C.array(b))) == bits(want_t)


def test_argument_errors():
    with pytest.raises(TypeError) as e:
        L.dot([1.0], C.ones(1))
    assert str(e.value) == "'list' object is not an instance of 'ndarray'"
    assert e.value.__notes__ == ["while processing 'a'"]
    with pytest.raises(TypeError) as e:
        L.matmul(C.ones(1), None)
    assert str(e.value) == "'None' is not an instance of 'ndarray'"
    assert e.value.__notes__ == ["while processing 'b'"]
    x = C.array([[1.0, 2.0], [3.0, 4.0]])
    assert L.dot(a=x, b=x).tolist() == [[7.0, 10.0], [15.0, 22.0]]


@pytest.mark.parametrize("n", [0, 1, 3, 7, 8, 1000])
def test_vector_products_fixed_order(n):
    rng = random.Random(n)
    a = [rng.uniform(-1, 1) for _ in range(n)]
    b = [rng.uniform(-1, 1) for _ in range(n)]
    want = seq_sum(zip(a, b), -0.0)
    for f in (L.dot, L.inner, L.matmul):
        r = f(C.array(a), C.array(b))
        assert r.shape == () and bits(r.item()) == bits(want)
    assert bits(L.vdot(C.array(a), C.array(b))) == bits(want)


@pytest.mark.parametrize("m, k", [(1, 1), (3, 3), (9, 5), (17, 33), (600, 3)])
def test_matrix_vector_fixed_order(m, k):
    rng = random.Random(m * 100 + k)
    a = rand_matrix(rng, m, k)
    v = [rng.uniform(-1, 1) for _ in range(k)]
    want = [seq_sum(zip(row, v), 0.0) for row in a]
    for f in (L.dot, L.matmul):
        same(f(C.array(a), C.array(v)).tolist(), want, bits=True)
        # vector by matrix: r_i = sum_j v_j a^T_ji, from the transposed operand and from a copy
        same(f(C.array(v), C.array(a).T).tolist(), want, bits=True)
        same(f(C.array(v), C.array(transpose(a))).tolist(), want, bits=True)
        # column-major matrix
        same(f(C.array(transpose(a)).T, C.array(v)).tolist(), want, bits=True)


def rev(x):
    """x with its first axis reversed in place (a negative step, no copy of the order)."""
    return x.__getitem_slice__(slice(None, None, -1))


def layouts(a):
    """The matrix a (list of rows) in every two-axis layout: row-major, column-major,
    rows reversed in memory (R), and the mixes of a transpose with a reversal."""
    t = transpose(a)
    return {
        "C": C.array(a),
        "T": C.array(t).T,
        "R": rev(C.array(a[::-1])),
        "RT": rev(C.array(t[::-1])).T,
        "TR": rev(C.array(transpose(a[::-1])).T),
        "CR": rev(C.array([r[::-1] for r in a]).T).T,
    }


SPECIALS = [math.nan, math.inf, -math.inf, -0.0, 0.0, 1e308, -1e308, 5e-324]


def spread(rng, n, count, among=SPECIALS):
    """n values in [-1, 1) with `count` of them replaced by values from `among`."""
    v = [rng.uniform(-1, 1) for _ in range(n)]
    for _ in range(count):
        v[rng.randrange(n)] = rng.choice(among)
    return v


# Sizes past the pool's grain (2^16 multiply-adds) whose outputs are cut into
# pieces of 64: a lone output after a cut (65, 129), pieces ending short (191,
# 255), a single piece (64 x 1100 stays whole) and small shapes beside them.
@pytest.mark.parametrize("m, k", [(1, 9), (2, 1), (5, 2), (19, 17), (64, 1100), (65, 1100), (129, 600), (191, 400),
                                  (255, 300), (600, 129)])
@pytest.mark.parametrize("special", [False, True], ids=["finite", "special"])
def test_matrix_vector_layouts(m, k, special):
    """Every output is +0.0 + its terms in ascending order whatever the layout of
    either operand; a row of -0.0 products sums to +0.0, NaN and infinities
    propagate (with `special`, NaN payloads are not compared)."""
    rng = random.Random(m * 1000 + k + special)
    # with `special`, every fourth row holds two of them: most sums stay finite
    a = [spread(rng, k, 2 * special * (i % 4 == 0)) for i in range(m)]
    if special:
        a[m // 2] = [-0.0] * k
    x = spread(rng, k, special * (k // 8), [0.0, -0.0])
    y = spread(rng, m, special * (m // 8), [0.0, -0.0])
    want_ax = [seq_sum(zip(row, x), 0.0) for row in a]
    want_ya = [seq_sum(((y[i], a[i][j]) for i in range(m)), 0.0) for j in range(k)]
    xs = {"f": C.array(x), "r": rev(C.array(x[::-1]))}
    ys = {"f": C.array(y), "r": rev(C.array(y[::-1]))}
    for name, A in layouts(a).items():
        for vn in "fr":
            for f in (L.dot, L.matmul):
                assert same(f(A, xs[vn]).tolist(), want_ax, bits=not special), (name, vn, f)
                assert same(f(ys[vn], A).tolist(), want_ya, bits=not special), (name, vn, f)
        # inner with a one-row operand: a row or a column of the same sums
        assert same(L.inner(C.reshape(xs["f"], (1, k)), A).tolist(), [want_ax], bits=not special), name
        assert same(L.inner(A, C.reshape(xs["f"], (1, k))).tolist(), [[s] for s in want_ax], bits=not special), name
    if special:
        assert math.copysign(1, L.dot(C.array(a), C.ones(k)).tolist()[m // 2]) == 1


@pytest.mark.parametrize(
    "m, k, n",
    [(2, 3, 4), (1, 7, 1), (5, 1, 9), (13, 37, 11), (40, 300, 9), (9, 5, 16), (12, 3, 30), (3, 20, 13), (21, 2, 7),
     # bands of 80 rows between reports, the last one short, and a partial panel
     (90, 200, 17)],
)
def test_inner_fixed_order(m, k, n):
    rng = random.Random(m + 7 * k + 31 * n)
    a = rand_matrix(rng, m, k)
    b = rand_matrix(rng, n, k)
    want = ref_matmul(a, transpose(b))
    same(L.inner(C.array(a), C.array(b)).tolist(), want, bits=True)
    same(L.inner(C.array(transpose(a)).T, C.array(transpose(b)).T).tolist(), want, bits=True)
    assert L.inner(C.ones((2, 3)), C.ones((4, 3))).shape == (2, 4)
    r = L.inner(C.zeros((2, 0)), C.zeros((3, 0))).tolist()
    assert r == [[0.0] * 3] * 2 and all(math.copysign(1, x) == 1 for x in flat(r))


def int_matrix(rng, m, n):
    return [[float(rng.randint(-9, 9)) for _ in range(n)] for _ in range(m)]


@pytest.mark.parametrize("m, k, n", [(3, 3, 3), (4, 4, 4), (7, 7, 7), (8, 8, 8), (2, 9, 2), (9, 2, 9), (65, 33, 17)])
def test_matrix_products_exact_on_integers(m, k, n):
    rng = random.Random(m * k * n)
    a = int_matrix(rng, m, k)
    b = int_matrix(rng, k, n)
    want = ref_matmul(a, b)
    A, B = C.array(a), C.array(b)
    At, Bt = C.array(transpose(a)).T, C.array(transpose(b)).T  # same values, column-major
    for f in (L.dot, L.matmul):
        for x, y in ((A, B), (At, Bt), (A, Bt), (At, B)):
            assert f(x, y).tolist() == want


def test_matrix_product_empty_and_zero_k():
    assert L.dot(C.ones((3, 0)), C.ones((0, 4))).tolist() == [[0.0] * 4] * 3
    assert L.dot(C.ones((0, 9)), C.ones((9, 8))).shape == (0, 8)
    assert L.matmul(C.ones((9, 9)), C.ones((9, 0))).shape == (9, 0)
    # the transposed operands: k = 0 with a column-major result
    r = L.matmul(C.ones((0, 3)).T, C.ones((2, 0)).T)
    assert r.tolist() == [[0.0, 0.0]] * 3


def test_huge_empty_operands():
    big = 2**40
    with pytest.raises(ValueError) as e:
        L.dot(C.zeros((big, 0)), C.zeros((0, big)))
    assert str(e.value) == "ShapeError/Overflow: arithmetic overflow"
    with pytest.raises(MemoryError):
        L.dot(C.zeros((2**62, 0)), C.zeros((0, 1)))
    with pytest.raises(ValueError) as e:
        L.matmul(C.zeros((big, big, 0)), C.zeros((0, 16)))
    assert str(e.value) == "ShapeError/Overflow: arithmetic overflow"
    assert L.matmul(C.zeros((big, 0, 3)), C.ones((3, 5))).shape == (big, 0, 5)


def test_matmul_stack():
    rng = random.Random(11)
    blocks = [[rand_matrix(rng, 3, 4) for _ in range(2)] for _ in range(2)]
    b = rand_matrix(rng, 4, 5)
    r = L.matmul(C.array(blocks), C.array(b))
    assert r.shape == (2, 2, 3, 5)
    want = [[ref_matmul(blk, b) for blk in row] for row in blocks]
    same(r.tolist(), want, bits=True)
    # each block equals the matching plain product (integer data: exact in any order)
    iblocks = [[int_matrix(rng, 3, 4) for _ in range(2)] for _ in range(2)]
    ib = int_matrix(rng, 4, 5)
    r = L.matmul(C.array(iblocks), C.array(ib)).tolist()
    for i in range(2):
        for j in range(2):
            assert r[i][j] == L.matmul(C.array(iblocks[i][j]), C.array(ib)).tolist()
    # a transposed right operand and a transposed stack (logical positions)
    same(L.matmul(C.array(blocks), C.array(transpose(b)).T).tolist(), want, bits=True)
    # a stack with reversed strides: block t holds base[p][i][t] at (i, p)
    base = [[[rng.uniform(-1, 1) for _ in range(2)] for _ in range(3)] for _ in range(4)]
    st = C.array(base).T
    assert st.shape == (2, 3, 4)
    want_t = [ref_matmul([[base[p][i][t] for p in range(4)] for i in range(3)], b) for t in range(2)]
    same(L.matmul(st, C.array(b)).tolist(), want_t, bits=True)
    # matrices of several bands of rows each (reported band by band)
    tall = [rand_matrix(rng, 90, 200) for _ in range(2)]
    b2 = rand_matrix(rng, 200, 17)
    same(L.matmul(C.array(tall), C.array(b2)).tolist(), [ref_matmul(t, b2) for t in tall], bits=True)


@pytest.mark.parametrize(
    "a, b, shape",
    [((0, 3, 4), (4, 5), (0, 3, 5)), ((2, 0, 4), (4, 5), (2, 0, 5)), ((2, 3, 0), (0, 5), (2, 3, 5)),
     ((2, 3, 4), (4, 0), (2, 3, 0)), ((1, 1, 1, 2, 2), (2, 2), (1, 1, 1, 2, 2))],
)
def test_matmul_stack_shapes(a, b, shape):
    r = L.matmul(C.ones(a), C.ones(b))
    assert r.shape == shape
    if a[-1] == 0:
        vals = flat(r.tolist())
        assert vals == [0.0] * len(vals) and all(math.copysign(1, x) == 1 for x in vals)


def run_python(code, **env):
    full = dict(os.environ, **env)
    out = subprocess.run([sys.executable, "-c", textwrap.dedent(code)], capture_output=True, text=True, env=full,
                         timeout=120)
    assert out.returncode == 0, out.stderr
    return out.stdout


STACK_CODE = """
    import random, struct, hashlib
    import trevask._core as C
    rng = random.Random(3)
    a = C.array([[[rng.uniform(-1, 1) for _ in range(37)] for _ in range(6)] for _ in range(300)])
    b = C.array([[rng.uniform(-1, 1) for _ in range(5)] for _ in range(37)])
    r = C.linalg.matmul(a, b)
    h = hashlib.sha256()
    for blk in r.tolist():
        for row in blk:
            h.update(struct.pack("<%dd" % len(row), *row))
    print(h.hexdigest())
"""


def test_stack_independent_of_thread_count():
    one = run_python(STACK_CODE, TREVASK_NUM_THREADS="1")
    four = run_python(STACK_CODE, TREVASK_NUM_THREADS="4")
    assert one == four


SHIM = r"""
#define _GNU_SOURCE
#include <dlfcn.h>
typedef void (*dgemm_fn)(int, int, int, int, int, int, double, const double*, int, const double*, int, double,
                         double*, int);
static int calls;
int shim_dgemm_calls(void) { return calls; }
void cblas_dgemm(int o, int ta, int tb, int m, int n, int k, double alpha, const double* a, int lda,
                 const double* b, int ldb, double beta, double* c, int ldc) {
  static dgemm_fn real;
  if (!real) real = (dgemm_fn)dlsym(RTLD_NEXT, "cblas_dgemm");
  if (!real) {  /* the library was opened privately by the extension module */
    void* h = dlopen("libopenblas.so.0", RTLD_LAZY | RTLD_NOLOAD);
    if (h) real = (dgemm_fn)dlsym(h, "cblas_dgemm");
  }
  ++calls;
  real(o, ta, tb, m, n, k, alpha, a, lda, b, ldb, beta, c, ldc);
}
"""


@pytest.fixture(scope="module")
def dgemm_shim(tmp_path_factory):
    cc = shutil.which("cc") or shutil.which("gcc")
    if not cc:
        pytest.skip("no C compiler")
    d = tmp_path_factory.mktemp("shim")
    src = d / "shim.c"
    src.write_text(SHIM)
    lib = d / "libshim.so"
    subprocess.run([cc, "-shared", "-fPIC", "-O1", "-o", str(lib), str(src), "-ldl"], check=True)
    return str(lib)


def test_blas_threshold(dgemm_shim):
    code = """
        import ctypes
        import trevask._core as C
        L = C.linalg
        calls = ctypes.CDLL(None).shim_dgemm_calls
        def count(f):
            before = calls()
            r = f()
            return calls() - before, r
        print(count(lambda: L.dot(C.ones((8, 8)), C.ones((8, 8))))[0])
        print(count(lambda: L.matmul(C.ones((7, 7)), C.ones((7, 7))))[0])
        print(count(lambda: L.dot(C.ones((2, 9)), C.ones((9, 2))))[0])
        print(count(lambda: L.matmul(C.ones((3, 3, 9)), C.ones((9, 9))))[0])
        print(count(lambda: L.inner(C.ones((9, 9)), C.ones((9, 9))))[0])
        print(count(lambda: L.dot(C.ones(9), C.ones((9, 9))))[0])
        a = C.array([[float(i * 9 + j) for j in range(9)] for i in range(9)])
        b = C.array([[float((i + 2 * j) % 5 - 2) for j in range(9)] for i in range(9)])
        n, r = count(lambda: L.dot(a.T, b.T))
        want = [[float(sum((p * 9 + i) * ((j + 2 * p) % 5 - 2) for p in range(9))) for j in range(9)] for i in range(9)]
        print(n, r.tolist() == want)
    """
    preload = " ".join(p for p in (os.environ.get("LD_PRELOAD", ""), dgemm_shim) if p)
    out = run_python(code, LD_PRELOAD=preload).split("\n")
    assert out[:7] == ["1", "0", "1", "0", "0", "0", "1 True"]


def test_operands_unchanged_and_shared():
    a = C.array([[1.0, 2.0], [3.0, 4.0]])
    before = a.tolist()
    L.matmul(a, a)
    L.inner(a, a)
    L.vdot(a, a)
    assert a.tolist() == before
    assert L.inner(a, a).tolist() == [[5.0, 11.0], [11.0, 25.0]]


LAYOUT = "ShapeError/IncompatibleLayout: incompatible memory layout"


@pytest.mark.parametrize("n", [3, 9])
def test_matrix_product_layout(n):
    """(2, 2) results are column-major exactly when both operands step by one
    element along their first axis; reshape refuses other layouts."""
    rng = random.Random(n)
    a = int_matrix(rng, n, n)
    b = int_matrix(rng, n, n)
    A, B = C.array(a), C.array(b)
    At, Bt = C.array(transpose(a)).T, C.array(transpose(b)).T
    for f in (L.dot, L.matmul):
        with pytest.raises(ValueError) as e:
            C.reshape(f(At, Bt), (n * n,))
        assert str(e.value) == LAYOUT
        for x, y in ((A, B), (A, Bt), (At, B)):
            assert C.reshape(f(x, y), (n * n,)).tolist() == flat(ref_matmul(a, b))
    # the (n, 1) row-major operand has step 1 along its first axis too
    col = C.ones((3, 1))
    row_t = C.array([[1.0], [2.0], [3.0], [4.0]]).T  # (1, 4), steps (1, 1)
    r = L.matmul(col, row_t)
    assert r.tolist() == [[1.0, 2.0, 3.0, 4.0]] * 3
    with pytest.raises(ValueError) as e:
        C.reshape(r, (12,))
    assert str(e.value) == LAYOUT
    # every other product is row-major
    assert C.reshape(L.inner(At, Bt), (n * n,)).shape == (n * n,)
    assert C.reshape(L.matmul(C.array([a, a]), Bt), (2 * n * n,)).shape == (2 * n * n,)


def test_operands_borrowed_for_the_call():
    from conftest import during_write

    a = C.ones((2, 2))
    for f in (lambda: L.dot(a, a), lambda: L.matmul(C.ones((2, 2)), a), lambda: L.vdot(a, a),
              lambda: L.inner(a, a), lambda: C.cross(C.ones(3), a)):
        err = during_write(a, f)
        assert isinstance(err, RuntimeError) and str(err) == "Already mutably borrowed"
    err = during_write(a, lambda: L.matmul(C.ones((2, 2)), a))
    assert err.__notes__ == ["while processing 'b'"]


def test_concurrent_calls_from_threads():
    rng = random.Random(4)
    a = C.array(rand_matrix(rng, 64, 64))
    stack = C.array([rand_matrix(rng, 16, 64) for _ in range(40)])
    want = (L.matmul(a, a).tolist(), L.matmul(stack, a).tolist(), L.inner(a, a).tolist(), L.norm(a, axis=1).tolist())
    bad = []

    def work():
        for _ in range(20):
            got = (L.matmul(a, a).tolist(), L.matmul(stack, a).tolist(), L.inner(a, a).tolist(),
                   L.norm(a, axis=1).tolist())
            if got != want:
                bad.append(got)

    threads = [threading.Thread(target=work) for _ in range(4)]
    for t in threads:
        t.start()
    for t in threads:
        t.join()
    assert not bad


@pytest.mark.parametrize("n", [3, 12])
def test_flipped_operands_read_by_logical_position(n):
    rng = random.Random(n + 100)
    a = rand_matrix(rng, n, n)
    v = [rng.uniform(-1, 1) for _ in range(n)]
    fa = C.flip(C.array(a), 0)  # rows reversed
    fv = C.flip(C.array(v), 0)
    ra, rv = C.array(a[::-1]), C.array(v[::-1])
    same(L.dot(fv, C.array(v)).item(), L.dot(rv, C.array(v)).item(), bits=True)
    same(L.dot(fa, C.array(v)).tolist(), L.dot(ra, C.array(v)).tolist(), bits=True)
    same(L.dot(fv, C.array(a)).tolist(), L.dot(rv, C.array(a)).tolist(), bits=True)
    same(L.inner(fa, C.array(a)).tolist(), L.inner(ra, C.array(a)).tolist(), bits=True)
    same(L.matmul(C.array([a, a]), fa).tolist(), L.matmul(C.array([a, a]), ra).tolist(), bits=True)
    ia = int_matrix(rng, n, n)
    assert L.matmul(C.flip(C.array(ia), 1), C.array(ia)).tolist() == ref_matmul([r[::-1] for r in ia], ia)
    assert bits(L.vdot(fa, C.array(a))) == bits(L.vdot(ra, C.array(a)))


@pytest.fixture(scope="module")
def big():
    # sizes that keep each call busy for several milliseconds
    return {"v": C.ones(12_000_000), "m": C.ones((600, 600)), "s": C.ones((2000, 64, 64)), "b": C.ones((64, 64))}


@pytest.mark.parametrize(
    "call",
    [
        lambda g: L.dot(g["v"], g["v"]),
        lambda g: L.vdot(g["v"], g["v"]),
        lambda g: L.inner(g["v"], g["v"]),
        lambda g: L.matmul(g["v"], g["v"]),
        lambda g: L.dot(g["m"], g["m"]),
        lambda g: L.inner(g["m"], g["m"]),
        lambda g: L.matmul(g["s"], g["b"]),
    ],
    ids=["dot", "vdot", "inner", "matmul", "dot-2d", "inner-2d", "matmul-stack"],
)
def test_products_run_without_the_interpreter_lock(big, call):
    assert runs_without_the_lock(lambda: call(big))
