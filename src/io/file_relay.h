// Bytes of a file handed on to an output as they are written into it: the
// restore through a pipe keeps its history in a temporary file, which the
// decoder writes and reads back as it does a regular output, and this
// sends what is written on, from the page cache, without a copy through
// the program. What lies further back than the history needs is punched
// out of the file, so that the disk holds about one window of it.
#pragma once

#include <cstdint>

namespace longdup {

struct file_relay {
  int from = -1;         // the history file
  int to = -1;           // the output
  uint64_t sent = 0;     // bytes of `from` sent on so far
  uint64_t punched = 0;  // bytes of `from` given back to the file system
  int err = 0;           // the errno of the first failure; nothing is sent after it
};

// Sends bytes [sent, upto) of the file on. False on a failure, whose errno
// stays in r.err.
bool relay_send(file_relay& r, uint64_t upto);

// Gives back the file's blocks below `below` (rounded down to a step) that
// were sent on; a file system that cannot punch keeps them.
void relay_release(file_relay& r, uint64_t below);

}  // namespace longdup
