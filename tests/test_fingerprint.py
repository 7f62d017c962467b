"""Output fingerprint of every public entry point.

A few thousand generated calls across every function of `_core`, `_core.random`
and `_core.linalg`, every `ndarray` method, attribute and operator, the
`ndarray_iter` and `Generator` classes and the `ArrayFlags` attributes, over
0-d, empty, 1-D, 2-D, 3-D and 4-D operands in row-major, transposed,
axis-swapped and reversed (negative first-axis stride) layouts, with NaN, +-inf,
+-0, huge, tiny and whole-number values, a few large operands (past the worker
pool's grain and the vector kernels' widths) and the error paths (wrong types,
bad values, unknown keywords, missing arguments).

Every outcome is reduced to a line of text: for an array its shape, its layout
(which axis orders it is row-major in, probed through `reshape`, since strides
are not visible from Python) and its element bits (signed zeros kept, every NaN
counted as one value, as `conftest.same` compares); for numbers their exact
bits; for an error its type, message and notes. The lines of one entry point
are hashed together, and `tests/fingerprint.json` holds the expected hash of
each ("hash"), so a mismatch names the entry points whose behaviour changed.
Beside it are short hashes of the entry point's calls in groups of
`"calls per group"` consecutive calls ("groups", the first group first), so a
mismatch also names the groups whose outputs changed and the calls in them,
with no other build at hand to compare with.

Inputs come from Python's `random` module with fixed seeds; nothing depends on
the thread count. Values that come from the operating system's entropy (the
sized draws of the continuous distributions, `Generator(None)`) and the
process-wide seed that `get_state` reports contribute only their shapes and
types. The products OpenBLAS computes and the transforms FFTW computes pick
their kernels by processor, so they are compared to 20 bits (`Approx`); the
element maps are the C math library's, so a different libm may change them.

After an intended change of behaviour, or after adding a function (the test
fails when an entry point is neither covered nor listed in `EXCLUDED`):

    python tests/test_fingerprint.py --update        # rewrite fingerprint.json
    TREVASK_FINGERPRINT_UPDATE=1 pytest tests/test_fingerprint.py   # the same
    python tests/test_fingerprint.py --dump NAME     # the lines of one entry point
    python tests/test_fingerprint.py --dump NAME 3   # those of its group 3 only

A dump shows each group's number, calls and hash above its lines, so a failure
("sin: changed groups 3, 7 ...") leads to the calls of group 3 and this build's
outputs for them; comparing two `--dump` outputs (before and after a change,
or from two machines) shows which call changed.
"""
import functools
import hashlib
import itertools
import json
import math
import os
import pathlib
import random
import shutil
import struct
import sys
import tempfile
import zipfile
import zlib

import trevask._core as C

R = C.random
L = C.linalg
G = R.Generator
FINGERPRINT = pathlib.Path(__file__).with_name("fingerprint.json")
CALLS_PER_GROUP = 8

NAN = float("nan")
INF = float("inf")

# Module members that are not entry points of their own.
EXCLUDED = {
    "random": "the submodule; its functions are fingerprinted as random.<name>",
    "linalg": "the submodule; its functions are fingerprinted as linalg.<name>",
}

SPECIAL = [NAN, INF, -INF, 0.0, -0.0, 1.0, -1.0, 0.5, -0.5, 2.0, -3.0, 1e308, -1e308, 5e-324,
           -2.2250738585072014e-308, 1e-300, 1e16, 9007199254740993.0, 0.1, 1 / 3, 100.0, 255.0,
           -128.5, math.pi, 2.5, -2.5, 1.5, 0.49999999999999994, 7.0, -0.0]


def _seed(text):
    return zlib.crc32(text.encode())


def _prod(shape):
    n = 1
    for s in shape:
        n *= s
    return n


def _nest(vals, shape):
    if len(shape) == 1:
        return list(vals)
    step = len(vals) // shape[0] if shape[0] else 0
    return [_nest(vals[i * step:(i + 1) * step], shape[1:]) for i in range(shape[0])]


class A:
    """An operand, built afresh for every call: `shape` is its logical shape,
    `layout` one of C (row-major), T (transpose of a row-major array), S (axes 0
    and 1 swapped), R (first axis reversed: negative stride) and RT (transpose of
    a reversed array); `prof` chooses the values."""

    _cache = {}

    def __init__(self, shape, layout="C", prof="mix", salt=0):
        self.shape, self.layout, self.prof, self.salt = tuple(shape), layout, prof, salt
        self.tag = f"A{list(self.shape)}{layout}.{prof}{salt or ''}"

    def __repr__(self):
        return self.tag

    def values(self, n):
        key = (self.prof, self.salt, n)
        if key not in A._cache:
            rng = random.Random(_seed(f"{self.prof}/{self.salt}/{n}"))
            p = self.prof
            if p == "mix":
                v = [rng.choice(SPECIAL) if rng.random() < 0.35 else rng.uniform(-8, 8) for _ in range(n)]
            elif p == "int":
                v = [float(rng.randint(-6, 9)) for _ in range(n)]
            elif p == "pos":
                v = [rng.uniform(0.05, 6) for _ in range(n)]
            elif p == "unit":
                v = [rng.uniform(-1, 1) for _ in range(n)]
            elif p == "spec":
                v = [SPECIAL[(i + self.salt) % len(SPECIAL)] for i in range(n)]
            elif p == "cond":
                v = [rng.choice([0.0, 1.0, 0.0, -0.0, NAN, 2.5, 0.0]) for _ in range(n)]
            elif p == "dup":
                v = [rng.choice([1.0, 2.0, 2.0, 3.0, NAN, -0.0, 0.0, -1.5, INF]) for _ in range(n)]
            elif p == "sorted":
                v = sorted(rng.uniform(-5, 5) for _ in range(n))
            elif p == "idx":
                v = [float(rng.randint(-3, 5)) for _ in range(n)]
            elif p == "spd":  # not itself positive definite; see `spd`
                v = [rng.uniform(-1, 1) for _ in range(n)]
            else:
                raise AssertionError(p)
            A._cache[key] = v
        return A._cache[key]

    def _base(self, shape):
        n = _prod(shape)
        if n == 0:
            return C.zeros(list(shape))
        key = (self.prof, self.salt, shape)
        if key not in A._cache:
            A._cache[key] = _nest(self.values(n), shape) if shape else self.values(1)[0]
        return C.array(A._cache[key])

    def make(self):
        s, lay = self.shape, self.layout
        if lay == "C":
            return self._base(s)
        if lay == "T":
            return self._base(s[::-1]).T
        if lay == "S":
            return C.swapaxes(self._base((s[1], s[0]) + s[2:]), 0, 1)
        if lay == "R":
            return self._base(s).__getitem_slice__(slice(None, None, -1))
        if lay == "RT":
            return self._base(s[::-1]).__getitem_slice__(slice(None, None, -1)).T
        raise AssertionError(lay)


class Lit:
    """A literal array given by nested Python data (and a layout)."""

    def __init__(self, data, layout="C"):
        self.data, self.layout = data, layout

    def __repr__(self):
        return f"L{self.data!r}{self.layout}"

    def make(self):
        a = C.array(self.data)
        return a.T if self.layout == "T" else a


class Obj:
    """A Python object built per call (objects that are not plain data)."""

    def __init__(self, tag, fn):
        self.tag, self.fn = tag, fn

    def __repr__(self):
        return self.tag

    def make(self):
        return self.fn()


def mat(x):
    """Builds the operands of a call."""
    if isinstance(x, (A, Lit, Obj)):
        return x.make()
    if type(x) is list:
        return [mat(v) for v in x]
    if type(x) is tuple:
        return tuple(mat(v) for v in x)
    if type(x) is dict:
        return {k: mat(v) for k, v in x.items()}
    return x


# Operand pools ---------------------------------------------------------------

X = [
    A(()), A((), prof="spec", salt=4), A((), prof="spec", salt=1),
    A((0,)), A((2, 0)), A((0, 3), "T"), A((2, 0, 3)),
    A((1,)), A((5,)), A((7,), prof="int"), A((6,), "R"), A((len(SPECIAL),), prof="spec"),
    A((37,), prof="unit"), A((1000,), "R", "unit"),
    A((2, 3)), A((3, 4), "T", "pos"), A((3, 2), "R", "int"), A((4, 4), prof="int"), A((1, 5), prof="unit"),
    A((5, 1), "T"), A((2, 3), "RT", "spec"), A((130, 9), prof="mix"),
    A((2, 3, 4)), A((2, 3, 4), "S", "int"), A((3, 2, 2), "T", "pos"), A((2, 1, 3), "R", "unit"),
    A((1, 2, 1, 3)),
]
NONEMPTY = [a for a in X if _prod(a.shape) > 0]
SMALL = [a for a in X if _prod(a.shape) <= 40]
BIG = [A((40000,)), A((190, 200), "T", "unit")]

PAIRS = [
    (A(()), A((), prof="spec", salt=2)),
    (A((5,)), A((5,), "R", "int")),
    (A((2, 3)), A((2, 3), "RT", "spec")),
    (A((3, 4), "T", "pos"), A((3, 4), prof="int")),
    (A((3, 1)), A((1, 4), prof="int")),
    (A((2, 3, 4), "S", "int"), A((4,), prof="pos")),
    (A((2, 3, 4)), A((3, 1), prof="int")),
    (A((5,)), A(())),
    (A(()), A((2, 3), "T")),
    (A((0,)), A((1,))),
    (A((2, 0)), A((2, 1))),
    (A((3,)), A((4,))),
    (A((2, 3)), A((3, 2))),
    (A((3, 2), "T"), A((3, 1))),
    (A((7,), prof="int"), A((7,), prof="int", salt=2)),
    (A((3, 5), "T", "int"), A((5,), prof="idx")),
    (A((len(SPECIAL), 1), prof="spec"), A((len(SPECIAL),), prof="spec")),
    (A((37,), prof="unit"), A((37,), "R", "pos")),
    (A((1200,)), A((1200,), prof="int")),
]
BIG_PAIRS = [(A((40000,)), A((40000,), "R", "pos")), (A((190, 200), "T", "unit"), A((200,), prof="int"))]

AXES = [None, 0, 1, -1, 2, -2, 3, -4]
BAD_ARRAY = [None, [1.0, 2.0], 1.5, "x"]


# Outcomes --------------------------------------------------------------------

def _elements(a):
    """The elements of an array in row-major order, as a flat list."""
    vals = a.tolist()
    if a.ndim == 0:
        return [vals]
    for _ in range(a.ndim - 1):
        vals = list(itertools.chain.from_iterable(vals))
    return vals


def _is_row_major(a):
    try:
        C.reshape(a, list(a.shape))
        return "1"
    except ValueError:
        return "0"


def layout(a):
    """Which axis orders (and, with the first axis reversed, which orders) the
    array is row-major in: its memory order as far as Python can see it."""
    if a.size == 0 or a.ndim == 0:
        return ""
    views = [a]
    if a.ndim == 2:
        views.append(a.T)
    elif a.ndim == 3:
        s01, s12 = C.swapaxes(a, 0, 1), C.swapaxes(a, 1, 2)
        views += [s01, s12, C.swapaxes(a, 0, 2), C.swapaxes(s01, 1, 2), C.swapaxes(s12, 0, 1)]
    elif a.ndim > 3:
        views.append(a.T)
    rev = slice(None, None, -1)
    bits = [_is_row_major(v) for v in views]
    bits += [_is_row_major(v.__getitem_slice__(rev)) for v in views]
    return "".join(bits)


def fbits(x):
    if x != x:
        return "nan"
    return x.hex()


def array_text(a):
    vals = _elements(a)
    head = f"A{list(a.shape)}{layout(a)}"
    if len(vals) <= 24:
        return head + "[" + " ".join(fbits(v) for v in vals) + "]"
    return head + _digest(vals)


def _digest(vals):
    """Digest of many floats, every NaN counted as one value."""
    if any(map(math.isnan, vals)):
        vals = [NAN if v != v else v for v in vals]
    return f"#{len(vals)}:" + hashlib.sha256(struct.pack(f"<{len(vals)}d", *vals)).hexdigest()[:24]


def text(v):
    if isinstance(v, C.ndarray):
        return array_text(v)
    if isinstance(v, Approx):
        return v.text()
    if isinstance(v, bool):
        return repr(v)
    if isinstance(v, int):
        return f"i{v}"
    if isinstance(v, float):
        return "f" + fbits(v)
    if v is None or isinstance(v, (str, bytes)):
        return repr(v)
    if isinstance(v, list):
        if len(v) > 24 and all(type(w) is float for w in v):
            return "F" + _digest(v)
        return "[" + ", ".join(text(w) for w in v) + "]"
    if isinstance(v, tuple):
        return "(" + ", ".join(text(w) for w in v) + ")"
    return f"<{type(v).__name__}>"


class Approx:
    """A result whose last bits are the processor's: OpenBLAS's dgemm and
    FFTW's plans pick kernels by processor (with or without FMA, vector width),
    so these are recorded by shape, layout and values to 20 bits of the largest
    finite magnitude (non-finite values as one token), or by shape and layout
    alone (`values=False`, for operands with extreme values whose overflow
    depends on the order of the sums)."""

    def __init__(self, a, values=True):
        self.a, self.values = a, values

    def text(self):
        a = self.a
        if not isinstance(a, C.ndarray):
            return text(a)
        head = f"~A{list(a.shape)}{layout(a)}"
        if not self.values:
            return head
        vals = _elements(a)
        top = max((abs(v) for v in vals if math.isfinite(v)), default=0.0)
        e = math.frexp(top)[1]
        q = [str(round(math.ldexp(v, 20 - e))) if math.isfinite(v) else "nf" for v in vals]
        return head + "[" + " ".join(q) + "]" if len(q) <= 24 else head + f"#{len(q)}:" + hashlib.sha256(
            " ".join(q).encode()).hexdigest()[:24]


def error_text(e):
    notes = getattr(e, "__notes__", None)
    return f"!{type(e).__name__}: {e}" + (f" {notes!r}" if notes else "")


def outcome(thunk):
    try:
        return text(thunk())
    except (KeyboardInterrupt, SystemExit):
        raise
    except BaseException as e:  # noqa: BLE001 - every error is part of the outcome
        return error_text(e)


class Recorder:
    """The lines of every entry point; `called` holds the names with at least
    one line that came from calling them (not from reading their docstrings)."""

    def __init__(self):
        self.lines = {}
        self.called = set()

    def add(self, name, label, line):
        self.note(name, label, line)
        self.called.add(name)

    def note(self, name, label, line):
        """Records a line about `name` that is not a call of it."""
        self.lines.setdefault(name, []).append(f"{label} -> {line}")

    def call(self, name, fn, *args, **kw):
        label = ", ".join([repr(a) for a in args] + [f"{k}={v!r}" for k, v in kw.items()])
        self.add(name, label, outcome(lambda: fn(*mat(args), **mat(kw))))

    def mutate(self, name, target, method, *args):
        """Calls `method(t, *args)` on a fresh target t; records the result and t."""
        def run():
            try:
                t = mat(target)
            except BaseException as e:  # noqa: BLE001
                return error_text(e)
            return outcome(lambda: method(t, *mat(args))) + " ; " + outcome(lambda: t)
        label = ", ".join([repr(target)] + [repr(a) for a in args])
        self.add(name, label, run())

    def digests(self):
        return {k: hashlib.sha256("\n".join(v).encode()).hexdigest() for k, v in sorted(self.lines.items())}

    def groups(self, name, size):
        """The lines of an entry point in groups of `size` calls."""
        v = self.lines[name]
        return [v[i:i + size] for i in range(0, len(v), size)]

    def record(self, size=CALLS_PER_GROUP):
        """What fingerprint.json holds: each entry point's hash and its groups' hashes."""
        return {k: {"hash": h, "groups": " ".join(_group_hash(g) for g in self.groups(k, size))}
                for k, h in self.digests().items()}


def _group_hash(lines):
    return hashlib.sha256("\n".join(lines).encode()).hexdigest()[:12]


def standard_errors(rec, name, fn, nargs=1, filler=None):
    """Wrong types for the first parameter, no arguments, an unknown keyword and
    surplus positional arguments."""
    rest = list(filler or [])[: nargs - 1]
    for bad in BAD_ARRAY:
        rec.call(name, fn, bad, *rest)
    rec.call(name, fn)
    first = [A((3,))] + rest
    rec.call(name, fn, *first, bogus=1)
    rec.call(name, fn, *(first + [A((3,))] * (nargs + 2 - len(first))))


def pick(rng, seq, k):
    return [seq[i] for i in sorted(rng.sample(range(len(seq)), k))]


# Creation, object, formatting ---------------------------------------------------------

def cover_creation(rec):
    datas = [1.5, 3, True, -0.0, NAN, [], [[]], [1, 2.5, INF], [[1, 2], [3, 4]], [[[1], [2]], [[3], [4]]],
             [[1, 2], [3]], [1, "a"], "abc", None, (1, 2), [(1, 2), (3, 4)], [[1, 2], 3], [2**70], [1 + 2j],
             [[[[[1.0]]]]], [C.array(2.0)], Obj("ndarray(m23)", lambda: C.array([[1, 2, 3], [4, 5, 6]]))]
    for name, fn in (("array", C.array), ("ndarray", C.ndarray)):
        for d in datas:
            rec.call(name, fn, d)
        rec.call(name, fn)
        rec.call(name, fn, [1.0], [2.0])
        rec.call(name, fn, data=[1.0, 2.0])
    shapes = [0, 3, (2, 3), [2, 0], (), [], (1, 1, 2), -1, 2.5, "3", (2, -1), [True, 2], (2**40, 2**40), None]
    for name, fn in (("zeros", C.zeros), ("ones", C.ones), ("empty", C.empty)):
        for s in shapes:
            rec.call(name, fn, s)
        rec.call(name, fn)
        rec.call(name, fn, shape=(2,))
    for s in shapes[:9]:
        for v in (2.5, NAN, -0.0):
            rec.call("full", C.full, s, v)
    for args in [((2,), "x"), ((2,), None), ((2,), True), ((), 1e308)]:
        rec.call("full", C.full, *args)
    rec.call("full", C.full, (2,))
    rec.call("full", C.full, shape=3, fill_value=4)
    for name, fn in (("zeros_like", C.zeros_like), ("ones_like", C.ones_like), ("empty_like", C.empty_like)):
        for a in X:
            rec.call(name, fn, a)
        standard_errors(rec, name, fn)
    for a in X:
        rec.call("full_like", C.full_like, a, -0.0)
    rec.call("full_like", C.full_like, A((2, 3), "T"), NAN)
    rec.call("full_like", C.full_like, A((2,)), "x")
    standard_errors(rec, "full_like", C.full_like, 2, [1.0])
    for n in (0, 1, 3, -1, 2.0, None):
        for m in (None, 2, 5):
            for k in (0, -1, 2, 7):
                rec.call("eye", C.eye, n, m, k)
    rec.call("eye", C.eye, 3, k=-5)
    rec.call("eye", C.eye)
    rec.call("eye", C.eye, n=2, m=3)
    for args in [(0, 5), (0, 1, 0.1), (5, 0, -1), (0, 5, 0), (NAN, 1), (0, INF), (1, 0), (-0.0, 2.5, 0.5),
                 (0, 10, 3), (2.5, 3), (1e16, 1e16 + 10), ("a", 2), (0, 1e20, 1e-5)]:
        rec.call("arange", C.arange, *args)
    rec.call("arange", C.arange, 3)
    rec.call("arange", C.arange, start=1, stop=4, step=0.5)
    for args in [(0, 1, 5), (0, 1, 1), (0, 1, 0), (0, 1, 5, False), (1, 1, 3), (0, 1, -1), (NAN, 1, 3),
                 (-INF, INF, 4), (1e308, -1e308, 7), (0, 1), (3, -2, 6, True), (0, 1, 2.5), (0, 1, 3, 1)]:
        rec.call("linspace", C.linspace, *args)
    rec.call("linspace", C.linspace, start=0, stop=1, num=3, endpoint=False)
    for args in [(0, 2, 5, 10.0), (0, 2, 1, 10.0), (0, 2, 0, 2.0), (-1, 1, 4, 2.0), (0, 1, 3, -2.0),
                 (0, 1, 3, NAN), (1, 0, 6, 0.5), (0, 400, 3, 10.0), (0, 2, -1, 10.0), (0, 2, 5)]:
        rec.call("logspace", C.logspace, *args)
    for args in [(1, 1000, 4), (1, 1000, 1), (1, 1000, 0), (-1, -16, 5), (1, -1, 3), (0, 5, 3),
                 (2, 2, 3), (1e-300, 1e300, 6), (NAN, 1, 3), (1, INF, 3), (1, 2)]:
        rec.call("geomspace", C.geomspace, *args)
    grids = [[Lit([1.0, 2.0, 3.0]), Lit([4.0, 5.0])], [Lit([1.0, 2.0])], [Lit([[1.0, 2.0], [3.0, 4.0]]), Lit([5.0])],
             [A((0,)), A((2,))], [A(()), A((3,))], [Lit([1.0, 2.0]), Lit([3.0]), Lit([4.0, 5.0, 6.0])],
             [A((2, 3), "T"), A((4,))], []]
    for g in grids:
        rec.call("meshgrid", C.meshgrid, *g)
        rec.call("meshgrid", C.meshgrid, *g, indexing="ij")
    rec.call("meshgrid", C.meshgrid, A((2,)), indexing="zz")
    rec.call("meshgrid", C.meshgrid, A((2,)), [1.0])
    rec.call("meshgrid", C.meshgrid, A((2,)), bogus=1)
    for s in [(2, 3), (), 0, [1, 0, 2], 4, (2, 1, 3), -1, "a", (2.0,), None]:
        rec.call("_arange_arrays", C._arange_arrays, s)
    rec.call("_arange_arrays", C._arange_arrays)


def cover_object(rec):
    for a in X + BIG:
        for attr in ("T", "shape", "ndim", "size", "dtype"):
            rec.call(f"ndarray.{attr}", getattr, a, attr)
        rec.call("ndarray.__len__", len, a)
        rec.call("ndarray.copy", C.ndarray.copy, a)
        rec.call("ndarray.tolist", C.ndarray.tolist, a)
        rec.call("ndarray.flatten", C.ndarray.flatten, a)
        rec.call("ndarray.ravel", C.ndarray.ravel, a)
        rec.call("ndarray.squeeze", C.ndarray.squeeze, a)
        rec.call("ndarray.__hash__", hash, a)
    flag_names = [n for n in type(C.zeros(1).flags).__dict__ if n not in ("__doc__", "__module__", "__new__")]
    for a in (A(()), A((2, 3)), A((2, 3), "T"), A((0,))):
        rec.call("ndarray.flags", lambda x: type(x.flags).__name__, a)
        for f in flag_names:
            rec.call(f"ArrayFlags.{f}", lambda x, f=f: getattr(x.flags, f)() if f.startswith("__")
                     else getattr(x.flags, f), a)
    for a in SMALL:
        for dt in ("i", "int64", "float64", "uint8", "", "bool", "INT32", "f"):
            rec.call("ndarray.astype", C.ndarray.astype, a, dt)
    rec.call("ndarray.astype", C.ndarray.astype, A((2,)), 5)
    rec.call("ndarray.astype", C.ndarray.astype, A((2,)))
    for a in SMALL:
        for v in (2.5, -0.0, NAN, True, "x", None, A((2,))):
            rec.mutate("ndarray.fill", a, C.ndarray.fill, v)
    for a in BIG:
        rec.mutate("ndarray.fill", a, C.ndarray.fill, -0.0)
    for a in SMALL:
        for args in [(), (0,), (-1,), (1, 2), (100,), (0, 0, 0), (1.5,), ((1, 2),), ("a",), (-7,)]:
            rec.call("ndarray.item", C.ndarray.item, a, *args)
    for a in X:
        rec.add("ndarray.__iter__", repr(a), outcome(lambda a=a: list(iter(mat(a)))) if _prod(a.shape) else "(empty)")
    for a in (A(()), A((4,)), A((2, 3), "T"), A((3, 2, 2), "T")):
        def walk(a=a):
            it = iter(mat(a))
            out = [type(it).__name__, iter(it) is it]
            while True:
                try:
                    out.append(next(it))
                except StopIteration:
                    out.append("stop")
                    break
            out.append(outcome(lambda: next(it)))
            return out
        rec.add("ndarray_iter.__next__", repr(a), outcome(walk))
        rec.add("ndarray_iter.__iter__", repr(a), outcome(lambda a=a: (lambda it: iter(it) is it)(iter(mat(a)))))
    rec.add("ndarray_iter", "()", outcome(lambda: C.ndarray_iter()))
    rec.add("ndarray", "__new__", outcome(lambda: C.ndarray.__new__(C.ndarray, [1.0])))

    def subclass():
        class Sub(C.ndarray):
            pass
        s = Sub([[1.0, 2.0]])
        return type(s).__name__, s, C.sum(s), type(s + 1.0).__name__
    rec.add("ndarray", "subclass", outcome(subclass))


def cover_format(rec):
    for a in X + BIG + [A((40, 40)), A((3, 1001), prof="int"), A((2, 3), prof="spec", salt=11)]:
        rec.call("ndarray.__repr__", repr, a)
        rec.call("ndarray.__str__", str, a)
    names = ["_format_complex_repr", "_format_complex_str", "_format_int_repr", "_format_int_str",
             "_format_float_repr", "_format_float_str", "_format_int_val_repr", "_format_int_val_str"]
    for n in names:
        fn = getattr(C, n)
        for a in X + [A((40, 40)), A((2, 2), prof="spec", salt=7), A((3, 2), prof="spec", salt=13), A((1002,), prof="int")]:
            rec.call(n, fn, a)
        standard_errors(rec, n, fn)
    for num in (0, 5, -5, 2**62, -2**63, 2**64, 255, -1, True, 1.5, "3"):
        for w in (None, 0, 3, 8, 80):
            rec.call("binary_repr", C.binary_repr, num, w)
    rec.call("binary_repr", C.binary_repr, 3)
    rec.call("binary_repr", C.binary_repr, num=-3, width=None)
    rec.call("binary_repr", C.binary_repr, 3, -1)


# Element-wise ----------------------------------------------------------------

UNARY = ["sin", "cos", "tan", "sqrt", "exp", "log", "log10", "log2", "log1p", "abs", "cosh", "sinh", "tanh",
         "acosh", "asinh", "atanh", "asin", "acos", "atan", "expm1", "floor", "ceil", "trunc", "fix", "square",
         "cbrt", "sign", "reciprocal", "deg2rad", "rad2deg", "sinc", "isnan", "isinf", "isfinite", "invert",
         "bitwise_not"]
BINARY = ["arctan2", "hypot", "add", "subtract", "multiply", "divide", "power", "mod_", "greater", "less",
          "equal", "not_equal", "greater_equal", "less_equal", "logical_and", "logical_or", "logical_xor",
          "bitwise_and", "bitwise_or", "bitwise_xor", "left_shift", "right_shift", "maximum", "minimum"]


def cover_elementwise(rec):
    for n in UNARY:
        fn = getattr(C, n)
        for a in X + BIG:
            rec.call(n, fn, a)
        rec.call(n, fn, x=A((3,)))
        standard_errors(rec, n, fn)
    for n in BINARY:
        fn = getattr(C, n)
        for p in PAIRS + BIG_PAIRS:
            rec.call(n, fn, *p)
        rec.call(n, fn, x1=A((2,)), x2=A((2,), prof="int"))
        rec.call(n, fn, A((2,)), 2.0)
        standard_errors(rec, n, fn, 2, [A((3,))])
    for a in X[:12] + NONEMPTY[10:16] + BIG[:1]:
        for nd in (0, 1, 2, -1, 3, 17, 300, -300, True):
            rec.call("round", C.round, a, nd)
            rec.call("ndarray.__round__", C.ndarray.__round__, a, nd)
    for bad in (1.5, None, "1", 2**63):
        rec.call("round", C.round, A((3,)), bad)
        rec.call("ndarray.__round__", C.ndarray.__round__, A((3,)), bad)
    rec.call("ndarray.__round__", round, A((3,)), 1)
    rec.call("round", C.round, A((3,)))
    standard_errors(rec, "round", C.round, 2, [0])
    for a in X + BIG[:1]:
        for h in (0.5, 0.0, NAN, -1.0):
            rec.call("heaviside", C.heaviside, a, h)
    for bad in ("a", None, A((2,)), [1.0]):
        rec.call("heaviside", C.heaviside, A((3,)), bad)
    standard_errors(rec, "heaviside", C.heaviside, 2, [0.5])
    bounds = [(-1, 1), (None, 0.5), (0, None), (None, None), (2, -2), (NAN, 1), (-INF, INF), (-0.0, 0.0), (1, NAN)]
    for a in X + BIG[:1]:
        for lo, hi in bounds:
            rec.call("clip", C.clip, a, lo, hi)
            rec.call("ndarray.clip", C.ndarray.clip, a, lo, hi)
    for bad in (("a", 1), (0, A((2,))), (0,)):
        rec.call("clip", C.clip, A((3,)), *bad)
        rec.call("ndarray.clip", C.ndarray.clip, A((3,)), *bad)
    standard_errors(rec, "clip", C.clip, 3, [0, 1])
    tols = [(1e-5, 1e-8), (0.0, 0.0), (1e-3, 0.0), (NAN, 0.0), (-1.0, 1.0), (0.0, INF), (True, 1)]
    for p in PAIRS:
        rec.call("isclose", C.isclose, *p)
        rec.call("allclose", C.allclose, *p, 1e-5, 1e-8)
        rec.call("array_equal", C.array_equal, *p)
    for p in PAIRS[1:5] + PAIRS[15:17]:
        for t in tols:
            rec.call("isclose", C.isclose, *p, *t)
            rec.call("allclose", C.allclose, *p, *t)
    for a in (A((4,)), A((2, 3), "T"), A((0,))):
        rec.call("array_equal", C.array_equal, a, a)
        rec.call("allclose", C.allclose, a, a, 0.0, 0.0)
    rec.call("isclose", C.isclose, A((2,)), A((2,)), rtol="a")
    rec.call("allclose", C.allclose, A((2,)), A((2,)))
    rec.call("allclose", C.allclose, A((2,)), A((2,)), 1.0, None)
    standard_errors(rec, "isclose", C.isclose, 2, [A((3,))])
    standard_errors(rec, "allclose", C.allclose, 4, [A((3,)), 0.0, 0.0])
    standard_errors(rec, "array_equal", C.array_equal, 2, [A((3,))])
    for a in X + BIG[:1] + [A((9, 9), prof="cond"), A((37,), "R", "cond")]:
        rec.call("where", C.where, a)
    triples = [(A((2, 3), prof="cond"), A((2, 3)), A((), prof="spec", salt=3)),
               (A((3, 1), prof="cond"), A((1, 4)), A((4,), prof="int")),
               (A((2, 3), "T", "cond"), A((2, 3), "R"), A((2, 3))),
               (A((), prof="cond"), A((5,)), A((5,), prof="int")),
               (A((3,), prof="cond"), A((4,)), A((4,))),
               (A((0,), prof="cond"), A((0,)), A((1,))),
               (A((40000,), prof="cond"), A((40000,)), A((40000,), "R")),
               (A((3, 2), "T", "cond"), A((3, 1)), A((3, 2)))]
    for t in triples:
        rec.call("where", C.where, *t)
    rec.call("where", C.where, A((3,)), A((3,)))
    rec.call("where", C.where, A((3,)), y=A((3,)))
    rec.call("where", C.where, A((3,)), 1.0, 2.0)
    standard_errors(rec, "where", C.where)
    cpx = [[1 + 2j, 3.0, 1e-13j, 5], (1j, 2j), [], [2e-12j, complex(0, NAN)], [1j, "a"], 5, "ab", [True, 2],
           [complex(INF, -0.0), complex(0, -1e-12), complex(0, 1.1e-12)], None, [[1j]], Obj("A(3)", lambda: C.zeros(3))]
    for d in cpx:
        rec.call("iscomplex_cpx", C.iscomplex_cpx, d)
    rec.call("iscomplex_cpx", C.iscomplex_cpx)
    rec.call("iscomplex_cpx", C.iscomplex_cpx, data=[1j])


def cover_operators(rec):
    rng = random.Random(_seed("operators"))
    ops = {"__add__": lambda p, q: p + q, "__sub__": lambda p, q: p - q, "__mul__": lambda p, q: p * q,
           "__truediv__": lambda p, q: p / q, "__pow__": lambda p, q: p ** q, "__lt__": lambda p, q: p < q,
           "__le__": lambda p, q: p <= q, "__eq__": lambda p, q: p == q, "__ne__": lambda p, q: p != q,
           "__gt__": lambda p, q: p > q, "__ge__": lambda p, q: p >= q}
    refl = {"__radd__": lambda p, q: q + p, "__rsub__": lambda p, q: q - p, "__rmul__": lambda p, q: q * p,
            "__rtruediv__": lambda p, q: q / p, "__rpow__": lambda p, q: q ** p}
    numbers = [2.5, 0, -0.0, NAN, INF, 3, True, 1e-320]
    others = ["a", None, [1.0, 2.0], 1 + 1j]
    for name, op in ops.items():
        for p in PAIRS + BIG_PAIRS:
            rec.call(f"ndarray.{name}", op, *p)
        for a in X[:14] + NONEMPTY[12:20] + BIG[:1]:
            for s in pick(rng, numbers[:4], 2):
                rec.call(f"ndarray.{name}", op, a, s)
        for s in numbers + others:
            rec.call(f"ndarray.{name}", op, A((2, 3), "T"), s)
        rec.call(f"ndarray.{name}", getattr(C.ndarray, name), A((2,)), A((2,)))
        rec.call(f"ndarray.{name}", getattr(C.ndarray, name), A((2,)), "x")
    for name, op in refl.items():
        for a in X[:14] + NONEMPTY[12:20] + BIG[:1]:
            for s in pick(rng, numbers[:4], 2):
                rec.call(f"ndarray.{name}", op, a, s)
        for s in numbers + others:
            rec.call(f"ndarray.{name}", op, A((2, 3), "T"), s)
        rec.call(f"ndarray.{name}", getattr(C.ndarray, name), A((2,)), 2.0)
        rec.call(f"ndarray.{name}", getattr(C.ndarray, name), A((2,)), A((2,)))
    rec.call("ndarray.__pow__", pow, A((3,), prof="pos"), 2.0, 5)
    rec.call("ndarray.__pow__", C.ndarray.__pow__, A((3,), prof="pos"), A((3,)), None)
    rec.call("ndarray.__rpow__", C.ndarray.__rpow__, A((3,)), 2.0, 3)
    for a in X + BIG:
        rec.call("ndarray.__neg__", lambda p: -p, a)
        rec.call("ndarray.__abs__", abs, a)
    rec.call("ndarray.__neg__", C.ndarray.__neg__, 1.0)
    rec.call("ndarray.__abs__", C.ndarray.__abs__, "x")


# Reductions, statistics, ordering -------------------------------------------------

def axis_cases(rng, pool, k=2):
    for a in pool:
        yield a, None
        for ax in pick(rng, AXES[1:], k):
            yield a, ax


def cover_reductions(rec):
    rng = random.Random(_seed("reductions"))
    for n in ("sum", "mean", "std", "var", "min", "max", "ptp", "median", "argmin_axis", "argmax_axis"):
        fn = getattr(C, n)
        for a, ax in axis_cases(rng, X):
            rec.call(n, fn, a, ax)
        for a in BIG:
            for ax in (None, 0, -1):
                rec.call(n, fn, a, ax)
        rec.call(n, fn, A((2, 3)), axis=1)
        for bad in (1.5, "0", 2**63, True, [0]):
            rec.call(n, fn, A((2, 3)), bad)
        standard_errors(rec, n, fn)
    for n in ("sum", "mean", "std", "var", "min", "max", "prod", "cumsum", "cumprod"):
        fn = getattr(C.ndarray, n)
        for a, ax in axis_cases(rng, X):
            rec.call(f"ndarray.{n}", fn, a, ax)
        for a in BIG:
            for ax in (None, 0):
                rec.call(f"ndarray.{n}", fn, a, ax)
        rec.call(f"ndarray.{n}", fn, A((2, 3)), axis=-1)
        rec.call(f"ndarray.{n}", fn, A((2, 3)), 1.5)
        rec.call(f"ndarray.{n}", fn, A((2, 3)), 0, 1)
    for n in ("argmin", "argmax", "all", "any", "count_nonzero", "nonzero", "nonzero_arrs", "flatnonzero",
              "argwhere"):
        fn = getattr(C, n)
        for a in X + BIG + [A((9, 9), prof="cond"), A((2, 3, 4), "S", "cond"), A((1000,), "R", "cond")]:
            rec.call(n, fn, a)
        standard_errors(rec, n, fn)
    for n in ("argmin", "argmax", "all", "any", "nonzero"):
        fn = getattr(C.ndarray, n)
        for a in X + BIG[:1] + [A((9, 9), prof="cond"), A((2, 3, 4), "S", "cond")]:
            rec.call(f"ndarray.{n}", fn, a)
        rec.call(f"ndarray.{n}", fn, A((2,)), 0)


def cover_ordering(rec):
    rng = random.Random(_seed("ordering"))
    pool = X + [A((9, 4), prof="dup"), A((5, 6), "T", "dup")]
    for n, fn in (("sort", C.sort), ("argsort", C.argsort), ("ndarray.sort", C.ndarray.sort),
                  ("ndarray.argsort", C.ndarray.argsort)):
        for a in pool:
            rec.call(n, fn, a)
            for ax in pick(rng, [None, 0, 1, -1, 2, -3, 5], 2):
                rec.call(n, fn, a, ax)
        for a in BIG:
            rec.call(n, fn, a)
            rec.call(n, fn, a, 0)
        rec.call(n, fn, A((2, 3)), axis=0)
        rec.call(n, fn, A((2, 3)), 1.5)
        if not n.startswith("ndarray"):
            standard_errors(rec, n, fn)
    kths = [0, -1, [0, 2], [1], 3, [], 100, 1.5, [2, 0, 2], (1,), "a", [-2]]
    for n, fn in (("partition", C.partition), ("argpartition", C.argpartition)):
        for a in NONEMPTY + [A((9, 4), prof="dup"), A((1000,), "R", "dup")]:
            for kth in pick(rng, kths, 3):
                rec.call(n, fn, a, kth)
            rec.call(n, fn, a, [0], 0)
            rec.call(n, fn, a, 0, None)
        rec.call(n, fn, A((5,)), kth=[1], axis=-1)
        rec.call(n, fn, A((5,)), [1], 3)
        rec.call(n, fn, A((40000,), prof="dup"), [0, 100, 39999])
        standard_errors(rec, n, fn, 2, [[0]])
    keys = [[A((6,), prof="int"), A((6,), prof="int", salt=1)], [A((6,), prof="dup")], [],
            [A((5,)), A((6,))], [A((2, 3), prof="int"), A((2, 3), "T", "int")], (A((4,), prof="dup"), A((4,), "R")),
            [A((0,)), A((0,))], [A(()), A(())], [A((3,)), 1.0], "ab", 5, [A((1000,), prof="dup"), A((1000,), "R", "int")]]
    for k in keys:
        rec.call("lexsort", C.lexsort, k)
    rec.call("lexsort", C.lexsort)
    rec.call("lexsort", C.lexsort, keys=[A((3,))])
    for a in X + [A((9,), prof="dup")]:
        rec.call("sort_complex", C.sort_complex, a)
    standard_errors(rec, "sort_complex", C.sort_complex)
    for a in X + [A((9, 4), prof="dup"), A((1000,), "R", "dup"), BIG[0]]:
        rec.call("unique", C.unique, a)
    standard_errors(rec, "unique", C.unique)
    for a in (A((9,), prof="dup"), A((4, 3), "T", "dup"), A((0,)), A(()), A((2, 3, 4), "S", "int")):
        for flags in range(8):
            rec.call("unique_full", C.unique_full, a, bool(flags & 1), bool(flags & 2), bool(flags & 4))
    rec.call("unique_full", C.unique_full, A((3,)), return_counts=True)
    rec.call("unique_full", C.unique_full, A((3,)), 1)
    standard_errors(rec, "unique_full", C.unique_full)
    sorted_as = [A((8,), prof="sorted"), A((0,)), A((3, 4), prof="sorted"), Lit([1.0, 2.0, 2.0, 3.0, NAN]),
                 Lit([3.0, 1.0, 2.0]), A((1000,), prof="sorted"), A((8,), "R", "sorted"), A(())]
    for a in sorted_as:
        for v in (-INF, -1.3, 0.0, 2.0, NAN, 10.0):
            for side in ("left", "right"):
                rec.call("searchsorted", C.searchsorted, a, v, side)
    rec.call("searchsorted", C.searchsorted, A((3,), prof="sorted"), 1.0, "middle")
    rec.call("searchsorted", C.searchsorted, A((3,), prof="sorted"), A((2,)))
    rec.call("searchsorted", C.searchsorted, A((3,), prof="sorted"), "x")
    standard_errors(rec, "searchsorted", C.searchsorted, 2, [1.0])
    bins = [Lit([0.0, 1.0, 2.5]), Lit([3.0, 1.0, -1.0]), Lit([1.0, 3.0, 2.0]), A((0,)), Lit([1.0]),
            Lit([1.0, 1.0, 2.0]), A((2, 2), prof="sorted"), Lit([NAN, 1.0]), Lit([-INF, 0.0, INF])]
    for x in (A((7,)), A((2, 3), "T", "int"), A(()), A((0,)), A((len(SPECIAL),), prof="spec"), A((1000,), "R")):
        for b in bins:
            rec.call("digitize", C.digitize, x, b)
    standard_errors(rec, "digitize", C.digitize, 2, [Lit([0.0, 1.0])])


def cover_statistics(rec):
    rng = random.Random(_seed("statistics"))
    wts = [None, A((4,), prof="pos"), A((3, 4), prof="pos"), Lit([0.0, 0.0, 0.0, 0.0]), A((3,), prof="int"),
           A((2,)), Lit([1.0, -1.0, 1.0, -1.0])]
    for a in (A((3, 4)), A((4,)), A((3, 4), "T", "int"), A(()), A((0,)), A((2, 3, 4), "S"), A((4,), prof="spec")):
        for ax in (None, 0, -1, 1, 3):
            for w in pick(rng, wts, 3):
                for ret in (False, True):
                    rec.call("average", C.average, a, ax, w, ret)
    rec.call("average", C.average, A((4,)), weights=A((4,), prof="pos"), returned=True)
    rec.call("average", C.average, A((4,)), None, [1.0, 2.0, 3.0, 4.0])
    rec.call("average", C.average, A((4,)), None, None, 1)
    standard_errors(rec, "average", C.average)
    for a in SMALL + [A((1000,), "R", "unit"), BIG[0]]:
        for q in pick(rng, [0, 50, 100, 33.3, 12.5, 99.9], 2):
            rec.call("percentile", C.percentile, a, q)
            if len(a.shape) == 2:
                for ax in pick(rng, [0, 1, -1, 2], 2):
                    rec.call("percentile", C.percentile, a, q, ax)
                    rec.call("percentile", C.percentile, a, q, ax, True)
    for q in (-1, 101, NAN, INF, -0.0):
        rec.call("percentile", C.percentile, A((3, 4)), q)
        rec.call("percentile", C.percentile, A((3, 4)), q, 0)
    rec.call("percentile", C.percentile, A((3, 4)), 50, 0, False)
    rec.call("percentile", C.percentile, A((2, 3, 4)), 50, 1)
    rec.call("percentile", C.percentile, A((3, 4)), 50, keepdims=1)
    rec.call("percentile", C.percentile, A((3, 4)), "50")
    standard_errors(rec, "percentile", C.percentile, 2, [50])
    for a in SMALL + [A((1000,), "R"), BIG[1], Lit([NAN, NAN]), Lit([0.0, -0.0]), Lit([0.0, INF])]:
        for bins in pick(rng, [10, 1, 3, 7, 0, True], 2):
            for rg in pick(rng, [None, (0.0, 1.0), (-1, 1), (2.0, -2.0), (NAN, 1.0), (5, 5)], 2):
                rec.call("histogram", C.histogram, a, bins, rg)
    for bad in (((0, 1, 2),), ([0, 1],), ("a",)):
        rec.call("histogram", C.histogram, A((5,)), 3, *bad)
    rec.call("histogram", C.histogram, A((5,)), 2.5)
    rec.call("histogram", C.histogram, A((5,)), -1)
    rec.call("histogram", C.histogram, A((5,)), range=(0, 4), bins=4)
    standard_errors(rec, "histogram", C.histogram)
    for x, y in ((A((7,)), A((7,), "R", "int")), (A((2, 3), "T"), A((6,))), (A((3,)), A((4,))), (A((0,)), A((0,))),
                 (Lit([1.0, NAN, 2.0]), Lit([1.0, 2.0, 3.0])), (A((1000,), "R"), A((1000,), prof="int")),
                 (Lit([1.0, 1.0]), Lit([2.0, 3.0])), (A(()), A(()))):
        for bins in (10, 1, 3, 0):
            rec.call("histogram2d_zq", C.histogram2d_zq, x, y, bins)
    rec.call("histogram2d_zq", C.histogram2d_zq, A((3,)), A((3,)), 1.5)
    standard_errors(rec, "histogram2d_zq", C.histogram2d_zq, 2, [A((3,))])
    for a in SMALL + [A((30, 40), "T"), A((3, 5), prof="int"), Lit([[1.0, 2.0, 3.0], [2.0, 4.0, 6.0]])]:
        rec.call("cov", C.cov, a)
        rec.call("cov", C.cov, a, False)
        rec.call("corrcoef_zq", C.corrcoef_zq, a)
    rec.call("cov", C.cov, A((3, 3)), 1)
    rec.call("cov", C.cov, A((3, 3)), rowvar=None)
    standard_errors(rec, "cov", C.cov)
    standard_errors(rec, "corrcoef_zq", C.corrcoef_zq)
    for a in X + BIG[:1]:
        rec.call("gradient", C.gradient, a)
        rec.call("trapz", C.trapz, a)
        rec.call("trapz", C.trapz, a, 0.5)
        rec.call("diff", C.diff, a)
        for n, ax in pick(rng, [(1, 0), (2, -1), (0, 1), (-1, 0), (3, 2), (1, -3), (5, 0), (1, 1)], 2):
            rec.call("diff", C.diff, a, n, ax)
    rec.call("trapz", C.trapz, A((4,)), dx="1")
    rec.call("trapz", C.trapz, A((4,)), dx=NAN)
    rec.call("diff", C.diff, A((4,)), 1.5)
    rec.call("diff", C.diff, A((4,)), 1, None)
    rec.call("diff", C.diff, A((4,)), 10**6)
    rec.call("diff", C.diff, A((3, 4)), n=2, axis=0)
    for n in ("gradient", "trapz", "diff"):
        standard_errors(rec, n, getattr(C, n))


# Shape and indexing ----------------------------------------------------------

def cover_shape(rec):
    rng = random.Random(_seed("shape"))
    lists = [
        [A((2, 3)), A((2, 3), "T", "int")], [A((2, 3)), A((4, 3), "R")], [A((2, 3)), A((2, 4))], [A((3,)), A((5,))],
        [A(()), A(())], [A((2,))], [], [A((0, 3)), A((2, 3))], [A((2, 3, 4), "S"), A((2, 3, 4))],
        [A((3, 2), "T"), A((3, 2), "T")], [A((2, 3)), 1.0], (A((2,)), A((2,))), [A((1, 5)), A((3, 5))],
        [A((2, 0)), A((2, 0))], [A((100, 60), "T"), A((100, 60))],
    ]
    for n in ("concatenate", "stack"):
        fn = getattr(C, n)
        for lst in lists:
            for ax in (0, 1, -1, 2, 3):
                rec.call(n, fn, lst, ax)
        rec.call(n, fn, lists[0], None)
        rec.call(n, fn, lists[0], 1.5)
        rec.call(n, fn, lists[0])
        rec.call(n, fn, arrays=lists[1], axis=0)
        rec.call(n, fn, "ab", 0)
        rec.call(n, fn)
    for n in ("vstack", "hstack", "column_stack"):
        fn = getattr(C, n)
        for lst in lists:
            rec.call(n, fn, lst)
        rec.call(n, fn, [A((3,)), A((3,))])
        rec.call(n, fn, None)
        rec.call(n, fn)
    for a in X + BIG[1:]:
        rec.call("transpose", C.transpose, a)
        rec.call("squeeze", C.squeeze, a)
        rec.call("flatten", C.flatten, a)
        for order in ("C", "F", None, "K", "A", 1):
            rec.call("flatten_full", C.flatten_full, a, order)
        for a1, a2 in pick(rng, [(0, 1), (1, 0), (0, -1), (-1, -2), (2, 0), (0, 0), (5, 0), (1, 2)], 3):
            rec.call("swapaxes", C.swapaxes, a, a1, a2)
        for ax in pick(rng, [0, 1, -1, 3, -4, 5], 2):
            rec.call("expand_dims", C.expand_dims, a, ax)
        for ax in pick(rng, [None, 0, 1, -1, 2, 5], 2):
            rec.call("flip", C.flip, a, ax)
        for k in pick(rng, [0, 1, 2, 3, 4, -1, 5, -6], 2):
            rec.call("rot90", C.rot90, a, k)
        for shift, ax in pick(rng, [(1, 0), (-2, 1), (7, -1), (0, 0), (2**62, 0), (1, 3), (1, None)], 2):
            rec.call("roll", C.roll, a, shift, ax)
        for reps in pick(rng, [[2], [1, 2], [2, 1, 1], [], [0], 3, [2, 2], [-1], [1, 1, 1, 2]], 2):
            rec.call("tile", C.tile, a, reps)
        for s in pick(rng, [[6], [-1], (2, -1), [3, 2], [], 5, [2, 3, 1], [-1, -1], [0], "a", [2.0]], 3):
            rec.call("reshape", C.reshape, a, s)
            rec.call("ndarray.reshape", C.ndarray.reshape, a, s)
        for s in pick(rng, [[6], [2, 2], [], [0], 4, [1, 3, 3], [12], [-1], [2**62, 4]], 2):
            rec.call("resize_zq", C.resize_zq, a, s)
        for s in pick(rng, [[2, 3], (4, 1, 5), [5], [], [3, 2, 3, 4], [0, 3], [-1], [2, 1, 2, 2, 3], [1, 1, 1, 1, 1]], 3):
            rec.call("broadcast_to", C.broadcast_to, a, s)
        for ios, ax in pick(rng, [(2, 0), (3, None), ([1, 3], 0), ([], 0), ([0, -1, 10], -1), (0, 0),
                                  (1, 1), ([2, 1], 1), (4, 2), (2.0, 0)], 3):
            rec.call("split_zq", C.split_zq, a, ios, ax)
        for idx, ax in pick(rng, [([0], None), ([1, 0], 0), ([-1], -1), ([5], 0), ([], 1), (1, 0),
                                  ([0, 0], 1), ([1.5], 0), ("1", 0), ([0], 3)], 3):
            rec.call("delete_zq", C.delete_zq, a, idx, ax)
        for idx, vals, ax in pick(rng, [([0], [9.0], None), ([1], [7.0, 8.0], 0), (1, 9.0, -1), ([0, 2], [1.0, 2.0], 1),
                                        ([-1], [[1.0, 2.0]], 0), ([9], [1.0], 0), ([0], "x", 0), ([0], [], 0),
                                        (Lit([1.0]), Lit([5.0]), 0)], 3):
            rec.call("insert_zq", C.insert_zq, a, idx, vals, ax)
    for n, fn in (("transpose", C.transpose), ("squeeze", C.squeeze), ("flatten", C.flatten)):
        standard_errors(rec, n, fn)
    for n, fn, rest in (("flatten_full", C.flatten_full, ["C"]), ("swapaxes", C.swapaxes, [0, 1]),
                        ("expand_dims", C.expand_dims, [0]), ("flip", C.flip, [0]), ("rot90", C.rot90, [1]),
                        ("roll", C.roll, [1, 0]), ("tile", C.tile, [[2]]), ("reshape", C.reshape, [[3]]),
                        ("resize_zq", C.resize_zq, [[3]]), ("broadcast_to", C.broadcast_to, [[3]]),
                        ("split_zq", C.split_zq, [3]), ("delete_zq", C.delete_zq, [[0]]),
                        ("insert_zq", C.insert_zq, [[0], [1.0]])):
        standard_errors(rec, n, fn, len(rest) + 1, rest)
        rec.call(n, fn, A((3,)), *[1.5] * len(rest))
    rec.call("flip", C.flip, A((2, 3)), axis=None)
    rec.call("split_zq", C.split_zq, A((6,)), 3, axis=0)
    for a in SMALL:
        for reps, ax in pick(rng, [(2, None), (0, 0), (Lit([1.0, 2.0, 0.0]), 0), (Lit([2.0]), -1), (3, 1), (-1, None),
                                   (Lit([1.0, 2.0]), None), (1.5, None), (2, 5)], 3):
            rec.call("ndarray.repeat", C.ndarray.repeat, a, reps, ax)
        for off, a1, a2 in pick(rng, [(0, 0, 1), (1, 0, 1), (-1, 1, 0), (5, 0, 1), (0, 0, 2), (0, 1, 1), (0, -1, -2),
                                      (0, 0, 9), (2, 2, 0)], 3):
            rec.call("ndarray.diagonal", C.ndarray.diagonal, a, off, a1, a2)
            rec.call("ndarray.trace", C.ndarray.trace, a, off, a1, a2)
        rec.call("ndarray.diagonal", C.ndarray.diagonal, a)
        rec.call("ndarray.trace", C.ndarray.trace, a)
        for s in pick(rng, [[6], [2, 2], [], [0], 4, [1, 3, 3], -1, [2.0]], 3):
            rec.mutate("ndarray.resize", a, C.ndarray.resize, s)
    rec.call("ndarray.diagonal", C.ndarray.diagonal, A((3, 3)), offset=1.5)
    rec.call("ndarray.trace", C.ndarray.trace, A((3, 3)), axis1=1, axis2=0)
    rec.call("ndarray.repeat", C.ndarray.repeat, A((3,)))
    rec.call("ndarray.repeat", C.ndarray.repeat, A((3,)), "a")


def cover_indexing(rec):
    rng = random.Random(_seed("indexing"))
    keys = [0, 1, -1, 2, -3, 7, True, False, 2**63, 1.5, None, "a", (0, 1), slice(0, 1),
            [True, False, True], [], [1, 0], [True] * 40, Lit([1.0, 0.0, NAN, -0.0]), A((2, 3), prof="cond")]
    for a in X + BIG[:1]:
        for k in pick(rng, keys, 6):
            rec.call("ndarray.__getitem__", lambda t, k: t[k], a, k)
        rec.add("ndarray.__getitem__", f"{a!r}[self]", outcome(lambda a=a: (lambda t: t[t])(mat(a))))
    vals = [5.0, -0.0, [7.0, 8.0], [[1.0, 2.0], [3.0, 4.0]], list(range(20)), A((3,)), "x", None, [], (1.0, 2.0),
            A((2, 2), "T"), True, NAN]
    for a in SMALL + BIG[:1]:
        for idx in pick(rng, [0, -1, 1, 10, -10, True, 1.5, "0"], 2):
            for v in pick(rng, vals, 3):
                rec.mutate("ndarray.__setitem__", a, lambda t, i, v: t.__setitem__(i, v), idx, v)
        rec.mutate("ndarray.__setitem__", a, lambda t: t.__setitem__(0, t))
        rec.mutate("ndarray.__delitem__", a, lambda t: t.__delitem__(0))
    rec.mutate("ndarray.__delitem__", A((3,)), lambda t: t.__delitem__("a"))
    slices = [slice(None), slice(None, None, 2), slice(None, None, -1), slice(3, 0, -1), slice(1, 4, -1),
              slice(-2, None), slice(10, 20), slice(None, None, -2), slice(None, None, 0), slice("a", 1), 3, None]
    for a in [x for x in X if x.shape] + BIG:
        for s in pick(rng, slices, 4):
            rec.call("ndarray.__getitem_slice__", C.ndarray.__getitem_slice__, a, s)
    svals = [7.0, A((3,)), A((2, 1), prof="int"), A((2,)), [1.0, 2.0, 3.0], A(()), A((4, 3), "T"), "x", NAN]
    for a in [x for x in SMALL if x.shape]:
        for s in pick(rng, slices, 2):
            for v in pick(rng, svals, 2):
                rec.mutate("ndarray.__setitem_slice__", a, C.ndarray.__setitem_slice__, s, v)
        rec.mutate("ndarray.__setitem_slice__", a, lambda t: t.__setitem_slice__(slice(None), t))
    rec.mutate("ndarray.__setitem_slice__", A(()), C.ndarray.__setitem_slice__, slice(None), 1.0)
    rec.call("ndarray.__getitem_slice__", C.ndarray.__getitem_slice__, A(()), slice(None))
    rngs = [[(0, 4, 2), (1, 5, 3)], [(0, 4, 0), (0, 2, -1)], [(3, 1, 1), (0, 5, 1)], [(0, 1, 1), (3, 6, 1)],
            [(2, 4, 1), (0, 4, 1)], [(0, 1, 1)], [], [(0, 1.0, 1), (0, 1, 1)], ((0, 1, 1), (0, 1, 1)),
            [[0, 1, 1], (0, 1, 1)], [(0, 1), (0, 1, 1)], [(-1, 2, 1), (0, 2, 1)], [(0, 2, 1), (0, 2, 1), (0, 1, 1)]]
    for a in (A((4, 5)), A((3, 4), "T"), A(()), A((2, 3, 4), "S"), A((3,)), A((0, 3), "T")):
        for r in rngs:
            rec.call("tuple_getitem", C.tuple_getitem, a, r)
        for idx in ([1, 2], [-1, -1], [1], [3, 0], [0, -5], (1, 2), [], [0, 0, 0], "12", [1.5], [2**63]):
            rec.call("getitem_scalar", C.getitem_scalar, a, idx)
    standard_errors(rec, "tuple_getitem", C.tuple_getitem, 2, [[(0, 1, 1)]])
    standard_errors(rec, "getitem_scalar", C.getitem_scalar, 2, [[0]])
    mkeys = [(0,), (1, 2), (slice(None), 1), (slice(1, None, 2), slice(None, None, -1)), ([0, 2], [1, 3]),
             ([0, 2], slice(None)), ([True, False, True],), ([[0, 1], [2, 0]],), (Lit([0.0, 2.0]), Lit([1.0, -1.0])),
             (Lit([[1.0, 0.0]]),), (-1, -1), (5, 0), ([], 1), (1.5,), (None,), ("a",), (slice(0, "a"),),
             (0, [0, 1], 1), ([0, 1, 2], [1, 1, 1], [3, 2, 1]), (slice(None, None, 0),), [0, 1], (2**62,),
             (Lit([NAN, 1e300, -1e300]),), ([[1.5]],)]
    for a, shp in ((A((3, 4)), [3, 4]), (A((3, 4), "T"), [3, 4]), (A((2, 3, 4), "S", "int"), [2, 3, 4]),
                   (A(()), []), (A((5,)), [5]), (A((3, 4)), [4, 3]), (A((0, 3), "T"), [0, 3]), (A((3, 4)), "ab"),
                   (A((3, 4)), [3, -4])):
        for k in (mkeys if not isinstance(shp, str) and min(shp, default=0) >= 0 else mkeys[:3]):
            rec.call("getitem_multi", C.getitem_multi, a, k, shp)
        for k in pick(rng, mkeys, 8 if not isinstance(shp, str) and min(shp, default=0) >= 0 else 2):
            for v in pick(rng, [9.5, NAN, -0.0, True, "x", A((2,)), None, 2**70], 2):
                rec.mutate("setitem_multi", a, C.setitem_multi, k, shp, v)
    rec.call("getitem_multi", C.getitem_multi, A((500, 400)), ([1, 2, 3] * 1000, [0, 399, 7] * 1000), [500, 400])
    rec.mutate("setitem_multi", A((200,)), C.setitem_multi, ([2, -1] * 5000,), [200], 4.5)
    standard_errors(rec, "getitem_multi", C.getitem_multi, 3, [(0,), [3]])
    standard_errors(rec, "setitem_multi", C.setitem_multi, 4, [(0,), [3], 1.0])
    idxs = [Lit([0.0, 2.0, -1.0, 100.0, NAN, 1.9]), Lit([[1.0, 0.0]]), A((0,)), Lit(3.0), Lit([-1e300, 1e300]),
            A((40000,), prof="idx")]
    for a in SMALL + BIG[:1]:
        for ind in pick(rng, idxs, 2):
            for ax in pick(rng, [None, 0, -1, 1, 3], 2):
                rec.call("ndarray.take", C.ndarray.take, a, ind, ax)
            for v in pick(rng, [Lit([9.0, 8.0]), A(()), A((0,)), A((5,), "R")], 2):
                rec.mutate("ndarray.put", a, C.ndarray.put, ind, v)
        rec.mutate("ndarray.put", a, lambda t: t.put(t, Lit([1.0])))
        rec.mutate("ndarray.put", a, lambda t: t.put(Lit([0.0]), t))
    rec.call("ndarray.take", C.ndarray.take, A((3,)), [0], None)
    rec.call("ndarray.take", C.ndarray.take, A((3,)), Lit([0.0]), 1.5)
    rec.call("ndarray.take", C.ndarray.take, A((3,)), Lit([0.0]))
    rec.mutate("ndarray.put", A((3,)), C.ndarray.put, [0], Lit([1.0]))
    rec.mutate("ndarray.put", A((3,)), C.ndarray.put, Lit([0.0]))
    for cnd, a in ((A((2, 3), prof="cond"), A((2, 3), "T")), (A((6,), prof="cond"), A((3, 2))), (A((4,), prof="cond"), A((7,))),
                   (A((9,), prof="cond"), A((3,))), (A((), prof="cond"), A(())), (A((0,)), A((4,))),
                   (A((40000,), prof="cond"), BIG[0])):
        rec.call("extract", C.extract, cnd, a)
    standard_errors(rec, "extract", C.extract, 2, [A((3,))])
    for cl, ch, d in (([A((2, 3), prof="cond"), A((2, 3), "T", "cond")], [A((2, 3)), A((2, 3), prof="int")], 0.0),
                      ([A((4,), prof="cond")], [A((4,))], NAN), ([A((3,), prof="cond")], [A((4,))], 1.0),
                      ([A((2, 2), prof="cond"), A((4,), prof="cond")], [A((4,)), A((2, 2))], -1.0),
                      ([], [], 5.0), ([A((3,), prof="cond")], [], 0.0), ([A((2, 3), "T", "cond")], [A((2, 3))], 0.0),
                      ([A((3,), prof="cond")], [A((3,), "R")], "x"), ((A((3,), prof="cond"),), [A((3,))], 0.0),
                      ([A((3,), prof="cond")], None, 0.0), ([A((3,), prof="cond"), 1.0], [A((3,)), A((3,))], 0.0),
                      ([A((), prof="cond")], [A(())], 2.0)):
        rec.call("select_zq", C.select_zq, cl, ch, d)
    rec.call("select_zq", C.select_zq, [A((3,), prof="cond")], [A((3,))])
    rec.call("select_zq", C.select_zq)
    for args in [(), (7,), ([1, 2], [3, 4, 5]), ([[1, 2], [3, 4]],), ([], 2.5, [1, 2]), ([1.5, NAN],), ("ab",),
                 ([True, False],), (Obj("A(3)", lambda: C.zeros(3)), [1]), ([1, [2]],)]:
        rec.call("ix_zq", C.ix_zq, args)
    rec.call("ix_zq", C.ix_zq, [[1, 2]])
    rec.call("ix_zq", C.ix_zq, 5)
    rec.call("ix_zq", C.ix_zq)


# Linear algebra and polynomials --------------------------------------------------

def spd(n, salt=0):
    """A symmetric positive definite n x n literal."""
    r = random.Random(_seed(f"spd{n}/{salt}"))
    m = [[r.uniform(-1, 1) for _ in range(n)] for _ in range(n)]
    return Lit([[sum(m[i][k] * m[j][k] for k in range(n)) + (n if i == j else 0.0) for j in range(n)]
                for i in range(n)])


def cover_linalg(rec):
    rng = random.Random(_seed("linalg"))
    prods = [(A((3,)), A((3,), "R")), (A((2, 3)), A((3, 4), "T")), (A((3,)), A((3, 2))), (A((2, 3)), A((3,))),
             (A(()), A((3,))), (A((2, 3)), A((2, 3))), (A((2, 3, 4), "S"), A((4, 2))), (A((2, 3, 4)), A((2, 4, 3), "T")),
             (A((0, 3)), A((3, 2))), (A((3, 0), "T"), A((0, 2))), (A((2, 2, 3)), A((3,))), (A((4,)), A((5,))),
             (A((3, 3), prof="spec"), A((3, 3), prof="spec", salt=5)), (A((7, 7), "T"), A((7, 7), "R", "int")),
             (A((40,), prof="unit"), A((40,), "R", "int")), (A((9, 40), "T", "unit"), A((40,), prof="int"))]
    # 2-D products with a dimension above 7 are OpenBLAS's (dot and matmul).
    blas = [(A((9, 10), prof="unit"), A((10, 8), "T", "int")), (A((10, 9), "T", "pos"), A((9, 12), prof="unit")),
            (A((1, 40), prof="unit"), A((40, 1), prof="int")), (A((64, 64), "T", "unit"), A((64, 64), prof="int")),
            (A((8, 9), "RT", "unit"), A((9, 9), "R", "int")), (A((9, 9), prof="spec"), A((9, 9), prof="int"))]
    for n in ("dot", "vdot", "inner", "matmul"):
        fn = getattr(L, n)
        for p in prods:
            rec.call(f"linalg.{n}", fn, *p)
        for p in blas:
            if n in ("dot", "matmul"):
                rec.call(f"linalg.{n}", lambda a, b, fn=fn, v=p[0].prof != "spec": Approx(fn(a, b), v), *p)
            else:
                rec.call(f"linalg.{n}", fn, *p)
        standard_errors(rec, f"linalg.{n}", fn, 2, [A((3,))])
    for p in ((A((3,)), A((3,), "R")), (A((2, 3)), A((2, 3), "T", "int")), (A((2,)), A((2,), prof="int")),
              (A((3, 3)), A((3,))), (A((4, 2)), A((4, 3))), (A((0,)), A((0,))), (A((2, 2, 3), prof="int"), A((2, 3))),
              (A((3,), prof="spec"), A((3,), prof="spec", salt=3))):
        rec.call("cross", C.cross, *p)
    standard_errors(rec, "cross", C.cross, 2, [A((3,))])
    squares = [A((2, 2)), A((3, 3), "T"), A((1, 1)), A((4, 4)), A((3, 3), prof="int"), Lit([[1.0, 2.0], [2.0, 4.0]]),
               Lit([[0.0, 0.0, 0.0], [0.0, 0.0, 0.0], [0.0, 0.0, 0.0]]), A((2, 3)), A((3,)), A(()), A((2, 2, 2)),
               Lit([[NAN, 1.0], [1.0, 2.0]]), Lit([[1e308, 1e308], [-1e308, 1e308]]), spd(2), spd(3), spd(4),
               A((3, 3), prof="spec"), A((0, 0)), A((5, 5), "T", "unit"), A((8, 8), prof="unit")]
    rects = [A((3, 2)), A((2, 4), "T"), A((5, 3), prof="int"), A((1, 4)), A((4, 1)), A((6, 6), "R", "unit")]
    for n in ("inv", "det", "eig", "eigvals", "eigh", "svd", "svdvals", "qr", "cholesky", "pinv", "trace", "diagonal"):
        fn = getattr(L, n)
        for a in squares + rects:
            rec.call(f"linalg.{n}", fn, a)
        standard_errors(rec, f"linalg.{n}", fn)
    for a in squares[:8] + [spd(3)]:
        for p in (0, 1, 2, 3, 5, -1, -2):
            rec.call("linalg.matrix_power", L.matrix_power, a, p)
    rec.call("linalg.matrix_power", L.matrix_power, A((2, 2)), 1.5)
    rec.call("linalg.matrix_power", L.matrix_power, A((2, 2)), 2**63)
    standard_errors(rec, "linalg.matrix_power", L.matrix_power, 2, [2])
    for a, b in ((A((2, 2)), A((2,))), (A((3, 3), "T"), A((3, 2))), (spd(3), A((3,), "R")),
                 (Lit([[1.0, 2.0], [2.0, 4.0]]), A((2,))), (A((3, 3)), A((2,))), (A((4, 4)), A((4,))),
                 (A((2, 3)), A((2,))), (A((2, 2)), A(())), (A((2, 2)), A((2, 2, 2)))):
        rec.call("linalg.solve", L.solve, a, b)
    standard_errors(rec, "linalg.solve", L.solve, 2, [A((3,))])
    ords = [None, 1, 2, INF, -INF, "fro", "nuc", 0, 3, -1, -2, 0.5, True, "x"]
    for x in (A((5,)), A((3, 4), "T"), A(()), A((0,)), A((2, 3, 4)), A((4,), prof="spec"), A((3, 3), prof="spec"),
              A((1000,), "R"), A((2, 2))):
        for o in pick(rng, ords, 5):
            for ax in pick(rng, [None, 0, 1, -1, 2, (0, 1)], 2):
                rec.call("linalg.norm", L.norm, x, o, ax)
    rec.call("linalg.norm", L.norm, BIG[0])
    rec.call("linalg.norm", L.norm, A((3,)), ord=2, axis=0)
    standard_errors(rec, "linalg.norm", L.norm)
    for lo, up, ab, b in ((1, 1, A((3, 5)), A((5,))), (0, 0, A((1, 4)), A((4,))), (1, 0, A((2, 3), "T"), A((3, 2))),
                          (2, 1, A((4, 6), prof="int"), A((6,))), (1, 1, A((2, 5)), A((5,))), (1, 1, A((3, 5)), A((4,))),
                          (-1, 1, A((3, 5)), A((5,))), (1, 1, Lit([[0.0, 1.0, 1.0], [0.0, 0.0, 0.0], [1.0, 1.0, 0.0]]), A((3,))),
                          (1, 1, A((3, 0)), A((0,))), (1.5, 1, A((3, 5)), A((5,)))):
        rec.call("linalg.solve_banded", L.solve_banded, lo, up, ab, b)
    rec.call("linalg.solve_banded", L.solve_banded, 1, 1, A((3, 3)))
    rec.call("linalg.solve_banded", L.solve_banded, 1, 1, None, A((3,)))


def cover_polynomials(rec):
    coefs = [A((4,)), A((1,)), A((0,)), A(()), A((2, 3), "T", "int"), Lit([0.0, 0.0, 1.0, -3.0]), A((6,), "R", "int"),
             Lit([1.0, 0.0, -1.0]), Lit([1.0, -6.0, 11.0, -6.0]), Lit([0.0, 0.0]), A((5,), prof="spec"),
             Lit([1.0, 0.0, 0.0, 0.0, 1.0]), Lit([2.0, NAN, 1.0]), A((9,), prof="unit")]
    for c_ in coefs:
        rec.call("polyroots_zq", C.polyroots_zq, c_)
        for x in (A((5,)), A(()), A((2, 3), "T"), A((0,)), 2.0):
            rec.call("polyval_zq", C.polyval_zq, c_, x)
        for m in (1, 0, 2, 5, -1):
            rec.call("polyder_zq", C.polyder_zq, c_, m)
        for m, k in ((1, 0.0), (2, 1.5), (0, 0.0), (3, NAN), (-1, 0.0)):
            rec.call("polyint_zq", C.polyint_zq, c_, m, k)
        for d in coefs[:7]:
            for n in ("polyadd", "polysub", "polymul"):
                rec.call(n, getattr(C, n), c_, d)
    for x, y, deg in ((A((6,)), A((6,), "R"), 2), (A((5,), prof="int"), A((5,)), 1), (A((3,)), A((3,)), 5),
                      (A((3,)), A((4,)), 1), (A((4,)), A((4,)), 0), (A((4,)), A((4,)), -1), (A((2, 3), "T"), A((6,)), 2),
                      (A((0,)), A((0,)), 1), (Lit([1.0, 1.0, 1.0]), A((3,)), 1), (A((9,), prof="spec"), A((9,)), 2),
                      (A((40,), prof="unit"), A((40,), prof="pos"), 7)):
        rec.call("polyfit_zq", C.polyfit_zq, x, y, deg)
    rec.call("polyfit_zq", C.polyfit_zq, A((3,)), A((3,)), 1.5)
    for n, nargs, rest in (("polyroots_zq", 1, []), ("polyval_zq", 2, [A((3,))]), ("polyder_zq", 1, []),
                           ("polyint_zq", 1, []), ("polyfit_zq", 3, [A((3,)), 1]), ("polyadd", 2, [A((3,))]),
                           ("polysub", 2, [A((3,))]), ("polymul", 2, [A((3,))])):
        standard_errors(rec, n, getattr(C, n), nargs, rest)
    rec.call("polyder_zq", C.polyder_zq, A((3,)), 1.5)
    rec.call("polyint_zq", C.polyint_zq, A((3,)), 1, "k")
    rec.call("polyint_zq", C.polyint_zq, A((3,)), m=2, k=1.0)


# Random numbers --------------------------------------------------------------

SIZES = [None, 5, (2, 3), [4], (), [], 0, (2, 0), -1, 2.5, "3", (2, -1)]


def cover_random(rec):
    def shape_only(v):
        return ("shape", v.shape) if isinstance(v, C.ndarray) else v

    # The process-wide seed: its value depends on which test seeded first.
    rec.add("random.get_state", "()", outcome(lambda: type(R.get_state()).__name__))
    rec.call("random.get_state", R.get_state, 1)
    for v in (-1, 1.5, 2**64, "1", None):
        rec.call("random.seed", R.seed, v)
    rec.call("random.seed", R.seed)
    for v in (0, 2**64 - 1, 12345):
        rec.call("random.seed", R.seed, v)
    rec.call("random.seed", R.seed, val=7)
    # After seed(v) this thread's unsized draws and randint follow a fixed sequence.
    scalar = {"rand": [()], "randn": [()], "uniform": [(), (2.0, 3.0), (1.0, 1.0000000000000002), (-1e308, 1e308),
                                                        (3.0, 2.0), (NAN, 1.0), (0.0, INF)],
              "normal": [(), (5.0, 0.0), (0.0, -1.0), (1.0, INF), (NAN, 1.0)],
              "beta": [(0.5, 0.5), (2.0, 3.0), (0.0, 1.0), (1.0, 0.0), (NAN, 1.0)],
              "gamma": [(1.0,), (0.5,), (3.0, 2.0), (0.0,), (1.0, -1.0), (1e-300,)],
              "exponential": [(), (2.0,), (0.0,), (-0.0,), (-1.0,), (INF,), (1e-310,)],
              "randint": [(0, 10), (0, 1), (5, 5), (-2**63, 2**63 - 1), (0.5, 3), (-5, -2)]}
    for n, argsets in scalar.items():
        fn = getattr(R, n)
        R.seed(2024)
        for args in argsets:
            for _ in range(2):
                rec.call(f"random.{n}", fn, *args)
        R.seed(2024)
        rec.call(f"random.{n}", fn, *argsets[0])
        rec.call(f"random.{n}", fn, bogus=1)
    R.seed(99)
    for size in SIZES:
        rec.call("random.randint", R.randint, -3, 7, size)
        rec.call("random.randint", R.randint, 0, 2**62, size)
    rec.call("random.randint", R.randint, 0, 10, size=(50, 40))
    rec.call("random.randint", R.randint, 0)
    # Sized continuous draws come from entropy: shapes and errors only.
    for n, base, bad in (("uniform", (), (3.0, 2.0)), ("normal", (), (1.0, INF)), ("exponential", (), (-1.0,)),
                         ("beta", (2.0, 3.0), (0.0, 1.0)), ("gamma", (0.5,), (0.0,))):
        fn = getattr(R, n)
        for size in SIZES:
            rec.add(f"random.{n}", f"{base!r} size={size!r}",
                    outcome(lambda fn=fn, base=base, size=size: shape_only(fn(*base, size=size))))
        rec.call(f"random.{n}", fn, *bad, size=3)
    for n in ("rand", "randn"):
        fn = getattr(R, n)
        for args in [(3,), (2, 3), (0,), (-1,), (2.5,), ("a",), (True,), (1, 2, 0)]:
            rec.add(f"random.{n}", repr(args), outcome(lambda fn=fn, args=args: shape_only(fn(*args))))
        rec.call(f"random.{n}", fn, size=3)

    # Generator: a seeded instance draws the same values every call.
    seeds = [0, 42, 2**64 - 1]
    cont = {"random": [()], "standard_normal": [()],
            "uniform": [(), (2.0, 3.0), (1.0, 1.0000000000000002), (3.0, 2.0), (0.0, INF)],
            "normal": [(), (5.0, 0.0), (1.0, INF)], "beta": [(0.5, 0.5), (2.0, 3.0), (0.0, 1.0), (1.0, NAN)],
            "gamma": [(1.0,), (0.5,), (3.0, 2.0), (0.0,), (1.0, -1.0)],
            "exponential": [(), (2.0,), (0.0,), (-0.0,), (INF,)],
            "cauchy": [(), (1.0, 2.0), (0.0, 0.0), (0.0, -1.0)], "weibull": [(1.0,), (2.0, 0.5), (0.0,), (1.0, 0.0)],
            "laplace": [(), (1.0, 2.0), (0.0, -1.0)], "logistic": [(), (1.0, 2.0), (0.0, 0.0)]}
    for n, argsets in cont.items():
        key = f"random.Generator.{n}"
        for s in seeds:
            for args in argsets:
                rec.call(key, lambda s, *a, n=n: getattr(G(s), n)(*a), s, *args)
        sized = (n in ("laplace", "logistic"))
        for size in SIZES:
            if sized:
                rec.call(key, lambda size, n=n: getattr(G(7), n)(size=size), size)
            else:
                rec.add(key, f"size={size!r}", outcome(lambda size=size, n=n: shape_only(getattr(G(7), n)(size=size))))
        rec.add(key, "None", outcome(lambda n=n: shape_only(getattr(G(None), n)(*argsets[0]))))
        rec.call(key, lambda n=n: getattr(G(1), n)(bogus=1))
    disc = {"integers": [(10,), (-5, 5), (0, 1), (5, 5), (5, 5, None, True), (0, 2**62), (-2**63, 2**63 - 1, None, True),
                         (1.5,), (0, 10, 7), (0, 10, (2, 3)), (3, None, 4, True), (0, 10, 0)],
            "binomial": [(10, 0.5), (0, 0.5), (10, 0.0), (10, 1.0), (100, 0.3, 6), (1000, 0.01, (2, 3)), (-1, 0.5),
                         (10, 1.5), (10, NAN), (2**40, 0.5), (5, 0.5, 0)],
            "poisson": [(1.0,), (0.0,), (5.0, 8), (30.0, (2, 3)), (-1.0,), (NAN,), (1e20,), (11.9, 5), (12.0, 5)],
            "choice": [(A((5,)),), (A((5,)), 3), (A((5,)), 3, False), (A((5,)), 6, False), (A((0,)),), ([],),
                       ([1.5, 2.5], 4), ([1.0, "a"],), (A((2, 3), "T"), 4), ("ab",), (A((10,)), 10, False),
                       (A((3,)), None, False), (5,), (A((1000,)), 50, False), (A((4,)), -1), (A((4,)), 1.5)],
            "permutation": [(5,), (0,), (-1,), (A((6,)),), (A((3, 2), "T"),), ([1.0, 2.0],), (1.5,), (A(()),)],
            "shuffle": []}
    for n, argsets in disc.items():
        key = f"random.Generator.{n}"
        for s in seeds:
            for args in argsets:
                rec.call(key, lambda s, *a, n=n: getattr(G(s), n)(*a), s, *args)
    rec.call("random.Generator.integers", lambda: G(3).integers(low=2, high=9, size=4, endpoint=True))
    rec.call("random.Generator.choice", lambda: G(3).choice(a=4, size=2, replace=False))
    for s in seeds:
        for a in (A((6,)), A((3, 2), "T"), A((4, 3)), A(()), A((0,)), A((1000,)), A((2, 3, 4), "S")):
            rec.mutate("random.Generator.shuffle", a, lambda t, s: G(s).shuffle(t), s)
    rec.call("random.Generator.shuffle", lambda: G(1).shuffle([1.0, 2.0]))
    rec.call("random.Generator.shuffle", lambda: G(1).shuffle(None))
    for s in (0, 5, 2**64 - 1, None, -1, 2**64, 1.5, "1"):
        rec.add("random.Generator", repr(s), outcome(lambda s=s: type(G(s)).__name__))
    rec.call("random.Generator", G)
    rec.call("random.Generator", lambda: G(seed=3).random().item())
    rec.call("random.Generator", lambda: G(1, 2))


# File input and output ---------------------------------------------------------

def _npy(shape, vals, descr="<f8", fortran=False, version=b"\x01\x00"):
    st = "(" + ", ".join(str(s) for s in shape) + ("," if len(shape) == 1 else "") + ")"
    d = f"{{'descr': '{descr}', 'fortran_order': {fortran}, 'shape': {st}, }}"
    d += " " * ((-(10 + len(d) + 1)) % 64) + "\n"
    return b"\x93NUMPY" + version + struct.pack("<H", len(d)) + d.encode("latin-1") + struct.pack(f"<{len(vals)}d", *vals)


def cover_io(rec, tmp):
    def p(name):
        return os.path.join(tmp, name)

    def clean(s):
        return s.replace(tmp, "<tmp>")

    def run(name, label, thunk):
        rec.add(name, label, clean(outcome(thunk)))

    def file_bytes(path, zip_times=False):
        with open(path, "rb") as f:
            data = bytearray(f.read())
        if zip_times:  # the members' modification times are the clock's
            with zipfile.ZipFile(path) as z:
                for info in z.infolist():
                    data[info.header_offset + 10:info.header_offset + 14] = bytes(4)
            eocd = data.rindex(b"PK\x05\x06")
            count, _, at = struct.unpack_from("<HII", data, eocd + 10)
            for _ in range(count):
                data[at + 12:at + 16] = bytes(4)
                n, m, k = struct.unpack_from("<HHH", data, at + 28)
                at += 46 + n + m + k
        return f"{len(data)}:{hashlib.sha256(data).hexdigest()[:24]}"

    for i, a in enumerate(X + BIG):
        run("save_npy", repr(a), lambda a=a, i=i: (C.save_npy(p(f"s{i}.npy"), mat(a)), file_bytes(p(f"s{i}.npy"))))
        run("load_npy", repr(a), lambda i=i: C.load_npy(p(f"s{i}.npy")))
    for bad in ((p("no/dir/a.npy"), A((2,))), (5, A((2,))), (p("b.npy"), [1.0]), (p("c.npy"),), (p("a\0b"), A((2,)))):
        run("save_npy", repr(bad[1:]), lambda bad=bad: C.save_npy(*mat(bad)))
    run("save_npy", "kw", lambda: C.save_npy(filename=p("kw.npy"), a=C.zeros(2)))
    images = {"plain": _npy((2, 2), [1.0, -0.0, NAN, INF]), "zero-d": _npy((), [2.5]), "empty": _npy((0, 3), []),
              "fortran": _npy((2, 3), list(range(6)), fortran=True), "descr": _npy((2,), [1.0, 2.0], "<i4"),
              "short": _npy((3,), [1.0, 2.0]), "long": _npy((1,), [1.0, 2.0]), "v2": _npy((2,), [1.0, 2.0], version=b"\x02\x00"),
              "bad-magic": b"\x93NUMPX\x01\x00" + _npy((1,), [1.0])[8:], "truncated": _npy((2,), [1.0, 2.0])[:20],
              "nothing": b"", "weird-shape": _npy((1,), [1.0]).replace(b"(1,)", b"(1 ,)"),
              "neg-shape": _npy((1,), [1.0]).replace(b"(1,)", b"(-1,)")}
    for k, data in images.items():
        with open(p(f"in-{k}.npy"), "wb") as f:
            f.write(data)
        run("load_npy", k, lambda k=k: C.load_npy(p(f"in-{k}.npy")))
    run("load_npy", "missing", lambda: C.load_npy(p("missing.npy")))
    run("load_npy", "dir", lambda: C.load_npy(tmp))
    run("load_npy", "None", lambda: C.load_npy(None))
    run("load_npy", "()", lambda: C.load_npy())
    for i, a in enumerate(SMALL + [A((30, 7), "T")]):
        for fmt, dl in (("%.18e", " "), ("%g", ","), ("%.3f", "\t"), ("%d", " "), ("%x", " "), ("%s", ";"), ("abc", " ")):
            run("save_text", f"{a!r} {fmt} {dl!r}",
                lambda a=a, fmt=fmt, dl=dl, i=i: (C.save_text(p(f"t{i}.txt"), mat(a), fmt, dl), file_bytes(p(f"t{i}.txt"))))
        run("load_text", repr(a), lambda i=i: C.load_text(p(f"t{i}.txt")))
    run("save_text", "kw", lambda: C.save_text(p("kw.txt"), C.zeros(2), fmt="%.1f", delimiter="|"))
    run("save_text", "bad", lambda: C.save_text(p("no/dir.txt"), C.zeros(2)))
    run("save_text", "bad-a", lambda: C.save_text(p("x.txt"), [1.0]))
    texts = {"plain": b"1 2 3\n4 5 6\n", "comma": b"1,2,3\n4,5,6\n", "ragged": b"1 2\n3\n", "blank": b"\n1 2\n\n3 4\n",
             "comment": b"# head\n1 2\n", "nan": b"nan inf -inf\n-0 1e308 1e-320\n", "bad": b"1 x\n", "empty": b"",
             "crlf": b"1 2\r\n3 4\r\n", "one": b"5\n", "hex": b"0x10 1\n", "spaces": b"  1   2  \n\t3\t4\n"}
    for k, data in texts.items():
        with open(p(f"in-{k}.txt"), "wb") as f:
            f.write(data)
        for dl, skip in ((None, 0), (",", 0), (None, 1), (" ", 0), (None, 5)):
            run("load_text", f"{k} {dl!r} {skip}", lambda k=k, dl=dl, skip=skip: C.load_text(p(f"in-{k}.txt"), dl, skip))
    run("load_text", "missing", lambda: C.load_text(p("missing.txt")))
    run("load_text", "bad-skip", lambda: C.load_text(p("in-plain.txt"), None, -1))
    run("load_text", "kw", lambda: C.load_text(filename=p("in-comma.txt"), delimiter=",", skiprows=1))
    for raw, count in ((b"", None), (struct.pack("<3d", 1.0, -0.0, NAN), None), (b"\0" * 9, None), (b"\0" * 24, 2),
                       (b"\0" * 24, 4), (b"\0" * 16, 0), (b"", -1), (b"", 2**63), (b"", 1.0), (bytearray(8), None),
                       ("abc", None), (None, None), (struct.pack("<2d", INF, 5e-324), 1)):
        args = (raw,) if count is None else (raw, count)
        run("bytes_to_floats", repr(args), lambda args=args: C.bytes_to_floats(*args))
    run("bytes_to_floats", "None-count", lambda: C.bytes_to_floats(b"", None))
    run("bytes_to_floats", "()", lambda: C.bytes_to_floats())
    # What a failed save leaves behind is not part of the record.
    good = [([A((2, 3)), A(())], ["a", "b.npy"]), ([A((3, 2), "T"), A((0,))], ["\u00fc", "e"]), ([], []),
            ([A((1000,)), A((2, 3, 4), "S")], ["big", "s"]), ([A((2,))], [""])]
    bad = [([A((2,))], ["a", "b"]), ([A((2,))], [5]), ([1.0], ["a"]), ([A((2,))], "a"), (None, ["a"]),
           ([A((2,)), A((2,))], ["x", "x"])]
    for i, (arrs, names) in enumerate(good):
        run("savez_npz", repr((arrs, names)),
            lambda arrs=arrs, names=names, i=i: (C.savez_npz(p(f"z{i}.npz"), mat(arrs), names), file_bytes(p(f"z{i}.npz"), True)))
        run("load_npz", repr((arrs, names)), lambda i=i: C.load_npz(p(f"z{i}.npz")))
    for i, (arrs, names) in enumerate(bad):
        run("savez_npz", repr((arrs, names)), lambda arrs=arrs, names=names, i=i: C.savez_npz(p(f"y{i}.npz"), mat(arrs), names))
    run("savez_npz", "bad-dir", lambda: C.savez_npz(p("no/dir.npz"), [C.zeros(1)], ["a"]))
    zips = {}
    for method in (zipfile.ZIP_STORED, zipfile.ZIP_DEFLATED, zipfile.ZIP_BZIP2, zipfile.ZIP_LZMA):
        zp = p(f"m{method}.npz")
        with zipfile.ZipFile(zp, "w", compression=method) as z:
            z.writestr("a.npy", _npy((2, 2), [1.0, -0.0, NAN, INF]))
            z.writestr("notes.txt", b"skip me")
            z.writestr("b.npy", _npy((300,), [float(i % 7) for i in range(300)]))
            z.writestr("c.npy", _npy((), [3.0]))
        zips[f"method{method}"] = zp
    with open(p("bad.npz"), "wb") as f:
        f.write(b"PK\x03\x04not a zip")
    zips["bad"] = p("bad.npz")
    with open(zips[f"method{zipfile.ZIP_STORED}"], "rb") as f:
        data = bytearray(f.read())
    data[45] ^= 0xFF
    with open(p("flip.npz"), "wb") as f:
        f.write(bytes(data))
    zips["flipped"] = p("flip.npz")
    with open(p("trunc.npz"), "wb") as f:
        f.write(bytes(data[: len(data) // 2]))
    zips["truncated"] = p("trunc.npz")
    zips["missing"] = p("none.npz")
    zips["npy"] = p("in-plain.npy")
    for k, zp in zips.items():
        run("load_npz", k, lambda zp=zp: C.load_npz(zp))
    run("load_npz", "None", lambda: C.load_npz(None))


# Fourier transforms ------------------------------------------------------------

def cover_fft(rec):
    """Transforms are FFTW's: recorded as `Approx` (values only for operands
    without infinities, NaN or huge values)."""
    pool = X + BIG + [A((97,), prof="pos"), A((1024,), prof="unit"), A((1009,), prof="unit"), A((2, 3), prof="spec", salt=9)]

    def fft(fn, a, *args):
        return Approx(fn(mat(a), *args), a.prof not in ("mix", "spec"))
    for n in ("py_fft_ndarray", "py_ifft_ndarray", "py_rfft_ndarray"):
        fn = getattr(C, n)
        for a in pool:
            rec.add(n, repr(a), outcome(lambda fn=fn, a=a: fft(fn, a)))
        standard_errors(rec, n, fn)
    for a in pool:
        for nn in (None, 0, 1, 5, 8):
            rec.add("py_irfft_ndarray", f"{a!r}, {nn}", outcome(lambda a=a, nn=nn: fft(C.py_irfft_ndarray, a, nn)))
    for bad in (-1, 1.5, "a", 2**64):
        rec.call("py_irfft_ndarray", C.py_irfft_ndarray, A((8,)), bad)
    rec.call("py_irfft_ndarray", C.py_irfft_ndarray, A((8,)))
    standard_errors(rec, "py_irfft_ndarray", C.py_irfft_ndarray, 2, [None])


# The whole record --------------------------------------------------------------

def _member_doc(k, v):
    """The docstring of a class member this module wrote (not the interpreter's
    texts of slot wrappers, which vary between Python versions)."""
    if k == "__doc__":
        return v
    if type(v).__name__ in ("method_descriptor", "getset_descriptor", "member_descriptor"):
        return getattr(v, "__text_signature__", None), v.__doc__
    return type(v).__name__


def registry(rec):
    """The registered names, their order and docstrings (noted, not calls)."""
    rec.note("__all__", "", repr(list(C.__all__)))
    rec.note("random.__all__", "", repr(list(R.__all__)))
    rec.note("linalg.__all__", "", repr(list(L.__all__)))
    for cls in (C.ndarray, C.ndarray_iter, G, type(C.zeros(1).flags)):
        rec.note(f"{cls.__name__}.__dict__", "",
                repr([(k, _member_doc(k, v)) for k, v in cls.__dict__.items() if k != "__module__"]))
    for mod, prefix in ((C, ""), (R, "random."), (L, "linalg.")):
        for n in mod.__all__:
            if n in EXCLUDED and mod is C:
                continue
            f = getattr(mod, n)
            rec.note(prefix + n, "__doc__", repr((getattr(f, "__text_signature__", None), f.__doc__)))


def entry_points():
    """Every name the fingerprint must cover."""
    names = set(C.__all__)
    names |= {f"random.{n}" for n in R.__all__ if n != "Generator"} | {"random.Generator"}
    names |= {f"linalg.{n}" for n in L.__all__}
    skip = {"__doc__", "__module__"}
    names |= {f"ndarray.{k}" for k in C.ndarray.__dict__ if k not in skip}
    names |= {f"ndarray_iter.{k}" for k in C.ndarray_iter.__dict__ if k not in skip}
    names |= {f"random.Generator.{k}" for k in G.__dict__ if k not in skip | {"__new__"}}  # the constructor: random.Generator
    names |= {f"ArrayFlags.{k}" for k in type(C.zeros(1).flags).__dict__ if k not in skip | {"__new__"}}
    return names


# Class members fingerprinted under another name.
COVERED_ELSEWHERE = {
    "ndarray.__new__": "ndarray",
    "ndarray_iter.__new__": "ndarray_iter",
}


@functools.lru_cache(maxsize=None)
def recorded():
    return compute()


def compute():
    rec = Recorder()
    registry(rec)
    cover_creation(rec)
    cover_object(rec)
    cover_format(rec)
    cover_elementwise(rec)
    cover_operators(rec)
    cover_reductions(rec)
    cover_ordering(rec)
    cover_statistics(rec)
    cover_shape(rec)
    cover_indexing(rec)
    cover_linalg(rec)
    cover_polynomials(rec)
    cover_random(rec)
    tmp = tempfile.mkdtemp(prefix="trevask-fp-")
    try:
        cover_io(rec, tmp)
    finally:
        shutil.rmtree(tmp, ignore_errors=True)
    cover_fft(rec)
    return rec


def _update_requested():
    return os.environ.get("TREVASK_FINGERPRINT_UPDATE", "") not in ("", "0")


def write(rec):
    entries = rec.record()
    lines = [f"  {json.dumps(k)}: {json.dumps(v)}" for k, v in sorted(entries.items())]
    FINGERPRINT.write_text("{\n" + f' "calls per group": {CALLS_PER_GROUP},\n "entry points": {{\n'
                           + ",\n".join(lines) + "\n }\n}\n")


def test_every_entry_point_is_fingerprinted():
    """Every entry point has calls of its own in the record (a docstring line
    is no call)."""
    rec = recorded()
    missing = sorted(n for n in entry_points()
                     if n not in rec.called and COVERED_ELSEWHERE.get(n) not in rec.called and n not in EXCLUDED)
    assert not missing, f"entry points without fingerprint calls (add them, or to EXCLUDED with a reason): {missing}"


def changed_calls(rec, name, size, expected_groups):
    """A line naming the groups of an entry point's calls whose hashes differ
    from the expected ones, with the calls (their inputs) of the first."""
    groups = rec.groups(name, size)
    got, want = [_group_hash(g) for g in groups], expected_groups.split()
    numbers = [i + 1 for i in range(max(len(got), len(want))) if got[i:i + 1] != want[i:i + 1]]
    text = f"{name}: changed groups {', '.join(map(str, numbers))} of {len(want)} ({len(got)} now)"
    if numbers and numbers[0] <= len(groups):
        calls = "; ".join(line.split(" -> ")[0] for line in groups[numbers[0] - 1])
        text += f"; group {numbers[0]}: {calls} (python tests/test_fingerprint.py --dump {name} {numbers[0]})"
    return text


def test_outputs_match_the_fingerprint():
    """Each entry point's hash must be the recorded one. On a mismatch the
    message names the entry points that changed and, for each, the groups of
    its calls whose outputs changed, with the calls of the first such group;
    `python tests/test_fingerprint.py --dump NAME GROUP` prints that group's
    calls and this build's outputs (see the module's docstring)."""
    rec = recorded()
    if _update_requested():
        write(rec)
        return
    stored = json.loads(FINGERPRINT.read_text())
    size, expected = stored["calls per group"], stored["entry points"]
    digests = rec.digests()
    changed = sorted(k for k in digests.keys() & expected.keys() if digests[k] != expected[k]["hash"])
    added = sorted(digests.keys() - expected.keys())
    gone = sorted(expected.keys() - digests.keys())
    details = "\n".join(changed_calls(rec, k, size, expected[k]["groups"]) for k in changed)
    assert not (changed or added or gone), (
        f"outputs changed for {changed}; new entries {added}; missing entries {gone}.\n{details}\n"
        "If the change is intended: python tests/test_fingerprint.py --update")


def dump(name, group=None):
    rec = compute()
    if name not in rec.lines:
        sys.exit(f"no calls recorded under {name!r}")
    for i, lines in enumerate(rec.groups(name, CALLS_PER_GROUP), 1):
        if group in (None, i):
            first = (i - 1) * CALLS_PER_GROUP + 1
            print(f"# group {i} (calls {first}-{first + len(lines) - 1}) {_group_hash(lines)}")
            print("\n".join(lines))


if __name__ == "__main__":
    args = sys.argv[1:]
    if args[:1] == ["--update"]:
        write(compute())
        print(f"wrote {FINGERPRINT}")
    elif args[:1] == ["--dump"] and len(args) in (2, 3):
        dump(args[1], int(args[2]) if len(args) == 3 else None)
    else:
        print(__doc__)
        sys.exit(2)
