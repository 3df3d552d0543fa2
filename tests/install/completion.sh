#!/bin/sh
# Installs the build tree into a scratch prefix and drives the installed bash
# completion as bash would on a TAB: COMP_WORDS split as bash splits them
# ('=' a word of its own), COMP_CWORD the last word, then the function that
# the file registers for longdup. Each case names the words it must offer.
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
file=$prefix/share/bash-completion/completions/longdup
[ -f "$file" ] || { fail "share/bash-completion/completions/longdup is not installed"; finish; }

# Streams in both cases of the suffix, a file that is none, and a directory
# to descend into.
files=$scratch/files
mkdir -p "$files/sub"
: >"$files/a.ld"
: >"$files/C.LD"
: >"$files/b.tar"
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
longdup -d |=C.LD a.ld sub
longdup --decode |=C.LD a.ld sub
longdup -t |=C.LD a.ld sub
longdup -l -q |=C.LD a.ld sub
longdup -dcf |=C.LD a.ld sub
longdup -d sub/|=sub/x.ld
longdup -e |=C.LD a.ld b.tar sub
longdup -z -c |=C.LD a.ld b.tar sub
longdup -q |=C.LD a.ld b.tar sub
longdup -d -e |=C.LD a.ld b.tar sub
longdup -e -d |=C.LD a.ld sub
longdup -d -o |=C.LD a.ld b.tar sub
longdup -d -o b.tar |=C.LD a.ld sub
longdup -d -o a.ld --rm |=C.LD a.ld sub
longdup -do |=C.LD a.ld b.tar sub
longdup -do b.tar |=C.LD a.ld sub
longdup -d -ec |=C.LD a.ld b.tar sub
longdup -d -- -|=
longdup -d -- |=C.LD a.ld sub
longdup d |=C.LD a.ld sub
longdup decode |=C.LD a.ld sub
longdup d a.ld |=C.LD a.ld b.tar sub
longdup e |=C.LD a.ld b.tar sub
longdup e b.tar |=C.LD a.ld b.tar sub
longdup e b.tar out |=
longdup e b.tar out 100 |=
CASES

cd "$files" || exit 1
bash --norc --noprofile -s "$helpers" "$file" "$scratch/cases" >"$scratch/out" 2>&1 <<'BASH'
. "$1"
. "$2"
# Outside a real completion compopt fails; here it notes what was asked.
compopt() {
  [[ " $* " == *" nospace "* ]] && nospace=" nospace"
  return 0
}
failed=0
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
  _longdup longdup "${COMP_WORDS[COMP_CWORD]}" "${COMP_WORDS[COMP_CWORD - 1]}"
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
