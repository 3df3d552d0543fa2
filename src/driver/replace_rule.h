// What an encode may replace. A longdup stream is cheap to make again; any
// other file may be the only copy of someone's data, and the commonest
// mistakes (the names swapped, e for d, a compressed archive taken for a
// stream) would otherwise overwrite exactly such a file.
#pragma once

#include <sys/stat.h>

#include <cstddef>
#include <cstdint>

#include "driver/output_file.h"

namespace longdup {

// Whether the first n bytes of an existing file (n short only at its end)
// may be replaced by an encode: an empty file, or a start that a decode
// takes for a stream (a checked stream's magic and header, or a header an
// encoder writes in front of bytes that do not start like another kind of
// file).
bool replaceable(const uint8_t* p, std::size_t n);

// Refuses an encode over an existing output that is not a longdup stream,
// before a byte of the input is read, with the likely mistake in the
// message. Returns 0 or the exit status.
int refuse_replacing(const output_file& o, const char* in_path, int in_fd, const struct stat& in);

}  // namespace longdup
