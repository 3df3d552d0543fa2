/*
 * Buffers output in the slab ring and has a thread write each slab in order with wb_put. The
 * caller fills the current slab through wb_buffer or wb_write, and a full slab is passed on for a
 * free one. The thread's first error makes the next slab_to_fill return null, which leaves cur
 * null so later writes fail. wb_finish reports that error.
 */
#include "io/write_behind.h"

#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "memory/fd_io.h"
#include "memory/file_flush.h"

namespace longdup {
namespace {

void drain(void* arg) {
  auto& w = *static_cast<write_behind*>(arg);
  std::size_t n;
  while (const uint8_t* p = slab_to_take(w.r, n)) {
    // The slab is not given back; slab_fail wakes the filling side, whose next slab_to_fill then
    // returns null.
    if (int e = wb_put(w.fd, w.own_file, w.at, p, n)) {
      slab_fail(w.r, e);
      return;
    }
    w.at += n;
    slab_give_back(w.r);
  }
}

// Passes the full slab on and takes a free one.
bool next_slab(write_behind& w) {
  slab_pass(w.r, w.fill, false);
  w.fill = 0;
  w.cur = slab_to_fill(w.r);
  return w.cur != nullptr;
}

}  // namespace

int wb_put(int fd, bool own_file, uint64_t at, const uint8_t* p, std::size_t n) {
  return own_file ? write_at(fd, p, n, at) : write_all(fd, p, n);
}

const char* wb_problem(int err) { return write_problem(err); }

bool wb_start(write_behind& w, int fd, bool own_file) {
  w.fd = fd;
  w.own_file = own_file;
  w.at = 0;
  if (!slab_ring_start(w.r, drain, &w)) return false;
  w.cur = slab_to_fill(w.r);
  return true;
}

uint8_t* wb_buffer(write_behind& w, std::size_t n) {
  // A request larger than the room left moves on to a fresh slab, so the room returned is
  // contiguous. For example, 200 KiB with 900 KiB filled passes on that slab with 900 KiB.
  if (w.cur && slab_ring::bytes - w.fill < n) next_slab(w);
  return w.cur ? w.cur + w.fill : nullptr;
}

bool wb_write(write_behind& w, const uint8_t* buf, std::size_t n) {
  if (!w.cur) return false;
  // Bytes written in place, in the room wb_buffer gave.
  if (buf == w.cur + w.fill && n <= slab_ring::bytes - w.fill) {
    w.fill += n;
    return true;
  }
  while (n) {
    if (w.fill == slab_ring::bytes && !next_slab(w)) return false;
    std::size_t k = std::min(n, slab_ring::bytes - w.fill);
    std::memcpy(w.cur + w.fill, buf, k);
    w.fill += k;
    buf += k;
    n -= k;
  }
  return true;
}

bool wb_finish(write_behind& w, bool keep) {
  // A ring never started, or already finished, has no thread to end, so only its error is
  // reported.
  if (!w.r.w.t.joinable()) return w.r.err == 0;
  if (keep && w.cur) {
    slab_pass(w.r, w.fill, true);
    w.r.w.t.join();
  } else {
    slab_ring_stop(w.r);
  }
  w.cur = nullptr;
  return w.r.err == 0;
}

}  // namespace longdup
