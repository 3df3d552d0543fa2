// The start and the end of a coder body, shared by the coder's own body and
// the literal twins that the tests run beside it. Inlined into each body,
// so that the yields inside (get_byte, put_byte, the final yield) happen in
// the body's own frame and the stack saved at a yield stays small.
#pragma once

#include <cassert>
#include <cstring>

#include "coder/coder.h"
#include "coder/file_history.h"
#include "coder/format.h"
#include "coder/ring.h"
#include "coro/stream_io.h"
#include "foreign/foreign.h"

namespace longdup {

// What a refused input starts like, from the header bytes and, when they
// came from the current input block, the rest of that block.
inline foreign_kind refused_kind(const coder& c, const uint8_t head[header_size]) {
  if (c.in.ptr - c.in.begin >= static_cast<std::ptrdiff_t>(header_size))
    return foreign_format(c.in.ptr - header_size, static_cast<std::size_t>(c.in.end - c.in.ptr) + header_size);
  return foreign_format(head, header_size);
}

// Reads the header and sets up the history block. A block for the same
// window from an earlier start-up is kept.
[[gnu::always_inline]] inline bool decoder_start(coder& c) {
  uint8_t head[header_size];
  for (uint8_t& h : head) {
    int b = get_byte(&c.in);
    if (b < 0) {
      c.failure = fail_short_header;
      return false;
    }
    h = static_cast<uint8_t>(b);
  }
  stream_header h = header_read(head);
  if (!header_ok(h)) {
    c.failure = uint32_t{fail_not_stream} + refused_kind(c, head);
    return false;
  }
  c.cfg.avglen = h.avglen;
  if (c.dec.out_file.fd >= 0) {
    ring_release(c);
    c.cfg.window_bytes = h.window_bytes;
    return file_history_start(c);
  }
  if (c.dec.ring && c.cfg.window_bytes == h.window_bytes) {
    // The block is kept, but its chunk lengths belong to the earlier stream.
    // Its ring bytes are never read: no distance reaches back before this
    // stream's first byte.
    std::memset(len_cache_slots(c), 0, len_cache_bytes(h.window_bytes));
  } else {
    ring_release(c);
    c.cfg.window_bytes = h.window_bytes;
  }
  c.dec.ring_pos = 0;
  if (!c.dec.ring) return ring_grow(c);
  if (starts_ready(c)) return true;
  c.failure = fail_no_memory;
  return false;
}

// Writes the header (encoding) or reads it and sets up the history
// (decoding), then sets the boundary test and resets the counts. False when the run
// fails before its first chunk; c.failure says why.
[[gnu::always_inline]] inline bool coder_begin(coder& c) {
  c.failure = fail_none;
  if (!c.decoding) {
    // The library allocates the table before the first step, or the job
    // ends without one.
    assert(c.enc.index.table != nullptr);
    uint8_t head[header_size];
    header_write(head, c.cfg.avglen, c.cfg.window_bytes);
    for (uint8_t h : head) put_byte(&c.out, h);
  } else if (!decoder_start(c)) {
    return false;
  }
  c.cfg.threshold = chunk_threshold(c.cfg.avglen);
  c.chunks_coded = 0;
  c.plain_bytes = 0;
  c.copied_bytes = 0;
  c.stream_pos = 0;
  return true;
}

// The final yield, never continued: a failed run stays failed however
// often it is resumed.
[[gnu::always_inline]] inline void coder_end(coder& c) {
  if (c.failure) {
    for (;;) coro_yield(&c, yield_failed);
  }
  coro_yield(&c, yield_done);
}

}  // namespace longdup
