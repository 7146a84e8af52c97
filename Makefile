# `make demo` and `make test` install what is missing, build, and run.
PYTHON ?= python3
BUILD_DIR ?= build/py
JOBS ?= $(shell nproc 2>/dev/null || echo 2)
DEBIAN_PACKAGES := libtomlplusplus-dev nlohmann-json3-dev libgtest-dev cmake g++
export PIP_ROOT_USER_ACTION := ignore
SUDO := $(shell [ "$$(id -u)" = 0 ] || echo sudo)
FILE ?=
RATE ?= 1000

.PHONY: demo test deps python-deps install engine-tests asan clean

deps:
	@missing=""; for p in $(DEBIAN_PACKAGES); do \
	  dpkg -s $$p >/dev/null 2>&1 || missing="$$missing $$p"; done; \
	if [ -n "$$missing" ]; then \
	  echo "installing Debian packages:$$missing"; \
	  $(SUDO) apt-get update -qq && $(SUDO) apt-get install -y -qq $$missing; \
	fi

python-deps:
	@$(PYTHON) -c "import scikit_build_core, pytest, pyarrow" 2>/dev/null || \
	  $(PYTHON) -m pip install -q "scikit-build-core>=0.10" pytest pyarrow

# One build tree serves the module and the C++ tests, so the engine is
# compiled once; it stays in place between runs, so rebuilds are incremental.
install: deps python-deps
	CMAKE_BUILD_PARALLEL_LEVEL=$(JOBS) $(PYTHON) -m pip install -q --no-build-isolation \
	  -Cbuild-dir=$(BUILD_DIR) -Ccmake.define.TAVROLIN_TESTS=ON .

test: install
	ctest --test-dir $(BUILD_DIR) --output-on-failure -j $(JOBS)
	$(PYTHON) -m pytest -q -p no:cacheprovider tests/python

demo: install
	$(PYTHON) examples/analyse_sample.py $(if $(FILE),--file "$(FILE)" --rate $(RATE))

# Address and undefined-behaviour sanitizers over the C++ tests (local use).
asan: deps
	cmake -S . -B build/asan -DCMAKE_BUILD_TYPE=Debug -DTAVROLIN_TESTS=ON -DTAVROLIN_MODULE=OFF \
	  -DTAVROLIN_QUIET=ON -DCMAKE_CXX_FLAGS="-fsanitize=address,undefined -fno-omit-frame-pointer"
	cmake --build build/asan -j $(JOBS)
	ctest --test-dir build/asan --output-on-failure -j $(JOBS)

clean:
	rm -rf build
