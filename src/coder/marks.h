// A decode's boundary candidates found ahead, as a bitmap over a span of
// the stream's bytes.
//
// A literal chunk's bytes lie contiguous in the stream, and its end is the
// first position from its 64th byte on whose 16-byte hash span hashes below
// the threshold (chunk_end.h): that hash span lies wholly inside the literal.
// So the test run over the raw stream bytes, tokens and all, gives the
// literal's candidates wherever the literal lies, and a helper thread can
// run it over a span before the decoder reaches it. Bits under tokens are
// set or not; nothing reads them. A bitmap rather than a list, since with
// a small avglen nearly every position passes.
#pragma once

#include <cstddef>
#include <cstdint>

#include "chunking/candidate_bits.h"
#include "chunking/chunker.h"

namespace longdup {

// The 64-bit words of the marks of n bytes.
inline constexpr std::size_t mark_words(std::size_t n) { return candidate_words(n); }

// Sets bit k of `bits` (mark_words(n) words) for every k in [15, n) whose
// hash span d[k-15..k] passes the boundary test for `threshold`, and clears
// every other bit. Bits below 15 stay clear: their hash spans begin before
// the span, and a literal that begins in the span reads bits from 63 on.
// All of it at once, a vector of positions per step (candidate_bits).
void mark_candidates(const uint8_t* d, std::size_t n, uint32_t threshold, uint64_t* bits);

// The first set bit in [from, to), or `to` if none; from <= to.
inline std::size_t first_mark(const uint64_t* bits, std::size_t from, std::size_t to) {
  if (from >= to) return to;
  std::size_t w = from >> 6;
  uint64_t word = bits[w] & (~uint64_t{0} << (from & 63));
  const std::size_t last = (to - 1) >> 6;
  while (!word) {
    if (w == last) return to;
    word = bits[++w];
  }
  const std::size_t k = (w << 6) + static_cast<std::size_t>(__builtin_ctzll(word));
  return k < to ? k : to;
}

// The length of the chunk that starts `at` bytes into a marked span, given
// `have` bytes of it from there on: as chunk_end's with nothing checked,
// read off the marks.
inline std::size_t marked_chunk_end(const uint64_t* bits, std::size_t at, std::size_t have) {
  const std::size_t limit = have < chunk_max_len ? have : chunk_max_len;
  if (limit > chunk_min_len - 1) {
    const std::size_t k = first_mark(bits, at + chunk_min_len - 1, at + limit);
    if (k < at + limit) return k - at + 1;
  }
  return limit == chunk_max_len ? chunk_max_len : 0;
}

}  // namespace longdup
