# One entry point for a new machine and for CI.
#   make test   install dependencies, configure, build and run every test
#   make build  configure and build
#   make demo   build, then compile the breast-cancer sample table into build/demo/a.py
SHELL := /bin/bash
export PATH := /usr/bin:$(PATH)

BUILD_DIR ?= build
JOBS ?= $(shell nproc)

.PHONY: deps configure build test bench demo clean

deps:
	./scripts/install-deps

configure: deps
	cmake --preset default -B $(BUILD_DIR)

build: configure
	cmake --build $(BUILD_DIR) -j $(JOBS)

test: build
	cd $(BUILD_DIR) && ctest --output-on-failure -j $(JOBS)

demo: build
	./scripts/demo $(BUILD_DIR)

bench: build
	./$(BUILD_DIR)/bench/core_bench

clean:
	rm -rf $(BUILD_DIR)
