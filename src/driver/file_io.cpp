#include "driver/file_io.h"

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "driver/messages.h"
#include "io/read_ahead.h"
#include "io/write_behind.h"
#include "memory/fd_io.h"

namespace longdup {

namespace {

// A header that an encoder could have written is decoded, whatever the
// bytes look like; but a user who feeds a tar archive or a text to the
// decoder has most likely made a mistake, and is told so. A gzip member or
// a zip archive the library tells apart itself: it refuses a real one, and
// a stream that only starts with their magic is a longdup stream.
void sniff_first_block(file_io* f, const uint8_t* p, std::size_t n) {
  if (n == 0) return;
  f->sniff = false;
  stream_info s;
  if (!peek_stream(p, n, s) || s.checked) return;  // the decoder refuses it itself, or its magic says what it is
  const file_kind k = starts_like(p, n);
  if (k == file_kind::none || k == file_kind::gzip || k == file_kind::zip) return;
  const std::string warning =
      std::string("warning: it starts like ") + file_kind_name(k) + "; decoding it as a longdup stream";
  fail_line(shown(f->name).c_str(), warning.c_str());
}

void count_read(file_io* f, const uint8_t* p, std::size_t n) {
  if (f->sniff) sniff_first_block(f, p, n);
  f->read += n;
  if (!f->pg->on) return;
  f->pg->in += n;
  draw(*f->pg);
}

}  // namespace

std::ptrdiff_t file_read(void* ctx, uint8_t* buf, std::size_t n) {
  auto* f = static_cast<file_io*>(ctx);
  std::size_t got = 0;
  if (f->ahead_at < f->ahead.size()) {
    got = std::min(n, f->ahead.size() - f->ahead_at);
    std::memcpy(buf, f->ahead.data() + f->ahead_at, got);
    f->ahead_at += got;
  }
  // A pipe hands over what it has; fill the block so that blocks are whole.
  const long r = read_full(f->fd, buf + got, n - got);
  if (r < 0) {
    f->err = errno;
    return -1;
  }
  got += static_cast<std::size_t>(r);
  count_read(f, buf, got);
  return static_cast<std::ptrdiff_t>(got);
}

std::ptrdiff_t file_borrow(void* ctx, const uint8_t** data, std::size_t n) {
  auto* f = static_cast<file_io*>(ctx);
  std::ptrdiff_t got = ra_borrow(*f->ra, data, n);
  if (got < 0) {
    f->err = ra_error(*f->ra);
    return -1;
  }
  count_read(f, *data, static_cast<std::size_t>(got));
  return got;
}

bool file_write(void* ctx, const uint8_t* buf, std::size_t n) {
  auto* f = static_cast<file_io*>(ctx);
  f->pg->out += n;
  f->written += n;
  if (f->wb) {
    if (wb_write(*f->wb, buf, n)) return true;
    f->err = wb_error(*f->wb);
    return false;
  }
  f->err = wb_put(f->fd, f->own_file, f->written - n, buf, n);
  return f->err == 0;
}

bool discard_write(void* ctx, const uint8_t*, std::size_t n) {
  auto* f = static_cast<file_io*>(ctx);
  f->pg->out += n;
  f->written += n;
  return true;
}

uint8_t* file_buffer(void* ctx, std::size_t n) {
  auto* f = static_cast<file_io*>(ctx);
  return f->wb ? wb_buffer(*f->wb, n) : nullptr;
}

}  // namespace longdup
