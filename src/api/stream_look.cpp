#include "api/stream_look.h"

#include "api/result.h"
#include "coder/ring.h"
#include "foreign/foreign.h"

namespace longdup {

namespace {

result refused(uint32_t failure) {
  result r;
  fail(r, status::corrupt, "input", failure_text(failure));
  return r;
}

// The header, as decoder_start judges it.
result look_at_header(const uint8_t* p, std::size_t n, stream_header& h) {
  if (n < header_size) return refused(fail_short_header);
  h = header_read(p);
  if (!header_ok(h)) return refused(uint32_t{fail_not_stream} + foreign_format(p, n));
  return {};
}

}  // namespace

// In the order a decode job meets them: the host's look at a gzip member or
// zip archive (vet_first_block) and at a checked stream's magic
// (take_magic), then the header (decoder_start). Behind the magic nothing
// is taken for a gzip member or zip archive: the magic says what it is.
result look_at_stream(const uint8_t* p, std::size_t n, stream_header& h, bool& checked) {
  checked = false;
  if (!starts_checked(p, n, true)) return look_at_plain(p, n, h);
  // Fewer than a header behind the magic are the whole stream, and a
  // decode finds no end record in them.
  if (n < checked_magic_size + header_size) {
    result r;
    fail(r, status::corrupt, "input", "truncated: no end record");
    return r;
  }
  checked = true;
  return look_at_header(p + checked_magic_size, n - checked_magic_size, h);
}

result look_at_plain(const uint8_t* p, std::size_t n, stream_header& h) {
  if (foreign_kind k = foreign_member(p, n); k != foreign_none) return refused(uint32_t{fail_not_stream} + k);
  return look_at_header(p, n, h);
}

uint64_t history_bytes(uint32_t window, bool into_file) {
  return ring_front(window) + ring_largest(window, into_file) + starts_slot_count(window);
}

}  // namespace longdup
