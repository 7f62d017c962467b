import math

import pytest

import trevask._core as c

A = c.ndarray
nan = math.nan
inf = math.inf


def test_three_argument_form():
    got = c.where(A([[1, 0], [nan, -0.0]]), A([[1, 2], [3, 4]]), A([[5, 6], [7, 8]]))
    assert got.tolist() == [[1.0, 6.0], [3.0, 8.0]]
    # pairing by row-major position, whatever the shapes and layouts
    assert c.where(c.ones((2, 3)), c.zeros((3, 2)), c.zeros(6)).shape == (2, 3)
    assert c.where(c.ones(2), A([1, 2, 3]), A([1, 2, 3, 4, 5])).tolist() == [1.0, 2.0]
    m = A([[1.0, 2.0, 3.0], [4.0, 5.0, 6.0]])
    assert c.where(A([1.0, 0.0, 1.0, 0.0]), m.T, c.zeros(6)).tolist() == [1.0, 0.0, 2.0, 0.0]
    assert c.where(A([[1.0, 0.0], [0.0, 1.0]]).T, A([1.0, 2.0, 3.0, 4.0]), c.zeros(4)).tolist() == [[1.0, 0.0],
                                                                                                  [0.0, 4.0]]
    assert c.where(c.zeros((0, 2)), c.zeros(0), c.zeros(0)).shape == (0, 2)
    assert c.where(A(1.0), A([7.0, 8.0]), A([9.0])).tolist() == 7.0


@pytest.mark.parametrize("cond, x, y", [((2, 2), (3,), (4,)), ((2, 2), (4,), (3,)), ((3,), (), (3,))])
def test_three_argument_form_too_few_elements(cond, x, y):
    with pytest.raises(ValueError) as e:
        c.where(c.ones(cond), c.zeros(x), c.zeros(y))
    assert str(e.value) == "ShapeError/IncompatibleShape: incompatible shapes"


def test_argument_checks():
    cnd, x = c.ones(2), c.zeros(2)
    for call in (lambda: c.where(cnd, x), lambda: c.where(cnd, y=x), lambda: c.where(cnd, x, None)):
        with pytest.raises(TypeError) as e:
            call()
        assert str(e.value) == "Both x and y must be provided together"
    # a bad x is reported before the missing y
    with pytest.raises(TypeError) as e:
        c.where(cnd, [1.0])
    assert e.value.__notes__ == ["while processing 'x'"]
    with pytest.raises(TypeError) as e:
        c.where(cnd, x, 1.0)
    assert e.value.__notes__ == ["while processing 'y'"]
    with pytest.raises(TypeError) as e:
        c.where(None)
    assert e.value.__notes__ == ["while processing 'condition'"]
    cnd.fill(1.0)
    x.fill(1.0)


def test_one_argument_form():
    assert [t.tolist() for t in c.where(A([[0, 1], [2, 0]]))] == [[0.0, 1.0], [1.0, 0.0]]
    got = c.where(A(5.0))
    assert isinstance(got, tuple) and [t.tolist() for t in got] == [[0.0]]
    got = c.where(A(0.0))
    assert len(got) == 1 and got[0].shape == (0,)
    assert [t.tolist() for t in c.where(A([[0, 1], [2, 0]]), None, None)] == [[0.0, 1.0], [1.0, 0.0]]
    assert [t.tolist() for t in c.where(A([nan, -0.0, 0.0, 3.0]))] == [[0.0, 3.0]]
    assert [t.shape for t in c.where(c.zeros((2, 3, 4)))] == [(0,), (0,), (0,)]
    m = A([[0.0, 1.0, 0.0], [2.0, 0.0, 3.0]])
    assert [t.tolist() for t in c.where(m.T)] == [[0.0, 1.0, 2.0], [1.0, 0.0, 1.0]]


def test_iscomplex_cpx():
    assert c.iscomplex_cpx([1 + 2j, 3.0, 1e-13j, 5]).tolist() == [1.0, 0.0, 0.0, 0.0]
    assert c.iscomplex_cpx([2e-12j, complex(0, nan), complex(0, -inf), True]).tolist() == [1.0, 0.0, 1.0, 0.0]
    assert c.iscomplex_cpx((1j, 2j)).tolist() == [1.0, 1.0]
    assert c.iscomplex_cpx([]).shape == (0,)
    assert c.iscomplex_cpx(range(3)).tolist() == [0.0, 0.0, 0.0]

    class Imag:
        imag = 0.5

    class Cplx(complex):
        pass

    assert c.iscomplex_cpx([Imag(), Cplx(1, 1)]).tolist() == [1.0, 1.0]


def test_iscomplex_cpx_errors():
    class Text(str):
        pass

    for text in ("ab", Text("ab"), ""):
        with pytest.raises(TypeError) as e:
            c.iscomplex_cpx(text)
        assert str(e.value) == "'str' object cannot be converted to a list of items"
        assert e.value.__notes__ == ["while processing 'data'"]
    with pytest.raises(TypeError) as e:
        c.iscomplex_cpx(5)
    assert str(e.value) == "'int' object is not an instance of 'Sequence'"
    assert e.value.__notes__ == ["while processing 'data'"]
    with pytest.raises(AttributeError) as e:
        c.iscomplex_cpx([1j, "a"])
    assert not getattr(e.value, "__notes__", None)

    class BadImag:
        imag = "x"

    with pytest.raises(TypeError) as e:
        c.iscomplex_cpx([BadImag()])
    assert not getattr(e.value, "__notes__", None)

    class Broken:
        def __len__(self):
            raise RuntimeError("no length")

        def __getitem__(self, i):
            if i >= 2:
                raise IndexError
            if i == 1:
                raise KeyError("boom")
            return 1j

    with pytest.raises(KeyError) as e:
        c.iscomplex_cpx(Broken())
    assert e.value.__notes__ == ["while processing 'data'"]


def test_iscomplex_cpx_of_an_ndarray():
    # an ndarray is a sequence; its items are arrays, which have no `imag`
    assert c.iscomplex_cpx(c.zeros((0, 3))).shape == (0,)
    with pytest.raises(AttributeError) as e:
        c.iscomplex_cpx(c.zeros(2))
    assert not getattr(e.value, "__notes__", None)


def test_iscomplex_cpx_list_changed_by_imag():
    data = []

    class Shrink:
        @property
        def imag(self):
            data.clear()
            return 1.0

    data.extend([Shrink(), 1j, 2.0])
    assert c.iscomplex_cpx(data).tolist() == [1.0, 1.0, 0.0]


def test_iscomplex_cpx_length_is_only_a_hint():
    class Claims:
        def __len__(self):
            return 2**62

        def __getitem__(self, i):
            if i >= 2:
                raise IndexError(i)
            return (1j, 2.0)[i]

    assert c.iscomplex_cpx(Claims()).tolist() == [1.0, 0.0]


def test_iscomplex_cpx_of_an_endless_sequence_can_be_interrupted():
    from conftest import interrupted

    setup = """
        import itertools, operator

        class Endless:  # iterated in C, where no Python code notices Ctrl-C
            def __len__(self):
                return 1

            def __getitem__(self, i):
                return 1j

            def __iter__(self):
                return map(operator.itemgetter(0), itertools.repeat((1j,)))
    """
    assert interrupted("c.iscomplex_cpx(Endless())", setup) == ("interrupted\n[0.5, 1.0, 0.0]\n", 0)
