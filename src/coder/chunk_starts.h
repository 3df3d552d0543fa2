// Where the decoder's chunks started, for copies from further back than the
// length cache (ring.h) holds for sure: its slots are shared by chunk starts
// a quarter of the window apart (256 MiB at most), so a far source's length
// has often been overwritten, and scanning the source for its end cost the
// decoding thread as much as a literal of its length.
//
// A byte per 64 bytes of plain stream: 0 when no chunk starts in them, else
// the offset of the one that does, plus one. Chunks are at least 64 bytes
// long (all but the stream's last, which no copy names), so at most one
// starts in any 64. A chunk ends where the next one starts, so a copy whose
// source is a chunk start takes its length from here; any other source (a
// hand-made or damaged stream) is scanned as before.
//
// The bytes are a ring a little longer than the window, cleared a stretch
// ahead of the chunk being put: a lookup sees only the present stream's
// starts, and a block the decode took over from the last one needs no
// clearing pass. The ring grows with the output (ring.h) and wraps only once
// it is as long as it gets: until then a slot's index is the plain offset
// over 64, the same in the longer ring.
#pragma once

#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "chunking/chunker.h"

namespace longdup {

inline constexpr unsigned starts_shift = 6;
inline constexpr uint64_t starts_span = uint64_t{1} << starts_shift;  // plain bytes per slot
// The slots a chunk of the longest length spans past its first.
inline constexpr uint64_t starts_chunk_slots = (chunk_max_len + starts_span - 1) / starts_span;
inline constexpr uint64_t starts_clear_step = 4096;
// Kept clear past a chunk's last slot, for the lookup's word reads.
inline constexpr uint64_t starts_word = 8;
// The cleared stretch ahead of the next chunk's slot is at most a step plus
// a chunk and a word long; slots behind it by up to the window stay
// untouched.
inline constexpr uint64_t starts_margin = 2 * starts_clear_step;
static_assert(starts_margin > starts_clear_step + starts_chunk_slots + starts_word + 2);
static_assert(chunk_min_len >= starts_span, "at most one chunk starts in a slot");

inline uint64_t starts_slot_count(uint32_t window) { return (uint64_t{window} >> starts_shift) + starts_margin; }

// A copy from further back than this ends before the chunk being put
// starts: its source chunk and the one after it are both in the map.
inline constexpr uint64_t starts_least_distance = chunk_max_len;

struct chunk_starts {
  uint8_t* slots;  // moves when the block grows
  uint64_t count;  // slots now
  uint64_t most;   // slots at most, for the window
  uint64_t at;     // the slot of the next chunk's first byte
  uint64_t clean;  // slots from `at` on that hold nothing of an earlier lap

  // Whether the next put needs a stretch cleared first (clear_ahead, or the
  // decoder's starts_refill, which may grow the ring before).
  bool low() const { return clean < starts_chunk_slots + starts_word; }

  // Records the chunk of len bytes (at most chunk_max_len) that starts at
  // `start`, the end of every chunk put before it; the map must not be low.
  void put(uint64_t start, std::size_t len) {
    slots[at] = static_cast<uint8_t>((start & (starts_span - 1)) + 1);
    const uint64_t step = ((start + len) >> starts_shift) - (start >> starts_shift);
    at += step;
    if (at >= count) at -= count;
    clean -= step;
  }

  void clear_ahead() {
    uint64_t from = at + clean;
    if (from >= count) from -= count;
    const uint64_t first = count - from < starts_clear_step ? count - from : starts_clear_step;
    std::memset(slots + from, 0, first);
    std::memset(slots, 0, starts_clear_step - first);
    clean += starts_clear_step;
  }

  // The slot of `source`, `plain` being where the next chunk starts, for a
  // prefetch.
  uint64_t slot_of(uint64_t plain, uint64_t source) const {
    const uint64_t back = (plain >> starts_shift) - (source >> starts_shift);
    if (back >= count) return at;  // further back than the ring reaches
    return at >= back ? at - back : at + count - back;
  }

  // The length of the chunk that started at `source`, `plain` being where
  // the next chunk starts and source + starts_least_distance < plain; 0 when
  // no chunk started there.
  std::size_t length(uint64_t plain, uint64_t source) const {
    const uint64_t back = (plain >> starts_shift) - (source >> starts_shift);
    // A slot the stretch cleared ahead has reached holds nothing of this
    // lap: further back than the ring reaches, while it is not yet as long
    // as the window.
    if (back + clean >= count) return 0;
    uint64_t s = at >= back ? at - back : at + count - back;
    const uint64_t offset = source & (starts_span - 1);
    if (slots[s] != offset + 1) return 0;
    // The next start lies within the longest chunk's slots.
    for (uint64_t j = 1; j <= starts_chunk_slots;) {
      if (++s == count) s = 0;
      if (s + starts_word <= count) {
        uint64_t w;
        std::memcpy(&w, slots + s, starts_word);
        if (w) {
          const unsigned k = static_cast<unsigned>(std::countr_zero(w)) / 8;
          return chunk_length(j + k, slots[s + k], offset);
        }
        s += starts_word - 1;
        j += starts_word;
      } else {
        if (slots[s]) return chunk_length(j, slots[s], offset);
        j++;
      }
    }
    return 0;
  }

  // The chunk's length when the next one starts `slots_on` slots further,
  // at the given slot byte; 0 when that breaks the rule's lengths.
  static std::size_t chunk_length(uint64_t slots_on, uint8_t next, uint64_t offset) {
    const uint64_t len = slots_on * starts_span + (next - 1u) - offset;
    return len >= chunk_min_len && len <= chunk_max_len ? static_cast<std::size_t>(len) : 0;
  }
};

static_assert(std::endian::native == std::endian::little, "the slot scan reads the first byte as the low one");

}  // namespace longdup
