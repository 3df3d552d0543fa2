// The decoder's history: a block with the chunk-length cache in its first
// pages, then the ring of the last plain bytes; when the output is a
// regular file that the decoder alone writes, the ring holds only the last
// 8 MiB and the file itself the rest (file_history.h).
//
// Where the chunks started (chunk_starts.h) has a block of its own, which
// grows with the output up to a 64th of the window.
//
// The ring takes address space as the output grows, not the whole window
// at once, so that a short stream under a large window decodes where
// address space is limited. It starts at 1 MiB and doubles, up to the
// window (or the 8 MiB), whenever a record might reach its end. Until it is as large as
// the window it has never wrapped, so an index taken modulo its capacity is
// the one taken modulo the window would give, and every byte that a sound
// distance names is in it; the distance checks themselves always use the
// window. The cache's size is fixed by the window, so it goes in front,
// where the ring's growth never shifts it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>

#include "chunking/chunker.h"
#include "coder/chunk_starts.h"
#include "coder/coder.h"
#include "memory/page_alloc.h"
#include "memory/page_commit.h"

namespace longdup {

inline constexpr uint32_t ring_first_capacity = 1u << 20;

// The length cache (len_cache below): an entry per 256 bytes of window, a
// power of two, capped at 32 MiB.
inline constexpr unsigned len_cache_shift = 6;
inline constexpr uint64_t len_cache_max_entries = uint64_t{1} << 22;

inline uint64_t len_cache_entries(uint32_t window) {
  uint64_t n = 1;
  while (n < window / 256 && n < len_cache_max_entries) n <<= 1;
  return n;
}

inline uint64_t len_cache_bytes(uint32_t window) { return len_cache_entries(window) * 8; }

// Whole pages, so that the ring behind the cache starts on a page boundary.
inline uint64_t ring_front(uint32_t window) {
  return (len_cache_bytes(window) + page_size - 1) & ~(page_size - 1);
}

inline uint64_t* len_cache_slots(const coder& c) { return c.dec.len_slots; }

// The map of a stream's chunk starts before its first chunk, in the block
// an earlier stream of the same window left, if any.
inline chunk_starts starts_begin(const coder& c) {
  return {c.dec.starts, c.dec.starts_count, starts_slot_count(c.cfg.window_bytes), 0, 0};
}

// Makes the map's first block, unless an earlier stream of the same window
// left one; false when memory runs out. ring_grow calls it, so a decode
// that has its ring has its map.
bool starts_ready(coder& c);

// Clears the next stretch of the map, first growing its block while the
// output has not yet wrapped it (allocating it at the first chunk). A block
// that cannot grow is kept as it is: the map then reaches less far back,
// and copies beyond it scan their sources.
void starts_refill(coder& c, chunk_starts& m);

// When the output file holds the far part of the history, the ring holds
// only what is not yet written plus a margin (file_history.h).
inline constexpr uint32_t file_ring_largest = 8u << 20;

inline bool history_in_file(const coder& c) { return c.dec.out_file.reserve != nullptr; }

// The ring's capacity at most: the window, or `most` when the file holds
// the far part.
inline uint32_t ring_largest(uint32_t window, bool in_file, uint32_t most = file_ring_largest) {
  return in_file && window > most ? most : window;
}

inline uint32_t ring_largest(const coder& c) {
  return ring_largest(c.cfg.window_bytes, history_in_file(c), c.dec.file_ring_most ? c.dec.file_ring_most : file_ring_largest);
}

// Where ring_pos has come so close to the ring's end that the next record,
// at most chunk_max_len bytes, could reach it: the ring grows first. Never
// reached once the ring is as large as it gets.
inline uint32_t ring_grow_at(const coder& c) {
  return c.dec.ring_capacity < ring_largest(c) ? c.dec.ring_capacity - chunk_max_len : UINT32_MAX;
}

// The capacity the ring's next allocation or growth asks for: the first
// step, or double the present one, at most ring_largest.
uint32_t ring_next_capacity(const coder& c);

// The bytes of the whole block at that capacity; when the decoder failed
// for want of memory, what it had asked for.
uint64_t ring_request_bytes(const coder& c);

// Allocates the block, or grows the ring, to ring_next_capacity. The block
// may move, so pointers into it are stale afterwards. On failure the block
// stays as it was and the coder fails with fail_no_memory.
bool ring_grow(coder& c);

// Frees the block or unmaps the output file; a coder without either is
// left as it is. The window in c.cfg.window_bytes must still be the one
// the block was made for.
void ring_release(coder& c);

// Chunk lengths by where the chunks start. A copy whose source is the start
// of a chunk the decoder produced is as long as that chunk (its bytes are
// the chunk's, and a chunk's end depends on its bytes alone), so its length
// is known without scanning the source. Every source an encoder names is
// such a start. The cache lives in front of the ring, in the same block; an
// entry holds the chunk's offset in the plain stream (counted from 0, never
// wrapping) above its 16-bit length. Chunks start at least 64 bytes apart,
// so consecutive chunks never share a slot, and runs of copies read the
// cache in order.
//
// Slots follow the output, so past a short output the whole cache is
// touched: it is capped at 32 MiB (sources up to 256 MiB back for sure); a
// copy from further back, or one whose slot a later chunk took, reads its
// length off the chunk starts (chunk_starts.h), a byte per 64 bytes of
// output up to the window: the two keep the decoder within its output plus
// 32 MiB and a 64th of the window.
struct len_cache {
  uint64_t* slots;  // moves with the block when the ring grows
  uint64_t mask;

  explicit len_cache(const coder& c)
      : slots(len_cache_slots(c)), mask(len_cache_entries(c.cfg.window_bytes) - 1) {}

  void put(uint64_t start, std::size_t len) const {
    slots[(start >> len_cache_shift) & mask] = start << 16 | len;
  }

  // The cached length of the chunk that starts at `start`, or 0.
  std::size_t get(uint64_t start) const {
    uint64_t e = slots[(start >> len_cache_shift) & mask];
    return e >> 16 == start ? static_cast<std::size_t>(e & 0xFFFF) : 0;
  }
};

// Appends n plain bytes (n below the ring's capacity) to the ring.
inline void ring_store(decoder_state& d, const uint8_t* p, std::size_t n) {
  std::size_t room = d.ring_capacity - d.ring_pos;
  if (n < room) {
    std::memcpy(d.ring + d.ring_pos, p, n);
    d.ring_pos += static_cast<uint32_t>(n);
    return;
  }
  std::memcpy(d.ring + d.ring_pos, p, room);
  std::memcpy(d.ring, p + room, n - room);
  d.ring_pos = static_cast<uint32_t>(n - room);
}

// Copies n ring bytes from index r on into dst, across the ring's end.
inline void ring_load(const decoder_state& d, uint32_t r, uint8_t* dst, std::size_t n) {
  std::size_t first = d.ring_capacity - r;
  if (n <= first) {
    std::memcpy(dst, d.ring + r, n);
    return;
  }
  std::memcpy(dst, d.ring + r, first);
  std::memcpy(dst + first, d.ring, n - first);
}

// The ring is written straight through, so its pages are committed ahead
// of the writes, a few MiB per call, instead of one fault per page. The
// lead gives a background commit time to finish before the writes arrive;
// it grows with the output (`produced` bytes so far), so that a short one
// commits little more than it fills. Commits are asked for up to the
// ring's capacity only; `committed` is how far the pages are known to be
// asked for, and starts again from ring_pos when the ring moves as it
// grows, since the commits still queued were dropped.
inline constexpr uint32_t ring_commit_step = 4u << 20;
inline constexpr uint64_t ring_commit_lead = 8u << 20;
// A step is no larger than the lead, so that a short output commits its
// pages in steps that double with it, not the whole ring at its start.
inline constexpr uint64_t ring_commit_first = 64u << 10;

inline void ring_commit_ahead(const decoder_state& d, uint32_t& committed, std::size_t len, uint64_t produced) {
  const uint64_t lead = produced < ring_commit_lead ? produced : ring_commit_lead;
  if (d.ring_pos + len + lead > committed && committed < d.ring_capacity) {
    const uint64_t step = lead < ring_commit_first ? ring_commit_first : lead < ring_commit_step ? lead : ring_commit_step;
    uint32_t n = d.ring_capacity - committed < step ? d.ring_capacity - committed : static_cast<uint32_t>(step);
    page_commit(d.ring + committed, n);
    committed += n;
  }
}

// The length cache in front of the ring takes a slot per 64 plain bytes,
// in the order the output goes, until it wraps: its pages are committed
// ahead of those writes as the ring's are, in step with the output.
// `front_committed` is the plain offset up to which they are asked for;
// past the cache's first lap nothing more is.
inline void front_commit_ahead(const coder& c, uint64_t& front_committed, std::size_t len) {
  const uint64_t produced = c.plain_bytes;
  const uint64_t lead = produced < ring_commit_lead ? produced : ring_commit_lead;
  if (produced + len + lead <= front_committed) return;
  const uint64_t step = lead < ring_commit_first ? ring_commit_first : lead < ring_commit_step ? lead : ring_commit_step;
  const uint64_t lo = front_committed >> len_cache_shift;
  const uint64_t hi = (front_committed + step) >> len_cache_shift;
  const uint64_t cache = len_cache_entries(c.cfg.window_bytes);
  if (lo >= cache) {
    front_committed = UINT64_MAX;
    return;
  }
  page_commit(c.dec.len_slots + lo, ((hi < cache ? hi : cache) - lo) * sizeof(uint64_t));
  front_committed += step;
}

}  // namespace longdup
