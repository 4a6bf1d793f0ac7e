# The project's commands. Everything starts from scripts/install-deps, so each
# target works on a fresh Debian machine.
PYTHON := /usr/bin/python3
BUILD  := build
JOBS   := $(shell nproc)
CMAKE_FLAGS ?= -DCMAKE_BUILD_TYPE=RelWithDebInfo -DORVANE_WERROR=ON

export PYTHONPATH := $(CURDIR)/$(BUILD)/python

.PHONY: deps configure build module test-build bench-build test demo bench fuzz clean

deps:
	@scripts/install-deps

configure: deps
	@cmake -S . -B $(BUILD) $(CMAKE_FLAGS) -DPython3_EXECUTABLE=$(PYTHON) >/dev/null

# Everything: the module, the C++ test programs and the benchmarks.
build: configure
	@cmake --build $(BUILD) -j $(JOBS)

# Each command builds only what it runs: the examples need the module alone.
module: configure
	@cmake --build $(BUILD) -j $(JOBS) --target orvane

test-build: configure
	@cmake --build $(BUILD) -j $(JOBS) --target orvane test_programs

bench-build: configure
	@cmake --build $(BUILD) -j $(JOBS) --target orvane bench_programs

# Runs every test; prints both runners' summaries and fails if either failed.
test: test-build
	@rc=0; \
	scripts/check-layers || rc=1; \
	ctest --test-dir $(BUILD) --output-on-failure || rc=1; \
	$(PYTHON) -m pytest tests/python -q -p no:cacheprovider || rc=1; \
	exit $$rc

# The end-to-end walk-through comes first: it shows the flows the other examples take one at a time.
demo: module
	@rc=0; \
	for script in examples/end_to_end.py $(sort $(filter-out examples/end_to_end.py,$(wildcard examples/*.py))); do \
	  echo "== $$script"; \
	  $(PYTHON) $$script || { echo "FAILED: $$script"; rc=1; }; \
	done; \
	exit $$rc

bench: bench-build
	@for b in $(BUILD)/bench/bench_*; do [ -x $$b ] && $$b; done; \
	for script in bench/bench_*.py; do $(PYTHON) $$script; done

fuzz: deps
	@cmake -S . -B build-fuzz -DCMAKE_CXX_COMPILER=clang++ -DORVANE_FUZZ=ON -DPython3_EXECUTABLE=$(PYTHON) >/dev/null
	@cmake --build build-fuzz -j $(JOBS) --target fuzz_targets

clean:
	rm -rf $(BUILD) build-fuzz
