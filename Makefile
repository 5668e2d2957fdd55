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
# Each build first installs the Debian packages it needs (scripts/ensure-deps; silent when
# all are there).
ENSURE_DEPS := scripts/ensure-deps

.PHONY: all run test release debug bench fuzz soak package clean

all: release

release:
	$(ENSURE_DEPS) run
	cmake -S . -B $(RELEASE_DIR) $(GEN) -DCMAKE_BUILD_TYPE=Release -DORVANE_TESTS=OFF
	cmake --build $(RELEASE_DIR) -j $(JOBS)

run: release
	@echo "The admin's client: $(RELEASE_DIR)/orvanectl (orvanectl --help)"
	./$(RELEASE_DIR)/orvane-proxy

debug:
	$(ENSURE_DEPS) test
	cmake -S . -B $(TEST_DIR) $(GEN) -DCMAKE_BUILD_TYPE=Debug -DORVANE_WERROR=ON -DORVANE_SANITIZE=$(SANITIZE)
	cmake --build $(TEST_DIR) -j $(JOBS)

# After the run, each skipped test with its reason (tests/skip_reasons.sh).
test: debug
	cd $(TEST_DIR) && { ctest --output-on-failure -j $(JOBS) -LE soak $(CTEST_ARGS); \
	  status=$$?; $(CURDIR)/tests/skip_reasons.sh .; exit $$status; }

BENCH_DIR := build/release-bench
bench:
	$(ENSURE_DEPS) bench
	cmake -S . -B $(BENCH_DIR) $(GEN) -DCMAKE_BUILD_TYPE=Release -DORVANE_TESTS=OFF -DORVANE_BENCH=ON
	cmake --build $(BENCH_DIR) -j $(JOBS)
	QUICK=$(QUICK) bench/run.sh $(BENCH_DIR)

# The Debian package, built from debian/ by dpkg-buildpackage, which also runs the tests
# that need no port 4532 (DEB_BUILD_OPTIONS=nocheck skips them). It writes its files into
# the folder above this one; they move from there into build/ (orvane-proxy and its
# -dbgsym .deb, .buildinfo, .changes), replacing those of an earlier run.
package:
	$(ENSURE_DEPS) package
	rm -f build/orvane-proxy_* build/orvane-proxy-dbgsym_*
	dpkg-buildpackage -us -uc -b -J$(JOBS)
	mkdir -p build
	cd .. && mv $$(cut -d' ' -f1 $(CURDIR)/debian/files) \
	  $$(sed -n 's/\.buildinfo .*/.changes/p' $(CURDIR)/debian/files) $(CURDIR)/build/

# libFuzzer targets (clang, ASan+UBSan), FUZZ_SECONDS per target; see fuzz/run.sh.
FUZZ_DIR := build/fuzz
FUZZ_SECONDS ?= 60
fuzz:
	$(ENSURE_DEPS) fuzz
	CXX=clang++ cmake -S . -B $(FUZZ_DIR) $(GEN) -DCMAKE_CXX_COMPILER=clang++ -DCMAKE_BUILD_TYPE=RelWithDebInfo -DORVANE_FUZZ=ON -DORVANE_TESTS=OFF -DORVANE_WERROR=ON
	cmake --build $(FUZZ_DIR) -j $(JOBS) --target fuzz_targets
	FUZZ_SECONDS=$(FUZZ_SECONDS) fuzz/run.sh $(FUZZ_DIR)

# The soak run of the real binary on port 4532, SOAK_SECONDS long (short by default;
# run by hand with SOAK_SECONDS=30 or more). Verbose so its figures show.
SOAK_SECONDS ?= 10
soak: debug
	cd $(TEST_DIR) && SOAK_SECONDS=$(SOAK_SECONDS) ctest -V -L soak $(CTEST_ARGS)

clean:
	rm -rf build
