#include "io/file_relay.h"

#include <fcntl.h>

#include <cstdint>

namespace longdup {

void relay_release(file_relay& r, uint64_t below) {
  if (below > r.sent) below = r.sent;
  below -= below % r.step;
  if (below <= r.punched) return;
  // A file system that cannot punch is not asked again.
  bool done = fallocate(r.from, FALLOC_FL_PUNCH_HOLE | FALLOC_FL_KEEP_SIZE, static_cast<off_t>(r.punched),
                        static_cast<off_t>(below - r.punched)) == 0;
  r.punched = done ? below : UINT64_MAX;
}

}  // namespace longdup
