"""diff, gradient and trapz."""
import random
import subprocess
import sys

import pytest

import trevask._core as c
from conftest import bits, during_write, interrupted, same

A = c.array
E = A([])


def test_surface():
    assert c.diff.__text_signature__ == "(a, n=1, axis=...)"
    assert c.gradient.__text_signature__ == "(f)"
    assert c.trapz.__text_signature__ == "(y, dx=1.0)"


def test_diff_cases():
    x = A([1.0, 4.0, 9.0, 16.0])
    assert c.diff(x).tolist() == [3.0, 5.0, 7.0]
    assert c.diff(x, n=2).tolist() == [2.0, 2.0]
    assert c.diff(x, n=3).tolist() == [0.0]
    for n in (0, -1, -(2**63)):
        r = c.diff(x, n=n)
        assert r.shape == (4,) and r.tolist() == x.tolist()
    m = A([[1.0, 2.0, 4.0], [7.0, 11.0, 16.0]])
    assert c.diff(m).tolist() == [[1.0, 2.0], [4.0, 5.0]]
    for ax in (0, -2):
        assert c.diff(m, axis=ax).tolist() == [[6.0, 9.0, 12.0]]
    assert c.diff(A([[1.0, 2.0], [4.0, 8.0], [9.0, 20.0]]), axis=0).tolist() == [[3.0, 6.0], [5.0, 12.0]]
    assert c.diff(c.zeros((0, 3))).shape == (0, 2)
    assert c.diff(c.zeros((3, 0)), axis=0).shape == (2, 0)
    # a transposed view is read by logical position
    assert c.diff(m.T).tolist() == [[6.0], [9.0], [12.0]]
    assert c.diff(m.T, n=0).tolist() == m.T.tolist()
    # positional form, and n given through __index__
    class I:
        def __index__(self):
            return 2

    assert c.diff(x, I(), 0).tolist() == [2.0, 2.0]


def test_diff_rounds_match_reference():
    rng = random.Random(2)
    shape = (4, 6, 5)
    vals = [[[rng.uniform(-10, 10) for _ in range(5)] for _ in range(6)] for _ in range(4)]
    x = A(vals)

    def sub(b, a):
        return [sub(q, p) for p, q in zip(a, b)] if isinstance(b, list) else b - a

    def once(v, axis):
        if axis == 0:
            return [sub(b, a) for a, b in zip(v, v[1:])]
        return [once(p, axis - 1) for p in v]

    def ref(v, n, axis):
        for _ in range(n):
            v = once(v, axis)
        return v

    for axis in range(3):
        for n in range(1, shape[axis]):
            assert same(c.diff(x, n=n, axis=axis), ref(vals, n, axis)), (axis, n)
            assert same(c.diff(x, n=n, axis=axis - 3), ref(vals, n, axis))


def test_diff_long_rows():
    # rows longer than the library's working chunks, several rounds
    rng = random.Random(12)
    rows = [[rng.uniform(-1e3, 1e3) for _ in range(2500)] for _ in range(2)]
    for n in (1, 2, 5, 32, 33, 40):
        exp = []
        for r in rows:
            v = r
            for _ in range(n):
                v = [b - a for a, b in zip(v, v[1:])]
            exp.append(v)
        assert same(c.diff(A(rows), n=n), exp), n
        assert same(c.diff(A(rows[0]), n=n), exp[0]), n


@pytest.mark.parametrize("call, text", [
    (lambda: c.diff(A([1.0, 4.0, 9.0, 16.0]), n=4), "Cannot compute diff: axis has less than 2 elements"),
    (lambda: c.diff(A([1.0]), n=2**63 - 1), "Cannot compute diff: axis has less than 2 elements"),
    (lambda: c.diff(c.zeros((3, 0))), "Cannot compute diff: axis has less than 2 elements"),
    (lambda: c.diff(A([[1.0, 2.0]]), axis=2), "Axis out of bounds"),
    (lambda: c.diff(A([[1.0, 2.0]]), axis=-3), "Axis out of bounds"),
    (lambda: c.diff(A(1.0), n=0), "Axis out of bounds"),
    (lambda: c.diff(A(1.0)), "Axis out of bounds"),
    (lambda: c.gradient(E), "Empty array"),
    (lambda: c.gradient(c.zeros((2, 0))), "Empty array"),
])
def test_value_errors(call, text):
    with pytest.raises(ValueError) as e:
        call()
    assert str(e.value) == text
    assert not getattr(e.value, "__notes__", None)


def test_argument_errors():
    x = A([1.0, 2.0])
    with pytest.raises(TypeError) as e:
        c.diff(x, axis=None)
    assert e.value.__notes__ == ["while processing 'axis'"]
    with pytest.raises(TypeError) as e:
        c.diff(x, n=1.0)
    assert e.value.__notes__ == ["while processing 'n'"]
    with pytest.raises(OverflowError) as e:
        c.diff(x, n=2**63)
    assert e.value.__notes__ == ["while processing 'n'"]
    with pytest.raises(TypeError) as e:
        c.trapz(x, dx="1")
    assert e.value.__notes__ == ["while processing 'dx'"]
    with pytest.raises(TypeError) as e:
        c.gradient(None)
    assert str(e.value) == "'None' is not an instance of 'ndarray'"
    assert e.value.__notes__ == ["while processing 'f'"]
    for fn, name in ((c.diff, "a"), (c.gradient, "f"), (c.trapz, "y")):
        err = during_write(x, lambda: fn(x))
        assert isinstance(err, RuntimeError) and err.__notes__ == [f"while processing '{name}'"]


def test_gradient():
    assert c.gradient(A([1.0, 2.0, 4.0, 7.0, 11.0])).tolist() == [1.0, 1.5, 2.5, 3.5, 4.0]
    assert c.gradient(A([[1.0, 2.0], [4.0, 8.0]])).tolist() == [1.0, 1.5, 3.0, 4.0]
    assert c.gradient(A([[1.0, 2.0], [4.0, 8.0]]).T).tolist() == [3.0, 0.5, 2.0, 6.0]
    assert c.gradient(A([2.0, 5.0])).tolist() == [3.0, 3.0]
    for one in (A([5.0]), A(5.0), A([[5.0]])):
        r = c.gradient(one)
        assert r.shape == () and same(r, 0.0)
    rng = random.Random(6)
    v = [rng.uniform(-1e3, 1e3) for _ in range(1001)]
    exp = [v[1] - v[0]] + [(v[i + 1] - v[i - 1]) * 0.5 for i in range(1, 1000)] + [v[1000] - v[999]]
    assert same(c.gradient(A(v)), exp)


def test_trapz():
    assert c.trapz(A([1.0, 2.0, 3.0])).item() == 4.0
    r = c.trapz(A([1.0, 2.0, 3.0]), dx=0.5)
    assert r.shape == () and r.item() == 2.0
    assert c.trapz(A([[1.0, 2.0], [3.0, 4.0]])).item() == 7.5
    for short in (A([5.0]), E, A(5.0)):
        assert same(c.trapz(short, dx=3), 0.0)
    assert c.trapz(A([1.0, 3.0]), 2).item() == 4.0
    rng = random.Random(7)
    v = [rng.uniform(-1e3, 1e3) for _ in range(3000)]
    s = 0.0
    for i in range(1, 3000):
        s = s + ((v[i - 1] + v[i]) * 0.5) * 0.3
    assert bits(c.trapz(A(v), dx=0.3).item()) == bits(s)
    # a transposed view is read in row-major logical order
    m = A([v[i * 60:(i + 1) * 60] for i in range(50)]).T
    flat = [x for row in m.tolist() for x in row]
    s = 0.0
    for i in range(1, len(flat)):
        s = s + ((flat[i - 1] + flat[i]) * 0.5) * 1.0
    assert bits(c.trapz(m).item()) == bits(s)


def test_many_rounds_can_be_interrupted():
    assert interrupted("c.diff(c.ones(10**6), 10**6 - 1)") == ("interrupted\n[0.5, 1.0, 0.0]\n", 0)


def test_rounds_over_an_array_without_elements_return_at_once():
    code = "import trevask._core as c; print(c.diff(c.zeros((0, 2**61)), 2**61 - 1).shape)"
    out = subprocess.run([sys.executable, "-c", code], capture_output=True, text=True, timeout=60)
    assert out.stdout == "(0, 1)\n", out.stderr
