// The state of a run, shared by both directions and split by direction,
// and its coroutine body.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "checksum/content_hash.h"
#include "coder/plan.h"
#include "coro/coro.h"
#include "index/chunk_index.h"
#include "memory/file_view.h"

namespace longdup {

// A chunk is at most 65535 bytes; the decoder also keeps the five slots of
// an escape in front of it.
inline constexpr std::size_t chunk_buf_size = 69632;

// Why a run stopped early. The body cannot throw across the coroutine
// switch, so it records the reason here and yields `yield_failed`.
enum coder_failure : uint32_t {
  fail_none = 0,
  fail_short_header,     // fewer than four header bytes
  fail_cut_token,        // a far token cut short by the end of the stream
  fail_bad_distance,     // 0, the window or more, or before the stream's start
  fail_no_memory,        // the history ring could not be allocated
  // A header that no encoder writes; the foreign_kind of what the input
  // starts like is added to it.
  fail_not_stream,
  // The output file could not take the history's next part; the errno (or
  // flush_file_changed) is added to it.
  fail_output = 256,
  // The same for a file that holds the history alone, whose bytes go on to
  // the output or nowhere (decoder_state::history_only): its own failure,
  // as against the output's.
  fail_history_file = fail_output + 2 * flush_file_changed,
};

// Yielded instead of 0 when the run failed; the host stops on any code
// other than 1 and 2, so it ends the run like the final yield.
inline constexpr uint32_t yield_failed = 5;

// What a stream's header carries, the configuration both directions share.
struct stream_config {
  uint32_t avglen;
  uint32_t window_bytes;  // how far back a copy may reach
  uint32_t threshold;     // the boundary test's bound for avglen (chunking/chunker.h)
};

struct encoder_state {
  chunk_index index;
  // The cuts and keys of the chunks that end in the input block, when
  // helper threads worked them out ahead (plan.h); null, and the encoder
  // cuts and keys them itself.
  const cut_plan* plan;
};

// The history a copy reads (ring.h): the ring of the last plain bytes in a
// block behind the chunk-length cache, and the output file when it holds
// the far part.
struct decoder_state {
  uint8_t* ring;
  uint32_t ring_pos;       // where the next plain byte goes
  uint32_t ring_capacity;
  uint64_t* len_slots;     // the chunk-length cache, at the block's start
  uint8_t* starts;         // where chunks started: a block of its own (chunk_starts.h)
  uint64_t starts_count;   // its slots
  file_view out_file;      // fd -1 when the output is not the history
  bool history_only;       // out_file holds the history, not the output
  // The ring's largest capacity while the file holds the far part; 0 for
  // file_ring_largest (ring.h). Tests make it small, so that a short
  // output already reads sources from the file.
  uint32_t file_ring_most;
  // The checksum of a checked stream's plain bytes, which the history file
  // takes in as they are written; null for a plain stream.
  content_hash* out_hash;
  // The input span whose boundary candidates a helper thread marked
  // ahead (marks.h): marked_len bytes from `marked`, and their bits. A
  // literal that starts in it reads its end off the bits; 0 bytes when no
  // helper runs.
  const uint8_t* marked;
  std::size_t marked_len;
  const uint64_t* marks;
};

// The coroutine's streams and context come first (coro_object), where the
// assembly switch finds them; then what both directions share, then each
// direction's own state. One record for both, so that a job holds one
// coder whichever way it runs.
struct coder : coro_object {
  stream_config cfg;
  bool decoding;
  uint32_t failure;      // a coder_failure once the body yielded yield_failed
  uint32_t stream_pos;   // position of the current chunk's first byte
  uint64_t plain_bytes;  // plain bytes in all chunks finished so far
  uint64_t chunks_coded; // chunks finished so far, the final one included
  uint64_t copied_bytes; // of plain_bytes, those coded as copies of earlier chunks
  uint8_t chunk_buf[chunk_buf_size];
  encoder_state enc;
  decoder_state dec;

  // The coroutine body: start-up, then the encoder or decoder loop; ends
  // with a final yield and never returns.
  void coder_run();
};

// Sets the coder up for a direction before its first start. Encoding
// parameters are in bytes, already checked by the caller: avglen 1..65535,
// table and window below 4 GiB and non-zero.
void prepare_encode(coder& c, uint32_t avglen, uint32_t table_bytes, uint32_t window_bytes);
void prepare_decode(coder& c);

// Text of a failure, for the driver's message.
std::string failure_text(uint32_t failure);

// The coroutine body as the host installs it.
inline coro_body coder_body() { return static_cast<coro_body>(&coder::coder_run); }

}  // namespace longdup
