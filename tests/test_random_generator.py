"""The `random.Generator` class: construction, per-call generators, the
continuous, integer and count draws, choice, shuffle and permutation."""
import math
import statistics
import threading

import pytest

import trevask._core as C
from test_random_reference import Ref

G = C.random.Generator
nan, inf = float("nan"), float("inf")

METHODS = ["random", "standard_normal", "integers", "choice", "shuffle", "permutation", "uniform", "normal",
           "beta", "gamma", "exponential", "binomial", "poisson", "weibull", "logistic", "cauchy", "laplace"]


def test_class_surface():
    assert G.__text_signature__ == "(seed)"
    assert G.__name__ == "Generator"
    assert [k for k in G.__dict__ if k in METHODS] == METHODS
    assert G.integers.__text_signature__ == "($self, low, high=None, size=None, endpoint=False)"
    assert C.random.__all__[-1] == "Generator"
    assert not hasattr(C, "Generator")
    g = G(5)
    assert not hasattr(g, "seed") and not hasattr(g, "has_seed")
    with pytest.raises(AttributeError):
        g.seed = 3


def test_constructor():
    with pytest.raises(TypeError) as e:
        G()
    assert str(e.value) == "Generator.__new__() missing 1 required positional argument: 'seed'"
    for bad, exc in [(-1, OverflowError), (2**64, OverflowError), (1.5, TypeError), ("1", TypeError)]:
        with pytest.raises(exc) as e:
            G(bad)
        assert e.value.__notes__ == ["while processing 'seed'"]
    assert G(seed=7).random().item() == G(7).random().item()
    G(None)
    G(2**64 - 1)
    G(True)


# ---------------------------------------------------------------------------
# Per-call generators and the continuous draws


def test_seeded_scalar_draws_repeat_unseeded_differ():
    g = G(7)
    assert [g.random().item() for _ in range(3)] == [0.030317360865101284] * 3
    assert G(None).random().item() != G(None).random().item()
    assert g.random(size=3).tolist() != g.random(size=3).tolist()
    u = G(None)
    assert u.laplace(size=4).tolist() != u.laplace(size=4).tolist()


@pytest.mark.parametrize("seed", [7, 0, 123456789])
def test_scalar_formulas(seed):
    def first(kind):
        r = Ref(seed)
        return {"52": r.unit52, "53": r.unit53, "oc": r.unit_open_closed}[kind]()

    g = G(seed)
    u52, u53, uoc = first("52"), first("53"), first("oc")
    assert g.random().item() == u52
    assert g.uniform(-1.5, 2.5).item() == -1.5 + 4.0 * u52
    lap = 1.0 + 2.0 * math.log(u52 + u52) if u52 < 0.5 else 1.0 - 2.0 * math.log((1.0 - u52) + (1.0 - u52))
    assert g.laplace(1.0, 2.0).item() == lap
    assert g.logistic(1.0, 2.0).item() == 1.0 + 2.0 * math.log(u52 / (1.0 - u52))
    assert g.cauchy(1.0, 2.0).item() == 1.0 + 2.0 * math.tan(u53 * math.pi)
    assert g.weibull(3.0, 2.0).item() == 3.0 * (-math.log(uoc)) ** (1.0 / 2.0)


def test_pinned_values():
    assert G(7).uniform(2.0, 3.0).item() == 2.0303173608651015
    assert G(7).laplace().item() == -2.8028875841441985
    assert G(7).logistic().item() == -3.465248327536053
    assert G(7).cauchy().item() == 0.09553385375877099
    assert G(7).weibull(2.0).item() == 6.992069529408273


def test_sequential_sized_draws():
    g = G(7)
    a = g.laplace(size=3).tolist()
    assert a == g.laplace(size=3).tolist() and a[0] == g.laplace().item()
    r = Ref(7)
    expect = []
    for _ in range(4):
        u = r.unit52()
        expect.append(math.log(u / (1.0 - u)))
    assert g.logistic(size=(2, 2)).tolist() == [expect[:2], expect[2:]]
    assert g.laplace(size=0).shape == (0,)
    assert g.logistic(size=(3, 0)).shape == (3, 0)
    assert g.laplace(size=()).shape == () and g.laplace(size=[]).shape == ()


@pytest.mark.parametrize("method, args", [
    ("random", ()), ("standard_normal", ()), ("uniform", (0.0, 2.0)), ("normal", (1.0, 2.0)),
    ("beta", (2.0, 3.0)), ("gamma", (2.5,)), ("exponential", (2.0,)), ("cauchy", ()), ("weibull", (1.0,)),
])
def test_parallel_methods_shapes(method, args):
    g = G(1)
    f = getattr(g, method)
    assert f(*args).shape == ()
    assert f(*args, size=(2, 3)).shape == (2, 3)
    assert f(*args, size=[4]).shape == (4,)
    assert f(*args, size=(0, 3)).shape == (0, 3)
    assert f(*args, size=()).shape == ()


@pytest.mark.parametrize("draw, mean, sd", [
    (lambda g, n: g.random(size=n), 0.5, math.sqrt(1 / 12)),
    (lambda g, n: g.standard_normal(size=n), 0.0, 1.0),
    (lambda g, n: g.uniform(-1.0, 3.0, size=n), 1.0, 4 / math.sqrt(12)),
    (lambda g, n: g.normal(-2.0, 0.5, size=n), -2.0, 0.5),
    (lambda g, n: g.beta(0.5, 0.5, size=n), 0.5, math.sqrt(0.125)),
    (lambda g, n: g.gamma(3.0, 2.0, size=n), 6.0, math.sqrt(3.0) * 2.0),
    (lambda g, n: g.exponential(0.5, size=n), 0.5, 0.5),
    (lambda g, n: g.weibull(2.0, 1.0, size=n), 2.0, 2.0),
    (lambda g, n: g.laplace(1.0, 1.0, size=n), 1.0, math.sqrt(2.0)),
    (lambda g, n: g.logistic(1.0, 1.0, size=n), 1.0, math.pi / math.sqrt(3)),
])
def test_sized_means(draw, mean, sd):
    n = 100000
    x = draw(G(17), n).tolist()
    assert abs(statistics.fmean(x) - mean) < 8 * sd / math.sqrt(n)


def test_cauchy_median():
    x = sorted(G(3).cauchy(2.0, 1.0, size=100001).tolist())
    assert abs(x[50000] - 2.0) < 0.05


UNIFORM = "low > high (or equal if exclusive) in uniform distribution"


@pytest.mark.parametrize("call, msg", [
    (lambda g: g.uniform(1.0, 1.0), UNIFORM),
    (lambda g: g.uniform(2.0, 1.0), UNIFORM),
    (lambda g: g.uniform(0.0, inf), "Non-finite range in uniform distribution"),
    (lambda g: g.uniform(-1e308, 1e308), "Non-finite range in uniform distribution"),
    (lambda g: g.uniform(2.0, 1.0, size="x"), "size must be an integer or tuple"),
    (lambda g: g.normal(0.0, inf), "variation parameter is non-finite in (log)normal distribution"),
    (lambda g: g.beta(0.0, 1.0), "alpha is not positive in beta distribution"),
    (lambda g: g.beta(nan, 0.0), "alpha is not positive in beta distribution"),
    (lambda g: g.beta(1.0, 0.0, size=3), "beta is not positive in beta distribution"),
    (lambda g: g.gamma(0.0), "shape is not positive in gamma distribution"),
    (lambda g: g.gamma(1.0, 0.0), "scale is not positive in gamma distribution"),
    (lambda g: g.exponential(-0.0), "lambda is negative (including -0.0) or NaN in exponential distribution"),
    (lambda g: g.exponential(-1.0, size=2), "lambda is negative (including -0.0) or NaN in exponential distribution"),
    (lambda g: g.cauchy(0.0, 0.0), "scale is not positive in Cauchy distribution"),
    (lambda g: g.weibull(0.0), "scale is not positive in Weibull distribution"),
    (lambda g: g.weibull(1.0, 0.0), "shape is not positive in Weibull distribution"),
    (lambda g: g.weibull(-1.0, 0.0), "scale is not positive in Weibull distribution"),
])
def test_continuous_errors(call, msg):
    with pytest.raises(ValueError) as e:
        call(G(1))
    assert str(e.value) == msg


def test_continuous_edge_values():
    g = G(1)
    assert g.exponential(0.0).item() == 0.0
    assert g.exponential(1e-310).item() == 0.0
    assert g.exponential(inf).item() == inf
    assert math.isnan(g.logistic(0.0, nan).item())
    g.laplace(0.0, -1.0)
    g.normal(0.0, -1.0)
    assert math.isnan(g.normal(nan, 1.0).item())
    assert g.normal(3.0, 0.0).item() == 3.0
    assert set(g.uniform(1.0, 1.0000000000000002, size=500).tolist()) <= {1.0, 1.0000000000000002}
    with pytest.raises(TypeError) as e:
        g.beta(1.0)
    assert str(e.value) == "Generator.beta() missing 1 required positional argument: 'b'"


# ---------------------------------------------------------------------------
# Integers and counts


def test_integers_pinned_and_reference():
    assert G(3).integers(10, size=5).tolist() == [0.0, 3.0, 1.0, 4.0, 2.0]
    assert G(3).integers(10, size=5).tolist() == [0.0, 3.0, 1.0, 4.0, 2.0]
    assert G(3).integers(-3, 3, endpoint=True, size=5).tolist() == [-3.0, -1.0, -2.0, -1.0, -2.0]
    assert G(0).integers(-2**63, 2**63 - 1).item() == 4.263290034438566e+18
    for seed, lo, hi in [(4, 0, 3), (5, -2**62, 2**62 + 12345), (6, 10, 10 + 2**40)]:
        r = Ref(seed)
        assert G(seed).integers(lo, hi, size=(2, 3)).tolist() == [[r.integer(lo, hi) for _ in range(3)]
                                                                  for _ in range(2)]
    assert G(1).integers(5, 5, endpoint=True).item() == 5.0
    assert G(1).integers(0, 10, size=0).shape == (0,)
    G(1).integers(-2**63, 2**63 - 1)


@pytest.mark.parametrize("call", [
    lambda g: g.integers(0),
    lambda g: g.integers(5, 5),
    lambda g: g.integers(5, 1, size="x"),
    lambda g: g.integers(0, 2**63 - 1, endpoint=True),
    lambda g: g.integers(-1, high=None),
])
def test_integers_range_error(call):
    with pytest.raises(ValueError) as e:
        call(G(1))
    assert str(e.value) == "high must be > low"


@pytest.mark.parametrize("call, exc, name", [
    (lambda g: g.integers(1.5), TypeError, "low"),
    (lambda g: g.integers(0, 2**63), OverflowError, "high"),
    (lambda g: g.integers(0, 5, endpoint=1), TypeError, "endpoint"),
    (lambda g: g.binomial(-1, 0.5), OverflowError, "n"),
    (lambda g: g.poisson("3"), TypeError, "lam"),
])
def test_integer_and_count_conversions(call, exc, name):
    with pytest.raises(exc) as e:
        call(G(1))
    assert e.value.__notes__ == [f"while processing '{name}'"]


@pytest.mark.parametrize("call, msg", [
    (lambda g: g.binomial(10, 1.5), "p > 1 in binomial distribution"),
    (lambda g: g.binomial(10, nan), "p < 0 or is NaN in binomial distribution"),
    (lambda g: g.binomial(10, -0.1), "p < 0 or is NaN in binomial distribution"),
    (lambda g: g.binomial(10, -0.1, size="x"), "size must be an integer or tuple"),
    (lambda g: g.poisson(0.0), "lambda is not positive in Poisson distribution"),
    (lambda g: g.poisson(-1.0), "lambda is not positive in Poisson distribution"),
    (lambda g: g.poisson(inf), "lambda is infinite or nan in Poisson distribution"),
    (lambda g: g.poisson(nan), "lambda is infinite or nan in Poisson distribution"),
    (lambda g: g.poisson(1e20),
     "lambda is too large in Poisson distribution; the largest accepted lambda is 1.844e19"),
])
def test_count_errors(call, msg):
    with pytest.raises(ValueError) as e:
        call(G(1))
    assert str(e.value) == msg


def test_binomial_values():
    g = G(1)
    assert g.binomial(10, 0.0).item() == 0.0
    assert g.binomial(10, 1.0).item() == 10.0
    assert g.binomial(0, 0.5, size=3).tolist() == [0.0, 0.0, 0.0]
    tiny = g.binomial(3, 1e-300, size=1000).tolist()  # the Poisson road of a vanishing q
    assert set(tiny) == {0.0}
    a = g.binomial(20, 0.3, size=20)
    assert a.tolist() == g.binomial(20, 0.3, size=20).tolist()


@pytest.mark.parametrize("n, p", [(10, 0.3), (20, 0.9), (100, 0.3), (1000, 0.5), (500, 0.97), (10**12, 0.25)])
def test_binomial_moments(n, p):
    x = G(8).binomial(n, p, size=20000).tolist()
    assert all(0 <= v <= n and v == int(v) for v in x)
    mean, sd = n * p, math.sqrt(n * p * (1 - p))
    assert abs(statistics.fmean(x) - mean) < 6 * sd / math.sqrt(len(x))
    assert abs(statistics.pvariance(x) / sd**2 - 1.0) < 0.08


@pytest.mark.parametrize("lam", [0.5, 3.0, 11.99])
def test_poisson_multiplication_method(lam):
    r = Ref(21)
    expect = []
    for _ in range(50):
        limit, p, k = math.exp(-lam), r.unit53(), 0
        while p > limit:
            p *= r.unit53()
            k += 1
        expect.append(float(k))
    assert G(21).poisson(lam, size=50).tolist() == expect


def test_poisson_values():
    assert G(7).poisson(3.0, size=5).tolist() == [0.0, 1.0, 3.0, 1.0, 2.0]
    x = G(9).poisson(30.0, size=20000).tolist()
    assert abs(statistics.fmean(x) - 30.0) < 0.25
    for lam in (12.0, 1000.0, 1e12):
        x = G(2).poisson(lam, size=20000).tolist()
        assert abs(statistics.fmean(x) - lam) < 6 * math.sqrt(lam / len(x))
        assert abs(statistics.pvariance(x) / lam - 1.0) < 0.08
    assert G(1).poisson(1.844e19).item() > 1e19


# ---------------------------------------------------------------------------
# choice, shuffle, permutation


def test_choice_pinned_and_reference():
    pop = [10.0, 20.0, 30.0, 40.0]
    assert G(5).choice(pop, size=6).tolist() == [10.0, 20.0, 10.0, 10.0, 30.0, 20.0]
    a = C.array(pop)
    assert G(5).choice(a, size=2, replace=False).tolist() == G(5).permutation(a).tolist()[:2]
    r = Ref(12)
    assert G(12).choice(pop, size=7).tolist() == [pop[r.uniform_index(4)] for _ in range(7)]
    r = Ref(12)
    idx = r.shuffle(list(range(4)))
    assert G(12).choice(pop, size=3, replace=False).tolist() == [pop[i] for i in idx[:3]]
    assert G(12).choice(pop) == pop[Ref(12).uniform_index(4)]
    # A 2-D population is sampled element-wise in row-major order.
    m = C.array([[1.0, 2.0], [3.0, 4.0]])
    r = Ref(2)
    assert G(2).choice(m, size=5).tolist() == [[1.0, 2.0, 3.0, 4.0][r.uniform_index(4)] for _ in range(5)]


def test_choice_forms():
    c = G(1).choice([5.0])
    assert type(c) is float and c == 5.0
    assert G(1).choice([1.0, 2.0], size=0).shape == (0,)
    assert sorted(G(1).choice([1.0, 2.0], size=2, replace=False).tolist()) == [1.0, 2.0]

    class L(list):
        pass

    assert G(1).choice(L([3.0, 3.0]), size=2).tolist() == [3.0, 3.0]
    assert G(1).choice([1, True], size=4).shape == (4,)


@pytest.mark.parametrize("call, exc, msg", [
    (lambda g: g.choice((1.0, 2.0)), TypeError, "a must be array-like"),
    (lambda g: g.choice(3), TypeError, "a must be array-like"),
    (lambda g: g.choice([]), ValueError, "a must be non-empty"),
    (lambda g: g.choice(C.zeros(0), size=2), ValueError, "a must be non-empty"),
    (lambda g: g.choice([1.0, 2.0], size=3, replace=False), ValueError,
     "Cannot take a larger sample than population when 'replace=false'"),
])
def test_choice_errors(call, exc, msg):
    with pytest.raises(exc) as e:
        call(G(1))
    assert str(e.value) == msg


def test_choice_conversion_errors():
    with pytest.raises(TypeError) as e:
        G(1).choice(C.ones(3), size=(2, 2))
    assert e.value.__notes__ == ["while processing 'size'"]
    with pytest.raises(TypeError) as e:
        G(1).choice([1.0], replace=1)
    assert e.value.__notes__ == ["while processing 'replace'"]
    with pytest.raises(TypeError) as e:  # an item's own conversion error, no note
        G(1).choice([1.0, "x"])
    assert not getattr(e.value, "__notes__", None)


def test_permutation():
    assert G(3).permutation(5).tolist() == [1.0, 4.0, 2.0, 0.0, 3.0]
    assert G(5).permutation(C.array([10.0, 20, 30, 40])).tolist() == [30.0, 40.0, 20.0, 10.0]
    assert G(5).permutation(4).tolist() == G(5).permutation(C.array([0.0, 1, 2, 3])).tolist()
    assert G(3).permutation(5).tolist() == G(3).permutation(5).tolist()
    assert G(9).permutation(300).tolist() == [float(v) for v in Ref(9).shuffle(list(range(300)))]
    assert G(1).permutation(0).shape == (0,)
    assert G(1).permutation(1).tolist() == [0.0]
    assert G(1).permutation(C.zeros((0, 2))).shape == (0, 2)
    m = C.array([[1.0, 2.0, 3.0], [4.0, 5.0, 6.0]])
    p = G(4).permutation(m)
    assert p.shape == (2, 3)
    idx = Ref(4).shuffle(list(range(6)))
    flat = [1.0, 2.0, 3.0, 4.0, 5.0, 6.0]
    assert p.tolist() == [[flat[i] for i in idx[:3]], [flat[i] for i in idx[3:]]]
    assert m.tolist() == [[1.0, 2.0, 3.0], [4.0, 5.0, 6.0]]


def test_populations_of_any_layout_read_in_row_major_order():
    m = C.array([[1.0, 2.0, 3.0], [4.0, 5.0, 6.0]]).T  # not row-major
    flat = C.array([1.0, 4.0, 2.0, 5.0, 3.0, 6.0])
    assert G(8).choice(m, size=9).tolist() == G(8).choice(flat, size=9).tolist()
    assert G(8).choice(m, size=4, replace=False).tolist() == G(8).choice(flat, size=4, replace=False).tolist()
    p = G(8).permutation(m)
    assert p.shape == (3, 2)
    assert p.reshape(6).tolist() == G(8).permutation(flat).tolist()


@pytest.mark.parametrize("arg", [-1, 2.0, [1.0], "3", None])
def test_permutation_errors(arg):
    with pytest.raises(TypeError) as e:
        G(1).permutation(arg)
    assert str(e.value) == "Expected integer or ndarray"


def test_shuffle():
    a = C.array([10.0, 20.0, 30.0, 40.0])
    assert G(5).shuffle(a) is None
    assert a.tolist() == G(5).permutation(C.array([10.0, 20.0, 30.0, 40.0])).tolist()
    b = C.array([float(i) for i in range(1000)])
    G(None).shuffle(b)
    assert sorted(b.tolist()) == [float(i) for i in range(1000)]
    one = C.array([7.0])
    G(1).shuffle(one)
    assert one.tolist() == [7.0]


def test_shuffle_through_strides():
    base = C.array([float(i) for i in range(10)])
    view = base.__getitem_slice__(slice(None, None, -1))
    # A reversed slice is an owned copy that keeps its negative step: shuffle
    # goes by logical position through it.
    before = view.tolist()
    G(6).shuffle(view)
    idx = Ref(6).shuffle(list(range(len(before))))
    assert view.tolist() == [before[i] for i in idx]


@pytest.mark.parametrize("arg, exc, msg", [
    ([1.0, 2.0], TypeError, "Expected ndarray"),
    (C.ones((2, 2)), ValueError, "shuffle only works for 1D arrays"),
    (C.array(1.0), ValueError, "shuffle only works for 1D arrays"),
])
def test_shuffle_errors(arg, exc, msg):
    with pytest.raises(exc) as e:
        G(1).shuffle(arg)
    assert str(e.value) == msg


def test_instance_shared_between_threads():
    g = G(11)
    expect = g.integers(0, 1000, size=200).tolist()
    results = []

    def work():
        for _ in range(20):
            results.append(g.integers(0, 1000, size=200).tolist() == expect)
            g.normal(size=20000)

    threads = [threading.Thread(target=work) for _ in range(4)]
    for t in threads:
        t.start()
    for t in threads:
        t.join()
    assert len(results) == 80 and all(results)
