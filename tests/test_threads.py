"""Python threads that call the module at once never wait for each other for
ever: calls that keep the interpreter lock while the pool computes for them
(unique, sort, max along an axis, the quick element-wise paths, tolist) run
beside calls that let it go (draws, transforms, reductions, files), from
several threads and from the main thread, at several pool sizes; files
whose other end a thread of the same process serves; signal handlers that
call the module while it computes. Each case runs in a child process that
its parent watches (a hung child may hold the lock, so the watchdog cannot
be in it): a hang shows as the child not ending."""
import os
import textwrap

import pytest

from conftest import interrupted, run_python

# Generous: a child that hangs never ends; one that works ends in seconds.
WATCHDOG = 240

PRELUDE = """
import sys, threading, time
import trevask._core as c
x = c.ones(4_000_000)
m = c.random.rand(1000, 2000)
big = c.random.rand(2**22)
g = c.random.Generator(5)
CALLS = {
    # keep the lock while the pool computes
    "unique": lambda: c.unique(x),
    "sort": lambda: c.sort(m, 1),
    "max": lambda: c.max(m, 0),
    "add": lambda: c.add(x, x),
    "tolist": lambda: c.ones(200_000).tolist(),
    # let it go
    "standard_normal": lambda: g.standard_normal(1_000_000),
    "normal": lambda: c.random.normal(0.0, 1.0, 1_000_000),
    "fft": lambda: c.py_fft_ndarray(big),
    "sum": lambda: c.sum(x),
    "matmul": lambda: c.linalg.matmul(m, m.T),
}
done = [0]

def loop(call, until):
    while time.monotonic() < until:
        call()
        done[0] += 1

def mix(names, main, seconds):
    until = time.monotonic() + seconds
    threads = [threading.Thread(target=loop, args=(CALLS[n], until)) for n in names for _ in range(2)]
    for t in threads:
        t.start()
    if main:
        loop(CALLS[main], until)
    for t in threads:
        t.join()
    assert done[0] > 0
    print("ok")
"""

# (calls of the other threads, call of the main thread or None)
MIXES = [
    (["unique", "standard_normal"], None),
    (["sort", "fft"], None),
    (["tolist", "normal", "add"], None),
    (["max", "sum"], "standard_normal"),
    (["unique", "sort", "max"], "fft"),
    (["standard_normal", "fft", "sum", "matmul"], "unique"),
]


@pytest.mark.parametrize("threads", [2, 3, 8])
@pytest.mark.parametrize("others, main", MIXES, ids=["+".join(o) + (f"/{m}" if m else "") for o, m in MIXES])
def test_mixed_calls_from_several_threads_never_hang(threads, others, main):
    code = PRELUDE + f"mix({others!r}, {main!r}, 1.5)\n"
    assert run_python(code, threads=threads, timeout=WATCHDOG) == "ok\n"


def test_files_served_by_a_thread_of_the_same_process(tmp_path):
    # Opening a FIFO waits for its other end, here a thread of the same
    # process; reads and writes wait for it as it goes.
    code = textwrap.dedent(f"""
        import os, threading
        import trevask._core as c
        p = os.path.join({str(tmp_path)!r}, "fifo")
        os.mkfifo(p)

        def served(call, other):
            out = []
            t = threading.Thread(target=lambda: out.append(other()))
            t.start()
            r = call()
            t.join()
            return r, out[0]

        def read_all():
            with open(p, "rb") as f:
                return f.read()

        def write(data):
            with open(p, "wb") as f:
                f.write(data)

        a = c.arange(0.0, 300_000.0, 1.0)
        _, npy = served(lambda: c.save_npy(p, a), read_all)
        b, _ = served(lambda: c.load_npy(p), lambda: write(npy))
        print(len(npy), c.array_equal(a, b))
        _, text = served(lambda: c.save_text(p, c.array([[1.0, 2.0], [3.0, 4.0]]), "%.1f", ","), read_all)
        t, _ = served(lambda: c.load_text(p, ","), lambda: write(text))
        print(text.decode().split(), t.tolist())
        _, npz = served(lambda: c.savez_npz(p, [c.ones(3)], ["x"]), read_all)
        print(npz[:4])
    """)
    assert run_python(code, timeout=WATCHDOG) == (
        "2400128 True\n['1,2', '3,4'] [[1.0, 2.0], [3.0, 4.0]]\nb'PK\\x03\\x04'\n")


@pytest.mark.parametrize("threads", [2, 8])
def test_signal_handlers_that_call_the_module(threads):
    # The handlers run on the main thread while it is inside the module (in
    # the checks for Ctrl-C of long calls, with and without the lock), and
    # call functions that let the lock go themselves.
    code = PRELUDE + textwrap.dedent("""
        import signal
        hits = [0]
        def on_alarm(signum, frame):
            hits[0] += 1
            c.sum(x)
            g.standard_normal(100_000)
        signal.signal(signal.SIGALRM, on_alarm)
        signal.setitimer(signal.ITIMER_REAL, 0.05, 0.05)
        until = time.monotonic() + 2.0
        while time.monotonic() < until or hits[0] < 3:
            g.standard_normal(3_000_000)
            c.unique(x)
            c.sort(m, 1)
            c.py_fft_ndarray(big)
            c.save_npy(os.devnull, x)
        signal.setitimer(signal.ITIMER_REAL, 0, 0)
        print("ok")
    """).replace("import signal", "import os, signal")
    assert run_python(code, threads=threads, timeout=WATCHDOG) == "ok\n"


# Ctrl-C ends a long call on the main thread while other threads keep the
# pool busy, with and without the lock.
BUSY = PRELUDE + textwrap.dedent("""
    for name in ("unique", "standard_normal", "sort"):
        threading.Thread(target=loop, args=(CALLS[name], float("inf")), daemon=True).start()
    a = c.random.rand(4 * 10**7)
""")


@pytest.mark.parametrize("call", [
    pytest.param("c.sort(a)", id="sort"),
    pytest.param("c.unique(a)", id="unique"),
    pytest.param("g.gamma(0.5, 1.0, 6 * 10**7)", id="gamma"),
    pytest.param("c.random.beta(0.5, 0.5, 6 * 10**7)", id="beta"),
])
def test_ctrl_c_while_other_threads_use_the_pool(call):
    out = interrupted(call, BUSY, delay=0.5, timeout=30, TREVASK_NUM_THREADS="2")
    assert out == ("interrupted\n[0.5, 1.0, 0.0]\n", 0)


# Once Ctrl-C has stopped a call, the call runs no more Python code: no
# further signal handler meets its pending KeyboardInterrupt (this handler
# would swallow it), and the call raises it. The alarm handler itself sends
# the SIGINT from inside the call, at its third run there.
@pytest.mark.parametrize("threads", [2, 8])
@pytest.mark.parametrize("call", ["c.sort(m, 1)", "c.argsort(m, 1)", "c.partition(m, [5], 1)"])
def test_a_stopped_call_runs_no_more_handlers(call, threads):
    code = textwrap.dedent(f"""
        import os, signal
        import trevask._core as c
        m = c.random.rand(16, 2 * 10**6)
        state = {{"inside": False, "runs": 0, "met": 0}}
        def on_alarm(signum, frame):
            try:
                [0, 1][-1]
            except KeyboardInterrupt:
                state["met"] += 1
            if state["inside"]:
                state["runs"] += 1
                if state["runs"] == 3:
                    os.kill(os.getpid(), signal.SIGINT)
        signal.signal(signal.SIGALRM, on_alarm)
        signal.setitimer(signal.ITIMER_REAL, 0.0001, 0.0001)
        try:
            state["inside"] = True
            {call}
            out = "finished"
        except KeyboardInterrupt:
            out = "KeyboardInterrupt"
        state["inside"] = False
        signal.setitimer(signal.ITIMER_REAL, 0, 0)
        print(out, state["met"])
    """)
    assert run_python(code, threads=threads, timeout=WATCHDOG, with_stderr=True) == ("KeyboardInterrupt 0\n", "")
