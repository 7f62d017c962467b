"""load_npz on members compressed with PPMd (zip method 98, variant I revision 1).

Archives come from 7-Zip's zip writer (7zz, Debian package 7zip), made at test
time; fixtures/ppmd_small.npz (made by fixtures/make_ppmd_small.py) keeps the
basic path and the damaged-input checks running where 7zz is absent."""
import json
import math
import os
import pathlib
import random
import shutil
import struct
import subprocess
import sys
import zipfile

import pytest

import trevask._core as C
from conftest import first_difference, same

FIXTURE = pathlib.Path(__file__).parent / "fixtures" / "ppmd_small.npz"
CORRUPT = "invalid Zip archive: corrupt compressed data"
FREEZE = "unsupported Zip archive: PPMd restoration method 2 (freeze)"
needs_7zz = pytest.mark.skipif(shutil.which("7zz") is None, reason="needs 7zz (Debian package 7zip)")


def fixture_array():
    return C.array([[i * 0.25 - 1.0 for i in range(6 * r, 6 * r + 6)] for r in range(4)])


def first_member(raw):
    """(name, method, crc, member data, uncompressed size) of the first local header."""
    sig, _, flags, method, _, _, crc, csize, usize, nl, xl = struct.unpack("<IHHHHHIIIHH", raw[:30])
    assert sig == 0x04034B50 and not flags & 8
    return raw[30 : 30 + nl], method, crc, raw[30 + nl + xl : 30 + nl + xl + csize], usize


def zip_of(members):
    """A zip image from (name, method, member data, uncompressed size, crc) tuples."""
    out, central = bytearray(), bytearray()
    for name, method, data, usize, crc in members:
        off = len(out)
        out += struct.pack("<IHHHHHIIIHH", 0x04034B50, 63, 0, method, 0, 0x21, crc, len(data), usize, len(name), 0) + name + data
        central += struct.pack("<IHHHHHHIIIHHHHHII", 0x02014B50, 0x033F, 63, 0, method, 0, 0x21, crc, len(data), usize, len(name), 0, 0, 0, 0, 0, off)
        central += name
    return bytes(out + central + struct.pack("<IHHHHIIH", 0x06054B50, 0, 0, len(members), len(members), len(central), len(out), 0))


def fixture_with(data=None, usize=None, word=None):
    """The committed fixture rewrapped with other member data, declared size or parameter word."""
    name, method, crc, orig, size = first_member(FIXTURE.read_bytes())
    data = orig if data is None else data
    if word is not None:
        data = struct.pack("<H", word) + data[2:]
    return zip_of([(name, method, data, size if usize is None else usize, crc)])


def load(tmp_path, raw):
    p = tmp_path / "in.npz"
    p.write_bytes(raw)
    return C.load_npz(str(p))


def npy_image(tmp_path, a):
    p = tmp_path / "img.npy"
    C.save_npy(str(p), a)
    return p.read_bytes()


def seven_zip(tmp_path, files, *opts, name="a.zip"):
    """An archive made by 7zz from {name: bytes}, members compressed with PPMd and the options."""
    src = tmp_path / "src"
    src.mkdir(exist_ok=True)
    for n, data in files.items():
        (src / n).write_bytes(data)
    out = tmp_path / name
    subprocess.run(["7zz", "a", "-tzip", "-mm=PPMd", *opts, str(out), *files], cwd=src, check=True, capture_output=True)
    return out


def parameter_words(path):
    """{member name: (method, parameter word or None)}"""
    raw = path.read_bytes()
    out = {}
    with zipfile.ZipFile(path) as z:
        for info in z.infolist():
            nl, xl = struct.unpack("<HH", raw[info.header_offset + 26 : info.header_offset + 30])
            at = info.header_offset + 30 + nl + xl
            out[info.filename] = (info.compress_type, struct.unpack("<H", raw[at : at + 2])[0] if info.compress_type == 98 else None)
    return out


def text_like(n, seed):
    """n bytes of words, numbers and line breaks."""
    rnd = random.Random(seed)
    words = ["".join(rnd.choice("etaoinshrdlucmfwyp") for _ in range(rnd.randint(1, 9))) for _ in range(2000)]
    parts, size = [], 0
    while size < n:
        w = rnd.choice(words) if rnd.random() < 0.9 else str(rnd.randint(0, 10**6))
        parts.append(w + ("\n" if rnd.random() < 0.1 else " "))
        size += len(parts[-1])
    return "".join(parts).encode()[:n]


def random_doubles(n, seed):
    rnd = random.Random(seed)
    return struct.pack("<%dd" % n, *[rnd.random() for _ in range(n)])


# --- the committed fixture (always runs) ---------------------------------------------


def test_fixture_member_loads():
    words = parameter_words(FIXTURE)
    assert words == {"m.npy": (98, 0x0005)}  # order 6, 1 MiB, restart
    got = C.load_npz(str(FIXTURE))
    assert [n for n, _ in got] == ["m"] and same(got[0][1], fixture_array())


def outcome(tmp_path, raw):
    """"ok" when the archive loads as the fixture's one member, else the error text."""
    try:
        got = load(tmp_path, raw)
    except ValueError as e:
        return str(e)
    return "ok" if [n for n, _ in got] == ["m"] and first_difference(got[0][1], fixture_array()) is None else "WRONG"


@pytest.mark.parametrize(
    "word, want",
    [
        # orders below 2 and restoration methods above 2 are never written:
        # damaged data; method 2 ("freeze") is one this decoder lacks
        (0x0000, CORRUPT),  # order 1
        (0x0FF0, CORRUPT),  # order 1, 256 MiB
        (0x2005, FREEZE),  # restoration method 2 ("freeze")
        (0x3005, CORRUPT),  # restoration method 3
        (0xF005, CORRUPT),  # restoration method 15
        # the model never runs out of memory here: neither the heap size (256
        # MiB, its pages left untouched) nor the restoration method matters
        (0x0FF5, "ok"),
        (0x1005, "ok"),
        (0x100F, "error"),  # order 16: another model, so other data
    ],
)
def test_parameter_word(tmp_path, word, want):
    got = outcome(tmp_path, fixture_with(word=word))
    if want == "error":
        assert got in (CORRUPT, "Invalid checksum")
    else:
        assert got == want


def test_short_members_and_declared_sizes(tmp_path):
    _, _, _, data, usize = first_member(FIXTURE.read_bytes())
    cases = [
        (data[:0], usize, CORRUPT),  # no parameter word
        (data[:1], usize, CORRUPT),
        (data[:5], 0, CORRUPT),  # a word but no range coder start
        (data, usize + 1, CORRUPT),  # the end marker comes before the declared size
        (data, usize - 1, "Invalid checksum"),  # decoding stops at the declared size
        # beyond what len(data) bytes can hold: refused before any decoding
        (data, 2837 * (len(data) - 6) + 6029, CORRUPT),
        (struct.pack("<H", 0x0FF5) + data[2:], 0xFFFFFFFF, CORRUPT),
    ]
    name, method, crc, _, _ = first_member(FIXTURE.read_bytes())
    for d, size, msg in cases:
        with pytest.raises(ValueError) as e:
            load(tmp_path, zip_of([(name, method, d, size, crc)]))
        assert str(e.value) == msg, (len(d), size)
    # the end marker and the coder's last bytes are never needed
    assert same(load(tmp_path, fixture_with(data=data[:-1]))[0][1], fixture_array())


_DAMAGE = r"""
import json, pathlib, sys
sys.path.insert(0, sys.argv[1])
import test_io_npz_ppmd as T
tmp = pathlib.Path(sys.argv[2])
name, method, crc, data, usize = T.first_member(T.FIXTURE.read_bytes())
out = {"cut": [], "flip": [], "file": []}
for n in range(len(data)):
    out["cut"].append(T.outcome(tmp, T.zip_of([(name, method, data[:n], usize, crc)])))
for i in range(2, len(data)):
    for bit in (0x01, 0x80):
        d = data[:i] + bytes([data[i] ^ bit]) + data[i + 1 :]
        out["flip"].append(T.outcome(tmp, T.zip_of([(name, method, d, usize, crc)])))
raw = T.FIXTURE.read_bytes()
for n in range(len(raw)):
    out["file"].append(T.outcome(tmp, raw[:n]))
print(json.dumps(out))
"""


def test_damaged_fixture_never_crashes(tmp_path):
    # Every cut of the member data, two bit flips of every byte after the
    # parameter word, every truncation of the archive file, in a child process.
    # Only the coder's last bytes may go unread (the decoder stops at the
    # declared size, before the end marker).
    r = subprocess.run(
        [sys.executable, "-c", _DAMAGE, str(pathlib.Path(__file__).parent), str(tmp_path)],
        capture_output=True,
        text=True,
        timeout=300,
    )
    assert r.returncode == 0, r.stderr[-3000:]
    out = json.loads(r.stdout)
    cut = out["cut"]
    assert set(cut[:-4]) == {CORRUPT} and set(cut[-4:]) <= {CORRUPT, "ok"}
    assert set(out["flip"]) <= {CORRUPT, "Invalid checksum", "ok"} and CORRUPT in out["flip"]
    assert "WRONG" not in out["file"] and all(o.startswith("invalid Zip archive: ") for o in out["file"])


@pytest.mark.skipif(
    "asan" in os.environ.get("LD_PRELOAD", "") or not sys.platform.startswith("linux"),
    reason="needs an address-space limit (not under AddressSanitizer)",
)
def test_heap_allocation_failure_is_memory_error(tmp_path):
    raw = fixture_with(word=0x0FF5)  # 256 MiB of model memory
    (tmp_path / "big.npz").write_bytes(raw)
    prog = (
        "import re, resource, sys\n"
        "import trevask._core as C\n"
        "vm = int(re.search(r'VmSize:\\s+(\\d+)', open('/proc/self/status').read()).group(1)) * 1024\n"
        "resource.setrlimit(resource.RLIMIT_AS, (vm + (96 << 20), resource.RLIM_INFINITY))\n"
        "try:\n"
        "    C.load_npz(sys.argv[1])\n"
        "except MemoryError:\n"
        "    print('MemoryError')\n"
        "resource.setrlimit(resource.RLIMIT_AS, (resource.RLIM_INFINITY, resource.RLIM_INFINITY))\n"
    )
    r = subprocess.run([sys.executable, "-c", prog, str(tmp_path / "big.npz")], capture_output=True, text=True, timeout=60)
    assert r.stdout.strip() == "MemoryError", r.stderr[-2000:]


# --- archives made by 7zz --------------------------------------------------------------


@pytest.fixture(scope="module")
def mixed_image(tmp_path_factory):
    """An NPY image of text-like bytes, a smooth series and a zero run."""
    smooth = struct.pack("<3000d", *[math.sin(i * 0.01) * 100 for i in range(3000)])
    return npy_image(tmp_path_factory.mktemp("img"), C.bytes_to_floats(text_like(40_000, 1) + smooth + bytes(8000)))


@needs_7zz
@pytest.mark.parametrize("order", range(2, 17))
def test_every_order(tmp_path, mixed_image, order):
    arch = seven_zip(tmp_path, {"m.npy": mixed_image}, "-mo=%d" % order, "-mmem=1m")
    assert parameter_words(arch)["m.npy"] == (98, order - 1)
    got = C.load_npz(str(arch))
    assert [n for n, _ in got] == ["m"] and npy_image(tmp_path, got[0][1]) == mixed_image


@pytest.fixture(scope="module")
def big_inputs(tmp_path_factory):
    d = tmp_path_factory.mktemp("big")
    return {
        "text": npy_image(d, C.bytes_to_floats(text_like(2_000_000, 2))),
        "doubles": npy_image(d, C.bytes_to_floats(random_doubles(125_000, 3))),
    }


@needs_7zz
@pytest.mark.parametrize("kind", ["text", "doubles"])
@pytest.mark.parametrize("method", [0, 1])
def test_model_memory_runs_out(tmp_path, big_inputs, kind, method):
    # 1 MiB of model memory holds a 131,128-byte text area: the model is
    # restarted (0) or cut off (1) many times over
    img = big_inputs[kind]
    arch = seven_zip(tmp_path, {"m.npy": img}, "-mo=%d" % (6 if kind == "text" else 4), "-mmem=1m", "-ma=%d" % method)
    assert parameter_words(arch)["m.npy"][1] >> 4 == (method << 8)
    got = C.load_npz(str(arch))
    assert npy_image(tmp_path, got[0][1]) == img


@needs_7zz
def test_long_zero_run(tmp_path):
    # 4 MB of zeros then one other value: binary contexts and run lengths
    a = C.zeros(500_001)
    a[500_000] = 2.5
    img = npy_image(tmp_path, a)
    arch = seven_zip(tmp_path, {"z.npy": img}, "-mo=16")
    assert parameter_words(arch)["z.npy"][0] == 98 and arch.stat().st_size < 10_000
    got = C.load_npz(str(arch))
    assert npy_image(tmp_path, got[0][1]) == img


@needs_7zz
def test_mixed_methods_in_directory_order(tmp_path):
    x, y, z = C.array([[1.0, 2.0], [3.0, 4.0]]), C.array([float(i) for i in range(1000)]), C.array([0.5] * 300)
    arch = tmp_path / "a.zip"
    src = tmp_path / "src"
    src.mkdir()
    (src / "x.npy").write_bytes(npy_image(tmp_path, x))
    (src / "y.npy").write_bytes(npy_image(tmp_path, y))
    (src / "z.npy").write_bytes(npy_image(tmp_path, z))
    (src / "notes.txt").write_bytes(b"measured on the second run, see the log\n" * 20)
    run = lambda *a: subprocess.run(["7zz", "a", "-tzip", *a], cwd=src, check=True, capture_output=True)
    run("-mm=Deflate", str(arch), "x.npy")
    run("-mm=PPMd", str(arch), "notes.txt", "y.npy")
    run("-mm=Deflate", str(arch), "z.npy")
    words = parameter_words(arch)
    assert {n: m for n, (m, _) in words.items()} == {"x.npy": 8, "notes.txt": 98, "y.npy": 98, "z.npy": 8}
    # notes.txt gets an order-1 parameter word: decoding it would fail
    raw = bytearray(arch.read_bytes())
    with zipfile.ZipFile(arch) as zf:
        order = [i.filename for i in zf.infolist()]
        info = zf.getinfo("notes.txt")
    nl, xl = struct.unpack("<HH", raw[info.header_offset + 26 : info.header_offset + 30])
    raw[info.header_offset + 30 + nl + xl] &= 0xF0
    got = load(tmp_path, bytes(raw))
    want = {"x": x, "y": y, "z": z}
    assert [n for n, _ in got] == [n[:-4] for n in order if n.endswith(".npy")]
    assert all(same(a, want[n]) for n, a in got)


@needs_7zz
def test_empty_and_0d_arrays(tmp_path):
    arrays = {"s.npy": C.array(7.25), "e.npy": C.zeros(0)}
    arch = seven_zip(tmp_path, {n: npy_image(tmp_path, a) for n, a in arrays.items()})
    assert {n: m for n, (m, _) in parameter_words(arch).items()} == {"s.npy": 98, "e.npy": 98}
    got = dict(C.load_npz(str(arch)))
    assert got["s"].shape == () and same(got["s"], arrays["s.npy"])
    assert got["e"].shape == (0,)


@needs_7zz
def test_damaged_7zip_member(tmp_path, mixed_image):
    # cut-off member with a small model: a flip late in the stream or a cut
    # gives one of the two errors, never a crash or a wrong array
    arch = seven_zip(tmp_path, {"m.npy": mixed_image}, "-mo=8", "-mmem=1m", "-ma=1")
    name, method, crc, data, usize = first_member(arch.read_bytes())
    rnd = random.Random(4)
    for i in [2, 3, 6, 100] + [rnd.randrange(2, len(data) - 4) for _ in range(6)]:
        d = data[:i] + bytes([data[i] ^ 0x10]) + data[i + 1 :]
        with pytest.raises(ValueError) as e:
            load(tmp_path, zip_of([(name, method, d, usize, crc)]))
        assert str(e.value) in (CORRUPT, "Invalid checksum"), i
    for n in (len(data) // 2, len(data) - 8):
        with pytest.raises(ValueError) as e:
            load(tmp_path, zip_of([(name, method, data[:n], usize, crc)]))
        assert str(e.value) == CORRUPT
    assert npy_image(tmp_path, load(tmp_path, zip_of([(name, method, data, usize, crc)]))[0][1]) == mixed_image
