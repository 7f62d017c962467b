"""Arrays without elements whose other axes are huge, through the functions
that take an axis, reduce, walk lanes, join, repeat or transform: each call
answers at once with its empty or trivial result, or with the error of a
result too large to hold (MemoryError), never by visiting the empty lanes one
by one. The whole table runs in one child process under a time limit, so a
call that hangs or fills the memory fails its row instead of blocking."""
import json
import math
import subprocess
import sys

import pytest

N = 2**50
M = "MemoryError: "  # a result of N or more elements: no storage for it
SKIP = object()  # a value of the axis that the function does not take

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
