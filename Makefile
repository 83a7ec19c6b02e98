# The README's two commands. Both install what is missing first.
JOBS ?= $(shell nproc 2>/dev/null || echo 2)
CMAKE_RELEASE = cmake -S . -B build -DCMAKE_BUILD_TYPE=Release
CMAKE_ASAN = cmake -S . -B build-asan -DCMAKE_BUILD_TYPE=RelWithDebInfo -DVELMARIX_SANITIZE=ON
CMAKE_FUZZ = cmake -S . -B build-fuzz -DCMAKE_BUILD_TYPE=RelWithDebInfo \
	-DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++ -DVELMARIX_FUZZ=ON -DVELMARIX_BUILD_TESTS=OFF
WIN32_DEPS = build-win32-deps
CMAKE_WIN32 = cmake -S . -B build-win32 -DCMAKE_BUILD_TYPE=Release \
	-DCMAKE_TOOLCHAIN_FILE=cmake/toolchain-mingw32-i686.cmake \
	-DVELMARIX_LZO_SOURCE_DIR=$(CURDIR)/$(WIN32_DEPS)/lzo2

.PHONY: all setup build demo bench test test-native test-asan fuzz-smoke win32 test-win32 clean

all: build

setup:
	@sh scripts/setup-deps

build: setup
	$(CMAKE_RELEASE)
	cmake --build build -j $(JOBS)

demo: build
	./build/velmarix demo

bench:
	@sh scripts/setup-deps bench
	python3 bench/run --results bench/RESULTS.md

test-native: build
	cd build && ctest --output-on-failure -j $(JOBS)

test-asan: setup
	$(CMAKE_ASAN)
	cmake --build build-asan -j $(JOBS)
	cd build-asan && ASAN_OPTIONS=detect_leaks=1 UBSAN_OPTIONS=print_stacktrace=1 ctest --output-on-failure -j $(JOBS)

fuzz-smoke: setup
	$(CMAKE_FUZZ)
	cmake --build build-fuzz -j $(JOBS) --target fuzzers
	sh scripts/fuzz-smoke build-fuzz

# The 32-bit Windows DLL, the tool and the test programs, cross-compiled
# into build-win32/; the tests run under Wine.
win32: setup
	@sh scripts/setup-win32 $(WIN32_DEPS)
	$(CMAKE_WIN32)
	cmake --build build-win32 -j $(JOBS)

test-win32: win32
	JOBS=$(JOBS) sh tests/windows/run-suite build-win32

test: test-native test-asan fuzz-smoke test-win32

clean:
	rm -rf build build-asan build-fuzz build-win32 $(WIN32_DEPS) build-bench
