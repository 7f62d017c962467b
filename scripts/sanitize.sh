#!/usr/bin/env bash
# Builds the extension and the C++ unit checks with AddressSanitizer,
# UndefinedBehaviorSanitizer and the runtime assertions (the Sanitize build type of
# CMakeLists.txt) into .venv-sanitize, and runs the unit checks and the test suite
# under them: `bash scripts/sanitize.sh [pytest arguments, e.g. tests/test_xxx.py]`.
set -euo pipefail
cd "$(dirname "$0")/.."

if [ ! -x .venv-sanitize/bin/python ]; then
  python3 -m venv .venv-sanitize
fi
.venv-sanitize/bin/python scripts/dev_tools.py
.venv-sanitize/bin/python -m pip install -q --disable-pip-version-check --no-build-isolation \
  -C build-dir=build-sanitize -C cmake.build-type=Sanitize .
# the C++ unit checks of the same build (instrumented executables)
.venv-sanitize/bin/ctest --test-dir build-sanitize --output-on-failure

# The interpreter is not instrumented: preload the runtime and leave leak
# checking off (the interpreter keeps many allocations until exit). A malloc
# that cannot be served returns null, as in the release build, so the calls
# that answer MemoryError for a result too large to hold (a list or text of
# 2**50 rows) answer it here too instead of ending the run.
asan_lib=$(g++ -print-file-name=libasan.so)
ubsan_lib=$(g++ -print-file-name=libubsan.so)
export LD_PRELOAD="$asan_lib $ubsan_lib"
export ASAN_OPTIONS="detect_leaks=0:abort_on_error=1:halt_on_error=1:allocator_may_return_null=1"
export UBSAN_OPTIONS="print_stacktrace=1:halt_on_error=1"
export PYTHONMALLOC=malloc
# sys-level capture only, so a sanitizer report reaches the terminal. The test
# files given as arguments, else the whole suite (pyproject.toml's testpaths).
.venv-sanitize/bin/python -m pytest -q -p no:cacheprovider --capture=sys "$@"
