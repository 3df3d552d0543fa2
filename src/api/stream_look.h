// What a stream's first bytes tell without decoding it: the header, or the
// refusal a decode would give before its first record, and the memory the
// decoder's history takes for the stream's window. For listing streams
// (`longdup -l`) with the decoder's own verdict.
#pragma once

#include <cstddef>
#include <cstdint>

#include "coder/format.h"
#include "longdup/longdup.h"

namespace longdup {

// The verdict a decode reaches on a stream before it reads a record, from
// the stream's first min(length, foreign_member_look) bytes: fewer only
// when they are the whole stream. A refusal is the decode's own result
// (status::corrupt, what "input", the same problem); else h holds the
// header and `checked` whether the stream is a checked one.
result look_at_stream(const uint8_t* p, std::size_t n, stream_header& h, bool& checked);

// The same for a plain stream's first bytes, or a checked stream's behind
// its magic.
result look_at_plain(const uint8_t* p, std::size_t n, stream_header& h);

// The decoder's history at most, for a window of `window` bytes: the
// chunk-length cache, the ring, which spans the window when the output goes
// through a sink, and is capped when the decoder keeps its far history in
// its own output file (`into_file`), and the map of chunk starts. A shorter
// output takes less: the ring and the map grow with it.
uint64_t history_bytes(uint32_t window, bool into_file);

}  // namespace longdup
