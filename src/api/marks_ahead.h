// A decode's input read ahead in segments, whose boundary candidates a
// helper thread marks (coder/marks.h) while the decoder restores the
// segment before. It stands in for the source: the host takes its blocks
// from marks_lend as from the source's borrow, and every step above that
// (the checked frame, the end record kept back, a failed read) runs as
// over the source itself. Only where the decoder finds a literal's end
// differs.
#pragma once

#include <cstddef>
#include <cstdint>

#include "api/host.h"
#include "memory/worker.h"

namespace longdup {

inline constexpr std::size_t marks_segment_most = 1 << 20;
// A decode's threads before a helper marks: the caller's, and one for the
// writes of the output, which a decode into a file or a pipe keeps busy
// (the command line's); on two cores the marks only took the writes'
// core, and the restore was no faster.
inline constexpr uint32_t marks_least_threads = 3;
// Segments in the ring: the one the decoder reads, the next one, which the
// helper marks meanwhile, and the one read after it.
inline constexpr uint32_t marks_ring = 3;

struct marks_segment {
  uint8_t* buf;
  uint64_t* bits;
  std::size_t n;
  bool ended;   // the source ended behind its bytes
  bool failed;  // a read failed behind its bytes
};

// The worker's jobs are the segments read: added counts those read,
// finished those marked or passed over. The host has lent from `taken` of
// them, the last one up to `lent` bytes, with its marks if they were ready
// when it was taken (`taken_marked`). The helper passes over a segment
// taken before it began to mark it; the host reads into a slot only once
// the helper is done with the segment before in it.
struct marks_ahead {
  worker w;
  std::size_t seg_bytes;
  marks_segment ring[marks_ring];
  uint64_t taken;  // written under w.m, which the helper reads it under
  std::size_t lent;
  bool taken_marked;
  bool wait;
  uint32_t threshold;
  bool source_done;  // a segment ended or failed: nothing more is read
};

// Sets a up for segments of seg_bytes (1..marks_segment_most) and starts
// its helper; with `wait`, the decoder waits for each segment's marks (the
// tests' way of reading every literal off them). Null when memory or a thread cannot be had: the decoder then
// finds its chunks' ends alone, the same ones.
marks_ahead* marks_start(std::size_t seg_bytes, uint32_t threshold, bool wait = false);

// Stops the helper and frees a; nothing for null.
void marks_stop(marks_ahead* a);

// As the source's borrow: sets *data to the next up to `want` bytes of the
// source, within one segment, and returns their count, 0 once the source
// ended, -1 where a read failed (after the bytes read before it). Reads
// the segment it lends from, if not yet read, and the one after it, for
// the helper to mark meanwhile, and no further, so that a stream fed
// slowly (a pipe) gets its output no later than one segment after the
// input. Points the decoder at the lent segment's marks where they were
// ready when it was taken: it never waits for them.
std::ptrdiff_t marks_lend(marks_ahead& a, host& h, const uint8_t** data, std::size_t want);

}  // namespace longdup
