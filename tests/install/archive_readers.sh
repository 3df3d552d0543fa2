#!/bin/sh
# What programs other than the front end make of its archives: tar and
# bsdtar without -I refuse one and write nothing, zstd alone passes over the
# head of a .ldz while xz alone refuses a .ldx, the front end still
# restores archives written before the head, and file(1) names each kind
# with the installed magic entries.
#
#   archive_readers.sh CMAKE BUILD_DIR COMPRESSOR
# Exits 77 (skipped) when COMPRESSOR (zstd or xz) is not installed, and,
# once every other check passed, when bsdtar or file is missing.
set -u
cmake=$1 build=$2 compressor=$3
if ! command -v "$compressor" >/dev/null; then
  echo "$compressor is not installed: skipped"
  exit 77
fi
. "$(dirname "$0")/lib.sh"

install_prefix "$cmake" "$build"
front=$prefix/bin/longdup-$compressor
longdup=$prefix/bin/longdup
# The archive's suffix, and the length of the head in front of the
# compressor's data: a zstd skippable frame around the 9-byte tag, or the
# tag alone.
case $compressor in
  zstd) suffix=tar.ldz head_size=17 ;;
  *) suffix=tar.ldx head_size=9 ;;
esac
missing=

# `carrier` holds two tar headers for `victim`, at 500 and 1532 bytes into
# its data, which put one of them at a multiple of 512 in the longdup
# stream, whether the stream starts with its 4-byte header alone or with
# the 8-byte magic in front: nothing before them repeats, so the stream
# holds the tar's bytes as they are, shifted by that much. Given the
# stream, GNU tar skips the bytes that are no header and writes `victim`
# from a copy. A random file and a repeat of it make the archive span many
# pipe buffers and give longdup something to remove.
make_tree() {
  tree=$scratch/tree
  mkdir "$tree" "$scratch/copy1" "$scratch/copy2"
  echo "written from a stray header" >"$scratch/copy1/victim"
  echo "written from the other stray header" >"$scratch/copy2/victim"
  for copy in copy1 copy2; do
    (cd "$scratch/$copy" && tar -cf "../$copy.tar" victim) || fail "tar -cf $copy.tar"
  done
  {
    seq 100000 | head -c 500
    head -c 1024 "$scratch/copy1.tar"
    seq 200000 | head -c 8
    head -c 1024 "$scratch/copy2.tar"
    seq 300000 | head -c 3000
  } >"$tree/carrier"
  echo "the archive's victim" >"$tree/victim"
  head -c 1048576 /dev/urandom >"$tree/random"
  cp "$tree/random" "$tree/random_again"
  echo "was here before" >"$scratch/victim_before"

  new=$scratch/new.$suffix
  tar -I "$front" -cf "$new" -C "$tree" carrier victim random random_again 2>"$scratch/err" ||
    { show "$scratch/err"; fail "tar -I $front -c"; }
  # An archive of the front end before the head: longdup's output, then
  # the compressor's, and nothing in front.
  old=$scratch/old.$suffix
  tar -cf - -C "$tree" carrier victim random random_again | "$longdup" -e -q | "$compressor" -c >"$old" ||
    fail "the old-form archive"
}

# Without -I, tar and bsdtar must fail, list no member and leave the
# directory they run in as it was: here it holds a file of a member's name.
check_plain_readers() {
  n=0
  while read -r reader option; do
    n=$((n + 1))
    if ! command -v "$reader" >/dev/null; then
      case $missing in *" $reader"*) ;; *) missing="$missing $reader" ;; esac
      continue
    fi
    dir=$scratch/plain$n
    mkdir "$dir"
    cp "$scratch/victim_before" "$dir/victim"
    (cd "$dir" && "$reader" "$option" "$new" >"$scratch/out" 2>"$scratch/err")
    status=$?
    what="$reader $option ${new##*/}"
    [ "$status" -ne 0 ] || fail "$what: status 0"
    [ ! -s "$scratch/out" ] || { show "$scratch/out"; fail "$what: listed members"; }
    [ "$(ls -A "$dir")" = victim ] || fail "$what: wrote $(ls -A "$dir" | tr '\n' ' ')"
    cmp -s "$scratch/victim_before" "$dir/victim" || fail "$what: changed the file that was there"
  done <<CASES
tar -xf
tar -tf
bsdtar -xf
bsdtar -tf
CASES
}

# The fixture must show the fault the head prevents: GNU tar, given the
# longdup stream itself, plain or checked, writes `victim` from a stray
# header. Without that, the cases above would pass for any archive.
check_fixture() {
  tar --version 2>/dev/null | grep -q GNU || { echo "tar is not GNU tar: the fixture's check skipped"; return; }
  n=0
  # The longest chunks, so that the carrier is one literal whatever its
  # headers' times make of the chunk boundaries: at the usual length, a
  # chunk of the second stray header can repeat one of the first, and a
  # token then stands where tar would look for it.
  for form in "e - - 65535" "-e -q --avglen=65535"; do
    n=$((n + 1))
    mkdir "$scratch/fixture$n"
    # shellcheck disable=SC2086 # form is a word list on purpose
    tar -cf - -C "$tree" carrier victim | "$longdup" $form >"$scratch/stream$n" 2>/dev/null
    (cd "$scratch/fixture$n" && tar -xf "$scratch/stream$n" >/dev/null 2>&1)
    grep -q "stray header" "$scratch/fixture$n/victim" 2>/dev/null ||
      fail "fixture: GNU tar finds no stray header in the stream of longdup $form"
  done
}

# The front end restores its archives, and those made before the head.
check_restore() {
  for archive in "$new" "$old"; do
    out=$scratch/out_${archive##*/}
    mkdir "$out"
    tar -I "$front" -xf "$archive" -C "$out" 2>"$scratch/err" || { show "$scratch/err"; fail "tar -I $front -x ${archive##*/}"; continue; }
    diff -r "$tree" "$out" >"$scratch/diff" 2>&1 || { show "$scratch/diff"; fail "${archive##*/} extracts differently"; }
  done
}

# zstd alone passes over the frame that holds the head and gives the
# longdup stream; xz alone does not know a .ldx, and says so.
check_bare_compressor() {
  case $compressor in
  zstd)
    mkdir "$scratch/out_bare"
    zstd -dc "$new" | "$longdup" -d -q | tar -xf - -C "$scratch/out_bare" ||
      fail "zstd -dc ${new##*/} | longdup -d | tar -x"
    diff -r "$tree" "$scratch/out_bare" >/dev/null 2>&1 || fail "zstd -dc ${new##*/} | longdup -d: differs" ;;
  xz)
    xz -dc "$new" >"$scratch/out" 2>"$scratch/err"
    status=$?
    [ "$status" -ne 0 ] || fail "xz -dc ${new##*/}: status 0"
    grep -q -F "File format not recognized" "$scratch/err" || { show "$scratch/err"; fail "xz -dc ${new##*/}: not its line"; }
    [ ! -s "$scratch/out" ] || fail "xz -dc ${new##*/}: wrote output" ;;
  esac
}

# An archive cut inside its head or right behind it is a failure with a
# message, not an empty restore.
check_cut_head() {
  while IFS="|" read -r name bytes; do
    head -c "$bytes" "$new" >"$scratch/cut"
    "$front" -d <"$scratch/cut" >"$scratch/out" 2>"$scratch/err"
    status=$?
    [ "$status" -ne 0 ] || fail "$name: status 0"
    [ -s "$scratch/err" ] || fail "$name: no message"
  done <<CASES
cut inside the head|5
cut behind the head|$head_size
CASES
}

# file names each kind through the installed entries, alone and as the
# manual page says to use them, ahead of the system's; an archive from
# before the head is not taken for one of the front end's.
check_file() {
  if ! command -v file >/dev/null; then
    missing="$missing file"
    return
  fi
  magic=$prefix/share/longdup/longdup.magic
  [ -f "$magic" ] || { fail "share/longdup/longdup.magic is not installed"; return; }
  "$longdup" -e -q <"$tree/victim" >"$scratch/checked.ld" || fail "longdup -e"
  paths=$magic
  [ ! -e /usr/share/misc/magic ] || paths="$paths $magic:/usr/share/misc/magic"
  for path in $paths; do
    # file | what file -b says ("" for anything but longdup's)
    while IFS='|' read -r name expect; do
      got=$(file -b -m "$path" "$scratch/$name" 2>&1)
      case $expect in
        "") case $got in longdup*) fail "file -m $path $name: $got" ;; esac ;;
        *) [ "$got" = "$expect" ] || fail "file -m $path $name: '$got', not '$expect'" ;;
      esac
    done <<CASES
new.$suffix|longdup archive, $compressor-compressed
checked.ld|longdup checked stream, avglen 100, window 3072 MiB
old.$suffix|
CASES
  done
}

make_tree
check_plain_readers
check_fixture
check_restore
check_bare_compressor
check_cut_head
check_file
if [ -n "$missing" ] && [ "$failures" -eq 0 ]; then
  echo "not installed:$missing: their cases skipped"
  exit 77
fi
finish
