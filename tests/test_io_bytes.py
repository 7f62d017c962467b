import struct

import pytest

import trevask._core as C


@pytest.mark.parametrize("n, count, m", [(0, None, 0), (7, None, 0), (17, None, 2), (24, 2, 2), (24, 5, 3), (24, 0, 0), (24, -1, 3), (24, -(2**63), 3)])
def test_counts(n, count, m):
    raw = bytes(range(n))
    b = C.bytes_to_floats(raw) if count is None else C.bytes_to_floats(raw, count=count)
    assert b.shape == (m,)
    assert b.tolist() == [struct.unpack_from("<d", raw, 8 * k)[0] for k in range(m)]


def test_values_and_bit_patterns():
    assert C.bytes_to_floats(b"\0\0\0\0\0\0\xf0\x3f").tolist() == [1.0]
    raw = struct.pack("<Q", 0x7FF8000000000123) + struct.pack("<Q", 0xFFF0000000000001)
    b = C.bytes_to_floats(raw)
    assert b"".join(struct.pack("<d", v) for v in b.tolist()) == raw

    class B(bytes):
        pass

    assert C.bytes_to_floats(B(b"\0" * 9)).tolist() == [0.0]


@pytest.mark.parametrize("obj, name", [(bytearray(8), "bytearray"), (memoryview(b"\0" * 8), "memoryview"), ("abc", "str"), (5, "int")])
def test_bytes_type_errors(obj, name):
    with pytest.raises(TypeError) as e:
        C.bytes_to_floats(obj)
    assert str(e.value) == f"'{name}' object is not an instance of 'bytes'"
    assert e.value.__notes__ == ["while processing 'bytes'"]


def test_count_errors():
    with pytest.raises(TypeError) as e:
        C.bytes_to_floats(b"", None)
    assert e.value.__notes__ == ["while processing 'count'"]
    with pytest.raises(OverflowError) as e:
        C.bytes_to_floats(b"", 2**63)
    assert e.value.__notes__ == ["while processing 'count'"]
    with pytest.raises(TypeError):
        C.bytes_to_floats(b"", 1.0)
