// Where a restore whose output cannot be read back (a pipe, a device, a
// test) keeps its history: in memory when the window fits well within the
// memory the machine and the process's cgroup have to spare and within the
// user's -M, else in a file on disk. Memory is the faster of the two, by
// the disk's bandwidth that a file's written-back pages take from whatever
// the restored bytes are written to; the file keeps the program's memory
// to about 48 MiB at any window.
#pragma once

#include <cstdint>
#include <string>

namespace longdup {

// The memory a restore may take without pressing on the rest of the
// machine, and what sets it.
struct memory_room {
  uint64_t bytes = 0;
  bool cgroup = false;  // the cgroup's memory.max, below what MemAvailable says
};

// MemAvailable from the text of /proc/meminfo; 0 when it holds none.
uint64_t meminfo_available(const std::string& meminfo);

// What the cgroup a process is in leaves it: memory.max less memory.current
// (cgroup v2), or memory.limit_in_bytes less memory.usage_in_bytes (the v1
// memory controller), from `self_cgroup` (the text of /proc/self/cgroup)
// and the cgroup file systems mounted under `root` (/sys/fs/cgroup).
// UINT64_MAX where no limit applies or none can be read.
uint64_t cgroup_room(const std::string& self_cgroup, const std::string& root);

// The smaller of the two, for this process now.
memory_room room_now();

// What is kept back of the room: a quarter, and at least 64 MiB. A
// restore's output goes somewhere, and where it goes (tar's files, a
// device's queue) takes page cache, which a cgroup counts too; other
// processes go on growing; and MemAvailable is an estimate. A history in
// memory cannot be written back or swapped out, so a window that fits only
// just is better kept in a file.
uint64_t room_margin(uint64_t room);

struct history_choice {
  bool in_memory;
  uint64_t need;    // bytes the restore takes with its history in memory
  uint64_t cap;     // -M in bytes, 0 when not given
  memory_room room;
  // Why, for the -v line: "3.06 GiB in memory is above --memory=128M".
  std::string reason;
};

// The rule itself: in memory when `need` is within `cap` (when given) and
// `need` and room_margin leave it within the room.
history_choice choose_history(uint64_t need, uint64_t cap, const memory_room& room);

// The same, where nothing fits: the limit to raise for a restore that has
// no file for its history, or "" when memory serves (it fits the room and
// the cap, if not with the margin).
std::string limit_to_raise(const history_choice& c);

// Bytes for messages: "3.05 GiB", in 1024s.
std::string binary_size(uint64_t bytes);

}  // namespace longdup
