#include <algorithm>
#include <cassert>

#include "position/position.h"
#include "index/chunk_index.h"

namespace longdup {
namespace {

// One stretch of the sweep that does not pass the end of the table.
void sweep_span(index_entry* e, uint32_t count, uint32_t pos, uint32_t window) {
  for (index_entry* stop = e + count; e != stop; ++e) {
    const uint32_t val = e->val;
    if (val < val_first_pos) continue;
    if (in_reach(pos_distance(pos, val - val_first_pos), window)) continue;
    e->val = val_deleted;
  }
}

}  // namespace

// Positions are counted modulo a period, so an entry left alone for a whole
// period would measure as recent again. Between the moment an entry falls
// out of reach and the moment its distance wraps, the stream moves on by
// period - window bytes; table_slots * len / (period - window) steps per chunk,
// rounded down, plus one, make the cursor pass every slot within that span.
// The encoder applies the same distance rule to the next chunk at this same
// position, so what the sweep leaves live is what the encoder would use.
uint64_t sweep_steps(uint32_t table_slots, uint32_t window, uint32_t len) {
  return uint64_t{table_slots} * len / (uint64_t{pos_period} - window) + 1;
}

void age_sweep(chunk_index& ix, uint32_t window, uint32_t pos, uint32_t len) {
  assert(ix.table_slots != 0 && ix.sweep_pos < ix.table_slots);
  assert(window < pos_period);
  const uint32_t size = ix.table_slots;
  uint64_t steps = sweep_steps(size, window, len);

  uint32_t at = ix.sweep_pos;
  while (steps != 0) {
    const uint32_t count = static_cast<uint32_t>(std::min<uint64_t>(steps, size - at));
    sweep_span(ix.table + at, count, pos, window);
    steps -= count;
    at += count;
    if (at == size) at = 0;
  }
  ix.sweep_pos = at;
}

}  // namespace longdup
