// The decoder in its literal form: one get_byte per input byte, every plain
// byte absorbed into the chunker and stored in the ring one at a time. The
// fast decoder must produce the same output and the same failures; tests
// run both. The decoder runs the same chunker over the plain bytes it
// produces, so it finds the encoder's chunk boundaries: literals carry no
// length, and a copy ends where the boundary rule ends it, after exactly as
// many bytes as its source chunk had.
#pragma once

#include "coder/coder.h"
#include "coder/format.h"
#include "coro/stream_io.h"
#include "../chunking/byte_chunker.h"

namespace longdup {

// Every plain byte, literal or copied, goes into the chunker and the ring.
[[gnu::always_inline]] inline void absorb_plain(coder& c, chunker& ck, uint8_t b) {
  absorb_byte(ck, b);
  c.dec.ring[c.dec.ring_pos] = b;
  if (++c.dec.ring_pos == c.dec.ring_capacity) c.dec.ring_pos = 0;
}

inline void absorb_pending(coder& c, chunker& ck, uint32_t buf_cnt) {
  for (uint32_t i = 0; i < buf_cnt; i++) absorb_plain(c, ck, c.chunk_buf[i]);
}


// Its ring is the whole window from the start (the fast decoder's grows).
[[gnu::always_inline]] inline void decode_loop_literal(coder& c, chunker& ck) {
  const uint32_t window = c.cfg.window_bytes;
  uint32_t out_off = 0;
  uint32_t last_src = 0;
  uint32_t next_src = 0;
  bool at_end = false;
  uint32_t buf_cnt = 0;  // bytes of the record so far in chunk_buf
  for (;;) {
    uint32_t dist = 0;
    int b = get_byte(&c.in);
    if (b < 0) {
      // Up to three held bytes have not been absorbed yet; they are the
      // plain bytes of the last chunk.
      if (buf_cnt < 4) absorb_pending(c, ck, buf_cnt);
      at_end = true;
      goto finished;
    }
    c.chunk_buf[buf_cnt++] = static_cast<uint8_t>(b);
    if (buf_cnt > 4) {
      absorb_plain(c, ck, static_cast<uint8_t>(b));
      if (at_boundary(ck)) goto finished;
      continue;
    }
    if (buf_cnt < 4) continue;
    switch (token_type(c.chunk_buf)) {
      case tok_far:
        for (int i = 0; i < 4; i++) {
          int d = get_byte(&c.in);
          if (d < 0) {
            c.failure = fail_cut_token;
            return;
          }
          dist |= static_cast<uint32_t>(d) << (8 * i);
        }
        goto copy;
      case tok_next:
        dist = pos_distance(c.stream_pos, next_src);
        goto copy;
      case tok_escape:
        // The escape stays in slots 0 to 3 and slot 4 stays unused, so
        // buf_cnt exceeds 4 and the chunk's own first bytes are taken as
        // plain bytes without being examined.
        buf_cnt = 5;
        out_off = 5;
        continue;
      default:
        // Four plain bytes: no boundary can fall before the 64th.
        absorb_pending(c, ck, buf_cnt);
        continue;
    }

  copy:
    if (!distance_ok(dist, window, c.plain_bytes)) {
      c.failure = fail_bad_distance;
      return;
    }
    last_src = pos_source(c.stream_pos, dist);
    buf_cnt = 0;
    {
      uint32_t r = static_cast<uint32_t>((uint64_t{c.dec.ring_pos} + window - dist) % window);
      for (;;) {
        uint8_t v = c.dec.ring[r];
        absorb_plain(c, ck, v);
        c.chunk_buf[buf_cnt++] = v;
        if (at_boundary(ck)) break;
        if (++r == window) r = 0;
      }
    }
    c.copied_bytes += buf_cnt;

  finished:
    finish_chunk(ck);
    for (uint32_t i = out_off; i < buf_cnt; i++) put_byte(&c.out, c.chunk_buf[i]);
    {
      uint32_t len = key_len(ck.cur_key);
      c.chunks_coded++;
      c.plain_bytes += len;
      buf_cnt = 0;
      c.stream_pos = pos_advance(c.stream_pos, len);
      next_src = continuation(last_src, len);
    }
    if (at_end) return;
    out_off = 0;
  }
}

}  // namespace longdup
