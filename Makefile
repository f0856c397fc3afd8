# The two set-up commands: `make run` and `make test`. Both install what is missing first.
JOBS ?= $(shell nproc)
CMAKE_COMMON = -G Ninja -DCMAKE_EXPORT_COMPILE_COMMANDS=ON

.PHONY: deps run test build bench fuzz clean contract commands

deps:
	@scripts/ci-phase deps scripts/install-deps

# The web interface is built by the C++ build (one of its steps).
build: deps
	@cmake -S . -B build $(CMAKE_COMMON) -DCMAKE_BUILD_TYPE=RelWithDebInfo -DKESTA_SANITIZE=ON >/dev/null
	@cmake --build build -j $(JOBS)

test: deps
	@JOBS=$(JOBS) scripts/run-tests

# The tree is the one `make bench` and CI build with the benchmarks; `make run` builds the programs only.
run: deps
	@cmake -S . -B build-release $(CMAKE_COMMON) -DCMAKE_BUILD_TYPE=Release -DKESTA_BENCH=OFF -DKESTA_TESTS=OFF >/dev/null
	@cmake --build build-release -j $(JOBS)
	@scripts/run-app build-release

bench: deps
	@cmake -S . -B build-release $(CMAKE_COMMON) -DCMAKE_BUILD_TYPE=Release -DKESTA_BENCH=ON -DKESTA_TESTS=OFF >/dev/null
	@cmake --build build-release -j $(JOBS)
	@scripts/run-benches build-release

fuzz: deps
	@cmake -S . -B build-fuzz $(CMAKE_COMMON) -DCMAKE_BUILD_TYPE=RelWithDebInfo -DKESTA_FUZZ=ON -DKESTA_FUZZ_OPTIMISE=ON -DKESTA_TESTS=OFF \
		-DCMAKE_C_COMPILER=clang-19 -DCMAKE_CXX_COMPILER=clang++-19 >/dev/null
	@cmake --build build-fuzz -j $(JOBS) --target fuzzers
	@scripts/run-fuzzers build-fuzz

# The page's typed command module, printed from the backend's contracts, written into the web tree
# (apps/desktop/web/src/api/contract.gen.ts). It builds only the generator and what it links.
contract:
	@cmake -S . -B build $(CMAKE_COMMON) -DCMAKE_BUILD_TYPE=RelWithDebInfo -DKESTA_SANITIZE=ON >/dev/null
	@cmake --build build -j 2 --target contract

# Every command of the table with its family, the folder that holds its handler and the file.
commands:
	@scripts/list-commands

clean:
	rm -rf build build-release build-fuzz
