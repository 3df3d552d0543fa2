#include "io/file_relay.h"

#include <fcntl.h>
#include <sys/sendfile.h>
#include <unistd.h>

#include <cerrno>
#include <cstddef>
#include <cstdint>

namespace longdup {

namespace {

// Enough to keep a pipe busy, little enough that a slow reader does not
// hold the decoder back for long.
constexpr std::size_t send_step = 1u << 20;
// Punching is a file system transaction: done in large steps.
constexpr uint64_t release_step = 64u << 20;

// The plain way, for outputs sendfile does not serve.
bool copy_through(file_relay& r, uint64_t upto) {
  static thread_local unsigned char buf[1 << 16];
  while (r.sent < upto) {
    std::size_t n = upto - r.sent < sizeof buf ? static_cast<std::size_t>(upto - r.sent) : sizeof buf;
    ssize_t got = pread(r.from, buf, n, static_cast<off_t>(r.sent));
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) {
      r.err = got < 0 ? errno : EIO;
      return false;
    }
    for (ssize_t done = 0; done < got;) {
      ssize_t w = write(r.to, buf + done, static_cast<std::size_t>(got - done));
      if (w < 0 && errno == EINTR) continue;
      if (w <= 0) {
        r.err = w < 0 ? errno : EIO;
        return false;
      }
      done += w;
    }
    r.sent += static_cast<uint64_t>(got);
  }
  return true;
}

}  // namespace

bool relay_send(file_relay& r, uint64_t upto) {
  if (r.err) return false;
  while (r.sent < upto) {
    off_t at = static_cast<off_t>(r.sent);
    std::size_t n = upto - r.sent < send_step ? static_cast<std::size_t>(upto - r.sent) : send_step;
    ssize_t w = sendfile(r.to, r.from, &at, n);
    if (w < 0 && errno == EINTR) continue;
    if (w < 0 && (errno == EINVAL || errno == ENOSYS)) return copy_through(r, upto);
    if (w <= 0) {
      r.err = w < 0 ? errno : EIO;
      return false;
    }
    r.sent += static_cast<uint64_t>(w);
  }
  return true;
}

void relay_release(file_relay& r, uint64_t below) {
  if (below > r.sent) below = r.sent;
  below -= below % release_step;
  if (below <= r.punched) return;
  // A file system that cannot punch is not asked again.
  bool done = fallocate(r.from, FALLOC_FL_PUNCH_HOLE | FALLOC_FL_KEEP_SIZE, static_cast<off_t>(r.punched),
                        static_cast<off_t>(below - r.punched)) == 0;
  r.punched = done ? below : UINT64_MAX;
}

}  // namespace longdup
