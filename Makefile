# Front door: `make run` runs the demo server, `make test` runs every test, `make bench` the benchmarks.
JOBS      ?= $(shell nproc)
BUILD     ?= build
ASAN      ?= build-asan
BUILDTYPE ?= RelWithDebInfo

.PHONY: deps configure build asan run test unit unit-asan integration bench clean

deps:
	bash scripts/install-deps.sh

configure: deps
	cmake -S . -B $(BUILD) -G Ninja -DCMAKE_BUILD_TYPE=$(BUILDTYPE)

build: configure
	cmake --build $(BUILD) -j $(JOBS)

asan: deps
	cmake -S . -B $(ASAN) -G Ninja -DCMAKE_BUILD_TYPE=Debug -DVORN_SANITIZE=ON -DVORN_BENCH=OFF
	cmake --build $(ASAN) -j $(JOBS) --target vorn_unit_tests

run: build
	bash scripts/run-demo.sh $(BUILD)

unit: build
	ctest --test-dir $(BUILD) -L unit --output-on-failure -j $(JOBS)

unit-asan: asan
	ASAN_OPTIONS=detect_leaks=1:abort_on_error=1 UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 \
	  ctest --test-dir $(ASAN) -L unit --output-on-failure -j $(JOBS)

integration: build
	bash tests/integration/setup.sh
	ctest --test-dir $(BUILD) -L integration --output-on-failure -j $(JOBS)

test: unit unit-asan integration

bench: build
	bash bench/run.sh $(BUILD)

clean:
	rm -rf $(BUILD) $(ASAN)
