#!/bin/sh
# make install and make package configure the dist preset: it must need no
# GoogleTest and give no test program to build, or make install fails on a
# machine without libgtest-dev and builds the whole suite where it has one.
# Configured here into a scratch directory with GoogleTest hidden.
#
#   dist_preset.sh CMAKE SOURCE_DIR
set -u
cmake=$1 source=$2
. "$(dirname "$0")/lib.sh"

if ! "$cmake" -S "$source" --preset dist -B "$scratch/dist" -DCMAKE_DISABLE_FIND_PACKAGE_GTest=ON \
     >"$scratch/configure.log" 2>&1; then
  show "$scratch/configure.log"
  fail "the dist preset does not configure without GoogleTest"
  finish
fi
"$cmake" --build "$scratch/dist" --target help >"$scratch/targets" 2>&1
for target in longdup longdup_core package install; do
  grep -q -x "\.\.\. $target" "$scratch/targets" || fail "the dist preset has no target $target"
done
if grep -q -e '^\.\.\. test_' -e '^\.\.\. gtest' "$scratch/targets"; then
  fail "the dist preset builds tests: $(grep -e '^\.\.\. test_' -e '^\.\.\. gtest' "$scratch/targets" | tr '\n' ' ')"
fi
finish
