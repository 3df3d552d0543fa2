#include "api/resume_loop.h"

#include <cstdio>
#include <cstring>

#include "coder/foreign.h"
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
                mib_of(ring_request_bytes(c)), c.cfg.window >> 20);
  fail(r, status::memory, "input", failure_text(c.failure) + why);
}

// The next up to `want` bytes: in place where the source lends them, else
// read into `buf`. -1 when the read fails.
std::ptrdiff_t next_input(host& h, uint8_t* buf, const uint8_t** data, std::size_t want) {
  *data = buf;
  return h.src.borrow ? h.src.borrow(h.src.ctx, data, want) : h.src.read(h.src.ctx, buf, want);
}

// Brings the n bytes at data up to foreign_member_look, or to the input's
// end (then sets `ended`), by copying them into the job's in_buf and
// reading or borrowing more behind them. False when a read fails.
bool gather_look(host& h, const uint8_t*& data, std::size_t& n, bool& ended) {
  if (data != h.in_buf) std::memcpy(h.in_buf, data, n);
  data = h.in_buf;
  while (n < foreign_member_look) {
    const uint8_t* more;
    std::ptrdiff_t got = next_input(h, h.in_buf + n, &more, foreign_member_look - n);
    if (got < 0) return false;
    if (got == 0) {
      ended = true;
      return true;
    }
    if (more != h.in_buf + n) std::memcpy(h.in_buf + n, more, static_cast<std::size_t>(got));
    n += static_cast<std::size_t>(got);
  }
  return true;
}

// A decode job's first block, n bytes at data. One that starts like a gzip
// member or a zip archive is judged on the stream's first
// foreign_member_look bytes (gathered, so that the verdict depends on the
// stream alone, not on how the source hands it over), and a real one fails
// the run before the coder sees a byte: the decoder would take its first
// four bytes as a header an encoder writes, and turn the rest into
// garbage. False when the run fails here.
bool vet_first_block(host& h, const uint8_t*& data, std::size_t& n, bool& ended, result& r) {
  if (!foreign_member_magic(data, n)) return true;
  if (!ended && n < foreign_member_look && !gather_look(h, data, n, ended)) {
    fail(r, status::io, "input", "read failed");
    return false;
  }
  foreign_kind k = foreign_member(data, n);
  if (k == foreign_none) return true;
  fail(r, status::corrupt, "input", failure_text(uint32_t{fail_not_stream} + k));
  return false;
}

// An encode job's first output block holds the stream's first
// min(length, foreign_member_look) bytes: it is a whole block of 64 KiB,
// or the whole stream. A decoder refuses the stream when they read as a
// gzip member or a zip archive, which happens only with the avglen and
// window that put those formats' magic in the header, and an input whose
// first bytes continue it plausibly; nothing is written then.
bool vet_first_output(const coder& c, std::size_t pending, result& r) {
  foreign_kind k = foreign_member(c.out.begin, pending);
  if (k == foreign_none) return true;
  char why[200];
  std::snprintf(why, sizeof why,
                "%u with a window of %u MiB writes a stream that starts like %s, which decoders refuse; "
                "choose another avglen",
                c.cfg.avglen, c.cfg.window >> 20, k == foreign_gzip ? "a gzip member" : "a zip archive");
  fail(r, status::bad_params, "avglen", why);
  return false;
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
  h.first_in = true;
  h.first_out = true;
}

bool resume_step(host& h, result& r) {
  coder& c = *h.c;
  for (;;) {
    uint32_t code = coro_resume(&c);
    if (code == yield_input) {
      const uint8_t* data;
      std::ptrdiff_t got = next_input(h, h.in_buf, &data, block_size);
      if (got < 0) {
        fail(r, status::io, "input", "read failed");
        return false;
      }
      std::size_t n = static_cast<std::size_t>(got);
      bool ended = n == 0;
      if (c.decoding && h.first_in && !vet_first_block(h, data, n, ended, r)) return false;
      h.first_in = false;
      // An end met while gathering is the coder's end too: the source is
      // not asked again.
      if (ended) c.co.eof = 1;
      h.bytes_in += n;
      // The coder only reads its input.
      stream_attach(&c.in, const_cast<uint8_t*>(data), n);
      return true;
    }
    r.bytes = c.plain_bytes;
    r.chunks = c.chunks_coded;
    if (code == yield_failed) {
      coder_failed(c, r);
      return false;
    }
    std::size_t pending = static_cast<std::size_t>(c.out.ptr - c.out.begin);
    if (pending && !c.decoding && h.first_out && !vet_first_output(c, pending, r)) return false;
    if (pending) h.first_out = false;
    if (pending && !h.dst.write(h.dst.ctx, c.out.begin, pending)) {
      fail(r, status::io, "output", "write failed");
      return false;
    }
    if (code != yield_output) return false;
    stream_attach(&c.out, next_out_block(h), block_size);
  }
}

}  // namespace longdup
