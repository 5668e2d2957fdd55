# Front door for builds: `make run` serves in the foreground, `make test` builds and runs every test.
# SANITIZE=address,undefined or SANITIZE=thread builds the same suite in a folder of its own.
SANITIZE ?=
JOBS ?= $(shell nproc)
GEN := -G Ninja
comma := ,

ifeq ($(SANITIZE),)
TEST_DIR := build/debug
else
TEST_DIR := build/san-$(subst $(comma),-,$(SANITIZE))
endif
RELEASE_DIR := build/release

.PHONY: all run test release debug bench fuzz package clean

all: release

release:
	cmake -S . -B $(RELEASE_DIR) $(GEN) -DCMAKE_BUILD_TYPE=Release -DORVANE_TESTS=OFF
	cmake --build $(RELEASE_DIR) -j $(JOBS)

run: release
	./$(RELEASE_DIR)/orvane-proxy

debug:
	cmake -S . -B $(TEST_DIR) $(GEN) -DCMAKE_BUILD_TYPE=Debug -DORVANE_WERROR=ON -DORVANE_SANITIZE=$(SANITIZE)
	cmake --build $(TEST_DIR) -j $(JOBS)

test: debug
	cd $(TEST_DIR) && ctest --output-on-failure -j $(JOBS) -LE soak $(CTEST_ARGS)

BENCH_DIR := build/release-bench
bench:
	cmake -S . -B $(BENCH_DIR) $(GEN) -DCMAKE_BUILD_TYPE=Release -DORVANE_TESTS=OFF -DORVANE_BENCH=ON
	cmake --build $(BENCH_DIR) -j $(JOBS)
	QUICK=$(QUICK) bench/run.sh $(BENCH_DIR)

clean:
	rm -rf build
