import math

import pytest

import trevask._core as c
from conftest import during_write, run_python, same

A = c.ndarray
nan = math.nan
inf = math.inf


BINARY = [
    "add", "subtract", "multiply", "divide", "power", "mod_", "arctan2", "hypot", "maximum", "minimum",
    "greater", "less", "equal", "not_equal", "greater_equal", "less_equal", "logical_and", "logical_or",
    "logical_xor", "bitwise_and", "bitwise_or", "bitwise_xor", "left_shift", "right_shift",
]


def test_all_functions_exist():
    for name in BINARY + ["isclose", "allclose", "array_equal"]:
        assert callable(getattr(c, name)), name
    assert c.arctan2.__text_signature__ == "(y, x)"
    assert c.isclose.__text_signature__ == "(a, b, rtol=1e-05, atol=1e-08)"


def test_arithmetic_and_operand_order():
    assert c.add(A([1.0, 2.0]), A([3.0, 4.0])).tolist() == [4.0, 6.0]
    assert c.subtract(x2=A([3.0]), x1=A([5.0])).tolist() == [2.0]
    assert same(c.divide(A([1.0, -1.0, 0.0, 1.0]), A([0.0, 0.0, 0.0, -0.0])).tolist(), [inf, -inf, nan, -inf])
    assert same(c.add(A([inf]), A([-inf])).tolist(), [nan])
    assert same(c.subtract(A([-0.0]), A([0.0])).tolist(), [-0.0])
    assert same(c.multiply(A([-0.0, 0.0]), A([5.0, inf])).tolist(), [-0.0, nan])
    assert same(c.add(A([-0.0, 0.0]), A([-0.0, -0.0])).tolist(), [-0.0, 0.0])
    assert same(c.divide(A([inf, 1.0, -1.0]), A([inf, 4.0, inf])).tolist(), [nan, 0.25, -0.0])
    # no flush to zero
    assert c.multiply(A([1e-308]), A([1e-10])).tolist() == [1e-308 * 1e-10]


def test_library_kernels():
    got = c.power(A([2.0, -2.0, 4.0, -8.0, 0.0, -0.0, nan, 1.0, -1.0, 10.0]),
                  A([10.0, 3.0, 0.5, 0.5, -1.0, -1.0, 0.0, nan, inf, 400.0])).tolist()
    assert same(got, [1024.0, -8.0, 2.0, nan, inf, -inf, 1.0, 1.0, 1.0, inf])
    got = c.mod_(A([7.0, -7.0, 7.0, 5.0, inf, 5.0, -6.0]), A([3.0, 3.0, -3.0, 0.0, 2.0, inf, 3.0])).tolist()
    assert same(got, [1.0, -1.0, 1.0, nan, nan, 5.0, -0.0])
    # the remainder takes the sign of the dividend, zeros included
    got = c.mod_(A([-7.0, -0.0, 6.0, 5.5, nan]), A([-3.0, 3.0, 3.0, 2.0, 1.0])).tolist()
    assert same(got, [-1.0, -0.0, 0.0, 1.5, nan])
    got = c.arctan2(A([-0.0, -0.0, 0.0, inf]), A([-0.0, 0.0, 0.0, -inf])).tolist()
    assert same(got, [-math.pi, -0.0, 0.0, 3 * math.pi / 4])
    assert c.arctan2(A([0.0]), A([-0.0])).tolist() == [math.pi]
    assert c.arctan2(x=A([0.0]), y=A([1.0])).tolist() == [math.pi / 2]
    assert c.hypot(A([1e308]), A([1e308])).tolist() == [1.4142135623730951e308]
    assert c.hypot(A([inf]), A([nan])).tolist() == [inf]
    assert same(c.hypot(A([nan, 3.0, -nan, -5.0]), A([1.0, 4.0, -inf, 0.0])).tolist(), [nan, 5.0, inf, 5.0])


@pytest.mark.parametrize("f, a, b, want", [
    ("maximum", [nan, 1.0, nan, -0.0, 0.0], [2.0, nan, nan, 0.0, -0.0], [2.0, 1.0, nan, 0.0, 0.0]),
    ("minimum", [nan, 1.0, nan, -0.0, 0.0], [2.0, nan, nan, 0.0, -0.0], [2.0, 1.0, nan, -0.0, -0.0]),
    ("maximum", [3.0, -inf], [-1.0, -2.0], [3.0, -2.0]),
    ("maximum", [inf, nan, -0.0], [nan, -inf, -0.0], [inf, -inf, -0.0]),
    ("minimum", [-inf, nan, 0.0], [nan, inf, 0.0], [-inf, inf, 0.0]),
])
def test_max_min(f, a, b, want):
    assert same(getattr(c, f)(A(a), A(b)).tolist(), want)


@pytest.mark.parametrize("a, b, want", [
    (1e-12, 0.0, [1, 1, 0, 0, 0, 1]),
    (9.99e-13, 0.0, [1, 1, 0, 0, 1, 0]),
    (inf, inf, [0, 1, 0, 1, 0, 0]),
    (nan, 1.0, [0, 0, 0, 0, 0, 0]),
    (8192.0, 8192.0 + 2 ** -39, [0, 0, 1, 1, 0, 1]),
    (1.0 + 2 ** -52, 1.0, [1, 1, 0, 0, 1, 0]),
    (nan, nan, [0, 0, 0, 0, 0, 0]),
    (-inf, -inf, [0, 1, 0, 1, 0, 0]),
    (inf, -inf, [1, 1, 0, 0, 0, 1]),
    (inf, 1e308, [1, 1, 0, 0, 0, 1]),
    (-0.0, 0.0, [0, 1, 0, 1, 1, 0]),
    (0.1 + 0.2, 0.3, [1, 1, 0, 0, 1, 0]),
    (1e-13, -1e-13, [1, 1, 0, 0, 1, 0]),
    (5e-324, 0.0, [1, 1, 0, 0, 1, 0]),
    (4096.0, 4096.0 + 2 ** -40, [0, 0, 1, 1, 1, 0]),
    (1.7e308, -1.7e308, [1, 1, 0, 0, 0, 1]),
])
def test_comparisons(a, b, want):
    fs = [c.greater, c.greater_equal, c.less, c.less_equal, c.equal, c.not_equal]
    got = [f(A([a]), A([b])).tolist()[0] for f in fs]
    assert same(got, [float(w) for w in want])


def test_comparing_an_array_with_itself():
    a = A([1.0, -0.0, nan, inf, -inf, 5e-324])
    assert c.equal(a, a).tolist() == [1.0, 1.0, 0.0, 0.0, 0.0, 1.0]
    assert same(c.not_equal(a, a).tolist(), [0.0] * 6)
    assert c.greater_equal(a, a).tolist() == c.less_equal(a, a).tolist() == [1.0, 1.0, 0.0, 1.0, 1.0, 1.0]
    assert same(c.greater(a, a).tolist(), [0.0] * 6) and same(c.less(a, a).tolist(), [0.0] * 6)
    assert same(c.subtract(a, a).tolist(), [0.0, 0.0, nan, nan, nan, 0.0])


def test_logical():
    assert c.logical_and(A([nan, -0.0, inf, 5e-324]), c.ones(4)).tolist() == [1.0, 0.0, 1.0, 1.0]
    assert same(c.logical_xor(A([nan, 0.0, 2.0, 0.0]), A([inf, nan, -3.0, -0.0])).tolist(), [0.0, 1.0, 0.0, 0.0])
    assert same(c.logical_or(A([-0.0, 0.0]), A([0.0, nan])).tolist(), [0.0, 1.0])


def test_bitwise_and_shifts():
    assert c.bitwise_and(A([12.7, -1.5, nan]), A([10.2, 7.0, -1.0])).tolist() == [8.0, 7.0, 0.0]
    assert same(c.bitwise_or(A([-0.5, inf, -inf]), A([0.5, 0.0, 0.0])).tolist(),
                [0.0, 9223372036854775808.0, -9223372036854775808.0])
    assert c.bitwise_xor(A([5.0, -1.0, -1.0]), A([3.0, 0.0, 5.0])).tolist() == [6.0, -1.0, -6.0]
    assert c.left_shift(c.ones(6), A([63.0, 64.0, 65.0, -1.0, -64.0, 2.9])).tolist() == [
        -9223372036854775808.0, 1.0, 2.0, -9223372036854775808.0, 1.0, 4.0]
    assert c.right_shift(A([-7.0, -7.9, -8.0, -1.0]), A([1.0, 1.0, 1.0, 63.0])).tolist() == [-4.0, -4.0, -4.0, -1.0]
    assert c.bitwise_or(A([2.0 ** 53, 2.0 ** 53]), A([1.0, 3.0])).tolist() == [2.0 ** 53, 2.0 ** 53 + 4]
    assert c.bitwise_and(A([1e300]), A([-1.0])).tolist() == [9223372036854775808.0]
    assert c.left_shift(c.ones(3), A([nan, inf, -inf])).tolist() == [1.0, -9223372036854775808.0, 1.0]
    assert same(c.left_shift(A([nan, -3.0, 3.0]), A([3.0, 1.0, 62.0])).tolist(), [0.0, -6.0, -4611686018427387904.0])
    assert c.right_shift(A([1.0, 7.0, inf, 4611686018427387904.0]), A([64.0, -1.0, 1.0, -2.0])).tolist() == [
        1.0, 0.0, 4611686018427387904.0, 1.0]
    assert c.left_shift(A(1.0), A([1.0, 2.0])).tolist() == [2.0, 4.0]


def test_broadcasting_shapes():
    assert c.subtract(A([[10.0], [20.0]]), A([1.0, 2.0, 3.0])).tolist() == [[9.0, 8.0, 7.0], [19.0, 18.0, 17.0]]
    assert c.add(A(1.0), A([1.0, 2.0, 3.0])).tolist() == [2.0, 3.0, 4.0]
    assert c.add(A(1.0), A(2.0)).shape == ()
    assert c.add(c.zeros((2, 0)), c.zeros((2, 0))).shape == (2, 0)
    assert c.add(c.zeros(0), c.zeros(0)).shape == (0,)
    assert c.multiply(A([[1.0], [2.0]]), A([[1.0, 10.0, 100.0]])).tolist() == [[1.0, 10.0, 100.0], [2.0, 20.0, 200.0]]
    assert c.add(c.zeros((2, 1, 3)), c.ones((4, 1))).shape == (2, 4, 3)


@pytest.mark.parametrize("s1, s2, msg", [
    ((2, 3), (2,), "Incompatible shapes for broadcasting: [2, 3] and [2]"),
    ((3,), (4, 2), "Incompatible shapes for broadcasting: [3] and [4, 2]"),
    ((0,), (5,), "Incompatible shapes for broadcasting: [0] and [5]"),
    ((0,), (1,), "Broadcasting failed"),
    ((1,), (0,), "Broadcasting failed"),
    ((0, 3), (3,), "Broadcasting failed"),
    ((), (0,), "Broadcasting failed"),
    ((2 ** 40, 1, 0), (1, 2 ** 40, 0), "Broadcasting failed"),
])
def test_broadcasting_errors(s1, s2, msg):
    x = c.zeros(s1) if 0 in s1 or not s1 or max(s1) < 2 ** 20 else None
    y = c.zeros(s2) if 0 in s2 or not s2 or max(s2) < 2 ** 20 else None
    if x is None or y is None:
        pytest.skip("operand too large to create")
    with pytest.raises(ValueError) as e:
        c.add(x, y)
    assert str(e.value) == msg
    assert not getattr(e.value, "__notes__", None)


def test_layouts():
    assert c.add(A([[1, 2], [3, 4]]).T, A([[10, 20], [30, 40]])).tolist() == [[11.0, 23.0], [32.0, 44.0]]
    assert c.add(A([[1, 2, 3], [4, 5, 6]]).T, A([10, 20])).tolist() == [[11.0, 24.0], [12.0, 25.0], [13.0, 26.0]]
    # large transposed operands take the tiled walk
    n = 70
    rows = [[float(i * n + j) for j in range(n)] for i in range(n)]
    t = A(rows).T
    want = [[rows[j][i] * 2 for j in range(n)] for i in range(n)]
    assert c.add(t, t).tolist() == want
    assert c.subtract(t, A(rows)).tolist() == [[rows[j][i] - rows[i][j] for j in range(n)] for i in range(n)]
    col = A([[float(i)] for i in range(n)])
    assert c.add(t, col).tolist() == [[rows[j][i] + i for j in range(n)] for i in range(n)]


def test_argument_errors_and_borrows():
    a = A([1.0, 2.0])
    with pytest.raises(TypeError) as e:
        c.add(1, x2=a)
    assert str(e.value) == "'int' object is not an instance of 'ndarray'"
    assert e.value.__notes__ == ["while processing 'x1'"]
    with pytest.raises(TypeError) as e:
        c.add(a, x1=a)
    assert str(e.value) == "add() got multiple values for argument 'x1'"
    assert not getattr(e.value, "__notes__", None)
    with pytest.raises(TypeError) as e:
        c.arctan2(a, None)
    assert str(e.value) == "'None' is not an instance of 'ndarray'"
    assert e.value.__notes__ == ["while processing 'x'"]
    with pytest.raises(TypeError) as e:
        c.add(a, [1.0])
    assert e.value.__notes__ == ["while processing 'x2'"]
    a.fill(0)  # no borrow left behind
    assert c.add(a, a).tolist() == [0.0, 0.0]
    with pytest.raises(TypeError) as e:
        c.maximum(a)
    assert str(e.value) == "maximum() missing 1 required positional argument: 'x2'"


def test_borrow_conflict_is_reported():
    a = A([1.0, 2.0])
    b = A([1.0, 2.0])
    seen = []

    class Hook:
        def __float__(self):
            try:
                c.add(b, a)
            except RuntimeError as e:
                seen.append((str(e), e.__notes__))
            return 3.0

    a.fill(Hook())
    assert seen == [("Already mutably borrowed", ["while processing 'x2'"])]
    assert c.add(b, b).tolist() == [2.0, 4.0]
    b.fill(1.0)  # the first operand's borrow was released when the second failed


@pytest.mark.parametrize("keywords", [False, True])
@pytest.mark.parametrize("busy", [0, 1])
def test_busy_operand_in_either_place(busy, keywords):
    # the quick positional call and the general one raise alike, and neither
    # keeps a borrow of the free operand
    ops = [A([1.0, 2.0]), A([3.0, 4.0])]
    if keywords:
        err = during_write(ops[busy], lambda: c.add(x1=ops[0], x2=ops[1]))
    else:
        err = during_write(ops[busy], lambda: c.add(ops[0], ops[1]))
    assert isinstance(err, RuntimeError) and str(err) == "Already mutably borrowed"
    assert err.__notes__ == [f"while processing 'x{busy + 1}'"]
    ops[1 - busy].fill(7.0)
    assert c.add(ops[0], ops[1]).tolist() == [7.0, 7.0]


def test_isclose():
    assert c.isclose(A([1.0]), A([1.000001])).tolist() == [1.0]
    assert c.isclose(A([0.0]), A([1e-07])).tolist() == [0.0]
    assert c.isclose(A([0.0]), A([1e-09])).tolist() == [1.0]
    assert c.isclose(A([0.0]), A([1.0]), rtol=1.0, atol=0.0).tolist() == [1.0]
    assert c.isclose(A([1.0]), A([0.0]), rtol=1.0, atol=0.0).tolist() == [0.0]
    got = c.isclose(A([nan, inf, 1.0, inf, -inf]), A([nan, inf, inf, 1.0, inf])).tolist()
    assert same(got, [0.0, 0.0, 1.0, 0.0, 1.0])
    assert c.isclose(A([1.0]), A([inf]), 0.0).tolist() == [0.0]
    assert c.isclose(c.zeros((2, 1)), c.zeros(3)).shape == (2, 3)
    with pytest.raises(TypeError) as e:
        c.isclose(c.zeros((2, 3)), c.zeros(2), atol="x")
    assert e.value.__notes__ == ["while processing 'atol'"]
    with pytest.raises(TypeError) as e:
        c.isclose(A([1.0]), A([1.0]), None)
    assert e.value.__notes__ == ["while processing 'rtol'"]


def test_allclose():
    assert c.allclose(A([nan]), A([1.0]), 1e-05, 1e-08) is False
    assert c.allclose(A([nan]), A([nan]), 1e-05, 1e-08) is False
    assert c.allclose(A([inf]), A([inf]), 1e-05, 1e-08) is True
    assert c.allclose(A([1.0, 2.0]), A([1.0, 3.0]), 1e-05, 1e-08) is False
    assert c.allclose(A([1.0, 2.0]), A([1.0, 2.0]), nan, 0.0) is True
    assert c.allclose(A([1.0, 2.0]), A([1.0, 2.0 + 1e-9]), nan, 0.0) is False
    assert c.allclose(A([1.0, 2.0]), A([1.0, 2.0, 3.0]), 1.0, 1.0) is False
    assert c.allclose(c.zeros((2, 3)), c.zeros((3, 2)), 0.0, 0.0) is True
    assert c.allclose(c.zeros(0), c.zeros((2, 0)), 0.0, 0.0) is True
    assert c.allclose(A(1.0), A([1.0]), 0.0, 0.0) is True
    m = A([[1.0, 2.0, 3.0], [4.0, 5.0, 6.0]])
    assert c.allclose(m.T, A([1.0, 4.0, 2.0, 5.0, 3.0, 6.0]), 0.0, 0.0) is True
    assert c.allclose(m.T, A([1.0, 2.0, 3.0, 4.0, 5.0, 6.0]), 0.0, 0.0) is False
    big = c.ones(1000)
    assert c.allclose(big, c.ones(1000), 0.0, 0.0) is True
    with pytest.raises(TypeError) as e:
        c.allclose(big, big)
    assert str(e.value) == "allclose() missing 2 required positional arguments: 'rtol' and 'atol'"


def test_array_equal():
    assert c.array_equal(A([nan]), A([nan])) is False
    assert c.array_equal(A([0.0]), A([-0.0])) is True
    assert c.array_equal(A([1.0]), A([1.000000000000001])) is False
    assert c.array_equal(c.zeros(0), c.zeros((1, 0))) is False
    assert c.array_equal(c.zeros(0), c.zeros(0)) is True
    assert c.array_equal(c.zeros((2, 3)), c.zeros((3, 2))) is False
    m = A([[1.0, 2.0], [3.0, 4.0]])
    assert c.array_equal(m.T, A([[1.0, 3.0], [2.0, 4.0]])) is True
    assert c.array_equal(m, m) is True


def test_pool_results_match_python():
    n = 1_000_003
    xs = [(i % 1000) * 0.37 - 150.0 for i in range(n)]
    x = A(xs)
    assert c.multiply(x, x).tolist() == [v * v for v in xs]
    got = c.add(A([[v] for v in xs[:2000]]), A(xs[:600])).tolist()
    assert got[1999][599] == xs[1999] + xs[599] and got[7][3] == xs[7] + xs[3]


def test_pool_split_does_not_change_results():
    code = (
        "import trevask._core as c, hashlib\n"
        "x = c.ndarray([(i % 977) * 0.013 - 5.0 for i in range(10**6)])\n"
        "y = c.ndarray([(i % 311) * 0.07 - 9.0 for i in range(10**6)])\n"
        "h = hashlib.sha256()\n"
        "for f in (c.power, c.arctan2, c.add, c.hypot):\n"
        "    h.update(repr(f(x, y).tolist()).encode())\n"
        "print(h.hexdigest())\n"
    )
    outs = [run_python(code, threads) for threads in ("1", None)]
    assert outs[0] == outs[1]


def test_strided_operands_split_across_pieces():
    # (2, n) transposed: a narrow inner axis with a long stride, split by the
    # pool at arbitrary element positions
    n = 70_001
    rows = [[(i % 113) * 0.25 - 7.0 for i in range(n)], [(i % 71) * 0.5 - 3.0 for i in range(n)]]
    t = A(rows).T
    want = [[rows[0][i] * rows[0][i], rows[1][i] * rows[1][i]] for i in range(n)]
    assert c.multiply(t, t).tolist() == want
    assert c.sin(t).tolist() == [[math.sin(rows[0][i]), math.sin(rows[1][i])] for i in range(n)]
    col = A([[1.0], [2.0]])
    assert c.add(A(rows), col).tolist() == [[v + 1.0 for v in rows[0]], [v + 2.0 for v in rows[1]]]
