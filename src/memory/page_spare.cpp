/*
 * Keeps one page block per page_spare for the next job, poisoning the part its last user wrote
 * while it is kept and unpoisoning that part before the block is reused or freed.
 */
#include "memory/page_spare.h"

#include <sanitizer/asan_interface.h>

#include <cstring>

#include "memory/page_alloc.h"

namespace longdup {

page_spare::~page_spare() {
  ASAN_UNPOISON_MEMORY_REGION(block, poisoned);
  page_free(block);
}

void* spare_take(page_spare& s, uint64_t bytes, uint64_t clear) {
  if (!s.block || s.bytes < bytes) return page_alloc_zeroed(bytes);
  void* b = s.block;
  s.block = nullptr;
  ASAN_UNPOISON_MEMORY_REGION(b, s.poisoned);
  std::memset(b, 0, clear);
  return b;
}

void spare_keep(page_spare& s, void* b, uint64_t used, uint64_t most) {
  if (!b) return;
  const uint64_t bytes = page_block_bytes(b);
  if (bytes > most) {
    page_free(b);
    return;
  }
  ASAN_UNPOISON_MEMORY_REGION(s.block, s.poisoned);
  page_free(s.block);
  s.block = b;
  s.bytes = bytes;
  // Capped at the usable size, so the poisoned range never runs past the block.
  s.poisoned = used < bytes ? used : bytes;
  ASAN_POISON_MEMORY_REGION(b, s.poisoned);
}

}  // namespace longdup
