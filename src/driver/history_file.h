// Where a restore keeps its history when its output cannot be read back
// (a pipe, a device): a file of its own rather than fresh anonymous memory,
// so that the pages of a large window are cache the kernel may write back
// and drop, not memory the process holds.
#pragma once

namespace longdup {

struct history_file {
  int fd = -1;
  const char* dir = nullptr;  // where it was made, for messages
};

// An unlinked file (nothing of it is left by any end of the run), readable
// and writable by this process alone, in LONGDUP_TMPDIR when set, else in
// TMPDIR unless that is a tmpfs (whose pages are memory again), else in
// /var/tmp. fd -1 when none can be made there: the decoder then keeps its
// history in memory, the whole window of it. A LONGDUP_TMPDIR where no file
// can be made is said once on stderr, with where the history goes instead.
history_file history_file_open();

// The history kept in memory instead, in a file that is memory only (a
// memfd), so that the restore runs the same way as with a file on disk;
// dir names it for messages. fd -1 where the kernel makes none.
history_file history_memory_open();

// How messages name a history kept in memory, and how the code tells it
// from a directory: by this array's address, which is one in every file,
// while two copies of a string literal need not be (an unoptimised build
// keeps one per file).
inline constexpr char history_memory_name[] = "the history in memory";

}  // namespace longdup
