#include "coder/ring.h"

#include <unistd.h>

#include <cerrno>
#include <new>

namespace longdup {

uint32_t ring_next_capacity(const coder& c) {
  const uint32_t largest = ring_largest(c);
  uint64_t next = c.hist ? uint64_t{c.hist_size} * 2 : ring_first_capacity;
  return next < largest ? static_cast<uint32_t>(next) : largest;
}

uint64_t ring_request_bytes(const coder& c) {
  return ring_front(c.ix.window) + ring_next_capacity(c);
}

bool ring_grow(coder& c) {
  const uint64_t front = ring_front(c.ix.window);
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
  c.len_slots = static_cast<uint64_t*>(block);
  c.hist = static_cast<uint8_t*>(block) + front;
  c.hist_size = capacity;
  return true;
}

void ring_release(coder& c) {
  // A write in flight reads the ring.
  flush_forget(c.out_map.flush);
  fw_close(c.out_map);
  page_free(c.len_slots);
  c.len_slots = nullptr;
  c.hist = nullptr;
  c.hist_size = 0;
  c.hist_pos = 0;
}

namespace {

// The window maps the file in steps well ahead of what is written: a
// mapping costs nothing until it is read.
constexpr uint64_t file_map_step = 256u << 20;

bool output_failed(coder& c, int err) {
  c.failure = fail_output + static_cast<uint32_t>(err);
  return false;
}

}  // namespace

bool file_history_start(coder& c) {
  const uint32_t window = c.ix.window;
  // A window back, a step not yet dropped, a step ahead, and a margin.
  if (!fw_open(c.out_map, c.out_map.fd, window + 3 * file_map_step) || fw_extend(c.out_map, file_map_step) != 0) {
    fw_close(c.out_map);
    c.out_map.fd = -1;
  }
  return ring_grow(c);
}

bool file_history_write(coder& c) {
  file_window& w = c.out_map;
  while (w.written < c.plain_bytes) {
    // The ring's index of the first byte not yet handed on.
    uint64_t back = c.plain_bytes - w.written;
    uint32_t r = static_cast<uint32_t>((c.hist_pos + c.hist_size - back) % c.hist_size);
    std::size_t n = static_cast<std::size_t>(back < c.hist_size - r ? back : c.hist_size - r);
    flush_queue(w.flush, w.fd, c.hist + r, n, w.written, w.copy_to);
    w.written += n;
  }
  const uint64_t half = c.hist_size / 2;
  if (int e = flush_wait(w.flush, c.plain_bytes > half ? c.plain_bytes - half : 0)) return output_failed(c, e);
  const uint32_t window = c.ix.window;
  if (w.written > window && w.written - window - w.origin >= file_map_step) fw_drop_before(w, w.written - window);
  if (w.written > w.origin + w.len) {
    if (int e = fw_extend(w, file_map_step)) return output_failed(c, e);
  }
  return true;
}

bool file_history_settle(coder& c) {
  if (!file_history_write(c)) return false;
  if (int e = flush_wait(c.out_map.flush, c.out_map.written)) return output_failed(c, e);
  return true;
}

}  // namespace longdup
