"""The process exits cleanly (status 0, nothing on stderr) while daemon threads
are inside the module: in conversions that run Python code, in computations
that released the interpreter lock, and in products on the BLAS library's
threads. Each case runs in child processes, several at once, since the
outcome depends on where the threads are when the interpreter shuts down."""
import os
import subprocess
import sys
import textwrap

import pytest

RUNS = 3

PRELUDE = """
import sys, threading, time
import trevask._core as C
L, R = C.linalg, C.random

class Endless:
    # __float__ and __getitem__ run Python code that never returns
    def __float__(self):
        while True:
            pass
    def __len__(self):
        return 3
    def __getitem__(self, i):
        while True:
            pass

big = C.ones(200_000)
sq = C.ones((300, 300))

def daemon_loop(call, threads=2):
    started = threading.Event()
    def run():
        started.set()
        while True:
            try:
                call()
            except ValueError:
                pass
    for _ in range(threads):
        threading.Thread(target=run, daemon=True).start()
    started.wait()
"""

# name: the call the daemon threads make over and over
CASES = {
    # conversions running Python code (the threads stay inside them)
    "full": "C.full(3, Endless())",
    "ndarray": "C.ndarray([Endless()])",
    "ndarray-nested": "C.ndarray([[1.0], [Endless()]])",
    "heaviside": "C.heaviside(C.ones(3), Endless())",
    "iscomplex_cpx": "C.iscomplex_cpx(Endless())",
    # computations with the lock released
    "sum": "C.sum(big)",
    "mean-axis": "C.mean(sq, 0)",
    "var": "C.var(big)",
    "std": "C.std(big)",
    "max": "C.max(big)",
    "argmin": "C.argmin(big)",
    "dot": "L.dot(sq, sq)",
    "vdot": "L.vdot(big, big)",
    "vdot-error": "L.vdot(big, sq)",  # raised with the lock released
    "inner": "L.inner(sq, sq)",
    "matmul": "L.matmul(sq, sq)",
    "norm": "L.norm(big)",
    "fft": "C.py_fft_ndarray(big)",
    "rfft": "C.py_rfft_ndarray(big)",
    "ifft": "C.py_ifft_ndarray(sq)",
    "irfft": "C.py_irfft_ndarray(sq, None)",
    "normal": "R.normal(0.0, 1.0, 200_000)",
    "uniform": "R.uniform(0.0, 1.0, 200_000)",
    "generator": "R.Generator(5).standard_normal(200_000)",
    # a large product on the BLAS library's threads
    "matmul-large": "L.matmul(C.ones((900, 900)), C.ones((900, 900)))",
}


def child_env():
    env = dict(os.environ)
    if "ASAN_OPTIONS" in env:
        # Under AddressSanitizer: frames skipped by the forced unwind would leave
        # their redzones poisoned on the thread's stack, which the sanitizer then
        # reports as an overflow of its own frame. On the fake stack they
        # leave none.
        env["ASAN_OPTIONS"] += ":detect_stack_use_after_return=1"
    return env


def run_children(code, runs=RUNS, timeout=120, threads=None):
    env = child_env()
    if threads is not None:
        env["TREVASK_NUM_THREADS"] = str(threads)
    procs = [subprocess.Popen([sys.executable, "-c", code], stdout=subprocess.PIPE, stderr=subprocess.PIPE,
                              text=True, env=env) for _ in range(runs)]
    results = []
    try:
        for p in procs:
            out, err = p.communicate(timeout=timeout)
            results.append((p.returncode, out, err))
    finally:
        for p in procs:
            if p.poll() is None:
                p.kill()
                p.wait()
    return results


@pytest.mark.parametrize("name", list(CASES))
def test_exit_with_daemon_threads_inside(name):
    code = PRELUDE + textwrap.dedent(f"""
        daemon_loop(lambda: {CASES[name]})
        time.sleep(0.2)
    """)
    for rc, out, err in run_children(code):
        assert (rc, err) == (0, "")


def test_exit_with_threads_in_every_kind_of_call():
    lines = "".join(f"daemon_loop(lambda: {call}, 1)\n" for call in CASES.values())
    code = PRELUDE + lines + "time.sleep(0.3)\n"
    for rc, out, err in run_children(code):
        assert (rc, err) == (0, "")


@pytest.mark.parametrize("threads", [2, 3, 8])
def test_exit_with_threads_waiting_for_the_pool_with_and_without_the_lock(threads):
    # calls that keep the lock while the pool computes beside calls that let
    # it go, on small pools
    calls = ["C.unique(big)", "C.sort(sq, 1)", "C.max(sq, 0)", "R.Generator(5).standard_normal(200_000)",
             "C.py_fft_ndarray(C.ones(2**17))", "C.sum(big)"]
    code = PRELUDE + "".join(f"daemon_loop(lambda: {call})\n" for call in calls) + "time.sleep(0.3)\n"
    for rc, out, err in run_children(code, threads=threads):
        assert (rc, err) == (0, "")


def test_exit_raised_in_the_main_thread():
    code = PRELUDE + textwrap.dedent("""
        daemon_loop(lambda: C.var(big))
        daemon_loop(lambda: C.full(3, Endless()))
        time.sleep(0.1)
        sys.exit(3)
    """)
    for rc, out, err in run_children(code):
        assert (rc, err) == (3, "")


def test_later_exit_hooks_still_compute():
    # Registered before the module's own hook, this one runs after it: the
    # thread running the exit keeps releasing and retaking the lock.
    code = textwrap.dedent("""
        import atexit
        def late():
            import trevask._core as C
            print(C.sum(C.ones(100_000)).item(), C.linalg.matmul(C.ones((200, 200)), C.ones((200, 200))).tolist()[0][0])
            print(C.ndarray([[1.0, 2.0]]).tolist())
        atexit.register(late)
    """) + PRELUDE + textwrap.dedent("""
        daemon_loop(lambda: C.sum(big))
        time.sleep(0.1)
    """)
    for rc, out, err in run_children(code):
        assert (rc, out, err) == (0, "100000.0 200.0\n[[1.0, 2.0]]\n", "")
