"""concatenate, stack, hstack, vstack, column_stack, split_zq, tile, repeat."""
import pytest

import trevask._core as c
from conftest import grid, notes

A = c.array


@pytest.fixture
def m23():
    return A([[1.0, 2, 3], [4, 5, 6]])


@pytest.fixture
def r3():
    return A([1.0, 2, 3])


def test_concatenate_values(m23):
    assert c.concatenate([A([1.0, 2]), A([3.0, 4, 5])], 0).tolist() == [1, 2, 3, 4, 5]
    assert c.concatenate([m23, c.zeros((2, 1))], 1).tolist() == [[1, 2, 3, 0], [4, 5, 6, 0]]
    assert c.concatenate([c.zeros((0, 3)), m23], 0).tolist() == m23.tolist()
    assert c.concatenate([m23.T, m23.T], 0).tolist() == [[1, 4], [2, 5], [3, 6]] * 2
    assert c.concatenate([m23], 1).tolist() == m23.tolist()


@pytest.mark.parametrize(
    "arrays, axis, exc, text, note",
    [
        (lambda m: (m, m), 0, TypeError, "'tuple' object is not an instance of 'list'", []),
        (lambda m: [], 0, ValueError, "Need at least one array", []),
        (lambda m: [m, 1.0], 0, TypeError, "'float' object is not an instance of 'ndarray'", []),
        (lambda m: None, 0, TypeError, "'None' is not an instance of 'list'", []),
        (lambda m: [m, m], -1, OverflowError, None, ["while processing 'axis'"]),
        (lambda m: [m], 2, ValueError, "ShapeError/OutOfBounds: out of bounds indexing", []),
        (lambda m: [A(1.0)], 0, ValueError, "ShapeError/OutOfBounds: out of bounds indexing", []),
        (lambda m: [m, c.zeros((2, 4))], 0, ValueError, "ShapeError/IncompatibleShape: incompatible shapes", []),
        (lambda m: [A([1.0]), A(2.0)], 0, ValueError, "ShapeError/IncompatibleShape: incompatible shapes", []),
    ],
)
def test_concatenate_errors(m23, arrays, axis, exc, text, note):
    with pytest.raises(exc) as e:
        c.concatenate(arrays(m23), axis)
    if text is not None:
        assert str(e.value) == text
    assert notes(e) == note


def test_join_memory_order(m23):
    # stack refuses arrays that are not row-major, which shows the memory order
    layout = "ShapeError/IncompatibleLayout: incompatible memory layout"
    for arr in (c.concatenate([m23, m23], 1), c.tile(m23, [1, 2]), c.column_stack([A([1.0, 2]), A([3.0, 4])]),
                c.concatenate([c.ones((2, 3, 4))] * 2, 1)):
        with pytest.raises(ValueError) as e:
            c.stack([arr], 0)
        assert str(e.value) == layout
    for arr in (c.concatenate([m23, m23], 0), c.tile(m23, [2, 1]), c.vstack([m23, m23])):
        assert c.stack([arr], 0).shape == (1,) + arr.shape


def test_stack(m23):
    arrs = [m23, m23 if False else A([[7.0, 8, 9], [10, 11, 12]]), A([[13.0, 14, 15], [16, 17, 18]])]
    s0 = c.stack(arrs, 0)
    assert s0.shape == (3, 2, 3) and s0.tolist()[1] == arrs[1].tolist()
    s1 = c.stack(arrs, 1)
    assert s1.shape == (2, 3, 3)
    assert all(s1.item(i, j, k) == arrs[j].item(i, k) for i in range(2) for j in range(3) for k in range(3))
    s2 = c.stack(arrs, 2)
    assert all(s2.item(i, j, k) == arrs[k].item(i, j) for i in range(2) for j in range(3) for k in range(3))
    assert c.stack([A(1.0), A(2.0)], 0).tolist() == [1.0, 2.0]


@pytest.mark.parametrize(
    "arrays, axis, text",
    [
        (lambda m: [m, c.zeros((3, 2))], 0, "All arrays must have the same shape"),
        (lambda m: [m.T, m.T], 0, "ShapeError/IncompatibleLayout: incompatible memory layout"),
        (lambda m: [m, m], 3, "ShapeError/OutOfBounds: out of bounds indexing"),
        (lambda m: [c.concatenate([m, m], 1)], 0, "ShapeError/IncompatibleLayout: incompatible memory layout"),
    ],
)
def test_stack_errors(m23, arrays, axis, text):
    with pytest.raises(ValueError) as e:
        c.stack(arrays(m23), axis)
    assert str(e.value) == text


def test_hstack_vstack_column_stack(r3):
    assert c.hstack([A([1.0, 2]), r3]).tolist() == [1, 2, 1, 2, 3]
    assert c.hstack([c.zeros((2, 1)), c.ones((2, 3))]).shape == (2, 4)
    assert c.vstack([r3, r3]).tolist() == [[1, 2, 3], [1, 2, 3]]
    assert c.vstack([c.zeros((2, 3, 4)), c.zeros((5, 3, 4))]).shape == (7, 3, 4)
    assert c.vstack([c.zeros(0), c.zeros(0)]).shape == (2, 0)
    assert c.column_stack([r3, r3]).tolist() == [[1, 1], [2, 2], [3, 3]]
    assert c.column_stack([r3, c.zeros((3, 2))]).shape == (3, 3)


@pytest.mark.parametrize(
    "fn, arrays, text",
    [
        (c.hstack, lambda r: [A(1.0), r], "ShapeError/OutOfBounds: out of bounds indexing"),
        (c.vstack, lambda r: [r, A([1.0, 2, 3, 4])], "All arrays must have the same length"),
        (c.vstack, lambda r: [c.zeros((2, 3)), c.zeros((1, 4))], "All arrays must have the same number of columns"),
        (c.vstack, lambda r: [r, c.zeros((2, 3))], "ShapeError/IncompatibleShape: incompatible shapes"),
        (c.column_stack, lambda r: [r, c.zeros(4)], "ShapeError/IncompatibleShape: incompatible shapes"),
        (c.column_stack, lambda r: [], "Need at least one array"),
    ],
)
def test_stack_variants_errors(r3, fn, arrays, text):
    with pytest.raises(ValueError) as e:
        fn(arrays(r3))
    assert str(e.value) == text


@pytest.mark.parametrize(
    "ios, lengths",
    [
        (3, [1, 2, 2]),
        ([3, 1], [3, 0, 4]),
        (-1, [5]),
        (2.0, [5]),
        ("ab", [5]),
        (None, [5]),
        (0, [5]),
        ([2, 10], [2, 3]),
        ([-2], [3, 2]),
        ([-10], [5]),
        ([0], [5]),
        ([2, 2], [2, 3]),
        (2**63, [1, 1, 1, 1, 1]),
        ((1, 3), [1, 2, 2]),
    ],
)
def test_split_lengths(ios, lengths):
    pieces = c.split_zq(A([0.0, 1, 2, 3, 4]), ios)
    assert [p.shape[0] for p in pieces] == lengths
    flat = [v for p in pieces for v in p.tolist()]
    if sorted(flat) == flat:
        assert flat == [0, 1, 2, 3, 4]


def test_split_axes_and_errors():
    a = c.ndarray([[float(i * 6 + j) for j in range(6)] for i in range(2)])
    for axis in (1, -1):
        pieces = c.split_zq(a, 3, axis=axis)
        assert [p.shape for p in pieces] == [(2, 2)] * 3
        assert pieces[1].tolist() == [[2.0, 3.0], [8.0, 9.0]]
    assert [p.tolist() for p in c.split_zq(a.T, 2)] == [[[0.0, 6.0], [1.0, 7.0], [2.0, 8.0]],
                                                       [[3.0, 9.0], [4.0, 10.0], [5.0, 11.0]]]
    assert c.split_zq(c.zeros((0, 2)), 3) == []
    for arr, axis, text in [(c.zeros((2, 6)), -3, "axis -3 out of bounds"), (c.zeros((2, 6)), 2, "axis 2 out of bounds"),
                            (A(1.0), 0, "axis 0 out of bounds")]:
        with pytest.raises(ValueError) as e:
            c.split_zq(arr, 2, axis=axis)
        assert str(e.value) == text
    with pytest.raises(TypeError) as e:
        c.split_zq(a, 2, axis=None)
    assert notes(e) == ["while processing 'axis'"]


def test_split_refuses_the_axis_before_reading_the_sections():
    seen = []

    class Sections:
        def __index__(self):
            seen.append(1)
            return 2

    with pytest.raises(ValueError) as e:
        c.split_zq(c.zeros((2, 6)), Sections(), axis=2)
    assert str(e.value) == "axis 2 out of bounds"
    assert seen == []
    assert [p.shape for p in c.split_zq(c.zeros((2, 6)), Sections(), axis=1)] == [(2, 3), (2, 3)]
    assert seen == [1]


def test_tile(m23):
    assert c.tile(A([1.0, 2]), [2, 2]).tolist() == [[1, 2, 1, 2], [1, 2, 1, 2]]
    assert c.tile(A([1.0, 2]), [3]).tolist() == [1, 2, 1, 2, 1, 2]
    assert c.tile(A([1.0, 2]), [0]).tolist() == [1, 2]
    assert c.tile(A([1.0, 2]), []).tolist() == [1, 2]
    assert c.tile(m23, [2]).shape == (4, 3)
    assert c.tile(m23, [1, 2]).tolist() == [[1, 2, 3, 1, 2, 3], [4, 5, 6, 4, 5, 6]]
    assert c.tile(m23, [2, 1, 1]).shape == (2, 2, 3)
    assert c.tile(A(5.0), [3]).tolist() == [5.0, 5.0, 5.0]
    assert c.tile(m23.T, [2, 2]).tolist() == [[1, 4, 1, 4], [2, 5, 2, 5], [3, 6, 3, 6]] * 2
    t = c.tile(c.ones((2, 3, 4)), [1, 3, 1])
    assert t.shape == (2, 9, 4) and c.stack([c.zeros(2)], 0).shape == (1, 2)


@pytest.mark.parametrize(
    "reps, exc, text, note",
    [
        (2, TypeError, "'int' object is not an instance of 'Sequence'", ["while processing 'reps'"]),
        ([-1], OverflowError, None, ["while processing 'reps'"]),
        ("ab", TypeError, None, ["while processing 'reps'"]),
        ([1, 2, 2], ValueError, "ShapeError/IncompatibleLayout: incompatible memory layout", []),
        ([2**62, 2**62], ValueError, "ShapeError/Overflow: arithmetic overflow", []),
        # the count fits the signed range, its storage does not: refused before any work
        ([2**29, 2**29], MemoryError, None, []),
    ],
)
def test_tile_errors(m23, reps, exc, text, note):
    src = m23.T if reps == [1, 2, 2] else m23
    with pytest.raises(exc) as e:
        c.tile(src, reps)
    if text:
        assert str(e.value) == text
    assert notes(e) == note


def test_repeat():
    m22 = A([[1.0, 2], [3, 4]])
    assert m22.repeat(2).tolist() == [1, 1, 2, 2, 3, 3, 4, 4]
    assert m22.repeat(2, axis=0).tolist() == [[1, 2], [3, 4], [1, 2], [3, 4]]
    assert m22.repeat(2, axis=-1).tolist() == [[1, 2, 1, 2], [3, 4, 3, 4]]
    assert m22.T.repeat(2, 1).tolist() == [[1, 3, 1, 3], [2, 4, 2, 4]]
    assert m22.repeat(0).shape == (0,)
    assert c.zeros((2, 3)).repeat(0, axis=0).shape == (0, 3)
    assert A(7.0).repeat(3).tolist() == [7.0] * 3


@pytest.mark.parametrize(
    "args, exc, text, note",
    [
        ((-1,), OverflowError, None, ["while processing 'repeats'"]),
        ((1, 2), ValueError, "axis 2 out of bounds", []),
        ((1, -3), ValueError, "axis -3 out of bounds", []),
        ((2**62,), ValueError, "ShapeError/Overflow: arithmetic overflow", []),
        ((2**60,), MemoryError, None, []),
        ((2**60, 0), MemoryError, None, []),
        ((1, 1.5), TypeError, None, ["while processing 'axis'"]),
    ],
)
def test_repeat_errors(args, exc, text, note):
    with pytest.raises(exc) as e:
        A([[1.0, 2], [3, 4]]).repeat(*args)
    if text:
        assert str(e.value) == text
    assert notes(e) == note
    with pytest.raises(ValueError) as e:
        A(1.0).repeat(2, axis=0)
    assert str(e.value) == "axis 0 out of bounds"


def test_join_results_meet_reshape_and_item_assignment_as_their_layout(m23):
    x = c.concatenate([m23, m23], 1)
    with pytest.raises(ValueError) as e:
        x.reshape((12,))
    assert str(e.value) == "ShapeError/IncompatibleLayout: incompatible memory layout"
    with pytest.raises(ValueError) as e:
        x[0] = 1.0
    assert str(e.value) == "Non-contiguous array"
    assert c.concatenate([m23, m23], 0).reshape((12,)).shape == (12,)
    with pytest.raises(ValueError) as e:
        c.tile(m23, [1, 2]).reshape((12,))
    assert str(e.value) == "ShapeError/IncompatibleLayout: incompatible memory layout"


def test_joins_and_repetition_over_arrays_of_very_high_rank():
    n = 10**5
    deep = c.tile(A(2.0), [1] * n)
    mid = n // 2
    assert c.concatenate([deep, deep], mid).shape[mid] == 2
    assert c.stack([deep, deep], mid).ndim == n + 1
    assert c.hstack([deep, deep]).shape[1] == 2 and c.vstack([deep, deep]).shape[0] == 2
    assert c.column_stack([deep, deep]).shape[1] == 2
    assert c.tile(deep, [1] * (n - 1) + [3]).shape[-1] == 3
    assert deep.repeat(2, axis=mid).shape[mid] == 2 and deep.repeat(2).tolist() == [2.0, 2.0]
    assert [p.ndim for p in c.split_zq(deep, 2, mid)] == [n]


def test_large_joins_splits_and_repeats():
    # Results above 2^18 elements are copied by the pool, in pieces.
    n = 300_000
    v = A([float(i) for i in range(n)])
    flat = v.tolist()
    parts = c.split_zq(v, 7)
    assert [x for p in parts for x in p.tolist()] == flat
    assert [len(p.tolist()) for p in parts] == [(i + 1) * n // 7 - i * n // 7 for i in range(7)]
    small = [A([float(i), i + 0.5]) for i in range(140_000)]
    assert c.stack(small, 0).tolist() == [[float(i), i + 0.5] for i in range(140_000)]
    assert c.concatenate(parts, 0).tolist() == flat
    m = c.reshape(v, (600, 500))
    joined = c.concatenate([m, m], 1).tolist()
    assert joined == [flat[i * 500:(i + 1) * 500] * 2 for i in range(600)]
    assert v.repeat(3).tolist() == [x for x in flat for _ in range(3)]
    assert v.repeat(5).tolist()[:10] == [0.0] * 5 + [1.0] * 5
    assert m.repeat(2, 1).tolist() == [flat[i * 500:(i + 1) * 500] * 2 for i in range(600)]
    row = A([float(j) for j in range(1000)])
    assert c.tile(row, [300]).tolist() == row.tolist() * 300
    t = c.transpose(c.reshape(A([float(j) for j in range(1000)]), (40, 25)))
    rows = t.tolist()
    assert c.tile(t, [20, 30]).tolist() == [r * 30 for r in rows] * 20


def joined_list(lists, axis):
    """Nested lists joined along an axis, by logical index."""
    if axis == 0:
        return [row for x in lists for row in x]
    return [joined_list(parts, axis - 1) for parts in zip(*lists)]


# Joins of 2^18 elements and more are copied by the pool in shares of whole
# pieces, bands along the joined axis, or (where one position of the joined
# axis alone holds more) bands across it; transposed pieces in square tiles.
@pytest.mark.parametrize("shapes, axis", [
    ([(600, 500), (600, 3), (600, 0), (600, 437), (600, 1)], 1),  # small pieces between large ones
    ([(2, 131071), (2, 1)], 1),  # 2^18 elements: the first size on the pool
    ([(2, 131070), (2, 1)], 1),  # one row short of it: the calling thread
    ([(64, 40, 70), (64, 31, 70), (64, 1, 70)], 1),  # a middle axis
    ([(1, 2, 150000), (1, 1, 150000)], 1),  # one position along the axis above a share
    ([(3, 70, 700), (3, 70, 613)], 2),  # the last of three axes
    ([(300, 1000), (600, 1000)], 0),
])
def test_large_joins_by_logical_index(shapes, axis):
    arrays = [grid(*s, start=1000.0 * i, step=0.5) for i, s in enumerate(shapes)]
    want = joined_list([a.tolist() for a in arrays], axis)
    assert c.concatenate(arrays, axis).tolist() == want
    if axis == 1 and len(shapes[0]) == 2:
        assert c.hstack(arrays).tolist() == want and c.column_stack(arrays).tolist() == want


def test_large_joins_of_other_layouts():
    m = grid(500, 600, step=0.25)
    t = m.T  # (600, 500), columns of unit stride
    r = m.__getitem_slice__(slice(None, None, -1)).T  # rows reversed, then transposed
    want = joined_list([t.tolist(), r.tolist(), t.tolist()], 1)
    assert c.concatenate([t, r, t], 1).tolist() == want
    assert c.concatenate([t, r], 0).tolist() == t.tolist() + r.tolist()


@pytest.mark.parametrize("shape, count", [((600, 500), 2), ((300, 1000), 3), ((1000,), 300)])
def test_large_stacks_along_the_last_axis(shape, count):
    arrays = [grid(*shape, start=-7.0 * i, step=1.5) for i in range(count)]
    lists = [a.tolist() for a in arrays]
    got = c.stack(arrays, len(shape))
    if len(shape) == 1:
        assert got.tolist() == [[x[i] for x in lists] for i in range(shape[0])]
        assert c.column_stack(arrays).tolist() == got.tolist()
    else:
        assert got.tolist() == [[[x[i][j] for x in lists] for j in range(shape[1])] for i in range(shape[0])]
