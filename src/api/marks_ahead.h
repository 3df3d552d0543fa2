// A decode's input read ahead in segments, whose boundary candidates
// helper threads mark (coder/marks.h) while the decoder restores the
// segment before. It stands in for the source: the host takes its blocks
// from marks_lend as from the source's borrow, and every step above that
// (the checked frame, the end record kept back, a failed read) runs as
// over the source itself. Only where the decoder finds a literal's end
// differs.
#pragma once

#include <cstddef>
#include <cstdint>
#include <thread>

#include "api/host.h"
#include "memory/worker.h"

namespace longdup {

inline constexpr std::size_t marks_segment_most = 1 << 20;
// A decode's threads before a helper marks: the caller's, and one for the
// writes of the output, which a decode into a file or a pipe keeps busy
// (the command line's); on two cores the marks only took the writes'
// core, and the restore was no faster.
inline constexpr uint32_t marks_least_threads = 3;
// The most helpers a decode runs: past them the decoder, which restores
// many times faster than one helper marks, outruns them all.
inline constexpr uint32_t marks_helpers_most = 16;
// Segments in the ring, for h helpers: the one the decoder reads, one for
// each helper to mark meanwhile, and the one read after them.
inline constexpr uint32_t marks_ring_most = marks_helpers_most + 2;

// The helpers of a decode on `threads` threads (at least
// marks_least_threads): all but the caller's and the writes' own.
constexpr uint32_t marks_helpers(uint32_t threads) {
  const uint32_t h = threads > marks_least_threads ? threads - 2 : 1;
  return h < marks_helpers_most ? h : marks_helpers_most;
}

struct marks_segment {
  uint8_t* buf;
  uint64_t* bits;
  std::size_t n;
  bool ended;    // the source ended behind its bytes
  bool failed;   // a read failed behind its bytes
  bool marking;  // a helper marks it: its slot is not to be read into
  bool marked;   // its bits are all set
};

// The worker's jobs are the segments read: added counts those read. Each
// helper claims the next one read and not yet `claimed`, marks it, and
// tells it marked; helpers finish out of order, so a segment's state is
// its own. The host has lent from `taken` of them, the last one up to
// `lent` bytes, with its marks if they were ready when it was taken
// (`taken_marked`). A helper passes over a segment taken before it
// claimed it; the host reads into a slot only once no helper marks it.
// The worker's thread is the first helper, `more` the others.
struct marks_ahead {
  worker w;
  std::size_t seg_bytes;
  uint32_t helpers;  // those running: more's joinable threads and the worker's
  marks_segment ring[marks_ring_most];
  std::thread more[marks_helpers_most - 1];
  uint64_t claimed;  // under w.m, as are taken and the segments' marking and marked
  uint64_t taken;
  std::size_t lent;
  bool taken_marked;
  bool wait;
  uint32_t threshold;
  bool source_done;  // a segment ended or failed: nothing more is read
};

// Sets a up for segments of seg_bytes (1..marks_segment_most) and starts
// `helpers` helpers (1..marks_helpers_most), or as many past the first as
// threads can be had for; with `wait`, the decoder waits for each
// segment's marks (the tests' way of reading every literal off them). Null
// when memory or the first thread cannot be had: the decoder then finds its
// chunks' ends alone, the same ones.
marks_ahead* marks_start(std::size_t seg_bytes, uint32_t threshold, uint32_t helpers, bool wait = false);

// Stops the helpers and frees a; nothing for null.
void marks_stop(marks_ahead* a);

// As the source's borrow: sets *data to the next up to `want` bytes of the
// source, within one segment, and returns their count, 0 once the source
// ended, -1 where a read failed (after the bytes read before it). Reads
// the segment it lends from, if not yet read, and one after it for each
// helper to mark meanwhile, and no further, so that a stream fed slowly
// (a pipe) gets its output no later than that many segments after the
// input. Points the decoder at the lent segment's marks where they were
// ready when it was taken: it never waits for them.
std::ptrdiff_t marks_lend(marks_ahead& a, host& h, const uint8_t** data, std::size_t want);

}  // namespace longdup
