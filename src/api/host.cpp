#include "api/host.h"

#include <cstdio>
#include <cstring>

#include "api/ahead.h"
#include "api/marks_ahead.h"
#include "api/result.h"
#include "coder/ring.h"
#include "coro/stream_io.h"
#include "foreign/foreign.h"

namespace longdup {

std::ptrdiff_t source_into(const source& src, uint8_t* buf, std::size_t want) {
  if (!src.borrow) return src.read(src.ctx, buf, want);
  const uint8_t* data = buf;
  const std::ptrdiff_t got = src.borrow(src.ctx, &data, want);
  if (got > 0 && data != buf) std::memcpy(buf, data, static_cast<std::size_t>(got));
  return got;
}

namespace {

uint8_t* next_out_block(host& h) {
  uint8_t* b = h.dst.buffer ? h.dst.buffer(h.dst.ctx, block_size) : nullptr;
  return b ? b : h.out_buf;
}

// The one place where the coder's reason for stopping becomes the status of
// the run.
void coder_failed(const coder& c, result& r) {
  if (c.failure >= fail_history_file) {
    fail(r, status::io, "history file", failure_text(c.failure));
    return;
  }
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
                mib_of(ring_request_bytes(c)), window_mib_of(c.cfg.window_bytes));
  fail(r, status::memory, "history", failure_text(c.failure) + why);
}

// The next up to `want` bytes: in place where the source lends them, else
// read into `buf`. -1 when the read fails. A decode's helper reads the
// source ahead of the decoder, and lends the rest of a segment at once
// when `want` allows.
std::ptrdiff_t next_input(host& h, uint8_t* buf, const uint8_t** data, std::size_t want) {
  *data = buf;
  if (h.marks) return marks_lend(*h.marks, h, data, want);
  return h.src.borrow ? h.src.borrow(h.src.ctx, data, want) : h.src.read(h.src.ctx, buf, want);
}

// A decode on more threads starts its helpers once the coder has read the
// header, which sets the boundary test; the first block is the coder's
// alone. Only over a source that lends: one that only reads may be a pipe
// whose writer waits for output, which a read ahead, blocked on bytes not
// yet written, would hold back while the bytes read could give it (the
// command line lends only regular files). Where no helper can be had, the
// coder reads the source alone.
void start_marks(host& h) {
  const coder& c = *h.c;
  if (h.ahead_tried || h.threads < marks_least_threads || !c.decoding || h.first_in || !c.cfg.threshold || !h.src.borrow) return;
  h.ahead_tried = true;
  h.marks = marks_start(h.ahead_bytes ? h.ahead_bytes : marks_segment_most, c.cfg.threshold,
                       marks_helpers(h.threads), h.marks_wait);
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
bool vet_first_output(const host& h, std::size_t pending, result& r) {
  const coder& c = *h.c;
  // A checked stream's plain stream starts behind its magic.
  const std::size_t skip = h.frame.checked ? checked_magic_size : 0;
  foreign_kind k = foreign_member(c.out.begin + skip, pending - skip);
  if (k == foreign_none) return true;
  char why[200];
  std::snprintf(why, sizeof why,
                "%u with a window of %u MiB writes a stream that starts like %s, which decoders refuse; "
                "choose another avglen",
                c.cfg.avglen, window_mib_of(c.cfg.window_bytes), k == foreign_gzip ? "a gzip member" : "a zip archive");
  fail(r, status::bad_params, "avglen", why);
  return false;
}

// A decode's first block, past any gzip or zip check: a checked stream's
// magic is taken off, and the block gathered up to the magic's length
// first when it ends inside it. False when the run fails here.
bool take_magic(host& h, const uint8_t*& data, std::size_t& n, bool& ended, result& r) {
  if (!starts_checked(data, n, true)) return true;
  if (n < checked_magic_size && !ended && !gather_look(h, data, n, ended)) {
    fail(r, status::io, "input", "read failed");
    return false;
  }
  if (!starts_checked(data, n)) {
    if (ended && n < checked_magic_size) {
      fail(r, status::corrupt, "input", "truncated: no end record");
      return false;
    }
    return true;
  }
  data += checked_magic_size;
  n -= checked_magic_size;
  h.frame.checked = true;
  hash_start(h.frame.hash);
  h.c->dec.out_hash = &h.frame.hash;
  return true;
}

// Splits a checked stream's next n bytes into what the coder may read now
// (the bytes kept back so far that no longer end the stream, then the
// block's start) and its last end_record_size bytes so far, kept back.
void keep_back(frame_state& f, const uint8_t* data, std::size_t n) {
  const std::size_t total = f.tail_len + n;
  const std::size_t feed = total > end_record_size ? total - end_record_size : 0;
  const std::size_t from_tail = feed < f.tail_len ? feed : f.tail_len;
  const std::size_t from_data = feed - from_tail;
  std::memcpy(f.front, f.tail, from_tail);
  f.front_len = from_tail;
  f.held = data;
  f.held_len = from_data;
  uint8_t keep[end_record_size];
  const std::size_t k = f.tail_len - from_tail;
  std::memcpy(keep, f.tail + from_tail, k);
  std::memcpy(keep + k, data + from_data, n - from_data);
  f.tail_len = k + n - from_data;
  std::memcpy(f.tail, keep, f.tail_len);
}

// The next piece of a checked stream that keep_back set aside for the
// coder, attached to its input; false when none is left.
bool attach_kept(host& h) {
  frame_state& f = h.frame;
  if (f.front_len) {
    stream_attach(&h.c->in, f.front, f.front_len);
    f.front_len = 0;
    return true;
  }
  if (f.held_len) {
    stream_attach(&h.c->in, const_cast<uint8_t*>(f.held), f.held_len);
    f.held_len = 0;
    return true;
  }
  return false;
}

// A checked stream's end: its last bytes must be an end record whose size
// and checksum are those of the plain bytes restored.
bool end_record_matches(const host& h, result& r) {
  end_record e;
  if (h.frame.tail_len < end_record_size || !end_record_read(h.frame.tail, e)) {
    fail(r, status::corrupt, "input", "truncated: no end record");
    return false;
  }
  uint8_t head[header_size];
  header_write(head, h.c->cfg.avglen, h.c->cfg.window_bytes);
  if (std::memcmp(head, e.header, header_size) != 0) {
    fail(r, status::corrupt, "input", "damaged: the header differs from its copy in the end record");
    return false;
  }
  if (e.plain_bytes != h.c->plain_bytes) {
    char why[160];
    std::snprintf(why, sizeof why, "damaged: size mismatch: its end record says %llu bytes, it restored %llu",
                  static_cast<unsigned long long>(e.plain_bytes),
                  static_cast<unsigned long long>(h.c->plain_bytes));
    fail(r, status::corrupt, "input", why);
    return false;
  }
  if (e.checksum != hash_value(h.frame.hash)) {
    fail(r, status::corrupt, "input", "damaged: checksum mismatch");
    return false;
  }
  return true;
}

// An encode's end record, behind the last output byte: in the last block
// when it fits, else in a block of its own.
bool write_end_record(host& h, std::size_t& pending, result& r) {
  coder& c = *h.c;
  uint8_t rec[end_record_size];
  end_record e = {c.plain_bytes, hash_value(h.frame.hash), {}};
  header_write(e.header, c.cfg.avglen, c.cfg.window_bytes);
  end_record_write(rec, e);
  if (block_size - pending < end_record_size) {
    if (!h.dst.write(h.dst.ctx, c.out.begin, pending)) {
      fail(r, status::io, "output", "write failed");
      return false;
    }
    stream_attach(&c.out, next_out_block(h), block_size);
    pending = 0;
  }
  std::memcpy(c.out.begin + pending, rec, end_record_size);
  pending += end_record_size;
  return true;
}

}  // namespace

void host_start(host& h) {
  coro_prepare(h.c, h.body);
  stream_attach(&h.c->out, next_out_block(h), block_size);
  h.bytes_in = 0;
  h.first_in = true;
  h.first_out = true;
  if (!h.c->decoding && h.frame.checked) {
    hash_start(h.frame.hash);
    std::memcpy(h.c->out.ptr, checked_magic, checked_magic_size);
    h.c->out.ptr += checked_magic_size;
  }
}

void host_stop(host& h) {
  ahead_stop(h.ah);
  h.ah = nullptr;
  marks_stop(h.marks);
  h.marks = nullptr;
}

namespace {

// What serving the coder's request for input came to.
enum input_outcome { input_served,
                     input_failed,
                     input_again };

// Serves the coder's request for input: a block of the source's, or its
// end, or what a checked stream's frame keeps back. input_again when the
// block went into what is kept back and the coder is to be resumed anew.
input_outcome serve_input(host& h, result& r) {
  coder& c = *h.c;
  if (h.frame.checked && c.decoding) {
    if (attach_kept(h)) return input_served;
    if (h.frame.source_ended) {
      c.co.eof = 1;
      stream_attach(&c.in, h.in_buf, 0);
      return input_served;
    }
  }
  start_marks(h);
  const uint8_t* data;
  // Only a block lent in place can be larger than in_buf.
  std::ptrdiff_t got = next_input(h, h.in_buf, &data, h.marks ? marks_segment_most : block_size);
  if (got < 0) {
    fail(r, status::io, "input", "read failed");
    return input_failed;
  }
  std::size_t n = static_cast<std::size_t>(got);
  bool ended = n == 0;
  if (c.decoding && h.first_in &&
      (!vet_first_block(h, data, n, ended, r) || !take_magic(h, data, n, ended, r)))
    return input_failed;
  h.first_in = false;
  h.bytes_in += n;
  if (h.frame.checked && !c.decoding) hash_add(h.frame.hash, data, n);
  // An end met while gathering is the coder's end too: the source is
  // not asked again. A whole checked stream gathered past its magic
  // (shorter than foreign_member_look) ends with bytes in this block:
  // they are kept back as from any source, and the coder learns the end
  // once it has read them, so that where it fails, and what the end
  // record then says, do not depend on how the source hands them over.
  const bool checked_decode = h.frame.checked && c.decoding;
  if (ended && !(checked_decode && n)) {
    c.co.eof = 1;
  } else if (checked_decode) {
    h.frame.source_ended = ended;
    keep_back(h.frame, data, n);
    return attach_kept(h) ? input_served : input_again;
  }
  // The coder only reads its input.
  stream_attach(&c.in, const_cast<uint8_t*>(data), n);
  return input_served;
}

}  // namespace

bool resume_step(host& h, result& r) {
  coder& c = *h.c;
  for (;;) {
    uint32_t code = coro_resume(&c);
    if (code == yield_input && !c.decoding && h.threads > 1) {
      // The helper starts once the coder has its threshold. Where it cannot
      // be had, the coder works alone from the block it is given.
      if (!h.ahead_tried) {
        h.ahead_tried = true;
        const std::size_t seg = h.ahead_bytes ? h.ahead_bytes : ahead_segment_most;
        h.ah = ahead_start(seg, c.cfg.threshold, h.threads - 1, h.frame.checked ? &h.frame.hash : nullptr);
      }
      if (h.ah) return ahead_feed(*h.ah, h, r);
    }
    if (code == yield_input) {
      const input_outcome o = serve_input(h, r);
      if (o == input_again) continue;
      return o == input_served;
    }
    r.bytes = c.plain_bytes;
    r.chunks = c.chunks_coded;
    if (code == yield_failed) {
      // A checked stream cut short mostly ends inside a record; that it has
      // no end record says what happened.
      if (h.frame.checked && c.decoding && c.co.eof && c.failure < fail_output && c.failure != fail_no_memory &&
          !end_record_matches(h, r))
        return false;
      coder_failed(c, r);
      return false;
    }
    std::size_t pending = static_cast<std::size_t>(c.out.ptr - c.out.begin);
    if (pending && !c.decoding && h.first_out && !vet_first_output(h, pending, r)) return false;
    if (pending) h.first_out = false;
    if (h.frame.checked && c.decoding) hash_add(h.frame.hash, c.out.begin, pending);
    if (code != yield_output && h.frame.checked && !c.decoding && !write_end_record(h, pending, r)) return false;
    if (pending && !h.dst.write(h.dst.ctx, c.out.begin, pending)) {
      fail(r, status::io, "output", "write failed");
      return false;
    }
    if (code != yield_output) {
      if (h.frame.checked && c.decoding && !end_record_matches(h, r)) return false;
      r.checked = h.frame.checked;
      return false;
    }
    stream_attach(&c.out, next_out_block(h), block_size);
  }
}

}  // namespace longdup
