# `make demo` and `make test` install what is missing, build, and run.
# The module goes into the interpreter PYTHON names; without one, into the
# activated virtual environment, else into the project's own in $(VENV),
# made on first use: a distribution's python3 may refuse pip.
VENV := .venv
ifdef VIRTUAL_ENV
PYTHON ?= $(VIRTUAL_ENV)/bin/python
endif
PYTHON ?= $(VENV)/bin/python
BUILD_DIR ?= build/py
JOBS ?= $(shell nproc 2>/dev/null || echo 2)
# The demo builds the module alone; the tests add GoogleTest and the packages
# the Python tests import (pyarrow stays an optional extra of the module),
# btrfs-progs and xfsprogs, so that where loop devices may be mounted (as
# root) the file tests meet real copy-on-write disks (btrfs with a quota,
# XFS with shared blocks) running out of room, and acl, whose setfacl the
# tests of shared folders run as the README's set-up does, and strace, which
# traces a save into a folder its writer may not read. CMake comes from
# the Python packages, in the interpreter that builds the module: Debian 12's
# is older than the build needs. Every build below runs that one. (e2fsprogs,
# whose mkfs.ext4 the tests' ext4 disks are made with, comes with Debian.)
BUILD_PACKAGES := libtomlplusplus-dev nlohmann-json3-dev g++
TEST_PACKAGES := $(BUILD_PACKAGES) libgtest-dev btrfs-progs xfsprogs e2fsprogs acl strace
# The demo's build is configured as the tests' (below), which finds GoogleTest.
DEMO_PACKAGES := $(BUILD_PACKAGES) libgtest-dev
DEMO_PYTHON_PACKAGES := scikit_build_core:"scikit-build-core>=0.10" cmake:"cmake>=3.26"
TEST_PYTHON_PACKAGES := $(DEMO_PYTHON_PACKAGES) pytest:pytest xdist:pytest-xdist numpy:numpy pyarrow:pyarrow
# What a test may not skip for want of once the test targets have installed
# it (tests/python/conftest.py judges each skip by these names): the Debian
# packages, the interpreter's headers and the Python modules.
TESTS_HAVE = $(TEST_PACKAGES) python3-dev $(foreach pair,$(TEST_PYTHON_PACKAGES),$(firstword $(subst :, ,$(pair))))
export PIP_ROOT_USER_ACTION := ignore
export PIP_DISABLE_PIP_VERSION_CHECK := 1
SUDO := $(shell [ "$$(id -u)" = 0 ] || echo sudo)
FILE ?=
RATE ?= 1000
# The fuzz targets are built by the newest clang Debian 12 carries, with its
# libFuzzer and sanitizer runtimes.
FUZZ_PACKAGES := clang-16 libclang-rt-16-dev
FUZZ_CXX ?= clang++-16
FUZZ_SECONDS ?= 60
FUZZ_DIR ?= build/fuzz
# Further libFuzzer options for every target run, e.g. -malloc_limit_mb=512.
FUZZ_FLAGS ?=
FUZZ_TARGETS := $(sort $(basename $(notdir $(filter-out tests/fuzz/replay.cpp,$(wildcard tests/fuzz/*.cpp)))))

BENCH_FLAGS ?=
RECHECK_DIR ?= build/recheck

.PHONY: demo test deps demo-deps test-deps fuzz-deps python-headers python-deps python-test-deps \
        install install-demo install-tests asan recheck recheck-build fuzz bench clean tests-have \
        test-ctest test-python recheck-ctest recheck-python recheck-module

# The project's environment is a prerequisite only when it is the one in use.
PYTHON_ENV := $(filter $(VENV)/bin/python,$(PYTHON))
# Debian ships what venv installs pip with apart, in python3-venv.
VENV_PACKAGES = $(if $(shell python3 -c 'import venv, ensurepip' 2>/dev/null && echo found),,python3-venv)
# And the interpreter's headers, which the module is compiled against, in
# python3-dev (asked of $(PYTHON) once it exists: an environment's are its base's).
HEADER_PACKAGES = $(if $(shell $(PYTHON) -c 'import os, sys, sysconfig; \
  sys.exit(not os.path.isfile(os.path.join(sysconfig.get_path("include"), "Python.h")))' \
  2>/dev/null && echo found),,python3-dev)
# The CMake of $(PYTHON)'s packages, with its ctest, once python-deps has run.
CMAKE_BIN = $(shell $(PYTHON) -P -c 'import cmake; print(cmake.CMAKE_BIN_DIR)')
CMAKE = $(CMAKE_BIN)/cmake
CTEST = $(CMAKE_BIN)/ctest

# $(1): Debian packages; only the missing ones are installed. A package is
# there when dpkg-query states it installed: one removed but not purged has
# only its configuration left, which `dpkg -s` answers for as if it were.
# Installing takes the superuser: a user who is not root and has no sudo is
# told which packages to ask an administrator for, and the run stops there.
define apt_install
	@missing=""; for p in $(1); do \
	  dpkg-query -W -f='$${db:Status-Status}\n' $$p 2>/dev/null | grep -qx installed || \
	    missing="$$missing $$p"; done; \
	if [ -n "$$missing" ] && [ -n "$(SUDO)" ] && ! command -v $(SUDO) >/dev/null 2>&1; then \
	  echo "missing Debian packages:$$missing; installing them takes the superuser, and this user is" \
	    "not root and has no sudo: ask an administrator to install them" \
	    "(apt-get install$$missing), or run make as root" >&2; \
	  exit 1; \
	fi; \
	if [ -n "$$missing" ]; then \
	  echo "installing Debian packages:$$missing"; \
	  $(SUDO) apt-get update -qq && $(SUDO) apt-get install -y -qq $$missing; \
	fi
endef

# $(1): module:requirement pairs; a requirement is installed when its module
# does not import in $(PYTHON). Asked with -P, so that a folder of the project
# (cmake/) is not taken for the package of its name.
define pip_install
	@missing=""; for pair in $(1); do \
	  $(PYTHON) -P -c "import $${pair%%:*}" 2>/dev/null || missing="$$missing $${pair#*:}"; done; \
	if [ -n "$$missing" ]; then \
	  echo "installing Python packages:$$missing"; \
	  $(PYTHON) -m pip install -q $$missing; \
	fi
endef

deps:
	$(call apt_install,$(BUILD_PACKAGES))

demo-deps:
	$(call apt_install,$(DEMO_PACKAGES))

test-deps:
	$(call apt_install,$(TEST_PACKAGES))

# A half-made environment is removed, so the next run makes it again.
$(VENV)/bin/python:
	$(call apt_install,$(VENV_PACKAGES))
	python3 -m venv $(VENV) || { rm -rf $(VENV); exit 1; }

python-headers: $(PYTHON_ENV)
	$(call apt_install,$(HEADER_PACKAGES))

python-deps: $(PYTHON_ENV) python-headers
	$(call pip_install,$(DEMO_PYTHON_PACKAGES))

fuzz-deps:
	$(call apt_install,$(FUZZ_PACKAGES))

python-test-deps: $(PYTHON_ENV) python-headers
	$(call pip_install,$(TEST_PYTHON_PACKAGES))

# One build tree serves the module and the C++ tests, so the engine is
# compiled once; it stays in place between runs, so rebuilds are incremental.
# The test and warning switches are always stated: CMake would otherwise keep
# the last ones. The tests' builds, and the demo's, which shares their tree,
# fail on a warning; the user's (`make install`) does not. The settings take
# the long option, the only one the pip of Debian 12 knows.
PIP_BUILD = CMAKE_BUILD_PARALLEL_LEVEL=$(JOBS) $(PYTHON) -m pip install -v --no-build-isolation \
  --no-deps --config-settings=build-dir=$(BUILD_DIR)
# The tests' settings. `make demo` builds with them too, the module alone: a
# switch changed between two builds of the tree compiles every source again,
# so a newcomer's `make demo` and `make test`, in either order, would each
# build the module from nothing; with one set of settings the second builds
# nothing that the first built.
TESTS_BUILD = $(PIP_BUILD) --config-settings=cmake.define.TAVROLIN_TESTS=ON \
  --config-settings=cmake.define.TAVROLIN_WARNINGS_AS_ERRORS=ON

install: deps python-deps
	$(PIP_BUILD) --config-settings=cmake.define.TAVROLIN_TESTS=OFF \
	  --config-settings=cmake.define.TAVROLIN_WARNINGS_AS_ERRORS=OFF .

install-demo: demo-deps python-deps
	$(TESTS_BUILD) --config-settings=build.targets=tavrolin .

install-tests: test-deps python-test-deps
	$(TESTS_BUILD) .

# ctest over the build tree $(1) lists only what did not pass, then its summary,
# then the reason each test it skipped gave, which ctest itself keeps for its
# report (cmake/skip_reasons.py): one who is not the superuser meets dozens.
# A test still running after 15 minutes (far beyond any test's own time) is
# stopped and fails, so a fault that leaves one waiting cannot halt the run.
# A tree that registers no test fails: ctest would otherwise pass it.
define ctest_failures
	@$(CTEST) --test-dir $(1) --output-on-failure --timeout 900 -j $(JOBS) --no-tests=error --output-junit ctest.xml \
	  > $(1)/ctest.log 2>&1; \
	  status=$$?; \
	  grep -v -E '^ *Start +[0-9]+:|^ *[0-9]+/[0-9]+ Test +#[0-9]+: .* Passed ' $(1)/ctest.log; \
	  $(PYTHON) cmake/skip_reasons.py $(1)/ctest.xml; \
	  exit $$status
endef

# The Python suite, run by $(1) (an interpreter, after any variables for it):
# the tests that can share the machine side by side on $(JOBS) workers
# (pytest-xdist), then those marked `apart` (tests/python/conftest.py tells
# which may be, and how to mark one) one at a time, with the machine to
# themselves. The second part runs whatever the first's outcome, so a run
# shows every failure; either failing fails the whole. Finding no test marked
# `apart` (pytest's status 5) is no failure. Each skip is shown with its
# reason, and fails the run where it wants what the run installed.
# SUITE_PARTS=side-by-side runs the first part alone, for a caller that runs
# the second once nothing else shares the machine (.ci/run). $(2), where
# given, narrows both parts (" and not of_the_suite").
SUITE_PARTS ?= side-by-side apart
define python_suite
	export TAVROLIN_TESTS_HAVE="$(TESTS_HAVE)"; status=0; \
	$(if $(filter side-by-side,$(SUITE_PARTS)),\
	  $(1) -m pytest -q -rs -p no:cacheprovider -n $(JOBS) -m "not apart$(2)" tests/python || status=$$?;) \
	$(if $(filter apart,$(SUITE_PARTS)),\
	  $(1) -m pytest -q -rs -p no:cacheprovider -m "apart$(2)" tests/python || \
	    { apart=$$?; [ $$apart -eq 5 ] || status=$$apart; };) \
	  exit $$status
endef

# The names tests/python/conftest.py judges a skip by, for a caller that
# runs the suite itself (.ci/run).
tests-have:
	@echo $(TESTS_HAVE)

test: install-tests
	$(call ctest_failures,$(BUILD_DIR))
	$(call python_suite,$(PYTHON))

# The two parts of `make test`, and of `make recheck`, each alone over its tree
# once built (by install-tests, recheck-build): for a caller that runs the C++
# tests and the Python suite side by side, neither waiting for the other
# (.ci/run). Neither builds, so that both may run at once over one tree.
test-ctest:
	$(call ctest_failures,$(BUILD_DIR))

test-python:
	$(call python_suite,$(PYTHON))

recheck-ctest:
	$(call ctest_failures,$(RECHECK_DIR))

recheck-python:
	$(recheck_python)

demo: install-demo
	$(PYTHON) examples/analyse_sample.py $(if $(FILE),--file "$(FILE)" --rate $(RATE))

# Address and undefined-behaviour sanitizers over the C++ tests (local use),
# each source compiled alone, so one that lacks an include fails here.
asan: test-deps python-deps
	$(CMAKE) -S . -B build/asan -DCMAKE_BUILD_TYPE=Debug -DTAVROLIN_TESTS=ON -DTAVROLIN_MODULE=OFF \
	  -DTAVROLIN_QUIET=ON -DTAVROLIN_COMBINED_BUILD=OFF -DPython_EXECUTABLE=$(abspath $(PYTHON)) \
	  -DCMAKE_CXX_FLAGS="-fsanitize=address,undefined -fno-omit-frame-pointer"
	$(CMAKE) --build build/asan -j $(JOBS)
	$(call ctest_failures,build/asan)

# Both suites against a build with the debug checks on: each memo hit
# recomputed and compared, the GIL held wherever a kept request is used, a
# rule reading no name its list leaves out (all on where NDEBUG is not
# defined). The suites' runs in sequence and in any order are what the memos
# are checked for. Each source is compiled alone, the C++ tests' too: so a
# source that lacks an include fails here, a test that would show the two
# builds differ runs against this one too, and GCC 12 at -O1 meets none of the
# false bounds warnings it finds in combined units. Built at -O1 without debug
# information, to build and run within CI's time; the module is loaded from its
# build tree ahead of the installed one, which stays as it was. The tests of
# the suite's own machinery, which call nothing of the module, are left out:
# `make test` runs them under this CPython. Its build alone
# is `make recheck-build`, for a caller that uses the module before the tests
# have run (.ci/run); and the module's alone (the engine and the module, not
# the C++ tests) is `make recheck-module`, for a caller that runs the Python
# suite against it while the rest is built.
define recheck_configure
	$(CMAKE) -S . -B $(RECHECK_DIR) -DCMAKE_BUILD_TYPE=Debug -DCMAKE_CXX_FLAGS_DEBUG=-O1 \
	  -DTAVROLIN_TESTS=ON -DTAVROLIN_MODULE=ON -DTAVROLIN_QUIET=ON -DTAVROLIN_COMBINED_BUILD=OFF \
	  -DTAVROLIN_WARNINGS_AS_ERRORS=ON -DPython_EXECUTABLE=$(abspath $(PYTHON))
endef

recheck-build: deps test-deps python-test-deps
	$(recheck_configure)
	$(CMAKE) --build $(RECHECK_DIR) -j $(JOBS)

recheck-module: deps test-deps python-test-deps
	$(recheck_configure)
	$(CMAKE) --build $(RECHECK_DIR) -j $(JOBS) --target tavrolin

define recheck_python
	PYTHONPATH=$(abspath $(RECHECK_DIR)) $(PYTHON) -c 'import os, sys, tavrolin; \
	  sys.exit(0 if os.path.dirname(os.path.abspath(tavrolin.__file__)) == sys.argv[1] \
	  else "the suite would run against " + tavrolin.__file__)' $(abspath $(RECHECK_DIR))
	$(call python_suite,PYTHONPATH=$(abspath $(RECHECK_DIR)) $(PYTHON), and not of_the_suite)
endef

recheck: recheck-build
	$(call ctest_failures,$(RECHECK_DIR))
	$(recheck_python)

# Every fuzz target for FUZZ_SECONDS each, under address and undefined-
# behaviour sanitizers, from the checked-in seeds plus what earlier runs found
# (kept in $(FUZZ_DIR)/corpus). A target that finds a fault leaves the input
# in $(FUZZ_DIR)/crashes and the others still run; the run fails at the end.
fuzz: deps fuzz-deps python-deps
	$(CMAKE) -S . -B $(FUZZ_DIR) -DCMAKE_CXX_COMPILER=$(FUZZ_CXX) -DCMAKE_BUILD_TYPE=Debug \
	  -DTAVROLIN_MODULE=OFF -DTAVROLIN_FUZZERS=ON -DTAVROLIN_QUIET=ON -DCMAKE_CXX_FLAGS_DEBUG="-O1 -g" \
	  -DCMAKE_CXX_FLAGS="-fsanitize=fuzzer-no-link,address,undefined -fno-sanitize-recover=undefined -fno-omit-frame-pointer"
	$(CMAKE) --build $(FUZZ_DIR) -j $(JOBS)
	@failed=""; for t in $(FUZZ_TARGETS); do \
	  mkdir -p $(FUZZ_DIR)/corpus/$$t $(FUZZ_DIR)/crashes; \
	  echo "== $$t"; \
	  UBSAN_OPTIONS=print_stacktrace=1 $(FUZZ_DIR)/tests/fuzz/fuzz_$$t -max_total_time=$(FUZZ_SECONDS) \
	    -timeout=20 -rss_limit_mb=4096 -print_final_stats=1 $(FUZZ_FLAGS) -artifact_prefix=$(FUZZ_DIR)/crashes/$$t- \
	    $(FUZZ_DIR)/corpus/$$t tests/fuzz/corpus/$$t 2>$(FUZZ_DIR)/$$t.log || failed="$$failed $$t"; \
	  grep -E "^stat::number_of_executed_units|^SUMMARY|ERROR:" $(FUZZ_DIR)/$$t.log || true; \
	done; \
	if [ -n "$$failed" ]; then echo "fuzz targets that found a fault:$$failed (logs in $(FUZZ_DIR))"; exit 1; fi

# The speed and memory targets of benchmarks/ (by hand, on a quiet machine):
# the module as `make install` builds it, the native programs in a release
# tree of their own, then the scripts that print each target with its
# verdict, and the timings of the signal core's hot loops. BENCH_FLAGS=--flatness
# adds the 30,000-trial batch run. Never part of `make test`.
bench: install python-test-deps
	$(CMAKE) -S . -B build/bench -DCMAKE_BUILD_TYPE=Release -DTAVROLIN_MODULE=OFF -DTAVROLIN_QUIET=ON \
	  -DTAVROLIN_BENCHMARKS=ON
	$(CMAKE) --build build/bench -j $(JOBS) --target analyse_engine reader_and_registry core_routines file_writes \
	  refused_saves
	$(PYTHON) benchmarks/analyse_speed.py
	$(PYTHON) benchmarks/batch_targets.py --native build/bench/reader_and_registry $(BENCH_FLAGS)
	build/bench/core_routines
	build/bench/file_writes
	build/bench/refused_saves

# The project's environment stays: it holds what was installed, not what was built.
clean:
	rm -rf build
