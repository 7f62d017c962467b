"""A short tour of what trevask's core does so far."""
import trevask._core as c


def show(label, value):
    print(f"{label:38} {value}")


print("trevask._core:", len(c.__all__), "names")
a = c.ndarray([[1.0, 2.0, 3.0], [4.0, 5.0, 6.0]])
show("a = ndarray([[1, 2, 3], [4, 5, 6]])", a.tolist())
show("a.shape, a.ndim, a.size, a.dtype", (a.shape, a.ndim, a.size, a.dtype))
show("a.T", a.T.tolist())
show("rows of a", [row.tolist() for row in a])
show("a.item(1, 2)", a.item(1, 2))
show("zeros((2, 2))", c.zeros((2, 2)).tolist())
show("full(3, -0.5)", c.full(3, -0.5).tolist())
show("eye(3, k=1)", c.eye(3, k=1).tolist())
show("astype('int32') of [1.7, -2.7]", c.array([1.7, -2.7]).astype("int32").tolist())
b = c.ones(3)
b.fill(7)
show("ones(3).fill(7)", b.tolist())
try:
    c.zeros(1, 2)
except TypeError as e:
    show("zeros(1, 2) raises", f"TypeError: {e}")
