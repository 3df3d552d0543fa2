// The decoder's history: a block with the chunk-length cache in its first
// pages, then the ring of the last plain bytes; when the output is a
// regular file that the decoder alone writes, the ring holds only the last
// 8 MiB and the file itself the rest (below).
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

#include <cstdint>

#include "chunking/chunker.h"
#include "coder/coder.h"
#include "memory/page_alloc.h"

namespace longdup {

inline constexpr uint32_t ring_first_capacity = 1u << 20;

// The length cache (see decoder.h): an entry per 256 bytes of window, a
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

inline uint64_t* len_cache_slots(const coder& c) { return c.len_slots; }

// The output file as the history's far part. The decoder writes its
// output to the file itself, from the ring, and reads a source that lies
// further back than the ring from the file's pages, mapped read-only
// (memory/file_window.h). The ring then only needs to hold what is not yet
// written plus a margin: at most file_ring_largest bytes, not the window,
// and every plain byte is copied once by the decoder (into the ring) and
// once by the kernel (into the page cache).
inline constexpr uint32_t file_ring_largest = 8u << 20;

inline bool history_in_file(const coder& c) { return c.out_map.reserve != nullptr; }

// The ring's capacity at most: the window, or less when the file holds the
// far part.
inline uint32_t ring_largest(const coder& c) {
  uint32_t w = c.ix.window;
  return history_in_file(c) && w > file_ring_largest ? file_ring_largest : w;
}

// How many plain bytes the ring may hold unwritten before they go out:
// a quarter of the ring at most, so that a record never overwrites them.
inline uint32_t file_write_every(const coder& c) {
  uint32_t q = ring_largest(c) / 4;
  return q < (1u << 20) ? q : 1u << 20;
}

// Where hist_pos has come so close to the ring's end that the next record,
// at most chunk_max_len bytes, could reach it: the ring grows first. Never
// reached once the ring is as large as it gets.
inline uint32_t ring_grow_at(const coder& c) {
  return c.hist_size < ring_largest(c) ? c.hist_size - chunk_max_len : UINT32_MAX;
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
// left as it is. The window in c.ix.window must still be the one
// the block was made for.
void ring_release(coder& c);

// Sets the history up for the file c.out_map.fd names (empty, written by
// nothing else, open for writing and reading), and the ring. Where the
// file cannot be mapped, sets out_map.fd to -1: the ring then spans the
// window and the output goes through the sink. False when the run fails
// (c.failure says why).
bool file_history_start(coder& c);

// Hands the ring's bytes that are not yet in the file to be written, maps
// what they add to the window and drops what lies more than a window
// back. The writes may go on in the background (memory/file_flush.h): the
// bytes in flight are kept to half the ring, so that the records stored
// before the next call never overwrite them, and every source older than
// the ring is already in the file. False when a write failed (c.failure
// says why).
bool file_history_write(coder& c);

// Writes everything and waits for it: before the ring moves, and at the
// end. False when a write failed.
bool file_history_settle(coder& c);

}  // namespace longdup
