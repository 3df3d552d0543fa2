// The host side of a run: resumes the coder, feeding input blocks and
// draining output blocks through the caller's callbacks, and says how the
// run ended.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "checksum/content_hash.h"
#include "coder/coder.h"
#include "coder/format.h"
#include "longdup/longdup.h"

namespace longdup {

inline constexpr std::size_t block_size = 65536;

// A checked stream's frame around the plain stream that the coder reads or
// writes, which the coder never sees: the magic, the checksum of the plain
// bytes, and, decoding, the stream's last bytes kept back from the coder,
// since the end record is found by its place.
struct frame_state {
  bool checked;                   // encoding: write a checked stream; decoding: the stream is one
  content_hash hash;              // of the plain bytes: an encode's input, a decode's output
  uint8_t tail[end_record_size];  // the last bytes read so far, kept back
  std::size_t tail_len;
  uint8_t front[end_record_size];  // kept-back bytes the coder reads next
  std::size_t front_len;
  const uint8_t* held;  // then the rest of the block read last, up to its kept-back end
  std::size_t held_len;
  bool source_ended;  // the source ended while the magic was gathered; the coder is told once it read the rest
};

struct ahead;
struct marks_ahead;

// The host's side of one run: the coder, the body it runs, its two block
// buffers (block_size bytes each) and the callbacks. None of them may move
// during the run.
struct host {
  coder* c;
  coro_body body;
  uint8_t* in_buf;
  uint8_t* out_buf;
  source src;
  sink dst;
  uint64_t bytes_in;
  bool first_in;   // the next input block is the stream's first
  bool first_out;  // the next output block is the stream's first
  frame_state frame;
  // The job's threads, the caller's included: with more than one,
  // helpers cut and key an encode's input ahead of the coder (ahead.h),
  // or helpers mark a decode's boundary candidates ahead of the decoder
  // (marks_ahead.h), in segments of ahead_bytes (0 for the largest).
  uint32_t threads;
  std::size_t ahead_bytes;
  // Tests': a decode waits for each segment's marks instead of going on
  // without them, so that every literal of a segment is read off them.
  bool marks_wait;
  ahead* ah;
  marks_ahead* marks;
  bool ahead_tried;
};

// Stops the helper and frees what it used; the job's end calls it.
void host_stop(host& h);

// The source's next up to `want` bytes, in `buf` whether the source lends
// them elsewhere or reads them there: a helper's segment keeps them past
// the source's next call. -1 when the read fails.
std::ptrdiff_t source_into(const source& src, uint8_t* buf, std::size_t want);

// Sets up the streams and the coroutine; call once before the first step.
// An encode writes a checked stream when h.frame.checked is set.
void host_start(host& h);

// Resumes the coder until it has consumed one more input block or ended.
// True while the run goes on; at its end, `r` says how it ended. The
// coroutine continues on the stack addresses where it started, so every
// step must be called from the same stack depth (a loop at one call site).
bool resume_step(host& h, result& r);

}  // namespace longdup
