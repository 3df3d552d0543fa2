#include "memory/page_commit.h"

#include <sys/mman.h>

#include <mutex>
#include <new>

#include "memory/kernel_page.h"
#include "memory/worker.h"

namespace longdup {
namespace {

struct range {
  uintptr_t lo, hi;
};

bool overlap(range a, range b) { return a.lo < b.hi && b.lo < a.hi; }

void populate(range r) {
#ifdef MADV_POPULATE_WRITE
  uintptr_t a = r.lo & ~(kernel_page_size() - 1);
  madvise(reinterpret_cast<void*>(a), r.hi - a, MADV_POPULATE_WRITE);
#else
  (void)r;
#endif
}

// The thread takes the queued ranges in order, a step at a time, so that a
// block being freed waits for one step at most. A range's slot is free once
// the thread has taken it.
struct committer {
  static constexpr unsigned slots = 16;
  static constexpr uint64_t step = 2u << 20;
  worker w;
  range queue[slots];
  range doing = {0, 0};  // what is left of the range being committed
  range now = {0, 0};    // the step in the kernel at this moment
};

// Set once and never freed: the thread is detached and may still be in a
// step when the program exits.
committer* bg = nullptr;
std::once_flag bg_once;

void run(void* arg) {
  auto& k = *static_cast<committer*>(arg);
  std::unique_lock lock(k.w.m);
  for (;;) {
    k.w.cv.wait(lock, [&] { return worker_pending(k.w) || k.doing.lo < k.doing.hi; });
    if (k.doing.lo == k.doing.hi) {
      k.doing = k.queue[worker_slot(k.w, k.w.finished)];
      k.w.finished++;
    }
    uint64_t n = k.doing.hi - k.doing.lo < committer::step ? k.doing.hi - k.doing.lo : committer::step;
    k.now = {k.doing.lo, k.doing.lo + n};
    k.doing.lo += n;
    lock.unlock();
    populate(k.now);
    lock.lock();
    k.now = {0, 0};
    k.w.cv.notify_all();
  }
}

void start() {
  auto* k = new (std::nothrow) committer;
  if (!k) return;
  if (!worker_start(k->w, committer::slots, run, k)) {
    delete k;
    return;
  }
  k->w.t.detach();
  bg = k;
}

}  // namespace

bool page_commit_start_thread() {
  std::call_once(bg_once, start);
  return bg != nullptr;
}

bool page_commit_in_background() { return bg != nullptr; }

void page_commit(void* p, uint64_t n) {
  range r = {reinterpret_cast<uintptr_t>(p), reinterpret_cast<uintptr_t>(p) + n};
  if (n == 0) return;
  if (!bg) {
    populate(r);
    return;
  }
  std::lock_guard lock(bg->w.m);
  if (worker_full(bg->w)) return;
  bg->queue[worker_slot(bg->w, bg->w.added)] = r;
  bg->w.added++;
  bg->w.cv.notify_all();
}

void page_commit_forget(uintptr_t base, uint64_t n) {
  if (!bg) return;
  range block = {base, base + n};
  std::unique_lock lock(bg->w.m);
  uint64_t kept = bg->w.finished;
  for (uint64_t i = bg->w.finished; i < bg->w.added; i++) {
    range r = bg->queue[worker_slot(bg->w, i)];
    if (!overlap(r, block)) bg->queue[worker_slot(bg->w, kept++)] = r;
  }
  bg->w.added = kept;
  if (overlap(bg->doing, block)) bg->doing = {0, 0};
  bg->w.cv.wait(lock, [&] { return !overlap(bg->now, block); });
}

}  // namespace longdup
