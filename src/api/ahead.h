// An encode's input read ahead in segments, which a helper thread cuts and
// keys (coder/plan.h) while the coder looks up and writes the segments
// before them. The stream is the one the coder writes alone: only where
// the cutting and keying run differs.
#pragma once

#include <cstddef>
#include <cstdint>

#include "api/host.h"
#include "coder/plan.h"
#include "memory/worker.h"

namespace longdup {

inline constexpr std::size_t ahead_lead = 65536;       // bytes of the segment before, kept in front
inline constexpr std::size_t ahead_segment_most = 1 << 20;
// Segments in the ring: the one the coder codes, the next one, which the
// helper plans meanwhile, and the one before, which the coder gave back and
// whose last bytes the next one read copies in front of it.
inline constexpr uint32_t ahead_ring = 3;

struct ahead_segment {
  uint8_t* buf;  // ahead_lead bytes of what came before, then the segment
  std::size_t n;
  plan_room room;
  cut_plan plan;
};

// The worker's jobs are the segments read: added counts those read,
// finished those planned. The coder has taken `taken` of them; the one it
// took last is being coded, and its slot is reused only once it asks for
// the next.
struct ahead {
  worker w;
  std::size_t seg_bytes;
  ahead_segment ring[ahead_ring];
  uint64_t taken;
  uint32_t carry;      // the helper's: bytes of the chunk begun before the segment it plans
  uint32_t threshold;
  bool source_ended;
};

// Sets a up for segments of seg_bytes (1..ahead_segment_most) and starts
// its helper. Null when memory or a thread cannot be had: the coder then
// cuts and keys on its own, to the same stream.
ahead* ahead_start(std::size_t seg_bytes, uint32_t threshold);

// Stops the helper and frees a; nothing for null.
void ahead_stop(ahead* a);

// The coder asks for input: reads the segment it is to code, if not yet
// read, and the one after it, for the helper to plan meanwhile; then
// attaches the first with its plan once the helper has made it, or the end
// of the input. The source is read no further ahead, so that a stream fed
// slowly (a pipe) gets its output no later than one segment after the
// input. False when the source failed; r says so.
bool ahead_feed(ahead& a, host& h, result& r);

}  // namespace longdup
