"""Helpers shared by the test files."""
import math


def _floats(x):
    if hasattr(x, "tolist"):
        x = x.tolist()
    return x


def same(x, y):
    """True when x and y hold the same floats: equal, or both NaN, with equal
    signs of zero. Numbers, ndarrays and nested lists/tuples of them compare
    element by element; the nesting must match."""
    x, y = _floats(x), _floats(y)
    if isinstance(x, (list, tuple)) or isinstance(y, (list, tuple)):
        if not (isinstance(x, (list, tuple)) and isinstance(y, (list, tuple))) or len(x) != len(y):
            return False
        return all(same(p, q) for p, q in zip(x, y))
    x, y = float(x), float(y)
    if math.isnan(x) or math.isnan(y):
        return math.isnan(x) and math.isnan(y)
    return x == y and math.copysign(1.0, x) == math.copysign(1.0, y)


def during_write(a, fn, value=0.0):
    """Calls fn while `a` is exclusively borrowed, without threads:
    `a.fill(hook)` holds the write borrow while it converts `hook`, whose
    `__float__` runs fn. Returns the exception fn raised (None if it raised
    nothing). Afterwards every element of `a` is `value`."""
    caught = []

    class Hook:
        def __float__(self):
            try:
                fn()
            except BaseException as e:  # noqa: BLE001 - handed back to the test
                caught.append(e)
            return value

    a.fill(Hook())
    return caught[0] if caught else None
