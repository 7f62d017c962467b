"""histogram and histogram2d_zq: equal-width bins with their edges."""
import math
import random

import pytest

import trevask._core as c
from conftest import during_write, same

A = c.array
E = A([])
nan = float("nan")
inf = float("inf")


def sat_u64(v):
    if not v > 0:
        return 0
    if v >= 2.0**64:
        return 2**64 - 1
    return int(v)


def hist_ref(vals, bins, rng=None):
    if rng is None:
        nums = [v for v in vals if not math.isnan(v)]
        lo = min(nums) if nums else inf
        hi = max(nums) if nums else -inf
    else:
        lo, hi = float(rng[0]), float(rng[1])
    w = (hi - lo) / float(bins)
    if w == 0:
        return [float(len(vals))], [lo, hi]
    edges = [lo + w * float(i) for i in range(bins + 1)]
    counts = [0.0] * bins
    for x in vals:
        if x < lo or x > hi:
            continue
        counts[min(sat_u64((x - lo) / w), bins - 1)] += 1.0
    return counts, edges


def replacing_range(vals):
    mn, mx = inf, -inf
    for v in vals:
        if not mn < v:
            mn = v
        if not mx > v:
            mx = v
    return mn, mx


def hist2d_ref(xs, ys, bins):
    mnx, mxx = replacing_range(xs)
    mny, mxy = replacing_range(ys)
    dx, dy = mxx - mnx, mxy - mny

    def b(v, mn, d):
        return 0 if d == 0 else min(bins - 1, sat_u64(((v - mn) / d) * float(bins)))

    H = [[0.0] * bins for _ in range(bins)]
    for x, y in zip(xs, ys):
        H[b(x, mnx, dx)][b(y, mny, dy)] += 1.0
    xe = [mnx + (dx * float(i)) / float(bins) for i in range(bins + 1)]
    ye = [mny + (dy * float(i)) / float(bins) for i in range(bins + 1)]
    return H, xe, ye


def test_surface():
    assert c.histogram.__text_signature__ == "(a, bins=10, range=None)"
    assert c.histogram2d_zq.__text_signature__ == "(x, y, bins=10)"


def test_histogram_cases():
    r = c.histogram(A([5.0]), bins=10)
    assert type(r) is tuple and r[0].tolist() == [1.0] and r[1].tolist() == [5.0, 5.0]
    counts, edges = c.histogram(A([0.0, 1.0, 2.0, 3.0]), bins=3)
    assert counts.tolist() == [1.0, 1.0, 2.0] and edges.tolist() == [0.0, 1.0, 2.0, 3.0]
    counts, edges = c.histogram(A([-1.0, 0.0, 0.5, 1.0, 2.0, nan]), bins=2, range=(0, 1))
    assert counts.tolist() == [2.0, 2.0] and edges.tolist() == [0.0, 0.5, 1.0]
    # reversed range: no finite element counted, NaN in bin 0
    counts, edges = c.histogram(A([0.5, nan]), bins=2, range=(1, 0))
    assert counts.tolist() == [1.0, 0.0] and edges.tolist() == [1.0, 0.5, 0.0]
    # zero width: one bin holding every element, whatever bins says
    assert same(c.histogram(A([1.0, 1.0, nan]), bins=7), ([3.0], [1.0, 1.0]))
    assert same(c.histogram(A([1.0, 2.0, 3.0]), range=(5, 5)), ([3.0], [5.0, 5.0]))
    assert same(c.histogram(A([nan, nan, nan])), ([3.0] + [0.0] * 9, [nan] * 11))
    # infinite data: the formulas give NaN edges and NaN quotients (bin 0)
    assert same(c.histogram(A([0.0, inf]), bins=2), ([2.0, 0.0], [nan, inf, inf]))
    # default bins, a 2-D operand, a transposed view
    m = A([[0.0, 9.0], [1.0, 4.0]])
    assert same(c.histogram(m), hist_ref([0.0, 9.0, 1.0, 4.0], 10))
    assert same(c.histogram(m.T, bins=3), hist_ref([0.0, 1.0, 9.0, 4.0], 3))
    # bins as a bool, range as a tuple subclass or with objects that convert
    assert same(c.histogram(A([1.0, 2.0]), bins=True), ([2.0], [1.0, 2.0]))

    class Pair(tuple):
        pass

    class F:
        def __float__(self):
            return 4.0

    assert same(c.histogram(A([1.0, 3.0]), bins=2, range=Pair((0, F()))), ([1.0, 1.0], [0.0, 2.0, 4.0]))


def test_histogram_fixed_formulas():
    rng = random.Random(11)
    v = [rng.uniform(-3, 7) for _ in range(2000)] + [nan, -0.0, 0.0, 7.5]
    for bins in (1, 3, 10, 100, 5000):
        assert same(c.histogram(A(v), bins=bins), hist_ref(v, bins))
        assert same(c.histogram(A(v), bins=bins, range=(-1.1, 2.3)), hist_ref(v, bins, (-1.1, 2.3)))
    # runs of one bin are counted right
    v = [0.0] * 500 + [1.0] * 300 + [0.5] * 20
    assert c.histogram(A(v), bins=2)[0].tolist() == [500.0, 320.0]


def test_histogram_zero_signs():
    # of +0.0 and -0.0 the range takes -0.0 as the low end and +0.0 as the high end
    counts, edges = c.histogram(A([0.0, -0.0, 0.0]))
    assert same(edges, [-0.0, 0.0])
    counts, edges = c.histogram(A([-1.0, 0.0, -0.0]), bins=1)
    assert same(edges, [-1.0, 0.0])
    assert same(c.histogram(A([-0.0, -0.0]))[1], [-0.0, -0.0])
    assert same(c.histogram(A([0.0, nan, 0.0]))[1], [0.0, 0.0])


@pytest.mark.parametrize("call, exc, text, note", [
    (lambda: c.histogram(E, range=[0, 1]), ValueError, "Empty array", None),
    (lambda: c.histogram(E), ValueError, "Empty array", None),
    (lambda: c.histogram(A([1.0]), range=[0, 1]), TypeError, "Range must be a tuple", None),
    (lambda: c.histogram(A([1.0]), range=(0, 1, 2)), ValueError, "Range must have exactly 2 elements", None),
    (lambda: c.histogram(A([1.0]), range=()), ValueError, "Range must have exactly 2 elements", None),
    (lambda: c.histogram(A([1.0]), range=(0, "1")), TypeError, "must be real number, not str", None),
    (lambda: c.histogram(A([1.0]), range=(10**400, 1)), OverflowError, "int too large to convert to float", None),
    (lambda: c.histogram(A([1.0]), bins=-1), OverflowError, None, "bins"),
    (lambda: c.histogram(A([1.0]), bins=2.0), TypeError, None, "bins"),
    (lambda: c.histogram(A([1.0]), bins=0), ValueError, "bins must be at least 1", None),
    (lambda: c.histogram(A([1.0]), bins=False), ValueError, "bins must be at least 1", None),
    (lambda: c.histogram(E, bins=0), ValueError, "bins must be at least 1", None),
    (lambda: c.histogram(A([1.0]), bins=2**64 - 1), ValueError, "ShapeError/Overflow: arithmetic overflow", None),
    (lambda: c.histogram(A([1.0, 2.0]), bins=2**62), MemoryError, None, None),
    (lambda: c.histogram(A([1.0, 2.0]), bins=2**61 - 2), MemoryError, None, None),
    (lambda: c.histogram((1.0,)), TypeError, "'tuple' object is not an instance of 'ndarray'", "a"),
    (lambda: c.histogram2d_zq(A([1.0]), A([1.0]), bins=0), ValueError, "bins must be at least 1", None),
    (lambda: c.histogram2d_zq(A([1.0]), A([1.0]), bins=2**32), ValueError,
     "ShapeError/Overflow: arithmetic overflow", None),
    (lambda: c.histogram2d_zq(A([1.0]), A([1.0]), bins=2**31), MemoryError, None, None),
    (lambda: c.histogram2d_zq(A([1.0]), None), TypeError, "'None' is not an instance of 'ndarray'", "y"),
    (lambda: c.histogram2d_zq(A([1.0]), A([1.0]), bins=-2), OverflowError, None, "bins"),
])
def test_errors(call, exc, text, note):
    with pytest.raises(exc) as e:
        call()
    if text is not None:
        assert str(e.value) == text
    if note is None:
        assert not getattr(e.value, "__notes__", None)
    else:
        assert e.value.__notes__ == [f"while processing '{note}'"]


def test_huge_bins_zero_width_needs_no_storage():
    assert same(c.histogram(A([2.0, 2.0]), bins=2**62), ([2.0], [2.0, 2.0]))


def test_histogram2d_cases():
    H, edges = c.histogram2d_zq(A([0.0, 1.0, 2.0, 3.0]), A([0.0, 0.0, 0.0, 0.0]), bins=2)
    assert H.tolist() == [[2.0, 0.0], [2.0, 0.0]]
    assert type(edges) is tuple and all(type(e) is list for e in edges)
    assert edges == ([0.0, 1.5, 3.0], [0.0, 0.0, 0.0])
    assert all(type(v) is float for v in edges[0])
    H, (xe, ye) = c.histogram2d_zq(A([1.0, nan, 2.0, 3.0]), A([0.0, 1.0, 2.0, 3.0]), bins=2)
    assert H.tolist() == [[2.0, 1.0], [0.0, 1.0]] and xe == [2.0, 2.5, 3.0]
    # an empty x: nothing counted, NaN edges
    H, (xe, ye) = c.histogram2d_zq(E, A([1.0, 2.0]), bins=3)
    assert H.shape == (3, 3) and H.tolist() == [[0.0] * 3] * 3
    assert all(math.isnan(v) for v in xe) and ye == [1.0, 1.0 + 1.0 / 3.0, 1.0 + 2.0 / 3.0, 2.0]
    # unequal lengths: pairs up to the shorter, range over every element
    H, (xe, ye) = c.histogram2d_zq(A([0.0, 1.0, 2.0, 3.0, 10.0]), A([0.0, 1.0, 2.0]), bins=2)
    assert H.tolist() == [[1.0, 2.0], [0.0, 0.0]] and xe == [0.0, 5.0, 10.0]
    # data ending in NaN: NaN range, every pair in bin 0
    H, (xe, ye) = c.histogram2d_zq(A([1.0, 2.0, nan]), A([1.0, 2.0, 3.0]), bins=2)
    assert H.tolist() == [[1.0, 2.0], [0.0, 0.0]] and all(math.isnan(v) for v in xe)
    H, edges = c.histogram2d_zq(A([1.0]), A([2.0]))
    assert H.shape == (10, 10) and len(edges[0]) == 11


def test_histogram2d_matches_reference():
    rng = random.Random(4)
    for n, m, bins in ((300, 300, 7), (100, 80, 1), (257, 300, 16)):
        xs = [rng.choice([rng.uniform(-5, 5), 0.0, -0.0]) for _ in range(n)]
        ys = [rng.uniform(0, 1) for _ in range(m)]
        if n > 200:
            xs[50] = nan
        H, (xe, ye) = c.histogram2d_zq(A(xs), A(ys), bins=bins)
        eh, exe, eye = hist2d_ref(xs, ys, bins)
        assert same(H, eh) and same(xe, exe) and same(ye, eye)
    # the range's zero takes the sign of the last zero
    for xs in ([0.0, 1.0, -0.0], [-0.0, 1.0, 0.0], [-1.0, -0.0, 0.0], [-1.0, 0.0, -0.0]):
        _, (xe, _) = c.histogram2d_zq(A(xs), A(xs), bins=1)
        assert same(xe, hist2d_ref(xs, xs, 1)[1])
    xs = [0.0] * 20 + [-0.0] + [3.0] * 20
    assert same(c.histogram2d_zq(A(xs), A(xs), bins=2)[1][0], hist2d_ref(xs, xs, 2)[1])


def test_borrows():
    x = A([1.0, 2.0])
    err = during_write(x, lambda: c.histogram(x))
    assert isinstance(err, RuntimeError) and err.__notes__ == ["while processing 'a'"]
    y = A([1.0, 2.0])
    err = during_write(y, lambda: c.histogram2d_zq(x, y))
    assert isinstance(err, RuntimeError) and err.__notes__ == ["while processing 'y'"]
