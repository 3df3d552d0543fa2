// The history file of a restore through a pipe: the decoder writes it, and
// reads back from it, as it does a regular output, and its writing thread
// copies each piece on to the pipe. What lies further back than the history
// needs is punched out of the file, so that the disk holds about one window
// of it whatever the length of the output.
#pragma once

#include <cstdint>

namespace longdup {

// Punching is a file system transaction: on disk it is done in large
// steps. A history in memory (a memfd) is given back in small ones, since
// what waits for the next step is memory held.
inline constexpr uint64_t relay_disk_step = 64u << 20;
inline constexpr uint64_t relay_memory_step = 8u << 20;

struct file_relay {
  int from = -1;         // the history file
  const char* dir = nullptr;  // the directory it was made in, for messages
  uint64_t sent = 0;     // bytes of it written and copied on so far
  uint64_t punched = 0;  // bytes of it given back to the file system
  uint64_t step = relay_disk_step;  // given back in steps of this many bytes
};

// Gives back the file's blocks below `below` (rounded down to a step) that
// were sent on; a file system that cannot punch keeps them.
void relay_release(file_relay& r, uint64_t below);

}  // namespace longdup
