#include "coder/file_history.h"

#include "memory/file_flush.h"

namespace longdup {

namespace {

// A failed copy on to the output is the output's; the file's own write,
// or its mapping, is the file's, which is the output's only when it holds
// the output.
bool output_failed(coder& c, int err) {
  if (err >= flush_copy_failed) c.failure = fail_output + static_cast<uint32_t>(err - flush_copy_failed);
  else c.failure = (c.dec.history_only ? fail_history_file : fail_output) + static_cast<uint32_t>(err);
  return false;
}

void see_output(void* hash, const uint8_t* p, std::size_t n) { hash_add(*static_cast<content_hash*>(hash), p, n); }

}  // namespace

bool file_history_start(coder& c) {
  const uint32_t window = c.cfg.window_bytes;
  file_view& w = c.dec.out_file;
  if (!fv_open(w, w.fd, file_history_span(window)) || fv_extend(w, file_map_step) != 0) {
    fv_close(w);
    w.fd = -1;
  } else if (c.dec.out_hash) {
    // What goes into the file is the output: its checksum is taken as it
    // is written.
    w.flush.see = see_output;
    w.flush.see_ctx = c.dec.out_hash;
  }
  return ring_grow(c);
}

bool file_history_write(coder& c) {
  file_view& w = c.dec.out_file;
  while (w.written < c.plain_bytes) {
    // The ring's index of the first byte not yet handed on.
    uint64_t back = c.plain_bytes - w.written;
    uint32_t r = static_cast<uint32_t>((c.dec.ring_pos + c.dec.ring_capacity - back) % c.dec.ring_capacity);
    std::size_t n = static_cast<std::size_t>(back < c.dec.ring_capacity - r ? back : c.dec.ring_capacity - r);
    flush_queue(w.flush, w.fd, c.dec.ring + r, n, w.written, w.copy_to);
    w.written += n;
  }
  const uint64_t half = c.dec.ring_capacity / 2;
  if (int e = flush_wait(w.flush, c.plain_bytes > half ? c.plain_bytes - half : 0)) return output_failed(c, e);
  const uint32_t window = c.cfg.window_bytes;
  if (w.written > window && w.written - window - w.origin >= file_map_step) fv_drop_before(w, w.written - window);
  if (w.written > w.origin + w.len) {
    if (int e = fv_extend(w, file_map_step)) return output_failed(c, e);
  }
  return true;
}

bool file_history_settle(coder& c) {
  if (!file_history_write(c)) return false;
  if (int e = flush_wait(c.dec.out_file.flush, c.dec.out_file.written)) return output_failed(c, e);
  return true;
}

void file_history_close(coder& c) {
  // A write in flight reads the ring.
  flush_forget(c.dec.out_file.flush);
  fv_close(c.dec.out_file);
}

}  // namespace longdup
