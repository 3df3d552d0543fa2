// Output written on a thread of its own. The bytes, their order and every
// error stay what direct writes would give; an error is seen a slab or so
// later, by the next write or by wb_finish.
#pragma once

#include <cstddef>
#include <cstdint>

#include "io/slab_ring.h"

namespace longdup {

struct write_behind {
  slab_ring r;
  int fd = -1;
  bool own_file = false;   // fd is a file of the run's own (wb_put)
  uint64_t at = 0;         // with own_file, the bytes the thread has written
  uint8_t* cur = nullptr;  // the slab being filled; null once writing has failed
  std::size_t fill = 0;    // bytes in it
};

// Starts the thread for fd. False if memory or a thread cannot be had; the
// caller then writes directly, with wb_put.
bool wb_start(write_behind& w, int fd, bool own_file);

// Writes n bytes of the output, the bytes before them `at`: in a file of
// the run's own (a temporary it made, written by nothing else), at that
// offset once the file is found to reach it, so that a file another
// process cut fails the run instead of taking the rest behind a hole;
// else in order, as a pipe or a device takes them. 0 or the error.
int wb_put(int fd, bool own_file, uint64_t at, const uint8_t* p, std::size_t n);

// What a write's error says, after "write error: ".
const char* wb_problem(int err);

// Queues n bytes. False once a write has failed; wb_error says why.
bool wb_write(write_behind& w, const uint8_t* buf, std::size_t n);

// Room for the next n <= slab_ring::bytes bytes inside a slab: a caller that
// writes them there and then passes that address to wb_write spares the
// copy. Null once a write has failed.
uint8_t* wb_buffer(write_behind& w, std::size_t n);

// Ends the thread: with keep, after writing everything queued; without, as
// soon as the write in progress returns. False if any write failed.
bool wb_finish(write_behind& w, bool keep);

inline int wb_error(const write_behind& w) { return w.r.err; }

}  // namespace longdup
