// Edits of an encoded stream a record at a time, for the decode target's
// mutator: whole tokens inserted, removed, repeated and retargeted, and
// headers at the limits, so that a small input reaches what byte flips
// rarely do (copies across the ring's edge, the file window's moves, a
// source a whole window back).
#pragma once

#include <cstdint>
#include <random>
#include <vector>

#include "coder/format.h"

namespace longdup::fuzz {

using bytes = std::vector<uint8_t>;

// Where a record starts and how long it is, as the decoder would split the
// stream were every run of plain bytes between two tokens one literal.
struct record {
  std::size_t at;
  std::size_t len;
  int type;  // a tok_type, or -1 for plain bytes
};

inline std::vector<record> split_records(const bytes& s) {
  std::vector<record> out;
  std::size_t i = header_size;
  while (i < s.size()) {
    int t = s.size() - i >= 4 ? token_type(&s[i]) : -1;
    std::size_t len = t == tok_far ? tok_far_size : t >= 0 ? tok_short_size : 0;
    if (t < 0) {
      // Plain bytes run to the next marker that could start a token.
      len = 1;
      while (i + len < s.size() && !(s.size() - i - len >= 4 && token_type(&s[i + len]) >= 0)) len++;
    }
    len = std::min(len, s.size() - i);
    out.push_back({i, len, t});
    i += len;
  }
  return out;
}

inline uint32_t header_window(const bytes& s) {
  if (s.size() < header_size) return 1u << 20;
  uint32_t w = header_read(s.data()).window_bytes;
  return w ? w : 1u << 20;
}

// Distances where the decoder's checks and copies change course: the
// smallest, around the ring's first size and a chunk's largest length,
// around the window, and past it.
inline uint32_t edge_distance(const bytes& s, std::mt19937& rng) {
  const uint32_t w = header_window(s);
  const uint32_t edges[] = {1, 2, 3, 4, 64, 65535, 65536, 1u << 20, w / 2, w - 65535, w - 1, w, w + 1, UINT32_MAX};
  uint32_t d = edges[rng() % (sizeof edges / sizeof edges[0])];
  return d + static_cast<uint32_t>(rng() % 5) - 2;
}

inline bytes far_token(uint32_t dist) {
  bytes t(chunk_marker, chunk_marker + 3);
  t.push_back(tok_far);
  for (int k = 0; k < 4; k++) t.push_back(static_cast<uint8_t>(dist >> (8 * k)));
  return t;
}

inline bytes short_token(uint8_t type) {
  bytes t(chunk_marker, chunk_marker + 3);
  t.push_back(type);
  return t;
}

// A record boundary to insert at, or the end.
inline std::size_t some_boundary(const std::vector<record>& r, const bytes& s, std::mt19937& rng) {
  std::size_t k = rng() % (r.size() + 1);
  return k == r.size() ? s.size() : r[k].at;
}

// One edit, picked by the generator; false when the stream offers nothing
// to work on (no header yet, or no record of the kind). The result may be
// longer than max_size: the caller cuts it.
inline bool edit_stream(bytes& s, std::mt19937& rng) {
  if (s.size() < header_size) {
    const uint8_t header[header_size] = {static_cast<uint8_t>(rng()), static_cast<uint8_t>(rng()), 1, 0};
    s.insert(s.begin(), header, header + header_size);
    return true;
  }
  std::vector<record> r = split_records(s);
  switch (rng() % 8) {
    case 0: {  // a far token near an edge
      bytes t = far_token(edge_distance(s, rng));
      s.insert(s.begin() + static_cast<std::ptrdiff_t>(some_boundary(r, s, rng)), t.begin(), t.end());
      return true;
    }
    case 1: {  // a run of next tokens: a long copy from a few bytes
      bytes t;
      for (uint32_t n = 1 + rng() % 64; n; n--) {
        bytes one = short_token(tok_next);
        t.insert(t.end(), one.begin(), one.end());
      }
      s.insert(s.begin() + static_cast<std::ptrdiff_t>(some_boundary(r, s, rng)), t.begin(), t.end());
      return true;
    }
    case 2: {  // a record repeated: its source again and again
      if (r.empty()) return false;
      const record& k = r[rng() % r.size()];
      bytes one(s.begin() + static_cast<std::ptrdiff_t>(k.at), s.begin() + static_cast<std::ptrdiff_t>(k.at + k.len));
      bytes t;
      for (uint32_t n = 1 + rng() % 32; n; n--) t.insert(t.end(), one.begin(), one.end());
      s.insert(s.begin() + static_cast<std::ptrdiff_t>(k.at + k.len), t.begin(), t.end());
      return true;
    }
    case 3: {  // a record removed
      if (r.empty()) return false;
      const record& k = r[rng() % r.size()];
      s.erase(s.begin() + static_cast<std::ptrdiff_t>(k.at), s.begin() + static_cast<std::ptrdiff_t>(k.at + k.len));
      return true;
    }
    case 4: {  // a far token retargeted
      std::vector<std::size_t> fars;
      for (const record& k : r)
        if (k.type == tok_far && k.len == tok_far_size) fars.push_back(k.at);
      if (fars.empty()) return false;
      bytes t = far_token(edge_distance(s, rng));
      std::copy(t.begin(), t.end(), s.begin() + static_cast<std::ptrdiff_t>(fars[rng() % fars.size()]));
      return true;
    }
    case 5: {  // an escape, then plain bytes that read as a token
      bytes t = short_token(tok_escape);
      bytes look = short_token(static_cast<uint8_t>(rng() % 4));
      t.insert(t.end(), look.begin(), look.end());
      for (uint32_t n = rng() % 80; n; n--) t.push_back(static_cast<uint8_t>(rng()));
      s.insert(s.begin() + static_cast<std::ptrdiff_t>(some_boundary(r, s, rng)), t.begin(), t.end());
      return true;
    }
    case 6: {  // cut inside a record: a literal or token that ends early
      if (r.empty()) return false;
      const record& k = r[rng() % r.size()];
      s.resize(k.at + rng() % k.len);
      return true;
    }
    default: {  // a header at the limits
      const uint32_t avglens[] = {0, 1, 2, 64, 65535};
      const uint32_t windows[] = {0, 1, 2, window_mib_max, window_mib_max + 1, 65535};
      uint32_t a = avglens[rng() % 5], w = windows[rng() % 6];
      if (rng() & 1) {
        s[0] = static_cast<uint8_t>(a);
        s[1] = static_cast<uint8_t>(a >> 8);
      } else {
        s[2] = static_cast<uint8_t>(w);
        s[3] = static_cast<uint8_t>(w >> 8);
      }
      return true;
    }
  }
}

}  // namespace longdup::fuzz
