"""trevask: n-dimensional float64 arrays and numerical routines.

The compiled core lives in :mod:`trevask._core`.
"""
import os as _os


def _thread_cap():
    # The pool's own reading of TREVASK_NUM_THREADS, else TREVASK_NUM_CPUS:
    # a count of decimal digits (trailing blanks allowed), 0 or anything else
    # meaning "not set".
    for name in ("TREVASK_NUM_THREADS", "TREVASK_NUM_CPUS"):
        text = _os.environ.get(name, "").rstrip(" \t\n")
        if text.isascii() and text.isdigit() and int(text) > 0:
            return min(int(text), 4096)
    return None


def _load_core():
    # The BLAS library starts its threads when it is loaded, with the core,
    # and reads its thread count from the environment then: a cap set for
    # this package is handed to it for that moment only (a count the caller
    # gave the library itself stays), so the process never runs more BLAS
    # threads than the cap.
    cap = _thread_cap()
    own = ("OPENBLAS_NUM_THREADS", "GOTO_NUM_THREADS", "OMP_NUM_THREADS")
    if cap is None or any(_os.environ.get(name) for name in own):
        from . import _core
        return
    _os.environ["OPENBLAS_NUM_THREADS"] = str(cap)
    try:
        from . import _core
    finally:
        _os.environ.pop("OPENBLAS_NUM_THREADS", None)


_load_core()
del _load_core, _thread_cap
