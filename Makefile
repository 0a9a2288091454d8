# The two commands of the README: `make run` and `make test`. Each does its
# own set-up on a fresh Debian 12 machine (scripts/install-deps).
JOBS ?= $(shell nproc)
CMAKE_BUILD = cmake --build
# WERROR=ON (as CI runs it) makes every compiler warning an error in every
# build folder: release, portable, asan, tsan, automation, fuzz and windows
# (the presets read TABULIX_WERROR, so scripts/test-windows gets it too).
WERROR ?= OFF
export TABULIX_WERROR := $(WERROR)
PRESET = cmake --preset
EXAMPLE ?= examples/excel-semicolon-bom.csv

.PHONY: all deps deps-test build build-asan build-tsan build-automation build-fuzz run \
        test test-unit test-workbook test-package test-asan test-tsan test-fuzz test-page test-desktop \
        test-windows windows-zip bench fuzz clean

all: build

deps:
	@scripts/install-deps base app

deps-test:
	@scripts/install-deps base app test windows

build: deps
	$(PRESET) release >/dev/null
	$(CMAKE_BUILD) build/release -j$(JOBS)

build-asan: deps
	$(PRESET) asan >/dev/null
	$(CMAKE_BUILD) build/asan -j$(JOBS)

build-tsan: deps
	$(PRESET) tsan >/dev/null
	$(CMAKE_BUILD) build/tsan -j$(JOBS)

build-automation: deps
	$(PRESET) automation >/dev/null
	$(CMAKE_BUILD) build/automation -j$(JOBS)

# Only the programs it runs: the window (and the page inside it), and
# tabulix-cli, which it names where no display is; none of the tests.
run: deps
	@$(PRESET) release >/dev/null
	@$(CMAKE_BUILD) build/release -j$(JOBS) --target tabulix tabulix-cli
	@scripts/run-tabulix $(EXAMPLE)

test: deps-test
	$(MAKE) test-unit
	$(MAKE) test-windows
	$(MAKE) test-workbook
	$(MAKE) test-package
	$(MAKE) test-asan
	$(MAKE) test-tsan
	$(MAKE) test-fuzz
	$(MAKE) test-page
	$(MAKE) test-desktop

# Every test of each build folder; under the sanitizers too, so the threads of
# the engine (a large file's digest), the service and the shell's call runner
# run under AddressSanitizer and ThreadSanitizer.
test-unit: build
	JOBS=$(JOBS) scripts/run-ctest unit build/release
	$(PRESET) portable >/dev/null && $(CMAKE_BUILD) build/portable -j$(JOBS) --target engine_tests
	build/portable/engine/engine_tests --gtest_brief=1

# tabulix-cli.exe and the engine tests cross-built for Windows and run under
# wine64, with the command-line golden files against the .exe.
test-windows: build
	@scripts/install-deps base windows
	JOBS=$(JOBS) scripts/test-windows build/release

# tabulix-cli-VERSION-windows-x86_64.zip (build/windows): the .exe, README, licence.
windows-zip:
	@scripts/install-deps base windows
	$(PRESET) windows >/dev/null
	$(CMAKE_BUILD) build/windows -j$(JOBS) --target windows-zip
	@ls build/windows/tabulix-cli-*-windows-x86_64.zip

# The .deb from the release build, checked by lintian among others.
test-package: build
	scripts/test-package build/release

test-asan: build-asan
	ASAN_OPTIONS=detect_leaks=1 UBSAN_OPTIONS=print_stacktrace=1 \
	  JOBS=$(JOBS) scripts/run-ctest asan build/asan

test-tsan: build-tsan
	TSAN_OPTIONS=halt_on_error=1 JOBS=$(JOBS) scripts/run-ctest tsan build/tsan

# Every example, golden case input and the hard-cell fixture exported as a
# workbook and opened in LibreOffice Calc headless, every cell compared.
test-workbook: build
	python3 tests/calc/workbook_roundtrip.py build/release/cli/tabulix-cli

test-page: build
	scripts/test-page

test-desktop: build build-automation
	tests/desktop/run

bench: deps
	$(PRESET) bench >/dev/null
	$(CMAKE_BUILD) build/bench -j$(JOBS)
	scripts/run-bench
	scripts/bench-export
	scripts/bench-large
	scripts/bench-batch
	$(MAKE) deps-test build-automation
	scripts/bench-window
	scripts/bench-page
	scripts/bench-ratios

build-fuzz:
	@scripts/install-deps base app fuzz
	$(PRESET) fuzz >/dev/null
	$(CMAKE_BUILD) build/fuzz -j$(JOBS)

# A smoke run of every fuzz target (60 s each) on the committed seeds.
test-fuzz: build-fuzz
	FUZZ_SECONDS=60 scripts/run-fuzz

fuzz: build-fuzz
	scripts/run-fuzz

clean:
	rm -rf build
