# The two commands a newcomer needs: `make demo` and `make test`.
JOBS ?= $(shell nproc 2>/dev/null || echo 2)
CTEST_ARGS ?= --output-on-failure --timeout 600 -j $(JOBS)

.PHONY: all deps build release windows test test-unit test-asan test-tsan test-release-warnings fuzz demo demo-tls bench bench-1m screenshots package package-check update-e2e format clean

all: build

deps:
	bash scripts/install-deps.sh

build: deps
	cmake --preset debug >/dev/null
	cmake --build --preset debug -j $(JOBS)

release: deps
	cmake --preset release >/dev/null
	cmake --build --preset release -j $(JOBS)

# Every test: built with warnings as errors; then the engine's tests and the
# saved fuzz inputs under ASan+UBSan, and the threaded parts (executor,
# limiter, meter, logger, the window's work queue and sync thread, the tray's
# loop) under ThreadSanitizer; last, the Windows cross build's unit tests
# under Wine (`windows`, below). The shipped programs' optimised build with
# warnings as errors (test-release-warnings) is not part of it: a fourth
# full build would take CI past its time budget; run it before a release
# and after changes the optimiser may warn about. Both sanitizer builds are
# clang's, which compiles them in about half the processor time g++ needs;
# the ci build is g++'s, the compiler the shipped programs are built with.
# The test builds (ci, asan, tsan presets) carry line tables only (-g1):
# enough for failure traces and sanitizer reports, and quicker to build than
# full debug information, which `make build` keeps.
test: deps
	cmake --preset ci >/dev/null
	cmake --build --preset ci -j $(JOBS)
	cd build/ci && ctest $(CTEST_ARGS)
	$(MAKE) --no-print-directory test-asan test-tsan windows

# The Windows cross build (MinGW-w64) of what builds from Debian's MinGW
# packages alone: base, the platform layer, the files-on-demand provider
# core, the Cloud Files records and sync root, with their unit tests, run
# under Wine (headless, its own prefix in build/windows/wineprefix). Part of
# `test`; it installs the cross compiler and Wine itself.
windows:
	bash scripts/install-deps.sh windows
	cmake --preset windows >/dev/null
	cmake --build --preset windows -j $(JOBS)
	cd build/windows && ctest $(CTEST_ARGS)

# The optimiser warns about things a debug build never sees: the programs
# (the build preset names them, not every test) built as released, with
# warnings as errors, in build/release-check.
test-release-warnings: deps
	cmake --preset release-check >/dev/null
	cmake --build --preset release-check -j $(JOBS)

test-unit: deps
	cmake --preset ci >/dev/null
	cmake --build --preset ci -j $(JOBS)
	cd build/ci && ctest $(CTEST_ARGS) -L unit

FUZZ_TARGETS = $(sort $(basename $(notdir $(wildcard fuzz/fuzz_*.cpp))))
ENGINE_TEST_TARGETS = lumvale_engine_tests lumvale_engine_e2e_tests lumvale_client lumvale-devserver

# Test executables not built in a sanitizer tree show up in CTest as
# "_NOT_BUILT" cases; they are the ones left out on purpose. The asan tree is
# built by clang with libFuzzer's coverage, so its fuzz targets link
# libFuzzer: each runs its saved corpus and a short fixed run of new inputs
# under ASan+UBSan (label fuzz); the ci tree replays the corpora with g++.
# A tree configured before the address build moved to clang is removed:
# switching compilers makes CMake drop the preset's other settings, which
# would leave a build without sanitizers.
test-asan: deps
	@if [ -f build/asan/CMakeCache.txt ] && ! { grep -q '^CMAKE_CXX_COMPILER:.*clang++' build/asan/CMakeCache.txt && \
	  grep -q '^LUMVALE_SANITIZE:STRING=address' build/asan/CMakeCache.txt; }; then rm -rf build/asan; fi
	cmake --preset asan >/dev/null
	cmake --build --preset asan -j $(JOBS) --target $(ENGINE_TEST_TARGETS) $(FUZZ_TARGETS)
	cd build/asan && ASAN_OPTIONS=detect_leaks=1 UBSAN_OPTIONS=print_stacktrace=1 \
	  ctest $(CTEST_ARGS) -L 'unit|e2e|fuzz' -E '_NOT_BUILT'

TSAN_TESTS = ^(PlanSync|StaleClaims|FilesKeptLocal|StateFile|TerminalProgress|ProgressTally|ReadAhead|BoundedThread|Sha256File|Executor|ExecutorE2E|MoveAside|RecentTransfers|SyncWorkerCount|ThroughputLine|RateLimiter|RateMeter|ThrottledFile|Logger|MakeLogger|HandlerTest|StartLog|WorkQueue|ConnectionCheck|WindowSyncPassE2E|TrayThreads)\.
# As for the address build, a tree configured by g++ is started afresh.
test-tsan: deps
	@if [ -f build/tsan/CMakeCache.txt ] && ! { grep -q '^CMAKE_CXX_COMPILER:.*clang++' build/tsan/CMakeCache.txt && \
	  grep -q '^LUMVALE_SANITIZE:STRING=thread' build/tsan/CMakeCache.txt; }; then rm -rf build/tsan; fi
	cmake --preset tsan >/dev/null
	cmake --build --preset tsan -j $(JOBS) --target lumvale_thread_tests lumvale-devserver lumvale_client
	cd build/tsan && TSAN_OPTIONS=halt_on_error=1 ctest $(CTEST_ARGS) -L tsan -R '$(TSAN_TESTS)'

# libFuzzer (clang) on every fuzz target for FUZZ_SECONDS each; what it finds
# new is kept in fuzz/corpus and replayed by `make test` from then on.
# FUZZ_JOBS targets run side by side (one per core for an hour-long campaign).
# FUZZ_BUDGET=cpu counts FUZZ_SECONDS as processor time instead of wall time
# (a campaign of CPU hours on a machine that also builds): e.g.
#   make fuzz FUZZ_BUDGET=cpu FUZZ_SECONDS=3600 FUZZ_JOBS=2
FUZZ_SECONDS ?= 60
FUZZ_JOBS ?= 1
FUZZ_BUDGET ?= wall
fuzz: deps
	cmake --preset fuzz >/dev/null
	cmake --build --preset fuzz -j $(JOBS) --target $(FUZZ_TARGETS)
	FUZZ_JOBS=$(FUZZ_JOBS) FUZZ_BUDGET=$(FUZZ_BUDGET) bash fuzz/run.sh build/fuzz/fuzz $(FUZZ_SECONDS) $(FUZZ_TARGETS)

# A PNG of every screen state of the window in screenshots/, drawn by a
# real X server (Xvfb) against a scripted reference server.
SCREENSHOT_DIR ?= screenshots
screenshots: deps
	cmake --preset ci >/dev/null
	cmake --build --preset ci -j $(JOBS) --target lumvale-screenshots lumvale-devserver
	xvfb-run -a -s "-screen 0 1280x900x24" build/ci/app/screens/lumvale-screenshots $(SCREENSHOT_DIR)
	cmake --build --preset ci -j $(JOBS) --target lumvale-tray-screenshots && xvfb-run -a -s "-screen 0 800x600x24" build/ci/app/screens/lumvale-tray-screenshots $(SCREENSHOT_DIR)

# The packages, in $(PACKAGE_DIR)/packages: the Debian package
# lumenvale_<version>_<arch>.deb (Lumenvale, lumvale_client, the assets, the
# menu entry and its icon) and the install folder the update protocol carries,
# Lumenvale-<version>-linux-<arch>.tar.gz (Lumenvale, lumvale_client, assets/
# and the marker .lumvale-install). The version is the project's; another one,
# e.g. a "newer" build for the end-to-end update test, goes in its own folder:
#   make package PACKAGE_VERSION=3.18.0 PACKAGE_DIR=build/package-3.18.0
# package-check builds both as 99.1.0 in a scratch folder and checks what they
# hold (a full optimised build: several minutes, so not part of `make test`).
# A package carries the shipped executable (LUMVALE_FROZEN): only that one
# checks for, stages and installs updates.
PACKAGE_DIR ?= build/package
PACKAGE_VERSION ?=
package: deps
	cmake -S . -B $(PACKAGE_DIR) -G Ninja -DCMAKE_BUILD_TYPE=Release -DLUMVALE_FROZEN=ON -DLUMVALE_VERSION_OVERRIDE=$(PACKAGE_VERSION) >/dev/null
	cmake --build $(PACKAGE_DIR) -j $(JOBS) --target Lumenvale lumvale_client lumvale-install-folder
	cd $(PACKAGE_DIR) && cpack -G DEB

package-check: deps
	bash packaging/check_package.sh . build/package-check 99.1.0

# Self-update end to end on Linux (packaging/update_e2e.sh): the install
# folder built as 98.1.0 and 98.2.0 (release, frozen), 98.1.0 installed and
# its tray agent running under Xvfb with trayer; the reference server
# publishes 98.2.0 signed and pushes "update", and the agent must install it
# and come back from it; then a broken 98.3.0 must be rolled back. Two
# optimised builds and a few minutes of waiting, so not part of `make test`.
# Needs root (a mount namespace with a small tmpfs for the install folder);
# everything lives in build/update-e2e and build/update-e2e-build.
update-e2e: deps
	bash packaging/update_e2e.sh build/update-e2e

# Only the two programs the demo runs, in build/release.
DEMO_TARGETS = lumvale-devserver lumvale_client
demo: deps
	cmake --preset release >/dev/null
	cmake --build --preset release -j $(JOBS) --target $(DEMO_TARGETS)
	bash scripts/demo.sh

# The same tour over HTTPS, with a throw-away certificate authority.
demo-tls: deps
	cmake --preset release >/dev/null
	cmake --build --preset release -j $(JOBS) --target $(DEMO_TARGETS)
	DEMO_TLS=1 bash scripts/demo.sh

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

# The console client on a million small files against rsync --dry-run
# (bench/million_bench.cpp). The tree is generated once (several GB, some
# minutes) in BENCH_1M_DIR, outside the source tree, and reused; FILES=100000
# makes a quick run.
BENCH_1M_DIR ?= $(abspath ../bench-1m)
FILES ?=
bench-1m: deps
	cmake --preset release >/dev/null
	cmake --build --preset release -j $(JOBS) --target million_bench lumvale_client lumvale-devserver
	build/release/bench/million_bench --dir $(BENCH_1M_DIR) $(if $(FILES),--files $(FILES))

format:
	git ls-files '*.cpp' '*.h' | xargs clang-format -i

clean:
	rm -rf build
