# Thin wrapper over the CMake presets, so that the two commands of the quick
# start work on a fresh clone.
JOBS ?= $(shell nproc)
PRESETS := release debug sanitize
FUZZERS := decode roundtrip
FUZZ_SECONDS ?= 600
FUZZ_SMOKE_SECONDS ?= 30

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

# A lean part of the suite under qemu-aarch64: the coroutine switch, the
# API, the checksum's NEON form, the coder's suites named here, the
# chunker's NEON kernels against the literal reference and the kernel
# dispatch, and the program itself (cross), whose streams must match those
# of the release build byte for byte. The list of test programs to build
# and the filter of what runs come from these.
AARCH64_PROGRAMS := coro coro_regs_O0 coro_regs_O2 api checksum
AARCH64_CODER_SUITES := all/roundtrip roundtrip_sizes format fast_decoder fast_encoder corrupt
empty :=
space := $(empty) $(empty)
alternatives = $(subst $(space),|,$(strip $(1)))
AARCH64_FILTER := ^($(call alternatives,$(AARCH64_PROGRAMS) cross))\.|^coder\.($(call alternatives,$(AARCH64_CODER_SUITES)))\.
# Of the chunker's tests, those of the NEON variants and the lists and
# dispatch; the portable variants are the same code as on x86-64, where
# they run natively.
AARCH64_FILTER := $(AARCH64_FILTER)|^chunking\.(kernel_[a-z]+|candidates_list|fp_batch)\.|^chunking\..*/neon( |$$)
# Left out under emulation: tens of thousands of decodes into files, each
# reserving a file window of address space, whose page tables qemu-user
# keeps after the unmap (24 GB after some thousands); natively the test
# stays at 14 MB, and the other checked-stream tests run here. And two
# chunker tests whose five minutes under emulation are nearly all the
# literal reference's: lanes that take up chunks of mixed lengths are
# checked by random_batch_sizes_and_alignments, and searches over many
# blocks by long_ranges.
AARCH64_EXCLUDE := ^api\.checked\.every_cut_and_every_changed_byte_is_refused$$
AARCH64_EXCLUDE := $(AARCH64_EXCLUDE)|^chunking\..*\.(batches_of_mixed_lengths|same_boundaries_as_the_reference_chunker)/neon( |$$)
test-aarch64: aarch64 release
	cmake --build --preset aarch64 -j $(JOBS) --target $(addprefix test_,$(AARCH64_PROGRAMS) chunking coder)
	ctest --preset aarch64 -j $(JOBS) -R '$(AARCH64_FILTER)' -E '$(AARCH64_EXCLUDE)'

# Each fuzzer for FUZZ_SECONDS, both at once, one core each, growing a
# corpus under build/fuzz/; the committed seeds in fuzz/corpus/ are only
# read (make fuzz-merge adds what the grown corpus reaches beyond them).
# Inputs up to FUZZ_MAX_LEN bytes: the decode target's mutator reaches the
# deep states from small ones, and a small input runs fast.
FUZZ_MAX_LEN ?= 4096
fuzz: FUZZ_TIME = $(FUZZ_SECONDS)
fuzz-smoke: FUZZ_TIME = $(FUZZ_SMOKE_SECONDS)
fuzz fuzz-smoke: fuzz-build
	@mkdir -p build/fuzz/artifacts
	@for f in $(FUZZERS); do \
	  mkdir -p build/fuzz/corpus-$$f; \
	  echo "== fuzz_$$f for $(FUZZ_TIME) s, log in build/fuzz/$$f.log"; \
	  { build/fuzz/fuzz_$$f -max_total_time=$(FUZZ_TIME) -max_len=$(FUZZ_MAX_LEN) -timeout=20 -rss_limit_mb=2048 \
	      -print_final_stats=1 -artifact_prefix=build/fuzz/artifacts/ \
	      build/fuzz/corpus-$$f fuzz/corpus/$$f >build/fuzz/$$f.log 2>&1; \
	    echo $$? >build/fuzz/$$f.status; } & \
	done; \
	wait; failed=0; \
	for f in $(FUZZERS); do \
	  if [ "$$(cat build/fuzz/$$f.status)" = 0 ]; then \
	    echo "fuzz_$$f:"; grep -E "stat::(number_of_executed_units|average_exec_per_sec|peak_rss_mb)" build/fuzz/$$f.log; \
	  else \
	    echo "fuzz_$$f stopped on a finding (the input is in build/fuzz/artifacts/):"; tail -50 build/fuzz/$$f.log; \
	    failed=1; \
	  fi; \
	done; \
	exit $$failed

fuzz-build:
	cmake --preset fuzz >/dev/null
	cmake --build --preset fuzz -j $(JOBS)

# Adds to fuzz/corpus/ the inputs of the grown corpus that reach something
# its seeds do not (libFuzzer's merge); commit them as new seeds.
fuzz-merge: fuzz-build
	@for f in $(FUZZERS); do \
	  test -d build/fuzz/corpus-$$f || { echo "make fuzz-merge: build/fuzz/corpus-$$f: no such directory; run make fuzz first" >&2; exit 1; }; \
	  before=$$(ls fuzz/corpus/$$f | wc -l); \
	  build/fuzz/fuzz_$$f -merge=1 -max_len=$(FUZZ_MAX_LEN) -timeout=20 -rss_limit_mb=2048 \
	    fuzz/corpus/$$f build/fuzz/corpus-$$f >build/fuzz/$$f-merge.log 2>&1 \
	    || { tail -20 build/fuzz/$$f-merge.log; exit 1; }; \
	  echo "fuzz/corpus/$$f: $$before seeds, now $$(ls fuzz/corpus/$$f | wc -l)"; \
	done

# The grown corpora and the seeds replayed under clang's source coverage:
# the line and branch figures of the coder, the memory blocks and the index,
# and in build/coverage/unreached.txt each branch direction never taken.
COVERAGE_DIRS := src/coder src/memory src/index
COVERAGE_OBJECTS = build/coverage/replay_$(firstword $(FUZZERS)) \
  $(addprefix -object build/coverage/replay_,$(wordlist 2,$(words $(FUZZERS)),$(FUZZERS)))
fuzz-coverage:
	cmake --preset coverage >/dev/null
	cmake --build --preset coverage -j $(JOBS) --target $(addprefix replay_,$(FUZZERS))
	@rm -f build/coverage/*.profraw
	@for f in $(FUZZERS); do \
	  mkdir -p build/fuzz/corpus-$$f; \
	  LLVM_PROFILE_FILE=build/coverage/$$f.profraw build/coverage/replay_$$f build/fuzz/corpus-$$f fuzz/corpus/$$f \
	    || exit 1; \
	done
	@llvm-profdata merge -o build/coverage/fuzz.profdata build/coverage/*.profraw
	@llvm-cov report -instr-profile=build/coverage/fuzz.profdata -show-region-summary=0 -show-instantiation-summary=0 \
	  $(COVERAGE_OBJECTS) $(COVERAGE_DIRS)
	@llvm-cov export -format=lcov -instr-profile=build/coverage/fuzz.profdata \
	  $(COVERAGE_OBJECTS) $(COVERAGE_DIRS) | \
	  awk -F'[:,]' '/^SF:/ { file = $$2; sub(".*/src/", "src/", file) } \
	    /^BRDA:/ && ($$5 == "-" || $$5 == 0) { print file ":" $$2 }' | uniq -c | \
	  awk '{ print $$2 " (" $$1 " direction" ($$1 > 1 ? "s" : "") " never taken)" }' >build/coverage/unreached.txt
	@echo "branches never taken: build/coverage/unreached.txt ($$(wc -l <build/coverage/unreached.txt) lines)"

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
