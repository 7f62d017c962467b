import math
import os
import struct

import pytest

import trevask._core as C

NAN = float("nan")
INF = float("inf")


def saved(tmp_path, a, **kw):
    p = tmp_path / "t.txt"
    assert C.save_text(str(p), a, **kw) is None
    return p.read_bytes()


def loaded(tmp_path, raw, **kw):
    p = tmp_path / "in.txt"
    p.write_bytes(raw)
    return C.load_text(str(p), **kw)


@pytest.mark.parametrize(
    "a, raw",
    [
        (C.array([[1.0, 0.5, 2.0], [3.0, 4.0, 5.0]]), b"1 0.5 2\n3 4 5\n"),
        (C.array([1.0, 2.0, 3.0]), b"1 2 3\n"),
        (C.array([[1.0], [2.0], [3.0]]), b"1\n2\n3\n"),
        (C.array(7.0), b"7\n"),
        (C.array([[[1.0, 2.0], [3.0, 4.0]], [[5.0, 6.0], [7.0, 8.0]]]), b"1\n2\n3\n4\n5\n6\n7\n8\n"),
        (C.zeros((0, 3)), b""),
        (C.zeros((2, 0)), b"\n\n"),
        (C.zeros(0), b"\n"),
        (C.zeros((2, 0, 3)), b""),
        (C.array([[1.0, 2.0, 3.0], [4.0, 5.0, 6.0]]).T, b"1 4\n2 5\n3 6\n"),
    ],
)
def test_line_layout(tmp_path, a, raw):
    assert saved(tmp_path, a) == raw


@pytest.mark.parametrize(
    "v, text",
    [
        (1e23, "100000000000000000000000"),
        (1e21, "1000000000000000000000"),
        (1e-7, "0.0000001"),
        (2.5e-10, "0.00000000025"),
        (0.1, "0.1"),
        (-0.0, "-0"),
        (0.0, "0"),
        (123.456, "123.456"),
        (-1.5, "-1.5"),
        (NAN, "NaN"),
        (INF, "inf"),
        (-INF, "-inf"),
        (5e-324, "0." + "0" * 323 + "5"),
        (1.7976931348623157e308, "17976931348623157" + "0" * 292),
        (0.30000000000000004, "0.30000000000000004"),
    ],
)
def test_float_text(tmp_path, v, text):
    assert saved(tmp_path, C.array([v, 1.0]), fmt="%.3f") == (text + " 1\n").encode()


@pytest.mark.parametrize("fmt", ["%d", "%i", "x%dy", "%5.2f %d"])
def test_integer_text(tmp_path, fmt):
    a = C.array([2.7, -2.7, NAN, -0.5, 1e300, -INF, INF, -9223372036854775808.0])
    assert saved(tmp_path, a, fmt=fmt) == (
        b"2 -2 0 0 9223372036854775807 -9223372036854775808 9223372036854775807 -9223372036854775808\n"
    )


@pytest.mark.parametrize("fmt", ["%.18e", "%.3f", "%5d", "%D", ""])
def test_other_formats_give_float_text(tmp_path, fmt):
    assert saved(tmp_path, C.array([2.7, -2.7, NAN]), fmt=fmt) == b"2.7 -2.7 NaN\n"


def test_delimiter_verbatim(tmp_path):
    assert saved(tmp_path, C.array([[1.0, 2.0], [3.0, 4.0]]), delimiter=", ") == b"1, 2\n3, 4\n"
    assert saved(tmp_path, C.array([1.0, 2.0]), delimiter="") == b"12\n"
    assert saved(tmp_path, C.array([1.0, 2.0]), delimiter="\u00e9") == "1\u00e92\n".encode()
    assert saved(tmp_path, C.array([[1.0], [2.0]]), delimiter="X") == b"1\n2\n"


def test_round_trip_exact(tmp_path):
    vals = [struct.unpack("<d", struct.pack("<Q", (i * 0x9E3779B97F4A7C15) & (2**64 - 1)))[0] for i in range(1, 4001)]
    a = C.array([vals[i : i + 4] for i in range(0, 4000, 4)])
    p = tmp_path / "t.txt"
    C.save_text(str(p), a)
    b = C.load_text(str(p))
    assert b.shape == (1000, 4)
    got = [x for row in b.tolist() for x in row]
    assert all(x == y or (math.isnan(x) and math.isnan(y)) for x, y in zip(got, vals))


def test_save_argument_errors(tmp_path):
    p = str(tmp_path / "t.txt")
    for kw, note in [({"fmt": None}, "fmt"), ({"delimiter": None}, "delimiter"), ({"fmt": 5}, "fmt")]:
        with pytest.raises(TypeError) as e:
            C.save_text(p, C.zeros(1), **kw)
        assert e.value.__notes__ == [f"while processing '{note}'"]
    assert not os.path.exists(p)
    with pytest.raises(TypeError) as e:
        C.save_text(p, 5)
    assert e.value.__notes__ == ["while processing 'a'"]
    with pytest.raises(ValueError) as e:
        C.save_text(str(tmp_path / "no" / "t.txt"), C.zeros(1))
    assert str(e.value) == "Failed to create file: No such file or directory (os error 2)"


@pytest.mark.parametrize(
    "raw, kw, expect",
    [
        (b"x y\n1 2\n3 4\n", {}, [[1, 2], [3, 4]]),
        (b"x y\n1 2\n3 4\n", {"skiprows": 1}, [[1, 2], [3, 4]]),
        (b"1 2\n3 4\n", {"skiprows": 1}, [[3, 4]]),
        (b"1 2\n3 4\n", {"skiprows": 5}, []),
        (b"1 2\n3\n4 5 6\n", {}, [[1, 2], [3, 4], [5, 6]]),
        (b"1,,2\n", {"delimiter": ","}, [[1, 2]]),
        (b"1;2\n", {"delimiter": ","}, []),
        (b" 1 , 2 \n", {"delimiter": ","}, [[1, 2]]),
        (b"1::2::3\n", {"delimiter": "::"}, [[1, 2, 3]]),
        (b"1 2\r\n3 4\r\n", {}, [[1, 2], [3, 4]]),
        (b"1 2\n3 4", {}, [[1, 2], [3, 4]]),
        (b"", {}, []),
        (b"\n \n\t\r\n", {}, []),
        (b"1\n2\n3\n", {}, [1, 2, 3]),
        (b"1 2 3\n", {}, [[1, 2, 3]]),
        (b"# a b\n1 2\nnot numbers\n3 4\n", {}, [[1, 2], [3, 4]]),
        (b"1\xc2\xa02\xe3\x80\x803\xe2\x80\x894", {}, [[1, 2, 3, 4]]),
        (b"12", {"delimiter": ""}, [[1, 2]]),
        (b"1\xc3\xa92", {"delimiter": ""}, [[1, 2]]),
        (b"\xffjunk\n5 6\n", {"skiprows": 1}, [[5, 6]]),
        (b"1\t\x0b\x0c2\n", {}, [[1, 2]]),
    ],
)
def test_load(tmp_path, raw, kw, expect):
    b = loaded(tmp_path, raw, **kw)
    if not expect:
        assert b.shape == (0,)
    else:
        assert b.tolist() == expect


@pytest.mark.parametrize(
    "tok, val",
    [
        ("+1.5e+3", 1500.0),
        ("1.e5", 100000.0),
        (".5", 0.5),
        ("-0", -0.0),
        ("1e400", INF),
        ("-1e400", -INF),
        ("1e-400", 0.0),
        ("INF", INF),
        ("Infinity", INF),
        ("-inf", -INF),
        ("2.2250738585072011e-308", 2.2250738585072011e-308),
        ("9007199254740993", 9007199254740992.0),
        ("0.1000000000000000055511151231257827021181583404541015625", 0.1),
        ("4.9406564584124654e-324", 5e-324),
    ],
)
def test_tokens_accepted(tmp_path, tok, val):
    b = loaded(tmp_path, (tok + " 0\n").encode())
    got = b.tolist()[0][0]
    assert got == val and math.copysign(1, got) == math.copysign(1, val)


@pytest.mark.parametrize("tok", ["nan", "-nan", "NaN", "+NAN"])
def test_nan_tokens(tmp_path, tok):
    assert math.isnan(loaded(tmp_path, (tok + " 0").encode()).tolist()[0][0])


@pytest.mark.parametrize("tok", ["1e", "nan(1)", "0x10", "1_0", "e5", ".", "+", "1e+", "1.5.2", "infinit", "in", "1,5", "--1", "1d5"])
def test_tokens_dropped(tmp_path, tok):
    assert loaded(tmp_path, (tok + " 7 8\n").encode()).tolist() == [[7, 8]]


def test_load_errors(tmp_path):
    with pytest.raises(ValueError) as e:
        loaded(tmp_path, b"1 2 3\n4 5\n")
    assert str(e.value) == "ShapeError/IncompatibleShape: incompatible shapes"
    with pytest.raises(ValueError) as e:
        loaded(tmp_path, b"\xff 1\n2 3\n")
    assert str(e.value) == "stream did not contain valid UTF-8"
    with pytest.raises(ValueError) as e:
        loaded(tmp_path, b"1 2\n\xed\xa0\x80\n", skiprows=1)
    assert str(e.value) == "stream did not contain valid UTF-8"
    with pytest.raises(OverflowError) as e:
        loaded(tmp_path, b"1", skiprows=-1)
    assert e.value.__notes__ == ["while processing 'skiprows'"]
    with pytest.raises(TypeError) as e:
        loaded(tmp_path, b"1", skiprows=1.0)
    assert e.value.__notes__ == ["while processing 'skiprows'"]
    with pytest.raises(TypeError) as e:
        loaded(tmp_path, b"1", delimiter=b",")
    assert e.value.__notes__ == ["while processing 'delimiter'"]
    with pytest.raises(ValueError) as e:
        C.load_text(str(tmp_path / "missing.txt"))
    assert str(e.value) == "Failed to open file: No such file or directory (os error 2)"
    # a read error is raised even inside the skipped lines
    with pytest.raises(ValueError) as e:
        C.load_text(str(tmp_path), skiprows=2**64 - 1)
    assert str(e.value) == "Is a directory (os error 21)"


def test_long_lines_and_many_rows(tmp_path):
    row = " ".join(str(i) for i in range(100_000))
    b = loaded(tmp_path, (row + "\n" + row + "\n").encode())
    assert b.shape == (2, 100_000) and b.tolist()[1][99_999] == 99_999
    b = loaded(tmp_path, b"".join(b"%d\r\n" % i for i in range(200_000)))
    assert b.shape == (200_000,) and b.tolist()[-1] == 199_999
