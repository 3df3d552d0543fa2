// The coder body with the literal encoder and decoder: the reference that
// the fast forms are checked against, byte for byte and failure for
// failure. It lives with the tests; the library ships the fast forms only.
#pragma once

#include "coder/coder.h"
#include "coder/ring.h"
#include "coder/run.h"
#include "decoder_literal.h"
#include "encoder_literal.h"

namespace longdup::test {

// A body of its own, on the same coder record: no members are added, so a
// job's coder runs it as it runs its own.
struct literal_coder : coder {
  void run_literal() {
    coder& c = *this;
    // The literal decoder wraps at the window, so its ring is whole from
    // the start.
    bool ready = coder_begin(c);
    while (ready && c.decoding && c.dec.ring_capacity < c.cfg.window) ready = ring_grow(c);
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
