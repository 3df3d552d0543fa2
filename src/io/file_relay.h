// The history file of a restore through a pipe: the decoder writes it, and
// reads back from it, as it does a regular output, and its writing thread
// copies each piece on to the pipe. What lies further back than the history
// needs is punched out of the file, so that the disk holds about one window
// of it whatever the length of the output.
#pragma once

#include <cstdint>

namespace longdup {

struct file_relay {
  int from = -1;         // the history file
  const char* dir = nullptr;  // the directory it was made in, for messages
  uint64_t sent = 0;     // bytes of it written and copied on so far
  uint64_t punched = 0;  // bytes of it given back to the file system
};

// Gives back the file's blocks below `below` (rounded down to a step) that
// were sent on; a file system that cannot punch keeps them.
void relay_release(file_relay& r, uint64_t below);

}  // namespace longdup
