/*
 * Passes four 1 MiB slabs in order between a filling side and a taking side, all under the
 * worker's mutex. slab_to_fill and slab_pass advance the worker's added count, and slab_to_take
 * and slab_give_back advance its finished count. Every change notifies all waiters, so a failure
 * or a stop wakes both sides.
 */
#include "io/slab_ring.h"

#include <mutex>
#include <new>

namespace longdup {

bool slab_ring_start(slab_ring& r, void (*body)(void*), void* arg) {
  r.mem.reset(new (std::nothrow) uint8_t[slab_ring::count * slab_ring::bytes]);
  if (!r.mem) return false;
  if (worker_start(r.w, slab_ring::count, body, arg)) return true;
  // The slabs are released again, so a start without a thread holds no memory.
  r.mem.reset();
  return false;
}

uint8_t* slab_to_fill(slab_ring& r) {
  std::unique_lock lock(r.w.m);
  // An error or a stop also ends the wait, so the filling side never blocks on a thread that has
  // quit.
  r.w.cv.wait(lock, [&] { return !worker_full(r.w) || r.w.stop || r.err; });
  return r.w.stop || r.err ? nullptr : slab_at(r, r.w.added);
}

void slab_pass(slab_ring& r, std::size_t n, bool last) {
  std::lock_guard lock(r.w.m);
  r.len[worker_slot(r.w, r.w.added)] = n;
  r.w.added++;
  r.closing = last;
  r.w.cv.notify_all();
}

uint8_t* slab_to_take(slab_ring& r, std::size_t& n) {
  std::unique_lock lock(r.w.m);
  r.w.cv.wait(lock, [&] { return worker_pending(r.w) || r.closing || r.w.stop; });
  // Closing alone does not end taking: slabs still pending come first, and null comes only once
  // none remain.
  if (r.w.stop || !worker_pending(r.w)) return nullptr;
  n = r.len[worker_slot(r.w, r.w.finished)];
  return slab_at(r, r.w.finished);
}

void slab_give_back(slab_ring& r) {
  std::lock_guard lock(r.w.m);
  r.w.finished++;
  r.w.cv.notify_all();
}

void slab_fail(slab_ring& r, int err) {
  std::lock_guard lock(r.w.m);
  r.err = err;
  r.w.cv.notify_all();
}

void slab_ring_stop(slab_ring& r) { worker_stop(r.w); }

}  // namespace longdup
