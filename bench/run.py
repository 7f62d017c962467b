"""Benchmarks: one row per case with the median time per call.

Cases live in bench/cases_*.py; each module defines CASES, a list of
(operation, size, setup, statement) where setup and statement are strings run
by timeit with `c` bound to trevask._core. The ratio column compares each case
with a call of a no-op builtin measured in the same run.

    python bench/run.py [substring ...]   # run the cases whose operation matches
"""
import importlib.util
import pathlib
import statistics
import sys
import timeit

import trevask._core as c

HERE = pathlib.Path(__file__).parent


def load_cases():
    cases = []
    for path in sorted(HERE.glob("cases_*.py")):
        spec = importlib.util.spec_from_file_location(path.stem, path)
        mod = importlib.util.module_from_spec(spec)
        spec.loader.exec_module(mod)
        cases.extend(mod.CASES)
    return cases


def median_ns(stmt, setup, target=0.05):
    glb = {"c": c}
    timer = timeit.Timer(stmt, setup, globals=glb)
    number, _ = timer.autorange()
    number = max(1, int(number * target / 0.2))
    runs = timer.repeat(repeat=7, number=number)
    return statistics.median(runs) / number * 1e9


def main(argv):
    wanted = argv[1:]
    cases = [k for k in load_cases() if not wanted or any(w in k[0] for w in wanted)]
    base = median_ns("f()", "f = len.__class__ and (lambda: None).__call__; f = object().__hash__")
    print(f"{'operation':44} {'size':>10} {'ns/call':>12} {'x no-op':>9}")
    print(f"{'no-op builtin call':44} {'-':>10} {base:12.1f} {1.0:9.2f}")
    for op, size, setup, stmt in cases:
        ns = median_ns(stmt, setup)
        print(f"{op:44} {size!s:>10} {ns:12.1f} {ns / base:9.2f}")


if __name__ == "__main__":
    main(sys.argv)
