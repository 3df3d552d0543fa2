// The deduplicated stream format: the token bytes, the header, and the
// rules on what a record may hold. Each rule of the format lives here and
// only here; the position arithmetic it builds on is in position/.
#pragma once

#include <cstddef>
#include <cstdint>

#include "position/position.h"

namespace longdup {

// A token is the three marker bytes and a type byte; type bytes 03..FF form
// no token.
inline constexpr uint8_t chunk_marker[3] = {0xEF, 0x4D, 0xB6};
enum tok_type : uint8_t {
  tok_far = 0,     // then a 32-bit little-endian distance
  tok_escape = 1,  // then a literal chunk that would otherwise read as a token
  tok_next = 2,    // the chunk continues right behind the previous source
};
inline constexpr std::size_t tok_far_size = 8;
inline constexpr std::size_t tok_short_size = 4;

// Header: avglen as u16, then the window in MiB as u16, both little-endian.
inline constexpr std::size_t header_size = 4;

// The largest window an encoder stores: its byte count must fit in 32 bits.
inline constexpr uint32_t window_mib_max = 4095;

struct stream_header {
  uint32_t avglen;
  uint32_t window_mib;    // as stored
  uint32_t window_bytes;  // the same in bytes
};

inline void header_write(uint8_t out[header_size], uint32_t avglen, uint32_t window) {
  out[0] = static_cast<uint8_t>(avglen);
  out[1] = static_cast<uint8_t>(avglen >> 8);
  out[2] = static_cast<uint8_t>(window >> 20);
  out[3] = static_cast<uint8_t>(window >> 28);
}

inline stream_header header_read(const uint8_t in[header_size]) {
  uint32_t mib = in[2] | static_cast<uint32_t>(in[3]) << 8;
  return {in[0] | static_cast<uint32_t>(in[1]) << 8, mib, mib << 20};
}

// No encoder writes an avglen of 0 or a window outside 1..4095 MiB, so such
// a header means the input is something else. This also turns away text:
// a printable fourth byte puts the window field above 4095.
inline bool header_ok(const stream_header& h) {
  return h.avglen != 0 && h.window_mib != 0 && h.window_mib <= window_mib_max;
}

// A checked stream is a plain stream with a magic in front and an end
// record behind. The magic reads as a header no encoder writes (its window
// field is 25412 MiB), so a decoder that knows only plain streams refuses
// it, and no plain stream starts with it; its control bytes keep it from
// reading as text, and the CR LF and LF catch a copy that translated line
// ends.
inline constexpr std::size_t checked_magic_size = 8;
inline constexpr uint8_t checked_magic[checked_magic_size] = {0x8C, 'L', 'D', 'c', '\r', '\n', 0x1A, '\n'};

// The end record is the stream's last bytes, found by its place, so no
// escape rule changes: the plain size and the checksum of the plain bytes
// (both u64, little-endian), the header again, then the end magic. The
// header's copy catches damage to the header that restores the same bytes
// (a larger window field, say). A stream cut short ends in other bytes,
// which almost never spell the end magic.
inline constexpr std::size_t end_record_size = 24;
inline constexpr uint8_t end_magic[4] = {0x8C, 'L', 'D', 'e'};

struct end_record {
  uint64_t plain_bytes;
  uint64_t checksum;
  uint8_t header[header_size];
};

// Whether the first n bytes start with the checked magic (as far as they
// go when `partial`).
inline bool starts_checked(const uint8_t* p, std::size_t n, bool partial = false) {
  if (n < checked_magic_size && !partial) return false;
  std::size_t k = n < checked_magic_size ? n : checked_magic_size;
  for (std::size_t i = 0; i < k; i++)
    if (p[i] != checked_magic[i]) return false;
  return k > 0;
}

inline void end_record_write(uint8_t out[end_record_size], const end_record& e) {
  for (int i = 0; i < 8; i++) {
    out[i] = static_cast<uint8_t>(e.plain_bytes >> (8 * i));
    out[8 + i] = static_cast<uint8_t>(e.checksum >> (8 * i));
  }
  for (std::size_t i = 0; i < header_size; i++) out[16 + i] = e.header[i];
  for (int i = 0; i < 4; i++) out[20 + i] = end_magic[i];
}

// False when the bytes do not end in the end magic: no end record.
inline bool end_record_read(const uint8_t in[end_record_size], end_record& e) {
  for (int i = 0; i < 4; i++)
    if (in[20 + i] != end_magic[i]) return false;
  e = {};
  for (std::size_t i = 0; i < header_size; i++) e.header[i] = in[16 + i];
  for (int i = 0; i < 8; i++) {
    e.plain_bytes |= uint64_t{in[i]} << (8 * i);
    e.checksum |= uint64_t{in[8 + i]} << (8 * i);
  }
  return true;
}

// The token type that four record bytes start, or -1 when they are plain
// bytes (no marker, or a type byte above tok_next).
// The distance of a tok_far, from the four bytes after its type bytes.
inline uint32_t far_distance(const uint8_t d[4]) {
  return d[0] | d[1] << 8 | d[2] << 16 | static_cast<uint32_t>(d[3]) << 24;
}

inline int token_type(const uint8_t head[4]) {
  bool marked = head[0] == chunk_marker[0] && head[1] == chunk_marker[1] &&
                head[2] == chunk_marker[2];
  return marked && head[3] <= tok_next ? head[3] : -1;
}

// A distance read from a stream is sound when it names a byte that the
// reader's ring still holds and that was produced: not 0, below the window,
// and not before the stream's first byte. `produced` counts the plain bytes
// before the current chunk.
inline bool distance_ok(uint32_t dist, uint32_t window, uint64_t produced) {
  return dist != 0 && in_reach(dist, window) && dist <= produced;
}

// A literal chunk whose first four bytes would read as a token needs a
// tok_escape in front. Chunks of fewer than four bytes can only be the last
// one, and the reader takes a short tail as plain bytes anyway.
inline bool needs_escape(const uint8_t* chunk, std::size_t len) {
  return len >= 4 && token_type(chunk) >= 0;
}

}  // namespace longdup
