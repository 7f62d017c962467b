"""Thread caps and thread counts of the Fourier transforms and the random fills.

TREVASK_NUM_THREADS caps every pool the module runs. The transforms use the
library's single-threaded plans, on the calling thread or, for large lengths
split into short transforms, on the pool's threads: they start no thread of
their own (the process never holds more than the pool's workers beside the
calling thread), and their bits depend neither on the cap nor on the vector
level (TREVASK_SIMD). The sized random fills
split into one chunk per pool thread, so the cap decides how many chunks there
are (their values depend on it by design) and how many threads fill them.
"""
import textwrap
from conftest import run_python

CHILD = """
    import hashlib, math, os, struct
    import trevask._core as C

    def tasks():
        return len(os.listdir("/proc/self/task"))

    before = tasks()
    h = hashlib.sha256()
    # split lengths: 65536 (forward real and inverse real to 65534 through
    # halves, the inverse complex, the inverse real to 65535, odd), 118098
    # (the cut inverse real to 39366) and 33865 (odd: the forward real
    # transforms as complex ones)
    for n in (2, 97, 1009, 2018, 4096, 10403, 100003, 65536, 118098, 33865):
        x = C.array([math.sin(0.37 * j + n) for j in range(n)])
        for r in (C.py_fft_ndarray(x), C.py_rfft_ndarray(x), C.py_ifft_ndarray(x),
                  C.py_irfft_ndarray(x, None), C.py_irfft_ndarray(x, n // 3),
                  C.py_irfft_ndarray(x, 2 * (n // 2) - 1)):
            h.update(repr(r.shape).encode())
            if r.size:
                h.update(struct.pack(f"<{r.size}d", *r.reshape(r.size).tolist()))
    after_fft = tasks()
    C.random.normal(size=10**6)
    C.random.Generator(1).gamma(2.5, size=10**6)
    after_fill = tasks()
    print(h.hexdigest(), before, after_fft, after_fill)
"""


def run_child(threads, simd=None):
    out = run_python(textwrap.dedent(CHILD), threads, timeout=120, TREVASK_SIMD=simd)
    digest, before, after_fft, after_fill = out.split()
    return digest, int(before), int(after_fft), int(after_fill)


def test_transforms_start_no_threads_and_fills_stay_within_the_cap():
    digests = set()
    for threads, simd in ((1, None), (3, None), (8, None), (8, "baseline"), (3, "avx2")):
        digest, before, after_fft, after_fill = run_child(threads, simd)
        digests.add(digest)
        # at most threads - 1 pool workers beside the calling thread, whatever ran
        assert after_fft - before <= threads - 1, (threads, before, after_fft)
        assert after_fill - before <= threads - 1, (threads, before, after_fill)
    assert len(digests) == 1
