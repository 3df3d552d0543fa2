#include "coder/coder.h"

#include <cstring>

#include "coder/decoder.h"
#include "coder/decoder_literal.h"
#include "coder/encoder.h"
#include "coder/encoder_literal.h"
#include "coder/foreign.h"
#include "coder/format.h"
#include "coro/stream_io.h"
#include "memory/page_alloc.h"

namespace longdup {

void prepare_encode(coder& c, uint32_t avglen, uint32_t tblbytes, uint32_t winbytes) {
  c.decode = 0;
  c.avglen = avglen;
  c.ix.sweep_pos = 0;
  c.ix.evict_cnt = 0;
  c.ix.cfg_decwinsize = winbytes;
  c.ix.cfg_tblbytes = tblbytes;
  c.ix.cfg_tblsize = index_slots(tblbytes);
}

void prepare_decode(coder& c) {
  c.decode = 1;
  c.avglen = 0;
  c.ix.cfg_tblbytes = 0;
  c.ix.cfg_decwinsize = 0;
  c.hist = nullptr;
  c.hist_pos = 0;
  c.hist_size = 0;
}

std::string failure_text(uint32_t failure) {
  if (failure >= fail_not_stream && failure < uint32_t{fail_not_stream} + foreign_kinds) {
    auto kind = static_cast<foreign_kind>(failure - fail_not_stream);
    if (kind == foreign_none) return "not a longdup stream: its header holds a window or chunk length that no encoder writes";
    return std::string("not a longdup stream: it starts like ") + foreign_name(kind);
  }
  switch (failure) {
    case fail_short_header: return "corrupt stream: header shorter than 4 bytes";
    case fail_cut_token: return "corrupt stream: token cut short by the end of the stream";
    case fail_bad_distance: return "corrupt stream: token points outside the decoded history";
    case fail_no_memory: return "out of memory for the history ring";
    default: return "no failure";
  }
}

// What a refused input starts like, from the header bytes and, when they
// came from the current input block, the rest of that block.
foreign_kind refused_kind(const coder& c, const uint8_t head[header_size]) {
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
  c.avglen = h.avglen;
  if (c.hist && c.ix.cfg_decwinsize == h.window) {
    // The block is kept, but its chunk lengths belong to the earlier stream.
    // Its ring bytes are never read: no distance reaches back before this
    // stream's first byte.
    std::memset(len_cache_slots(c), 0, len_cache_bytes(h.window));
  } else {
    ring_release(c);
    c.ix.cfg_decwinsize = h.window;
  }
  c.hist_pos = 0;
  if (!c.hist || (c.literal && c.hist_size < h.window)) return ring_grow(c);
  return true;
}

void coder::coder_run() {
  coder& c = *this;
  c.failure = fail_none;
  if (!c.decode) {
    if (!c.ix.htbl) {
      for (;;) coro_yield(this, yield_no_table);
    }
    uint8_t head[header_size];
    header_write(head, c.avglen, c.ix.cfg_decwinsize);
    for (uint8_t h : head) put_byte(&c.out, h);
  } else if (!decoder_start(c)) {
    for (;;) coro_yield(this, yield_failed);
  }
  chunker_reset(c.ck, c.avglen);
  c.x = 0;
  c.sum = 0;
  c.stream_pos = 0;
  if (c.decode && c.literal) decode_loop_literal(c);
  else if (c.decode) decode_loop(c);
  else if (c.literal) encode_loop_literal(c);
  else encode_loop(c);
  // The final yield is never continued; a failed run stays failed however
  // often it is resumed.
  if (c.failure) {
    for (;;) coro_yield(this, yield_failed);
  }
  coro_yield(this, yield_done);
}

}  // namespace longdup
