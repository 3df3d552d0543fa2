// The coder body with the literal encoder and decoder: the reference that
// the fast forms are checked against, byte for byte and failure for
// failure. It lives with the tests; the library ships the fast forms only.
#pragma once

#include <new>

#include "coder/coder.h"
#include "coder/ring.h"
#include "coder/run.h"
#include "decoder_literal.h"
#include "encoder_literal.h"
#include "memory/page_alloc.h"

namespace longdup::test {

// The literal decoder wraps at the window, so its ring is whole from the
// start: in the block it has when that is large enough, else in one of the
// window's size, address space until written (the fast decoder's doublings
// would move the block a dozen times for a window of GiBs).
inline bool whole_ring(coder& c) {
  const uint64_t front = ring_front(c.cfg.window_bytes);
  if (page_block_bytes(c.dec.len_slots) < front + c.cfg.window_bytes) {
    void* block;
    try {
      block = page_alloc_zeroed(front + c.cfg.window_bytes);
    } catch (const std::bad_alloc&) {
      c.failure = fail_no_memory;
      return false;
    }
    ring_release(c);
    c.dec.len_slots = static_cast<uint64_t*>(block);
    c.dec.ring = static_cast<uint8_t*>(block) + front;
  }
  c.dec.ring_capacity = c.cfg.window_bytes;
  return true;
}

// A body of its own, on the same coder record: no members are added, so a
// job's coder runs it as it runs its own.
struct literal_coder : coder {
  void run_literal() {
    coder& c = *this;
    bool ready = coder_begin(c);
    if (ready && c.decoding) ready = whole_ring(c);
    if (ready) {
      // The chunker is the literal forms' own: on the body's stack, saved
      // with it at every yield.
      chunker ck;
      chunker_reset(ck, c.cfg.avglen);
      if (c.decoding) decode_loop_literal(c, ck);
      else encode_loop_literal(c, ck);
    }
    coder_end(c);
  }
};
static_assert(sizeof(literal_coder) == sizeof(coder));

inline coro_body literal_body() { return static_cast<coro_body>(&literal_coder::run_literal); }

}  // namespace longdup::test
