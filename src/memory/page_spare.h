// A page block kept for the thread's next job of the same kind: a caller
// that runs many short jobs in a row (a test, a fuzz target) then maps it
// and faults its pages in once, not once a job. Poisoned under
// AddressSanitizer while kept, as far as its last user wrote it, so that a
// read through a stale pointer is still caught.
#pragma once

#include <cstdint>

namespace longdup {

struct page_spare {
  void* block = nullptr;
  uint64_t bytes = 0;     // usable (page_block_bytes)
  uint64_t poisoned = 0;  // from the block's start
  ~page_spare();
};

// The kept block when it has at least `bytes`, its first `clear` bytes
// zeroed; else a fresh zeroed block from page_alloc_zeroed. Throws
// std::bad_alloc.
void* spare_take(page_spare& s, uint64_t bytes, uint64_t clear);

// Keeps block b (null is ignored) in place of what s held when it has at
// most `most` usable bytes, else frees it; its user wrote its first `used`
// bytes.
void spare_keep(page_spare& s, void* b, uint64_t used, uint64_t most);

}  // namespace longdup
