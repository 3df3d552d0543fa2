// The decoder. It produces exactly the output of the literal decoder that
// the tests keep (tests/coder/decoder_literal.h), with the same failures,
// but moves whole spans:
//
// - A literal chunk's end is found with chunk_end over its bytes where they
//   lie in the input block, or read off the candidates a helper thread
//   marked in the block ahead (marks.h); a chunk that straddles two blocks
//   is gathered in chunk_buf. The chunk is stored in the ring and written
//   out with block copies.
// - A copy ends after as many bytes as its source chunk had, and its bytes
//   are the source's. The decoder remembers those lengths (the length
//   cache for the near ones, the chunk starts for every one in the window),
//   so only a source that is no chunk start, which no encoder names, has its
//   end found with chunk_end over its bytes in the ring, before anything is
//   copied. The one exception is a
//   distance shorter than the chunk, which no encoder writes but a damaged
//   stream may hold: the copy then reads bytes it has itself just written,
//   so its bytes repeat with the period of the distance, and are laid out
//   in chunk_buf first.
// - Nothing here absorbs bytes into the chunker one at a time: the end of a
//   chunk depends on the chunk's own bytes only, and the decoder never
//   needs a key.
#pragma once

#include <algorithm>
#include <cstring>

#include "chunking/chunk_end.h"
#include "coder/coder.h"
#include "coder/file_history.h"
#include "coder/format.h"
#include "coder/gather.h"
#include "coder/marks.h"
#include "coder/record.h"
#include "coder/ring.h"
#include "coro/stream_io.h"

namespace longdup {

// What the decode loop carries from record to record. A local of the
// loop, passed down by reference into functions inlined into it, so that it
// lives in registers.
struct decode_pass {
  uint32_t threshold;  // the boundary test's bound
  uint32_t last_src;   // where the last copy's source started
  uint32_t next_src;   // where a tok_next copy reads: the continuation of last_src
  uint32_t committed;  // how far the ring's pages are asked for (ring_commit_ahead)
  uint64_t front_committed;  // and the length cache's (front_commit_ahead)
  len_cache lens;      // moves with the ring's block
  chunk_starts starts; // its block moves when it grows
};

// Fills buf[period, size) with the repeats of buf[0, period): each repeat
// is the byte `period` back, and whole laid-out stretches are copied at
// once, doubling, instead of a byte at a time.
inline void repeat_to_fill(uint8_t* buf, std::size_t period, std::size_t size) {
  for (std::size_t done = period; done < size; done *= 2) std::memcpy(buf + done, buf, std::min(done, size - done));
}

// The bytes of a copy from `dist` back, where the history holds them in
// one piece, else in chunk_buf. Sets len to the chunk's length.
template <bool to_file>
[[gnu::always_inline]] inline const uint8_t* copy_source(coder& c, const decode_pass& pass, uint32_t dist,
                                                         std::size_t& len) {
  const uint32_t threshold = pass.threshold;
  const uint32_t capacity = c.dec.ring_capacity;
  len = pass.lens.get(c.plain_bytes - dist);
  if (!len && dist > starts_least_distance) len = pass.starts.length(c.plain_bytes, c.plain_bytes - dist);
  std::size_t limit = len ? len : dist < chunk_max_len ? dist : chunk_max_len;
  if (to_file && dist > capacity) {
    // Older than the ring, so already written out (the ring holds far
    // more than the bytes it has not yet written): read it in the file.
    const uint8_t* q = fv_at(c.dec.out_file, c.plain_bytes - dist);
    if (!len) len = chunk_end(q, limit, 0, threshold);
    return q;
  }
  uint32_t r = static_cast<uint32_t>((uint64_t{c.dec.ring_pos} + capacity - dist) % capacity);
  const uint8_t* q = c.dec.ring + r;
  if (r + limit > capacity) {
    ring_load(c.dec, r, c.chunk_buf, limit);
    q = c.chunk_buf;
  }
  if (!len) len = chunk_end(q, limit, 0, threshold);
  if (len == 0) {
    // The chunk runs past its own source: lay out the repeating bytes.
    ring_load(c.dec, r, c.chunk_buf, dist);
    repeat_to_fill(c.chunk_buf, dist, chunk_max_len);
    len = chunk_end(c.chunk_buf, chunk_max_len, 0, threshold);
    return c.chunk_buf;
  }
  // Storing the copy overwrites the ring's oldest bytes; when the window is
  // short of source plus copy, those are source bytes not yet read. (A ring
  // smaller than the window overwrites nothing: it grows before it wraps.)
  if (q != c.chunk_buf && uint64_t{dist} + len > (to_file ? capacity : c.cfg.window_bytes)) {
    std::memcpy(c.chunk_buf, q, len);
    q = c.chunk_buf;
  }
  return q;
}

// A far token right behind a copy names a source anywhere in the window:
// its first lines, its length entry and its chunk start are fetched while
// the copy is stored.
template <bool to_file>
[[gnu::always_inline]] inline void prefetch_next(const coder& c, const decode_pass& pass, std::size_t len) {
  if (c.in.end - c.in.ptr < static_cast<std::ptrdiff_t>(tok_far_size) || token_type(c.in.ptr) != tok_far) return;
  uint64_t dist = far_distance(c.in.ptr + 4);
  uint64_t end = c.plain_bytes + len;
  if (dist == 0 || dist > end || dist >= c.cfg.window_bytes) return;
  const uint8_t* q;
  if (to_file && dist > c.dec.ring_capacity) {
    q = fv_at(c.dec.out_file, end - dist);
  } else {
    q = c.dec.ring + (uint64_t{c.dec.ring_pos} + len + c.dec.ring_capacity - dist) % c.dec.ring_capacity;
  }
  __builtin_prefetch(q);
  __builtin_prefetch(q + 64);
  __builtin_prefetch(q + 128);
  const uint64_t source = end - dist;
  __builtin_prefetch(&pass.lens.slots[(source >> len_cache_shift) & pass.lens.mask]);
  if (source < c.plain_bytes) __builtin_prefetch(pass.starts.slots + pass.starts.slot_of(c.plain_bytes, source));
}

// One finished chunk of plain bytes: into the history, out (the output
// file is its own history), and counted.
template <bool to_file>
[[gnu::always_inline]] inline void put_plain(coder& c, decode_pass& pass, const uint8_t* p, std::size_t len) {
  ring_commit_ahead(c.dec, pass.committed, len, c.plain_bytes);
  front_commit_ahead(c, pass.front_committed, len);
  ring_store(c.dec, p, len);
  if (!to_file) put_bytes(&c.out, p, len);
  pass.lens.put(c.plain_bytes, len);
  if (pass.starts.low()) [[unlikely]] starts_refill(c, pass.starts);
  pass.starts.put(c.plain_bytes, len);
  c.chunks_coded++;
  c.plain_bytes += len;
  c.stream_pos = pos_advance(c.stream_pos, static_cast<uint32_t>(len));
  pass.next_src = continuation(pass.last_src, static_cast<uint32_t>(len));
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

// A copy record, its head read: its distance, then the source's bytes.
// False when the run fails (c.failure says why).
template <bool to_file>
[[gnu::always_inline]] inline bool decode_copy(coder& c, decode_pass& pass, int type) {
  uint32_t dist;
  if (type == tok_far) {
    uint8_t d[4];
    uint32_t got;
    if (!take_bytes(c, d, 4, got)) {
      c.failure = fail_cut_token;
      return false;
    }
    dist = far_distance(d);
  } else {
    dist = pos_distance(c.stream_pos, pass.next_src);
  }
  if (!distance_ok(dist, c.cfg.window_bytes, c.plain_bytes)) {
    c.failure = fail_bad_distance;
    return false;
  }
  pass.last_src = pos_source(c.stream_pos, dist);
  std::size_t len;
  const uint8_t* q = copy_source<to_file>(c, pass, dist, len);
  prefetch_next<to_file>(c, pass, len);
  put_plain<to_file>(c, pass, q, len);
  c.copied_bytes += len;
  return true;
}

// The length of the literal chunk at `start`, given `have` bytes of the
// input block from there; 0 when it runs past them.
[[gnu::always_inline]] inline std::size_t literal_end(const coder& c, const uint8_t* start, std::size_t have,
                                                      uint32_t threshold) {
  // Below the span, the difference wraps to a large number.
  const std::size_t at = reinterpret_cast<uintptr_t>(start) - reinterpret_cast<uintptr_t>(c.dec.marked);
  if (at < c.dec.marked_len) return marked_chunk_end(c.dec.marks, at, have);
  return chunk_end(start, have, 0, threshold);
}

// A literal record, its head read: after an escape its bytes start next,
// else the head bytes are its first four. False when the stream ended in
// it, which makes it the last chunk.
template <bool to_file>
[[gnu::always_inline]] inline bool decode_literal(coder& c, decode_pass& pass, int type, const uint8_t head[4],
                                                  bool head_in_block) {
  uint32_t pending = 0;
  if (type != tok_escape) {
    if (head_in_block) {
      c.in.ptr -= 4;
    } else {
      std::memcpy(c.chunk_buf, head, 4);
      pending = 4;
    }
  }
  if (pending == 0) {
    uint8_t* start = c.in.ptr;
    std::size_t have = static_cast<std::size_t>(c.in.end - start);
    std::size_t len = literal_end(c, start, have, pass.threshold);
    if (len) {
      c.in.ptr = start + len;
      put_plain<to_file>(c, pass, start, len);
      return true;
    }
    std::memcpy(c.chunk_buf, start, have);
    pending = static_cast<uint32_t>(have);
    c.in.ptr = c.in.end;
  }
  // The chunk straddles input blocks: gather it.
  for (;;) {
    if (c.in.ptr == c.in.end) {
      if (get_byte(&c.in) < 0) {
        put_plain<to_file>(c, pass, c.chunk_buf, pending);
        return false;
      }
      c.in.ptr--;
    }
    std::size_t len = gather_chunk(c, pending, pass.threshold);
    if (len) {
      put_plain<to_file>(c, pass, c.chunk_buf, len);
      return true;
    }
  }
}

template <bool to_file>
[[gnu::always_inline]] inline void decode_loop(coder& c) {
  decode_pass pass{c.cfg.threshold, 0, 0, c.dec.ring_pos, 0, len_cache(c), starts_begin(c)};
  uint32_t grow_at = ring_grow_at(c);
  const uint32_t write_every = to_file ? file_write_every(c) : 0;
  for (;;) {
    // Each pass puts one record, at most chunk_max_len plain bytes, and
    // holds no pointer into the ring from one pass to the next: here the
    // ring may grow, and move.
    if (c.dec.ring_pos >= grow_at) [[unlikely]] {
      // Writes in flight read the ring, which may move as it grows.
      if (to_file && !file_history_settle(c)) return;
      const uint8_t* was = c.dec.ring;
      if (!ring_grow(c)) return;
      pass.lens = len_cache(c);
      grow_at = ring_grow_at(c);
      if (c.dec.ring != was) {
        pass.committed = c.dec.ring_pos;
        pass.front_committed = c.plain_bytes;
      }
    }
    if (to_file && c.plain_bytes - c.dec.out_file.written >= write_every) [[unlikely]] {
      if (!file_history_write(c)) return;
    }
    uint8_t head[4];
    uint32_t got;
    bool in_block = c.in.end - c.in.ptr >= 4;  // the head lies in the block
    if (!take_bytes(c, head, 4, got)) {
      // One to three bytes after the last record are plain bytes.
      put_plain<to_file>(c, pass, head, got);
      return;
    }
    int type = token_type(head);
    bool more = type == tok_far || type == tok_next ? decode_copy<to_file>(c, pass, type)
                                                    : decode_literal<to_file>(c, pass, type, head, in_block);
    if (!more) return;
  }
}

}  // namespace longdup
