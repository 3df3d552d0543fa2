#!/bin/sh
# Packs the build tree with CPack into a Debian package, as make package
# does, unpacks it into a scratch root with dpkg -x and runs what it
# installed there: a user's round trips, the versions, the pages man finds,
# the completion and the files Debian asks for. lintian, when installed,
# must find no error in it.
#
#   deb_package.sh CPACK BUILD_DIR SOURCE_DIR BUILD_TYPE VERSION
# Exits 77 (skipped) where Debian's package tools are missing.
set -u
cpack=$1 build=$2 source=$3 build_type=$4 version=$5
for tool in dpkg-deb dpkg-shlibdeps; do
  if ! command -v "$tool" >/dev/null; then
    echo "SKIP: $tool is not installed (Debian: dpkg-dev)"
    exit 77
  fi
done
. "$(dirname "$0")/lib.sh"

# CPack stages and packs under the scratch directory, not in the build tree
# that other tests read at the same time.
if ! "$cpack" --config "$build/CPackConfig.cmake" -B "$scratch/pack" >"$scratch/cpack.log" 2>&1; then
  show "$scratch/cpack.log"
  fail "cpack"
  finish
fi
set -- "$scratch"/pack/longdup_*.deb
if [ $# -ne 1 ] || [ ! -f "$1" ]; then
  show "$scratch/cpack.log"
  fail "not one longdup_*.deb: $*"
  finish
fi
deb=$1
case ${deb##*/} in
  "longdup_${version}-1_$(dpkg --print-architecture).deb") ;;
  *) fail "package file name ${deb##*/}" ;;
esac

# The fields apt reads: a dependency on the C library that the program links
# comes from dpkg-shlibdeps; without it apt installs a program that cannot
# start.
dpkg-deb -f "$deb" Package Version Depends Recommends >"$scratch/fields"
grep -q -x "Package: longdup" "$scratch/fields" || fail "Package field: $(cat "$scratch/fields")"
grep -q -x "Version: $version-1" "$scratch/fields" || fail "Version field: $(cat "$scratch/fields")"
grep -q "^Depends: .*libc6 (>= " "$scratch/fields" || fail "no versioned libc6 in Depends: $(cat "$scratch/fields")"

root=$scratch/root
dpkg -x "$deb" "$root" || { fail "dpkg -x"; finish; }
usr=$root/usr

# Every file under /usr, none elsewhere; and the ones users look for.
outside=$(cd "$root" && find . -mindepth 1 -maxdepth 1 ! -name usr)
[ -z "$outside" ] || fail "files outside /usr: $outside"
for f in bin/longdup bin/longdup-zstd bin/longdup-xz; do
  [ -x "$usr/$f" ] || fail "/usr/$f is not an installed program"
done
for f in lib/liblongdup.a include/longdup/longdup.h lib/cmake/longdup/longdupConfig.cmake \
         lib/pkgconfig/longdup.pc share/bash-completion/completions/longdup \
         share/bash-completion/completions/longdup-zstd share/bash-completion/completions/longdup-xz \
         share/longdup/longdup.magic \
         share/doc/longdup/copyright share/doc/longdup/changelog.Debian.gz; do
  [ -f "$usr/$f" ] || fail "/usr/$f is not in the package"
done
grep -q -x "prefix=/usr" "$usr/lib/pkgconfig/longdup.pc" || fail "longdup.pc: $(grep '^prefix=' "$usr/lib/pkgconfig/longdup.pc")"
grep -q -x "License: Expat" "$usr/share/doc/longdup/copyright" || fail "copyright names no Expat licence"
grep -q -F "$(sed -n 3p "$source/LICENSE" | sed 's/^Copyright (c) //')" "$usr/share/doc/longdup/copyright" ||
  fail "copyright does not hold LICENSE's copyright line"
gzip -dc "$usr/share/doc/longdup/changelog.Debian.gz" | head -n 1 | grep -q "^longdup ($version-1) " ||
  fail "changelog does not start with this version"

# Each command's page, compressed as Debian wants, found by man and named in
# its NAME section: longdup-xz's is a link to longdup-zstd's.
for page in longdup longdup-zstd longdup-xz; do
  file=$usr/share/man/man1/$page.1.gz
  [ -f "$file" ] || { fail "/usr/share/man/man1/$page.1.gz is not in the package"; continue; }
  gzip -t "$file" || fail "$page.1.gz is not gzip data"
  if command -v man >/dev/null; then
    MANWIDTH=80 man -l "$file" >"$scratch/page" 2>"$scratch/err" || { show "$scratch/err"; fail "man -l $page.1.gz"; continue; }
    sed -n '/^NAME/,/^[A-Z]/p' "$scratch/page" | grep -q -w -F "$page" || { show "$scratch/page"; fail "$page.1.gz: NAME does not name $page"; }
  fi
done
[ -L "$usr/share/man/man1/longdup-xz.1.gz" ] || fail "longdup-xz.1.gz is not a link to longdup-zstd's page"
[ -z "$(cd "$usr/share/man" && find . -name '*.1')" ] || fail "uncompressed pages in /usr/share/man"

# The installed program as a user runs it, and a front end that finds it
# beside itself.
"$usr/bin/longdup" --version >"$scratch/version" 2>&1 || fail "longdup --version: non-zero status"
grep -q -x "longdup $version" "$scratch/version" || fail "longdup --version: $(cat "$scratch/version")"
input=$scratch/input
cat "$usr/bin/longdup" "$source/README.md" "$usr/bin/longdup" "$source/README.md" >"$input"
if "$usr/bin/longdup" e "$input" "$scratch/input.ld" >/dev/null 2>"$scratch/err" &&
   "$usr/bin/longdup" d "$scratch/input.ld" "$scratch/output" >/dev/null 2>>"$scratch/err"; then
  cmp -s "$input" "$scratch/output" || fail "the installed longdup's round trip differs"
  [ "$(wc -c <"$scratch/input.ld")" -lt "$(wc -c <"$input")" ] || fail "the installed longdup found no repeat"
else
  show "$scratch/err"
  fail "the installed longdup's round trip"
fi
for compressor in zstd xz; do
  command -v "$compressor" >/dev/null || continue
  front=$usr/bin/longdup-$compressor
  if "$front" <"$input" 2>"$scratch/err" | "$front" -d >"$scratch/output" 2>>"$scratch/err"; then
    cmp -s "$input" "$scratch/output" || fail "longdup-$compressor's round trip differs"
  else
    show "$scratch/err"
    fail "longdup-$compressor's round trip"
  fi
  "$front" --version </dev/null | grep -q -x "longdup $version" || fail "longdup-$compressor --version"
done

# lintian judges the package users get, the optimised build's; a debug or
# sanitizer build is packed and run above all the same.
if [ "$build_type" != Release ]; then
  echo "a $build_type build: lintian's checks skipped"
elif command -v lintian >/dev/null; then
  lintian --fail-on error --tag-display-limit 0 "$deb" >"$scratch/lintian" 2>&1
  status=$?
  # Shown either way: the warnings it leaves are worth a look.
  sed 's/^/  lintian: /' "$scratch/lintian"
  [ "$status" -eq 0 ] || fail "lintian reports errors"
else
  echo "lintian is not installed: its checks skipped (Debian: lintian)"
fi
finish
