#!/bin/sh
# Installs the build tree into a scratch prefix and compiles the example
# with nothing but what pkg-config says about longdup, as a project built
# without CMake would.
#
#   pkg_config.sh CMAKE BUILD_DIR SOURCE_DIR CXX CXX_FLAGS LINKER_FLAGS
set -u
cmake=$1 build=$2 source=$3 cxx=$4 cxx_flags=$5 linker_flags=$6
. "$(dirname "$0")/lib.sh"

if ! command -v pkg-config >/dev/null 2>&1; then
  echo "SKIP: pkg-config is not installed (Debian: pkgconf)"
  exit 77
fi

install_prefix "$cmake" "$build"
pc=$prefix/lib/pkgconfig/longdup.pc
[ -f "$pc" ] || { fail "lib/pkgconfig/longdup.pc is not installed"; finish; }
grep -q "^prefix=$prefix\$" "$pc" || fail "longdup.pc does not name the install prefix: $(grep '^prefix=' "$pc")"

# The staged prefix only, not whatever else the machine has installed.
export PKG_CONFIG_PATH="$prefix/lib/pkgconfig"
flags=$(pkg-config --cflags --libs longdup 2>"$scratch/pkg.log")
if [ $? -ne 0 ]; then
  show "$scratch/pkg.log"
  fail "pkg-config --cflags --libs longdup"
  finish
fi
version=$(pkg-config --modversion longdup)
# shellcheck disable=SC2086 # the flags are words
if ! "$cxx" $cxx_flags -std=c++20 -Wall -Wextra -Werror "$source/examples/roundtrip.cpp" \
     -o "$scratch/roundtrip" $flags $linker_flags >"$scratch/build.log" 2>&1; then
  show "$scratch/build.log"
  fail "compiling examples/roundtrip.cpp with: $flags"
  finish
fi
check_roundtrip "$scratch/roundtrip" "$source"
grep -q "^longdup $version:" "$scratch/run.log" || fail "pkg-config says version $version: $(cat "$scratch/run.log")"

finish
