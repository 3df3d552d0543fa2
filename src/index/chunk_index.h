// The chunk index: an open-addressed table from chunk keys to the stream
// positions where those chunks began, with a probe of 32 slots, and
// the ageing sweep that deletes entries that have fallen out of reach.
#pragma once

#include <cstddef>
#include <cstdint>

#include "chunking/fingerprint.h"

namespace longdup {

// Values of index_entry::val below val_first_pos are markers; anything else is a
// stream position + 2. Positions stay below the period 0xFFFF0000, so stored
// values never reach the markers.
inline constexpr uint32_t val_empty = 0;
inline constexpr uint32_t val_deleted = 1;
inline constexpr uint32_t val_first_pos = 2;

// A key can only be found in the 32 slots starting at its home slot.
inline constexpr uint32_t probe_slots = 32;

// One table slot, packed so that the table is a plain array of 20-byte
// entries. A deleted entry keeps its key bytes.
struct [[gnu::packed]] index_entry {
  uint32_t val;
  uint8_t key[16];
};
static_assert(sizeof(index_entry) == 20);

// One candidate of an insertion: an entry of the run being shifted, and the
// slot it occupies (rewritten to the slot it moves to).
struct shift_entry {
  uint8_t key[16];
  uint32_t val;
  uint32_t slot;
};
static_assert(sizeof(shift_entry) == 24);

struct chunk_index {
  uint32_t table_slots;            // entries in table; must exceed probe_slots
  uint32_t found_pos;              // position returned by the last hit
  uint32_t sweep_pos;              // next slot the ageing sweep examines; below table_slots
  shift_entry cand[probe_slots];   // scratch of one insertion: the run being shifted
  index_entry* table;              // table_slots entries, all empty to begin with
};

// The slot where a key's probe slots start: its first four bytes as a
// little-endian word, modulo the table size. The encoder prefetches it a
// batch ahead of the lookup, so both must agree.
inline uint32_t home_slot(const chunk_key& key, uint32_t size) {
  uint32_t word = key.b[0] | key.b[1] << 8 | key.b[2] << 16 | static_cast<uint32_t>(key.b[3]) << 24;
  return word % size;
}

// Both operations need more slots than one probe takes and a table whose
// slots were all empty to begin with. Smaller tables stay memory-safe but
// lose entries that they should keep.
//
// Looks the key up in its probe slots. On a hit, returns 1 and sets
// found_pos to the stored position; the table is not touched. On a miss,
// returns 0 and enters the key with `pos` at its home slot, shifting the run
// there one slot on; found_pos keeps its value.
uint32_t lookup_insert(chunk_index& ix, const chunk_key& key, uint32_t pos);

// Advances the sweep cursor after a chunk of `len` bytes that ended at `pos`,
// marking deleted every live entry it passes whose position lies at least
// `window` bytes behind pos. Longer chunks move it further, so that the
// cursor laps the table before any entry's distance can wrap around.
void age_sweep(chunk_index& ix, uint32_t window, uint32_t pos, uint32_t len);

// Slots in a table of `table_bytes` bytes.
inline uint32_t index_slots(uint32_t table_bytes) { return table_bytes / sizeof(index_entry); }

// Slots the sweep examines after a chunk of `len` bytes, for a table of
// `table_slots` slots and a window of `window` bytes (below the position period).
uint64_t sweep_steps(uint32_t table_slots, uint32_t window, uint32_t len);

}  // namespace longdup
