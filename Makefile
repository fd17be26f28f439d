# One entry point for a new machine and for CI.
#   make test   install dependencies, configure, build and run every test
#   make build  configure and build
#   make demo   build, then compile the breast-cancer sample table into build/demo/a.py
#   make test-sanitize  the whole suite built with ASan and UBSan (build-sanitize/)
#   make fuzz SECONDS=N  every libFuzzer target for N seconds (clang, build-fuzz/)
#   make check-examples  the guide's worked examples applied to a copy, built and tested
SHELL := /bin/bash
export PATH := /usr/bin:$(PATH)

BUILD_DIR ?= build
JOBS ?= $(shell nproc)

SECONDS ?= 60

.PHONY: deps configure build test test-sanitize fuzz check-examples bench bench-e2e bench-small bench-capacity demo clean

deps:
	./scripts/install-deps

configure: deps
	cmake --preset default -B $(BUILD_DIR)

build: configure
	cmake --build $(BUILD_DIR) -j $(JOBS)

test: build
	cd $(BUILD_DIR) && ctest --output-on-failure -j $(JOBS)

# The same suite under AddressSanitizer and UndefinedBehaviorSanitizer; every finding fails.
test-sanitize: deps
	cmake --preset sanitize
	cmake --build build-sanitize -j $(JOBS)
	cd build-sanitize && ctest --output-on-failure -j $(JOBS)

fuzz: deps
	cmake --preset fuzz
	cmake --build build-fuzz -j $(JOBS) --target fuzz_targets
	./scripts/fuzz build-fuzz $(SECONDS)

# The worked examples of docs/guide.md's recipes (docs/examples/*.patch) applied to a copy of the
# checkout, built in the developers' build and their recipes' tests run (70 s to 2 minutes at 4
# jobs with the compiler cache warm).
check-examples: deps
	./scripts/check-examples $(JOBS)

demo: build
	./scripts/demo $(BUILD_DIR)

bench: build
	./$(BUILD_DIR)/bench/core_bench

# The whole default compile beside python3-xgboost doing its work with the settings its build
# logged, from the interpreter's start (wall-time ratio, both peaks), then the compile's predictor
# beside python3-xgboost predicting with as many trees (bench/compile_predictor_compare.py), for
# each ROWS:CLASSES of E2E_RUNS on make_table's tables of 20 columns; against the quvenor-cloud on
# localhost:8080 (started for the run when none answers there). OpenMP's workers wait passively in
# every program, as quvenor's do by default, so the peer runs once. The runs' folders stay in
# BUILD_DIR/bench-e2e/. About 5 minutes on a quiet 8-core machine; run nothing memory-heavy beside it.
# E2E_CPUS=0-3 runs both sides on those processors alone (taskset's list); E2E_BUSY=4-7 keeps those
# processors busy with memory-bound work (build/bench/e2e/memory_load) for the whole run, the same
# for both sides. The peer trains on the numbers quvenor trains on; E2E_PEERS=cleaned,nan adds the
# peer that reads the empty fields as missing values.
E2E_RUNS ?= 100000:2 1000000:2 100000:10
E2E_CPUS ?=
E2E_BUSY ?=
E2E_PEERS ?= cleaned
bench-e2e: build
	mkdir -p $(BUILD_DIR)/bench-e2e
	$(if $(E2E_BUSY),taskset -c $(E2E_BUSY) ./$(BUILD_DIR)/bench/e2e/memory_load & busy=$$!; trap "kill $$busy" EXIT;) \
	OMP_WAIT_POLICY=PASSIVE $(if $(E2E_CPUS),taskset -c $(E2E_CPUS)) ./scripts/with-cloud $(BUILD_DIR) bash -c 'uptime; for run in $(E2E_RUNS); do \
	  dir=$(BUILD_DIR)/bench-e2e/$${run/:/x20-}; rm -rf $$dir; \
	  ./$(BUILD_DIR)/bench/e2e/compile_bench -rows $${run%:*} -cols 20 -classes $${run#*:} -peers $(E2E_PEERS) -keep $$dir && \
	  bench/compile_predictor_compare.py $(BUILD_DIR) $$dir || exit 1; uptime; done'

# Small tables: the programs' start-up, a default compile of each table of python3-sklearn beside
# python3-xgboost on the same table, and the digits build job beside one busy process per core.
bench-small: build
	./$(BUILD_DIR)/bench/e2e/startup_bench
	./scripts/with-cloud $(BUILD_DIR) bash -c 'for t in iris breast_cancer wine digits; do \
	  ./$(BUILD_DIR)/bench/e2e/compile_bench -table $$t || exit 1; done'
	./$(BUILD_DIR)/bench/e2e/boost_load_bench

# A million rows through the capacity measurement: the data meter's sort-based part alone, then
# -measureonly and a default compile of 1,000,000 x 20 (wall time, and quvenor's peak memory as
# /usr/bin/time -v reports it: wait4's maximum resident size), with the load before and after.
# Both runs log in to the cloud service on localhost:8080 (one is started for each run when none
# answers), -measureonly included. Run nothing else memory-heavy beside them.
bench-capacity: build
	uptime
	./$(BUILD_DIR)/bench/capacity_bench --benchmark_filter='SortBasedPart|DataMeterForests'
	./scripts/with-cloud $(BUILD_DIR) ./$(BUILD_DIR)/bench/e2e/compile_bench -rows 1000000 -cols 20 -- -measureonly
	./scripts/with-cloud $(BUILD_DIR) ./$(BUILD_DIR)/bench/e2e/compile_bench -rows 1000000 -cols 20
	uptime

clean:
	rm -rf $(BUILD_DIR) build-sanitize build-fuzz
