# shellcheck shell=sh
# Shared by the install tests: the checks of every script test, and an
# installation into a fresh prefix.

kind=install
. "$(dirname "$0")/../support/checks.sh"

# Installs the build tree `$2` into `$scratch/prefix` with cmake `$1`.
install_prefix() {
  prefix=$scratch/prefix
  if ! "$1" --install "$2" --prefix "$prefix" >"$scratch/install.log" 2>&1; then
    show "$scratch/install.log"
    echo "FAIL: cmake --install $2" >&2
    exit 1
  fi
}


# Runs the example program `$1` (built against the prefix) on a file of
# repeats and checks its report. `$2` is the source tree.
check_roundtrip() {
  # Repeats far enough apart for the encoder to find, so the encoded size
  # shows that the library did its work and did not just copy.
  input=$scratch/input
  cat "$prefix/bin/longdup" "$2/README.md" "$prefix/bin/longdup" "$2/README.md" >"$input"
  size=$(wc -c <"$input")
  if ! "$1" "$input" >"$scratch/run.log" 2>&1; then
    show "$scratch/run.log"
    fail "roundtrip on $size bytes"
  fi
  line=$(cat "$scratch/run.log")
  case $line in
    *" $size bytes, encoded "*", decoded $size, identical") ;;
    *) fail "unexpected roundtrip report: $line" ;;
  esac
  encoded=$(echo "$line" | sed -n 's/.* encoded \([0-9]*\) .*/\1/p')
  if [ -z "$encoded" ] || [ "$encoded" -ge $((size * 6 / 10)) ]; then
    fail "a doubled input encoded to $encoded of $size bytes: repeats were not found"
  fi
}
