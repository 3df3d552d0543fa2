#include "api/marks_ahead.h"

#include <new>

#include "coder/marks.h"

namespace longdup {

namespace {

// A helper: claims the segments read in turn, each to one helper, and
// marks the ones the decoder has not taken yet.
void mark_segments(void* arg) {
  marks_ahead& a = *static_cast<marks_ahead*>(arg);
  for (;;) {
    marks_segment* s;
    {
      std::unique_lock lock(a.w.m);
      a.w.cv.wait(lock, [&] { return a.w.stop || a.claimed < a.w.added; });
      if (a.w.stop) return;
      const uint64_t next = a.claimed++;
      // The decoder took it unmarked, searching on its own: marks for it
      // would come too late to be read.
      if (next < a.taken) continue;
      s = &a.ring[worker_slot(a.w, next)];
      s->marking = true;
    }
    mark_candidates(s->buf, s->n, a.threshold, s->bits);
    std::lock_guard lock(a.w.m);
    s->marking = false;
    s->marked = true;
    a.w.cv.notify_all();
  }
}

// Fills slot `k` from the source, up to a segment, the source's end or a
// read that fails; each of the last two ends the reading.
void read_segment(marks_ahead& a, host& h, uint64_t k) {
  marks_segment& s = a.ring[worker_slot(a.w, k)];
  s.n = 0;
  s.ended = false;
  s.failed = false;
  while (s.n < a.seg_bytes) {
    const std::ptrdiff_t got = source_into(h.src, s.buf + s.n, a.seg_bytes - s.n);
    if (got <= 0) {
      s.failed = got < 0;
      s.ended = got == 0;
      a.source_done = true;
      return;
    }
    s.n += static_cast<std::size_t>(got);
  }
}

}  // namespace

marks_ahead* marks_start(std::size_t seg_bytes, uint32_t threshold, uint32_t helpers, bool wait) {
  marks_ahead* a = new (std::nothrow) marks_ahead{};
  if (!a) return nullptr;
  a->seg_bytes = seg_bytes;
  a->threshold = threshold;
  a->wait = wait;
  const uint32_t slots = helpers + 2;
  const std::size_t words = mark_words(seg_bytes);
  for (uint32_t i = 0; i < slots; i++) {
    auto* m = new (std::nothrow) uint64_t[words + (seg_bytes + 7) / 8];
    if (!m) {
      marks_stop(a);
      return nullptr;
    }
    a->ring[i].bits = m;
    a->ring[i].buf = reinterpret_cast<uint8_t*>(m + words);
  }
  if (!worker_start(a->w, slots, mark_segments, a)) {
    marks_stop(a);
    return nullptr;
  }
  // Fewer helpers than asked for mark the same bits, later.
  a->helpers = 1;
  while (a->helpers < helpers && thread_start(a->more[a->helpers - 1], mark_segments, a)) a->helpers++;
  return a;
}

void marks_stop(marks_ahead* a) {
  if (!a) return;
  // Its stop wakes every helper: they all wait on its condition.
  worker_stop(a->w);
  for (std::thread& t : a->more)
    if (t.joinable()) t.join();
  for (marks_segment& s : a->ring) delete[] s.bits;
  delete a;
}

std::ptrdiff_t marks_lend(marks_ahead& a, host& h, const uint8_t** data, std::size_t want) {
  decoder_state& d = h.c->dec;
  for (;;) {
    if (a.taken) {
      const marks_segment& s = a.ring[worker_slot(a.w, a.taken - 1)];
      if (a.lent < s.n) {
        *data = s.buf + a.lent;
        const std::size_t n = s.n - a.lent < want ? s.n - a.lent : want;
        a.lent += n;
        d.marked = a.taken_marked ? s.buf : nullptr;
        d.marked_len = a.taken_marked ? s.n : 0;
        d.marks = s.bits;
        return static_cast<std::ptrdiff_t>(n);
      }
      if (s.failed) return -1;
      if (s.ended) return 0;
    }
    // The slot of the segment lent last is free now.
    while (!a.source_done && a.w.added < a.taken + 1 + a.helpers) {
      // The slot's last segment may still be in a helper's hands, when
      // the decoder took it unmarked.
      const uint64_t k = a.w.added;
      {
        std::unique_lock lock(a.w.m);
        marks_segment& s = a.ring[worker_slot(a.w, k)];
        a.w.cv.wait(lock, [&] { return !s.marking; });
        s.marked = false;
      }
      read_segment(a, h, k);
      std::lock_guard lock(a.w.m);
      a.w.added++;
      a.w.cv.notify_all();
    }
    // A segment whose marks are not ready is decoded without them, to the
    // same chunks: waiting for a helper slower than the decoder (a slow
    // candidate search, a busy machine) would make the decode slower than
    // on one thread.
    std::unique_lock lock(a.w.m);
    const marks_segment& next = a.ring[worker_slot(a.w, a.taken)];
    if (a.wait) a.w.cv.wait(lock, [&] { return next.marked; });
    a.taken_marked = next.marked;
    a.taken++;
    a.w.cv.notify_all();
    a.lent = 0;
  }
}

}  // namespace longdup
