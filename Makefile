BUILD_DIR ?= build
JOBS ?= $(shell nproc)
MAKEFLAGS += --no-print-directory

.PHONY: all deps build test test-sanitize fuzz fuzz-smoke bench slow-test fresh-host-test demo package clean format format-check lint

all: build

deps:
	@./scripts/install-deps.sh

# WERROR=ON makes every compiler warning an error, as CI builds.
WERROR ?= OFF

$(BUILD_DIR)/CMakeCache.txt:
	cmake -S . -B $(BUILD_DIR) -DCMAKE_BUILD_TYPE=RelWithDebInfo -DMLF_WERROR=$(WERROR)

build: deps $(BUILD_DIR)/CMakeCache.txt
	cmake --build $(BUILD_DIR) -j $(JOBS)

# The test that installs the Debian package on this machine (and purges it)
# runs only with MLF_PACKAGE_TEST=1, as .ci/run sets; otherwise it is skipped.
# At its end it lists every test that was skipped and why; the exit status is
# CTest's.
test: build
	@cd $(BUILD_DIR) && status=0; ctest --output-on-failure -j $(JOBS) --output-junit test-results.xml || status=$$?; \
	  /usr/bin/python3 $(CURDIR)/scripts/skipped_tests.py test-results.xml; exit $$status

# The whole suite again, built with AddressSanitizer and UndefinedBehaviorSanitizer
# in its own build directory. -Og without debug information compiles fastest of
# the optimisation levels with the sanitizers on; reports still name the functions.
SANITIZE_DIR ?= build-sanitize
SANITIZE_FLAGS ?= -Og -g0

$(SANITIZE_DIR)/CMakeCache.txt:
	cmake -S . -B $(SANITIZE_DIR) -DMLF_SANITIZE=ON -DCMAKE_BUILD_TYPE=Sanitize -DMLF_WERROR=$(WERROR) \
	      -DCMAKE_CXX_FLAGS_SANITIZE="$(SANITIZE_FLAGS)" -DCMAKE_C_FLAGS_SANITIZE="$(SANITIZE_FLAGS)"

test-sanitize: deps $(SANITIZE_DIR)/CMakeCache.txt
	cmake --build $(SANITIZE_DIR) -j $(JOBS)
	cd $(SANITIZE_DIR) && \
	  ASAN_OPTIONS=detect_leaks=1:abort_on_error=1:strict_string_checks=1 \
	  UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1:abort_on_error=1 \
	  ctest --output-on-failure -j $(JOBS)

# Fuzz targets (fuzz/), built with the sanitizers and GCC's coverage hook for
# afl-fuzz. `make fuzz-smoke` runs each for FUZZ_SECONDS on its seed corpus.
FUZZ_DIR ?= build-fuzz
FUZZ_SECONDS ?= 60

$(FUZZ_DIR)/CMakeCache.txt:
	cmake -S . -B $(FUZZ_DIR) -DMLF_FUZZ=ON -DMLF_SANITIZE=ON -DBUILD_TESTING=OFF \
	      -DCMAKE_BUILD_TYPE=Sanitize -DCMAKE_CXX_FLAGS_SANITIZE="-O1 -g"

fuzz: deps $(FUZZ_DIR)/CMakeCache.txt
	@./scripts/install-deps.sh fuzz
	cmake --build $(FUZZ_DIR) -j $(JOBS) --target fuzz-targets

fuzz-smoke: fuzz
	fuzz/run $(FUZZ_DIR) $(FUZZ_SECONDS)

# Speed and memory against floors (bench/); not part of `make test`.
bench: deps $(BUILD_DIR)/CMakeCache.txt
	@./scripts/install-deps.sh bench
	@cmake --build $(BUILD_DIR) -j $(JOBS) --target morvane-log-forwarder
	python3 bench/run.py --build $(BUILD_DIR)

# Tests that wait out the real time limits; not part of `make test`.
slow-test: build
	cmake --build $(BUILD_DIR) --target slow-test

# The README's Quick start as written, in a fresh Debian 12 root made with
# debootstrap (needs root and the Debian mirror; about 7 minutes). It runs
# the committed HEAD of this tree.
fresh-host-test: $(BUILD_DIR)/CMakeCache.txt
	MLF_FRESH_HOST_TEST=1 tests/packaging/fresh_host_test.sh . $(BUILD_DIR)

# The demo needs only the program,
# not the tests. The build says one line per stage; its whole output goes to
# $(DEMO_LOG).
DEMO_LOG ?= $(BUILD_DIR)/demo-build.log
DEMO_TARGETS = morvane-log-forwarder
demo:
	@mkdir -p $(BUILD_DIR) && : > $(DEMO_LOG)
	@echo "Building the demo (full log: $(DEMO_LOG))"
	@./scripts/quietly.sh $(DEMO_LOG) "checking the packages the build needs" ./scripts/install-deps.sh
	@./scripts/quietly.sh $(DEMO_LOG) "configuring" cmake -S . -B $(BUILD_DIR) -DCMAKE_BUILD_TYPE=RelWithDebInfo
	@./scripts/quietly.sh $(DEMO_LOG) "compiling" cmake --build $(BUILD_DIR) -j $(JOBS) --target $(DEMO_TARGETS)
	@./scripts/demo.sh $(BUILD_DIR)

# The house rules: the tree formatted with its .clang-format (the formatter's
# version pinned), and clang-tidy's checks of .clang-tidy without a finding.
format:
	@./scripts/install-deps.sh lint
	./scripts/format.sh fix

format-check:
	@./scripts/install-deps.sh lint
	./scripts/format.sh check

lint: deps
	@./scripts/install-deps.sh lint
	./scripts/lint.sh build-lint

package: build
	cd $(BUILD_DIR) && cpack -G DEB

clean:
	rm -rf $(BUILD_DIR)
