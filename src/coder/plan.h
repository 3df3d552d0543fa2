// An encode's chunks worked out ahead of the coder, on other threads.
//
// A chunk's end and its key depend on its own bytes alone (chunk_end.h,
// fp_batch.h), so a helper that walks the input a segment ahead of the
// encoder, from the end of the last chunk it found, cuts exactly where the
// encoder would and keys the chunks as the encoder would. The encoder then
// takes the plan of its input block instead of cutting and keying.
#pragma once

#include <cstddef>
#include <cstdint>

#include "chunking/fingerprint.h"

namespace longdup {

// The chunks that end in one input block: ends[i] is where the i-th ends,
// as an offset from the block's first byte, and keys[i] its key. The first
// one may have begun in earlier blocks; the bytes behind the last end
// begin a chunk that ends later, or the stream's final chunk.
struct cut_plan {
  uint32_t n;
  const uint32_t* ends;
  const chunk_key* keys;
};

// Room a plan of a block of n bytes needs, in entries: a chunk holds 64
// bytes at least, and one may have begun before the block.
inline constexpr std::size_t plan_entries(std::size_t n) { return n / 64 + 2; }

// The arrays a plan is written into, plan_entries(n) each.
struct plan_room {
  uint32_t* ends;
  chunk_key* keys;
  const uint8_t** ptrs;  // the chunks' first bytes, for the keying
  uint32_t* lens;
};

// Cuts the n bytes at d, in front of which lie the `carry` bytes of a
// chunk begun earlier (none of which ends it; carry < 65535), contiguous
// in memory: writes every entry but the keys, returns the entry count, and
// leaves in `carry` the bytes from the last end on. Cutting runs in order,
// one block after another; the keys then come in batches, on whichever
// threads take them.
uint32_t plan_cuts(const uint8_t* d, std::size_t n, uint32_t& carry, uint32_t threshold, const plan_room& room);

// A plan of n chunks is keyed in batches of plan_batch_chunks(n) chunks,
// plan_batches(n) of them: about 16 to a block, so that threads sharing a
// block's keys stay busy to its end, and whole multiples of 32 chunks,
// which every width of the MD5 lanes divides.
inline constexpr uint32_t plan_batch_chunks(uint32_t n) {
  const uint32_t per = (n + 15) / 16;
  return per <= 32 ? 32 : (per + 31) & ~uint32_t{31};
}
inline constexpr uint32_t plan_batches(uint32_t n) {
  const uint32_t per = plan_batch_chunks(n);
  return (n + per - 1) / per;
}

// Writes the keys of batch `b` of the plan of n chunks cut into room.
void plan_keys(const plan_room& room, uint32_t n, uint32_t b);

}  // namespace longdup
