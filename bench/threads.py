"""Benchmarks at one thread and at the default thread count, with the results compared.

Runs the cases of bench/cases_*.py (see bench/run.py) in two child processes, one with
TREVASK_NUM_THREADS=1 and one with the environment as given (the default count, or
--threads N), case by case in turn so both see the same load. Each row prints the median
time per call of both, the speed-up, and whether the two results have the same bits: the
statement's value is evaluated once after its setup and hashed from its bytes (an ndarray's
shape and elements, the items of a tuple or list, a float's 8 bytes, the repr of anything
else); rows whose statement gives None (statements such as loops) show "-". Rows whose
bits differ by design (the cases tagged "draws": sized draws of the continuous
distributions, filled in one chunk a thread from generators of their own, seeded afresh
from the operating system on every call) show "by design" where they differ.

    python bench/threads.py [--threads N]                  # the main rows (a few minutes)
    python bench/threads.py [--threads N] --all            # every row (about four times as long)
    python bench/threads.py [--threads N] substring ...    # every row whose operation matches
    python bench/threads.py --help                         # the options

As bench/run.py, it tells the number of rows and an estimate of the time first, and the
row in progress on stderr, and prints its table in the same units and width.
"""
import argparse
import hashlib
import importlib.util
import json
import os
import pathlib
import struct
import subprocess
import sys

HERE = pathlib.Path(__file__).parent


def thread_count(environ):
    """The pool's thread count for the environment `environ`, by the package's
    own reading of the setting (python/trevask/_threads.py, loaded without the core)."""
    spec = importlib.util.spec_from_file_location("trevask_threads", HERE.parent / "python" / "trevask" / "_threads.py")
    rule = importlib.util.module_from_spec(spec)
    spec.loader.exec_module(rule)
    return rule.setting(environ) or len(os.sched_getaffinity(0))


# ---- child side -----------------------------------------------------------------------

def image(r, nd):
    if isinstance(r, nd):
        vals = r.ravel().tolist()
        return repr(r.shape).encode() + struct.pack(f"<{len(vals)}d", *vals)
    if isinstance(r, (tuple, list)):
        return b"(" + b",".join(image(x, nd) for x in r) + b")"
    if isinstance(r, float):
        return struct.pack("<d", r)
    return repr(r).encode()


def result_digest(run, setup, stmt):
    # The process-wide generator is seeded first: the timing loops before this
    # made a different number of draws in each child.
    c = run.core()
    c.random.seed(0)
    with run.setup_run(setup) as glb:
        try:
            code = compile(stmt, "<case>", "eval")
        except SyntaxError:
            exec(stmt, glb)
            return "-"
        r = eval(code, glb)
    if r is None:
        return "-"
    return hashlib.sha256(image(r, c.ndarray)).hexdigest()


def load_run():
    """bench/run.py as a module (it loads the core only when a case runs)."""
    spec = importlib.util.spec_from_file_location("bench_run", HERE / "run.py")
    run = importlib.util.module_from_spec(spec)
    spec.loader.exec_module(run)
    return run


def child():
    run = load_run()
    cases = run.load_cases()
    for line in sys.stdin:
        op, size, setup, stmt, _ = cases[int(line)]
        try:
            ns = run.median_ns(stmt, setup)
            reply = {"ns": ns, "digest": result_digest(run, setup, stmt)}
        except Exception as e:  # a failing case is reported on its row
            reply = {"error": f"{type(e).__name__}: {e}"}
        sys.stdout.write(json.dumps(reply) + "\n")
        sys.stdout.flush()


# ---- parent side ----------------------------------------------------------------------

def start_child(threads):
    env = dict(os.environ)
    if threads is not None:
        env["TREVASK_NUM_THREADS"] = str(threads)
    return subprocess.Popen([sys.executable, str(pathlib.Path(__file__).resolve()), "--child"],
                            stdin=subprocess.PIPE, stdout=subprocess.PIPE, text=True, env=env)


def ask(proc, index):
    proc.stdin.write(f"{index}\n")
    proc.stdin.flush()
    line = proc.stdout.readline()
    if not line:
        raise SystemExit("a benchmark child process ended early")
    return json.loads(line)


def positive_count(text):
    if not (text.isascii() and text.isdigit()) or int(text) == 0:
        raise argparse.ArgumentTypeError(f"expected a whole number of threads from 1, not {text!r}")
    return int(text)


def command_line(run, argv):
    """(the parser, the options) of the command line's words `argv`, as
    bench/run.py's command_line with --threads besides."""
    p = argparse.ArgumentParser(
        prog="bench/threads.py",
        description="Times the benchmark rows at one thread and at the default thread count "
                    "(or N), with the speed-up and whether both gave the same bits.")
    p.add_argument("--threads", type=positive_count, metavar="N",
                   help="the second run's thread count (TREVASK_NUM_THREADS=N) instead of the default")
    run.add_row_arguments(p)
    return p, run.parse_words(p, argv)


def main(argv):
    run = load_run()
    p, options = command_line(run, argv[1:])
    threads = options.threads
    many = thread_count({"TREVASK_NUM_THREADS": str(threads)} if threads is not None else os.environ)
    cases = run.load_cases()
    rows = run.chosen_rows(p, options, cases)
    note = "" if options.every or options.wanted else f" of {len(cases)} (--all for every row)"
    # both children time each row and evaluate its statement once more
    progress = run.Progress("bench/threads.py", [2.2 * run.estimate(cases[i]) for i in rows], note)
    one, dflt = start_child(1), start_child(threads)

    def time_cell(r):
        return f"{run.time_text(r['ns']) if 'ns' in r else 'error':>10}"

    by_design = False
    try:
        run.print_row("operation", f"{'size':>10} {'1 thr':>10} {f'{many} thr':>10} {'speed-up':>8} "
                                   f"{'same bits':>9}")
        for j, i in enumerate(rows):
            op, size, _, _, tags = cases[i]
            progress.row(j, f"{op} {size}")
            r1, rn = ask(one, i), ask(dflt, i)
            if "ns" in r1 and "ns" in rn:
                speed = f"{r1['ns'] / rn['ns']:8.2f}"
                d1, dn = r1["digest"], rn["digest"]
                if d1 == "-" and dn == "-":
                    same = "-"
                elif d1 == dn:
                    same = "yes"
                elif "draws" in tags:
                    same, by_design = "by design", True
                else:
                    same = "NO"
            else:
                speed, same = f"{'-':>8}", "-"
            progress.clear()
            run.print_row(op, f"{size!s:>10} {time_cell(r1)} {time_cell(rn)} {speed} {same:>9}")
            for r in (r1, rn):
                if "error" in r:
                    run.print_wrapped(r["error"], indent="    ")
            progress.row_done(j)
        if by_design:
            run.print_wrapped("by design: sized random draws, which take fresh seeds on every call (one chunk "
                              "a thread, each from a generator of its own)")
    finally:
        for proc in (one, dflt):
            proc.stdin.close()
            proc.wait()
    progress.finish()


if __name__ == "__main__":
    if sys.argv[1:2] == ["--child"]:
        child()
    else:
        main(sys.argv)
