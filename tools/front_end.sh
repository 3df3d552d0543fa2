#!/bin/sh
# longdup, then zstd or xz, as one compression program for tar -I: standard
# input (or one FILE) to standard output, -d to decompress, the other options
# for the compressor, read as the compressor reads them. Installed as
# longdup-zstd and as longdup-xz; the name it is run by picks the compressor.
#
#   tar -I longdup-zstd -cf backup.tar.ldz dir
#   tar -I 'longdup-xz -9 -T0' -cf backup.tar.ldx dir
#   tar -I longdup-zstd -xf backup.tar.ldz
#   longdup-zstd -dk disk.img.ldz > disk.img

# An archive starts with a tag of its own, longdup's stream magic and the
# archive's version, so that tar without -I does not take it for a zstd or
# xz file: it would undo the compressor, meet a longdup stream, and extract
# whatever in the stream's literal bytes looks like a tar header. (bsdtar
# passes over the zstd frame below, finds no archive at the longdup
# stream's start and stops.) Written as printf's octal escapes; the length
# is the zstd frame's below too.
archive_tag='\214LDc\r\n\032\n\001' tag_size=9

# One name per compressor, so that an archive extracts with the -I that made
# it; the archive's suffix and an example level go with it.
case ${0##*/} in
  longdup-zstd)
    compressor=zstd
    compressor_opts=-qc  # to standard output; zstd's messages stay for failures, -v undoes -q
    # What longdup leaves, repeats shorter than its chunks and nearer than
    # its window, zstd finds in a long-range window of its own: 128 MiB,
    # the most that zstd -d takes without being told. A restore allows any
    # window, so that an archive made with a larger --long restores too.
    compress_long=--long=27 decompress_long=--long=31
    # The tag is the payload of a skippable frame (magic 0x184D2A5B, then
    # the payload's length, 9, both little-endian), which zstd -d passes
    # over: zstd alone restores old archives and new ones alike, while tar
    # takes only zstd's own frame magic for zstd.
    archive_head="\133\052\115\030\011\000\000\000$archive_tag"
    suffix=ldz level=-19 ;;
  longdup-xz)
    compressor=xz
    compressor_opts=-c  # to standard output; xz is quiet unless something fails
    compress_long="" decompress_long=""
    # xz has nothing it passes over, so the tag stands alone in front of the
    # xz stream, and decompressing takes it off before xz reads.
    archive_head=$archive_tag
    suffix=ldx level=-9 ;;
  *)
    echo "${0##*/}: run as longdup-zstd or longdup-xz: the name picks the compressor" >&2
    exit 2 ;;
esac

# The longdup installed beside this script wins over one on PATH, so that a
# front end always drives the longdup it came with.
find_longdup() {
  here=$(dirname "$0")
  if [ -x "$here/longdup" ]; then
    printf '%s\n' "$here/longdup"
  else
    command -v longdup
  fi
}

# Parameters for backups, where the same files recur a night apart: a
# window of 3 GiB reaches past what a compressor's own long mode sees while
# the index sweep stays at a few slots per chunk, and an index of 512 MiB
# remembers the chunks of that window. LONGDUP_PARAMS overrides them, as
# compressors take their options from the environment under tar.
default_params="100 512 3072"

usage() {
  # shellcheck disable=SC2086 # a word list on purpose
  set -- $default_params
  cat <<END
usage: ${0##*/} [-d] [$compressor options] [FILE] > OUTPUT
       ${0##*/} -h | --help | -V | --version
Compresses FILE, or standard input, to standard output with longdup, then
$compressor, for tar -I; -d decompresses, also in a bundle (-dk, -dkq): the
options are read as $compressor reads them. -c and -q are what the front end
does anyway; the other options go to $compressor. Refused: a second FILE, and
the options that would read or write other files or do another job:
  $refused_options
A terminal is refused as input. -V prints the versions of longdup and $compressor.

longdup encodes with AVGLEN INDEX_MIB WINDOW_MIB = $default_params, or
the numbers in LONGDUP_PARAMS (for instance LONGDUP_PARAMS="100 256 1024",
or with units, "100 512M 3G"); numbers left out keep these.
Memory: encoding takes the index, INDEX_MIB ($2 MiB by default); decoding
keeps up to the window of history, WINDOW_MIB ($3 MiB by default), in memory
where it fits within -M (--memory=) and three quarters of the memory
available, else in a file of its own in LONGDUP_TMPDIR, else TMPDIR unless a
tmpfs, else /var/tmp. Decoding reads the parameters from the archive and
ignores LONGDUP_PARAMS.

Name the archive .tar.$suffix, and extract it with the same -I:
  tar -I ${0##*/} -cf backup.tar.$suffix dir
  tar -I '${0##*/} $level -T0' -cf backup.tar.$suffix dir
  tar -I ${0##*/} -xf backup.tar.$suffix
See the manual page ${0##*/}(1).
END
}

# No word of this script is a pattern: LONGDUP_PARAMS is split into words
# and must reach longdup as typed, never matched against the files of the
# current directory.
set -f

decompress=0 help=0 version=0 verbose=0
refused='' input='' second_input='' memory=''

# The first option refused is the one reported, once --help and --version
# have had their say.
refuse() {
  [ -n "$refused" ] || refused=$1
}

# The pipe between the two programs is the compressor's only input and
# standard output its only output: an option that names other files, or asks
# for another job than (de)compressing (testing, listing, a benchmark, a
# dictionary), would leave an archive that is not one, or the tag alone.
case $compressor in
  zstd) refused_options="-o, -t, -l, -b, --rm, --filelist, --output-dir-*, --train*" ;;
  *) refused_options="-t, -l, --files, --files0, --info-memory" ;;
esac

# A word of short options, read as the compressor reads it, so that a d
# anywhere in -dkq decompresses while a value is never taken for options:
# zstd's numbers (-19, -T0, -M64M) hold no letter that means anything here,
# and its -D and -o take what follows = or else the next argument; xz's C,
# F, M, S and T take the rest of the word, or else the next argument. Leaves
# in `bundle` the word for the compressor and sets value_next when the next
# argument is a value. c and q are dropped: -c is what the front end does
# anyway, and zstd runs with -q already, where a second would silence its
# errors too (as two would xz's).
read_bundle() {
  rest=${1#-} bundle=- value_next=0 memory_next=0
  while [ -n "$rest" ]; do
    c=${rest%"${rest#?}"} rest=${rest#?}
    case $compressor$c in
      zstdM)
        memory=$rest bundle=$bundle$c$rest rest=
        continue ;;
      zstdD | zstdo)
        case $rest in
          =*) bundle=$bundle$c$rest rest= ;;
          *) bundle=$bundle$c value_next=1 ;;
        esac
        [ "$c" = D ] || refuse -o
        continue ;;
      xz[CFMST])
        bundle=$bundle$c$rest
        [ "$c" != M ] || memory=$rest memory_next=1
        [ -n "$rest" ] || value_next=1
        rest=
        continue ;;
      zstdb) refuse -b ;;
    esac
    case $c in
      d) decompress=1 ;;
      z) decompress=0 ;;
      c | q) continue ;;
      h | H) help=1 ;;
      V) version=1 ;;
      t | l) refuse "-$c" ;;
      v) verbose=1 ;;
    esac
    bundle=$bundle$c
  done
}

# A long option, without its =VALUE. Sets takes_value when the option's
# value may come as the next argument, as the compressor allows.
read_long_option() {
  takes_value=0 memory_option=0
  case $1 in
    --memory | --memlimit | --memlimit-decompress) memory_option=1 ;;
  esac
  case $1 in
    --decompress | --uncompress) decompress=1 ;;
    --compress) decompress=0 ;;
    --help | --long-help) help=1 ;;
    --version) version=1 ;;
    --verbose) verbose=1 ;;
    --test | --list) refuse "$1" ;;
  esac
  case $compressor$1 in
    zstd--rm | zstd--filelist | zstd--output-dir-flat | zstd--output-dir-mirror | zstd--train*) refuse "$1" ;;
    xz--files | xz--files0 | xz--info-memory) refuse "$1" ;;
  esac
  case $compressor$1 in
    zstd--memory | zstd--memlimit | zstd--memlimit-decompress | zstd--block-size | zstd--maxdict | \
    zstd--dictID | zstd--stream-size | zstd--size-hint | zstd--target-compressed-block-size | \
    zstd--threads | zstd--auto-threads | zstd--trace | zstd--patch-from | zstd--filelist | \
    zstd--output-dir-flat | zstd--output-dir-mirror)
      takes_value=1 ;;
    xz--suffix | xz--format | xz--check | xz--block-size | xz--block-list | xz--memlimit-compress | \
    xz--memlimit-decompress | xz--memlimit-mt-decompress | xz--memlimit | xz--memory | xz--threads | \
    xz--flush-timeout)
      takes_value=1 ;;
  esac
}

# The arguments are read in place: each is taken off the front, and what
# the compressor is to get goes on the back, so that after the loop "$@"
# holds the compressor's arguments, each word as it was typed. A FILE (any
# word that is not an option, - and every word after --) is the input, as
# with zstd -c FILE; longdup cannot restore two streams one after the other,
# so a second is refused rather than joined.
n=$# options_end=0 input_given=0
while [ "$n" -gt 0 ]; do
  arg=$1
  shift
  n=$((n - 1))
  case $options_end$arg in
    0--)
      options_end=1 ;;
    0--stdout | 0--to-stdout | 0--quiet) ;;
    0--?*)
      read_long_option "${arg%%=*}"
      set -- "$@" "$arg"
      [ "$memory_option" = 0 ] || [ "$arg" = "${arg%%=*}" ] || memory=${arg#*=}
      if [ "$takes_value" = 1 ] && [ "$arg" = "${arg%%=*}" ] && [ "$n" -gt 0 ]; then
        [ "$memory_option" = 0 ] || memory=$1
        set -- "$@" "$1"
        shift
        n=$((n - 1))
      fi ;;
    0-?*)
      read_bundle "$arg"
      [ "$bundle" = - ] || set -- "$@" "$bundle"
      if [ "$value_next" = 1 ] && [ "$n" -gt 0 ]; then
        [ "$memory_next" = 0 ] || memory=$1
        set -- "$@" "$1"
        shift
        n=$((n - 1))
      fi ;;
    *)
      if [ "$input_given" = 0 ]; then
        input=$arg input_given=1
      elif [ -z "$second_input" ]; then
        second_input=$arg
      fi ;;
  esac
done

if [ "$help" = 1 ]; then
  usage
  exit 0
fi
if [ -n "$refused" ]; then
  echo "${0##*/}: $refused: not taken here: the front end (de)compresses one input to standard output" >&2
  exit 1
fi
if [ -n "$second_input" ]; then
  echo "${0##*/}: $second_input: a second input; the front end takes one FILE, or standard input" >&2
  exit 1
fi

not_found() {
  echo "${0##*/}: longdup: not found beside this script nor on PATH" >&2
  exit 127
}

longdup=$(find_longdup) || not_found
if ! command -v "$compressor" >/dev/null; then
  echo "${0##*/}: $compressor: not found on PATH" >&2
  exit 127
fi

# A restore needs both programs, so both versions are shown; neither reads
# the input, nor does LONGDUP_PARAMS matter here.
if [ "$version" = 1 ]; then
  "$longdup" --version || exit
  "$compressor" --version || exit
  exit 0
fi

# A FILE becomes standard input, for either direction, with the reason in
# longdup's words when it cannot be read.
if [ "$input_given" = 1 ] && [ "$input" != - ]; then
  if [ -d "$input" ]; then
    reason="Is a directory"
  elif { command exec <"$input"; } 2>/dev/null; then
    reason=
  elif [ ! -e "$input" ]; then
    reason="No such file or directory"
  elif [ ! -r "$input" ]; then
    reason="Permission denied"
  else
    reason="cannot be opened"
  fi
  if [ -n "$reason" ]; then
    echo "${0##*/}: $input: $reason" >&2
    exit 2
  fi
fi

# As longdup itself does: a stream is never typed in, and a run left waiting
# for a terminal only looks hung. tar -I always gives a pipe or a file.
if [ -t 0 ]; then
  echo "${0##*/}: (stdin): is a terminal; refusing to read a stream from it" >&2
  exit 2
fi

# Only encoding reads LONGDUP_PARAMS: decoding takes its parameters from
# the stream, so nothing in the variable may stop a restore. The words are
# those of longdup's command line, which checks each one; a fourth would be
# ignored there, so it is refused here.
params=
if [ "$decompress" = 0 ]; then
  params=${LONGDUP_PARAMS-$default_params}
  count_words() { echo $#; }
  # shellcheck disable=SC2086 # a word list on purpose
  if [ "$(count_words $params)" -gt 3 ]; then
    echo "${0##*/}: LONGDUP_PARAMS: \"$params\" holds more than three numbers (AVGLEN INDEX_MIB WINDOW_MIB)" >&2
    exit 4
  fi
fi

# The directory holds a few bytes for a moment, so a TMPDIR that is
# missing or read-only need not stop a backup: /tmp serves then, as longdup
# itself falls back for its history file.
tmp=
for dir in "${TMPDIR:-/tmp}" /tmp; do
  tmp=$(mktemp -d "$dir/longdup.XXXXXX" 2>/dev/null) && break
  tmp=
done
if [ -z "$tmp" ]; then
  case ${TMPDIR:-/tmp} in
    /tmp) echo "${0##*/}: cannot make a temporary directory in /tmp" >&2 ;;
    *) echo "${0##*/}: cannot make a temporary directory in TMPDIR ($TMPDIR) nor in /tmp" >&2 ;;
  esac
  exit 1
fi
trap 'rm -rf "$tmp"' EXIT
trap 'exit 130' INT
trap 'exit 143' TERM

# Each stage leaves its exit status in a file, since a plain pipeline only
# yields the status of its last command. longdup's standard error holds its
# report lines on success; it is shown only when longdup fails.
longdup_stage() {
  "$longdup" "$@" 2>"$tmp/longdup.err"
  echo $? >"$tmp/longdup.status"
}

# The head goes out from a subshell of its own, so that a reader gone
# before it is written shows as SIGPIPE's status, as from the compressor.
# The compressor's messages are kept until the end, where a failure shows
# its first line alone (xz follows a usage error with a hint) and a success
# all of them; after -v they go out as they come, progress included, since
# more was asked for.
compressor_stage() {
  if [ "$verbose" = 1 ]; then
    run_compressor "$@"
  else
    run_compressor "$@" 2>"$tmp/compressor.err"
  fi
  echo $? >"$tmp/compressor.status"
}

run_compressor() {
  if [ "$decompress" = 1 ]; then
    decompress_archive "$@"
  else
    # shellcheck disable=SC2059 # the head is written as the format's escapes
    # shellcheck disable=SC2086 # empty for xz, one word for zstd
    (printf "$archive_head") && "$compressor" "$compressor_opts" $compress_long "$@"
  fi
}

# zstd passes over the frame that holds the tag by itself. In front of xz,
# the tag's bytes are read one at a time (dd bs=1), so that not a byte
# more leaves a pipe, and compared; an archive written before the tag
# starts with xz's magic instead, and the bytes read go back in front of
# the rest. Whatever is neither is xz's to refuse.
decompress_archive() {
  if [ "$compressor" != xz ]; then
    # shellcheck disable=SC2086 # one word, for zstd alone
    "$compressor" "$compressor_opts" $decompress_long "$@"
    return
  fi
  # shellcheck disable=SC2059 # the tag is written as the format's escapes
  printf "$archive_tag" >"$tmp/tag"
  if ! dd bs=1 count=$tag_size of="$tmp/head" 2>"$tmp/dd.err"; then
    head -n 1 "$tmp/dd.err" >&2  # its error, not its counts
    return 1
  fi
  if cmp -s "$tmp/head" "$tmp/tag"; then
    "$compressor" "$compressor_opts" "$@"
  else
    cat "$tmp/head" - | "$compressor" "$compressor_opts" "$@"
  fi
}

# The option form writes a checked stream, whose end record lets a restore
# prove it restored every byte; -q keeps its summary line off a terminal.
encode_stage() {
  # shellcheck disable=SC2086 # the parameters are a word list on purpose
  set -- $params
  longdup_stage -e -q -c ${1:+"--avglen=$1"} ${2:+"--index=$2"} ${3:+"--window=$3"}
}

# The memory limit given for the compressor (-M, --memory= and their
# spellings) caps what longdup's restore keeps in memory too.
if [ "$decompress" = 1 ]; then
  compressor_stage "$@" | longdup_stage -d -c ${memory:+"--memory=$memory"}
else
  encode_stage | compressor_stage "$@"
fi
longdup_status=$(cat "$tmp/longdup.status" 2>/dev/null) || longdup_status=1
compressor_status=$(cat "$tmp/compressor.status" 2>/dev/null) || compressor_status=1

# One line for a stage that failed: for one killed by a signal, the front
# end's, since the stage said nothing (what was kept holds the shell's
# "Killed" at most); longdup's error, which ends what it says once a
# restore's report lines are taken out; the compressor's first line, unless
# it spoke for itself after -v; the front end's again if it said nothing.
stage_failed() {
  if [ "$2" -gt 128 ]; then
    echo "${0##*/}: $1: killed by signal $(($2 - 128))" >&2
    return
  fi
  if [ "$1" = longdup ]; then
    grep -v -e '^fma_args1\[\] = {' -e '^sizeof(this)=' -e '^sum=' "$tmp/longdup.err" | tail -n 1 >"$tmp/message"
  elif [ "$verbose" = 1 ]; then
    return
  else
    head -n 1 "$tmp/compressor.err" >"$tmp/message"
  fi
  if [ -s "$tmp/message" ]; then
    cat "$tmp/message" >&2
  else
    echo "${0##*/}: $1: failed with status $2, saying nothing" >&2
  fi
}

# The stage that reads the input fails first, and the one behind it then
# fails only for what it was given, a stream cut short: the first stage's
# line and status are the run's. A stage killed by SIGPIPE (status 141)
# only lost its reader: either the other stage failed, which is the failure
# to report, or our own reader went away (tar stops reading early with
# --occurrence), and then this script dies of SIGPIPE too, as a lone
# compressor would, for tar to accept.
check_stage() {
  case $2 in
    0 | 141) ;;
    *)
      stage_failed "$1" "$2"
      exit "$2" ;;
  esac
}
if [ "$decompress" = 1 ]; then
  check_stage "$compressor" "$compressor_status"
  check_stage longdup "$longdup_status"
else
  check_stage longdup "$longdup_status"
  check_stage "$compressor" "$compressor_status"
fi
if [ "$longdup_status" = 141 ] || [ "$compressor_status" = 141 ]; then
  rm -rf "$tmp"
  trap - EXIT PIPE
  kill -s PIPE $$
  exit 141  # SIGPIPE was ignored when we started
fi

# What the compressor said on the way, a warning for instance.
if [ -s "$tmp/compressor.err" ]; then
  cat "$tmp/compressor.err" >&2
fi
