#!/bin/sh
# The I/O, page and file-write threads under ThreadSanitizer. These threads
# never run coder code, so their tests build on their own, without the
# coroutine switch, which the race detector cannot follow.
#
#   threads_tsan.sh SOURCE_DIR SCRATCH_DIR
# Exits 77 (skipped) where clang or its thread sanitizer runtime is missing.
set -u
source=$1 scratch=$2
. "$source/tests/support/tsan_build.sh"
command -v clang++ >/dev/null 2>&1 || { echo "clang++ not found"; exit 77; }
mkdir -p "$scratch"
bin=$scratch/threads_tsan
io=$source/src/io mem=$source/src/memory t=$source/tests
if ! clang++ -std=c++20 -fsanitize=thread -g -O1 -I "$source/src" -I "$source/include" \
    "$io/slab_ring.cpp" "$io/write_behind.cpp" "$io/read_ahead.cpp" "$mem/worker.cpp" "$mem/page_commit.cpp" \
    "$mem/page_alloc.cpp" "$mem/kernel_page.cpp" "$mem/file_flush.cpp" "$mem/fd_io.cpp" "$mem/file_view.cpp" \
    "$t/io/write_behind_test.cpp" "$t/io/read_ahead_test.cpp" "$t/memory/page_commit_test.cpp" \
    "$t/memory/worker_test.cpp" "$t/memory/file_view_test.cpp" \
    -lgtest -lgtest_main -lpthread -o "$bin" 2>"$scratch/build.log"; then
  tsan_build_failed "$scratch/build.log"
fi
TSAN_OPTIONS=halt_on_error=1:exitcode=66 "$bin"
