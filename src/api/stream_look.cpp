#include "api/stream_look.h"

#include "api/resume_loop.h"
#include "coder/foreign.h"
#include "coder/ring.h"

namespace longdup {

// In the order a decode job meets them: the host's look at a gzip member or
// zip archive (vet_first_block) and at a checked stream's magic
// (take_magic), then the header (decoder_start).
result look_at_stream(const uint8_t* p, std::size_t n, stream_header& h, bool& checked) {
  result r;
  checked = false;
  if (foreign_kind k = foreign_member(p, n); k != foreign_none) {
    fail(r, status::corrupt, "input", failure_text(uint32_t{fail_not_stream} + k));
    return r;
  }
  if (starts_checked(p, n, true)) {
    if (n < checked_magic_size) {
      fail(r, status::corrupt, "input", "truncated: no end record");
      return r;
    }
    checked = true;
    p += checked_magic_size;
    n -= checked_magic_size;
  }
  return look_at_plain(p, n, h);
}

result look_at_plain(const uint8_t* p, std::size_t n, stream_header& h) {
  result r;
  if (foreign_kind k = foreign_member(p, n); k != foreign_none) {
    fail(r, status::corrupt, "input", failure_text(uint32_t{fail_not_stream} + k));
    return r;
  }
  if (n < header_size) {
    fail(r, status::corrupt, "input", failure_text(fail_short_header));
    return r;
  }
  h = header_read(p);
  if (!header_ok(h)) fail(r, status::corrupt, "input", failure_text(uint32_t{fail_not_stream} + foreign_format(p, n)));
  return r;
}

uint64_t history_bytes(uint32_t window, bool into_file) {
  const uint32_t ring = into_file && window > file_ring_largest ? file_ring_largest : window;
  return ring_front(window) + ring;
}

}  // namespace longdup
