#!/bin/sh
# Installs the build tree into a scratch prefix and drives the installed bash
# completion as bash would on a TAB: bash-completion finds each command's
# file by its name under the prefix, then COMP_WORDS split as bash splits
# them ('=' a word of its own), COMP_CWORD the last word, and the function
# registered for the line's command. Each case names the words it must offer.
#
#   completion.sh CMAKE BUILD_DIR
# Exits 77 (skipped) without bash-completion, whose helpers the file uses.
set -u
cmake=$1 build=$2
helpers=/usr/share/bash-completion/bash_completion
if [ ! -f "$helpers" ] || ! command -v bash >/dev/null; then
  echo "SKIP: bash-completion is not installed (Debian: bash-completion)"
  exit 77
fi
. "$(dirname "$0")/lib.sh"

install_prefix "$cmake" "$build"
for command in longdup longdup-zstd longdup-xz; do
  [ -f "$prefix/share/bash-completion/completions/$command" ] ||
    { fail "share/bash-completion/completions/$command is not installed"; finish; }
done

# Streams in both cases of the suffix, a file that is none, the front
# ends' archives and a directory to descend into.
files=$scratch/files
mkdir -p "$files/sub"
: >"$files/a.ld"
: >"$files/C.LD"
: >"$files/b.tar"
: >"$files/d.tar.ldz"
: >"$files/d.tar.ldx"
: >"$files/sub/x.ld"

# line typed before the TAB | = the exact offer, or > words it must include
cat >"$scratch/cases" <<'CASES'
longdup |=d e
longdup d|=d
longdup -|>-d --decode -e --encode -z -t --test -l --list -c -o -f --rm -q -v --avglen= --window= -V --
longdup --de|=--decode
longdup --av|=--avglen= nospace
longdup --window=|=
longdup --window=3|=
longdup --mem|=--memory= nospace
longdup -d -M |=
longdup -d |=C.LD a.ld sub
longdup --decode |=C.LD a.ld sub
longdup -t |=C.LD a.ld sub
longdup -l -q |=C.LD a.ld sub
longdup -dcf |=C.LD a.ld sub
longdup -d sub/|=sub/x.ld
longdup -e |=C.LD a.ld b.tar d.tar.ldx d.tar.ldz sub
longdup -z -c |=C.LD a.ld b.tar d.tar.ldx d.tar.ldz sub
longdup -q |=C.LD a.ld b.tar d.tar.ldx d.tar.ldz sub
longdup -d -e |=C.LD a.ld b.tar d.tar.ldx d.tar.ldz sub
longdup -e -d |=C.LD a.ld sub
longdup -d -o |=C.LD a.ld b.tar d.tar.ldx d.tar.ldz sub
longdup -d -o b.tar |=C.LD a.ld sub
longdup -d -o a.ld --rm |=C.LD a.ld sub
longdup -do |=C.LD a.ld b.tar d.tar.ldx d.tar.ldz sub
longdup -do b.tar |=C.LD a.ld sub
longdup -d -ec |=C.LD a.ld b.tar d.tar.ldx d.tar.ldz sub
longdup -d -- -|=
longdup -d -- |=C.LD a.ld sub
longdup d |=C.LD a.ld sub
longdup decode |=C.LD a.ld sub
longdup d a.ld |=C.LD a.ld b.tar d.tar.ldx d.tar.ldz sub
longdup e |=C.LD a.ld b.tar d.tar.ldx d.tar.ldz sub
longdup e b.tar |=C.LD a.ld b.tar d.tar.ldx d.tar.ldz sub
longdup e b.tar out |=
longdup e b.tar out 100 |=
longdup-zstd |=C.LD a.ld b.tar d.tar.ldx d.tar.ldz sub
longdup-zstd -|>-d --decompress -k -19 -T0 --long= --ultra -h --help -V --version --
longdup-zstd --lo|=--long= nospace
longdup-zstd --long=|=
longdup-zstd -d |=d.tar.ldz sub
longdup-zstd --decompress |=d.tar.ldz sub
longdup-zstd -dkq |=d.tar.ldz sub
longdup-zstd -19 -d -T0 |=d.tar.ldz sub
longdup-zstd -dz |=C.LD a.ld b.tar d.tar.ldx d.tar.ldz sub
longdup-zstd -D |=C.LD a.ld b.tar d.tar.ldx d.tar.ldz sub
longdup-zstd -d --threads |=
longdup-zstd -d --threads 2 |=d.tar.ldz sub
longdup-zstd -d d.tar.ldz |=
longdup-zstd -d -- |=d.tar.ldz sub
longdup-zstd -d -- -|=
longdup-xz |=C.LD a.ld b.tar d.tar.ldx d.tar.ldz sub
longdup-xz -|>-d --decompress -k -9 -e -T0 -h --help -V --version --
longdup-xz -d |=d.tar.ldx sub
longdup-xz -dk -T0 |=d.tar.ldx sub
longdup-xz -d -T |=
longdup-xz -d -T 2 |=d.tar.ldx sub
longdup-xz -S.ld |=C.LD a.ld b.tar d.tar.ldx d.tar.ldz sub
longdup-xz plain |=
CASES

cd "$files" || exit 1
# bash-completion looks in the prefix first, and in no user's directory.
XDG_DATA_DIRS=$prefix/share BASH_COMPLETION_USER_DIR=$scratch/no_user \
  bash --norc --noprofile -s "$helpers" "$prefix" "$scratch/cases" >"$scratch/out" 2>&1 <<'BASH'
. "$1"
failed=0
# Each name finds a file of its own that registers a completion for it,
# the prefix's: the function's source says which file was read.
shopt -s extdebug
for command in longdup longdup-zstd longdup-xz; do
  complete -r longdup longdup-zstd longdup-xz 2>/dev/null
  __load_completion "$command" || { echo "FAIL: bash-completion finds no completion for $command"; failed=1; continue; }
  registered=$(complete -p "$command" 2>/dev/null) || { echo "FAIL: $command's file registers no completion for it"; failed=1; continue; }
  function=${registered##*-F }
  function=${function%% *}
  source=$(declare -F "$function")
  [[ ${source#* * } == "$2"/share/bash-completion/completions/* ]] ||
    { echo "FAIL: $command's completion comes from ${source#* * }"; failed=1; }
done
shopt -u extdebug
# Outside a real completion compopt fails; here it notes what was asked.
compopt() {
  [[ " $* " == *" nospace "* ]] && nospace=" nospace"
  return 0
}
while IFS='|' read -r line want; do
  set -f
  COMP_WORDS=()
  for w in $line; do
    if [[ $w == *=* ]]; then
      COMP_WORDS+=("${w%%=*}" "=")
      [[ -n ${w#*=} ]] && COMP_WORDS+=("${w#*=}")
    else
      COMP_WORDS+=("$w")
    fi
  done
  set +f
  [[ $line == *" " ]] && COMP_WORDS+=("")
  COMP_CWORD=$((${#COMP_WORDS[@]} - 1))
  COMP_LINE=$line
  COMP_POINT=${#line}
  COMPREPLY=()
  nospace=""
  registered=$(complete -p "${COMP_WORDS[0]}" 2>/dev/null) || { echo "FAIL: '$line': no completion"; failed=1; continue; }
  function=${registered##*-F }
  function=${function%% *}
  "$function" "${COMP_WORDS[0]}" "${COMP_WORDS[COMP_CWORD]}" "${COMP_WORDS[COMP_CWORD - 1]}"
  got="$(printf '%s\n' "${COMPREPLY[@]}" | LC_ALL=C sort | tr '\n' ' ')"
  got="${got% }$nospace"
  got="${got# }"
  case $want in
    =*)
      [[ $got == "${want#=}" ]] || { echo "FAIL: '$line': offered '$got', not '${want#=}'"; failed=1; }
      ;;
    '>'*)
      for w in ${want#>}; do
        [[ " $got " == *" $w "* ]] || { echo "FAIL: '$line': '$w' not among '$got'"; failed=1; }
      done
      ;;
  esac
done <"$3"
exit $failed
BASH
status=$?
[ "$status" -eq 0 ] || { show "$scratch/out"; fail "completions"; }
finish
