import math
import random

import pytest

import trevask._core as C
from conftest import bits, runs_without_the_lock

L = C.linalg
nan = float("nan")
inf = float("inf")


def sign(x):
    return math.copysign(1, x)


def test_surface():
    assert L.norm.__text_signature__ == "(x, ord=None, axis=None)"
    assert L.norm.__doc__ is None and L.trace.__doc__ is None and C.cross.__doc__ is None
    assert L.trace.__text_signature__ == "(a)" and C.cross.__text_signature__ == "(a, b)"


def test_vector_norms():
    x = C.array([3.0, nan, -4.0])
    assert L.norm(x, ord=inf).item() == 4.0
    assert math.isnan(L.norm(x, ord=2).item())
    e = C.array([])
    assert sign(L.norm(e).item()) == -1 and L.norm(e).item() == 0.0
    assert sign(L.norm(e, ord=1).item()) == -1
    r = L.norm(e, ord=inf).item()
    assert r == 0.0 and sign(r) == 1
    assert L.norm(C.array([nan, nan]), ord=inf).item() == 0.0
    assert L.norm(C.array([nan, -2.0, 1.0]), ord=inf).item() == 2.0
    r = L.norm(C.array([3.0, -4.0]))
    assert r.shape == () and r.item() == 5.0
    assert L.norm(C.array([-0.0]), ord=1).item() == 0.0 and sign(L.norm(C.array([-0.0]), ord=1).item()) == 1
    # ord given as int, bool or float
    assert L.norm(C.array([1.0, -2.0]), ord=True).item() == 3.0
    assert L.norm(C.array([1.0, -2.0]), 1).item() == 3.0


def test_vector_norms_fixed_order():
    rng = random.Random(1)
    v = [rng.uniform(-1e3, 1e3) for _ in range(5001)]
    s1 = -0.0
    s2 = -0.0
    for x in v:
        s1 = s1 + abs(x)
        s2 = s2 + x * x
    a = C.array(v)
    assert bits(L.norm(a, ord=1).item()) == bits(s1)
    assert bits(L.norm(a).item()) == bits(math.sqrt(s2))
    assert L.norm(a, ord=inf).item() == max(abs(x) for x in v)
    # NaN elements anywhere (also leading every lane) are passed over
    w = [nan] * 20 + v[:1000] + [nan, -1e9, nan]
    assert L.norm(C.array(w), ord=inf).item() == 1e9
    assert L.norm(C.array([nan] * 100), ord=inf).item() == 0.0
    assert L.norm(C.array([-0.0] * 40), ord=inf).item() == 0.0


def test_matrix_norms():
    m = C.array([[1.0, nan], [2.0, 3.0]])
    assert L.norm(m, ord=1).item() == 3.0
    assert L.norm(m, ord=inf).item() == 5.0
    assert L.norm(C.array([[3.0, 4.0], [0.0, 0.0]])).item() == 5.0
    for o in (1, inf):
        r = L.norm(C.zeros((0, 3)), ord=o).item()
        assert r == 0.0 and sign(r) == 1
        assert L.norm(C.zeros((3, 0)), ord=o).item() == 0.0
    r = L.norm(C.zeros((0, 3))).item()
    assert r == 0.0 and sign(r) == -1
    a = C.array([[1.0, -2.0, 3.0], [-4.0, 5.0, -6.0]])
    assert L.norm(a, ord=1).item() == 9.0 and L.norm(a, ord=inf).item() == 15.0
    assert L.norm(a.T, ord=1).item() == 15.0 and L.norm(a.T, ord=inf).item() == 9.0
    assert L.norm(C.array([[nan, nan]]), ord=inf).item() == 0.0


def test_frobenius_fixed_order_and_layout():
    rng = random.Random(2)
    rows = [[rng.uniform(-1, 1) for _ in range(7)] for _ in range(5)]
    s = -0.0
    for r in rows:
        for x in r:
            s = s + x * x
    assert bits(L.norm(C.array(rows)).item()) == bits(math.sqrt(s))
    st = -0.0
    for j in range(7):
        for i in range(5):
            st = st + rows[i][j] * rows[i][j]
    assert bits(L.norm(C.array(rows).T).item()) == bits(math.sqrt(st))


@pytest.mark.parametrize(
    "x, kw, msg",
    [
        (C.ones(3), dict(ord=3), "Unsupported norm order for 1D array: 3"),
        (C.ones(3), dict(ord=1e20), "Unsupported norm order for 1D array: 100000000000000000000"),
        (C.ones(3), dict(ord=nan), "Unsupported norm order for 1D array: NaN"),
        (C.ones(3), dict(ord=0.5), "Unsupported norm order for 1D array: 0.5"),
        (C.ones(3), dict(ord=1e-7), "Unsupported norm order for 1D array: 0.0000001"),
        (C.ones(3), dict(ord=-0.0), "Unsupported norm order for 1D array: -0"),
        (C.ones(3), dict(ord=0), "Unsupported norm order for 1D array: 0"),
        (C.ones(3), dict(ord=-1.25), "Unsupported norm order for 1D array: -1.25"),
        (C.ones(3), dict(ord=123.456), "Unsupported norm order for 1D array: 123.456"),
        (C.ones(3), dict(ord=5e-324), "Unsupported norm order for 1D array: 0." + "0" * 323 + "5"),
        (C.eye(2), dict(ord=-inf), "Unsupported norm order for matrix: -inf"),
        (C.eye(2), dict(ord=0.1), "Unsupported norm order for matrix: 0.1"),
        (C.array(1.0), {}, "norm not supported for 0D array"),
        (C.ones((2, 2, 2)), {}, "norm not supported for 3D array"),
        (C.array(1.0), dict(axis=0), "axis out of bounds"),
        (C.ones(3), dict(axis=1), "axis out of bounds"),
        (C.ones((2, 3)), dict(axis=-3), "axis out of bounds"),
        (C.ones((2, 3)), dict(axis=2), "axis out of bounds"),
        (C.ones(3), dict(axis=0), "norm with axis only supports 2D arrays"),
        (C.ones((2, 2, 2)), dict(axis=-1), "norm with axis only supports 2D arrays"),
        (C.ones((2, 3)), dict(ord=7, axis=1), "Unsupported norm order: 7"),
        (C.ones((2, 3)), dict(ord=-inf, axis=0), "Unsupported norm order: -inf"),
    ],
)
def test_norm_errors(x, kw, msg):
    with pytest.raises(ValueError) as e:
        L.norm(x, **kw)
    assert str(e.value) == msg


def test_norm_argument_errors():
    with pytest.raises(TypeError) as e:
        L.norm(C.ones(2), ord="fro")
    assert e.value.__notes__ == ["while processing 'ord'"]
    with pytest.raises(TypeError) as e:
        L.norm(C.ones((2, 2)), axis=1.0)
    assert e.value.__notes__ == ["while processing 'axis'"]
    with pytest.raises(OverflowError) as e:
        L.norm(C.ones((2, 2)), axis=2**63)
    assert e.value.__notes__ == ["while processing 'axis'"]
    with pytest.raises(TypeError) as e:
        L.norm([1.0])
    assert e.value.__notes__ == ["while processing 'x'"]
    assert L.norm(C.ones(4), None, None).item() == 2.0


def test_norm_axis():
    a = C.array([[3.0, -4.0, 0.0], [nan, 1.0, -2.0]])
    r = L.norm(a, axis=1).tolist()
    assert r[0] == 5.0 and math.isnan(r[1])
    assert L.norm(a, axis=-1, ord=inf).tolist() == [4.0, 2.0]
    c = L.norm(a, axis=0, ord=1).tolist()
    assert math.isnan(c[0]) and c[1:] == [5.0, 2.0]
    assert L.norm(a, axis=0, ord=inf).tolist() == [3.0, 4.0, 2.0]
    assert L.norm(a.T, axis=1, ord=inf).tolist() == [3.0, 4.0, 2.0]
    r = L.norm(C.array([[-0.0, -0.0]]), axis=1, ord=1).tolist()
    assert sign(r[0]) == 1
    assert L.norm(C.zeros((2, 0)), ord=7, axis=0).shape == (0,)
    r = L.norm(C.zeros((2, 0)), ord=7, axis=1).tolist()
    assert r == [0.0, 0.0] and all(sign(x) == 1 for x in r)
    assert L.norm(C.zeros((0, 3)), axis=0).tolist() == [0.0] * 3


def test_norm_axis_fixed_order():
    rng = random.Random(3)
    rows = [[rng.uniform(-1, 1) for _ in range(300)] for _ in range(9)]
    a = C.array(rows)
    want = []
    for r in rows:
        s = 0.0
        for x in r:
            s = s + x * x
        want.append(math.sqrt(s))
    assert [bits(x) for x in L.norm(a, axis=1).tolist()] == [bits(x) for x in want]
    assert [bits(x) for x in L.norm(a.T, axis=0).tolist()] == [bits(x) for x in want]
    col = []
    for j in range(300):
        s = 0.0
        for i in range(9):
            s = s + abs(rows[i][j])
        col.append(s)
    assert [bits(x) for x in L.norm(a, axis=0, ord=1).tolist()] == [bits(x) for x in col]


def test_trace_and_diagonal():
    for x in (C.ones((2, 3)), C.ones(3), C.array(1.0)):
        with pytest.raises(ValueError) as e:
            L.trace(x)
        assert str(e.value) == "trace requires a square matrix"
    t = L.trace(C.zeros((0, 0)))
    assert type(t) is float and t == 0.0 and sign(t) == 1
    assert sign(L.trace(C.array([[-0.0]]))) == 1
    assert L.trace(C.array([[1.0, 2.0], [3.0, 4.5]])) == 5.5
    a = C.array([[1.0, 2.0, 3.0], [4.0, 5.0, 6.0]])
    assert L.diagonal(a).tolist() == [1.0, 5.0]
    assert L.diagonal(a.T).tolist() == [1.0, 5.0]
    assert L.diagonal(C.zeros((0, 4))).shape == (0,)
    with pytest.raises(ValueError) as e:
        L.diagonal(C.ones(3))
    assert str(e.value) == "diagonal requires a 2D array"


def test_cross():
    assert C.cross(C.ones((3, 1)), C.ones((1, 3))).tolist() == [0.0, 0.0, 0.0]
    assert C.cross(C.array([1.0, 0, 0]), C.array([0.0, 1, 0])).tolist() == [0.0, 0.0, 1.0]
    a, b = [0.1, 0.7, -3.3], [2.5, -0.3, 1e10]
    want = [a[1] * b[2] - a[2] * b[1], a[2] * b[0] - a[0] * b[2], a[0] * b[1] - a[1] * b[0]]
    assert C.cross(C.array(a), C.array(b)).tolist() == want
    # transposed operand: flattened in its logical row-major order
    m = C.array([[1.0, 2.0, 3.0]]).T
    assert C.cross(m, C.array([4.0, 5.0, 6.0])).tolist() == [-3.0, 6.0, -3.0]
    for x, y in ((C.ones(2), C.ones(3)), (C.ones(3), C.ones((2, 2))), (C.array(1.0), C.ones(3))):
        with pytest.raises(ValueError) as e:
            C.cross(x, y)
        assert str(e.value) == "Cross product requires 3-element vectors"
    with pytest.raises(TypeError) as e:
        C.cross(C.ones(3), [1.0, 2.0, 3.0])
    assert e.value.__notes__ == ["while processing 'b'"]


def test_flipped_operands():
    rng = random.Random(8)
    rows = [[rng.uniform(-1, 1) for _ in range(5)] for _ in range(4)]
    f = C.flip(C.array(rows), 1)
    r = C.array([row[::-1] for row in rows])

    def vals(x):
        t = x.tolist()
        return [bits(v) for v in (t if isinstance(t, list) else [t])]

    for kw in ({}, dict(ord=1), dict(ord=inf), dict(axis=0), dict(axis=1, ord=1), dict(axis=0, ord=inf)):
        assert vals(L.norm(f, **kw)) == vals(L.norm(r, **kw))
    v = [rng.uniform(-1, 1) for _ in range(9)]
    for o in (1, 2, inf):
        assert bits(L.norm(C.flip(C.array(v), 0), ord=o).item()) == bits(L.norm(C.array(v[::-1]), ord=o).item())
    assert L.diagonal(f).tolist() == L.diagonal(r).tolist() and L.trace(C.flip(C.eye(3), 0)) == 1.0
    assert C.cross(C.flip(C.array([1.0, 2, 3]), 0), C.array([0.0, 0, 1])).tolist() == [2.0, -3.0, 0.0]


def test_norm_runs_without_the_interpreter_lock():
    # With a very long switch interval the lock only changes hands when a
    # thread lets go of it: the main thread runs while the worker is inside
    # norm only if norm released the lock.
    big = C.ones((3000, 3000))  # each call busy for several milliseconds
    for kw in ({}, dict(ord=inf), dict(axis=1)):
        assert runs_without_the_lock(lambda: L.norm(big, **kw)), kw
