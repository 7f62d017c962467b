"""Threads of the matrix products: TREVASK_NUM_THREADS caps the BLAS library's threads too.

Every check runs in a child process: the thread count is read when the module starts. The
products of large matrices leave their summation order free (the BLAS library's split of the
work can change it), so the operands hold small integers: every order gives the same bits.
"""
import json
import os
import subprocess
import sys
import textwrap

CHILD = """
    import ctypes, hashlib, json, os, random, struct
    import trevask._core as C

    def cpu_ticks():
        # user + system time of every thread, by thread id
        out = {}
        for t in os.listdir("/proc/self/task"):
            with open(f"/proc/self/task/{t}/stat") as f:
                fields = f.read().rsplit(")", 1)[1].split()
            out[int(t)] = int(fields[11]) + int(fields[12])
        return out

    loaded_with = len(os.listdir("/proc/self/task"))
    rng = random.Random(5)
    n = 1200
    a = C.array([[float(rng.randint(-99, 99)) for _ in range(n)] for _ in range(n)])
    b = C.array([[float(rng.randint(-99, 99)) for _ in range(n)] for _ in range(n)])
    first = C.linalg.matmul(a, b)
    before = cpu_ticks()
    second = C.linalg.matmul(a, b)
    after = cpu_ticks()
    digest = hashlib.sha256()
    for r in (first, second):
        for row in r.tolist():
            digest.update(struct.pack("<%dd" % len(row), *row))
    blas = ctypes.CDLL("libopenblas.so.0", mode=os.RTLD_NOLOAD)
    others = [t for t in after if t != os.getpid()]
    print(json.dumps({
        "digest": digest.hexdigest(),
        "blas_threads": blas.openblas_get_num_threads(),
        "threads_loaded": loaded_with,
        "env_left": "OPENBLAS_NUM_THREADS" in os.environ,
        "threads_before": len(before),
        "threads_after": len(after),
        "busy_others": sum(after[t] - before.get(t, 0) for t in others),
    }))
"""


# Thread settings the suite may have inherited (CI runners often set them) are
# not the child's: each case names its own.
INHERITED = ("TREVASK_NUM_THREADS", "TREVASK_NUM_CPUS", "OPENBLAS_NUM_THREADS", "GOTO_NUM_THREADS", "OMP_NUM_THREADS")


def run_child(**env):
    full = {k: v for k, v in os.environ.items() if k not in INHERITED}
    full.update(env)
    out = subprocess.run([sys.executable, "-c", textwrap.dedent(CHILD)], capture_output=True, text=True, env=full,
                         timeout=300)
    assert out.returncode == 0, out.stderr
    return json.loads(out.stdout)


def test_blas_threads_follow_the_pool():
    default = run_child()
    one = run_child(TREVASK_NUM_THREADS="1")
    three = run_child(TREVASK_NUM_THREADS="3")
    assert one["blas_threads"] == 1
    assert three["blas_threads"] == 3
    # a cap, never a raise: the library's own smaller setting stays
    assert run_child(TREVASK_NUM_THREADS="3", OPENBLAS_NUM_THREADS="2")["blas_threads"] == 2
    # capped at one: a product starts no thread, and no thread but the caller works on it
    assert one["threads_after"] == one["threads_before"]
    assert one["busy_others"] == 0
    # capped at one, the library starts no thread when it is loaded either, and the
    # count handed to it at loading does not stay in the environment
    assert one["threads_loaded"] == 1
    assert not one["env_left"] and not three["env_left"]
    # the same exact products whatever the number of threads
    assert one["digest"] == three["digest"] == default["digest"]
