"""The thread-count setting has one reading: the package's (trevask._threads,
which hands the count to the BLAS library before the core loads) and the
worker pool's (read by the core at its first parallel job) give the same count
for every text, both checked against one table.

The pool's count is observed in a forked child, whose pool starts all its
workers at its first parallel job: after a map on the pool the child runs
exactly that many threads. Every case runs in a grandchild forked from one
child that has loaded the module but not used the pool, so each reads its own
environment.

The pool has that many threads whatever the processors: above their count and
under an affinity mask alike, in the process and in a child forked from it,
and nothing is written to stderr.
"""
import json
import os
import subprocess
import sys
import textwrap

import pytest

from conftest import run_python
from trevask import _threads

PROCESSORS = len(os.sched_getaffinity(0))
K = 2 if PROCESSORS == 3 else 3  # a count that is not the processors' count

# (text, the count it sets; None: unset)
TEXTS = [
    (f"{K}", K), (f" {K}", K), (f"{K} ", K), (f"\t{K}\n", K), (f"+{K}", K), (f"0{K}", K),
    ("0", None), ("00", None), ("-1", None), (f" -{K}", None), ("-0", None), ("x", None), ("", None),
    (" ", None), ("+", None), ("++3", None), ("+ 3", None), (f"{K}x", None), (f"{K} {K}", None),
    (f"\r{K}", None), ("3.0", None), ("0x3", None), ("3_0", None), ("\u0663", None),  # ARABIC-INDIC DIGIT THREE
    ("99999999999", 4096), ("9" * 40, 4096),
]
CASES = [({name: text}, want) for name in _threads.NAMES for text, want in TEXTS] + [
    ({"TREVASK_NUM_THREADS": "x", "TREVASK_NUM_CPUS": f" {K}"}, K),
    ({"TREVASK_NUM_THREADS": "0", "TREVASK_NUM_CPUS": f"{K}"}, K),
    ({"TREVASK_NUM_THREADS": "1", "TREVASK_NUM_CPUS": f"{K}"}, 1),
    ({"TREVASK_NUM_THREADS": f"{K}", "TREVASK_NUM_CPUS": "5"}, K),
    ({}, None),
]

CHILD = """
    import json, os, sys
    import trevask._core as C

    counts = []
    for env in json.loads(sys.stdin.read()):
        r, w = os.pipe()
        pid = os.fork()
        if pid == 0:
            for name in ("TREVASK_NUM_THREADS", "TREVASK_NUM_CPUS"):
                os.environ.pop(name, None)
            os.environ.update(env)
            C.sin(C.ones(1 << 20))  # a map on the pool: the child's pool starts
            os.write(w, str(len(os.listdir("/proc/self/task"))).encode())
            os._exit(0)
        os.close(w)
        with os.fdopen(r) as f:
            counts.append(int(f.read()))
        os.waitpid(pid, 0)
    print(json.dumps(counts))
"""


def test_the_pool_reads_the_setting_as_the_package_does():
    envs = [env for env, _ in CASES]
    want = [n or PROCESSORS for _, n in CASES]
    # the package's reading
    assert [_threads.setting(env) or PROCESSORS for env in envs] == want
    # the pool's, in forked children of a process that has not started its pool
    env = {k: v for k, v in os.environ.items() if k not in _threads.NAMES}
    env["OPENBLAS_NUM_THREADS"] = "1"  # the child forks with no other thread (a fork-safe allocator or not)
    out = subprocess.run([sys.executable, "-c", textwrap.dedent(CHILD)], input=json.dumps(envs),
                         capture_output=True, text=True, env=env, timeout=300)
    assert out.returncode == 0, out.stderr
    got = json.loads(out.stdout)
    assert [(e, g, w) for e, g, w in zip(envs, got, want) if g != w] == []  # (setting, pool, table)


# The pool's threads: those a process runs after pooled work beyond those it ran
# before (the BLAS library's start with the module), plus the calling thread.
# oneTBB starts its workers while jobs keep coming, so jobs run until the count
# is reached (a smaller pool never reaches it), then a few more: it must stay.
POOL_CHILD = """
    import json, os, warnings
    if CPUS:
        os.sched_setaffinity(0, CPUS)  # before the module loads
    import trevask._core as C

    def tasks():
        return len(os.listdir("/proc/self/task"))

    def pool_threads():
        before, x, seen = tasks(), C.ones(1 << 20), []
        while len(seen) < 400 and (not seen or seen[-1] < WANT):
            C.sin(x)
            seen.append(tasks() - before + 1)
        for _ in range(5):
            C.sin(x)
            seen.append(tasks() - before + 1)
        return [max(seen), seen[-1]]

    out = {"process": pool_threads()}
    r, w = os.pipe()
    with warnings.catch_warnings():
        warnings.simplefilter("ignore", DeprecationWarning)  # fork with threads running
        pid = os.fork()
    if pid == 0:
        os.write(w, json.dumps(pool_threads()).encode())
        os._exit(0)
    os.close(w)
    with os.fdopen(r) as f:
        out["forked child"] = json.loads(f.read())
    assert os.waitpid(pid, 0)[1] == 0
    print(json.dumps(out))
"""

TWO_CPUS = sorted(os.sched_getaffinity(0))[:2]


@pytest.mark.parametrize("setting, cpus, want", [
    (PROCESSORS + 4, None, PROCESSORS + 4),  # above the processors
    (4, TWO_CPUS, 4),                        # above the processors of an affinity mask
    (None, TWO_CPUS, len(TWO_CPUS)),         # unset: the processors of the mask
    (None, None, PROCESSORS),
    (2, None, 2),
])
def test_the_pool_has_the_threads_set_and_prints_nothing(setting, cpus, want):
    code = f"CPUS = {cpus!r}\nWANT = {want}\n" + textwrap.dedent(POOL_CHILD)
    out, err = run_python(code, setting, with_stderr=True)
    assert (json.loads(out), err) == ({"process": [want, want], "forked child": [want, want]}, "")
