/*
 * Wraps read/pread and write in loops that retry on EINTR and carry on after partial transfers.
 * Callers then see whole counts or a single error.
 */
#include "memory/fd_io.h"

#include <unistd.h>

#include <cerrno>

namespace longdup {

long read_full(int fd, uint8_t* buf, std::size_t n, int64_t at) {
  std::size_t got = 0;
  while (got < n) {
    const ssize_t r = at < 0 ? read(fd, buf + got, n - got)
                             : pread(fd, buf + got, n - got, static_cast<off_t>(at + static_cast<int64_t>(got)));
    if (r < 0 && errno == EINTR) continue;
    if (r < 0) return -1;
    // A zero read means the end of the file or pipe, so fewer than n bytes come back.
    if (r == 0) break;
    got += static_cast<std::size_t>(r);
  }
  return static_cast<long>(got);
}

int write_all(int fd, const uint8_t* p, std::size_t n) {
  while (n) {
    ssize_t k = write(fd, p, n);
    if (k < 0 && errno == EINTR) continue;
    // A write that moved nothing would loop forever, so it counts as EIO.
    if (k <= 0) return k < 0 ? errno : EIO;
    p += k;
    n -= static_cast<std::size_t>(k);
  }
  return 0;
}

}  // namespace longdup
