"""trevask: n-dimensional float64 arrays and numerical routines.

The compiled core lives in :mod:`trevask._core`.
"""
import os as _os

from . import _threads


def _load_core():
    # The BLAS library starts its threads when it is loaded, with the core,
    # and reads its thread count from the environment then: a cap set for
    # this package is handed to it for that moment only (a count the caller
    # gave the library itself stays), so the process never runs more BLAS
    # threads than the cap.
    cap = _threads.setting(_os.environ)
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
del _load_core, _threads
