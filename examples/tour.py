"""A short tour of trevask's core: one line per feature."""
import os
import tempfile

import trevask._core as c
from trevask._core import linalg, random


def show(label, value):
    if isinstance(value, c.ndarray):
        value = value.tolist()
    print(f"  {label:40} {value}")


def section(title):
    print(f"\n{title}")


print(f"trevask._core: {len(c.__all__)} names, random: {len(random.__all__)}, linalg: {len(linalg.__all__)}")

section("Arrays")
a = c.array([[1.0, 2.0, 3.0], [4.0, 5.0, 6.0]])
show("a", a)
show("a.shape, a.ndim, a.size, a.dtype", (a.shape, a.ndim, a.size, a.dtype))
show("a.T", a.T)
show("rows of a", [row.tolist() for row in a])
show("a.item(1, 2)", a.item(1, 2))
show("eye(3, k=1)", c.eye(3, k=1))
show("full(3, -0.5)", c.full(3, -0.5))
show("arange(0, 1, 0.25)", c.arange(0.0, 1.0, 0.25))
show("linspace(0, 1, 5)", c.linspace(0.0, 1.0, 5))
print("  str(a):")
print("   ", str(a).replace("\n", "\n    "))

section("Element-wise functions and operators")
show("a + 1", a + 1.0)
show("a ** 2", a ** 2.0)
show("power(full(a.shape, 2), a)", c.power(c.full(a.shape, 2.0), a))
show("a * [10, 20, 30] (broadcast)", a * c.array([10.0, 20.0, 30.0]))
show("a > 2.5", a > 2.5)
show("sqrt([1, 4, 9])", c.sqrt(c.array([1.0, 4.0, 9.0])))
show("clip(a, 2, 5)", c.clip(a, 2.0, 5.0))
show("where(a > 3, a, 0)", c.where(a > 3.0, a, c.zeros_like(a)))

section("Reductions, statistics, ordering")
show("sum(a), mean(a)", (c.sum(a).item(), c.mean(a).item()))
show("sum(a, axis=0)", c.sum(a, 0))
show("a.std(), a.max(axis=1)", (a.std().item(), a.max(1).tolist()))
show("argmax(a)", c.argmax(a))
show("cumsum([1, 2, 3])", c.array([1.0, 2.0, 3.0]).cumsum())
s = c.array([3.0, 1.0, 2.0])
show("sort([3, 1, 2]), argsort", (c.sort(s).tolist(), c.argsort(s).tolist()))
show("unique([3, 1, 3, 2])", c.unique(c.array([3.0, 1.0, 3.0, 2.0])))
show("median, percentile 25", (c.median(s).item(), c.percentile(s, 25.0).item()))
show("histogram([1, 2, 2, 3], 3)", [x.tolist() if isinstance(x, c.ndarray) else x for x in c.histogram(c.array([1.0, 2.0, 2.0, 3.0]), 3)])
show("diff([1, 4, 9, 16])", c.diff(c.array([1.0, 4.0, 9.0, 16.0])))

section("Shapes and indexing")
show("a.reshape((3, 2))", a.reshape((3, 2)))
show("concatenate([a, a], 0)", c.concatenate([a, a], 0))
show("stack([a[0], a[1]], 1)", c.stack([a[0], a[1]], 1))
show("tile([1, 2], [2, 2])", c.tile(c.array([1.0, 2.0]), [2, 2]))
show("a[1]", a[1])
show("a.__getitem_slice__(slice(None, None, -1))", a.__getitem_slice__(slice(None, None, -1)))
show("nonzero([0, 3, 0, 4])", c.nonzero(c.array([0.0, 3.0, 0.0, 4.0])))
show("split_zq(arange(0, 6), 3)", [p.tolist() for p in c.split_zq(c.arange(0.0, 6.0), 3)])

section("Linear algebra, polynomials, Fourier transforms")
m = c.array([[2.0, 1.0], [1.0, 3.0]])
show("matmul(m, m)", linalg.matmul(m, m))
show("det(m)", linalg.det(m))
show("inv(m)", linalg.inv(m))
show("solve(m, [1, 2])", linalg.solve(m, c.array([1.0, 2.0])))
show("eigvalsh via eigh(m)[0]", linalg.eigh(m)[0])
show("norm([3, 4])", linalg.norm(c.array([3.0, 4.0])))
show("polyval_zq([1, 0, -1], [2, 3])", c.polyval_zq(c.array([1.0, 0.0, -1.0]), c.array([2.0, 3.0])))
show("polyroots_zq([1, -3, 2])", c.polyroots_zq(c.array([1.0, -3.0, 2.0])))
show("py_rfft_ndarray([1, 2, 3, 4])", c.py_rfft_ndarray(c.array([1.0, 2.0, 3.0, 4.0])))

section("Random numbers")
g = random.Generator(42)
show("Generator(42).integers(0, 10, 5)", g.integers(0, 10, 5))
show("Generator(42).normal() (one value)", g.normal())
show("random(3): fresh seeds, new each call", g.random(3))
show("normal(size=(2, 2)): new each call", g.normal(size=(2, 2)))

section("Files")
with tempfile.TemporaryDirectory() as d:
    npy, txt, npz = (os.path.join(d, n) for n in ("a.npy", "a.txt", "a.npz"))
    c.save_npy(npy, a)
    show("save_npy / load_npy", c.load_npy(npy))
    c.save_text(txt, a, delimiter=",")
    show("save_text(delimiter=',') file lines", open(txt).read().splitlines())
    show("load_text(delimiter=',')", c.load_text(txt, ","))
    c.savez_npz(npz, [a, a.T], ["a", "t"])
    show("savez_npz / load_npz names", [name for name, _ in c.load_npz(npz)])

section("Errors")
for expr in ("c.zeros(1, 2)", "c.zeros_like([1])", "c.array([[1], [2, 3]])", "a + c.zeros(2)"):
    try:
        eval(expr)
    except Exception as e:  # noqa: BLE001
        show(expr, f"{type(e).__name__}: {e}")
