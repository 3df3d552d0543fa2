#include "memory/file_view.h"

#include <sys/mman.h>

#include <cerrno>

#include "memory/kernel_page.h"

namespace longdup {
namespace {

uint64_t page_up(uint64_t n) {
  uint64_t kp = kernel_page_size();
  return (n + kp - 1) & ~(kp - 1);
}

// Address space that holds nothing: it counts against no memory limit but
// the address-space one, and keeps other mappings out of the reserve.
bool hold(uint8_t* at, uint64_t n) {
  return mmap(at, n, PROT_NONE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE | MAP_FIXED, -1, 0) != MAP_FAILED;
}

bool map_file(uint8_t* at, uint64_t n, int fd, uint64_t offset) {
  return mmap(at, n, PROT_READ, MAP_SHARED | MAP_FIXED, fd, static_cast<off_t>(offset)) != MAP_FAILED;
}

// Maps the view anew at the reserve's start. Each call below replaces a
// mapping in one step, so the reserve never has a hole that another
// mapping could take. The pages stay in the page cache; the new mapping
// faults them in as they are read.
bool move_to_start(file_view& w) {
  if (w.len && !map_file(w.reserve, w.len, w.fd, w.origin)) return false;
  hold(w.base, w.len);
  w.base = w.reserve;
  return true;
}

}  // namespace

uint64_t fv_reserve_bytes(uint64_t most) { return 2 * page_up(most); }

bool fv_open(file_view& w, int fd, uint64_t most) {
  const uint64_t n = fv_reserve_bytes(most);
  void* at = mmap(nullptr, n, PROT_NONE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
  if (at == MAP_FAILED) return false;
  w = {fd, static_cast<uint8_t*>(at), n, static_cast<uint8_t*>(at), 0, 0, 0, {}, w.copy_to};
  return true;
}

int fv_extend(file_view& w, uint64_t n) {
  n = page_up(n);
  if (2 * (w.len + n) > w.reserve_len) return ENOMEM;  // the caller drops the back first
  if (w.base + w.len + n > w.reserve + w.reserve_len && !move_to_start(w)) return errno;
  if (!map_file(w.base + w.len, n, w.fd, w.origin + w.len)) return errno;
  w.len += n;
  return 0;
}

void fv_drop_before(file_view& w, uint64_t from) {
  if (from <= w.origin) return;
  uint64_t k = (from - w.origin) & ~(kernel_page_size() - 1);
  if (k > w.len) k = w.len & ~(kernel_page_size() - 1);
  if (k == 0) return;
  hold(w.base, k);
  w.base += k;
  w.origin += k;
  w.len -= k;
}

void fv_close(file_view& w) {
  if (!w.reserve) return;
  munmap(w.reserve, w.reserve_len);
  w.reserve = nullptr;
  w.reserve_len = 0;
  w.base = nullptr;
  w.len = 0;
}

}  // namespace longdup
