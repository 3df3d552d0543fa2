#!/bin/sh
# The installed compressor front end through tar -I, as a user runs it: a
# directory tree with repeats goes in and comes back identical, nothing is
# said on success, and a failing stage fails the whole.
#
#   tar_frontend.sh CMAKE BUILD_DIR SOURCE_DIR COMPRESSOR
# Exits 77 (skipped) when COMPRESSOR (zstd or xz) is not installed.
set -u
cmake=$1 build=$2 source=$3 compressor=$4
if ! command -v "$compressor" >/dev/null; then
  echo "$compressor is not installed: skipped"
  exit 77
fi
. "$(dirname "$0")/lib.sh"

install_prefix "$cmake" "$build"
front=$prefix/bin/longdup-$compressor
# The archive names users are told to give: .tar.ldz through zstd, .tar.ldx
# through xz.
case $compressor in
  zstd) suffix=tar.ldz ;;
  *) suffix=tar.ldx ;;
esac

# Three releases of a source tree, each a copy of the last with small edits:
# the kind of repeats the front end exists for. A file of random bytes keeps
# the archive far larger than a pipe buffer, and the first member is small,
# for the early-close case below.
make_tree() {
  tree=$scratch/tree
  mkdir -p "$tree/v1" "$tree/empty_dir"
  echo "first member" >"$scratch/aaa_first"
  cp -R "$source/src" "$source/tests" "$source/include" "$source/doc" "$tree/v1/"
  cp "$prefix/bin/longdup" "$tree/v1/longdup.bin"
  : >"$tree/v1/empty"
  ln -s ../v1/longdup.bin "$tree/v1/link"
  head -c 1048576 /dev/urandom >"$tree/v1/random"
  cp -R "$tree/v1" "$tree/v2"
  echo "// changed in v2" >>"$tree/v2/include/longdup/longdup.h"
  rm "$tree/v2/empty"
  cp -R "$tree/v2" "$tree/v3"
  printf 'v3\n' >"$tree/v3/new_file"
  head -c 1000 /dev/urandom >>"$tree/v3/longdup.bin"
}

# The longdup stream in an archive: zstd passes over the frame that holds
# the front end's tag, while xz is given the bytes behind the 9-byte tag.
inner_stream() {
  case $compressor in
    zstd) zstd -dc "$1" ;;
    *) tail -c +10 "$1" | xz -dc ;;
  esac
}

# Runs a command with its standard error in $scratch/err; true if it exits 0
# and says nothing there.
quiet() {
  "$@" 2>"$scratch/err" && [ ! -s "$scratch/err" ]
}

check_round_trip() {
  archive=$scratch/tree.$suffix
  quiet tar -I "$front" -cf "$archive" -C "$scratch" aaa_first tree || { show "$scratch/err"; fail "tar -I $front -c"; return; }
  mkdir "$scratch/out"
  quiet tar -I "$front" -xf "$archive" -C "$scratch/out" || { show "$scratch/err"; fail "tar -I $front -x"; return; }
  diff -r "$scratch/tree" "$scratch/out/tree" >"$scratch/diff" 2>&1 || { show "$scratch/diff"; fail "extracted tree differs"; }

  # Inside the compressor's container lies a checked longdup stream: its
  # magic, then the header (avglen 100, window 3072 MiB, the front end's
  # parameters for backups), well below the tar's size, since v2 and v3
  # repeat v1; longdup -t proves its end record.
  header=$(inner_stream "$archive" | head -c 12 | od -An -tx1 | tr -d ' \n')
  [ "$header" = 8c4c44630d0a1a0a6400000c ] || fail "no checked longdup stream inside the archive: $header"
  inner_stream "$archive" | "$prefix/bin/longdup" -t -q - || fail "longdup -t of the stream inside the archive"
  plain=$(tar -cf - -C "$scratch" aaa_first tree | wc -c)
  deduped=$(inner_stream "$archive" | wc -c)
  [ "$deduped" -lt $((plain / 2)) ] || fail "longdup stream of $deduped bytes for a $plain-byte tar"
}

# tar -I passes options through: the compressor's own level must work.
check_options() {
  level=-1
  quiet tar -I "$front $level" -cf "$scratch/level.$suffix" -C "$scratch" tree || { show "$scratch/err"; fail "tar -I '$front $level' -c"; }
  mkdir "$scratch/out_level"
  quiet tar -I "$front" -xf "$scratch/level.$suffix" -C "$scratch/out_level" || fail "extracting the $level archive"
  diff -r "$scratch/tree" "$scratch/out_level/tree" >/dev/null 2>&1 || fail "the $level archive extracts differently"
}

# tar --occurrence stops reading after the member it wants; the front end
# must then end as a lone compressor does, which tar accepts.
check_early_close() {
  mkdir "$scratch/out_first"
  quiet tar -I "$front" -xf "$scratch/tree.$suffix" -C "$scratch/out_first" --occurrence aaa_first ||
    { show "$scratch/err"; fail "tar --occurrence: the front end's reader closing early is a failure"; }
  cmp -s "$scratch/aaa_first" "$scratch/out_first/aaa_first" || fail "tar --occurrence extracted a wrong first member"
}

# A failing stage fails the whole with one line and the status of the stage
# that failed first: the compressor's when it cannot undo its layer, and
# not longdup's about the stream it was then given; longdup's own message,
# without its report lines, when the stream inside is at fault.
check_failures() {
  bad_stream=$scratch/bad_stream
  # A valid container around a longdup stream whose first token points 255
  # bytes before the start of the output.
  printf 'd\000\000\004\357\115\266\000\377\000\000\000' | "$compressor" -c >"$bad_stream"
  head -c 2000 "$scratch/tree.$suffix" >"$scratch/truncated"
  cp "$scratch/aaa_first" "$scratch/not_compressed"

  # name | arguments | input | status | text that must be the line ("" for any)
  while IFS='|' read -r name args input want expect; do
    # shellcheck disable=SC2086 # args is a word list on purpose
    "$front" $args <"$scratch/$input" >"$scratch/fail_out" 2>"$scratch/err"
    status=$?
    [ "$status" -eq "$want" ] || fail "$name: exit status $status, not $want"
    [ "$(wc -l <"$scratch/err")" -eq 1 ] || { show "$scratch/err"; fail "$name: not one line on standard error"; }
    if [ -n "$expect" ] && ! grep -q -F "$expect" "$scratch/err"; then
      show "$scratch/err"
      fail "$name: no message with '$expect'"
    fi
  done <<CASES
corrupt longdup stream|-d|bad_stream|5|longdup: (stdin): corrupt stream
truncated archive|-d|truncated|1|
not compressed at all|-d|not_compressed|1|$compressor
not compressed, quietly|-dkq|not_compressed|1|$compressor
unknown compressor option|--no-such-option|not_compressed|1|
CASES

  mkdir "$scratch/out_bad"
  tar -I "$front" -xf "$scratch/truncated" -C "$scratch/out_bad" 2>/dev/null &&
    fail "tar extracted a truncated archive with status 0"
}

# LONGDUP_PARAMS replaces the parameters of the encoding, with or without
# units, is checked as the command line checks them, is never matched
# against file names, and leaves decoding alone, whatever it holds; numbers
# left out keep the front end's (a window of 3072 MiB behind "200", not the
# original form's 1024); --help says what each side needs in memory. Each run is made from a directory of
# several files, where a * that the shell expanded would show.
check_params() {
  while IFS='|' read -r value header; do
    (cd "$scratch" && LONGDUP_PARAMS=$value quiet tar -I "$front" -cf "$scratch/params.$suffix" tree) ||
      { show "$scratch/err"; fail "LONGDUP_PARAMS=\"$value\": tar -c"; continue; }
    got=$(inner_stream "$scratch/params.$suffix" | tail -c +9 | head -c 4 | od -An -tx1 | tr -d ' \n')
    [ "$got" = "$header" ] || fail "LONGDUP_PARAMS=\"$value\": header $got, not $header"
  done <<CASES
64 1 8|40000800
200|c800000c
100 512 3G|6400000c
2k 1024K 2GiB|00080008
CASES

  n=0
  for value in "junk" "1 2 3 4" "*" "100 512 *"; do
    n=$((n + 1))
    mkdir "$scratch/out_params$n"
    (cd "$scratch" && LONGDUP_PARAMS=$value quiet tar -I "$front" -xf "$scratch/params.$suffix" -C "$scratch/out_params$n") ||
      { show "$scratch/err"; fail "decoding minded LONGDUP_PARAMS=\"$value\""; continue; }
    diff -r "$scratch/tree" "$scratch/out_params$n/tree" >/dev/null 2>&1 ||
      fail "LONGDUP_PARAMS=\"$value\": extracted tree differs"
  done

  # value | text that must be in the message
  while IFS='|' read -r value expect; do
    (cd "$scratch" && LONGDUP_PARAMS=$value "$front" <"$scratch/aaa_first" >/dev/null 2>"$scratch/err")
    status=$?
    [ "$status" -eq 4 ] || fail "LONGDUP_PARAMS=\"$value\": status $status, not 4"
    grep -q -F "$expect" "$scratch/err" || { show "$scratch/err"; fail "LONGDUP_PARAMS=\"$value\": no message with '$expect'"; }
  done <<CASES
abc|longdup: avglen: "abc" is not a length
100 512 9999|longdup: window size: "9999" is not in 1..4095 MiB
100 512 3X|longdup: window size: "3X" is not a size
100 512 4G|longdup: window size: "4G" (4096 MiB) is not in 1..4095 MiB
*|longdup: avglen: "*" is not a length
100 *|longdup: index size: "*" is not a size
100 512 3072 7|holds more than three numbers
CASES

  "$front" --help >"$scratch/help" 2>"$scratch/err" || fail "--help: non-zero status"
  grep -q "Memory: encoding takes the index" "$scratch/help" || { show "$scratch/help"; fail "--help says nothing of memory"; }
}

# The front end's command line, read as its compressor reads one: a d in a
# bundle of short options decompresses, a number or an option's value is
# never taken for options, c and q change nothing, one FILE is the input
# (stdin then holds the other fixture, which must not be read), and what
# would write elsewhere or do another job is refused. Each run is in a
# directory of the two fixtures, which must be all that is there after it.
# A run that succeeds says nothing and writes an archive that restores, or
# the restored bytes; one that fails says one line and writes nothing.
#
# The compressor's memory limit goes to longdup too, which reads it as its
# own -M: a spelling that zstd takes and longdup does not is refused.
#
# The PATH column: "-" as it is, "none" without the compressor, "killed"
# with a compressor that dies of SIGKILL and so says nothing itself.
check_arguments() {
  dir=$scratch/arguments
  mkdir "$dir" "$scratch/killed" "$scratch/no_compressor"
  ln -s "$(command -v dirname)" "$scratch/no_compressor/dirname"
  seq 1 100000 >"$dir/plain.in"
  seq 1 100000 >>"$dir/plain.in"
  "$front" <"$dir/plain.in" >"$dir/archive.in" || fail "the arguments' fixture"
  printf '#!/bin/sh\nkill -s KILL $$\n' >"$scratch/killed/$compressor"
  chmod +x "$scratch/killed/$compressor"

  # compressor ("" for both) | PATH | arguments | stdin | status | output | text in the line
  while IFS='|' read -r only path args input want output expect; do
    [ -z "$only" ] || [ "$only" = "$compressor" ] || continue
    what="longdup-$compressor $args <$input"
    case $path in
      none) run_path=$scratch/no_compressor ;;
      killed) run_path=$scratch/killed:$PATH ;;
      *) run_path=$PATH ;;
    esac
    # shellcheck disable=SC2086 # args is a word list on purpose
    (cd "$dir" && PATH=$run_path "$front" $args <"$input" >"$scratch/arg_out" 2>"$scratch/err")
    status=$?
    [ "$status" -eq "$want" ] || { show "$scratch/err"; fail "$what: status $status, not $want"; }
    if [ "$want" -eq 0 ]; then
      [ ! -s "$scratch/err" ] || { show "$scratch/err"; fail "$what: said something"; }
    else
      [ "$(wc -l <"$scratch/err")" -eq 1 ] || { show "$scratch/err"; fail "$what: not one line on standard error"; }
      grep -q -F -e "$expect" "$scratch/err" || { show "$scratch/err"; fail "$what: no line with '$expect'"; }
    fi
    case $output in
      archive)
        "$front" -d <"$scratch/arg_out" 2>"$scratch/err" | cmp -s - "$dir/plain.in" ||
          { show "$scratch/err"; fail "$what: wrote no archive of plain.in"; } ;;
      plain) cmp -s "$scratch/arg_out" "$dir/plain.in" || fail "$what: did not restore plain.in" ;;
      none) [ ! -s "$scratch/arg_out" ] || fail "$what: wrote $(wc -c <"$scratch/arg_out") bytes" ;;
    esac
    left=$(ls -A "$dir" | tr '\n' ' ')
    [ "$left" = "archive.in plain.in " ] || fail "$what: left $left"
  done <<'CASES'
|-|-d|archive.in|0|plain|
|-|-dc|archive.in|0|plain|
|-|-dk|archive.in|0|plain|
|-|-dkq|archive.in|0|plain|
|-|-d -c|archive.in|0|plain|
|-|-q -q -d|archive.in|0|plain|
|-|-dT0|archive.in|0|plain|
|-|-dM1024M|archive.in|0|plain|
zstd|-|-d --memlimit=512M|archive.in|0|plain|
xz|-|-d -M 512MiB|archive.in|0|plain|
zstd|-|-d -M128MB|archive.in|4|none|longdup: memory limit: "128MB" is not a size
|-|--decompress --stdout|archive.in|0|plain|
|-|-19 -T0|plain.in|0|archive|
|-|-c -q|plain.in|0|archive|
|-|-dz|plain.in|0|archive|
zstd|-|--long=27|plain.in|0|archive|
zstd|-|--threads 1|plain.in|0|archive|
xz|-|-9e|plain.in|0|archive|
xz|-|-S.ld|plain.in|0|archive|
xz|-|-T 1|plain.in|0|archive|
xz|-|--memlimit 1GiB|plain.in|0|archive|
|-|plain.in|archive.in|0|archive|
|-|-- plain.in|archive.in|0|archive|
|-|-k plain.in|archive.in|0|archive|
|-|-d archive.in|plain.in|0|plain|
|-|-dk -- archive.in|plain.in|0|plain|
|-|-d -|archive.in|0|plain|
|-|plain.in plain.in|plain.in|1|none|plain.in: a second input
|-|missing.in|plain.in|2|none|missing.in: No such file or directory
|-|.|plain.in|2|none|.: Is a directory
|-|-d -- -d|archive.in|2|none|-d: No such file or directory
|-|-t|archive.in|1|none|-t: not taken here
|-|-dl|archive.in|1|none|-l: not taken here
zstd|-|-o out.ldz|plain.in|1|none|-o: not taken here
zstd|-|--output-dir-flat .|plain.in|1|none|--output-dir-flat: not taken here
xz|-|--files|plain.in|1|none|--files: not taken here
|none||plain.in|127|none|not found on PATH
|none|-d|archive.in|127|none|not found on PATH
|killed|-d|archive.in|137|none|killed by signal 9
CASES
}

# The temporary directory of the run's bookkeeping falls back to /tmp when
# TMPDIR is missing or not a directory, as longdup's own history file
# does: a backup does not stop over it.
check_tmpdir() {
  : >"$scratch/not_a_dir"
  for bad in "$scratch/missing" "$scratch/not_a_dir"; do
    TMPDIR=$bad "$front" <"$scratch/aaa_first" 2>"$scratch/err" | TMPDIR=$bad "$front" -d >"$scratch/tmpdir_out" 2>>"$scratch/err"
    [ ! -s "$scratch/err" ] || { show "$scratch/err"; fail "TMPDIR=$bad: said something"; }
    cmp -s "$scratch/aaa_first" "$scratch/tmpdir_out" || fail "TMPDIR=$bad: no round trip"
  done
}

# The longdup beside the front end wins over one on PATH; with none beside
# it, PATH is searched; with none anywhere, it says so.
check_lookup() {
  mkdir "$scratch/decoy" "$scratch/alone" "$scratch/bare"
  printf '#!/bin/sh\necho decoy longdup >&2\nexit 99\n' >"$scratch/decoy/longdup"
  chmod +x "$scratch/decoy/longdup"
  echo beside | PATH="$scratch/decoy:$PATH" "$front" 2>"$scratch/err" | "$front" -d >"$scratch/lookup" 2>>"$scratch/err"
  [ "$(cat "$scratch/lookup")" = beside ] || { show "$scratch/err"; fail "the longdup beside the front end was not the one run"; }

  cp "$front" "$scratch/alone/"
  echo on_path | PATH="$prefix/bin:$PATH" "$scratch/alone/longdup-$compressor" |
    PATH="$prefix/bin:$PATH" "$scratch/alone/longdup-$compressor" -d >"$scratch/lookup" 2>"$scratch/err"
  [ "$(cat "$scratch/lookup")" = on_path ] || { show "$scratch/err"; fail "longdup on PATH was not found"; }

  ln -s "$(command -v dirname)" "$scratch/bare/dirname"
  PATH="$scratch/bare" "$scratch/alone/longdup-$compressor" </dev/null >/dev/null 2>"$scratch/err"
  status=$?
  [ "$status" -eq 127 ] || fail "without any longdup: status $status, not 127"
  grep -q "longdup: not found" "$scratch/err" || { show "$scratch/err"; fail "without any longdup: no message"; }
}

# One script serves both compressors, picked by the name it is run by;
# under another name it refuses rather than guess, before reading a byte.
check_name() {
  cp "$front" "$scratch/longdup-other"
  echo data | "$scratch/longdup-other" >"$scratch/name_out" 2>"$scratch/err"
  status=$?
  [ "$status" -eq 2 ] || fail "run as longdup-other: status $status, not 2"
  grep -q -x -F "longdup-other: run as longdup-zstd or longdup-xz: the name picks the compressor" "$scratch/err" ||
    { show "$scratch/err"; fail "run as longdup-other: not the one expected line"; }
  [ ! -s "$scratch/name_out" ] || fail "run as longdup-other: wrote to standard output"
}

# --version names both programs a restore needs and reads no input: fed an
# endless one, a front end that went on to compress would never finish.
# Whatever LONGDUP_PARAMS holds does not matter there.
check_version() {
  for opt in --version -V; do
    LONGDUP_PARAMS="junk" timeout 20 "$front" "$opt" </dev/zero >"$scratch/version" 2>"$scratch/err"
    status=$?
    [ "$status" -eq 0 ] || { show "$scratch/err"; fail "$opt: status $status"; continue; }
    for program in "$prefix/bin/longdup" "$compressor"; do
      line=$("$program" --version | head -n 1)
      grep -q -x -F "$line" "$scratch/version" || { show "$scratch/version"; fail "$opt: no line '$line'"; }
    done
  done
}

# With standard input on a terminal, both directions refuse at once, as
# longdup does, with one line and nothing on standard output. The terminal
# comes from script(1).
check_terminal() {
  if ! command -v script >/dev/null; then
    echo "script(1) is not installed: terminal cases skipped"
    return
  fi
  for args in "" "-d"; do
    # shellcheck disable=SC2086 # args is a word list on purpose
    script -qec "'$front' $args >'$scratch/tty_out' 2>'$scratch/err'; echo \$? >'$scratch/tty_status'" /dev/null \
      </dev/null >/dev/null 2>&1
    status=$(cat "$scratch/tty_status" 2>/dev/null)
    [ "$status" = 2 ] || fail "'$args' from a terminal: status $status, not 2"
    [ "$(cat "$scratch/err")" = "longdup-$compressor: (stdin): is a terminal; refusing to read a stream from it" ] ||
      { show "$scratch/err"; fail "'$args' from a terminal: not the one expected line"; }
    [ ! -s "$scratch/tty_out" ] || fail "'$args' from a terminal: wrote to standard output"
  done
}

make_tree
check_version
check_terminal
check_round_trip
check_options
check_early_close
check_failures
check_params
check_arguments
check_tmpdir
check_lookup
check_name
finish
