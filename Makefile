# `make demo` and `make test` install what is missing, build, and run.
PYTHON ?= python3
BUILD_DIR ?= build/py
JOBS ?= $(shell nproc 2>/dev/null || echo 2)
# The demo builds the module alone; the tests add GoogleTest and the packages
# the Python tests import (pyarrow stays an optional extra of the module).
BUILD_PACKAGES := libtomlplusplus-dev nlohmann-json3-dev cmake g++
TEST_PACKAGES := $(BUILD_PACKAGES) libgtest-dev
DEMO_PYTHON_PACKAGES := scikit_build_core:"scikit-build-core>=0.10"
TEST_PYTHON_PACKAGES := $(DEMO_PYTHON_PACKAGES) pytest:pytest numpy:numpy pyarrow:pyarrow
export PIP_ROOT_USER_ACTION := ignore
export PIP_DISABLE_PIP_VERSION_CHECK := 1
SUDO := $(shell [ "$$(id -u)" = 0 ] || echo sudo)
FILE ?=
RATE ?= 1000

.PHONY: demo test deps test-deps python-deps python-test-deps install install-tests \
        asan bench clean

# $(1): Debian packages; only the missing ones are installed.
define apt_install
	@missing=""; for p in $(1); do \
	  dpkg -s $$p >/dev/null 2>&1 || missing="$$missing $$p"; done; \
	if [ -n "$$missing" ]; then \
	  echo "installing Debian packages:$$missing"; \
	  $(SUDO) apt-get update -qq && $(SUDO) apt-get install -y -qq $$missing; \
	fi
endef

# $(1): module:requirement pairs; a requirement is installed when its module
# does not import in $(PYTHON).
define pip_install
	@missing=""; for pair in $(1); do \
	  $(PYTHON) -c "import $${pair%%:*}" 2>/dev/null || missing="$$missing $${pair#*:}"; done; \
	if [ -n "$$missing" ]; then \
	  echo "installing Python packages:$$missing"; \
	  $(PYTHON) -m pip install -q $$missing; \
	fi
endef

deps:
	$(call apt_install,$(BUILD_PACKAGES))

test-deps:
	$(call apt_install,$(TEST_PACKAGES))

python-deps:
	$(call pip_install,$(DEMO_PYTHON_PACKAGES))

python-test-deps:
	$(call pip_install,$(TEST_PYTHON_PACKAGES))

# One build tree serves the module and the C++ tests, so the engine is
# compiled once; it stays in place between runs, so rebuilds are incremental.
# The test switch is always stated: CMake would otherwise keep the last one.
PIP_BUILD = CMAKE_BUILD_PARALLEL_LEVEL=$(JOBS) $(PYTHON) -m pip install -v --no-build-isolation \
  --no-deps -Cbuild-dir=$(BUILD_DIR)

install: deps python-deps
	$(PIP_BUILD) -Ccmake.define.TAVROLIN_TESTS=OFF .

install-tests: test-deps python-test-deps
	$(PIP_BUILD) -Ccmake.define.TAVROLIN_TESTS=ON .

# ctest lists only what did not pass, then its summary.
test: install-tests
	@ctest --test-dir $(BUILD_DIR) --output-on-failure -j $(JOBS) > $(BUILD_DIR)/ctest.log 2>&1; \
	  status=$$?; \
	  grep -v -E '^ *Start +[0-9]+:|^ *[0-9]+/[0-9]+ Test +#[0-9]+: .* Passed ' $(BUILD_DIR)/ctest.log; \
	  exit $$status
	$(PYTHON) -m pytest -q -p no:cacheprovider tests/python

demo: install
	$(PYTHON) examples/analyse_sample.py $(if $(FILE),--file "$(FILE)" --rate $(RATE))

# Address and undefined-behaviour sanitizers over the C++ tests (local use).
asan: test-deps
	cmake -S . -B build/asan -DCMAKE_BUILD_TYPE=Debug -DTAVROLIN_TESTS=ON -DTAVROLIN_MODULE=OFF \
	  -DTAVROLIN_QUIET=ON -DCMAKE_CXX_FLAGS="-fsanitize=address,undefined -fno-omit-frame-pointer"
	cmake --build build/asan -j $(JOBS)
	ctest --test-dir build/asan --output-on-failure -j $(JOBS)

# The benchmarks of benchmarks/: the module as `make install` builds it, the
# engine's own benchmark program in a release tree of its own, then one run
# that prints every figure with its verdict. Never part of `make test`.
bench: install
	cmake -S . -B build/bench -DCMAKE_BUILD_TYPE=Release -DTAVROLIN_MODULE=OFF -DTAVROLIN_QUIET=ON \
	  -DTAVROLIN_BENCHMARKS=ON
	cmake --build build/bench -j $(JOBS) --target analyse_engine
	$(PYTHON) benchmarks/analyse_speed.py

clean:
	rm -rf build
