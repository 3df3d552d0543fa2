// A checked stream around a plain one, for the targets: the magic in
// front, the end record of what the plain stream restores behind, and
// the ways a frame gets damaged.
#pragma once

#include <cstdint>
#include <vector>

#include "checksum/content_hash.h"
#include "coder/format.h"

namespace longdup::fuzz {

// Wraps the plain stream `s` into a checked one, whose end record says it
// restores the n bytes at plain.
inline void frame_checked(std::vector<uint8_t>& s, const uint8_t* plain, std::size_t n) {
  end_record e = {n, hash_of(plain, n), {}};
  for (std::size_t i = 0; i < header_size && i < s.size(); i++) e.header[i] = s[i];
  uint8_t rec[end_record_size];
  end_record_write(rec, e);
  s.insert(s.begin(), checked_magic, checked_magic + checked_magic_size);
  s.insert(s.end(), rec, rec + end_record_size);
}

enum frame_damage { frame_sound, frame_byte_changed, frame_cut };

// What `pick` does to a checked stream: half the time nothing; else a
// byte of its end record changed, which a decode that restores the plain
// stream must refuse, or its last 1 to 32 bytes cut off, which takes the
// plain stream's last bytes with them past the record's 24.
inline frame_damage damage_frame(std::vector<uint8_t>& s, uint32_t pick) {
  if (pick % 4 < 2 || s.size() < end_record_size) return frame_sound;
  const uint32_t k = pick / 4;
  if (pick % 4 == 2) {
    s[s.size() - end_record_size + k % end_record_size] ^= static_cast<uint8_t>(1u << (k / end_record_size % 8));
    return frame_byte_changed;
  }
  s.resize(s.size() - std::min<std::size_t>(s.size(), 1 + k % 32));
  return frame_cut;
}

}  // namespace longdup::fuzz
