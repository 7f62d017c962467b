"""Threads of the matrix products: TREVASK_NUM_THREADS caps the BLAS library's threads too,
and the matrix-vector products split on the pool give the same bits at every thread count.

Every check runs in a child process: the thread count is read when the module starts. The
products of large matrices leave their summation order free (the BLAS library's split of the
work can change it), so the operands hold small integers: every order gives the same bits.
"""
import json
import textwrap
from conftest import run_python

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


def run_child(**env):
    return json.loads(run_python(textwrap.dedent(CHILD), **env))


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


MATVEC_CHILD = """
    import hashlib, json, math, random, struct
    import trevask._core as C
    L = C.linalg
    rng = random.Random(8)
    NAN_BITS = (0x7FF8000000000001, 0xFFF8000000000002, 0x7FF80000DEAD0000, 0xFFF00000000BEEF0)
    ODD = [struct.unpack("<d", struct.pack("<Q", w))[0] for w in NAN_BITS] + [math.inf, -math.inf, -0.0]

    def vals(n, odd=0):
        # `odd` NaNs (of several payloads), infinities or -0.0 among finite values
        v = [rng.uniform(-1, 1) for _ in range(n)]
        for _ in range(odd):
            v[rng.randrange(n)] = rng.choice(ODD)
        return v

    def rev(x):
        return x.__getitem_slice__(slice(None, None, -1))

    out = {}
    # outputs: lone ones after a cut of 64, pieces ending short, many pieces
    for m, k in ((65, 1100), (129, 600), (255, 300), (1000, 257), (3000, 64)):
        # every fourth row holds odd values: most sums stay finite, some meet NaNs
        a = [vals(k, 3 if i % 4 == 0 else 0) for i in range(m)]
        t = [list(r) for r in zip(*a)]
        x, y, xo = C.array(vals(k)), C.array(vals(m)), C.array(vals(k, 4))
        forms = {"C": C.array(a), "T": C.array(t).T, "R": rev(C.array(a[::-1])), "RT": rev(C.array(t[::-1])).T,
                 "TR": rev(C.array([list(r) for r in zip(*a[::-1])]).T)}
        for name, A in forms.items():
            rs = (L.matmul(A, x), L.dot(A, rev(x)), L.matmul(y, A), L.dot(rev(y), A), L.matmul(A, xo),
                  L.inner(C.reshape(x, (1, k)), A), L.inner(A, C.reshape(x, (1, k))))
            h = hashlib.sha256()
            for r in rs:
                v = r.ravel().tolist()
                h.update(struct.pack("<%dd" % len(v), *v))
            out[f"{m}x{k} {name}"] = h.hexdigest()
    print(json.dumps(out))
"""


def test_matrix_vector_products_same_bits_at_every_thread_count():
    runs = {}
    for n in ("1", "3", "8"):
        runs[n] = json.loads(run_python(textwrap.dedent(MATVEC_CHILD), n))
    assert len(runs["1"]) == 25
    for n in ("3", "8"):
        differ = sorted(k for k in runs["1"] if runs[n][k] != runs["1"][k])
        assert not differ, f"TREVASK_NUM_THREADS={n} changes {differ}"
