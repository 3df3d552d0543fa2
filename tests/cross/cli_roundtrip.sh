#!/bin/sh
# The cross-built program as a user runs it, under its emulator: a few MB
# with repeats go through pipes into a smaller stream and come back
# identical, with the I/O threads of the command line at work.
#
#   cli_roundtrip.sh TARGET_COMMAND...
# e.g. cli_roundtrip.sh qemu-aarch64 -L /usr/aarch64-linux-gnu build/aarch64/longdup
set -u
. "$(dirname "$0")/lib.sh"

mixed "$scratch/plain"
if ! "$@" e - - <"$scratch/plain" >"$scratch/encoded" 2>"$scratch/log"; then
  show "$scratch/log"; fail "encode through pipes"
fi
if ! "$@" d "$scratch/encoded" - >"$scratch/decoded" 2>"$scratch/log"; then
  show "$scratch/log"; fail "decode to standard output"
fi
cmp "$scratch/plain" "$scratch/decoded" || fail "decoded bytes differ from the input"
plain=$(wc -c <"$scratch/plain")
encoded=$(wc -c <"$scratch/encoded")
[ "$encoded" -lt $((plain * 3 / 4)) ] || fail "a $encoded-byte stream for $plain bytes with repeats"
finish
