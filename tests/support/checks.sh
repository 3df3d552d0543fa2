# shellcheck shell=sh
# Shared by the script tests: a scratch directory removed on exit, failure
# reporting, and the verdict. Set `kind` before sourcing; it names the
# scratch directory.

scratch=$(mktemp -d "${TMPDIR:-/tmp}/longdup-${kind:-script}-test.XXXXXX") || exit 1
trap 'rm -rf "$scratch"' EXIT
failures=0

fail() {
  echo "FAIL: $*" >&2
  failures=$((failures + 1))
}

# Shows what a failed step printed, for the ctest log.
show() {
  sed 's/^/  | /' "$1" >&2
}

finish() {
  if [ "$failures" -ne 0 ]; then
    echo "$failures check(s) failed" >&2
    exit 1
  fi
  echo "all checks passed"
}
