#!/bin/sh
# The fuzzers' runs, merge and coverage, for make fuzz, fuzz-smoke,
# fuzz-merge and fuzz-coverage, which build the targets first. Run from the
# top of the tree:
#
#   tools/fuzz.sh run SECONDS   each fuzzer for SECONDS, all at once, one core
#                               each, growing a corpus under build/fuzz/
#   tools/fuzz.sh merge         adds to fuzz/corpus/ what the grown corpora
#                               reach beyond the seeds
#   tools/fuzz.sh coverage      replays seeds and grown corpora under clang's
#                               source coverage (the coverage preset's build)
#
# FUZZERS names the targets (default: decode roundtrip); FUZZ_MAX_LEN bounds
# an input (default 4096: the decode target's mutator reaches the deep
# states from small inputs, and a small input runs fast).
set -u
# shellcheck disable=SC2086,SC2012 # targets are plain words, seeds plain names

FUZZERS=${FUZZERS:-decode roundtrip}
FUZZ_MAX_LEN=${FUZZ_MAX_LEN:-4096}
# The figures of these folders, and their branches never taken.
COVERAGE_DIRS="src/coder src/foreign src/memory src/index"

# The committed seeds in fuzz/corpus/ are only read; findings go to
# build/fuzz/artifacts/, each fuzzer's log to build/fuzz/<name>.log.
run() {
  seconds=$1
  mkdir -p build/fuzz/artifacts
  for f in $FUZZERS; do
    mkdir -p build/fuzz/corpus-$f
    echo "== fuzz_$f for $seconds s, log in build/fuzz/$f.log"
    { build/fuzz/fuzz_$f -max_total_time=$seconds -max_len=$FUZZ_MAX_LEN -timeout=20 -rss_limit_mb=2048 \
        -print_final_stats=1 -artifact_prefix=build/fuzz/artifacts/ \
        build/fuzz/corpus-$f fuzz/corpus/$f >build/fuzz/$f.log 2>&1
      echo $? >build/fuzz/$f.status; } &
  done
  wait
  failed=0
  for f in $FUZZERS; do
    if [ "$(cat build/fuzz/$f.status)" = 0 ]; then
      echo "fuzz_$f:"
      grep -E "stat::(number_of_executed_units|average_exec_per_sec|peak_rss_mb)" build/fuzz/$f.log
    else
      echo "fuzz_$f stopped on a finding (the input is in build/fuzz/artifacts/):"
      tail -50 build/fuzz/$f.log
      failed=1
    fi
  done
  return $failed
}

# libFuzzer's merge: the grown corpus's inputs that reach something the
# seeds do not; commit them as new seeds.
merge() {
  for f in $FUZZERS; do
    if [ ! -d build/fuzz/corpus-$f ]; then
      echo "make fuzz-merge: build/fuzz/corpus-$f: no such directory; run make fuzz first" >&2
      return 1
    fi
    before=$(ls fuzz/corpus/$f | wc -l)
    build/fuzz/fuzz_$f -merge=1 -max_len=$FUZZ_MAX_LEN -timeout=20 -rss_limit_mb=2048 \
      fuzz/corpus/$f build/fuzz/corpus-$f >build/fuzz/$f-merge.log 2>&1 \
      || { tail -20 build/fuzz/$f-merge.log; return 1; }
    echo "fuzz/corpus/$f: $before seeds, now $(ls fuzz/corpus/$f | wc -l)"
  done
}

# The line and branch figures of COVERAGE_DIRS, and in
# build/coverage/unreached.txt each branch direction never taken.
coverage() {
  rm -f build/coverage/*.profraw
  objects=
  for f in $FUZZERS; do
    mkdir -p build/fuzz/corpus-$f
    LLVM_PROFILE_FILE=build/coverage/$f.profraw build/coverage/replay_$f build/fuzz/corpus-$f fuzz/corpus/$f \
      || return 1
    if [ -z "$objects" ]; then objects=build/coverage/replay_$f; else objects="$objects -object build/coverage/replay_$f"; fi
  done
  llvm-profdata merge -o build/coverage/fuzz.profdata build/coverage/*.profraw || return 1
  llvm-cov report -instr-profile=build/coverage/fuzz.profdata -show-region-summary=0 \
    -show-instantiation-summary=0 $objects $COVERAGE_DIRS || return 1
  llvm-cov export -format=lcov -instr-profile=build/coverage/fuzz.profdata $objects $COVERAGE_DIRS |
    awk -F'[:,]' '/^SF:/ { file = $2; sub(".*/src/", "src/", file) }
      /^BRDA:/ && ($5 == "-" || $5 == 0) { print file ":" $2 }' | uniq -c |
    awk '{ print $2 " (" $1 " direction" ($1 > 1 ? "s" : "") " never taken)" }' >build/coverage/unreached.txt
  echo "branches never taken: build/coverage/unreached.txt ($(wc -l <build/coverage/unreached.txt) lines)"
}

case "${1:-}" in
  run) [ $# -eq 2 ] || { echo "usage: tools/fuzz.sh run SECONDS" >&2; exit 2; }; run "$2" ;;
  merge) merge ;;
  coverage) coverage ;;
  *) echo "usage: tools/fuzz.sh run SECONDS | merge | coverage" >&2; exit 2 ;;
esac
