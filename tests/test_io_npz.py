import bz2
import datetime
import io
import lzma
import os
import shutil
import struct
import subprocess
import sys
import time
import zipfile
import zlib

import pytest

import trevask._core as C
from conftest import first_difference, same


def npy_bytes(tmp_path, a, name="img.npy"):
    p = tmp_path / name
    C.save_npy(str(p), a)
    return p.read_bytes()


def load(tmp_path, raw):
    p = tmp_path / "in.npz"
    p.write_bytes(raw)
    return C.load_npz(str(p))


def zip_members(members, comment=b"", zip64=False, base=0):
    """A zip image from (name bytes, method, data as stored, uncompressed bytes, flags) tuples.
    zip64: sizes and offsets in Zip64 extra fields, Zip64 end records; base: added to every
    recorded offset (the image's place in its file)."""
    out = bytearray()
    central = bytearray()
    for name, method, stored, plain, flags in members:
        crc = zlib.crc32(plain)
        off = len(out) + base
        out += struct.pack("<IHHHHHIIIHH", 0x04034B50, 20, flags, method, 0, 0x21, crc, len(stored), len(plain), len(name), 0)
        out += name + stored
        extra, sizes = b"", (len(stored), len(plain), off)
        if zip64:
            extra, sizes = struct.pack("<HHQQQ", 1, 24, len(plain), len(stored), off), (0xFFFFFFFF,) * 3
        central += struct.pack(
            "<IHHHHHHIIIHHHHHII", 0x02014B50, 0x031E, 20, flags, method, 0, 0x21, crc, sizes[0], sizes[1], len(name), len(extra), 0, 0, 0, 0, sizes[2]
        )
        central += name + extra
    n, cd_size, cd_off = len(members), len(central), len(out) + base
    if zip64:
        central += struct.pack("<IQHHIIQQQQ", 0x06064B50, 44, 45, 45, 0, 0, n, n, cd_size, cd_off)
        central += struct.pack("<IIQI", 0x07064B50, 0, cd_off + cd_size, 1)
        n, cd_size, cd_off = 0xFFFF, 0xFFFFFFFF, 0xFFFFFFFF
    end = struct.pack("<IHHHHIIH", 0x06054B50, 0, 0, n, n, cd_size, cd_off, len(comment))
    return bytes(out + central + end + comment)


def zstd_raw_frame(data):
    """A Zstandard frame made of raw blocks, with the content size."""
    out = bytearray(struct.pack("<I", 0xFD2FB528))
    out += bytes([0xE0])  # 8-byte content size, single segment
    out += struct.pack("<Q", len(data))
    chunks = [data[i : i + 100_000] for i in range(0, len(data), 100_000)] or [b""]
    for i, ch in enumerate(chunks):
        last = 1 if i == len(chunks) - 1 else 0
        hdr = (len(ch) << 3) | (0 << 1) | last
        out += struct.pack("<I", hdr)[:3] + ch
    return bytes(out)


def test_functions_exist():
    assert callable(C.savez_npz) and callable(C.load_npz)


def test_writer_layout(tmp_path):
    x = C.array([[1.0, 2.0, 3.0], [4.0, 5.0, 6.0]])
    y = C.array([7.0, -0.0])
    p = tmp_path / "a.npz"
    before = datetime.datetime.now(datetime.timezone.utc).replace(tzinfo=None, microsecond=0)
    assert C.savez_npz(str(p), [x, y], ["a", "b.npy"]) is None
    after = datetime.datetime.now(datetime.timezone.utc).replace(tzinfo=None)
    with zipfile.ZipFile(p) as z:
        infos = z.infolist()
        assert [i.filename for i in infos] == ["a.npy", "b.npy"]
        for i, arr in zip(infos, [x, y]):
            assert (i.compress_type, i.create_system, i.create_version, i.extract_version) == (0, 3, 10, 10)
            assert i.flag_bits == 0 and i.external_attr == 0x81A40000 and i.extra == b"" and i.comment == b""
            stamp = datetime.datetime(*i.date_time)
            assert before - datetime.timedelta(seconds=2) <= stamp <= after and stamp.second % 2 == 0
            assert z.read(i) == npy_bytes(tmp_path, arr)
        assert z.testzip() is None
    # the whole image, rebuilt with the file's own time fields
    raw = p.read_bytes()
    t, d = struct.unpack_from("<HH", raw, 10)
    local, central = b"", b""
    for name, arr in [(b"a.npy", x), (b"b.npy", y)]:
        img = npy_bytes(tmp_path, arr)
        crc = zlib.crc32(img)
        off = len(local)
        local += struct.pack("<IHHHHHIIIHH", 0x04034B50, 10, 0, 0, t, d, crc, len(img), len(img), len(name), 0) + name + img
        central += struct.pack(
            "<IHHHHHHIIIHHHHHII", 0x02014B50, 0x030A, 10, 0, 0, t, d, crc, len(img), len(img), len(name), 0, 0, 0, 0, 0x81A40000, off
        ) + name
    end = struct.pack("<IHHHHIIH", 0x06054B50, 0, 0, 2, 2, len(central), len(local), 0)
    assert raw == local + central + end
    got = C.load_npz(str(p))
    assert [n for n, _ in got] == ["a", "b"] and same(got[0][1], x, bits=True) and same(got[1][1], y, bits=True)


def test_non_ascii_name_and_shapes(tmp_path):
    p = tmp_path / "a.npz"
    arrays = [C.array(3.5), C.zeros((0, 4)), C.array([[1.0, 2.0], [3.0, 4.0]]).T]
    C.savez_npz(str(p), arrays, ["\u00fc", "e", "t"])
    with zipfile.ZipFile(p) as z:
        assert [i.flag_bits for i in z.infolist()] == [0x800, 0, 0]
        assert z.namelist()[0] == "\u00fc.npy"
    got = C.load_npz(str(p))
    assert [n for n, _ in got] == ["\u00fc", "e", "t"]
    assert all(same(g, a, bits=True) for (_, g), a in zip(got, arrays))


def test_empty_archive(tmp_path):
    p = tmp_path / "e.npz"
    C.savez_npz(str(p), [], [])
    assert p.read_bytes() == b"PK\x05\x06" + b"\0" * 18
    assert C.load_npz(str(p)) == []


@pytest.mark.parametrize(
    "names, stored, loaded",
    [
        (["c.NPY"], ["c.NPY.npy"], ["c.NPY"]),
        ([".npy"], [".npy"], [""]),
        ([""], [".npy"], [""]),
        (["a.npy", "a.npy.npy"], ["a.npy", "a.npy.npy"], ["a", "a"]),
    ],
)
def test_member_names(tmp_path, names, stored, loaded):
    p = tmp_path / "n.npz"
    C.savez_npz(str(p), [C.zeros(1)] * len(names), names)
    with zipfile.ZipFile(p) as z:
        assert z.namelist() == stored
    assert [n for n, _ in C.load_npz(str(p))] == loaded


def test_writer_errors(tmp_path):
    # each failure leaves the archive of the first call
    p = tmp_path / "w.npz"
    x = C.array([1.0, 2.0])
    C.savez_npz(str(p), [x], ["a"])
    with pytest.raises(ValueError) as e:
        C.savez_npz(str(p), [x, x], ["a", "a.npy"])
    assert str(e.value) == "invalid Zip archive: Duplicate filename: a.npy"
    got = C.load_npz(str(p))
    assert len(got) == 1 and got[0][0] == "a" and same(got[0][1], x, bits=True)

    with pytest.raises(TypeError) as e:
        C.savez_npz(str(p), [x, 5], ["a", "b"])
    assert str(e.value) == "'int' object is not an instance of 'ndarray'"
    assert not getattr(e.value, "__notes__", None)
    with zipfile.ZipFile(p) as z:
        assert z.namelist() == ["a.npy"]

    with pytest.raises(TypeError) as e:
        C.savez_npz(str(p), [x, x], ["a", 3])
    assert str(e.value) == "'int' object is not an instance of 'str'"
    assert [n for n, _ in C.load_npz(str(p))] == ["a"]

    with pytest.raises(UnicodeEncodeError):
        C.savez_npz(str(p), [x, x], ["a", "\ud800"])
    assert [n for n, _ in C.load_npz(str(p))] == ["a"]

    with pytest.raises(ValueError) as e:
        C.savez_npz(str(p), [x, C.zeros((1,) * 22000)], ["a", "b"])
    assert str(e.value) == "array has too many dimensions for NPY format version 1.0"
    assert [n for n, _ in C.load_npz(str(p))] == ["a"]

    q = tmp_path / "never.npz"
    for arrays, names, exc, msg in [
        ((x,), ["a"], TypeError, "'tuple' object is not an instance of 'list'"),
        ([x], ("a",), TypeError, "'tuple' object is not an instance of 'list'"),
        ([x], None, TypeError, "'None' is not an instance of 'list'"),
        ([x], ["a", "b"], ValueError, "arrays and names length mismatch"),
    ]:
        with pytest.raises(exc) as e:
            C.savez_npz(str(q), arrays, names)
        assert str(e.value) == msg and not getattr(e.value, "__notes__", None)
    assert not q.exists()

    with pytest.raises(TypeError) as e:
        C.savez_npz(5, [], [])
    assert e.value.__notes__ == ["while processing 'filename'"]
    with pytest.raises(ValueError) as e:
        C.savez_npz(str(tmp_path / "no" / "a.npz"), [], [])
    assert str(e.value) == "Failed to create file: No such file or directory (os error 2)"
    with pytest.raises(ValueError) as e:
        C.savez_npz(str(q) + "\0x", [], [])
    assert str(e.value) == "Failed to create file: file name contained an unexpected NUL byte"
    assert not q.exists()


def test_list_subclasses_accepted(tmp_path):
    class L(list):
        pass

    p = tmp_path / "s.npz"
    C.savez_npz(str(p), L([C.zeros(2)]), L(["z"]))
    assert [n for n, _ in C.load_npz(str(p))] == ["z"]


@pytest.mark.skipif(not os.path.exists("/dev/full"), reason="needs /dev/full")
@pytest.mark.parametrize("n, finishing_fails", [(3, False), (200_000, True)])
def test_write_failure_reports_first_error(capfd, n, finishing_fails):
    # The first byte that fails is the first member's local header; a small
    # archive fails only when it is finished, a large one while its member is
    # written and then once more while the archive is finished.
    with pytest.raises(ValueError) as e:
        C.savez_npz("/dev/full", [C.zeros(n)], ["a"])
    assert str(e.value) == "i/o error: No space left on device (os error 28)"
    assert ("savez_npz" in capfd.readouterr().err) == finishing_fails


# Two members of 512 elements: a.npy's local header is bytes 0-34, its image
# 35-4258, b.npy's local header 4259-4293, its image 4294-8517.
@pytest.mark.parametrize("limit, msg", [
    (10, "i/o error: File too large (os error 27)"),
    (200, "File too large (os error 27)"),
    (4258, "File too large (os error 27)"),
    (4259, "i/o error: File too large (os error 27)"),
    (4300, "File too large (os error 27)"),
    (8518, "i/o error: File too large (os error 27)"),
])
def test_write_failure_text_by_place(tmp_path, limit, msg):
    # A file error inside a member's image reads as the bare text; in a
    # header or the central directory as "i/o error: ...".
    p = tmp_path / "lim.npz"
    prog = (
        "import resource, signal, trevask._core as C\n"
        "signal.signal(signal.SIGXFSZ, signal.SIG_IGN)\n"
        "resource.setrlimit(resource.RLIMIT_FSIZE, (%d, resource.RLIM_INFINITY))\n"
        "try:\n"
        "    C.savez_npz(%r, [C.zeros(512), C.ones(512)], ['a', 'b'])\n"
        "except ValueError as e:\n"
        "    print(e)\n" % (limit, str(p)))
    out = subprocess.run([sys.executable, "-c", prog], capture_output=True, text=True, timeout=60)
    assert out.stdout == msg + "\n"
    assert os.listdir(tmp_path) == []  # nothing left of the failed save


def test_many_members_use_zip64_records(tmp_path):
    p = tmp_path / "many.npz"
    n = 65_537
    one = C.array(1.0)
    C.savez_npz(str(p), [one] * n, [str(i) for i in range(n)])
    with zipfile.ZipFile(p) as z:
        names = z.namelist()
        assert len(names) == n and names[-1] == "65536.npy"
    got = C.load_npz(str(p))
    assert len(got) == n and got[-1][0] == "65536"


def test_zipfile_methods_load(tmp_path):
    a = C.array([[1.5, -2.0, 3.25], [4.0, 1e300, -0.0]])
    img = npy_bytes(tmp_path, a)
    for method in (zipfile.ZIP_STORED, zipfile.ZIP_DEFLATED, zipfile.ZIP_BZIP2, zipfile.ZIP_LZMA):
        buf = io.BytesIO()
        with zipfile.ZipFile(buf, "w", method) as z:
            z.writestr("notes.txt", b"not an array")
            z.writestr("m.npy", img)
        got = load(tmp_path, buf.getvalue())
        assert [n for n, _ in got] == ["m"] and same(got[0][1], a, bits=True), method


def test_zip64_descriptors_and_comments(tmp_path):
    a = C.array([1.0, 2.0, 3.0])
    img = npy_bytes(tmp_path, a)
    buf = io.BytesIO()
    with zipfile.ZipFile(buf, "w", zipfile.ZIP_DEFLATED) as z:
        with z.open("z.npy", "w", force_zip64=True) as f:
            f.write(img)
        z.comment = b"PK\x05\x06 a comment that looks like a record" * 10
    assert same(load(tmp_path, buf.getvalue())[0][1], a, bits=True)

    class Stream(io.RawIOBase):  # not seekable: zipfile writes data descriptors
        def __init__(self):
            self.b = bytearray()

        def writable(self):
            return True

        def write(self, d):
            self.b += d
            return len(d)

    s = Stream()
    with zipfile.ZipFile(s, "w", zipfile.ZIP_DEFLATED) as z:
        z.writestr("d.npy", img)
        z.writestr("e.npy", img)
    raw = bytes(s.b)
    assert struct.unpack_from("<H", raw, 6)[0] & 8
    got = load(tmp_path, raw)
    assert [n for n, _ in got] == ["d", "e"] and same(got[1][1], a, bits=True)


def test_hand_wrapped_methods(tmp_path):
    a = C.array([[float(i) for i in range(100)]] * 3000)
    img = npy_bytes(tmp_path, a)
    lz = lzma.LZMACompressor(lzma.FORMAT_RAW, filters=[{"id": lzma.FILTER_LZMA1}])
    lzma_raw = lz.compress(img) + lz.flush()
    props = lzma._encode_filter_properties({"id": lzma.FILTER_LZMA1})
    members = [
        (b"s.npy", 0, img, img, 0),
        (b"x.npy", 95, lzma.compress(img, format=lzma.FORMAT_XZ), img, 0),
        (b"z.npy", 93, zstd_raw_frame(img[:50_000]) + zstd_raw_frame(img[50_000:]), img, 0),
        (b"b.npy", 12, bz2.compress(img), img, 0),
        (b"l.npy", 14, b"\x09\x14\x05\x00" + props + lzma_raw, img, 2),
    ]
    deflate = zlib.compressobj(9, zlib.DEFLATED, -15)
    members.append((b"d.npy", 8, deflate.compress(img) + deflate.flush(), img, 0))
    got = load(tmp_path, zip_members(members))
    assert [n for n, _ in got] == ["s", "x", "z", "b", "l", "d"]
    assert all(same(g, a, bits=True) for _, g in got)


@pytest.mark.skipif(shutil.which("zstd") is None, reason="needs the zstd tool")
def test_zstd_tool_frame(tmp_path):
    a = C.array([float(i % 7) for i in range(100_000)])
    img = npy_bytes(tmp_path, a)
    frame = subprocess.run(["zstd", "-q", "-c", "-19"], input=img, capture_output=True, check=True).stdout
    got = load(tmp_path, zip_members([(b"z.npy", 93, frame, img, 0)]))
    assert same(got[0][1], a, bits=True)


@pytest.mark.skipif(shutil.which("7zz") is None, reason="needs 7zz (Debian package 7zip)")
def test_deflate64_from_7zip(tmp_path):
    # periods of 40,000 and 60,000 bytes: distance codes 30 and 31 in dynamic blocks
    # (7-Zip never emits length code 285; the hand-built stream above covers it)
    rnd = os.urandom(60_000)
    block = C.bytes_to_floats(rnd[:40_000] * 20 + rnd * 10 + bytes(300_000) + os.urandom(8000))
    small = C.array([[1.0, 2.0], [3.0, 4.0]])
    src = tmp_path / "src"
    src.mkdir()
    for name, arr in [("long.npy", block), ("small.npy", small)]:
        (src / name).write_bytes(npy_bytes(tmp_path, arr))
    out = tmp_path / "d64.npz"
    subprocess.run(["7zz", "a", "-tzip", "-mm=Deflate64", "-mx=9", str(out), "long.npy", "small.npy"], cwd=src, check=True, capture_output=True)
    with zipfile.ZipFile(out) as z:
        assert {i.compress_type for i in z.infolist()} == {9}
    got = dict(C.load_npz(str(out)))
    assert same(got["long"], block, bits=True) and same(got["small"], small, bits=True)


class Bits:
    """An LSB-first bit stream, as deflate writes it."""

    def __init__(self):
        self.v, self.n = 0, 0

    def put(self, value, nbits):
        self.v |= value << self.n
        self.n += nbits

    def code(self, value, nbits):  # Huffman codes go most significant bit first
        self.put(int(format(value, "0%db" % nbits)[::-1], 2), nbits)

    def fixed_litlen(self, sym):
        if sym < 144:
            self.code(0x30 + sym, 8)
        elif sym < 256:
            self.code(0x190 + sym - 144, 9)
        elif sym < 280:
            self.code(sym - 256, 7)
        else:
            self.code(0xC0 + sym - 280, 8)

    def bytes(self):
        return self.v.to_bytes((self.n + 7) // 8, "little")


def test_deflate64_long_lengths_and_far_distances(tmp_path):
    # One fixed-code block: the NPY header and 256 literals, then matches using length
    # code 285 (3 + 16 extra bits) and distance codes 15, 31 (49153 + 14 bits) and 30.
    n_data = 256 + 60000 + 20000 + 12000
    out = bytearray(npy_bytes(tmp_path, C.zeros(n_data // 8))[:128]) + bytes(range(256))
    b = Bits()
    b.put(1, 1)
    b.put(1, 2)
    for ch in out:
        b.fixed_litlen(ch)
    for length, dcode, dextra, dbase, nextra in [(60000, 15, 63, 193, 6), (20000, 31, 1000, 49153, 14), (12000, 30, 77, 32769, 14)]:
        b.fixed_litlen(285)
        b.put(length - 3, 16)
        b.code(dcode, 5)
        b.put(dextra, nextra)
        dist = dbase + dextra
        for _ in range(length):
            out.append(out[-dist])
    b.fixed_litlen(256)
    plain = bytes(out)
    got = load(tmp_path, zip_members([(b"f.npy", 9, b.bytes(), plain, 0)]))
    assert got[0][0] == "f" and same(got[0][1], C.bytes_to_floats(plain[128:]), bits=True)
    # a distance reaching before the start of the output is corrupt
    b = Bits()
    b.put(1, 1)
    b.put(1, 2)
    b.fixed_litlen(65)
    b.fixed_litlen(257)
    b.code(1, 5)
    b.fixed_litlen(256)
    with pytest.raises(ValueError) as e:
        load(tmp_path, zip_members([(b"f.npy", 9, b.bytes(), b"AAAA", 0)]))
    assert str(e.value) == "invalid Zip archive: corrupt compressed data"


def test_reader_skips_and_errors(tmp_path):
    img = npy_bytes(tmp_path, C.array([1.0, 2.0, 3.0, 4.0]))
    ok = (b"m.npy", 0, img, img, 0)
    # members that are not NPY images are skipped silently
    for junk in (b"hello", b"\x93NUMPX" + img[6:], img[:40], b""):
        assert [n for n, _ in load(tmp_path, zip_members([(b"z.npy", 0, junk, junk, 0), ok]))] == ["m"]
    cases = [
        (b"not a zip at all" * 10, "invalid Zip archive: Could not find EOCD"),
        (b"", "invalid Zip archive: Could not find EOCD"),
        (zip_members([(b"x.txt", 0, b"abc", b"abc", 1), ok]), "unsupported Zip archive: Password required to decrypt file"),
        (zip_members([(b"x.txt", 6, b"abc", b"abc", 0)]), "compression method not supported: 6"),
        (zip_members([(b"x.txt", 99, b"abc", b"abc", 0)]), "compression method not supported: 99"),
        # PPMd with the parameter word "ab": restoration method 6, damaged data
        (zip_members([(b"x.npy", 98, b"abc", b"abc", 0)]), "invalid Zip archive: corrupt compressed data"),
        (zip_members([(b"m.npy", 0, img[:-1] + b"\x01", img, 0)]), "Invalid checksum"),
        (zip_members([(b"m.npy", 0, img[:-8], img[:-8], 0)]), "failed to fill whole buffer"),
        (zip_members([(b"m.npy", 8, zlib.compress(img)[2:-4] + b"", img[:100], 0)]), "Invalid checksum"),
        (zip_members([(b"m.npy", 8, b"\xff\xff\xff\xff" * 10, img, 0)]), "invalid Zip archive: corrupt compressed data"),
        (zip_members([(b"m.npy", 8, zlib.compress(img)[2:40], img, 0)]), "invalid Zip archive: corrupt compressed data"),
    ]
    broken = bytearray(zip_members([ok]))
    broken[0] = 0x51
    cases.append((bytes(broken), "invalid Zip archive: Invalid local file header"))
    over = "ShapeError/Overflow: arithmetic overflow"
    big = img.replace(b"(4,)", b"(4294967296, 4294967296)")[:128] + img[128:]
    cases.append((zip_members([(b"m.npy", 0, big, big, 0)]), over))
    for raw, msg in cases:
        with pytest.raises(ValueError) as e:
            load(tmp_path, raw)
        assert str(e.value) == msg, msg


def test_cp437_names(tmp_path):
    img = npy_bytes(tmp_path, C.zeros(1))
    names = bytes([0x81]) + b"-" + bytes(range(0x80, 0x100)) + b".npy"
    got = load(tmp_path, zip_members([(names, 0, img, img, 0), ("\u00fc".encode() + b".npy", 0, img, img, 0x800)]))
    assert got[0][0] == names[:-4].decode("cp437") and got[0][0][0] == "\u00fc"
    assert got[1][0] == "\u00fc"


# bytes in front that the offsets leave out; Zip64 end records
@pytest.mark.parametrize("prefix, zip64", [(b"", False), (b"#!/bin/sh\n", False), (b"#!/bin/sh\n", True)])
def test_truncations_never_crash(tmp_path, prefix, zip64):
    img = npy_bytes(tmp_path, C.array([[1.0, 2.0], [3.0, 4.0]]))
    if zip64:
        raw = zip_members([(b"a.npy", 0, img, img, 0), (b"b.npy", 8, zlib.compress(img)[2:-4], img, 0)], zip64=True)
    else:
        buf = io.BytesIO()
        with zipfile.ZipFile(buf, "w", zipfile.ZIP_DEFLATED) as z:
            z.writestr("a.npy", img)
            z.writestr("b.npy", img, compress_type=zipfile.ZIP_BZIP2)
            z.writestr("c.npy", img, compress_type=zipfile.ZIP_LZMA)
        raw = buf.getvalue()
    raw = prefix + raw
    assert len(load(tmp_path, raw)) == (2 if zip64 else 3)
    p = tmp_path / "t.npz"
    for cut in range(len(raw)):
        p.write_bytes(raw[:cut])
        try:
            C.load_npz(str(p))
        except ValueError:
            pass
    for i in range(len(raw)):
        p.write_bytes(raw[:i] + bytes([raw[i] ^ 0x5A]) + raw[i + 1 :])
        try:
            C.load_npz(str(p))
        except ValueError:
            pass


def test_open_errors(tmp_path):
    with pytest.raises(ValueError) as e:
        C.load_npz(str(tmp_path / "missing.npz"))
    assert str(e.value) == "Failed to open file: No such file or directory (os error 2)"
    # A directory opens, then fails as the archive is read.
    with pytest.raises(ValueError) as e:
        C.load_npz(str(tmp_path))
    assert str(e.value) == "i/o error: Is a directory (os error 21)"
    with pytest.raises(TypeError) as e:
        C.load_npz(None)
    assert e.value.__notes__ == ["while processing 'filename'"]


def test_member_of_4_gib_refused_before_it_is_written(tmp_path):
    # Under a file-size limit of 1 MiB any attempt to write the member would
    # fail with the limit's own error. The zeroed pages are never touched.
    p = tmp_path / "big.npz"
    prog = (
        "import resource, signal, trevask._core as C\n"
        "signal.signal(signal.SIGXFSZ, signal.SIG_IGN)\n"
        "resource.setrlimit(resource.RLIMIT_FSIZE, (2**20, resource.RLIM_INFINITY))\n"
        "try:\n"
        "    C.savez_npz(%r, [C.array(1.0), C.zeros(2**29)], ['x', 'y'])\n"
        "except ValueError as e:\n"
        "    print(e)\n" % str(p))
    out = subprocess.run([sys.executable, "-c", prog], capture_output=True, text=True, timeout=60)
    assert out.stdout == "Large file option has not been set\n", out.stderr
    assert os.listdir(tmp_path) == []


def test_npy_version_2_member(tmp_path):
    text = b"{'descr': '<f8', 'fortran_order': False, 'shape': (2,), }\n"
    img = b"\x93NUMPY\x02\x00" + struct.pack("<I", len(text)) + text + struct.pack("<2d", 1.5, -3.0)
    deflate = zlib.compressobj(6, zlib.DEFLATED, -15)
    packed = deflate.compress(img) + deflate.flush()
    got = load(tmp_path, zip_members([(b"v.npy", 0, img, img, 0), (b"w.npy", 8, packed, img, 0)]))
    assert [(n, g.tolist()) for n, g in got] == [("v", [1.5, -3.0]), ("w", [1.5, -3.0])]
    short = img[:20]  # ends inside the header: not an image
    assert load(tmp_path, zip_members([(b"s.npy", 0, short, short, 0)])) == []


# Decoders against the reader's output windows: they end after the first 10
# bytes of an image, at the end of its header (128 bytes here) and every
# 256 KiB after that. Element counts whose images end at, just before or just
# after those places, in members made by zipfile, 7-Zip and the zstd tool.
WINDOW_COUNTS = [0, 1, 2, 16, 17, *range(32760, 32800), 32900, *range(65534, 65540), 98304, 98305]
PACKERS = [
    ("zipfile", zipfile.ZIP_STORED),
    ("zipfile", zipfile.ZIP_DEFLATED),
    ("zipfile", zipfile.ZIP_BZIP2),
    ("zipfile", zipfile.ZIP_LZMA),
    ("7zz", "Deflate"),
    ("7zz", "Deflate64"),
    ("7zz", "BZip2"),
    ("7zz", "LZMA"),
    ("7zz", "XZ"),
    ("zstd", "--check"),
    ("zstd", "--no-check"),
]


def pack(tmp_path, packer, files, out="w.zip"):
    """An archive of the (name, bytes) files, made by the given packer."""
    tool, method = packer
    arc = tmp_path / out
    if tool == "zipfile":
        with zipfile.ZipFile(arc, "w", method) as z:
            for name, data in files:
                z.writestr(name, data)
    elif tool == "7zz":
        src = tmp_path / "src"
        shutil.rmtree(src, ignore_errors=True)
        src.mkdir()
        for name, data in files:
            (src / name).write_bytes(data)
        arc.unlink(missing_ok=True)
        subprocess.run(["7zz", "a", "-tzip", "-mm=" + method, str(arc)] + [n for n, _ in files], cwd=src, check=True, capture_output=True)
        with zipfile.ZipFile(arc) as z:
            # 7-Zip stores a member that its method would not shrink
            want = {"Deflate": 8, "Deflate64": 9, "BZip2": 12, "LZMA": 14, "XZ": 95}[method]
            assert want in {i.compress_type for i in z.infolist()} <= {0, want}
    else:
        frames = [subprocess.run(["zstd", "-q", "-c", method], input=data, capture_output=True, check=True).stdout for _, data in files]
        arc.write_bytes(zip_members([(name.encode(), 93, f, data, 0) for (name, data), f in zip(files, frames)]))
    return arc


def needs_tool(packer):
    tool = packer[0]
    return pytest.mark.skipif(tool != "zipfile" and shutil.which(tool) is None, reason="needs " + tool)


@pytest.mark.parametrize("packer", [pytest.param(p, marks=needs_tool(p), id="%s-%s" % p) for p in PACKERS])
def test_members_ending_at_output_windows(tmp_path, packer):
    arrays = {}
    for n in WINDOW_COUNTS:
        arrays["z%d" % n] = C.zeros(n)
    for n in (0, 1, 32768, 32769, 32777, 32790, 65537):
        arrays["o%d" % n] = C.ones(n)
    # a member whose compressed bytes span several reads of the source
    arrays["r"] = C.bytes_to_floats(os.urandom(800_000).translate(bytes(i & 15 for i in range(256))))
    files = [(name + ".npy", npy_bytes(tmp_path, a)) for name, a in arrays.items()]
    got = C.load_npz(str(pack(tmp_path, packer, files)))
    assert sorted(n for n, _ in got) == sorted(arrays)
    assert [n for n, g in got if first_difference(g, arrays[n], bits=True)] == []


@pytest.mark.parametrize("packer", [pytest.param(p, marks=needs_tool(p), id="%s-%s" % p) for p in PACKERS])
@pytest.mark.parametrize("have", [0, 1, 32767, 32768, 32777])
def test_member_data_shorter_than_its_shape(tmp_path, packer, have):
    # the header promises 40000 elements; the data ends after `have` of them
    # (a long padded header, so that 7-Zip compresses even the shortest image)
    text = b"{'descr': '<f8', 'fortran_order': False, 'shape': (40000,), }".ljust(2037) + b"\n"
    img = b"\x93NUMPY\x01\x00" + struct.pack("<H", len(text)) + text + bytes(8 * have)
    with pytest.raises(ValueError) as e:
        C.load_npz(str(pack(tmp_path, packer, [("s.npy", img)])))
    assert str(e.value) == "failed to fill whole buffer"


# Bytes in front of an archive (a stub, a script). Most such files leave them
# out of the recorded offsets; the "counted" kinds record offsets that count
# them. The longest prefix holds the records' signatures.
PREFIXES = [b"", b"P", b'#!/bin/sh\nexec python3 -m trevask "$0" "$@"\n', b"PK\x01\x02PK\x03\x04PK\x05\x06" * 256]
PREFIX_KINDS = [
    "savez_npz",
    "savez_npz, Zip64 records",
    "zipfile stored",
    "zipfile deflated",
    "zipfile, Zip64 entries",
    "Zip64 records",
    "7zz",
    "zipfile appended, counted",
    "Zip64 records, counted",
]


def archive_after(tmp_path, kind, arrays, prefix):
    """The bytes of a file holding `prefix`, then an archive of the arrays made as `kind` says."""
    if kind.startswith("savez_npz"):
        p = tmp_path / "s.npz"
        C.savez_npz(str(p), list(arrays.values()), list(arrays))
        return prefix + p.read_bytes()
    files = [(name + ".npy", npy_bytes(tmp_path, a)) for name, a in arrays.items()]
    if kind.startswith("zipfile"):
        p = tmp_path / "z.zip"
        p.write_bytes(prefix if "appended" in kind else b"")
        with zipfile.ZipFile(p, "a" if "appended" in kind else "w", zipfile.ZIP_STORED if "stored" in kind else zipfile.ZIP_DEFLATED) as z:
            for name, data in files:
                with z.open(name, "w", force_zip64="Zip64" in kind) as f:
                    f.write(data)
        raw = p.read_bytes()
        return raw if "appended" in kind else prefix + raw
    if kind == "7zz":
        return prefix + pack(tmp_path, ("7zz", "Deflate"), files).read_bytes()

    def deflated(data):
        d = zlib.compressobj(6, zlib.DEFLATED, -15)
        return d.compress(data) + d.flush()

    members = [(files[0][0].encode(), 0, files[0][1], files[0][1], 0)]
    members += [(name.encode(), 8, deflated(data), data, 0) for name, data in files[1:]]
    return prefix + zip_members(members, zip64=True, base=len(prefix) if "counted" in kind else 0)


@pytest.mark.parametrize("prefix", PREFIXES, ids=["none", "1 byte", "script", "3 KB"])
@pytest.mark.parametrize("kind", [pytest.param(k, marks=needs_tool(("7zz",)) if k == "7zz" else ()) for k in PREFIX_KINDS])
def test_bytes_before_the_archive(tmp_path, kind, prefix):
    if kind == "savez_npz, Zip64 records":
        one = C.array(1.0)
        arrays = {str(i): one for i in range(65_537)}
    else:
        arrays = {"a": C.array([[1.5, -2.0], [3.0, -0.0]]), "b": C.ones(3000), "c": C.zeros(0)}
    raw = archive_after(tmp_path, kind, arrays, prefix)
    assert raw.startswith(prefix)
    with zipfile.ZipFile(io.BytesIO(raw)) as z:  # as another reader sees the file
        assert z.namelist() == [n + ".npy" for n in arrays]
    got = load(tmp_path, raw)
    assert [n for n, _ in got] == list(arrays)
    assert [n for n, g in got if not same(g, arrays[n])] == []


def records_at(raw, comment=b""):
    """Where the end records of a file put what follows the members: the Zip64
    end record when a locator precedes the end record, else the directory."""
    end = len(raw) - len(comment) - 22
    if raw[end - 20 : end - 16] == b"PK\x06\x07":
        return struct.unpack_from("<Q", raw, end - 12)[0]
    return struct.unpack_from("<I", raw, end + 16)[0]


def archive_behind_a_like_one(tmp_path, kind):
    """The arrays, a stub archive of them under other names (the same
    sizes, so the same layout), and the archive of them behind it."""
    if kind == "savez_npz, Zip64 records":
        one = C.array(1.0)
        arrays = {str(i): one for i in range(65_537)}
        rename = str.maketrans("0123456789", "pqrstuvwxy")
    else:
        arrays = {"a": C.array([[1.5, -2.0], [3.0, -0.0]]), "b": C.ones(3000), "c": C.zeros(0)}
        rename = str.maketrans("abc", "pqr")
    stub = archive_after(tmp_path, kind, {n.translate(rename): a for n, a in arrays.items()}, b"")
    return arrays, stub, archive_after(tmp_path, kind, arrays, stub)


# A stub that is an archive of its own, laid out like the archive after it
# (other names, the same sizes): the records that the archive's offsets point
# at are the stub's, whole. The archive's members come back, not the stub's;
# an archive whose offsets count the stub is read at those offsets.
@pytest.mark.parametrize("kind", [pytest.param(k, marks=needs_tool(("7zz",)) if k == "7zz" else ()) for k in PREFIX_KINDS if "appended" not in k])
def test_archive_before_the_archive(tmp_path, kind):
    arrays, stub, raw = archive_behind_a_like_one(tmp_path, kind)
    assert records_at(raw) == records_at(stub) + (len(stub) if "counted" in kind else 0)
    with zipfile.ZipFile(io.BytesIO(raw)) as z:
        assert z.namelist() == [n + ".npy" for n in arrays]
    got = load(tmp_path, raw)
    assert [n for n, _ in got] == list(arrays)
    assert [n for n, g in got if not same(g, arrays[n])] == []


# A stub that is an archive with other members than the archive after it; the
# last member of the shorter one is padded (bytes after an image's elements
# are ignored) so that the archive's offsets point at the stub's records.
@pytest.mark.parametrize("zip64", [False, True], ids=["plain", "Zip64"])
@pytest.mark.parametrize(
    "stub_names, names, comment",
    [
        ("pqr", "a", b""),
        ("p", "abc", b""),
        ("pq", "a", b"a comment after each end record"),
        ("pq", "", b""),
        ("", "ab", b""),
        ("", "", b""),
    ],
)
def test_archive_before_an_archive_of_other_members(tmp_path, zip64, stub_names, names, comment):
    def image(name, pad):
        img = npy_bytes(tmp_path, C.array([float(ord(name))])) + bytes(pad)
        return (name.encode() + b".npy", 0, img, img, 0)

    def build(names, pad):
        return zip_members([image(n, pad if i == len(names) - 1 else 0) for i, n in enumerate(names)], comment, zip64)

    stub, archive = build(stub_names, 0), build(names, 0)
    if stub_names and names:
        ahead = records_at(archive, comment) - records_at(stub, comment)
        stub, archive = build(stub_names, max(ahead, 0)), build(names, max(-ahead, 0))
        assert records_at(archive, comment) == records_at(stub, comment)
    raw = stub + archive
    with zipfile.ZipFile(io.BytesIO(raw)) as z:
        assert z.namelist() == [n + ".npy" for n in names]
    assert [(n, g.tolist()) for n, g in load(tmp_path, raw)] == [(n, [float(ord(n))]) for n in names]


def test_bytes_before_a_damaged_archive(tmp_path):
    # Offsets are moved past bytes in front only when the whole archive reads
    # that way; otherwise the error of the recorded offsets stands.
    img = npy_bytes(tmp_path, C.array([1.0, 2.0]))
    members = [(b"a.npy", 0, img, img, 0), (b"b.npy", 0, img, img, 0)]
    script = b"#!/bin/sh\n"
    plain, wide = zip_members(members), zip_members(members, zip64=True)
    second = 35 + len(img)  # b.npy's local header; the directory follows at 2 * second

    def hit(raw, at):
        return raw[:at] + b"XXXX" + raw[at + 4 :]

    # the entries' offsets count the script, the directory's does not
    half = bytearray(zip_members(members, base=len(script)))
    struct.pack_into("<I", half, len(half) - 6, 2 * second)
    # the Zip64 locator counts the script, nothing else does
    located = bytearray(wide)
    struct.pack_into("<Q", located, len(located) - 34, 2 * second + 2 * 79 + len(script))
    junk = plain[:-22] + b"junk!" + plain[-22:]  # between the directory and the end record
    assert [n for n, _ in load(tmp_path, junk)] == ["a", "b"]

    central = "invalid Zip archive: Invalid central directory file header"
    zip64 = "invalid Zip archive: Invalid Zip64 end of central directory record"
    for raw, msg in [
        (script + hit(plain, 2 * second), central),  # the first directory entry
        (script + hit(plain, 2 * second + 51), central),  # the second one
        (script + hit(plain, second), central),  # b.npy's local header
        (script + bytes(half), central),
        (hit(junk, 2 * second), central),
        (script + hit(wide, len(wide) - 98), zip64),  # the Zip64 end record
        (script + hit(wide, 2 * second), zip64),
        (script + hit(wide, second), zip64),
        (script + bytes(located), central),
    ]:
        with pytest.raises(ValueError) as e:
            load(tmp_path, raw)
        assert str(e.value) == msg


# A damaged archive behind a stub archive laid out like it (other names, the
# same sizes): the offsets that the shifted reading cannot use land on the
# stub's records, which the stub's own end record follows. The archive fails
# as the same damage fails behind bytes that are no archive; the stub's
# members never come back. The damage: the first local header, and the disk
# number in the Zip64 end record (another reader ignores that one).
@pytest.mark.parametrize("kind", [pytest.param(k, marks=needs_tool(("7zz",)) if k == "7zz" else ()) for k in PREFIX_KINDS if "appended" not in k])
def test_damaged_archive_behind_an_archive(tmp_path, kind):
    arrays, stub, raw = archive_behind_a_like_one(tmp_path, kind)
    counted, zip64 = "counted" in kind, "Zip64 records" in kind
    assert records_at(raw) == records_at(stub) + (len(stub) if counted else 0)
    head = bytearray(raw)
    head[len(stub)] ^= 0x20
    with zipfile.ZipFile(io.BytesIO(head)) as z:
        assert z.testzip() == next(iter(arrays)) + ".npy"
    damaged = [(head, "invalid Zip archive: " + ("Invalid local file header" if counted else "Invalid Zip64 end of central directory record" if zip64 else "Invalid central directory file header"))]
    if zip64:
        disk = bytearray(raw)
        assert disk[len(raw) - 98 : len(raw) - 94] == b"PK\x06\x06"
        disk[len(raw) - 82] = 1  # the number of this disk
        msg = "unsupported Zip archive: Support for multi-disk files is not implemented" if counted else "invalid Zip archive: Invalid Zip64 end of central directory record"
        damaged.append((disk, msg))
    for bad, msg in damaged:
        for front in (stub, bytes(len(stub))):
            with pytest.raises(ValueError) as e:
                load(tmp_path, front + bad[len(stub) :])
            assert str(e.value) == msg


# An end record cut short leaves an earlier end record as the last complete
# one: a stub archive's, or that of a stored member that is itself a zip.
# The records after it are what is left of the archive, so the file has no
# end record, whatever the cut, as long as a record's signature is left after
# the earlier end record; with fewer bytes after it, the file is the earlier
# archive with bytes after its end record.
@pytest.mark.parametrize("zip64", [False, True], ids=["plain", "Zip64"])
@pytest.mark.parametrize("inside", ["stub", "stored member"])
def test_end_record_cut_short(tmp_path, inside, zip64):
    img = npy_bytes(tmp_path, C.array([1.0, 2.0]))
    inner = zip_members([(b"p.npy", 0, img, img, 0)], zip64=zip64)
    if inside == "stub":
        raw = inner + zip_members([(b"a.npy", 0, img, img, 0)], zip64=zip64)
    else:
        raw = zip_members([(b"a.npy", 0, img, img, 0), (b"inner.zip", 0, inner, inner, 0)], zip64=zip64)
    inner_end = raw.index(inner) + len(inner)
    assert [n for n, _ in load(tmp_path, raw)] == ["a"]
    with pytest.raises(zipfile.BadZipFile):
        zipfile.ZipFile(io.BytesIO(raw[:-1]))
    p = tmp_path / "cut.npz"
    for size in range(inner_end + 4, len(raw)):
        p.write_bytes(raw[:size])
        with pytest.raises(ValueError) as e:
            C.load_npz(str(p))
        assert str(e.value) == "invalid Zip archive: Could not find EOCD", size
    assert [n for n, _ in load(tmp_path, raw[: inner_end + 3])] == ["p"]
