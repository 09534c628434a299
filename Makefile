# The two commands a newcomer needs: `make demo` and `make test`.
JOBS ?= $(shell nproc 2>/dev/null || echo 2)
CTEST_ARGS ?= --output-on-failure --timeout 600 -j $(JOBS)

.PHONY: all deps build release test test-unit test-asan test-tsan demo bench format clean

all: build

deps:
	bash scripts/install-deps.sh

build: deps
	cmake --preset debug >/dev/null
	cmake --build --preset debug -j $(JOBS)

release: deps
	cmake --preset release >/dev/null
	cmake --build --preset release -j $(JOBS)

# Every test, built with warnings as errors. The sanitizer passes
# (test-asan, test-tsan) run separately until they are part of CI.
test: deps
	cmake --preset ci >/dev/null
	cmake --build --preset ci -j $(JOBS)
	cd build/ci && ctest $(CTEST_ARGS)

test-unit: deps
	cmake --preset ci >/dev/null
	cmake --build --preset ci -j $(JOBS)
	cd build/ci && ctest $(CTEST_ARGS) -L unit

test-asan: deps
	cmake --preset asan >/dev/null
	cmake --build --preset asan -j $(JOBS)
	cd build/asan && ASAN_OPTIONS=detect_leaks=1 UBSAN_OPTIONS=print_stacktrace=1 ctest $(CTEST_ARGS) -L 'unit|e2e'

test-tsan: deps
	cmake --preset tsan >/dev/null
	cmake --build --preset tsan -j $(JOBS)
	cd build/tsan && TSAN_OPTIONS=halt_on_error=1 ctest $(CTEST_ARGS) -L unit

demo: release
	bash scripts/demo.sh

# Random-edit convergence runs with fresh seeds until stopped (Ctrl-C); a
# failing seed prints the command that replays it.
.PHONY: soak
soak: deps
	cmake --preset ci >/dev/null
	cmake --build --preset ci -j $(JOBS) --target lumvale_e2e_tests
	while :; do \
	  seed=$$(od -An -N4 -tu4 /dev/urandom | tr -d ' '); \
	  LUMVALE_SEED=$$seed build/ci/tests/e2e/lumvale_e2e_tests --gtest_filter='Seeds/RandomEdits.*' --gtest_brief=1 || exit 1; \
	done

bench: release
	bash bench/run.sh

format:
	git ls-files '*.cpp' '*.h' | xargs clang-format -i

clean:
	rm -rf build
