// The read and write callbacks of a run between descriptors: reads that
// fill the block, borrows from the read-ahead thread's slabs, writes to
// the write-behind thread or straight into the file, the progress counted
// as they go, and a decode's first block looked at for another kind of
// file.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "driver/progress.h"

namespace longdup {

struct read_ahead;
struct write_behind;

struct file_io {
  int fd;
  int err;
  progress* pg;
  write_behind* wb;  // the output's writing thread, if it has one
  read_ahead* ra;    // the input's reading thread, if it has one
  const char* name;  // for messages
  bool own_file;     // the output is the run's own temporary (wb_put)
  bool sniff;        // decoding, and the first block not seen yet
  uint64_t written;  // bytes handed to the output
  uint64_t read;     // bytes taken from the input
  std::string ahead;     // the input's first bytes, read to learn its window before the run
  std::size_t ahead_at;  // of those, the bytes the run has taken
};

// The source's read, and its borrow when f.ra reads ahead.
std::ptrdiff_t file_read(void* ctx, uint8_t* buf, std::size_t n);
std::ptrdiff_t file_borrow(void* ctx, const uint8_t** data, std::size_t n);

// The sink's write and buffer: through f.wb when it has one, else straight
// to f.fd.
bool file_write(void* ctx, const uint8_t* buf, std::size_t n);
uint8_t* file_buffer(void* ctx, std::size_t n);

// A test's output: counted, then dropped.
bool discard_write(void* ctx, const uint8_t*, std::size_t n);

}  // namespace longdup
