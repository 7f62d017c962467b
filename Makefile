PY := .venv/bin/python
PIP_INSTALL := $(PY) -m pip install -q --disable-pip-version-check --no-build-isolation

.PHONY: setup build test test-simd demo bench bench-all sanitize clean

setup:
	@bash scripts/setup.sh

# pip stays quiet while the C++ compiles, so the line says what the wait is.
build: setup
	@echo "building the extension (about a minute from a clean checkout, seconds after small changes) ..."
	@$(PIP_INSTALL) .

# The C++ unit checks (built with the module, registered with CTest), then the suite.
test: build
	@.venv/bin/ctest --test-dir build/release --output-on-failure
	@$(PY) -m pytest -q -p no:cacheprovider tests

# The suite again with the vector kernels capped at each lower level (TREVASK_SIMD, see
# src/core/cpu.hpp): baseline and avx2. No second probe here: the module caps a level above
# the machine's at the machine's own, so where the processor lacks AVX2 the avx2 run repeats
# the baseline one. Every level must give the bits the tests expect. Runs against the
# installed build (after `make test`), no rebuild.
test-simd:
	@for level in baseline avx2; do \
	  echo "TREVASK_SIMD=$$level"; \
	  TREVASK_SIMD=$$level $(PY) -m pytest -q -p no:cacheprovider tests || exit 1; \
	done

demo: build
	@$(PY) examples/tour.py

# The main rows (a couple of minutes), or every row (bench-all); progress on stderr.
bench: build
	@$(PY) bench/run.py

bench-all: build
	@$(PY) bench/run.py --all

# The extension and the C++ unit checks built with AddressSanitizer, UndefinedBehaviorSanitizer and
# the runtime assertions (build type Sanitize), in a venv of its own; the checks and the whole suite
# run under it. The interpreter itself is not instrumented, so the runtime is preloaded and leak
# checking (which would report the interpreter's own allocations) is off.
sanitize: setup
	@bash scripts/sanitize.sh

clean:
	rm -rf build build-sanitize .venv-sanitize
