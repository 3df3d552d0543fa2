#include "coder/ring.h"

#include <sanitizer/asan_interface.h>

#include <new>

#include "coder/file_history.h"

namespace longdup {

namespace {

// A released block small enough to keep, for the thread's next decode: a
// caller that runs many short decodes in a row (a test, a fuzz target)
// then maps it and faults its pages in once, not once a decode, and a
// ring that grows within it does not move. Taken
// again, its chunk lengths are cleared; its ring bytes need not be, since
// no distance reaches back before a stream's first byte. Poisoned while
// kept, as far as the last decode used it, so that a read through a stale
// pointer is still caught.
struct spare_block {
  void* block = nullptr;
  uint64_t bytes = 0;
  uint64_t poisoned = 0;
  ~spare_block() {
    ASAN_UNPOISON_MEMORY_REGION(block, poisoned);
    page_free(block);
  }
};
inline constexpr uint64_t spare_block_most = 16u << 20;
thread_local spare_block spare;

// A block of at least `bytes`, its first `front` bytes zero: the spare
// when it is large enough, else a fresh one. Throws std::bad_alloc.
void* block_memory(uint64_t bytes, uint64_t front) {
  if (!spare.block || spare.bytes < bytes) return page_alloc_zeroed(bytes);
  void* b = spare.block;
  spare.block = nullptr;
  ASAN_UNPOISON_MEMORY_REGION(b, spare.poisoned);
  std::memset(b, 0, front);
  return b;
}

// Frees block b, or keeps it when small enough; its first `used` bytes
// are those the decode wrote.
void block_memory_free(void* b, uint64_t used) {
  const uint64_t bytes = b ? page_block_bytes(b) : 0;
  if (!b || bytes > spare_block_most) {
    page_free(b);
    return;
  }
  ASAN_UNPOISON_MEMORY_REGION(spare.block, spare.poisoned);
  page_free(spare.block);
  spare.block = b;
  spare.bytes = bytes;
  spare.poisoned = used < bytes ? used : bytes;
  ASAN_POISON_MEMORY_REGION(b, spare.poisoned);
}

}  // namespace

uint32_t ring_next_capacity(const coder& c) {
  const uint32_t largest = ring_largest(c);
  uint64_t next = c.dec.ring ? uint64_t{c.dec.ring_capacity} * 2 : ring_first_capacity;
  return next < largest ? static_cast<uint32_t>(next) : largest;
}

uint64_t ring_request_bytes(const coder& c) {
  return ring_front(c.cfg.window) + ring_next_capacity(c);
}

bool ring_grow(coder& c) {
  const uint64_t front = ring_front(c.cfg.window);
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
      block = block_memory(front + capacity, front);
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
  return true;
}

void ring_release(coder& c) {
  file_history_close(c);
  const uint64_t ring_used = c.plain_bytes < c.dec.ring_capacity ? c.plain_bytes : c.dec.ring_capacity;
  block_memory_free(c.dec.len_slots, ring_front(c.cfg.window) + ring_used);
  c.dec.len_slots = nullptr;
  c.dec.ring = nullptr;
  c.dec.ring_capacity = 0;
  c.dec.ring_pos = 0;
}

}  // namespace longdup
