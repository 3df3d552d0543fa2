// Positions in the plain stream and the distances between them: the
// arithmetic that the encoder, the decoder, the index and its ageing sweep
// share, below all of them.
#pragma once

#include <cstdint>

namespace longdup {

// Positions in the plain stream are counted modulo this period, so that
// stored positions + 2 never collide with the index's markers 0 and 1.
inline constexpr uint32_t pos_period = 0xFFFF0000u;

// The position after a chunk of `len` bytes (len <= 0xFFFF) at `pos`. The
// sum can pass the period by less than 0x10000, and adding 0x10000 in 32-bit
// arithmetic is then the same as subtracting the period.
inline uint32_t pos_advance(uint32_t pos, uint32_t len) {
  uint32_t next = pos + len;
  if (next > pos_period - 1) next += 0x10000u;
  return next;
}

// How far back `src` lies from `pos`, modulo the period. A source equal to
// `pos` is a whole period back.
inline uint32_t pos_distance(uint32_t pos, uint32_t src) {
  return src < pos ? pos - src : pos - src - 0x10000u;
}

// The inverse: the position `dist` bytes back from `pos`.
inline uint32_t pos_source(uint32_t pos, uint32_t dist) {
  return dist < pos ? pos - dist : pos - dist - 0x10000u;
}

// Where a tok_next points after a chunk of `len` bytes, given the last
// source position. Deliberately not reduced modulo the period: both sides
// compute it the same way, and a tok_next is only written when it equals a
// stored position.
inline uint32_t continuation(uint32_t last_src, uint32_t len) { return last_src + len; }

// A token is written only for a source strictly inside the window.
inline bool in_reach(uint32_t dist, uint32_t window) { return dist < window; }

}  // namespace longdup
