#include "coder/ring.h"

#include <new>

#include "coder/file_history.h"
#include "memory/page_spare.h"

namespace longdup {

namespace {

// A decode's released block of up to 16 MiB (the ring of a window up to
// 8 MiB) is kept for the thread's next one, and a ring that grows within
// it does not move. Taken again, its chunk lengths are cleared; its ring
// bytes need not be, since no distance reaches back before a stream's
// first byte.
inline constexpr uint64_t spare_block_most = 16u << 20;
thread_local page_spare spare;

// The map of chunk starts begins at 64 Ki slots, 4 MiB of output, and
// doubles.
inline constexpr uint64_t starts_first_count = 64u << 10;

}  // namespace

bool starts_ready(coder& c) {
  if (c.dec.starts) return true;
  const uint64_t most = starts_slot_count(c.cfg.window_bytes);
  const uint64_t n = most < starts_first_count ? most : starts_first_count;
  // Caught here, inside the body, as the ring's.
  try {
    c.dec.starts = static_cast<uint8_t*>(page_alloc_zeroed(n));
  } catch (const std::bad_alloc&) {
    return false;
  }
  c.dec.starts_count = n;
  return true;
}

uint32_t ring_next_capacity(const coder& c) {
  const uint32_t largest = ring_largest(c);
  uint64_t next = c.dec.ring ? uint64_t{c.dec.ring_capacity} * 2 : ring_first_capacity;
  return next < largest ? static_cast<uint32_t>(next) : largest;
}

uint64_t ring_request_bytes(const coder& c) {
  return ring_front(c.cfg.window_bytes) + ring_next_capacity(c);
}

bool ring_grow(coder& c) {
  const uint64_t front = ring_front(c.cfg.window_bytes);
  const uint32_t capacity = ring_next_capacity(c);
  void* block = nullptr;
  if (c.dec.ring) {
    block = page_grow(c.dec.ring - front, front + capacity);
  } else {
    // Caught here, inside the body: no exception may unwind across the
    // coroutine switch. Fresh memory is zeroed and committed as it is
    // written, so the length cache reads as empty without a clearing pass;
    // a kept block has its cache cleared.
    try {
      block = spare_take(spare, front + capacity, front);
    } catch (const std::bad_alloc&) {
    }
  }
  if (!block) {
    c.failure = fail_no_memory;
    return false;
  }
  c.dec.len_slots = static_cast<uint64_t*>(block);
  c.dec.ring = static_cast<uint8_t*>(block) + front;
  c.dec.ring_capacity = capacity;
  if (!starts_ready(c)) {
    c.failure = fail_no_memory;
    return false;
  }
  return true;
}

void starts_refill(coder& c, chunk_starts& m) {
  // Until the map is as long as it gets it never wraps: it grows before
  // the stretch to clear would pass its end.
  if (m.count < m.most && m.at + m.clean + starts_clear_step > m.count) {
    const uint64_t n = m.count * 2 < m.most ? m.count * 2 : m.most;
    if (void* block = page_grow(m.slots, n)) {
      m.slots = c.dec.starts = static_cast<uint8_t*>(block);
      m.count = c.dec.starts_count = n;
    } else {
      m.most = m.count;
    }
  }
  m.clear_ahead();
}

void ring_release(coder& c) {
  file_history_close(c);
  const uint64_t ring_used = c.plain_bytes < c.dec.ring_capacity ? c.plain_bytes : c.dec.ring_capacity;
  spare_keep(spare, c.dec.len_slots, ring_front(c.cfg.window_bytes) + ring_used, spare_block_most);
  c.dec.len_slots = nullptr;
  page_free(c.dec.starts);
  c.dec.starts = nullptr;
  c.dec.starts_count = 0;
  c.dec.ring = nullptr;
  c.dec.ring_capacity = 0;
  c.dec.ring_pos = 0;
}

}  // namespace longdup
