"""The `random` submodule's functions: seeding, unsized and sized draws,
sizes, parameter checks, threads and fork."""
import math
import os
import statistics
import subprocess
import sys
import textwrap
import threading

import pytest

import trevask._core as C
from conftest import runs_without_the_lock
from test_random_reference import Ref, thread_seed

R = C.random
nan, inf = float("nan"), float("inf")


def fresh(code):
    """Runs code in a new interpreter (process-wide seed state untouched) and
    returns its stdout lines."""
    prog = "import trevask._core as C\nR = C.random\n" + textwrap.dedent(code)
    out = subprocess.run([sys.executable, "-c", prog], capture_output=True, text=True, timeout=120)
    assert out.returncode == 0, out.stderr
    return out.stdout.split("\n")[:-1]


def test_surface():
    assert R.__all__[:10] == ["seed", "rand", "randn", "randint", "uniform", "normal", "beta",
                              "gamma", "exponential", "get_state"]
    assert R.seed.__text_signature__ == "(val)"
    assert R.get_state.__text_signature__ == "()"
    with pytest.raises(TypeError):
        R.rand(2, shape=3)
    with pytest.raises(TypeError):
        R.get_state(1)


# ---------------------------------------------------------------------------
# Process seed and the per-thread generator


def test_fresh_process_defaults_and_thread_identifiers():
    ref2 = Ref(thread_seed(0xDEADBEEF, 2))
    lines = fresh("""
        import threading
        print(R.get_state())
        print(repr(R.rand().item()))
        out = []
        t = threading.Thread(target=lambda: out.append(R.rand().item()))
        t.start(); t.join()
        print(repr(out[0]))
        print(R.get_state())
    """)
    assert lines == ["3735928559", "0.14450727606979297", repr(ref2.unit52()), "3735928559"]


def test_first_seed_is_kept_and_thread_rekeyed():
    lines = fresh("""
        R.seed(5); R.seed(7)
        print(R.get_state()); print(repr(R.rand().item()))
        import threading
        out = []
        t = threading.Thread(target=lambda: out.append(R.rand().item()))
        t.start(); t.join()
        print(repr(out[0]))
    """)
    # A thread drawing after the first seed starts from that seed mixed with its id (1).
    assert lines == ["5", "0.030317360865101284", repr(Ref(thread_seed(5, 1)).unit52())]


@pytest.mark.parametrize("val, state", [(0, "0"), (2**64 - 1, str(2**64 - 1))])
def test_seed_edges(val, state):
    assert fresh(f"print(R.seed({val})); print(R.get_state())") == ["None", state]


def test_failed_seed_changes_nothing():
    lines = fresh("""
        for bad in (-1, 1.5):
            try:
                R.seed(bad)
            except (OverflowError, TypeError) as e:
                print(type(e).__name__, e.__notes__)
        print(R.get_state()); print(repr(R.rand().item()))
    """)
    assert lines == ["OverflowError [\"while processing 'val'\"]", "TypeError [\"while processing 'val'\"]",
                     "3735928559", "0.14450727606979297"]


def test_pinned_streams():
    R.seed(42)
    assert [R.rand().item(), R.rand().item()] == [0.5265574090027738, 0.5427252099031439]
    R.seed(42)
    assert R.randint(0, 100, size=5).tolist() == [52.0, 54.0, 63.0, 40.0, 3.0]
    R.seed(7)
    assert R.uniform(2.0, 3.0).item() == 2.0303173608651015
    R.seed(val=7)
    assert R.rand().item() == 0.030317360865101284


def test_unsized_draws_follow_the_thread_stream():
    # Each unsized call takes its draws from one continuous stream.
    R.seed(11)
    got = [R.rand().item(), R.randint(-5, 5).item(), R.uniform(1.0, 3.0).item(),
           R.randint(-2**63, 2**63 - 1).item(), R.rand().item()]
    g = Ref(11)
    expect = [g.unit52(), g.integer(-5, 5), 1.0 + 2.0 * g.unit52(), g.integer(-2**63, 2**63 - 1), g.unit52()]
    assert got == expect


def test_randint_values():
    R.seed(3)
    a = R.randint(-7, 2**40, size=(2, 3)).tolist()
    g = Ref(3)
    assert a == [[g.integer(-7, 2**40) for _ in range(3)] for _ in range(2)]
    assert set(R.randint(0, 1, size=50).tolist()) == {0.0}
    R.randint(-2**63, 2**63 - 1)
    assert R.randint(0, 10, size=0).shape == (0,)
    assert R.randint(0, 10, size=(2, 0)).shape == (2, 0)


def test_seed_does_not_touch_sized_draws():
    R.seed(1)
    a = R.uniform(size=1000).tolist()
    R.seed(1)
    b = R.uniform(size=1000).tolist()
    assert a != b
    R.seed(1)
    c = R.randint(0, 100, size=5).tolist()
    R.seed(1)
    assert R.randint(0, 100, size=5).tolist() == c


# ---------------------------------------------------------------------------
# Sizes


@pytest.mark.parametrize("call, shape", [
    (lambda: R.rand(2, None, 3), (2, 3)),
    (lambda: R.rand(2, 3), (2, 3)),
    (lambda: R.rand(-1), ()),
    (lambda: R.rand(1.5), ()),
    (lambda: R.rand(), ()),
    (lambda: R.randn(4), (4,)),
    (lambda: R.uniform(size=True), (1,)),
    (lambda: R.uniform(size=3), (3,)),
    (lambda: R.uniform(size=[2, 3]), (2, 3)),
    (lambda: R.uniform(0.0, 1.0, size=(2, 3)), (2, 3)),
    (lambda: R.normal(size=()), ()),
    (lambda: R.normal(size=[]), ()),
    (lambda: R.normal(size=None), ()),
    (lambda: R.rand(0), (0,)),
    (lambda: R.randn(0, 5), (0, 5)),
    (lambda: R.normal(size=(3, 0)), (3, 0)),
    (lambda: R.gamma(2.0, size=(0,)), (0,)),
])
def test_sizes(call, shape):
    assert call().shape == shape


@pytest.mark.parametrize("size, exc, msg", [
    ("3", ValueError, "size must be an integer or tuple"),
    (2.5, ValueError, "size must be an integer or tuple"),
    (-1, ValueError, "size must be an integer or tuple"),
    ((2, -1), OverflowError, None),
    ([2, 2.5], TypeError, None),
])
def test_bad_sizes(size, exc, msg):
    with pytest.raises(exc) as e:
        R.normal(size=size)
    if msg:
        assert str(e.value) == msg
    assert not getattr(e.value, "__notes__", None)


def test_size_limits_before_drawing():
    with pytest.raises(ValueError) as e:
        R.uniform(size=(2**32, 2**32))
    assert str(e.value) == "ShapeError/Overflow: arithmetic overflow"
    with pytest.raises(MemoryError):
        R.uniform(size=2**62)
    with pytest.raises(MemoryError):
        R.randint(0, 3, size=2**62)
    # The size is parsed before the parameters are checked.
    with pytest.raises(ValueError) as e:
        R.uniform(3.0, 2.0, size=-1)
    assert str(e.value) == "size must be an integer or tuple"


# ---------------------------------------------------------------------------
# Parameter checks

UNIFORM = "low > high (or equal if exclusive) in uniform distribution"
RANGE = "Non-finite range in uniform distribution"
NORMAL = "variation parameter is non-finite in (log)normal distribution"
EXPO = "lambda is negative (including -0.0) or NaN in exponential distribution"


@pytest.mark.parametrize("call, msg", [
    (lambda: R.uniform(2.0, 2.0), UNIFORM),
    (lambda: R.uniform(3.0, 2.0), UNIFORM),
    (lambda: R.uniform(nan, 1.0), UNIFORM),
    (lambda: R.uniform(0.0, nan, size=3), UNIFORM),
    (lambda: R.uniform(-1e308, 1e308), RANGE),
    (lambda: R.uniform(0.0, inf), RANGE),
    (lambda: R.uniform(-inf, 0.0), RANGE),
    (lambda: R.normal(0.0, inf), NORMAL),
    (lambda: R.normal(0.0, nan, size=2), NORMAL),
    (lambda: R.beta(0.0, 0.0), "alpha is not positive in beta distribution"),
    (lambda: R.beta(nan, 1.0), "alpha is not positive in beta distribution"),
    (lambda: R.beta(1.0, 0.0), "beta is not positive in beta distribution"),
    (lambda: R.gamma(0.0), "shape is not positive in gamma distribution"),
    (lambda: R.gamma(1.0, -1.0), "scale is not positive in gamma distribution"),
    (lambda: R.gamma(1.0, nan, size=4), "scale is not positive in gamma distribution"),
    (lambda: R.exponential(-0.0), EXPO),
    (lambda: R.exponential(-1.0), EXPO),
    (lambda: R.exponential(nan), EXPO),
    (lambda: R.exponential(-1.0, size=3), EXPO),
    (lambda: R.randint(5, 5), UNIFORM),
    (lambda: R.randint(6, 5, size=2), UNIFORM),
])
def test_parameter_errors(call, msg):
    with pytest.raises(ValueError) as e:
        call()
    assert str(e.value) == msg


@pytest.mark.parametrize("call, exc, name", [
    (lambda: R.randint(0.5, 3), TypeError, "low"),
    (lambda: R.randint(0, 2**63), OverflowError, "high"),
    (lambda: R.uniform("a"), TypeError, "low"),
    (lambda: R.gamma(1.0, scale=None), TypeError, "scale"),
])
def test_conversion_errors_carry_notes(call, exc, name):
    with pytest.raises(exc) as e:
        call()
    assert e.value.__notes__ == [f"while processing '{name}'"]


def test_parameter_edge_values():
    assert R.normal(5.0, 0.0).item() == 5.0
    assert R.normal(5.0, 0.0, size=3).tolist() == [5.0, 5.0, 5.0]
    R.normal(0.0, -1.0)
    assert R.exponential(0.0).item() == 0.0
    assert R.exponential(1e-310).item() == 0.0
    assert R.exponential(inf).item() == inf
    assert R.exponential(0.0, size=4).tolist() == [0.0] * 4
    assert set(R.uniform(1.0, 1.0000000000000002, size=2000).tolist()) <= {1.0, 1.0000000000000002}
    hi = 1.0 + 2.0**-50
    vals = [R.uniform(1.0, hi).item() for _ in range(500)]
    assert all(1.0 <= v <= hi for v in vals)


@pytest.mark.parametrize("call, lo, hi", [
    (lambda: R.beta(1e300, 1e300, size=50), 0.5, 0.5),
    (lambda: R.beta(1e308, 1e308, size=50), 0.5, 0.5),
    (lambda: R.beta(1e308, 2.0, size=50), 1.0, 1.0),
    (lambda: R.beta(2.0, 1e308, size=50), 0.0, 1e-300),
    (lambda: R.beta(1e-300, 1e-300, size=50), 0.0, 1.0),
    (lambda: R.beta(0.9, 1e308), 0.0, 1e-300),
    (lambda: R.gamma(1e-300, size=50), 0.0, 0.0),
    (lambda: R.gamma(1e300, size=50), 0.99e300, 1.01e300),
])
def test_extreme_parameters_terminate(call, lo, hi):
    v = call().tolist()
    v = v if isinstance(v, list) else [v]
    assert all(lo <= x <= hi for x in v)


def test_uniform_scale_adjustment():
    # The scale is lowered until low + scale * (1 - 2^-52) <= high.
    low, high = 0.1, 0.30000000000000004
    R.seed(21)
    got = R.uniform(low, high).item()
    s = high - low
    while low + s * 0.9999999999999998 > high:
        s = math.nextafter(s, 0.0)
    assert got == low + s * Ref(21).unit52()


# ---------------------------------------------------------------------------
# Distributions


def _scalar_sample(draw, n=20000):
    R.seed(123)
    return [draw().item() for _ in range(n)]


@pytest.mark.parametrize("draw, mean, tol, var", [
    (lambda: R.normal(), 0.0, 0.03, (1.0, 0.05)),
    (lambda: R.randn(), 0.0, 0.03, (1.0, 0.05)),
    (lambda: R.exponential(), 1.0, 0.03, (1.0, 0.08)),
    (lambda: R.gamma(2.5, 2.0), 5.0, 0.15, None),
    (lambda: R.gamma(0.3), 0.3, 0.02, None),
    (lambda: R.gamma(1.0, 3.0), 3.0, 0.12, None),
    (lambda: R.beta(2, 3), 0.4, 0.01, None),
    (lambda: R.beta(0.5, 0.5), 0.5, 0.01, None),
    (lambda: R.beta(0.3, 4.0), 0.3 / 4.3, 0.01, None),
    (lambda: R.rand(), 0.5, 0.01, (1 / 12, 0.005)),
])
def test_scalar_distributions(draw, mean, tol, var):
    x = _scalar_sample(draw)
    assert abs(statistics.fmean(x) - mean) < tol
    if var:
        assert abs(statistics.pvariance(x) - var[0]) < var[1]


@pytest.mark.parametrize("fill, mean, sd", [
    (lambda n: R.rand(n), 0.5, math.sqrt(1 / 12)),
    (lambda n: R.randn(n), 0.0, 1.0),
    (lambda n: R.uniform(-2.0, 6.0, size=n), 2.0, 8 / math.sqrt(12)),
    (lambda n: R.normal(3.0, 2.0, size=n), 3.0, 2.0),
    (lambda n: R.exponential(2.0, size=n), 2.0, 2.0),
    (lambda n: R.gamma(2.5, 2.0, size=n), 5.0, math.sqrt(2.5) * 2.0),
    (lambda n: R.gamma(0.3, size=n), 0.3, math.sqrt(0.3)),
    (lambda n: R.beta(2.0, 3.0, size=n), 0.4, math.sqrt(6 / (25 * 6))),
    (lambda n: R.beta(0.5, 0.5, size=n), 0.5, math.sqrt(0.25 / 2)),
])
def test_sized_fill_means(fill, mean, sd):
    n = 200000  # large enough to use the worker pool
    x = fill(n).tolist()
    assert len(x) == n
    assert abs(statistics.fmean(x) - mean) < 8 * sd / math.sqrt(n)
    assert len(set(x[:1000])) > 900


def test_sized_uniform_bounds_and_shape():
    a = R.uniform(1.0, 2.0, size=(300, 400))
    assert a.shape == (300, 400)
    v = a.tolist()
    flat = [x for row in v for x in row]
    assert min(flat) >= 1.0 and max(flat) < 2.0
    b = R.rand(100000).tolist()
    assert min(b) >= 0.0 and max(b) <= 1.0 - 2.0**-52


# ---------------------------------------------------------------------------
# Threads and fork


def test_unseeded_thread_draws_differently():
    main = R.rand(8).tolist()
    out = {}

    def work():
        out["scalar"] = [R.rand().item() for _ in range(4)]
        out["sized"] = R.rand(8).tolist()

    t = threading.Thread(target=work)
    t.start()
    t.join()
    assert out["sized"] != main
    assert len(set(out["scalar"])) == 4


@pytest.mark.parametrize(
    "draw",
    [lambda: R.rand(4000000), lambda: R.normal(size=(2000, 2000)), lambda: R.Generator(1).standard_normal(4000000)],
    ids=["rand", "normal", "generator"],
)
def test_sized_draws_run_without_the_interpreter_lock(draw):
    assert runs_without_the_lock(draw)


@pytest.mark.parametrize(
    "draw",
    [lambda: R.randint(0, 10, size=100000), lambda: R.Generator(1).integers(0, 10, size=100000),
     lambda: R.Generator(1).laplace(size=100000), lambda: R.rand()],
    ids=["randint", "integers", "laplace", "single"],
)
def test_other_draws_keep_the_interpreter_lock(draw):
    # integer draws, the distributions outside the released set and single
    # values hold the lock throughout
    assert not runs_without_the_lock(draw)


def test_concurrent_sized_fills():
    results = []

    def work():
        results.append(R.normal(size=50000).tolist())

    threads = [threading.Thread(target=work) for _ in range(4)]
    for t in threads:
        t.start()
    for t in threads:
        t.join()
    assert len(results) == 4 and len({tuple(r[:10]) for r in results}) == 4


@pytest.mark.skipif(not hasattr(os, "fork"), reason="needs fork")
def test_forked_child_draws_differently():
    lines = fresh("""
        import os
        parent_before = R.uniform(size=8).tolist()
        r, w = os.pipe()
        pid = os.fork()
        if pid == 0:
            os.write(w, repr(R.uniform(size=8).tolist()).encode())
            os._exit(0)
        os.close(w)
        child = eval(os.read(r, 100000).decode())
        os.waitpid(pid, 0)
        parent = R.uniform(size=8).tolist()
        print(child != parent, child != parent_before)
    """)
    assert lines == ["True True"]
