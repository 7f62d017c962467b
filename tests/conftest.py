"""Helpers shared by the test files."""
import gc
import math
import os
import select
import signal
import struct
import subprocess
import sys
import textwrap
import threading
import time

import pytest

import trevask._core as c


# Thread settings a child may inherit from the runner (CI machines often set
# them): a child that compares thread counts names its own.
THREAD_SETTINGS = ("TREVASK_NUM_THREADS", "TREVASK_NUM_CPUS", "OPENBLAS_NUM_THREADS", "GOTO_NUM_THREADS",
                   "OMP_NUM_THREADS")


def run_python(code, threads=None, timeout=300, with_stderr=False, **env):
    """The output of `python -c code` in a child without the inherited thread
    settings, with TREVASK_NUM_THREADS=threads when given and the variables of
    `env` set (removed where None); with `with_stderr`, the pair (output, what
    the child wrote to stderr). Fails when the child exits with an error."""
    full = {k: v for k, v in os.environ.items() if k not in THREAD_SETTINGS}
    if threads is not None:
        full["TREVASK_NUM_THREADS"] = str(threads)
    for k, v in env.items():
        if v is None:
            full.pop(k, None)
        else:
            full[k] = v
    r = subprocess.run([sys.executable, "-c", code], env=full, capture_output=True, text=True, timeout=timeout)
    assert r.returncode == 0, r.stderr
    return (r.stdout, r.stderr) if with_stderr else r.stdout


def first_difference(x, y, *, bits=False):
    """Where x and y first differ as floats, as a text; None when they hold the
    same floats: equal, or both NaN, with equal signs of zero (with `bits=True`
    NaNs must match bit for bit as well: sign and payload). Numbers, ndarrays
    and nested lists/tuples of them compare element by element; the nesting
    must match, and so must the shapes of two ndarrays (which tells empty
    arrays apart)."""
    return _difference(x, y, bits, "")


def _difference(x, y, bits, at):
    xs, ys = getattr(x, "shape", None), getattr(y, "shape", None)
    if xs is not None and ys is not None and tuple(xs) != tuple(ys):
        return f"at {at or 'top'}: shapes {tuple(xs)} and {tuple(ys)}"
    x = x.tolist() if hasattr(x, "tolist") else x
    y = y.tolist() if hasattr(y, "tolist") else y
    seq = (list, tuple)
    if isinstance(x, seq) or isinstance(y, seq):
        if not (isinstance(x, seq) and isinstance(y, seq)):
            return f"at {at or 'top'}: {x!r} against {y!r}"
        if len(x) != len(y):
            return f"at {at or 'top'}: lengths {len(x)} and {len(y)}"
        for i, (p, q) in enumerate(zip(x, y)):
            d = _difference(p, q, bits, f"{at}[{i}]")
            if d is not None:
                return d
        return None
    x, y = float(x), float(y)
    bx, by = struct.pack("<d", x), struct.pack("<d", y)
    if math.isnan(x) and math.isnan(y):
        equal = bx == by or not bits
    else:
        equal = x == y and math.copysign(1.0, x) == math.copysign(1.0, y)
    if equal:
        return None
    return f"at {at or 'top'}: {x!r} ({bx[::-1].hex()}) against {y!r} ({by[::-1].hex()})"


def bits(x):
    """The IEEE bit pattern of a float as an unsigned 64-bit int; of a list or
    tuple (or an ndarray, through tolist) the list of its elements' patterns,
    nested alike. Equal patterns mean the same floats, zero signs and NaN
    payloads included."""
    if hasattr(x, "tolist"):
        x = x.tolist()
    if isinstance(x, (list, tuple)):
        return [bits(v) for v in x]
    return struct.unpack("<Q", struct.pack("<d", x))[0]


def from_bits(u):
    """The float whose IEEE bit pattern is the unsigned 64-bit int u (the
    inverse of `bits`)."""
    return struct.unpack("<d", struct.pack("<Q", u))[0]


def left_nan_first(op, x, y):
    """op(x, y) for the two-operand arithmetic: of two NaN operands the left
    one passes on, of one that one, quieted (sign and payload kept); else
    op(x, y)."""
    for v in (x, y):
        if math.isnan(v):
            return from_bits(bits(v) | 0x0008000000000000)
    return op(x, y)


def same(x, y, *, bits=False):
    """Asserts that x and y hold the same floats (see `first_difference`; with
    `bits=True` NaN payloads count too) and reports where they first differ.
    Returns True, so it may also stand inside an `assert`."""
    d = first_difference(x, y, bits=bits)
    assert d is None, d
    return True


def raises(exc, f, *args, **kw):
    """The exception of type `exc` that f(*args, **kw) raises (the test fails
    if it raises none)."""
    with pytest.raises(exc) as e:
        f(*args, **kw)
    return e.value


def notes(e):
    """The notes added to an exception, or to the one a `pytest.raises`
    caught (given its ExceptionInfo); [] where there are none."""
    if isinstance(e, pytest.ExceptionInfo):
        e = e.value
    return getattr(e, "__notes__", [])


def grid(*shape, start=0.0, step=1.0):
    """An array of the shape holding start, start + step, ... in row-major
    order (by default 0, 1, 2, ...)."""
    n = math.prod(shape)
    if n == 0:
        return c.zeros(list(shape))
    return c.reshape(c.array([start + step * i for i in range(n)]), list(shape))


def during_write(a, fn, value=0.0):
    """Calls fn while `a` is exclusively borrowed, without threads:
    `a.fill(hook)` holds the write borrow while it converts `hook`, whose
    `__float__` runs fn. Returns the exception fn raised (None if it raised
    nothing). Afterwards every element of `a` is `value`."""
    caught = []

    class Hook:
        def __float__(self):
            try:
                fn()
            except BaseException as e:  # noqa: BLE001 - handed back to the test
                caught.append(e)
            return value

    a.fill(Hook())
    return caught[0] if caught else None


def runs_without_the_lock(call, most=200):
    """Whether `call` lets go of the interpreter lock while it computes.

    With a very long switch interval the lock changes hands only where a
    thread lets go of it. A worker makes the call again and again, up to
    `most` times, while this thread waits for the lock, which it gets back
    either inside a call (only if the call let go of it) or once the worker
    has ended. Every call gives this thread another chance to be scheduled,
    and no clock decides: on a loaded machine the answer only takes more
    calls. A call that keeps the lock is told after `most` calls."""
    state = {"inside": False, "stop": False, "error": None}

    def work():
        try:
            for _ in range(most):
                state["inside"] = True
                call()
                state["inside"] = False
                if state["stop"]:
                    return
        except BaseException as e:  # noqa: BLE001 - raised again on the caller's thread
            state["inside"], state["error"] = False, e

    # no collection meanwhile: a finalizer that does I/O would let go of the lock
    collecting, old = gc.isenabled(), sys.getswitchinterval()
    gc.disable()
    sys.setswitchinterval(1000.0)
    try:
        t = threading.Thread(target=work)
        # start() waits for the worker to begin, then for the lock
        t.start()
        released = state["inside"]
        state["stop"] = True
        t.join()
    finally:
        sys.setswitchinterval(old)
        if collecting:
            gc.enable()
    if state["error"] is not None:
        raise state["error"]
    return released


def interrupted(call, setup="", delay=0.5, timeout=8, after=None, **env):
    """Runs `call` (Python source of one statement calling a function or
    method of C, not a class, with `c` the module, after the statements of
    `setup`) in a child process and sends
    the child SIGINT `delay` seconds after the call began; the child must end
    within `timeout` seconds of the signal. Gives the child's output and exit
    status: "interrupted" when the call raised KeyboardInterrupt, "finished"
    when it returned (also when it noticed the signal only once it had ended,
    so the call need not take longer than the timeout), then a line from a
    later call showing that the module still works, then the value of the
    expression `after` when given. The child runs without the inherited
    thread settings and with the variables of `env` (as run_python)."""
    # The child answers SIGINT itself whatever its parent does with the
    # signal: a shell's background job, nohup and some runners start the
    # suite with SIGINT ignored, and children inherit that. Its handler raises
    # KeyboardInterrupt before the statement's first call into C and while a
    # call into C is in progress, not once the call has returned: a profile
    # function counts the calls in progress, and a signal that a call leaves
    # pending is handled as the profile function starts on the call's return
    # event (its frame tells). "ready" is printed inside the `try`, so a
    # signal that comes early is still caught.
    code = "\n".join([
        "import signal, sys",
        "calls = {'open': 0, 'started': False}",
        "def count(frame, event, arg):",
        "    if event == 'c_call':",
        "        calls['open'] += 1",
        "        calls['started'] = True",
        "    elif event in ('c_return', 'c_exception'):",
        "        calls['open'] -= 1",
        "def on_sigint(signum, frame):",
        "    open_calls = calls['open']",
        "    if frame.f_code is count.__code__ and frame.f_locals['event'] != 'c_call':",
        "        open_calls -= 1  # that call has ended",
        "    if open_calls > 0 or not calls['started']:",
        "        raise KeyboardInterrupt",
        "signal.signal(signal.SIGINT, on_sigint)",
        "import trevask._core as c",
        textwrap.dedent(setup),
        "try:",
        "    print('ready', flush=True)",
        "    sys.setprofile(count)",
        "    calls['open'], calls['started'] = 0, False",
        "    " + call,
        "except KeyboardInterrupt:",
        "    print('interrupted', flush=True)",
        "else:",
        "    print('finished', flush=True)",
        "sys.setprofile(None)",
        "print(c.polyint_zq(c.ones(2)).tolist(), flush=True)",
        "" if after is None else f"print({after}, flush=True)",
    ])
    full = {k: v for k, v in os.environ.items() if k not in THREAD_SETTINGS}
    full.update(env)
    child = subprocess.Popen([sys.executable, "-c", code], stdout=subprocess.PIPE, text=True, env=full)
    try:
        # a child that hangs before the call must not hang the suite
        started, _, _ = select.select([child.stdout], [], [], 120)
        assert started and child.stdout.readline() == "ready\n"
        time.sleep(delay)
        child.send_signal(signal.SIGINT)
        out, _ = child.communicate(timeout=timeout)
    finally:
        if child.poll() is None:
            child.kill()
            child.wait()
    return out, child.returncode
