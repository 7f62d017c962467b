"""Benchmarks: one row per case with the median time per call.

Cases live in bench/cases_*.py; each module defines CASES, a list of
(operation, size, setup, statement[, tags]). The setup and the statement are
Python source with `c` bound to trevask._core and `tmpdir` to a temporary
directory of the row's own (removed after it): the setup runs once per row,
the statement is timed by timeit with the setup's names as its local names.
`tags` is a text of words: "main" puts the row in the default run, "draws"
marks a result whose bits differ on every call by design (fresh seeds; see
bench/threads.py).

    python bench/run.py                  # the main rows (a couple of minutes)
    python bench/run.py --all            # every row (about four times as long)
    python bench/run.py substring ...    # every row whose operation contains one
    python bench/run.py --help           # the options

The main rows cover each subsystem's main paths at a few elements, at
10^3-10^4 and at 10^6-10^7. Before the run the number of rows and an estimate
of its length go to stderr, and while it runs the row in progress and the
time left; the table goes to stdout, times in ns, µs, ms or s with three
significant digits, lines within TABLE_WIDTH columns (a long operation wraps
onto a line of its own). The "x no-op" column compares a call with
a call of a no-op builtin measured in the same run; it is shown for the calls
of small work only, whose time is mostly the cost of a call: rows of at most
SMALL_WORK elements whose call takes less than SMALL_CALL no-op calls (not a
file written, nor an iterative solver on a few values).
"""
import argparse
import contextlib
import importlib.util
import pathlib
import shutil
import statistics
import sys
import tempfile
import textwrap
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


def add_row_arguments(parser):
    """The options that choose the rows, shared with bench/threads.py."""
    parser.add_argument("--all", action="store_true", dest="every",
                        help="run every row, not only the main ones (about four times as long)")
    parser.add_argument("wanted", nargs="*", metavar="substring",
                        help="run only the rows whose operation contains one of these, out of every row")
    parser.epilog = f"Substrings that begin with '-' go after '--', as in: {parser.prog} -- -a"


def parse_words(parser, argv):
    """The options of the command line's words `argv`, substrings and options
    in any order, every word after '--' a substring; exits with the usage and
    status 2 on a bad one (and with the help on --help)."""
    cut = argv.index("--") if "--" in argv else len(argv)
    options = parser.parse_intermixed_args(argv[:cut])
    options.wanted += argv[cut + 1:]
    return options


def command_line(argv):
    """(the parser, the options) of the command line's words `argv`."""
    p = argparse.ArgumentParser(
        prog="bench/run.py",
        description="Times the calls of trevask._core: one row per case with the median "
                    "time of a call. Progress goes to stderr, the table to stdout.")
    add_row_arguments(p)
    return p, parse_words(p, argv)


def select(cases, every, wanted):
    """The indices of the rows to run: those whose operation contains one of
    `wanted`, else every row with `every`, else the main rows."""
    if wanted:
        return [i for i, k in enumerate(cases) if any(w in k[0] for w in wanted)]
    return [i for i, k in enumerate(cases) if every or "main" in k[4]]


def chosen_rows(parser, options, cases):
    """select() for the parsed options; an error when the substrings match no
    operation."""
    rows = select(cases, options.every, options.wanted)
    if not rows:
        parser.error("no operation contains " + " or ".join(repr(w) for w in options.wanted))
    return rows


# The table: lines of at most TABLE_WIDTH columns; an operation longer than its
# column wraps, its last line carrying the numbers.
TABLE_WIDTH = 100
NAME_WIDTH = 48


def _micro():
    """The unit of microseconds, 'µs' where stdout can print it."""
    try:
        "µ".encode(getattr(sys.stdout, "encoding", None) or "ascii")
        return "µs"
    except (UnicodeEncodeError, LookupError):
        return "us"


MICRO = _micro()


def time_text(ns):
    """A time in nanoseconds in the unit that suits it, to three significant
    digits: '41.7 ns', '1.25 µs', '318 ms', '2.06 s'."""
    v = ns
    for unit in ("ns", MICRO, "ms"):
        if v < 999.5:
            break
        v /= 1000
    else:
        unit = "s"
    digits = 2 if v < 9.995 else 1 if v < 99.95 else 0
    return f"{v:.{digits}f} {unit}"


def print_row(op, rest):
    """One row of the table: the operation in its column (wrapped when longer)
    and the rest of the line after it."""
    lines = textwrap.wrap(op, NAME_WIDTH, subsequent_indent="  ") or [""]
    for line in lines[:-1]:
        print(line)
    print(f"{lines[-1]:{NAME_WIDTH}} {rest}".rstrip(), flush=True)


def print_wrapped(text, indent=""):
    """A note under the table, wrapped to TABLE_WIDTH."""
    for line in textwrap.wrap(text, TABLE_WIDTH, initial_indent=indent, subsequent_indent=indent + "  "):
        print(line)
    sys.stdout.flush()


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
    p, options = command_line(argv[1:])
    cases = load_cases()
    rows = chosen_rows(p, options, cases)
    note = "" if options.every or options.wanted else f" of {len(cases)} (--all for every row)"
    progress = Progress("bench/run.py", [estimate(cases[i]) for i in rows], note)
    base = median_ns("f()", "f = object().__hash__")
    print_row("operation", f"{'size':>10} {'time/call':>10} {'x no-op':>9}")
    print_row("no-op builtin call", f"{'-':>10} {time_text(base):>10} {1.0:9.2f}")
    for j, i in enumerate(rows):
        op, size, setup, stmt, _ = cases[i]
        progress.row(j, f"{op} {size}")
        ns = median_ns(stmt, setup)
        ratio = f"{ns / base:9.2f}" if size <= SMALL_WORK and ns < SMALL_CALL * base else ""
        progress.clear()
        print_row(op, f"{size!s:>10} {time_text(ns):>10} {ratio}")
        progress.row_done(j)
    progress.finish()


if __name__ == "__main__":
    main(sys.argv)
