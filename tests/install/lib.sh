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

