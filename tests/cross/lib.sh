# shellcheck shell=sh
# Shared by the cross-architecture tests: the checks of every script test,
# and deterministic inputs.

export LC_ALL=C
kind=cross
. "$(dirname "$0")/../support/checks.sh"

# noise N SEED: N pseudo-random bytes, every value 0 to 255 included; the
# same bytes on every machine that runs this awk.
noise() {
  awk -v n="$1" -v seed="$2" 'BEGIN {
    srand(seed)
    for (i = 0; i < n; i++) printf "%c", int(rand() * 256)
  }'
}

# tokens N SEED: N records that each start with the token marker EF 4D B6
# and one of the four kind bytes (copy, escape, continuation, none), then a
# few random bytes: literal chunks that start like tokens and need escapes.
tokens() {
  awk -v n="$1" -v seed="$2" 'BEGIN {
    srand(seed)
    for (i = 0; i < n; i++) {
      printf "%c%c%c%c", 239, 77, 182, i % 4
      for (k = int(rand() * 6); k > 0; k--) printf "%c", int(rand() * 256)
    }
  }'
}

# text N SEED: N lines of words, a log or source file's kind of bytes.
text() {
  awk -v n="$1" -v seed="$2" 'BEGIN {
    srand(seed)
    split("alpha beta gamma delta index chunk window token stream copy", w, " ")
    for (i = 0; i < n; i++) {
      printf "%06d", i
      for (k = int(rand() * 8) + 2; k > 0; k--) printf " %s%d", w[int(rand() * 10) + 1], int(rand() * 1000)
      printf "\n"
    }
  }'
}

# mixed FILE: about 5 MB of random, text, token-like and zero bytes, then
# the same again with edits, so that copies, continuations, escapes and
# plain literals all occur, near and up to megabytes back.
mixed() {
  noise 1000000 1 >"$scratch/m_noise"
  text 12000 2 >"$scratch/m_text"
  tokens 20000 3 >"$scratch/m_tokens"
  head -c 300000 /dev/zero >"$scratch/m_zero"
  sed 's/^0001/edit/' "$scratch/m_text" >"$scratch/m_text2"
  cp "$scratch/m_noise" "$scratch/m_noise2"
  for at in 1000 250000 600000 999990; do
    printf 'changed' | dd of="$scratch/m_noise2" bs=1 seek="$at" conv=notrunc 2>/dev/null
  done
  noise 500000 4 >"$scratch/m_fresh"
  cat "$scratch/m_noise" "$scratch/m_text" "$scratch/m_tokens" "$scratch/m_zero" \
    "$scratch/m_noise" "$scratch/m_text2" "$scratch/m_noise2" "$scratch/m_tokens" \
    "$scratch/m_fresh" "$scratch/m_text" >"$1"
  rm -f "$scratch"/m_*
}
