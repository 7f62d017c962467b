"""Arrays without elements whose other axes are huge, through the functions
that take an axis, reduce, walk lanes, join, repeat or transform: each call
answers at once with its empty or trivial result, or with the error of a
result too large to hold (MemoryError), never by visiting the empty lanes one
by one. The whole table runs in one child process under a time limit, so a
call that hangs or fills the memory fails its row instead of blocking.

Then arrays without elements made by negative steps, flips, transposes,
axis swaps, items and element maps (their buffers are null), through the
calls that visit the positions of their non-empty axes: lists, texts, items,
reductions along either kind of axis, products over an empty inner axis,
copies, files. These run in the test process, so the sanitizer build sees
every address the walks compute."""
import json
import math
import os
import subprocess
import sys

import pytest

import trevask._core as c

N = 2**50
M = "MemoryError: "  # a result of N or more elements: no storage for it
SKIP = object()  # a case that does not apply (an axis the function does not take, ...)

A = "c.zeros((2**50, 0, 4))"
B = "c.zeros((0, 2**50))"
C = "c.zeros((3, 2**50, 0))"
# every axis of each operand, then None
SWEEP = [(A, 0), (A, 1), (A, 2), (A, None), (B, 0), (B, 1), (B, None), (C, 0), (C, 1), (C, 2), (C, None)]


def invalid(text):
    return f"ValueError: {text}"


EMPTY = invalid("Empty array")
BAD_AXIS = invalid("Invalid axis")
NO_DIFF = invalid("Cannot compute diff: axis has less than 2 elements")
NO_MEDIAN = invalid("Cannot compute median of empty array")
NO_PERCENTILE = invalid("Cannot compute percentile of empty array")
FEW = invalid("Array has fewer elements than its first two axes require")
SAME = [(N, 0, 4)] * 3 + [SKIP] + [(0, N)] * 2 + [SKIP] + [(3, N, 0)] * 3 + [SKIP]  # the operand's shape

# Calls along axis {ax} of operand {x}: one outcome per SWEEP entry.
ALONG = [
    (("c.sum({x}, {ax})", "{x}.sum({ax})"), [(0, 4), M, (N, 0), 0.0, M, (0,), 0.0, (N, 0), (3, 0), M, 0.0]),
    (
        ("c.mean({x}, {ax})", "{x}.mean({ax})", "c.var({x}, {ax})", "{x}.var({ax})", "c.std({x}, {ax})",
         "{x}.std({ax})"),
        [(0, 4), BAD_AXIS, (N, 0), 0.0, BAD_AXIS, (0,), 0.0, (N, 0), (3, 0), BAD_AXIS, 0.0],
    ),
    (
        ("c.min({x}, {ax})", "{x}.min({ax})"),
        [(0, 4), M, (N, 0), math.inf, M, (0,), math.inf, (N, 0), (3, 0), M, math.inf],
    ),
    (
        ("c.max({x}, {ax})", "{x}.max({ax})", "c.ptp({x}, {ax})"),
        [(0, 4), M, (N, 0), -math.inf, M, (0,), -math.inf, (N, 0), (3, 0), M, -math.inf],
    ),
    (("{x}.prod({ax})",), [(0, 4), M, (N, 0), 1.0, M, (0,), 1.0, (N, 0), (3, 0), M, 1.0]),
    (
        ("{x}.cumsum({ax})", "{x}.cumprod({ax})"),
        [(N, 0, 4)] * 3 + [(0,)] + [(0, N)] * 2 + [(0,)] + [(3, N, 0)] * 3 + [(0,)],
    ),
    (
        ("c.argmin_axis({x}, {ax})", "c.argmax_axis({x}, {ax})"),
        [(0, 4), M, (N, 0), EMPTY, M, (0,), EMPTY, (N, 0), (3, 0), M, EMPTY],
    ),
    (("c.average({x}, {ax})",), [(0, 4), M, (N, 0), math.nan, M, (0,), math.nan, (N, 0), (3, 0), M, math.nan]),
    (
        ("c.median({x}, {ax})",),
        [invalid("median with an axis requires a 2-D array")] * 3 + [NO_MEDIAN, NO_MEDIAN, (0,), NO_MEDIAN]
        + [invalid("median with an axis requires a 2-D array")] * 3 + [NO_MEDIAN],
    ),
    (
        ("c.percentile({x}, 50.0, {ax}, True)",),
        [invalid("percentile with an axis requires a 2-D array")] * 3
        + [NO_PERCENTILE, NO_PERCENTILE, (0, 1), NO_PERCENTILE]
        + [invalid("percentile with an axis requires a 2-D array")] * 3 + [NO_PERCENTILE],
    ),
    (
        ("c.sort({x}, {ax})", "{x}.sort({ax})", "c.argsort({x}, {ax})", "{x}.argsort({ax})",
         "c.partition({x}, [], {ax})", "c.argpartition({x}, [], {ax})"),
        SAME,
    ),
    (("c.flip({x}, {ax})", "c.roll({x}, 3, {ax})"), [(N, 0, 4)] * 4 + [(0, N)] * 3 + [(3, N, 0)] * 4),
    (
        ("c.diff({x}, 1, {ax})",),
        [(N - 1, 0, 4), NO_DIFF, (N, 0, 3), SKIP, NO_DIFF, (0, N - 1), SKIP, (2, N, 0), (3, N - 1, 0), NO_DIFF, SKIP],
    ),
    (
        ("{x}.repeat(2, {ax})",),
        [(2 * N, 0, 4), (N, 0, 4), (N, 0, 8), (0,), (0, N), (0, 2 * N), (0,),
         (6, N, 0), (3, 2 * N, 0), (3, N, 0), (0,)],
    ),
    (
        ("{x}.take(c.zeros((2,)), {ax})",),
        [(2, 0, 4), M, (N, 0, 2), (2,), M, (0, 2), (2,), (2, N, 0), (3, 2, 0), M, (2,)],
    ),
    (
        ("c.insert_zq({x}, [0], [1.0], {ax})",),
        [(N + 1, 0, 4), M, (N, 0, 5), (1,), M, (0, N + 1), (1,), (4, N, 0), (3, N + 1, 0), M, (1,)],
    ),
    (
        ("c.delete_zq({x}, [0], {ax})",),
        [(N - 1, 0, 4), (N, 0, 4), (N, 0, 3), (0,), (0, N), (0, N - 1), (0,),
         (2, N, 0), (3, N - 1, 0), (3, N, 0), (0,)],
    ),
    (
        ("c.split_zq({x}, 2, {ax})",),
        [[(N // 2, 0, 4)] * 2, [], [(N, 0, 2)] * 2, SKIP, [], [(0, N // 2)] * 2, SKIP,
         [(1, N, 0), (2, N, 0)], [(3, N // 2, 0)] * 2, [], SKIP],
    ),
    (
        # more sections than the axis has positions: one piece per position
        ("c.split_zq({x}, 2**50, {ax})",),
        [M, [], [(N, 0, 1)] * 4, SKIP, [], M, SKIP, [(1, N, 0)] * 3, M, [], SKIP],
    ),
    (
        ("c.concatenate([{x}, {x}], {ax})",),
        [(2 * N, 0, 4), (N, 0, 4), (N, 0, 8), SKIP, (0, N), (0, 2 * N), SKIP,
         (6, N, 0), (3, 2 * N, 0), (3, N, 0), SKIP],
    ),
    (
        ("c.stack([{x}, {x}], {ax})",),
        [(2, N, 0, 4), (N, 2, 0, 4), (N, 0, 2, 4), SKIP, (2, 0, N), (0, 2, N), SKIP,
         (2, 3, N, 0), (3, 2, N, 0), (3, N, 2, 0), SKIP],
    ),
    (
        ("c.expand_dims({x}, {ax})",),
        [(1, N, 0, 4), (N, 1, 0, 4), (N, 0, 1, 4), SKIP, (1, 0, N), (0, 1, N), SKIP,
         (1, 3, N, 0), (3, 1, N, 0), (3, N, 1, 0), SKIP],
    ),
]

# Calls on the whole of operand {x}: one outcome for A, B and C.
WHOLE = [
    (
        ("c.argmin({x})", "c.argmax({x})", "{x}.argmin()", "{x}.argmax()", "c.gradient({x})", "c.histogram({x})"),
        [EMPTY] * 3,
    ),
    (("c.all({x})", "{x}.all()"), [True] * 3),
    (("c.any({x})", "{x}.any()"), [False] * 3),
    (("c.count_nonzero({x})", "c.searchsorted({x}, 1.0)"), [0] * 3),
    (("c.trapz({x})",), [0.0] * 3),
    (
        ("c.unique({x})", "c.sort_complex({x})", "c.flatten({x})", "{x}.ravel()", "c.flatnonzero({x})",
         "{x}.repeat(3)", "c.digitize({x}, c.ones((2,)))", "c.py_irfft_ndarray({x}, 4)", "c.resize_zq({x}, [0])"),
        [(0,)] * 3,
    ),
    (("c.unique_full({x}, True, True, True)",), [[(0,)] * 4] * 3),
    (("c.py_fft_ndarray({x})", "c.py_ifft_ndarray({x})", "c.py_rfft_ndarray({x})"), [(0, 2)] * 3),
    (("c.argwhere({x})",), [(0, 3), (0, 2), (0, 3)]),
    (("c.nonzero_arrs({x})",), [[(0,)] * 3, [(0,)] * 2, [(0,)] * 3]),
    (("c.nonzero({x})",), [[[]] * 3, [[]] * 2, [[]] * 3]),
    (("c.transpose({x})", "{x}.T"), [(4, 0, N), (N, 0), (0, N, 3)]),
    (("c.swapaxes({x}, 0, 1)", "c.rot90({x}, 1)", "c.rot90({x}, -1)"), [(0, N, 4), (N, 0), (N, 3, 0)]),
    (
        ("{x}.copy()", "c.rot90({x}, 2)", "c.vstack([{x}])", "c.hstack([{x}])", "c.column_stack([{x}])",
         "c.add({x}, {x})", "{x} * 2.0", "c.sin({x})", "c.clip({x}, 0.0, 1.0)", "c.where({x}, {x}, {x})",
         "{x} == {x}", "c.select_zq([{x}], [{x}])", "c.zeros_like({x})"),
        [(N, 0, 4), (0, N), (3, N, 0)],
    ),
    (("c.vstack([{x}, {x}])", "c.tile({x}, [2, 1])"), [(2 * N, 0, 4), (0, N), (6, N, 0)]),
    (("c.hstack([{x}, {x}])", "c.column_stack([{x}, {x}])"), [(N, 0, 4), (0, 2 * N), (3, 2 * N, 0)]),
    (("c.tile({x}, [1, 1, 3])",), [(N, 0, 12), (1, 0, 3 * N), (3, N, 0)]),
    (("c.broadcast_to({x}, (2, 3) + {x}.shape)",), [(2, 3, N, 0, 4), (2, 3, 0, N), (2, 3, 3, N, 0)]),
    (("c.resize_zq({x}, [2])",), [invalid("ShapeError/OutOfBounds: out of bounds indexing")] * 3),
    (("{x}.diagonal()",), [(0,)] * 3),
    (("{x}.trace()",), [-0.0] * 3),
    (("c.cov({x})", "c.corrcoef_zq({x})"), [M, (0, 0), FEW]),
    (("c.cov({x}, False)",), [(0, 0), M, FEW]),
    # one item or line per position of the first axis
    (("{x}.tolist()",), [M, [], M]),
    (("repr({x})",), [M, "trevask.ndarray([]) dtype=float64", M]),
]

# Single calls.
ONE = [
    # a lane per position of the other axes, every lane empty
    ("c.zeros((2**50, 4, 0)).cumsum(2)", (N, 4, 0)),
    ("c.zeros((2**50, 4, 0)).cumprod(-1)", (N, 4, 0)),
    ("c.zeros((0, 2**50, 3)).cumsum(0)", (0, N, 3)),
    ("c.zeros((0, 2**50)).T.cumprod(0)", (N, 0)),
    ("c.zeros((0, 4, 2**50)).T.cumsum(1)", (N, 4, 0)),
    ("c.zeros((2**50, 4, 0)).sum(2)", M),
    # operands broadcast against an array without elements
    ("c.broadcast_to(c.zeros((1, 0, 4)), (2**50, 0, 4))", (N, 0, 4)),
    ("c.add(c.zeros((2**50, 0, 4)), c.zeros((1, 0, 1)))", (N, 0, 4)),
    ("c.zeros((3, 2**50, 0)) * c.zeros((1, 1, 0))", (3, N, 0)),
    ("c.power(c.zeros((2**50, 0, 1)), c.zeros((1, 0, 4)))", (N, 0, 4)),
    ("c.maximum(c.zeros((3, 2**50, 0)), c.zeros((3, 1, 0)))", (3, N, 0)),
    ("c.greater(c.zeros((0, 1)), c.zeros((0, 2**50)))", (0, N)),
    # norms of a matrix without elements: no sum per row or column
    ("c.linalg.norm(c.zeros((0, 2**50)))", -0.0),
    ("c.linalg.norm(c.zeros((2**50, 0)))", -0.0),
    ("c.linalg.norm(c.zeros((2**50, 0)).T)", -0.0),
    ("c.linalg.norm(c.zeros((0, 2**50)), 2)", -0.0),
    ("c.linalg.norm(c.zeros((2**50, 0)), 2)", -0.0),
    ("c.linalg.norm(c.zeros((0, 2**50)), 1)", 0.0),
    ("c.linalg.norm(c.zeros((2**50, 0)), 1)", 0.0),
    ("c.linalg.norm(c.zeros((0, 2**50)).T, 1)", 0.0),
    ("c.linalg.norm(c.zeros((0, 2**50)), math.inf)", 0.0),
    ("c.linalg.norm(c.zeros((2**50, 0)), math.inf)", 0.0),
    ("c.linalg.norm(c.zeros((0, 2**50)).T, math.inf)", 0.0),
    ("c.linalg.norm(c.zeros((0, 2**50)), 3)", invalid("Unsupported norm order for matrix: 3")),
    ("c.linalg.norm(c.zeros((0, 2**50)), 7, 0)", M),
    ("c.linalg.norm(c.zeros((0, 2**50)), 7, 1)", (0,)),
    ("c.linalg.norm(c.zeros((2**50, 0)), 7, 0)", (0,)),
    ("c.linalg.norm(c.zeros((2**50, 0)), 1, 1)", M),
    ("c.linalg.norm(c.zeros((2**50, 0, 4)))", invalid("norm not supported for 3D array")),
    ("c.linalg.norm(c.zeros((2**50, 0, 4)), 1, 1)", invalid("norm with axis only supports 2D arrays")),
    ("c.linalg.diagonal(c.zeros((0, 2**50)))", (0,)),
    ("c.linalg.trace(c.zeros((0, 2**50)))", invalid("trace requires a square matrix")),
    ("c.linalg.matmul(c.zeros((0, 2**50)), c.zeros((0, 2**50)).T)", (0, 0)),
    ("c.linalg.inner(c.zeros((0, 2**50)), c.zeros((0, 2**50)))", (0, 0)),
    ("c.linalg.vdot(c.zeros((0, 2**50)), c.zeros((2**50, 0)))", -0.0),
    ("c.linalg.dot(c.zeros((0, 2**50)), c.zeros((2**50, 0)))", (0, 0)),
]


def expand():
    cases = []
    for calls, outcomes in ALONG:
        for call in calls:
            for (x, ax), want in zip(SWEEP, outcomes, strict=True):
                if want is not SKIP:
                    cases.append((call.format(x=x, ax=ax), want))
    for calls, outcomes in WHOLE:
        for call in calls:
            for x, want in zip((A, B, C), outcomes, strict=True):
                cases.append((call.format(x=x), want))
    return cases + ONE


CASES = expand()

# One line per call: the repr of its outcome (the shape of an array, the value
# of a 0-d array, lists item by item, or the error's type and text).
CHILD = """
import json, math, sys
import trevask._core as c
def describe(r):
    if isinstance(r, c.ndarray):
        return r.item() if r.ndim == 0 else r.shape
    if isinstance(r, (list, tuple)):
        return [describe(v) for v in r]
    return r
for call in json.load(sys.stdin):
    try:
        out = describe(eval(call))
    except Exception as e:
        out = f"{type(e).__name__}: {e}"
    print(repr(out), flush=True)
"""


@pytest.fixture(scope="module")
def answers():
    calls = json.dumps([call for call, _ in CASES])
    try:
        done = subprocess.run([sys.executable, "-c", CHILD], input=calls, capture_output=True, text=True, timeout=20)
        out, err = done.stdout, done.stderr
    except subprocess.TimeoutExpired as e:
        out, err = e.stdout or "", "timed out"
        if isinstance(out, bytes):
            out = out.decode()
    return out.splitlines(), err


@pytest.mark.parametrize("i", range(len(CASES)), ids=[call for call, _ in CASES])
def test_answers_at_once(answers, i):
    lines, err = answers
    call, want = CASES[i]
    assert i < len(lines), f"no answer (the calls stopped before this one): {err[-2000:]}"
    assert lines[i] == repr(want)


# ---------------------------------------------------------------------------
# Arrays without elements from negative steps, flips and transposes


def rev(x):
    return x.__getitem_slice__(slice(None, None, -1))


# (name, maker): each makes an array with no elements and at least two axes,
# most with negative strides or a layout other than row-major
EMPTY_VIEWS = [
    ("(3,0)[::-1]", lambda: rev(c.zeros((3, 0)))),
    ("(3,0,2)[::-1]", lambda: rev(c.zeros((3, 0, 2)))),
    ("(3,2,0)[::-1]", lambda: rev(c.zeros((3, 2, 0)))),
    ("(0,3).T[::-1]", lambda: rev(c.zeros((0, 3)).T)),
    ("(3,0)[::-1].T", lambda: rev(c.zeros((3, 0))).T),
    ("(2,0,3).T[::-1]", lambda: rev(c.zeros((2, 0, 3)).T)),
    ("swapaxes((3,0,2)[::-1],1,2)", lambda: c.swapaxes(rev(c.zeros((3, 0, 2))), 1, 2)),
    ("(4,0,3)[::-2,:,::-1]",
     lambda: c.getitem_multi(c.zeros((4, 0, 3)), (slice(None, None, -2), slice(None), slice(None, None, -1)), [4, 0, 3])),
    ("-(3,2,0)[::-1]", lambda: -rev(c.zeros((3, 2, 0)))),
    ("item 0 of (2,3,0,2)[::-1]", lambda: next(iter(rev(c.zeros((2, 3, 0, 2)))))),
    ("(5,2,0,1,3)[::-1]", lambda: rev(c.zeros((5, 2, 0, 1, 3)))),
    ("ones(3,4)[::-1,0:0]", lambda: c.getitem_multi(c.ones((3, 4)), (slice(None, None, -1), slice(0, 0)), [3, 4])),
    ("flip((3,0,2))", lambda: c.flip(c.zeros((3, 0, 2)))),
    ("rot90((3,0),2)", lambda: c.rot90(c.zeros((3, 0)), 2)),
]


def nested(shape, v=None):
    """The list of an array of `shape` whose elements are all v."""
    return [nested(shape[1:], v) for _ in range(shape[0])] if shape else v


def arr(shape, v=None):
    """An array of `shape` whose elements are all v, as `outcome` gives it."""
    return (tuple(shape), nested(tuple(shape), v))


def outcome(r):
    if isinstance(r, c.ndarray):
        return r.item() if r.ndim == 0 else (tuple(r.shape), r.tolist())
    if isinstance(r, list):
        return [outcome(v) for v in r]
    if isinstance(r, tuple):
        return tuple(outcome(v) for v in r)
    return r


def empty_text(shape):
    """The text of an array of `shape` without elements: the rows of each
    axis joined by a newline and a space, an axis of length 0 as []."""
    if len(shape) == 1 or shape[0] == 0:
        return "[]"
    return "[" + "\n ".join(empty_text(shape[1:]) for _ in range(shape[0])) + "]"


def text_lines(shape):
    """The file save_text writes for an array of `shape` without elements:
    one empty line per row of a 2-D array, nothing for more axes."""
    return "\n" * shape[0] if len(shape) == 2 else ""


def saved(x, path, save, load):
    save(path, x)
    return load(path)


def file_text(path):
    with open(path) as f:
        return f.read()


def with_axis(shape, k, n):
    return shape[:k] + (n,) + shape[k + 1:]


def reduced(shape, k):
    return shape[:k] + shape[k + 1:]


def take_along(x, k):
    n = x.shape[k]
    return x.take(c.ndarray([n - 1.0, 0.0]) if n else c.zeros((0,)), k)


# (name, call(x, directory), expected(shape)), SKIP where the call does not fit
WHOLE_VIEW_CALLS = [
    ("tolist", lambda x, _: x.tolist(), nested),
    ("repr", lambda x, _: repr(x), lambda s: f"trevask.ndarray({empty_text(s)}) dtype=float64"),
    ("str", lambda x, _: str(x), empty_text),
    ("format float", lambda x, _: c._format_float_str(x), empty_text),
    ("iteration", lambda x, _: [i.tolist() for i in x], nested),
    ("last row", lambda x, _: x[-1], lambda s: arr(s[1:]) if s[0] else SKIP),
    ("copy", lambda x, _: x.copy(), arr),
    ("flatten", lambda x, _: x.flatten(), lambda s: arr((0,))),
    ("ravel", lambda x, _: x.ravel(), lambda s: arr((0,))),
    ("transpose", lambda x, _: c.transpose(x), lambda s: arr(s[::-1])),
    ("[::-1] of it", lambda x, _: rev(x), arr),
    ("sum", lambda x, _: x.sum(), lambda s: 0.0),
    ("mean", lambda x, _: x.mean(), lambda s: 0.0),
    ("max", lambda x, _: x.max(), lambda s: -math.inf),
    ("prod", lambda x, _: x.prod(), lambda s: 1.0),
    ("argmax", lambda x, _: x.argmax(), lambda s: invalid("Empty array")),
    ("sin", lambda x, _: c.sin(x), arr),
    ("x + x", lambda x, _: x + x, arr),
    ("x * 2.0", lambda x, _: x * 2.0, arr),
    ("add(x, x.copy())", lambda x, _: c.add(x, x.copy()), arr),
    ("isnan", lambda x, _: c.isnan(x), arr),
    ("unique", lambda x, _: c.unique(x), lambda s: arr((0,))),
    ("fft", lambda x, _: c.py_fft_ndarray(x), lambda s: arr((0, 2))),
    ("save_npy", lambda x, d: saved(x, os.path.join(d, "a.npy"), c.save_npy, c.load_npy), arr),
    ("save_text", lambda x, d: saved(x, os.path.join(d, "a.txt"), c.save_text, file_text), text_lines),
    ("savez_npz", lambda x, d: saved(x, os.path.join(d, "a.npz"), lambda p, a: c.savez_npz(p, [a], ["a"]), c.load_npz),
     lambda s: [("a", arr(s))]),
    # products over an empty inner axis: +0.0 sums
    ("matmul by (L, 2)", lambda x, _: c.linalg.matmul(x, c.zeros((x.shape[-1], 2))),
     lambda s: arr(s[:-1] + (2,), 0.0)),
    ("matmul by (L,)", lambda x, _: c.linalg.matmul(x, c.zeros((x.shape[-1],))),
     lambda s: arr(s[:1], 0.0) if len(s) == 2 else SKIP),
    ("inner with (1, L)", lambda x, _: c.linalg.inner(x, c.zeros((1, x.shape[-1]))),
     lambda s: arr((s[0], 1), 0.0) if len(s) == 2 else SKIP),
]

# (name, call(x, k), expected(shape, k)) for every axis k: a reduction gives
# its start value in each lane of an empty axis
AXIS_VIEW_CALLS = [
    ("sum", lambda x, k: x.sum(k), lambda s, k: arr(reduced(s, k), 0.0)),
    ("mean", lambda x, k: x.mean(k), lambda s, k: invalid("Invalid axis") if s[k] == 0 else arr(reduced(s, k))),
    ("max", lambda x, k: x.max(k), lambda s, k: arr(reduced(s, k), -math.inf)),
    ("min", lambda x, k: x.min(k), lambda s, k: arr(reduced(s, k), math.inf)),
    ("prod", lambda x, k: x.prod(k), lambda s, k: arr(reduced(s, k), 1.0)),
    ("argmax_axis", lambda x, k: c.argmax_axis(x, k), lambda s, k: arr(reduced(s, k), 0.0)),
    ("average", lambda x, k: c.average(x, k), lambda s, k: arr(reduced(s, k), math.nan)),
    ("cumsum", lambda x, k: x.cumsum(k), lambda s, k: arr(s)),
    ("sort", lambda x, k: x.sort(k), lambda s, k: arr(s)),
    ("concatenate", lambda x, k: c.concatenate([x, x], k), lambda s, k: arr(with_axis(s, k, 2 * s[k]))),
    ("take", take_along, lambda s, k: arr(with_axis(s, k, 2 if s[k] else 0))),
]


def empty_view_cases():
    cases = []
    for view, make in EMPTY_VIEWS:
        shape = tuple(make().shape)
        calls = [(name, call, want(shape)) for name, call, want in WHOLE_VIEW_CALLS]
        for k in range(len(shape)):
            calls += [(f"{name} axis {k}", (lambda call, k: lambda x, _: call(x, k))(call, k), want(shape, k))
                      for name, call, want in AXIS_VIEW_CALLS]
        cases += [pytest.param(make, call, want, id=f"{view}-{name}") for name, call, want in calls if want is not SKIP]
    return cases


@pytest.mark.parametrize("make, call, want", empty_view_cases())
def test_empty_views(make, call, want, tmp_path):
    x = make()
    assert x.size == 0
    try:
        got = outcome(call(x, str(tmp_path)))
    except Exception as e:
        got = f"{type(e).__name__}: {e}"
    assert repr(got) == repr(want)
    assert x.tolist() == nested(tuple(x.shape))  # the operand is unchanged
