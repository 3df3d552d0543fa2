#!/bin/sh
# The helper threads of an encode and a decode under ThreadSanitizer,
# driven without the coroutine, whose stack switch the race detector cannot
# follow: the library is built here, with the detector, but its coroutine
# never runs.
#
#   helpers_tsan.sh SOURCE_DIR SCRATCH_DIR
# Exits 77 (skipped) where clang or its thread sanitizer runtime is missing.
set -u
source=$1 scratch=$2
. "$source/tests/support/tsan_build.sh"
command -v clang++ >/dev/null 2>&1 || { echo "clang++ not found"; exit 77; }
mkdir -p "$scratch/obj"
bin=$scratch/helpers_tsan
log=$scratch/build.log
: >"$log"
version=$(sed -n 's/^project(longdup VERSION \([0-9.]*\).*/\1/p' "$source/CMakeLists.txt")
flags="-fsanitize=thread -g -O1 -D_GNU_SOURCE -DLONGDUP_VERSION=\"$version\" -I $source/src -I $source/include"
# The library's files but the program's own (io/, driver/), two at a time.
(cd "$source" && find src -name '*.cpp' -o -name '*.S' | grep -v -e '^src/io/' -e '^src/driver/') |
  xargs -P2 -I{} sh -c '
    o=$0/obj/$(echo "$1" | tr / _).o
    case "$1" in
      *.S) clang -c $2 "$3/$1" -o "$o" ;;
      *) clang++ -std=c++20 -c $2 "$3/$1" -o "$o" ;;
    esac' "$scratch" {} "$flags" "$source" >>"$log" 2>&1
if ! clang++ -std=c++20 $flags "$source/tests/api/helpers_test.cpp" "$scratch"/obj/*.o \
    -lgtest -lgtest_main -lpthread -o "$bin" >>"$log" 2>&1; then
  tsan_build_failed "$log"
fi
TSAN_OPTIONS=halt_on_error=1:exitcode=66 "$bin"
