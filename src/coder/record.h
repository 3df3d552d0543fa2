// Writing records to the output stream, shared by both encoders.
#pragma once

#include "coder/coder.h"
#include "coder/format.h"
#include "coro/stream_io.h"

namespace longdup {

[[gnu::always_inline]] inline void put_token(bstream* out, uint8_t type) {
  put_byte(out, chunk_marker[0]);
  put_byte(out, chunk_marker[1]);
  put_byte(out, chunk_marker[2]);
  put_byte(out, type);
}

// Looks the chunk up, writes its record and counts it: the chunk's `len`
// bytes at `bytes`, its key `key`. `bytewise` keeps the literal form's one
// put_byte per byte, for the reference encoder.
template <bool bytewise>
[[gnu::always_inline]] inline void write_record(coder& c, const chunk_key& key, const uint8_t* bytes,
                                                uint32_t len, uint32_t& next_src) {
  bool referenced = false;
  if (lookup_insert(c.enc.index, key, c.stream_pos)) {
    uint32_t src = c.enc.index.found_pos;
    uint32_t dist = pos_distance(c.stream_pos, src);
    if (in_reach(dist, c.cfg.window_bytes)) {
      referenced = true;
      c.copied_bytes += len;
      if (src == next_src) {
        put_token(&c.out, tok_next);
      } else {
        put_token(&c.out, tok_far);
        for (int i = 0; i < 4; i++) put_byte(&c.out, static_cast<uint8_t>(dist >> (8 * i)));
      }
    }
  }
  if (!referenced) {
    if (needs_escape(bytes, len)) put_token(&c.out, tok_escape);
    if (bytewise) {
      for (uint32_t i = 0; i < len; i++) put_byte(&c.out, bytes[i]);
    } else {
      put_bytes(&c.out, bytes, len);
    }
  }
  c.chunks_coded++;
  c.plain_bytes += len;
  // found_pos moves on every hit, used or not; the decoder sees only the
  // hits that became tokens, and the two agree again at the next token.
  next_src = continuation(c.enc.index.found_pos, len);
  c.stream_pos = pos_advance(c.stream_pos, len);
}

}  // namespace longdup
