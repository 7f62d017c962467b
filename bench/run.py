"""Benchmarks: one row per case with the median time per call.

Cases live in bench/cases_*.py; each module defines CASES, a list of
(operation, size, setup, statement[, tags]). The setup and the statement are
Python source with `c` bound to trevask._core and `tmpdir` to a temporary
directory of the row's own (removed after it): the setup runs once per row,
the statement is timed by timeit with the setup's names as its local names.
`tags` is a text of words: "main" puts the row in the default run, "draws"
marks a result whose bits differ on every call by design (fresh seeds; see
bench/threads.py).

    python bench/run.py                  # the main rows (a few minutes)
    python bench/run.py --all            # every row (about four times as long)
    python bench/run.py substring ...    # every row whose operation contains one

The main rows cover each subsystem's main paths at a few elements, at
10^3-10^4 and at 10^6-10^7. Before the run the number of rows and an estimate
of its length go to stderr, and while it runs the row in progress and the
time left; the table goes to stdout. The "x no-op" column compares a call with
a call of a no-op builtin measured in the same run; it is shown for the calls
of small work only, whose time is mostly the cost of a call: rows of at most
SMALL_WORK elements whose call takes less than SMALL_CALL no-op calls (not a
file written, nor an iterative solver on a few values).
"""
import contextlib
import importlib.util
import pathlib
import shutil
import statistics
import sys
import tempfile
import time
import timeit

HERE = pathlib.Path(__file__).parent

# Rows of at most SMALL_WORK elements whose call takes less than SMALL_CALL
# no-op calls show their ratio to one.
SMALL_WORK, SMALL_CALL = 100, 1000


def core():
    import trevask._core as c
    return c


def load_cases():
    """Every case of bench/cases_*.py as (operation, size, setup, statement, tags),
    tags a set of words."""
    cases = []
    for path in sorted(HERE.glob("cases_*.py")):
        spec = importlib.util.spec_from_file_location(path.stem, path)
        mod = importlib.util.module_from_spec(spec)
        spec.loader.exec_module(mod)
        for case in mod.CASES:
            op, size, setup, stmt = case[:4]
            tags = frozenset(case[4].split()) if len(case) > 4 else frozenset()
            cases.append((op, size, setup, stmt, tags))
    return cases


def parse_args(args):
    """(every row?, substrings) from the command line's words after the options
    the caller took."""
    every = "--all" in args
    return every, [a for a in args if a != "--all"]


def select(cases, every, wanted):
    """The indices of the rows to run: those whose operation contains one of
    `wanted`, else every row with `every`, else the main rows."""
    if wanted:
        return [i for i, k in enumerate(cases) if any(w in k[0] for w in wanted)]
    return [i for i, k in enumerate(cases) if every or "main" in k[4]]


def estimate(case):
    """Rough seconds a row takes: its loops take about 0.4 s, and the setups
    and calls of large sizes add to that."""
    size = case[1]
    return 0.4 + (0.6 if size >= 5 * 10**6 else 0.3 if size >= 5 * 10**5 else 0.0)


def clock(seconds):
    m, s = divmod(int(seconds + 0.5), 60)
    return f"{m}:{s:02d}"


class Progress:
    """Progress on stderr: the number of rows and the estimated length first,
    then the row in progress with the time spent and left, on one line
    rewritten in place on a terminal (elsewhere a line at every tenth of the
    rows). The time left is the estimate of the rows left, scaled by how the
    estimate compared with the time spent so far."""

    def __init__(self, what, estimates, note=""):
        self.estimates, self.n = estimates, len(estimates)
        self.start, self.estimated_done = time.monotonic(), 0.0
        self.tty = sys.stderr.isatty()
        self.step = max(1, self.n // 10)
        sys.stderr.write(f"{what}: {self.n} rows{note}, about {clock(sum(estimates))} (estimated)\n")
        sys.stderr.flush()

    def row(self, i, label):
        spent = time.monotonic() - self.start
        left = sum(self.estimates[i:])
        if self.estimated_done > 0:
            left *= spent / self.estimated_done
        text = f"[{i + 1}/{self.n}] {label}  ({clock(spent)} spent, about {clock(left)} left)"
        if self.tty:
            width = shutil.get_terminal_size().columns - 1
            sys.stderr.write("\r\033[K" + text[:width])
        elif i % self.step == 0:
            sys.stderr.write(text + "\n")
        sys.stderr.flush()

    def clear(self):
        """Clears the progress line before a line of the table."""
        if self.tty:
            sys.stderr.write("\r\033[K")
            sys.stderr.flush()

    def row_done(self, i):
        self.estimated_done += self.estimates[i]

    def finish(self):
        self.clear()
        sys.stderr.write(f"{self.n} rows in {clock(time.monotonic() - self.start)}\n")
        sys.stderr.flush()


@contextlib.contextmanager
def setup_run(setup):
    """The names the setup makes, run with `c` and `tmpdir` (a temporary
    directory for the row's files, removed with everything in it when the
    row is done)."""
    with tempfile.TemporaryDirectory(prefix="trevask-bench-") as tmpdir:
        env = {"c": core(), "tmpdir": tmpdir}
        exec(setup, env)
        yield env


def median_ns(stmt, setup, target=0.05):
    """The median time of one call over 7 loops of about `target` seconds
    each (one call a loop where a call takes longer), in nanoseconds. The
    setup's names are the timed function's local names (as if the setup ran
    inside it)."""
    with setup_run(setup) as env:
        return timed_ns(stmt, env, target)


def timed_ns(stmt, env, target):
    names = [k for k in env if k.isidentifier() and not k.startswith("__")]
    bind = "\n".join(f"{k} = _env[{k!r}]" for k in names)
    timer = timeit.Timer(stmt, bind, globals={"_env": env})
    # the loop's count: grown until a loop takes 20 ms, then scaled to the target
    number, took = 1, timer.timeit(1)
    while took < 0.02:
        number = max(2 * number, int(number * 0.025 / max(took, 1e-7)))
        took = timer.timeit(number)
    number = max(1, round(number * target / took))
    runs = timer.repeat(repeat=7, number=number)
    return statistics.median(runs) / number * 1e9


def main(argv):
    every, wanted = parse_args(argv[1:])
    cases = load_cases()
    rows = select(cases, every, wanted)
    note = "" if every or wanted else f" of {len(cases)} (--all for every row)"
    progress = Progress("bench/run.py", [estimate(cases[i]) for i in rows], note)
    base = median_ns("f()", "f = object().__hash__")
    print(f"{'operation':44} {'size':>10} {'ns/call':>12} {'x no-op':>9}")
    print(f"{'no-op builtin call':44} {'-':>10} {base:12.1f} {1.0:9.2f}", flush=True)
    for j, i in enumerate(rows):
        op, size, setup, stmt, _ = cases[i]
        progress.row(j, f"{op} {size}")
        ns = median_ns(stmt, setup)
        ratio = f"{ns / base:9.2f}" if size <= SMALL_WORK and ns < SMALL_CALL * base else ""
        progress.clear()
        print(f"{op:44} {size!s:>10} {ns:12.1f} {ratio}".rstrip(), flush=True)
        progress.row_done(j)
    progress.finish()


if __name__ == "__main__":
    main(sys.argv)
