#!/bin/sh
# make install, make package and make uninstall as a user runs them, with
# the build in a scratch directory (DIST_DIR) and the install staged under
# DESTDIR at a prefix found nowhere else, so that a faulty uninstall can only
# touch the scratch directory. Every installed file must be in the manifest
# that make uninstall reads, and make uninstall must remove those and
# nothing else, even after make package wrote CPack's own manifest, of
# paths under /usr, in the same build.
#
#   make_targets.sh MAKE SOURCE_DIR
set -u
make=$1 source=$2
. "$(dirname "$0")/lib.sh"

build=$scratch/dist
root=$scratch/root
prefix=/longdup-test-prefix
mkdir -p "$root$prefix/bin"
echo "not longdup's" >"$root$prefix/bin/other"

# Run under make test, the outer make's flags and variables must not reach
# these runs.
unset MAKEFLAGS MFLAGS MAKELEVEL MAKEOVERRIDES
run_make() {
  if ! "$make" -C "$source" "$@" DIST_DIR="$build" JOBS=2 >"$scratch/make.log" 2>&1; then
    show "$scratch/make.log"
    fail "make $*"
    finish
  fi
}

run_make install PREFIX="$prefix" DESTDIR="$root"
for f in bin/longdup bin/longdup-zstd bin/longdup-xz share/man/man1/longdup.1 share/man/man1/longdup-zstd.1 \
         share/man/man1/longdup-xz.1 share/bash-completion/completions/longdup \
         share/bash-completion/completions/longdup-zstd share/bash-completion/completions/longdup-xz \
         share/longdup/longdup.magic \
         lib/liblongdup.a include/longdup/longdup.h lib/cmake/longdup/longdupConfig.cmake lib/pkgconfig/longdup.pc; do
  [ -f "$root$prefix/$f" ] || fail "make install did not install $f"
done
[ -z "$(find "$build" -maxdepth 1 -name 'test_*')" ] || fail "make install built test programs"

(cd "$root" && find . ! -type d ! -path "./${prefix#/}/bin/other" | sed 's|^\.||' | sort) >"$scratch/found"
sed "s|^$root||" "$build/installed_files.txt" | sort >"$scratch/listed"
diff "$scratch/listed" "$scratch/found" >"$scratch/diff" || { show "$scratch/diff"; fail "the manifest and the installed files differ"; }

run_make package
set -- "$build"/longdup_*.deb
[ -f "$1" ] || fail "make package made no longdup_*.deb"

run_make uninstall
left=$(cd "$root" && find . ! -type d)
[ "$left" = "./${prefix#/}/bin/other" ] || fail "after make uninstall: $left"
for d in include/longdup lib/cmake/longdup share/longdup; do
  [ ! -d "$root$prefix/$d" ] || fail "make uninstall left longdup's empty $d"
done
[ -d "$root$prefix/bin" ] || fail "make uninstall removed bin/, which it did not create"
finish
