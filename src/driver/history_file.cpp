#include "driver/history_file.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/vfs.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <string>

#include "driver/messages.h"

namespace longdup {

namespace {

constexpr long tmpfs_magic = 0x01021994;

bool on_tmpfs(const char* dir) {
  struct statfs fs;
  return statfs(dir, &fs) == 0 && fs.f_type == tmpfs_magic;
}

history_file open_in(const char* dir) { return {open(dir, O_TMPFILE | O_RDWR | O_EXCL | O_CLOEXEC, 0600), dir}; }

// The file is worth having only on a disk, where its pages are cache the
// kernel can write back and drop. TMPDIR, when set, is where the user wants
// temporary files, unless it is a tmpfs; else /var/tmp, the place for large
// temporary files (a window may be 3 GiB), usually on disk where /tmp is
// more and more often a tmpfs. Being unlinked, the file outlives no run.
history_file open_default() {
  const char* tmp = std::getenv("TMPDIR");
  if (tmp && *tmp && !on_tmpfs(tmp)) {
    history_file h = open_in(tmp);
    if (h.fd >= 0) return h;
  }
  return open_in("/var/tmp");
}

// A directory the user chose and the program could not use: without a word,
// a restore would hold up to its window in memory, with nothing to say why.
// Once per process, whatever the number of files.
void say_unusable(const char* chosen, int err, const history_file& instead) {
  static bool said = false;
  if (said) return;
  said = true;
  std::string why = std::string("warning: no history file can be made in ") + chosen + " (" + std::strerror(err) +
                    "); a restore through a pipe keeps its history " +
                    (instead.fd >= 0 ? std::string("in ") + instead.dir + " instead"
                                     : std::string("in memory instead, up to the stream's window"));
  fail_line("LONGDUP_TMPDIR", why.c_str());
}

}  // namespace

history_file history_file_open() {
  const char* chosen = std::getenv("LONGDUP_TMPDIR");
  if (!chosen || !*chosen) return open_default();
  history_file h = open_in(chosen);
  if (h.fd >= 0) return h;
  const int err = errno;
  h = open_default();
  say_unusable(chosen, err, h);
  return h;
}

// Run as a file, the history in memory is faster than the decoder's own
// ring of the window (no file at all), whose fresh anonymous pages cost
// three to four times the user time: a pipe restore of 1.5 GB under a 3 GiB
// window into a file on disk, medians of five runs in turn (farm-bench, 2
// cores of a Zen 5), took 8.4 s through a memfd and 10.5 s through the ring
// (1.6 s of user time against 5.3 s).
history_file history_memory_open() {
  return {memfd_create("longdup-history", MFD_CLOEXEC), history_memory_name};
}

}  // namespace longdup
