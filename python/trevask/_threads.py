"""The thread-count setting, read as the worker pool reads it (src/core/pool.cpp
accepts exactly the same texts; tests/test_thread_setting.py holds both to one
table). Pure Python: the package reads it before the core is loaded, and
bench/threads.py without loading the core.

TREVASK_NUM_THREADS, else the older TREVASK_NUM_CPUS, is a count: an optional
"+" and decimal digits (ASCII), with blanks (space, tab, newline) allowed
around them. 0, or any other text, counts as unset; a count above 4096 counts
as 4096. When neither gives a count, the pool has one thread per processor the
process may run on.
"""

NAMES = ("TREVASK_NUM_THREADS", "TREVASK_NUM_CPUS")
MAX_THREADS = 4096


def count(text):
    """The count a setting's text gives, or None when it counts as unset."""
    digits = text.strip(" \t\n")
    if digits.startswith("+"):
        digits = digits[1:]
    if not digits or not all("0" <= c <= "9" for c in digits):
        return None
    n = int(digits)
    return min(n, MAX_THREADS) if n > 0 else None


def setting(environ):
    """The pool's thread count that the environment sets, or None when it
    leaves the count to the processors."""
    for name in NAMES:
        n = count(environ.get(name, ""))
        if n is not None:
            return n
    return None
