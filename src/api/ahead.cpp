#include "api/ahead.h"

#include <cstring>
#include <new>

#include "api/result.h"
#include "coro/stream_io.h"

namespace longdup {

namespace {

// The oldest cut segment with a batch of keys no thread has taken, or null.
ahead_segment* keys_open(ahead& a) {
  for (uint64_t k = a.taken; k < a.w.finished; k++) {
    ahead_segment& s = a.ring[worker_slot(a.w, k)];
    if (s.claimed < s.batches) return &s;
  }
  return nullptr;
}

// Takes the next batch of s's keys and writes them outside the lock, which
// `lock` holds on entry and on return.
void key_batch(ahead& a, ahead_segment& s, std::unique_lock<std::mutex>& lock) {
  const uint32_t b = s.claimed++;
  lock.unlock();
  plan_keys(s.room, s.plan.n, b);
  lock.lock();
  if (++s.keyed == s.batches) a.w.cv.notify_all();
}

// Cuts segment w.finished outside the lock, which `lock` holds on entry
// and on return, and opens its keys to every thread.
void cut_next(ahead& a, std::unique_lock<std::mutex>& lock) {
  a.cutting = true;
  ahead_segment& s = a.ring[worker_slot(a.w, a.w.finished)];
  lock.unlock();
  if (a.hash) hash_add(*a.hash, s.buf + ahead_lead, s.n);
  const uint32_t n = plan_cuts(s.buf + ahead_lead, s.n, a.carry, a.threshold, s.room);
  lock.lock();
  s.plan.n = n;
  s.batches = plan_batches(n);
  s.claimed = 0;
  s.keyed = 0;
  a.cutting = false;
  a.w.finished++;
  a.w.cv.notify_all();
}

// Every helper's loop: cut the next segment read, which only one may do at
// a time and everything after it waits on, else key a batch.
void help(void* arg) {
  ahead& a = *static_cast<ahead*>(arg);
  std::unique_lock lock(a.w.m);
  for (;;) {
    ahead_segment* open = nullptr;
    const auto cuttable = [&] { return !a.cutting && a.w.finished < a.w.added; };
    a.w.cv.wait(lock, [&] { return a.w.stop || cuttable() || (open = keys_open(a)); });
    if (a.w.stop) return;
    if (cuttable())
      cut_next(a, lock);
    else
      key_batch(a, *open, lock);
  }
}

// Fills slot `k` from the source, behind the last ahead_lead bytes read
// before it, up to a segment or the input's end. False when a read fails.
bool read_segment(ahead& a, host& h, uint64_t k) {
  ahead_segment& s = a.ring[worker_slot(a.w, k)];
  if (k) {
    const ahead_segment& before = a.ring[worker_slot(a.w, k - 1)];
    std::memcpy(s.buf, before.buf + before.n, ahead_lead);
  }
  uint8_t* d = s.buf + ahead_lead;
  s.n = 0;
  while (s.n < a.seg_bytes) {
    const std::ptrdiff_t got = source_into(h.src, d + s.n, a.seg_bytes - s.n);
    if (got < 0) return false;
    if (got == 0) {
      a.source_ended = true;
      break;
    }
    s.n += static_cast<std::size_t>(got);
    h.bytes_in += static_cast<uint64_t>(got);
  }
  return true;
}

}  // namespace

ahead* ahead_start(std::size_t seg_bytes, uint32_t threshold, uint32_t helpers, content_hash* hash) {
  ahead* a = new (std::nothrow) ahead{};
  if (!a) return nullptr;
  a->hash = hash;
  a->seg_bytes = seg_bytes;
  a->threshold = threshold;
  const std::size_t entries = plan_entries(seg_bytes);
  const std::size_t per_slot =
      ahead_lead + seg_bytes + entries * (sizeof(uint32_t) * 2 + sizeof(chunk_key) + sizeof(uint8_t*));
  for (ahead_segment& s : a->ring) {
    auto* m = new (std::nothrow) uint8_t[per_slot];
    if (!m) {
      ahead_stop(a);
      return nullptr;
    }
    // The keys first, where their alignment is the block's.
    s.room.keys = reinterpret_cast<chunk_key*>(m);
    s.room.ptrs = reinterpret_cast<const uint8_t**>(m + entries * sizeof(chunk_key));
    s.room.ends = reinterpret_cast<uint32_t*>(s.room.ptrs + entries);
    s.room.lens = s.room.ends + entries;
    s.buf = reinterpret_cast<uint8_t*>(s.room.lens + entries);
    s.plan = {0, s.room.ends, s.room.keys};
  }
  if (!worker_start(a->w, ahead_ring, help, a)) {
    ahead_stop(a);
    return nullptr;
  }
  for (uint32_t i = 0; i + 1 < helpers && i + 1 < ahead_helpers_most; i++)
    if (!thread_start(a->more[i], help, a)) break;
  return a;
}

void ahead_stop(ahead* a) {
  if (!a) return;
  worker_stop(a->w);
  for (std::thread& t : a->more)
    if (t.joinable()) t.join();
  for (ahead_segment& s : a->ring) delete[] reinterpret_cast<uint8_t*>(s.room.keys);
  delete a;
}

bool ahead_feed(ahead& a, host& h, result& r) {
  coder& c = *h.c;
  c.enc.plan = nullptr;
  // The slot of the segment coded last is free now.
  while (!a.source_ended && a.w.added < a.taken + 2) {
    if (!read_segment(a, h, a.w.added)) {
      fail(r, status::io, "input", "read failed");
      return false;
    }
    if (!a.ring[worker_slot(a.w, a.w.added)].n) break;
    std::lock_guard lock(a.w.m);
    a.w.added++;
    a.w.cv.notify_all();
  }
  if (a.taken == a.w.added) {
    c.co.eof = 1;
    stream_attach(&c.in, h.in_buf, 0);
    return true;
  }
  std::unique_lock lock(a.w.m);
  a.w.cv.wait(lock, [&] { return a.w.finished > a.taken; });
  ahead_segment& s = a.ring[worker_slot(a.w, a.taken)];
  while (s.claimed < s.batches) key_batch(a, s, lock);
  a.w.cv.wait(lock, [&] { return s.keyed == s.batches; });
  a.taken++;
  lock.unlock();
  stream_attach(&c.in, s.buf + ahead_lead, s.n);
  c.enc.plan = &s.plan;
  return true;
}

}  // namespace longdup
