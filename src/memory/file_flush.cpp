#include "memory/file_flush.h"

#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstring>
#include <mutex>
#include <new>

#include "memory/fd_io.h"
#include "memory/worker.h"

namespace longdup {
namespace {

struct job {
  flush_state* s;
  int fd;
  const uint8_t* p;
  std::size_t n;
  uint64_t at;
  int copy_to;
};

// The job's write, and then its copy, in the queue's order.
int carry_out(const job& j) {
  if (j.s->see) j.s->see(j.s->see_ctx, j.p, j.n);
  if (int e = write_at(j.fd, j.p, j.n, j.at)) return e;
  if (j.copy_to < 0) return 0;
  int e = write_all(j.copy_to, j.p, j.n);
  return e ? flush_copy_failed + e : 0;
}

void finish(const job& j, int e) {
  if (e) std::atomic_ref<int>(j.s->err).store(e, std::memory_order_release);
  else std::atomic_ref<uint64_t>(j.s->done).store(j.at + j.n, std::memory_order_release);
}

// The thread takes the queued writes in order; a write's slot is free once
// it is done. A state that failed gets no more writes.
struct flusher {
  static constexpr unsigned slots = 16;
  worker w;
  job queue[slots];
};

// Set once and never freed: the thread is detached.
flusher* bg = nullptr;
std::once_flag bg_once;

void run(void* arg) {
  auto& f = *static_cast<flusher*>(arg);
  std::unique_lock lock(f.w.m);
  for (;;) {
    f.w.cv.wait(lock, [&] { return worker_pending(f.w) != 0; });
    job j = f.queue[worker_slot(f.w, f.w.finished)];
    lock.unlock();
    if (!std::atomic_ref<int>(j.s->err).load(std::memory_order_acquire)) finish(j, carry_out(j));
    lock.lock();
    f.w.finished++;
    f.w.cv.notify_all();
  }
}

void start() {
  auto* f = new (std::nothrow) flusher;
  if (!f) return;
  if (!worker_start(f->w, flusher::slots, run, f)) {
    delete f;
    return;
  }
  f->w.t.detach();
  bg = f;
}

bool settled(flush_state& s, uint64_t upto) {
  return std::atomic_ref<int>(s.err).load(std::memory_order_acquire) != 0 ||
         std::atomic_ref<uint64_t>(s.done).load(std::memory_order_acquire) >= upto;
}

// Whether the queue (whose head is the write in progress) holds a write of s.
bool holds(const flusher& f, const flush_state& s) {
  for (uint64_t i = f.w.finished; i < f.w.added; i++)
    if (f.queue[worker_slot(f.w, i)].s == &s) return true;
  return false;
}

}  // namespace

bool file_flush_background() {
  std::call_once(bg_once, start);
  return bg != nullptr;
}

void flush_queue(flush_state& s, int fd, const uint8_t* p, std::size_t n, uint64_t at, int copy_to) {
  if (n == 0) return;
  if (!bg) {
    const job j{&s, fd, p, n, at, copy_to};
    if (!s.err) finish(j, carry_out(j));
    return;
  }
  std::unique_lock lock(bg->w.m);
  bg->w.cv.wait(lock, [] { return !worker_full(bg->w); });
  bg->queue[worker_slot(bg->w, bg->w.added)] = {&s, fd, p, n, at, copy_to};
  bg->w.added++;
  bg->w.cv.notify_all();
}

int flush_wait(flush_state& s, uint64_t upto) {
  if (bg && !settled(s, upto)) {
    std::unique_lock lock(bg->w.m);
    bg->w.cv.wait(lock, [&] { return settled(s, upto); });
  }
  return std::atomic_ref<int>(s.err).load(std::memory_order_acquire);
}

uint64_t flush_done(const flush_state& s) {
  return std::atomic_ref<uint64_t>(const_cast<uint64_t&>(s.done)).load(std::memory_order_acquire);
}

void flush_forget(flush_state& s) {
  if (!bg) return;
  std::unique_lock lock(bg->w.m);
  bg->w.cv.wait(lock, [&] { return !holds(*bg, s); });
}

// Another process that cut the file would leave the reader of the history
// (or of an encoded stream) zeros where its bytes were, and this write
// would hide the cut as a hole; a file shorter than what was written before
// tells, for a stat per MiB. (A file grown behind the writer's back holds
// no wrong byte below `at`; its owner checks the length at the end.)
int write_at(int fd, const uint8_t* p, std::size_t n, uint64_t at) {
  struct stat st;
  if (fstat(fd, &st) != 0) return errno;
  if (static_cast<uint64_t>(st.st_size) < at) return flush_file_changed;
  while (n) {
    ssize_t k = pwrite(fd, p, n, static_cast<off_t>(at));
    if (k < 0 && errno == EINTR) continue;
    if (k <= 0) return k < 0 ? errno : EIO;
    p += k;
    at += static_cast<uint64_t>(k);
    n -= static_cast<std::size_t>(k);
  }
  return 0;
}

const char* write_problem(int err) {
  if (err == flush_file_changed) return "the file was cut short by another process while it was written";
  return std::strerror(err);
}

}  // namespace longdup
