#include "api/resume_loop.h"

#include <cstdio>

#include "coder/ring.h"
#include "coro/stream_io.h"

namespace longdup {

namespace {

uint8_t* next_out_block(host& h) {
  uint8_t* b = h.dst.buffer ? h.dst.buffer(h.dst.ctx, block_size) : nullptr;
  return b ? b : h.out_buf;
}

// The one place where the coder's reason for stopping becomes the status of
// the run.
void coder_failed(const coder& c, result& r) {
  if (c.failure > fail_output) {
    fail(r, status::io, "output", failure_text(c.failure));
    return;
  }
  if (c.failure != fail_no_memory) {
    fail(r, status::corrupt, "input", failure_text(c.failure));
    return;
  }
  char why[160];
  std::snprintf(why, sizeof why,
                ": %llu MiB asked for; it grows up to the stream's window of %u MiB, which a smaller "
                "WINDOW_MIB when encoding lowers",
                mib_of(ring_request_bytes(c)), c.ix.cfg_decwinsize >> 20);
  fail(r, status::memory, "input", failure_text(c.failure) + why);
}

}  // namespace

void fail(result& r, status code, const char* what, std::string problem) {
  r.code = code;
  r.what = what;
  r.problem = std::move(problem);
}

unsigned long long mib_of(uint64_t bytes) { return (bytes + (1u << 20) - 1) >> 20; }

void host_start(host& h) {
  coro_prepare(h.c, h.body);
  stream_attach(&h.c->out, next_out_block(h), block_size);
  h.bytes_in = 0;
}

bool resume_step(host& h, result& r) {
  coder& c = *h.c;
  for (;;) {
    uint32_t code = coro_resume(&c);
    if (code == yield_input) {
      const uint8_t* data = h.in_buf;
      std::ptrdiff_t n = h.src.borrow ? h.src.borrow(h.src.ctx, &data, block_size)
                                      : h.src.read(h.src.ctx, h.in_buf, block_size);
      if (n < 0) {
        fail(r, status::io, "input", "read failed");
        return false;
      }
      if (n == 0) c.co.eof = 1;
      h.bytes_in += static_cast<uint64_t>(n);
      // The coder only reads its input.
      stream_attach(&c.in, const_cast<uint8_t*>(data), static_cast<std::size_t>(n));
      return true;
    }
    r.bytes = c.sum;
    r.chunks = c.x;
    if (code == yield_failed) {
      coder_failed(c, r);
      return false;
    }
    std::size_t pending = static_cast<std::size_t>(c.out.ptr - c.out.begin);
    if (pending && !h.dst.write(h.dst.ctx, c.out.begin, pending)) {
      fail(r, status::io, "output", "write failed");
      return false;
    }
    if (code != yield_output) return false;
    stream_attach(&c.out, next_out_block(h), block_size);
  }
}

}  // namespace longdup
