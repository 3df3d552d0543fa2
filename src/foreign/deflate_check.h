// Whether bytes read as the start of raw deflate data, for telling a gzip
// member or a zip entry from a longdup stream whose header happens to look
// like theirs. It checks, it does not inflate: no output is produced, only
// its length is counted. Written here rather than taken from zlib because
// the library, and its cross builds, depend on nothing.
#pragma once

#include <cstddef>
#include <cstdint>

namespace longdup {

enum deflate_verdict : uint32_t {
  deflate_error,  // something no deflate stream holds
  deflate_cut,    // the bytes ended inside the stream, with nothing wrong so far
  deflate_end,    // the final block ended, with nothing wrong
};

deflate_verdict deflate_check(const uint8_t* p, std::size_t n);

}  // namespace longdup
