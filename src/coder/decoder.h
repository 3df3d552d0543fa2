// The decoder. It produces exactly the output of the literal decoder that
// the tests keep (tests/coder/decoder_literal.h), with the same failures,
// but moves whole spans:
//
// - A literal chunk's end is found with chunk_end over its bytes where they
//   lie in the input block (a chunk that straddles two blocks is gathered
//   in chunk_buf), and the chunk is stored in the ring and written out with
//   block copies.
// - A copy ends after as many bytes as its source chunk had, and its bytes
//   are the source's, so its end is found with chunk_end over the source
//   bytes in the ring, before anything is copied. The one exception is a
//   distance shorter than the chunk, which no encoder writes but a damaged
//   stream may hold: the copy then reads bytes it has itself just written,
//   so its bytes repeat with the period of the distance, and are laid out
//   in chunk_buf first.
// - Nothing here absorbs bytes into the chunker one at a time: the end of a
//   chunk depends on the chunk's own bytes only, and the decoder never
//   needs a key.
#pragma once

#include <cstring>

#include "chunking/chunk_end.h"
#include "coder/coder.h"
#include "coder/format.h"
#include "coder/gather.h"
#include "coder/record.h"
#include "coder/ring.h"
#include "coro/stream_io.h"
#include "memory/page_alloc.h"

namespace longdup {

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
// touched: it is capped at 32 MiB (sources up to 256 MiB back), which keeps
// the decoder within its output plus 64 MiB for every window; a copy from
// further back under a larger window scans its source instead. Its sizes
// and place are in ring.h.
struct len_cache {
  uint64_t* slots;  // moves with the block when the ring grows
  uint64_t mask;

  explicit len_cache(const coder& c)
      : slots(len_cache_slots(c)), mask(len_cache_entries(c.ix.cfg_decwinsize) - 1) {}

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
inline void ring_store(coder& c, const uint8_t* p, std::size_t n) {
  std::size_t room = c.hist_size - c.hist_pos;
  if (n < room) {
    std::memcpy(c.hist + c.hist_pos, p, n);
    c.hist_pos += static_cast<uint32_t>(n);
    return;
  }
  std::memcpy(c.hist + c.hist_pos, p, room);
  std::memcpy(c.hist, p + room, n - room);
  c.hist_pos = static_cast<uint32_t>(n - room);
}

// Copies n ring bytes from index r on into dst, across the ring's end.
inline void ring_load(const coder& c, uint32_t r, uint8_t* dst, std::size_t n) {
  std::size_t first = c.hist_size - r;
  if (n <= first) {
    std::memcpy(dst, c.hist + r, n);
    return;
  }
  std::memcpy(dst, c.hist + r, first);
  std::memcpy(dst + first, c.hist, n - first);
}

// The bytes of a copy from `dist` back, where the history holds them in
// one piece, else in chunk_buf. Sets len to the chunk's length.
template <bool to_file>
[[gnu::always_inline]] inline const uint8_t* copy_source(coder& c, uint32_t dist, uint32_t threshold,
                                                         const len_cache& lens, std::size_t& len) {
  const uint32_t capacity = c.hist_size;
  len = lens.get(c.sum - dist);
  std::size_t limit = len ? len : dist < chunk_max_len ? dist : chunk_max_len;
  if (to_file && dist > capacity) {
    // Older than the ring, so already written out (the ring holds far
    // more than the bytes it has not yet written): read it in the file.
    const uint8_t* q = fw_at(c.out_map, c.sum - dist);
    if (!len) len = chunk_end(q, limit, 0, threshold);
    return q;
  }
  uint32_t r = static_cast<uint32_t>((uint64_t{c.hist_pos} + capacity - dist) % capacity);
  const uint8_t* q = c.hist + r;
  if (r + limit > capacity) {
    ring_load(c, r, c.chunk_buf, limit);
    q = c.chunk_buf;
  }
  if (!len) len = chunk_end(q, limit, 0, threshold);
  if (len == 0) {
    // The chunk runs past its own source: lay out the repeating bytes.
    ring_load(c, r, c.chunk_buf, dist);
    for (std::size_t i = dist; i < chunk_max_len; i++) c.chunk_buf[i] = c.chunk_buf[i - dist];
    len = chunk_end(c.chunk_buf, chunk_max_len, 0, threshold);
    return c.chunk_buf;
  }
  // Storing the copy overwrites the ring's oldest bytes; when the window is
  // short of source plus copy, those are source bytes not yet read. (A ring
  // smaller than the window overwrites nothing: it grows before it wraps.)
  if (q != c.chunk_buf && uint64_t{dist} + len > (to_file ? capacity : c.ix.cfg_decwinsize)) {
    std::memcpy(c.chunk_buf, q, len);
    q = c.chunk_buf;
  }
  return q;
}

// A far token right behind a copy names a source anywhere in the window:
// its first lines and its length entry are fetched while the copy is
// stored.
template <bool to_file>
[[gnu::always_inline]] inline void prefetch_next(const coder& c, std::size_t len, const len_cache& lens) {
  if (c.in.end - c.in.ptr < static_cast<std::ptrdiff_t>(tok_far_size) || token_type(c.in.ptr) != tok_far) return;
  uint64_t dist = far_distance(c.in.ptr + 4);
  uint64_t end = c.sum + len;
  if (dist == 0 || dist > end || dist >= c.ix.cfg_decwinsize) return;
  const uint8_t* q;
  if (to_file && dist > c.hist_size) {
    q = fw_at(c.out_map, end - dist);
  } else {
    q = c.hist + (uint64_t{c.hist_pos} + len + c.hist_size - dist) % c.hist_size;
  }
  __builtin_prefetch(q);
  __builtin_prefetch(q + 64);
  __builtin_prefetch(q + 128);
  __builtin_prefetch(&lens.slots[((end - dist) >> len_cache_shift) & lens.mask]);
}

// The ring is written straight through, so its pages are committed ahead
// of the writes, a few MiB per call, instead of one fault per page. The
// lead gives a background commit time to finish before the writes arrive;
// it grows with the output, so that a short one commits little more than
// it fills. Commits are asked for up to the ring's capacity only; when the
// ring moves as it grows, `committed` starts again from hist_pos, since the
// commits still queued were dropped.
inline constexpr uint32_t ring_commit_step = 4u << 20;
inline constexpr uint64_t ring_commit_lead = 8u << 20;
// A step is no larger than the lead, so that a short output commits its
// pages in steps that double with it, not the whole ring at its start.
inline constexpr uint64_t ring_commit_first = 64u << 10;

// One finished chunk of plain bytes: into the history, out (the output
// file is its own history), and counted. `committed` is how far the
// history's pages are known to be in place.
template <bool to_file>
[[gnu::always_inline]] inline void put_plain(coder& c, const uint8_t* p, std::size_t len,
                                             uint32_t last_src, uint32_t& next_src,
                                             uint32_t& committed, const len_cache& lens) {
  const uint64_t lead = c.sum < ring_commit_lead ? c.sum : ring_commit_lead;
  if (c.hist_pos + len + lead > committed && committed < c.hist_size) {
    const uint64_t step = lead > ring_commit_first ? (lead < ring_commit_step ? lead : ring_commit_step) : ring_commit_first;
    uint32_t n = c.hist_size - committed < step ? c.hist_size - committed : static_cast<uint32_t>(step);
    page_commit(c.hist + committed, n);
    committed += n;
  }
  ring_store(c, p, len);
  if (!to_file) put_bytes(&c.out, p, len);
  lens.put(c.sum, len);
  c.x++;
  c.sum += len;
  c.stream_pos = pos_advance(c.stream_pos, static_cast<uint32_t>(len));
  next_src = continuation(last_src, static_cast<uint32_t>(len));
}

// Reads n more record bytes into dst; false if the stream ends first.
[[gnu::always_inline]] inline bool take_bytes(coder& c, uint8_t* dst, uint32_t n, uint32_t& got) {
  got = 0;
  if (c.in.end - c.in.ptr >= n) {
    std::memcpy(dst, c.in.ptr, n);
    c.in.ptr += n;
    got = n;
    return true;
  }
  while (got < n) {
    int b = get_byte(&c.in);
    if (b < 0) return false;
    dst[got++] = static_cast<uint8_t>(b);
  }
  return true;
}

template <bool to_file>
[[gnu::always_inline]] inline void decode_loop(coder& c) {
  const uint32_t threshold = c.ck.threshold;
  uint32_t last_src = 0;
  uint32_t next_src = 0;
  uint32_t committed = c.hist_pos;
  len_cache lens(c);
  uint32_t grow_at = ring_grow_at(c);
  const uint32_t write_every = to_file ? file_write_every(c) : 0;
  for (;;) {
    // Each pass puts one record, at most chunk_max_len plain bytes, and
    // holds no pointer into the ring from one pass to the next: here the
    // ring may grow, and move.
    if (c.hist_pos >= grow_at) [[unlikely]] {
      // Writes in flight read the ring, which may move as it grows.
      if (to_file && !file_history_settle(c)) return;
      const uint8_t* was = c.hist;
      if (!ring_grow(c)) return;
      lens = len_cache(c);
      grow_at = ring_grow_at(c);
      if (c.hist != was) committed = c.hist_pos;
    }
    if (to_file && c.sum - c.out_map.written >= write_every) [[unlikely]] {
      if (!file_history_write(c)) return;
    }
    uint8_t head[4];
    uint32_t got;
    bool in_block = c.in.end - c.in.ptr >= 4;  // the head lies in the block
    if (!take_bytes(c, head, 4, got)) {
      // One to three bytes after the last record are plain bytes.
      put_plain<to_file>(c, head, got, last_src, next_src, committed, lens);
      return;
    }
    int type = token_type(head);
    if (type == tok_far || type == tok_next) {
      uint32_t dist;
      if (type == tok_far) {
        uint8_t d[4];
        if (!take_bytes(c, d, 4, got)) {
          c.failure = fail_cut_token;
          return;
        }
        dist = far_distance(d);
      } else {
        dist = pos_distance(c.stream_pos, next_src);
      }
      if (!distance_ok(dist, c.ix.cfg_decwinsize, c.sum)) {
        c.failure = fail_bad_distance;
        return;
      }
      last_src = pos_source(c.stream_pos, dist);
      std::size_t len;
      const uint8_t* q = copy_source<to_file>(c, dist, threshold, lens, len);
      prefetch_next<to_file>(c, len, lens);
      put_plain<to_file>(c, q, len, last_src, next_src, committed, lens);
      continue;
    }

    // A literal chunk: after an escape its bytes start here, else the head
    // bytes are its first four.
    uint32_t pending = 0;
    if (type != tok_escape) {
      if (in_block) {
        c.in.ptr -= 4;
      } else {
        std::memcpy(c.chunk_buf, head, 4);
        pending = 4;
      }
    }
    if (pending == 0) {
      uint8_t* start = c.in.ptr;
      std::size_t have = static_cast<std::size_t>(c.in.end - start);
      std::size_t len = chunk_end(start, have, 0, threshold);
      if (len) {
        c.in.ptr = start + len;
        put_plain<to_file>(c, start, len, last_src, next_src, committed, lens);
        continue;
      }
      std::memcpy(c.chunk_buf, start, have);
      pending = static_cast<uint32_t>(have);
      c.in.ptr = c.in.end;
    }
    // The chunk straddles input blocks: gather it.
    for (;;) {
      if (c.in.ptr == c.in.end) {
        if (get_byte(&c.in) < 0) {
          put_plain<to_file>(c, c.chunk_buf, pending, last_src, next_src, committed, lens);
          return;
        }
        c.in.ptr--;
      }
      std::size_t len = gather_chunk(c, pending, threshold);
      if (len) {
        put_plain<to_file>(c, c.chunk_buf, len, last_src, next_src, committed, lens);
        break;
      }
    }
  }
}

}  // namespace longdup
