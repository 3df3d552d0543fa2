#!/bin/sh
# A stream does not depend on the machine that wrote it: this machine's own
# program and a cross-built one (run through its emulator) encode the same
# inputs under the same parameters into identical bytes, and each decodes
# the other's stream back to the input.
#
#   same_streams.sh NATIVE_LONGDUP TARGET_COMMAND...
# e.g. same_streams.sh build/release/longdup qemu-aarch64 -L /usr/aarch64-linux-gnu build/aarch64/longdup
set -u
native=$1
shift
. "$(dirname "$0")/lib.sh"

if [ ! -x "$native" ]; then
  echo "FAIL: no native program at $native (make release builds it)" >&2
  exit 1
fi

# The inputs: nothing, one to three bytes of a token marker's prefix, a
# file of token-like records, and a few MB of mixed data with repeats.
: >"$scratch/empty"
printf '\357' >"$scratch/byte1"
printf '\357\115' >"$scratch/byte2"
printf '\357\115\266' >"$scratch/byte3"
tokens 40000 5 >"$scratch/tokens"
mixed "$scratch/mixed"

# The parameters: the defaults, and the extremes of the chunk length and of
# the window, each with the smallest index.
for params in "" "1 1 1" "1 1 4095" "65535 1 1" "65535 1 4095"; do
  for input in empty byte1 byte2 byte3 tokens mixed; do
    case=$input${params:+ ($params)}
    in=$scratch/$input
    # shellcheck disable=SC2086 # the parameters are separate words
    if ! "$native" e "$in" "$scratch/native.ld" $params >"$scratch/log" 2>&1; then
      show "$scratch/log"; fail "$case: native encode"; continue
    fi
    # shellcheck disable=SC2086
    if ! "$@" e "$in" "$scratch/target.ld" $params >"$scratch/log" 2>&1; then
      show "$scratch/log"; fail "$case: target encode"; continue
    fi
    if ! cmp "$scratch/native.ld" "$scratch/target.ld" >"$scratch/log" 2>&1; then
      show "$scratch/log"; fail "$case: the two streams differ"
    fi
    if ! "$@" d "$scratch/native.ld" "$scratch/out" >"$scratch/log" 2>&1; then
      show "$scratch/log"; fail "$case: target decode of the native stream"
    elif ! cmp -s "$in" "$scratch/out"; then
      fail "$case: target decode of the native stream gave other bytes"
    fi
    if ! "$native" d "$scratch/target.ld" "$scratch/out" >"$scratch/log" 2>&1; then
      show "$scratch/log"; fail "$case: native decode of the target stream"
    elif ! cmp -s "$in" "$scratch/out"; then
      fail "$case: native decode of the target stream gave other bytes"
    fi
  done
done
finish
