// An encode's chunks worked out ahead of the coder, on another thread.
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

// Plans the n bytes at d, in front of which lie the `carry` bytes of a
// chunk begun earlier (none of which ends it; carry < 65535), contiguous
// in memory. Returns the plan's entry count, and leaves in `carry` the
// bytes from the last end on.
uint32_t plan_block(const uint8_t* d, std::size_t n, uint32_t& carry, uint32_t threshold, const plan_room& room);

}  // namespace longdup
