"""The random core's C++ unit checks (tests/test_random_core.cpp), built
against the sources and the worker pool and run as a small executable."""
import pathlib
import shutil
import subprocess

ROOT = pathlib.Path(__file__).resolve().parent.parent


def test_random_core_unit_checks(tmp_path):
    cxx = shutil.which("g++") or shutil.which("c++")
    assert cxx, "a C++ compiler is needed for the core's unit checks"
    exe = tmp_path / "random_core"
    build = subprocess.run(
        [cxx, "-std=c++20", "-O2", "-ffp-contract=off", "-Wall", "-Wextra", "-Werror",
         f"-I{ROOT / 'src'}", str(ROOT / "tests" / "test_random_core.cpp"),
         str(ROOT / "src" / "random" / "samplers.cpp"), str(ROOT / "src" / "core" / "pool.cpp"),
         str(ROOT / "src" / "core" / "cpu.cpp"),
         "-ltbb", "-o", str(exe)],
        capture_output=True, text=True)
    assert build.returncode == 0, build.stderr
    run = subprocess.run([str(exe)], capture_output=True, text=True,
                         env={"TREVASK_NUM_THREADS": "4"}, timeout=60)
    assert run.returncode == 0 and run.stdout == "ok\n", run.stdout + run.stderr
