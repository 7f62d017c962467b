import sys

import pytest

import trevask._core as c


def test_module_surface():
    assert c.__doc__ == ""
    assert c.__all__[:2] == ["ndarray", "ndarray_iter"]
    assert c.__all__[-2:] == ["random", "linalg"]
    assert not hasattr(c, "ArrayFlags")
    assert sys.modules.get("random") is not c.random and "trevask._core.random" not in sys.modules
    assert c.random.__all__[-1] == "Generator"
    assert c.ndarray.__module__ == "builtins"


def test_signatures_and_docs():
    assert c.zeros.__text_signature__ == "(shape)"
    assert c.zeros.__doc__ is None
    assert c.zeros.__module__ == c.__name__
    assert c.ndarray.fill.__text_signature__ == "($self, value)"
    assert c.ndarray_iter.__doc__ == "ndarray 迭代器"
    assert c.ndarray.__text_signature__ == "(data)"
