/*
 * Sorts an input's first bytes into a foreign_kind: signatures at the start are tried in turn,
 * then a tar magic at a fixed offset, then a text test over at most 512 bytes; foreign_name turns
 * the kind into the phrase a refusal shows. Every test checks the length first, so an input too
 * short for any of them gives foreign_none.
 */
#include "coder/foreign.h"

#include <cstring>

namespace longdup {

namespace {

bool starts_with(const uint8_t* p, std::size_t n, const char* sig, std::size_t len) {
  return n >= len && std::memcmp(p, sig, len) == 0;
}

// A tar header keeps its magic 257 bytes in, after the member's name.
bool tar_header(const uint8_t* p, std::size_t n) {
  // 262 is the offset 257 plus the five magic bytes, so the compare never reads past n.
  return n >= 262 && std::memcmp(p + 257, "ustar", 5) == 0;
}

// Text: the first bytes hold no control characters other than white space.
// Bytes above 0x7F pass, so that UTF-8 text counts.
bool text(const uint8_t* p, std::size_t n) {
  // Fewer than four bytes never count as text.
  if (n < 4) return false;
  std::size_t look = n < 512 ? n : 512;
  for (std::size_t i = 0; i < look; i++) {
    uint8_t b = p[i];
    bool space = b == '\t' || b == '\n' || b == '\r' || b == '\f';
    if ((b < 0x20 && !space) || b == 0x7F) return false;
  }
  return true;
}

}  // namespace

foreign_kind foreign_format(const uint8_t* p, std::size_t n) {
  if (starts_with(p, n, "\x28\xB5\x2F\xFD", 4)) return foreign_zstd;
  if (starts_with(p, n, "\xFD" "7zXZ", 5)) return foreign_xz;
  if (starts_with(p, n, "\x1F\x8B\x08", 3)) return foreign_gzip;
  // The fourth byte must be a digit from 1 to 9, so "BZh" followed by anything else is not taken
  // as bzip2.
  if (starts_with(p, n, "BZh", 3) && n >= 4 && p[3] >= '1' && p[3] <= '9') return foreign_bzip2;
  if (starts_with(p, n, "\x04\x22\x4D\x18", 4)) return foreign_lz4;
  if (starts_with(p, n, "PK\x03\x04", 4) || starts_with(p, n, "PK\x05\x06", 4)) return foreign_zip;
  if (tar_header(p, n)) return foreign_tar;
  if (text(p, n)) return foreign_text;
  return foreign_none;
}

const char* foreign_name(foreign_kind k) {
  switch (k) {
    case foreign_zstd: return "a zstd frame (decompress it first)";
    case foreign_xz: return "an xz stream (decompress it first)";
    case foreign_gzip: return "a gzip stream (decompress it first)";
    case foreign_bzip2: return "a bzip2 stream (decompress it first)";
    case foreign_lz4: return "an lz4 frame (decompress it first)";
    case foreign_zip: return "a zip archive (extract it first)";
    case foreign_tar: return "a tar archive, which needs no decoding";
    case foreign_text: return "text";
    default: return "";
  }
}

}  // namespace longdup
