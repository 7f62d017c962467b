import math
import os
import struct
import subprocess

import pytest

import trevask._core as C

DICT = "{'descr': '<f8', 'fortran_order': False, 'shape': (%s), }"


def npy_image(shape_text, data=b"", *, version=(1, 0), dict_text=None):
    text = (dict_text if dict_text is not None else DICT % shape_text).encode("utf-8")
    if version[0] in (2, 3):
        hl = len(text) + 1
        return b"\x93NUMPY" + bytes(version) + struct.pack("<I", hl) + text + b"\n" + data
    hl = (10 + len(text) + 1 + 63) // 64 * 64 - 10
    return b"\x93NUMPY" + bytes(version) + struct.pack("<H", hl) + text + b" " * (hl - len(text) - 1) + b"\n" + data


def f8(*vals):
    return struct.pack("<%dd" % len(vals), *vals)


def nest(vals, shape):
    if not shape:
        return vals[0]
    step = len(vals) // shape[0] if shape[0] else 0
    return [nest(vals[i * step : (i + 1) * step], shape[1:]) for i in range(shape[0])]


def load_bytes(tmp_path, raw):
    p = tmp_path / "x.npy"
    p.write_bytes(raw)
    return C.load_npy(str(p))


def test_functions_exist():
    for name in ("save_npy", "load_npy", "save_text", "load_text", "bytes_to_floats"):
        assert callable(getattr(C, name))


def test_save_2x3_exact_bytes(tmp_path):
    p = tmp_path / "a.npy"
    a = C.array([[1.0, 2.0, 3.0], [4.0, 5.0, -0.0]])
    assert C.save_npy(str(p), a) is None
    raw = p.read_bytes()
    assert len(raw) == 176
    assert raw[:10] == b"\x93NUMPY\x01\x00\x76\x00"
    assert raw[10:69] == b"{'descr': '<f8', 'fortran_order': False, 'shape': (2, 3), }"
    assert raw[69:127] == b" " * 58 and raw[127:128] == b"\n"
    assert raw[128:] == f8(1, 2, 3, 4, 5, -0.0)


@pytest.mark.parametrize(
    "shape, dict_len, hl",
    [
        ((), 55, 118),
        ((5,), 57, 118),
        ((3, 0), 59, 118),
        ((1,) * 21, 116, 118),
        ((1,) * 20 + (10,), 117, 118),
        ((1,) * 20 + (100,), 118, 182),
    ],
)
def test_header_lengths_and_round_trip(tmp_path, shape, dict_len, hl):
    p = tmp_path / "a.npy"
    a = C.zeros(shape)
    C.save_npy(str(p), a)
    raw = p.read_bytes()
    assert struct.unpack("<H", raw[8:10])[0] == hl
    text = raw[10 : 10 + hl]
    assert text.endswith(b"\n") and len(text.rstrip(b" \n")) == dict_len
    n = math.prod(shape)
    assert len(raw) == 10 + hl + 8 * n and (10 + hl) % 64 == 0
    b = C.load_npy(str(p))
    assert b.shape == shape and b.tolist() == a.tolist()


def test_shape_text_forms(tmp_path):
    p = tmp_path / "a.npy"
    C.save_npy(str(p), C.array(7.0))
    assert b"'shape': (), }" in p.read_bytes()
    C.save_npy(str(p), C.zeros(5))
    assert b"'shape': (5,), }" in p.read_bytes()


def test_non_contiguous_array_written_in_logical_order(tmp_path):
    p = tmp_path / "a.npy"
    a = C.array([[1.0, 2.0, 3.0], [4.0, 5.0, 6.0]]).T
    C.save_npy(str(p), a)
    raw = p.read_bytes()
    assert b"(3, 2)" in raw and raw[128:] == f8(1, 4, 2, 5, 3, 6)
    assert C.load_npy(str(p)).tolist() == [[1, 4], [2, 5], [3, 6]]


def test_large_round_trip_keeps_every_bit(tmp_path):
    p = tmp_path / "big.npy"
    vals = [struct.unpack("<d", struct.pack("<Q", (i * 0x9E3779B97F4A7C15) & (2**64 - 1)))[0] for i in range(300_000)]
    raw_vals = struct.pack("<%dd" % len(vals), *vals)
    a = C.bytes_to_floats(raw_vals)
    C.save_npy(str(p), a)
    assert p.read_bytes()[128:] == raw_vals
    b = C.load_npy(str(p))
    assert b.shape == (300_000,)
    C.save_npy(str(tmp_path / "again.npy"), b)
    assert (tmp_path / "again.npy").read_bytes() == p.read_bytes()


@pytest.mark.parametrize(
    "shape_text, shape",
    [
        ("2,3", (2, 3)),
        ("2 , 3", (2, 3)),
        ("2, x, 3", (2, 3)),
        ("+2, 03", (2, 3)),
        ("2, 3,", (2, 3)),
        ("-1", ()),
        ("   ", ()),
        ("2, 18446744073709551616, 3", (2, 3)),
        ("\u00a02\u3000", (2,)),
        ("2, 1.5", (2,)),
    ],
)
def test_lenient_shape_reader(tmp_path, shape_text, shape):
    n = math.prod(shape)
    b = load_bytes(tmp_path, npy_image(shape_text, f8(*range(1, n + 1)) + b"extra"))
    assert b.shape == shape
    assert b.tolist() == nest([float(v) for v in range(1, n + 1)], shape)


@pytest.mark.parametrize(
    "dict_text",
    [
        "{'descr': '<f8', 'fortran_order': False}",  # no shape
        "{'descr': '<f8', 'shape': 2, 3}",  # no parentheses
        "{'descr': '<f8', 'shape': )2, 3(}",  # ')' before '('
        "{'descr': '<f8', 'shape\u00e9 (2, 3)}",  # a multi-byte character after the key
        "{'descr': '<f8', 'shape",  # key at the very end
    ],
)
def test_headers_without_usable_shape_read_0d(tmp_path, dict_text):
    b = load_bytes(tmp_path, npy_image(None, f8(2.5, 9.0), dict_text=dict_text))
    assert b.shape == () and b.tolist() == 2.5


def test_descr_and_fortran_order_are_ignored(tmp_path):
    text = "{'descr': '>f8', 'fortran_order': True, 'shape': (2, 2), }"
    b = load_bytes(tmp_path, npy_image(None, f8(1, 2, 3, 4), dict_text=text))
    assert b.tolist() == [[1, 2], [3, 4]]


def test_invalid_utf8_header_is_decoded_leniently(tmp_path):
    raw = npy_image("3,", f8(1, 2, 3)).replace(b"'descr'", b"'d\xffscr'")
    assert load_bytes(tmp_path, raw).tolist() == [1, 2, 3]


@pytest.mark.parametrize("version", [(2, 0), (3, 0)])
def test_version_2_and_3_use_a_four_byte_header_length(tmp_path, version):
    b = load_bytes(tmp_path, npy_image("2,", f8(1.5, -2.0), version=version))
    assert b.tolist() == [1.5, -2.0]


@pytest.mark.parametrize(
    "raw, msg",
    [
        (b"\x93NUMP", "failed to fill whole buffer"),
        (b"\x93NUMPX", "Not a valid .npy file"),
        (b"\x93NUMPY", "failed to fill whole buffer"),
        (b"\x93NUMPY\x01\x00\x76", "failed to fill whole buffer"),
        (b"\x93NUMPY\x01\x00\x76\x00{'shape': (1,)}", "failed to fill whole buffer"),
        (b"\x93NUMPY\x02\x00\xff\xff\xff\xff{}", "failed to fill whole buffer"),
        (npy_image("4294967296, 4294967296"), "ShapeError/Overflow: arithmetic overflow"),
        (npy_image("4,", f8(1, 2, 3)), "failed to fill whole buffer"),
        (npy_image("4,", f8(1, 2, 3) + b"1234567"), "failed to fill whole buffer"),
        (npy_image("1000000000000,", f8(1, 2)), "failed to fill whole buffer"),
        (npy_image("4611686018427387903,"), "failed to fill whole buffer"),
    ],
)
def test_reader_errors(tmp_path, raw, msg):
    with pytest.raises(ValueError) as e:
        load_bytes(tmp_path, raw)
    assert str(e.value) == msg


def test_short_and_long_data(tmp_path):
    assert load_bytes(tmp_path, npy_image("4,", f8(1, 2, 3, 4) + f8(5))).tolist() == [1, 2, 3, 4]
    assert load_bytes(tmp_path, npy_image("3, 0", b"junk")).shape == (3, 0)


def test_reads_from_a_stream(tmp_path):
    # A shell in another process feeds the FIFO while the call reads it.
    fifo = tmp_path / "pipe"
    os.mkfifo(fifo)
    vals = [float(i) for i in range(50_000)]
    src = tmp_path / "src"
    src.write_bytes(npy_image("50000,", f8(*vals)) + b"tail")
    feeder = subprocess.Popen(["sh", "-c", 'cat "$0" > "$1"', str(src), str(fifo)])
    try:
        b = C.load_npy(str(fifo))
    finally:
        feeder.wait(timeout=30)
    assert b.tolist() == vals


def test_os_errors(tmp_path):
    with pytest.raises(ValueError) as e:
        C.load_npy(str(tmp_path / "missing.npy"))
    assert str(e.value) == "Failed to open file: No such file or directory (os error 2)"
    with pytest.raises(ValueError) as e:
        C.save_npy(str(tmp_path / "no" / "a.npy"), C.zeros(2))
    assert str(e.value) == "Failed to create file: No such file or directory (os error 2)"
    with pytest.raises(ValueError) as e:
        C.load_npy(str(tmp_path))
    assert str(e.value) == "Is a directory (os error 21)"


@pytest.mark.skipif(not os.path.exists("/dev/full"), reason="needs /dev/full")
def test_write_error_text():
    with pytest.raises(ValueError) as e:
        C.save_npy("/dev/full", C.zeros(10))
    assert str(e.value) == "No space left on device (os error 28)"


def test_saved_over_file_keeps_its_mode_new_file_follows_umask(tmp_path):
    p = tmp_path / "a.npy"
    p.write_bytes(b"x" * 1000)
    os.chmod(p, 0o600)
    C.save_npy(str(p), C.zeros(1))
    assert len(p.read_bytes()) == 136 and (os.stat(p).st_mode & 0o777) == 0o600
    q = tmp_path / "new.npy"
    old = os.umask(0o022)
    try:
        C.save_npy(str(q), C.zeros(1))
    finally:
        os.umask(old)
    assert os.stat(q).st_mode & 0o777 == 0o644


def test_nul_in_file_name(tmp_path):
    p = str(tmp_path / "a.npy")
    with pytest.raises(ValueError) as e:
        C.save_npy(p + "\0x", C.zeros(2))
    assert str(e.value) == "Failed to create file: file name contained an unexpected NUL byte"
    assert not os.path.exists(p)
    with pytest.raises(ValueError) as e:
        C.load_npy(p + "\0x")
    assert str(e.value) == "Failed to open file: file name contained an unexpected NUL byte"


def test_undecodable_file_names_from_listdir(tmp_path):
    name = os.fsdecode(b"caf\xe9.npy")
    C.save_npy(str(tmp_path / name), C.array([1.0]))
    assert os.listdir(tmp_path) == [name]
    assert C.load_npy(str(tmp_path / os.listdir(tmp_path)[0])).tolist() == [1.0]


def test_too_many_dimensions_refused_before_the_file_is_touched(tmp_path):
    p = tmp_path / "a.npy"
    p.write_bytes(b"keep")
    with pytest.raises(ValueError) as e:
        C.save_npy(str(p), C.zeros((1,) * 22000))
    assert str(e.value) == "array has too many dimensions for NPY format version 1.0"
    assert p.read_bytes() == b"keep"


def test_argument_errors(tmp_path):
    with pytest.raises(TypeError) as e:
        C.save_npy(5, C.zeros(1))
    assert e.value.__notes__ == ["while processing 'filename'"]
    with pytest.raises(TypeError) as e:
        C.save_npy(str(tmp_path / "a"), [1.0])
    assert str(e.value) == "'list' object is not an instance of 'ndarray'"
    assert e.value.__notes__ == ["while processing 'a'"]
    with pytest.raises(TypeError) as e:
        C.load_npy(b"a.npy")
    assert str(e.value) == "'bytes' object is not an instance of 'str'"
