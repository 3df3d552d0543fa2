// The one object that holds all state of a run, and its coroutine body.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "chunking/chunker.h"
#include "coro/coro.h"
#include "index/chunk_index.h"
#include "memory/file_window.h"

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
  // The output file could not take the history's next part; the errno is
  // added to it.
  fail_output = 256,
};

// Yielded instead of 0 when the run failed; the host stops on any code
// other than 1 and 2, so it ends the run like the final yield.
inline constexpr uint32_t yield_failed = 5;

struct coder : coro_object {
  chunk_index ix;
  uint32_t avglen;
  uint64_t plain_bytes;  // plain bytes in all chunks finished so far
  uint64_t chunks_coded; // chunks finished so far, the final one included
  uint32_t stream_pos;   // position of the current chunk's first byte
  uint8_t* hist;         // the decoder's ring of the last W plain bytes, or its output file
  uint32_t hist_pos;
  uint32_t hist_size;
  uint64_t* len_slots;   // the decoder's chunk-length cache
  file_window out_map;   // the output file as the history; fd -1 when it is not
  chunker ck;
  uint32_t buf_cnt;
  uint8_t chunk_buf[chunk_buf_size];
  bool decoding;
  uint32_t failure;      // a coder_failure once the body yielded yield_failed

  // The coroutine body: start-up, then the encoder or decoder loop; ends
  // with a final yield and never returns.
  void coder_run();
};

// Sets the coder up for a direction before its first start. Encoding
// parameters are in bytes, already checked by the caller: avglen 1..65535,
// table and window below 4 GiB and non-zero.
void prepare_encode(coder& c, uint32_t avglen, uint32_t tblbytes, uint32_t winbytes);
void prepare_decode(coder& c);

// Text of a failure, for the driver's message.
std::string failure_text(uint32_t failure);

// The coroutine body as the host installs it.
inline coro_body coder_body() { return static_cast<coro_body>(&coder::coder_run); }

}  // namespace longdup
