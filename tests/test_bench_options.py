"""The command lines of bench/run.py and bench/threads.py, and how their
tables show times (no row is timed here)."""
import importlib.util
import pathlib

import pytest

BENCH = pathlib.Path(__file__).resolve().parent.parent / "bench"


def load(name):
    spec = importlib.util.spec_from_file_location(f"bench_{name}", BENCH / f"{name}.py")
    mod = importlib.util.module_from_spec(spec)
    spec.loader.exec_module(mod)
    return mod


run = load("run")
threads = load("threads")


def parse(script, argv):
    return run.command_line(argv) if script == "run" else threads.command_line(run, argv)


@pytest.mark.parametrize(
    "script, argv, every, wanted, count",
    [
        ("run", [], False, [], None),
        ("run", ["--all"], True, [], None),
        ("run", ["sum", "dot"], False, ["sum", "dot"], None),
        ("threads", ["--all", "--threads", "4"], True, [], 4),
        ("threads", ["sum", "--threads", "2", "dot"], False, ["sum", "dot"], 2),
        ("threads", ["-a (sine wave)", "--threads", "3", "--", "-a", "--all"], False,
         ["-a (sine wave)", "-a", "--all"], 3),
    ],
)
def test_command_lines(script, argv, every, wanted, count):
    _, o = parse(script, argv)
    assert (o.every, o.wanted) == (every, wanted)
    if script == "threads":
        assert o.threads == count


@pytest.mark.parametrize(
    "script, argv, message",
    [
        ("threads", ["--threads"], "argument --threads: expected one argument"),
        ("threads", ["--all", "--threads"], "argument --threads: expected one argument"),
        ("threads", ["--threads", "x"], "argument --threads: expected a whole number of threads from 1, not 'x'"),
        ("threads", ["--threads", "0"], "argument --threads: expected a whole number of threads from 1, not '0'"),
        ("threads", ["--threads", "-2"], "argument --threads: expected a whole number of threads from 1, not '-2'"),
        ("run", ["-all"], "unrecognized arguments: -all"),
        ("run", ["--every"], "unrecognized arguments: --every"),
    ],
)
def test_bad_command_lines_end_with_usage_and_status_2(capsys, script, argv, message):
    with pytest.raises(SystemExit) as e:
        parse(script, argv)
    assert e.value.code == 2
    err = capsys.readouterr().err.splitlines()
    assert err[0].startswith(f"usage: bench/{script}.py ")
    assert err[-1] == f"bench/{script}.py: error: {message}"


def test_substrings_that_match_no_operation(capsys):
    p, o = parse("run", ["no such operation", "nor this"])
    with pytest.raises(SystemExit) as e:
        run.chosen_rows(p, o, run.load_cases())
    assert e.value.code == 2
    assert capsys.readouterr().err.splitlines()[-1] == \
        "bench/run.py: error: no operation contains 'no such operation' or 'nor this'"


@pytest.mark.parametrize("script", ["run", "threads"])
def test_help(capsys, script):
    with pytest.raises(SystemExit) as e:
        parse(script, ["--help"])
    assert e.value.code == 0
    out = capsys.readouterr().out
    assert out.startswith(f"usage: bench/{script}.py [-h]") and "--all" in out


@pytest.mark.parametrize(
    "ns, text",
    [
        (0.5, "0.50 ns"), (9.994, "9.99 ns"), (9.996, "10.0 ns"), (99.94, "99.9 ns"), (99.96, "100 ns"),
        (999.4, "999 ns"), (999.6, f"1.00 {run.MICRO}"), (1234.0, f"1.23 {run.MICRO}"),
        (999_600.0, "1.00 ms"), (318e6, "318 ms"), (999.6e6, "1.00 s"), (2.06e9, "2.06 s"), (1.5e12, "1500 s"),
    ],
)
def test_time_text(ns, text):
    assert run.time_text(ns) == text


def test_rows_fit_in_the_table_width(capsys):
    # the widest line threads.py prints after the operation
    rest = f"{12345678:>10} {'999 ms':>10} {'999 ms':>10} {123.45:8.2f} {'by design':>9}"
    for name in [case[0] for case in run.load_cases()] + ["x" * 120]:
        run.print_row(name, rest)
        out = capsys.readouterr().out
        assert max(len(line) for line in out.splitlines()) <= run.TABLE_WIDTH, name
        assert "".join(out.split()) == "".join(name.split()) + "".join(rest.split())
