#include "driver/history_file.h"

#include <fcntl.h>
#include <sys/vfs.h>
#include <unistd.h>

#include <cstdlib>

namespace longdup {

namespace {

constexpr long tmpfs_magic = 0x01021994;

bool on_tmpfs(const char* dir) {
  struct statfs fs;
  return statfs(dir, &fs) == 0 && fs.f_type == tmpfs_magic;
}

int open_in(const char* dir) { return open(dir, O_TMPFILE | O_RDWR | O_EXCL | O_CLOEXEC, 0600); }

}  // namespace

int history_file_open() {
  const char* chosen = std::getenv("LONGDUP_TMPDIR");
  if (chosen && *chosen) return open_in(chosen);
  const char* tmp = std::getenv("TMPDIR");
  if (!tmp || !*tmp) tmp = "/tmp";
  if (!on_tmpfs(tmp)) {
    int fd = open_in(tmp);
    if (fd >= 0) return fd;
  }
  return open_in("/var/tmp");
}

}  // namespace longdup
