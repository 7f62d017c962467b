#!/usr/bin/env bash
# Builds the extension with AddressSanitizer and UndefinedBehaviorSanitizer into
# .venv-sanitize and runs the whole test suite under them.
set -euo pipefail
cd "$(dirname "$0")/.."

if [ ! -x .venv-sanitize/bin/python ]; then
  python3 -m venv .venv-sanitize
fi
for p in scikit-build-core cmake ninja pytest; do
  .venv-sanitize/bin/python -m pip show -q "$p" >/dev/null 2>&1 || \
    .venv-sanitize/bin/python -m pip install -q --disable-pip-version-check "$p"
done
.venv-sanitize/bin/python -m pip install -q --disable-pip-version-check --no-build-isolation \
  -C build-dir=build-sanitize -C cmake.define.TREVASK_SANITIZE=ON -C cmake.build-type=RelWithDebInfo .

# The interpreter is not instrumented: preload the runtime and leave leak
# checking off (the interpreter keeps many allocations until exit).
asan_lib=$(g++ -print-file-name=libasan.so)
ubsan_lib=$(g++ -print-file-name=libubsan.so)
export LD_PRELOAD="$asan_lib $ubsan_lib"
export ASAN_OPTIONS="detect_leaks=0:abort_on_error=1:halt_on_error=1"
export UBSAN_OPTIONS="print_stacktrace=1:halt_on_error=1"
export PYTHONMALLOC=malloc
# sys-level capture only, so a sanitizer report reaches the terminal
.venv-sanitize/bin/python -m pytest -q -p no:cacheprovider --capture=sys tests "$@"
