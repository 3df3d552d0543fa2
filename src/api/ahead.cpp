#include "api/ahead.h"

#include <cstring>
#include <new>

#include "api/result.h"
#include "coro/stream_io.h"

namespace longdup {

namespace {

void plan_segments(void* arg) {
  ahead& a = *static_cast<ahead*>(arg);
  for (;;) {
    uint64_t next;
    {
      std::unique_lock lock(a.w.m);
      a.w.cv.wait(lock, [&] { return a.w.stop || a.w.finished < a.w.added; });
      if (a.w.stop) return;
      next = a.w.finished;
    }
    ahead_segment& s = a.ring[worker_slot(a.w, next)];
    s.plan.n = plan_block(s.buf + ahead_lead, s.n, a.carry, a.threshold, s.room);
    std::lock_guard lock(a.w.m);
    a.w.finished++;
    a.w.cv.notify_all();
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
    if (h.frame.checked) hash_add(h.frame.hash, d + s.n, static_cast<std::size_t>(got));
    s.n += static_cast<std::size_t>(got);
    h.bytes_in += static_cast<uint64_t>(got);
  }
  return true;
}

}  // namespace

ahead* ahead_start(std::size_t seg_bytes, uint32_t threshold) {
  ahead* a = new (std::nothrow) ahead{};
  if (!a) return nullptr;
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
  if (!worker_start(a->w, ahead_ring, plan_segments, a)) {
    ahead_stop(a);
    return nullptr;
  }
  return a;
}

void ahead_stop(ahead* a) {
  if (!a) return;
  worker_stop(a->w);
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
  {
    std::unique_lock lock(a.w.m);
    a.w.cv.wait(lock, [&] { return a.w.finished > a.taken; });
  }
  ahead_segment& s = a.ring[worker_slot(a.w, a.taken)];
  a.taken++;
  stream_attach(&c.in, s.buf + ahead_lead, s.n);
  c.enc.plan = &s.plan;
  return true;
}

}  // namespace longdup
