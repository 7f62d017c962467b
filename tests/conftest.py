"""Helpers shared by the test files."""
import math
import signal
import subprocess
import sys
import textwrap
import threading
import time


def _floats(x):
    if hasattr(x, "tolist"):
        x = x.tolist()
    return x


def same(x, y):
    """True when x and y hold the same floats: equal, or both NaN, with equal
    signs of zero. Numbers, ndarrays and nested lists/tuples of them compare
    element by element; the nesting must match."""
    x, y = _floats(x), _floats(y)
    if isinstance(x, (list, tuple)) or isinstance(y, (list, tuple)):
        if not (isinstance(x, (list, tuple)) and isinstance(y, (list, tuple))) or len(x) != len(y):
            return False
        return all(same(p, q) for p, q in zip(x, y))
    x, y = float(x), float(y)
    if math.isnan(x) or math.isnan(y):
        return math.isnan(x) and math.isnan(y)
    return x == y and math.copysign(1.0, x) == math.copysign(1.0, y)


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


def runs_without_the_lock(call):
    """Whether `call` lets go of the interpreter lock while it computes: with a
    very long switch interval the lock only changes hands when a thread
    releases it, so the main thread runs while the worker is inside `call`
    only if `call` released it."""
    started, state = threading.Event(), {"done": False}

    def work():
        started.set()
        call()
        state["done"] = True

    old = sys.getswitchinterval()
    sys.setswitchinterval(1000.0)
    try:
        t = threading.Thread(target=work)
        t.start()
        started.wait()
        ran_meanwhile = not state["done"]
        t.join()
    finally:
        sys.setswitchinterval(old)
    return ran_meanwhile and state["done"]


def interrupted(call, setup="", delay=0.5, timeout=8):
    """Runs `call` (Python source of one statement, with `c` the module, after
    the statements of `setup`) in a child process and sends the child SIGINT
    `delay` seconds after the call began; the child must end within `timeout`
    seconds of the signal (the call must take much longer when it is not
    interrupted). Gives the child's output and exit status: "interrupted" when
    the call raised KeyboardInterrupt ("finished" when it returned), then a line
    from a later call showing that the module still works."""
    # The child answers SIGINT with KeyboardInterrupt whatever its parent
    # does with the signal: a shell's background job, nohup and some runners
    # start the suite with SIGINT ignored, and children inherit that. "ready"
    # is printed inside the `try`, so a signal that comes early is still caught.
    code = "\n".join([
        "import signal",
        "signal.signal(signal.SIGINT, signal.default_int_handler)",
        "import trevask._core as c",
        textwrap.dedent(setup),
        "try:",
        "    print('ready', flush=True)",
        "    " + call,
        "except KeyboardInterrupt:",
        "    print('interrupted', flush=True)",
        "else:",
        "    print('finished', flush=True)",
        "print(c.polyint_zq(c.ones(2)).tolist(), flush=True)",
    ])
    child = subprocess.Popen([sys.executable, "-c", code], stdout=subprocess.PIPE, text=True)
    try:
        assert child.stdout.readline() == "ready\n"
        time.sleep(delay)
        child.send_signal(signal.SIGINT)
        out, _ = child.communicate(timeout=timeout)
    finally:
        if child.poll() is None:
            child.kill()
            child.wait()
    return out, child.returncode
