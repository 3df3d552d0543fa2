// An encode's input read ahead in segments, which helper threads cut and
// key (coder/plan.h) while the coder looks up and writes the segments
// before them. The stream is the one the coder writes alone: only where
// the cutting and keying run differs.
//
// Cutting runs in order, on one helper at a time, since each segment's
// first chunk carries on from the last one's. The keys, which cost more,
// are shared out in batches: every helper that finds no segment to cut
// takes a batch of the oldest cut segment, and so does the coder while it
// waits for the segment it is to code, so that on two cores the coder
// keys what the helper has not reached instead of idling.
#pragma once

#include <cstddef>
#include <cstdint>
#include <thread>

#include "api/host.h"
#include "coder/plan.h"
#include "memory/worker.h"

namespace longdup {

inline constexpr std::size_t ahead_lead = 65536;       // bytes of the segment before, kept in front
inline constexpr std::size_t ahead_segment_most = 1 << 20;
// Segments in the ring: the one the coder codes, the next one, which the
// helpers plan meanwhile, and the one before, which the coder gave back and
// whose last bytes the next one read copies in front of it.
inline constexpr uint32_t ahead_ring = 3;
// The most helpers an encode starts: more would idle, since the cutting and
// the coder's lookups, each in order on one thread, run no faster than the
// keys of a few threads.
inline constexpr uint32_t ahead_helpers_most = 8;

struct ahead_segment {
  uint8_t* buf;  // ahead_lead bytes of what came before, then the segment
  std::size_t n;
  plan_room room;
  cut_plan plan;
  uint32_t batches;  // of its keys (plan_batches), once it is cut
  uint32_t claimed;  // batches a thread has taken
  uint32_t keyed;    // batches whose keys are written
};

// The worker's jobs are the segments read: added counts those read,
// finished those cut. The coder has taken `taken` of them, each once all
// its keys were written; the one it took last is being coded, and its slot
// is reused only once it asks for the next. Everything below the worker
// but the buffers is guarded by its lock.
struct ahead {
  worker w;                               // its thread is the first helper
  std::thread more[ahead_helpers_most - 1];  // the others
  std::size_t seg_bytes;
  ahead_segment ring[ahead_ring];
  uint64_t taken;
  uint32_t carry;  // the cutter's: bytes of the chunk begun before the segment it cuts
  uint32_t threshold;
  content_hash* hash;  // a checked stream's, of the input: the cutter's, in order
  bool cutting;  // a helper is cutting segment w.finished
  bool source_ended;
};

// Sets a up for segments of seg_bytes (1..ahead_segment_most) and starts
// `helpers` helpers (1..ahead_helpers_most; fewer where threads run out).
// A checked stream's hash of the input, `hash` (else null), is taken by
// whichever helper cuts each segment, before it cuts it, so that it is
// whole once the coder has taken every segment.
// Null when memory or a first thread cannot be had: the coder then cuts
// and keys on its own, to the same stream.
ahead* ahead_start(std::size_t seg_bytes, uint32_t threshold, uint32_t helpers, content_hash* hash);

// Stops the helpers and frees a; nothing for null.
void ahead_stop(ahead* a);

// The coder asks for input: reads the segment it is to code, if not yet
// read, and the one after it, for the helpers to plan meanwhile; then
// attaches the first with its plan once it is cut and keyed, taking key
// batches itself until then, or the end of the input. The source is read
// no further ahead, so that a stream fed slowly (a pipe) gets its output
// no later than one segment after the input. False when the source
// failed; r says so.
bool ahead_feed(ahead& a, host& h, result& r);

}  // namespace longdup
