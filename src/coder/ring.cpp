#include "coder/ring.h"

#include <new>

namespace longdup {

uint32_t ring_next_capacity(const coder& c) {
  const uint32_t window = c.ix.cfg_decwinsize;
  uint64_t next = c.hist ? uint64_t{c.hist_size} * 2 : ring_first_capacity;
  return next < window ? static_cast<uint32_t>(next) : window;
}

uint64_t ring_request_bytes(const coder& c) {
  return ring_front(c.ix.cfg_decwinsize) + ring_next_capacity(c);
}

bool ring_grow(coder& c) {
  const uint64_t front = ring_front(c.ix.cfg_decwinsize);
  const uint32_t capacity = ring_next_capacity(c);
  void* block = nullptr;
  if (c.hist) {
    block = page_grow(c.hist - front, front + capacity);
  } else {
    // Caught here, inside the body: no exception may unwind across the
    // coroutine switch. Zeroed memory, committed as it is written: the
    // length cache reads as empty without a clearing pass.
    try {
      block = page_alloc_zeroed(front + capacity);
    } catch (const std::bad_alloc&) {
    }
  }
  if (!block) {
    c.failure = fail_no_memory;
    return false;
  }
  c.hist = static_cast<uint8_t*>(block) + front;
  c.hist_size = capacity;
  return true;
}

void ring_release(coder& c) {
  if (!c.hist) return;
  page_free(c.hist - ring_front(c.ix.cfg_decwinsize));
  c.hist = nullptr;
  c.hist_size = 0;
  c.hist_pos = 0;
}

}  // namespace longdup
