# Thin wrapper over the CMake presets, so that the two commands of the quick
# start work on a fresh clone.
JOBS ?= $(shell nproc)
PRESETS := release debug sanitize
FUZZERS := decode roundtrip
FUZZ_SECONDS ?= 600
FUZZ_SMOKE_SECONDS ?= 30
# Inputs up to this many bytes (tools/fuzz.sh says why).
FUZZ_MAX_LEN ?= 4096
FUZZ_ENV = FUZZERS="$(FUZZERS)" FUZZ_MAX_LEN=$(FUZZ_MAX_LEN)

.PHONY: all test demo clean soak fuzz fuzz-build fuzz-smoke fuzz-merge fuzz-coverage $(PRESETS) $(addprefix test-,$(PRESETS)) \
	aarch64 test-aarch64

all: release

# BUILD_TESTING is set each time, since make demo leaves it off in the
# release build directory that make test shares.
$(PRESETS):
	cmake --preset $@ -DBUILD_TESTING=ON >/dev/null
	cmake --build --preset $@ -j $(JOBS)

$(addprefix test-,$(PRESETS)): test-%: %
	ctest --preset $* -j $(JOBS)

# Release and debug builds with g++, then clang with AddressSanitizer and
# UndefinedBehaviorSanitizer, then a short run of each fuzzer on its seeds,
# then the 64-bit ARM build under emulation.
test: test-release test-debug test-sanitize fuzz-smoke test-aarch64

# 64-bit ARM Linux, cross-built with Debian's cross compiler: the program
# and the library, in build/aarch64.
aarch64:
	cmake --preset aarch64 >/dev/null
	cmake --build --preset aarch64 -j $(JOBS) --target longdup

# The part of the suite labelled "emulated" (CMakeLists.txt says what it
# holds and leaves out) under qemu-aarch64, the program's own tests among it:
# its streams must match those of the release build byte for byte.
test-aarch64: aarch64 release
	cmake --build --preset aarch64 -j $(JOBS) --target emulated_tests
	ctest --preset aarch64 -j $(JOBS) -L emulated

# Each fuzzer for FUZZ_SECONDS, all at once, one core each, growing a corpus
# under build/fuzz/; the committed seeds in fuzz/corpus/ are only read. The
# runs, the merge and the coverage are tools/fuzz.sh's.
fuzz: fuzz-build
	$(FUZZ_ENV) sh tools/fuzz.sh run $(FUZZ_SECONDS)

fuzz-smoke: fuzz-build
	$(FUZZ_ENV) sh tools/fuzz.sh run $(FUZZ_SMOKE_SECONDS)

fuzz-build:
	cmake --preset fuzz >/dev/null
	cmake --build --preset fuzz -j $(JOBS)

# Adds to fuzz/corpus/ the inputs of the grown corpus that reach something
# its seeds do not (libFuzzer's merge); commit them as new seeds.
fuzz-merge: fuzz-build
	$(FUZZ_ENV) sh tools/fuzz.sh merge

# The grown corpora and the seeds replayed under clang's source coverage:
# the line and branch figures of the coder, the memory blocks and the index,
# and in build/coverage/unreached.txt each branch direction never taken.
fuzz-coverage:
	cmake --preset coverage >/dev/null
	cmake --build --preset coverage -j $(JOBS) --target $(addprefix replay_,$(FUZZERS))
	$(FUZZ_ENV) sh tools/fuzz.sh coverage

# make install and make package build the program and the library alone, in
# build/dist (the dist preset): no test program, so no GoogleTest. make demo
# and make test keep build/release to themselves. DIST_DIR moves the build,
# for the test that runs these targets.
.PHONY: dist install uninstall package
DIST_DIR ?= build/dist
dist:
	cmake --preset dist -B $(DIST_DIR) >/dev/null
	cmake --build $(DIST_DIR) -j $(JOBS)

# The program, its compressor front ends, their man pages and bash
# completion, and the library with its CMake package and pkg-config file,
# under PREFIX (DESTDIR is honoured for staging).
PREFIX ?= /usr/local
# The manifest is kept under a name of its own, with DESTDIR in its paths:
# CMake's lists them without it, and CPack writes it too, with the paths
# of the package's files under /usr, which make uninstall must never remove.
MANIFEST = $(DIST_DIR)/installed_files.txt
install: dist
	cmake --install $(DIST_DIR) --prefix $(PREFIX)
	@while IFS= read -r f || [ -n "$$f" ]; do printf '%s%s\n' "$(DESTDIR)" "$$f"; done \
	  <$(DIST_DIR)/install_manifest.txt >$(MANIFEST)

# Removes what the last make install wrote, as its manifest lists it (DESTDIR
# included). Directories stay, but for longdup's own (include/longdup,
# lib/cmake/longdup, share/longdup) once empty: bin/ or share/man/man1 may
# have been there before.
uninstall:
	@test -f $(MANIFEST) || { echo "make uninstall: $(MANIFEST): no such file; nothing was installed from this tree" >&2; exit 1; }
	@while IFS= read -r f || [ -n "$$f" ]; do \
	  if [ -e "$$f" ] || [ -L "$$f" ]; then echo "-- Removing: $$f"; rm -f -- "$$f" || exit 1; fi; \
	done <$(MANIFEST)
	@sed -n 's|^\(.*/longdup\)/[^/]*$$|\1|p' $(MANIFEST) | sort -u | \
	  while IFS= read -r d; do rmdir -- "$$d" 2>/dev/null || true; done

# A Debian package of what make install installs, under /usr:
# build/dist/longdup_<version>-1_<arch>.deb (needs dpkg-dev).
package: dist
	cmake --build $(DIST_DIR) --target package

# Only the program: a newcomer's first command should not wait for the test
# programs, nor need GoogleTest. The API example in examples/ is an outside
# project that needs an installed longdup; make test builds it.
demo:
	cmake --preset release -DBUILD_TESTING=OFF >/dev/null
	cmake --build --preset release -j $(JOBS) --target longdup
	sh tools/demo.sh build/release/longdup

clean:
	rm -rf build

# A round trip longer than the position period (about 4.6 GB; not in make test).
soak: release
	sh tools/soak.sh build/release/longdup

# Speed, memory and size against zstd, xz and lrzip, on corpora cached in
# ~/.cache/longdup-bench (not in make test). Knobs are environment variables:
# make bench BENCH_QUICK=1 (50 MB, one repetition), BENCH_REAL=1 (also fetched
# corpora), BENCH_NO_LONGDUP=1 (peers only); python3 bench/run.py --help.
.PHONY: bench
bench: release
	python3 bench/run.py
