// The block search of the vector candidate finders, written once for every
// instruction set and vector width.
//
// Byte hb of the hash at position k is a constant XOR sixteen GF(2)-linear
// maps of p[k-15..k], one per span offset (candidates_tables.h). Loading
// the vector at p + k - 15 + i puts the byte at offset i of consecutive
// spans into consecutive lanes, so one map per offset and a XOR tree give
// byte hb of a whole block of hashes; how a map is done (an affine
// instruction, or two nibble shuffles) is the instruction set's part.
//
// The top bytes are compared first. With avglen 100 (top byte 02) about one
// block of 32 in eight has an undecided lane (top byte equal to the
// threshold's); those few are hashed from scratch (first_in_block).
//
// The bitmap of every candidate of a buffer (candidate_bits.h) runs the
// same blocks over whole words of 64 positions and keeps every lane's
// result (mark_blocks).
//
// Each instruction set's file includes this inside its target region (see
// simd_target.h), after candidates_tables.h, and instantiates it with its
// operations V:
//
//   V::vec, V::width, V::mask   a vector of width bytes, and a mask of as many bits
//   V::splat(b)                 b in every lane
//   V::hash_byte<hb>(q)         byte hb of the hashes of the spans that start
//                               at q[0..width)
//   V::compare(v, t, within, below, tie)
//                               the lanes of `within` where v < t and where
//                               v == t, unsigned
//
// Everything here is a template on V, and V is local to its file, so each
// file's instantiations are its own, compiled for its instruction set only.
#pragma once

namespace longdup::cand_blocks {

// Narrows `tie` by hash byte hb: returns the tied lanes below the threshold
// there, and keeps in `tie` those still equal.
template <class V, int hb>
inline typename V::mask below_in_byte(const uint8_t* q, typename V::mask& tie, uint32_t threshold) {
  typename V::mask below, eq;
  V::compare(V::template hash_byte<hb>(q), V::splat(static_cast<uint8_t>(threshold >> 8 * hb)), tie, below, eq);
  tie = eq;
  return below;
}

template <class V>
typename V::mask break_ties(const uint8_t* q, typename V::mask tie, uint32_t threshold) {
  typename V::mask below = below_in_byte<V, 2>(q, tie, threshold);
  if (tie) below |= below_in_byte<V, 1>(q, tie, threshold);
  if (tie) below |= below_in_byte<V, 0>(q, tie, threshold);
  return below;
}

// The first candidate in [from, to), or `to`, block by block. Unless the
// range is a whole number of blocks (whole_blocks), a last block that would
// run past `to` is moved back to end there, going over positions that were
// no candidates, so p[to - V::width - 15] must be readable: the range holds
// at least one block, or a search that brings `from` here has covered the
// positions before it.
template <class V, bool whole_blocks = false>
[[gnu::always_inline]] inline std::size_t search_blocks(const uint8_t* p, std::size_t from, std::size_t to,
                                                        uint32_t threshold) {
  using mask = typename V::mask;
  const typename V::vec top = V::splat(static_cast<uint8_t>(threshold >> 24));
  for (std::size_t k = from;; k += V::width) {
    if (whole_blocks) {
      if (k == to) return to;
    } else if (to - k < V::width) {
      if (k == to) return to;
      k = to - V::width;
    }
    const uint8_t* q = p + k - 15;
    mask below, tie;
    V::compare(V::template hash_byte<3>(q), top, static_cast<mask>(~mask{0}), below, tie);
    if (below | tie) {
      auto decide = [q, threshold](mask t) { return break_ties<V>(q, t, threshold); };
      unsigned j = first_in_block(q, below, tie, threshold, decide);
      if (j != no_lane) return k + j;
    }
  }
}

// The lanes of `tie`, undecided by the top byte, whose hash is below the
// threshold: one or two hashed from scratch, more by the lower hash bytes
// of the whole block.
template <class V>
typename V::mask tied_below(const uint8_t* q, typename V::mask tie, uint32_t threshold) {
  using mask = typename V::mask;
  const mask rest = tie & (tie - 1);
  if ((rest & (rest - 1)) != 0) return break_ties<V>(q, tie, threshold);
  mask below = 0;
  for (; tie; tie &= tie - 1) {
    const unsigned j = static_cast<unsigned>(__builtin_ctzll(tie));
    below |= static_cast<mask>(span_crc_inline(q + j) < threshold) << j;
  }
  return below;
}

// The bits of the 64 positions from k >= 15 on, block by block.
template <class V>
[[gnu::always_inline]] inline uint64_t word_marks(const uint8_t* d, std::size_t k, typename V::vec top,
                                                  uint32_t threshold) {
  using mask = typename V::mask;
  uint64_t word = 0;
  for (unsigned j = 0; j < 64; j += V::width) {
    const uint8_t* q = d + k + j - 15;
    mask below, tie;
    V::compare(V::template hash_byte<3>(q), top, static_cast<mask>(~mask{0}), below, tie);
    if (tie) below |= tied_below<V>(q, tie, threshold);
    word |= static_cast<uint64_t>(below) << j;
  }
  return word;
}

// The least n that mark_blocks takes: one word of positions after the
// first 15.
inline constexpr std::size_t mark_blocks_min = 64 + 15;

// Every candidate of d[15..n) as bits, a word at a time, each written
// whole; n >= mark_blocks_min. The first word, whose positions start at 15,
// and a last word that the buffer ends inside are worked out as whole words
// moved to fit and shifted into place, so that nothing outside d[0..n) is
// read.
template <class V>
[[gnu::always_inline]] inline void mark_blocks(const uint8_t* d, std::size_t n, uint32_t threshold,
                                               uint64_t* bits) {
  const typename V::vec top = V::splat(static_cast<uint8_t>(threshold >> 24));
  bits[0] = word_marks<V>(d, 15, top, threshold) << 15;
  std::size_t w = 1;
  for (; (w + 1) * 64 <= n; w++) bits[w] = word_marks<V>(d, w * 64, top, threshold);
  if (w * 64 < n) bits[w] = word_marks<V>(d, n - 64, top, threshold) >> ((w + 1) * 64 - n);
}

}  // namespace longdup::cand_blocks
