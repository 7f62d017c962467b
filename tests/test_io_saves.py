"""How save_npy, savez_npz and save_text put a file in place: the new file
replaces the old one only when it was written completely; a failure at any
point leaves the old file byte for byte and no temporary file behind."""
import json
import os
import shutil
import subprocess
import sys

import pytest

import trevask._core as C

SAVE = {
    "npy": "C.save_npy(p, a)",
    "npz": "C.savez_npz(p, [a, a], ['a', 'b'])",
    "text": "C.save_text(p, a)",
}
# a few MiB of output, so that the writer flushes several times
BIG = "C.array([[i / 7.0 + j for j in range(300)] for i in range(1000)])"


def save(kind, p, a):
    exec(SAVE[kind], {"C": C, "p": str(p), "a": a})


def run_child(prog, *args, timeout=120):
    out = subprocess.run([sys.executable, "-c", prog, *map(str, args)], capture_output=True, text=True, timeout=timeout)
    assert out.returncode == 0, out.stderr
    return json.loads(out.stdout)


def old_file(tmp_path, kind):
    p = tmp_path / ("old." + kind)
    save(kind, p, C.array([[1.0, 2.0], [3.0, 4.0]]))
    return p, p.read_bytes()


@pytest.mark.parametrize("kind", sorted(SAVE))
def test_file_size_limit_at_every_stage(tmp_path, kind):
    # the limit falls inside the magic, the header, the first and later
    # flushes of the writer, the central directory and the last byte; at the
    # full size the save succeeds
    scratch = tmp_path / "scratch"
    scratch.mkdir()
    save(kind, scratch / "x", eval(BIG))
    size = (scratch / "x").stat().st_size
    shutil.rmtree(scratch)
    limits = [0, 1, 9, 10, 100, 128, 129, 2**20 - 1, 2**20, 2**20 + 1, size // 2, size - 200, size - 23, size - 1, size]
    p, old = old_file(tmp_path, kind)
    prog = (
        "import json, os, resource, signal, sys\n"
        "import trevask._core as C\n"
        "signal.signal(signal.SIGXFSZ, signal.SIG_IGN)\n"
        "p = sys.argv[1]\n"
        "a = %s\n"
        "old = open(p, 'rb').read()\n"
        "out = []\n"
        "for lim in json.loads(sys.argv[2]):\n"
        "    resource.setrlimit(resource.RLIMIT_FSIZE, (lim, resource.RLIM_INFINITY))\n"
        "    try:\n"
        "        %s\n"
        "        msg = None\n"
        "    except ValueError as e:\n"
        "        msg = str(e)\n"
        "    resource.setrlimit(resource.RLIMIT_FSIZE, (resource.RLIM_INFINITY, resource.RLIM_INFINITY))\n"
        "    out.append([lim, msg, open(p, 'rb').read() == old, sorted(os.listdir(os.path.dirname(p)))])\n"
        "print(json.dumps(out))\n" % (BIG, SAVE[kind])
    )
    got = run_child(prog, p, json.dumps(limits))
    for lim, msg, intact, listing in got[:-1]:
        assert msg is not None and msg.endswith("File too large (os error 27)"), lim
        assert intact and listing == [p.name], lim
    lim, msg, intact, listing = got[-1]
    assert msg is None and not intact and listing == [p.name]
    assert len(p.read_bytes()) == size


def test_bad_items_keep_the_old_archive(tmp_path):
    p, old = old_file(tmp_path, "npz")
    x = C.array([1.0, 2.0])
    cases = [
        ([1.0], ["a"], TypeError, "'float' object is not an instance of 'ndarray'"),
        ([x, x], ["a", "a.npy"], ValueError, "invalid Zip archive: Duplicate filename: a.npy"),
        ([x, x], ["a", 3], TypeError, "'int' object is not an instance of 'str'"),
        ([x, x], ["a", "\ud800"], UnicodeEncodeError, None),
        ([x, C.zeros((1,) * 22000)], ["a", "b"], ValueError, "array has too many dimensions for NPY format version 1.0"),
    ]
    for arrays, names, exc, msg in cases:
        with pytest.raises(exc) as e:
            C.savez_npz(str(p), arrays, names)
        assert msg is None or str(e.value) == msg
        assert p.read_bytes() == old and os.listdir(tmp_path) == [p.name], msg
        # with no file before, none after
        with pytest.raises(exc):
            C.savez_npz(str(tmp_path / "fresh.npz"), arrays, names)
        assert os.listdir(tmp_path) == [p.name], msg


@pytest.mark.parametrize("kind", sorted(SAVE))
def test_targets_that_cannot_be_created(tmp_path, kind):
    d = tmp_path / "dir"
    d.mkdir()
    (d / "inside").write_bytes(b"keep")
    for target, msg in [
        (d, "Failed to create file: Is a directory (os error 21)"),
        (str(d) + "/", "Failed to create file: Is a directory (os error 21)"),
        (tmp_path / "missing" / "x", "Failed to create file: No such file or directory (os error 2)"),
        (d / "inside" / "x", "Failed to create file: Not a directory (os error 20)"),
    ]:
        with pytest.raises(ValueError) as e:
            save(kind, target, C.zeros(3))
        assert str(e.value) == msg
    assert sorted(os.listdir(tmp_path)) == ["dir"] and os.listdir(d) == ["inside"]
    assert (d / "inside").read_bytes() == b"keep"


@pytest.mark.skipif(os.geteuid() == 0 and shutil.which("setpriv") is None, reason="root needs setpriv to drop its override")
@pytest.mark.parametrize("kind", sorted(SAVE))
def test_read_only_old_file_is_refused(tmp_path, kind):
    # A file that could not be truncated is not replaced either; a directory
    # that takes no new names still lets a writable file be rewritten in place.
    p, old = old_file(tmp_path, kind)
    os.chmod(p, 0o444)
    d = tmp_path / "locked"
    d.mkdir()
    q = d / "w"
    save(kind, q, C.zeros(1))
    os.chmod(d, 0o555)
    prog = (
        "import json, sys, trevask._core as C\n"
        "a = C.ones(4)\n"
        "out = []\n"
        "for p in sys.argv[1:]:\n"
        "    try:\n"
        "        %s\n"
        "        out.append(None)\n"
        "    except ValueError as e:\n"
        "        out.append(str(e))\n"
        "print(json.dumps(out))\n" % SAVE[kind]
    )
    cmd = [sys.executable, "-c", prog, str(p), str(q)]
    if os.geteuid() == 0:
        cmd = ["setpriv", "--bounding-set=-dac_override,-dac_read_search,-fowner"] + cmd
    try:
        out = subprocess.run(cmd, capture_output=True, text=True, timeout=60)
    finally:
        os.chmod(d, 0o755)
    assert json.loads(out.stdout) == ["Failed to create file: Permission denied (os error 13)", None], out.stderr
    assert p.read_bytes() == old
    new = tmp_path / "new"
    save(kind, new, C.ones(4))
    assert contents(q) == contents(new) and os.listdir(d) == ["w"]


@pytest.mark.parametrize("kind", sorted(SAVE))
def test_concurrent_reader_sees_old_or_new(tmp_path, kind):
    # another process loads the file over and over while it is saved again
    # and again, alternating two arrays of different sizes
    load = {"npy": "C.load_npy(p)", "npz": "C.load_npz(p)[1][1]", "text": "C.load_text(p)"}[kind]
    p = tmp_path / ("f." + kind)
    arrays = [C.full((2000, 10), 1.0), C.full((3000, 10), 2.0)]
    save(kind, p, arrays[0])
    stop = tmp_path / "stop"
    prog = (
        "import json, os, sys, trevask._core as C\n"
        "p, stop = sys.argv[1], sys.argv[2]\n"
        "seen, bad = 0, []\n"
        "print('ready', flush=True)\n"
        "while not os.path.exists(stop) or seen < 3:\n"
        "    try:\n"
        "        x = %s\n"
        "        key = [list(x.shape), x.sum().item()]\n"
        "        if key not in ([[2000, 10], 20000.0], [[3000, 10], 60000.0]):\n"
        "            bad.append(repr(key))\n"
        "    except Exception as e:\n"
        "        bad.append(repr(e))\n"
        "    seen += 1\n"
        "print(json.dumps([seen, bad[:5]]))\n" % load
    )
    child = subprocess.Popen([sys.executable, "-c", prog, str(p), str(stop)], stdout=subprocess.PIPE, text=True)
    try:
        assert child.stdout.readline() == "ready\n"
        for i in range(60):
            save(kind, p, arrays[(i + 1) % 2])
        stop.touch()
        out, _ = child.communicate(timeout=120)
    finally:
        if child.poll() is None:
            child.kill()
    seen, bad = json.loads(out)
    assert bad == [] and seen >= 3
    assert sorted(os.listdir(tmp_path)) == [p.name, "stop"]


def inode(p):
    return os.stat(p).st_ino


def contents(p):
    # a file's bytes, with an archive's modification times (2-second clock) blanked
    data = bytearray(p.read_bytes())
    if data[:4] == b"PK\x03\x04":
        for sig, at in ((b"PK\x03\x04", 10), (b"PK\x01\x02", 12)):
            i = data.find(sig)
            while i >= 0:
                data[i + at:i + at + 4] = bytes(4)
                i = data.find(sig, i + 4)
    return bytes(data)


@pytest.mark.parametrize("kind", sorted(SAVE))
def test_what_is_replaced_and_what_is_written_in_place(tmp_path, kind):
    ref = tmp_path / "ref"
    save(kind, ref, C.ones(5))
    want = contents(ref)

    # a regular file is replaced by a new one
    p, _ = old_file(tmp_path, kind)
    before = inode(p)
    save(kind, p, C.ones(5))
    assert contents(p) == want and inode(p) != before

    # a symbolic link is written through and stays a link
    real = tmp_path / "real"
    real.write_bytes(b"old")
    link = tmp_path / "link"
    link.symlink_to(real)
    before = inode(real)
    save(kind, link, C.ones(5))
    assert link.is_symlink() and contents(real) == want and inode(real) == before

    # a file with a second hard link is rewritten in place: both names show the new data
    h1, h2 = tmp_path / "h1", tmp_path / "h2"
    h1.write_bytes(b"old")
    os.link(h1, h2)
    save(kind, h1, C.ones(5))
    assert contents(h2) == want and inode(h1) == inode(h2)
    assert sorted(os.listdir(tmp_path)) == sorted(["ref", p.name, "real", "link", "h1", "h2"])


@pytest.mark.skipif(os.geteuid() != 0, reason="needs root to give a file away")
def test_owner_and_group(tmp_path):
    # a file of another owner is written in place; the replacement of one of
    # ours keeps its group
    p = tmp_path / "theirs.npy"
    p.write_bytes(b"old")
    os.chown(p, 4321, 4321)
    before = inode(p)
    C.save_npy(str(p), C.ones(5))
    st = os.stat(p)
    assert (st.st_ino, st.st_uid, st.st_gid) == (before, 4321, 4321) and len(p.read_bytes()) == 168
    q = tmp_path / "ours.npy"
    q.write_bytes(b"old")
    os.chown(q, 0, 4321)
    before = inode(q)
    C.save_npy(str(q), C.ones(5))
    st = os.stat(q)
    assert st.st_ino != before and (st.st_uid, st.st_gid) == (0, 4321) and len(q.read_bytes()) == 168


@pytest.mark.parametrize("kind", sorted(SAVE))
def test_fifo_is_written_through(tmp_path, kind):
    ref = tmp_path / "ref"
    save(kind, ref, C.ones(5))
    fifo = tmp_path / "pipe"
    os.mkfifo(fifo)
    got = tmp_path / "got"
    reader = subprocess.Popen(["sh", "-c", 'cat "$0" > "$1"', str(fifo), str(got)])
    try:
        save(kind, fifo, C.ones(5))
    finally:
        reader.wait(timeout=30)
    assert contents(got) == contents(ref)
    assert sorted(os.listdir(tmp_path)) == ["got", "pipe", "ref"]


@pytest.mark.parametrize("kind", sorted(SAVE))
@pytest.mark.parametrize("umask, existing, mode", [(0o027, None, 0o640), (0o077, None, 0o600), (0o022, 0o600, 0o600), (0o077, 0o664, 0o664)])
def test_modes(tmp_path, kind, umask, existing, mode):
    # a new file gets 0o666 before the umask; a replaced file keeps its mode
    p = tmp_path / "m"
    if existing is not None:
        p.write_bytes(b"old")
        os.chmod(p, existing)
    old = os.umask(umask)
    try:
        save(kind, p, C.ones(3))
    finally:
        os.umask(old)
    assert os.stat(p).st_mode & 0o777 == mode


# Two processes save different arrays to one name over and over while this
# one reads the file: whichever save wins, a reader sees one of the two
# complete files, never a truncated or half-written one, and so does the
# last reader. (Another save's rename can be caught between unlinking the old
# file and linking the new one; a target seen then is still a regular file.)
WRITER = (
    "import sys, trevask._core as C\n"
    "p, n, k = sys.argv[1], int(sys.argv[2]), int(sys.argv[3])\n"
    "a = C.full(n, float(n))\n"
    "print('ready', flush=True)\n"
    "sys.stdin.readline()\n"
    "for _ in range(k):\n"
    "    %s\n"
)


@pytest.mark.parametrize("kind, small, large", [("npy", 3000, 300), ("npz", 2000, 200), ("text", 3000, 300)])
def test_saves_racing_each_other(tmp_path, kind, small, large):
    sizes = {"npy": (8, 200_000), "npz": (8, 200_000), "text": (8, 5_000)}[kind]
    want = set()
    for n in sizes:
        ref = tmp_path / ("ref%d" % n)
        save(kind, ref, C.full(n, float(n)))
        want.add(contents(ref))
        ref.unlink()
    p = tmp_path / "target"
    save(kind, p, C.full(sizes[0], float(sizes[0])))
    writers = [subprocess.Popen([sys.executable, "-c", WRITER % SAVE[kind], str(p), str(n), str(k)],
                                stdin=subprocess.PIPE, stdout=subprocess.PIPE, text=True)
               for n, k in zip(sizes, (small, large))]
    seen = set()
    try:
        for w in writers:
            assert w.stdout.readline() == "ready\n"
        for w in writers:
            w.stdin.write("go\n")
            w.stdin.flush()
        while any(w.poll() is None for w in writers):
            seen.add(contents(p))
        for w in writers:
            assert w.wait(timeout=120) == 0
    finally:
        for w in writers:
            if w.poll() is None:
                w.kill()
                w.wait()
    assert seen and sorted(len(s) for s in seen if s not in want) == []
    assert contents(p) in want
    assert os.listdir(tmp_path) == ["target"]
