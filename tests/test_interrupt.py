"""Ctrl-C ends long calls.

Every call of the tables below runs for a second or more when nothing stops
it. A SIGINT from another process a moment after it began must end it from
inside with KeyboardInterrupt, with no result, its arguments as they were,
and the module still working (`interrupted`, conftest.py: a call that
notices the signal only once it has ended counts as finished). The sizes
keep each child's input to a few hundred megabytes. A SIGINT that comes
after a call's last look for signals, while it makes its result, is sent at
a set point instead (`LAST_LOOK`)."""
import textwrap
import zipfile

import pytest

from conftest import interrupted, run_python

DONE = ("interrupted\n[0.5, 1.0, 0.0]\n", 0)
DELAY = 0.25

N = 6 * 10**7
BIG = f"a = c.random.rand({N})"
MID = "a = c.random.rand(2 * 10**7)"
GEN = f"a = c.random.rand({N}); g = c.random.Generator(1)"


# Calls on the calling thread, holding the interpreter lock.
@pytest.mark.parametrize(
    "setup, call",
    [
        pytest.param(BIG, "c.sort(a)", id="sort"),
        pytest.param(BIG, "c.argsort(a)", id="argsort"),
        pytest.param(BIG, "a.sort()", id="ndarray.sort"),
        pytest.param(BIG, "a.argsort()", id="ndarray.argsort"),
        pytest.param(BIG, "c.sort_complex(a)", id="sort_complex"),
        pytest.param(MID, "c.lexsort([a, a])", id="lexsort"),
        pytest.param(f"{MID}; kth = [k * 10**6 for k in range(8)]", "c.partition(a, kth)", id="partition"),
        # ties: each selection round sets aside one value
        pytest.param("z = c.zeros(2 * 10**5)", "c.argpartition(z, [-1])", id="argpartition"),
        pytest.param(BIG, "c.unique(a)", id="unique"),
        pytest.param(MID, "c.unique_full(a, True, True, True)", id="unique_full"),
        # the edges sorted, then 10**7 searches of them
        pytest.param("a = c.random.rand(10**7)", "c.digitize(a, a)", id="digitize"),
        pytest.param(BIG, "c.median(a)", id="median"),
        # half a million products per observation
        pytest.param(f"{MID}; m = a.reshape((1000, 2 * 10**4))", "c.cov(m)", id="cov"),
        pytest.param(f"{MID}; m = a.reshape((1000, 2 * 10**4))", "c.corrcoef_zq(m)", id="corrcoef_zq"),
        pytest.param("p = c.random.rand(10**4); x = c.random.rand(10**6)", "c.polyval_zq(p, x)", id="polyval_zq"),
        pytest.param("p = c.random.rand(2 * 10**5)", "c.polymul(p, p)", id="polymul"),
        pytest.param("p = c.random.rand(300)", "c.polyroots_zq(p)", id="polyroots_zq"),
        # our own product of matrices (not BLAS): 6.4 * 10**10 multiply-adds
        pytest.param("m = c.random.rand(16 * 10**6).reshape((4000, 4000))", "c.linalg.inner(m, m)",
                     id="linalg.inner"),
        pytest.param(BIG, "a.tolist()", id="tolist"),
        pytest.param(BIG, "c.nonzero(a)", id="nonzero"),
        # list.extend drives the iterator in C, as list(a) does
        pytest.param(MID, "[].extend(a)", id="iteration"),
        pytest.param("rows = [[0.5] * 1000] * 10**5", "c.array(rows)", id="array"),
        pytest.param(BIG, "repr(a)", id="repr"),
        pytest.param(f"{BIG}; m = a.reshape((6 * 10**4, 1000))", "format(m)", id="str of two axes"),
        pytest.param(BIG, "c._format_float_repr(a)", id="_format_float_repr"),
        pytest.param(GEN, "g.permutation(a)", id="Generator.permutation"),
        pytest.param(GEN, f"g.permutation({N})", id="Generator.permutation of a count"),
        pytest.param(GEN, f"g.choice(a, {N})", id="Generator.choice"),
        pytest.param(GEN, "g.choice(a, 10, False)", id="Generator.choice without replacement"),
        pytest.param(GEN, f"g.poisson(3.0, {N})", id="Generator.poisson"),
        pytest.param(GEN, "g.binomial(100, 0.3, 4 * 10**7)", id="Generator.binomial"),
    ],
)
def test_long_call_ends_at_ctrl_c(setup, call):
    assert interrupted(call, setup, delay=DELAY) == DONE


# Work on the pool (two threads, so that workers hold pieces of it too) and,
# for the transforms and the draws, without the interpreter lock.
@pytest.mark.parametrize(
    "setup, call",
    [
        pytest.param(f"{BIG}; m = a.reshape((8, {N // 8}))", "c.sort(m)", id="sort of lanes"),
        pytest.param(f"{BIG}; m = a.reshape(({N // 8}, 8))", "c.argsort(m, 0)", id="argsort of strided lanes"),
        pytest.param("a = c.random.rand(2**26)", "c.py_fft_ndarray(a)", id="py_fft_ndarray"),
        pytest.param("a = c.random.rand(2**26)", "c.py_ifft_ndarray(a)", id="py_ifft_ndarray"),
        pytest.param("a = c.random.rand(2**26)", "c.py_irfft_ndarray(a, None)", id="py_irfft_ndarray"),
        pytest.param("g = c.random.Generator(1)", f"g.gamma(0.5, 1.0, {N})", id="Generator.gamma"),
        # a stack: one matrix product of 8 * 10**9 multiply-adds a piece
        pytest.param("s = c.random.rand(32 * 10**6).reshape((8, 2000, 2000)); b = s[0]",
                     "c.linalg.matmul(s, b)", id="linalg.matmul of a stack"),
        pytest.param("", f"c.random.beta(0.5, 0.5, {N})", id="random.beta"),
    ],
)
def test_pooled_call_ends_at_ctrl_c(setup, call):
    assert interrupted(call, setup, delay=DELAY, TREVASK_NUM_THREADS="2") == DONE


# A Ctrl-C that comes after a call's loops last looked for signals, while it
# makes its Python result, is answered by the call itself. Made exact: the
# array is small, so the loops look once; a SIGURG is made pending just before
# the call, from C (between two calls of a C map no handler runs), and its
# handler, run by that one look, sends the SIGINT. The handler is
# pthread_kill itself (called with the handler's two arguments after its own,
# which it never reads): a handler written in Python would meet the SIGINT at
# its own next look. "in the call": the exception came before the result was
# kept; a copy, which never looks, shows that the SIGURG was still pending
# when the call began.
LAST_LOOK = """
import ctypes, functools, operator, signal, threading
import trevask._core as c
a = c.array([[0.0, 1.5], [2.0, 3.0], [0.0, 4.0]])
me = threading.get_ident()
libc = ctypes.PyDLL(None)
send = libc["pthread_kill"]
send.argtypes = [ctypes.c_ulong, ctypes.c_int]
send_from_handler = libc["pthread_kill"]
send_from_handler.argtypes = [ctypes.c_ulong, ctypes.c_int, ctypes.c_int, ctypes.py_object]
signal.signal(signal.SIGINT, signal.default_int_handler)
signal.signal(signal.SIGURG, functools.partial(send_from_handler, me, signal.SIGINT))
kept = []
try:
    kept.extend(map(operator.call, [functools.partial(send, me, signal.SIGURG), {call}]))
    len(kept)  # where a handler run after the call has sent the SIGINT, the next look
except KeyboardInterrupt:
    print("in the call" if len(kept) == 1 else "after the call")
print(c.polyint_zq(c.ones(2)).tolist())
"""


@pytest.mark.parametrize("call, where", [
    ("a.tolist", "in the call"),
    ("a.__repr__", "in the call"),
    ("a.__str__", "in the call"),
    ("functools.partial(c._format_float_repr, a)", "in the call"),
    ("functools.partial(c._format_complex_str, a)", "in the call"),
    ("functools.partial(c.nonzero, a)", "in the call"),
    ("a.nonzero", "in the call"),
    ("a.copy", "after the call"),
])
def test_ctrl_c_after_the_last_look_ends_the_call(call, where):
    out = run_python(textwrap.dedent(LAST_LOOK).format(call=call), timeout=60)
    assert out == f"{where}\n[0.5, 1.0, 0.0]\n"


def test_interrupted_shuffle_leaves_the_array_as_it_was():
    out = interrupted("g.shuffle(a)", GEN + "; b = a.copy()", delay=DELAY, after="c.array_equal(a, b)")
    assert out == ("interrupted\n[0.5, 1.0, 0.0]\nTrue\n", 0)


@pytest.fixture(scope="module")
def big_files(tmp_path_factory):
    """A text file of 10**8 lines; an archive whose one member, named as an
    NPY image but none, is 512 MiB of zeros compressed by bzip2 into a few
    kilobytes (read and dropped; bzip2 is the slowest of the library
    decoders); an NPY file of 3 * 10**8 zeros (2.4 GB, sparse, read into
    fresh memory): each takes a second or more to read."""
    d = tmp_path_factory.mktemp("big")
    (d / "lines.txt").write_text("0\n" * 10**8)
    zeros = bytes(8 << 20)
    with zipfile.ZipFile(d / "zeros.npz", "w", zipfile.ZIP_BZIP2, compresslevel=1) as z:
        with z.open("zeros.npy", "w") as f:
            for _ in range(64):
                f.write(zeros)
    header = b"{'descr': '<f8', 'fortran_order': False, 'shape': (300000000,), }"
    header += b" " * (64 - (10 + len(header) + 1) % 64) + b"\n"
    with open(d / "zeros.npy", "wb") as f:
        f.write(b"\x93NUMPY\x01\x00" + len(header).to_bytes(2, "little") + header)
        f.truncate(f.tell() + 24 * 10**8)
    return d


@pytest.mark.parametrize("read, name", [
    ("load_text", "lines.txt"), ("load_npz", "zeros.npz"), ("load_npy", "zeros.npy"),
])
def test_long_read_ends_at_ctrl_c(big_files, read, name):
    assert interrupted(f"c.{read}({str(big_files / name)!r})", delay=DELAY) == DONE


# Saves over an existing file: a Ctrl-C while they write leaves the old file
# as it was and no temporary file beside it (each takes seconds: the texts of
# 6 * 10**7 values, 800 MB of an NPY image read column by column, a CRC and
# a copy of 960 MB of an archive).
@pytest.mark.parametrize("setup, call", [
    pytest.param(BIG, "c.save_text(t, a)", id="save_text"),
    pytest.param("a = c.zeros((2 * 10**4, 5 * 10**3)).T", "c.save_npy(t, a)", id="save_npy"),
    pytest.param(BIG, "c.savez_npz(t, [a, a], ['x', 'y'])", id="savez_npz"),
])
def test_interrupted_save_leaves_the_target_as_it_was(tmp_path, setup, call):
    target = tmp_path / "old"
    target.write_text("old\n")
    setup = f"{setup}; import os; t = {str(target)!r}"
    out = interrupted(call, setup, delay=DELAY, after=f"(open(t).read(), os.listdir({str(tmp_path)!r}))")
    assert out == ("interrupted\n[0.5, 1.0, 0.0]\n('old\\n', ['old'])\n", 0)
