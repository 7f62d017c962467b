"""A child forked while other threads of the parent are inside parallel calls
never hangs, gives the same results, and runs its parallel work on a pool of
its own. Every scenario runs in a child interpreter with a timeout, since a
fault hangs the forked child or the fork itself."""
import os
import subprocess
import sys
import textwrap

import pytest

# AddressSanitizer's allocator (GCC 12) takes no lock around fork: a child
# forked while another thread is inside it waits on that lock for ever.
pytestmark = pytest.mark.skipif("ASAN_OPTIONS" in os.environ,
                                reason="the sanitizer's allocator is not fork-safe")

SCENARIO = """
import multiprocessing as mp, sys, threading, time
import trevask._core as C
L, R = C.linalg, C.random

N = 1_000_000

def threads():
    with open("/proc/self/status") as f:
        for line in f:
            if line.startswith("Threads:"):
                return int(line.split()[1])

def busy(kind, stop):
    a, b = C.ones(N), C.ones(N)
    rows = C.ones((200, 5000))
    m = C.ones((400, 400))
    i = 0
    while not stop.is_set():
        i += 1
        if kind == "add":
            C.add(a, b)
        elif kind == "normal":
            R.normal(0.0, 1.0, N)
        elif kind == "sort":
            C.sort(rows)
        elif kind == "sum":
            C.sum(a)
        elif kind == "matmul":
            L.matmul(m, m)
        elif kind == "fft":
            C.py_fft_ndarray(C.ones(4000 + i % 97))  # new plans all the time

def child(q):
    before = threads()
    x = C.arange(0.0, float(N), 1.0)
    total = C.sum(C.add(x, x)).item()
    # rows of descending values, sorted along the last axis
    desc = C.subtract(C.full((100, 4000), 3999.0), C.arange(0.0, 4000.0, 1.0))
    srt = C.sort(desc)
    sorted_ok = srt.tolist() == [[float(j) for j in range(4000)]] * 100
    z = R.normal(0.0, 1.0, N)
    stats = (C.mean(z).item(), C.std(z).item())
    mm = L.matmul(C.ones((300, 300)), C.full((300, 300), 2.0)).tolist()
    ft = C.py_rfft_ndarray(C.ones(4096)).tolist()
    q.put((total, sorted_ok, stats, mm[0][0], mm[299][299], ft[0], ft[1], before, threads()))
"""

RUN = """
ctx = mp.get_context("fork")
stop = threading.Event()
workers = [threading.Thread(target=busy, args=(k, stop), daemon=True) for k in KINDS for _ in range(2)]
for t in workers:
    t.start()
time.sleep(0.1)
for i in range(FORKS):
    q = ctx.Queue()
    p = ctx.Process(target=child, args=(q,))
    p.start()
    r = q.get(timeout=60)
    p.join(60)
    assert p.exitcode == 0, p.exitcode
    total, sorted_ok, (mean, std), m00, m11, f0, f1, before, after = r
    assert total == float(N) * (N - 1)
    assert sorted_ok
    assert abs(mean) < 0.01 and abs(std - 1.0) < 0.01
    assert (m00, m11) == (600.0, 600.0)
    assert (f0, f1) == ([4096.0, 0.0], [0.0, 0.0])
    print(before, after)
stop.set()
for t in workers:
    t.join()
"""


def run(kinds, forks, env=None, timeout=180):
    code = SCENARIO + f"KINDS = {kinds!r}\nFORKS = {forks}\n" + RUN
    # (newer interpreters warn about fork() in a process with threads)
    out = subprocess.run([sys.executable, "-W", "ignore::DeprecationWarning", "-c", code], capture_output=True,
                         text=True, timeout=timeout, env=env)
    assert (out.returncode, out.stderr) == (0, "")
    return [tuple(map(int, line.split())) for line in out.stdout.splitlines()]


@pytest.mark.parametrize("kinds", [["add"], ["normal"], ["sort"], ["sum"], ["matmul"], ["fft"],
                                   ["add", "normal", "sort", "matmul"]])
def test_fork_while_parent_threads_compute(kinds):
    assert len(run(kinds, 5)) == 5


def test_child_has_a_pool_of_its_own():
    env = dict(os.environ, TREVASK_NUM_THREADS="4", OPENBLAS_NUM_THREADS="1")
    for before, after in run(["normal", "add"], 3, env):
        assert after - before == 3  # three workers beside the calling thread


def test_forks_of_a_forked_child():
    # each process forks while a thread of its own is inside parallel calls
    code = textwrap.dedent("""
        import os, threading
        import trevask._core as C
        def busy():
            a = C.ones(1_000_000)
            while True:
                C.random.normal(0.0, 1.0, 1_000_000)
                C.add(a, a)
        x = C.ones(2_000_000)
        def fork_and_check(depth):
            threading.Thread(target=busy, daemon=True).start()
            pid = os.fork()
            if pid == 0:
                ok = C.sum(C.add(x, x)).item() == 4_000_000.0
                if ok and depth > 1:
                    ok = fork_and_check(depth - 1)
                os._exit(0 if ok else 1)
            return os.waitpid(pid, 0)[1] == 0
        print(all(fork_and_check(3) for _ in range(3)))
    """)
    out = subprocess.run([sys.executable, "-W", "ignore::DeprecationWarning", "-c", code], capture_output=True,
                         text=True, timeout=120)
    assert (out.returncode, out.stdout, out.stderr) == (0, "True\n", "")


# A signal handler run by a long call's check forks: the child returns into
# the middle of the call, whose pieces other threads of the parent held. Both
# processes finish the call with the right result (the one a call without a
# fork gives), and so does a child of the child, where the call runs on the
# child's own pool.
FORK_IN_CALL = """
import os, signal
import trevask._core as c
CALLS = {
    "sort": (lambda: c.random.rand(200, 50_000), lambda a: c.sort(a, 1)),
    "argsort": (lambda: c.random.rand(200, 50_000), lambda a: c.argsort(a, 1)),
    "fft": (lambda: c.random.rand(2**21, 2), c.py_fft_ndarray),
}
make, call = CALLS[NAME]
arg = make()
expected = call(arg)
state = {"inside": False, "pid": None, "forked_inside": False}

def on_alarm(signum, frame):
    # (once: the handler may run again before fork's result is stored)
    if state["pid"] is None:
        state["pid"] = -1
        state["forked_inside"] = state["inside"]
        state["pid"] = os.fork()

signal.signal(signal.SIGALRM, on_alarm)

def forked_call(depth):
    state["pid"] = None
    state["inside"] = True
    signal.setitimer(signal.ITIMER_REAL, 0.002, 0.002)
    r = call(arg)
    signal.setitimer(signal.ITIMER_REAL, 0, 0)
    state["inside"] = False
    ok = c.array_equal(r, expected) and state["forked_inside"]
    pid = state["pid"]
    if pid == 0:
        if ok and depth > 1:
            ok = forked_call(depth - 1)
        os._exit(0 if ok else 1)
    return ok and pid not in (None, -1) and os.waitpid(pid, 0)[1] == 0

print(forked_call(2))
"""


@pytest.mark.parametrize("threads", [1, 2, 3, 8])
@pytest.mark.parametrize("name", ["sort", "argsort", "fft"])
def test_fork_inside_a_call(name, threads):
    env = dict(os.environ, TREVASK_NUM_THREADS=str(threads))
    out = subprocess.run([sys.executable, "-W", "ignore::DeprecationWarning", "-c", f"NAME = {name!r}\n" + FORK_IN_CALL],
                         capture_output=True, text=True, timeout=180, env=env)
    assert (out.returncode, out.stdout, out.stderr) == (0, "True\n", "")


# The main thread forks while other threads keep the pool busy; each child
# makes pooled calls from three threads of its own and ends with sys.exit.
# Every child ends, with its status and its output.
CHILDREN_EXIT = """
import os, sys, threading, time
import trevask._core as c
stop = threading.Event()
def busy(i):
    a, m = c.ones(300_000), c.random.rand(64, 5000)
    while not stop.is_set():
        (lambda: c.add(a, a), lambda: c.sort(m, 1), lambda: c.sum(a), lambda: c.random.normal(size=10**5))[i % 4]()
for i in range(6):
    threading.Thread(target=busy, args=(i,), daemon=True).start()
time.sleep(0.1)
statuses = set()
for k in range(FORKS):
    r, w = os.pipe()
    pid = os.fork()
    if pid == 0:
        os.close(r)
        sys.stdout = os.fdopen(w, "w")
        def work():
            a = c.random.rand(20, 20_000)
            for _ in range(3):
                c.sort(a, 1), c.sin(a), c.sum(a)
        ws = [threading.Thread(target=work) for _ in range(3)]
        for t in ws:
            t.start()
        for t in ws:
            t.join()
        print("child", k)
        sys.exit(7)
    os.close(w)
    with os.fdopen(r) as f:
        said = f.read()
    statuses.add((os.waitstatus_to_exitcode(os.waitpid(pid, 0)[1]), said == f"child {k}\\n"))
stop.set()
print(statuses)
"""


@pytest.mark.parametrize("threads", [2, 8])
def test_children_forked_while_the_pool_works_end_with_their_status(threads):
    env = dict(os.environ, TREVASK_NUM_THREADS=str(threads))
    out = subprocess.run([sys.executable, "-W", "ignore::DeprecationWarning", "-c", "FORKS = 40\n" + CHILDREN_EXIT],
                         capture_output=True, text=True, timeout=300, env=env)
    assert (out.returncode, out.stdout, out.stderr) == (0, "{(7, True)}\n", "")
