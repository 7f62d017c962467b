"""Thread caps and thread counts of the Fourier transforms and the random fills.

TREVASK_NUM_THREADS caps every pool the module runs. The transforms use the
library's single-threaded plans: they start no thread of their own (the
process never holds more than the pool's workers beside the calling thread),
and their bits cannot depend on the cap. The sized random fills
split into one chunk per pool thread, so the cap decides how many chunks there
are (their values depend on it by design) and how many threads fill them.
"""
import os
import subprocess
import sys
import textwrap

CHILD = """
    import hashlib, math, os, struct
    import trevask._core as C

    def tasks():
        return len(os.listdir("/proc/self/task"))

    before = tasks()
    h = hashlib.sha256()
    for n in (2, 97, 1009, 2018, 4096, 10403, 100003):
        x = C.array([math.sin(0.37 * j + n) for j in range(n)])
        for r in (C.py_fft_ndarray(x), C.py_rfft_ndarray(x), C.py_ifft_ndarray(x),
                  C.py_irfft_ndarray(x, None), C.py_irfft_ndarray(x, n // 3)):
            h.update(repr(r.shape).encode())
            if r.size:
                h.update(struct.pack(f"<{r.size}d", *r.reshape(r.size).tolist()))
    after_fft = tasks()
    C.random.normal(size=10**6)
    C.random.Generator(1).gamma(2.5, size=10**6)
    after_fill = tasks()
    print(h.hexdigest(), before, after_fft, after_fill)
"""


def run_child(threads):
    env = dict(os.environ, TREVASK_NUM_THREADS=str(threads))
    out = subprocess.run([sys.executable, "-c", textwrap.dedent(CHILD)], capture_output=True, text=True, env=env,
                         timeout=120)
    assert out.returncode == 0, out.stderr
    digest, before, after_fft, after_fill = out.stdout.split()
    return digest, int(before), int(after_fft), int(after_fill)


def test_transforms_start_no_threads_and_fills_stay_within_the_cap():
    digests = set()
    for threads in (1, 3, 8):
        digest, before, after_fft, after_fill = run_child(threads)
        digests.add(digest)
        # at most threads - 1 pool workers beside the calling thread, whatever ran
        assert after_fft - before <= threads - 1, (threads, before, after_fft)
        assert after_fill - before <= threads - 1, (threads, before, after_fill)
    assert len(digests) == 1
