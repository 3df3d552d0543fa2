#include "foreign/foreign.h"

#include <cstring>

#include "foreign/deflate_check.h"

namespace longdup {

namespace {

bool starts_with(const uint8_t* p, std::size_t n, const char* sig, std::size_t len) {
  return n >= len && std::memcmp(p, sig, len) == 0;
}

// A tar header keeps its magic 257 bytes in, after the member's name.
bool tar_header(const uint8_t* p, std::size_t n) {
  return n >= 262 && std::memcmp(p + 257, "ustar", 5) == 0;
}

// Text: the first bytes hold no control characters other than white space.
// Bytes above 0x7F pass, so that UTF-8 text counts.
bool text(const uint8_t* p, std::size_t n) {
  if (n < 4) return false;
  std::size_t look = n < 512 ? n : 512;
  for (std::size_t i = 0; i < look; i++) {
    uint8_t b = p[i];
    bool space = b == '\t' || b == '\n' || b == '\r' || b == '\f';
    if ((b < 0x20 && !space) || b == 0x7F) return false;
  }
  return true;
}

// Whether n bytes are the whole stream, and fewer than a fixed header of
// `len` bytes. Such a stream is no member: no gzip or zip file is that
// short, and an encoder writes one for an input of a few bytes.
bool whole_and_shorter(std::size_t n, std::size_t len) { return n < foreign_member_look && n < len; }

// Whether the first min(n, len) bytes are the signature's.
bool prefix_of(const uint8_t* p, std::size_t n, const char* sig, std::size_t len) {
  std::size_t k = n < len ? n : len;
  return k == 0 || std::memcmp(p, sig, k) == 0;
}

uint32_t le16(const uint8_t* p) { return p[0] | uint32_t{p[1]} << 8; }

// A DOS or Windows program: "MZ", then the bytes used of its last 512-byte
// page, which is fewer than 512. A text that happens to start with MZ has
// printable bytes there, and stays text.
bool dos_exe(const uint8_t* p, std::size_t n) { return n >= 4 && p[0] == 'M' && p[1] == 'Z' && le16(p + 2) < 512; }

// A header's fields, read in order. A read past the examined bytes fails,
// and the member is then judged by what came before.
struct field_reader {
  const uint8_t* p;
  std::size_t n;
  std::size_t at;  // never past n
};

// The next k bytes (k <= 4) as a little-endian number.
bool field(field_reader& r, std::size_t k, uint32_t& v) {
  if (r.n - r.at < k) return false;
  v = 0;
  for (std::size_t i = 0; i < k; i++) v |= uint32_t{r.p[r.at + i]} << (8 * i);
  r.at += k;
  return true;
}

bool skip(field_reader& r, std::size_t k) {
  if (r.n - r.at < k) return false;
  r.at += k;
  return true;
}

// Past a zero-terminated string.
bool skip_string(field_reader& r) {
  const void* zero = std::memchr(r.p + r.at, 0, r.n - r.at);
  if (!zero) return false;
  r.at = static_cast<std::size_t>(static_cast<const uint8_t*>(zero) - r.p) + 1;
  return true;
}

// The member is `kind` when the deflate data behind its header checks.
foreign_kind deflate_member(const field_reader& r, foreign_kind kind) {
  return deflate_check(r.p + r.at, r.n - r.at) == deflate_error ? foreign_none : kind;
}

enum gzip_flag : uint32_t {
  gz_hcrc = 2,
  gz_extra = 4,
  gz_name = 8,
  gz_comment = 16,
  gz_reserved = 0xE0,
};

// After 1F 8B 08: FLG, MTIME, XFL (best, fastest or neither), OS (the
// listed systems or unknown), the optional parts FLG names, then deflate.
foreign_kind gzip_member(const uint8_t* p, std::size_t n) {
  uint32_t flg = p[3], v;
  if (flg & gz_reserved || whole_and_shorter(n, 10)) return foreign_none;
  field_reader r{p, n, 4};
  if (!skip(r, 4)) return foreign_gzip;
  if (!field(r, 1, v)) return foreign_gzip;
  if (v != 0 && v != 2 && v != 4) return foreign_none;
  if (!field(r, 1, v)) return foreign_gzip;
  if (v > 13 && v != 255) return foreign_none;
  if ((flg & gz_extra) && !(field(r, 2, v) && skip(r, v))) return foreign_gzip;
  if ((flg & gz_name) && !skip_string(r)) return foreign_gzip;
  if ((flg & gz_comment) && !skip_string(r)) return foreign_gzip;
  if ((flg & gz_hcrc) && !skip(r, 2)) return foreign_gzip;
  return deflate_member(r, foreign_gzip);
}

// The compression methods that zip's own list assigns.
bool zip_method_known(uint32_t m) {
  return m <= 6 || m == 8 || m == 9 || m == 10 || m == 12 || m == 14 || m == 18 || m == 19 ||
         (m >= 93 && m <= 99);
}

// MS-DOS time: seconds / 2, minutes, hours from the low bits up.
bool dos_time_ok(uint32_t t) { return (t & 31) <= 29 && (t >> 5 & 63) <= 59 && (t >> 11) <= 23; }

// MS-DOS date: day, month, then years since 1980, which any value holds.
bool dos_date_ok(uint32_t d) { return (d & 31) >= 1 && (d >> 5 & 15) >= 1 && (d >> 5 & 15) <= 12; }

// A local entry header at `at` (its signature checked): version needed,
// flags, method, time, date, CRC and sizes, name and extra lengths, then
// the name, the extra field and the data, which is checked when it is
// deflate and not encrypted (flag bit 0).
foreign_kind zip_entry(const uint8_t* p, std::size_t n, std::size_t at) {
  if (whole_and_shorter(n, at + 30)) return foreign_none;
  field_reader r{p, n, at + 4};
  uint32_t version, flags, method, time, date, name_len, extra_len;
  if (!field(r, 2, version)) return foreign_zip;
  if ((version & 0xFF) > 63) return foreign_none;
  if (!field(r, 2, flags) || !field(r, 2, method)) return foreign_zip;
  if (!zip_method_known(method)) return foreign_none;
  if (!field(r, 2, time)) return foreign_zip;
  if (!dos_time_ok(time)) return foreign_none;
  if (!field(r, 2, date)) return foreign_zip;
  if (!dos_date_ok(date)) return foreign_none;
  if (!skip(r, 12) || !field(r, 2, name_len) || !field(r, 2, extra_len) || !skip(r, name_len + extra_len))
    return foreign_zip;
  if (method != 8 || (flags & 1)) return foreign_zip;
  return deflate_member(r, foreign_zip);
}

// An archive with no entries is its end record alone: this disk and the
// directory's disk 0, the entry counts equal, and the comment the rest.
foreign_kind zip_empty(const uint8_t* p, std::size_t n) {
  constexpr std::size_t end_record = 22;
  // Fewer bytes are all of the stream, too short for the record.
  if (n < end_record) return foreign_none;
  if (le16(p + 4) != 0 || le16(p + 6) != 0 || le16(p + 8) != le16(p + 10)) return foreign_none;
  if (n < foreign_member_look && n != end_record + le16(p + 20)) return foreign_none;
  return foreign_zip;
}

// A split archive's first segment: the spanning marker, then an entry.
foreign_kind zip_spanned(const uint8_t* p, std::size_t n) {
  if (whole_and_shorter(n, 4 + 30) || std::memcmp(p + 4, "PK\x03\x04", 4) != 0) return foreign_none;
  return zip_entry(p, n, 4);
}

}  // namespace

bool foreign_member_magic(const uint8_t* p, std::size_t n) {
  return prefix_of(p, n, "\x1F\x8B\x08", 3) || prefix_of(p, n, "PK\x03\x04", 4) ||
         prefix_of(p, n, "PK\x05\x06", 4) || prefix_of(p, n, "PK\x07\x08", 4);
}

foreign_kind foreign_member(const uint8_t* p, std::size_t n) {
  if (n > foreign_member_look) n = foreign_member_look;
  if (n < 4) return foreign_none;
  if (p[0] == 0x1F && p[1] == 0x8B && p[2] == 0x08) return gzip_member(p, n);
  if (p[0] != 'P' || p[1] != 'K') return foreign_none;
  if (p[2] == 3 && p[3] == 4) return zip_entry(p, n, 0);
  if (p[2] == 5 && p[3] == 6) return zip_empty(p, n);
  if (p[2] == 7 && p[3] == 8) return zip_spanned(p, n);
  return foreign_none;
}

foreign_kind foreign_format(const uint8_t* p, std::size_t n) {
  if (starts_with(p, n, "\x28\xB5\x2F\xFD", 4)) return foreign_zstd;
  if (starts_with(p, n, "\xFD" "7zXZ", 5)) return foreign_xz;
  if (starts_with(p, n, "\x1F\x8B\x08", 3)) return foreign_gzip;
  if (starts_with(p, n, "BZh", 3) && n >= 4 && p[3] >= '1' && p[3] <= '9') return foreign_bzip2;
  if (starts_with(p, n, "\x04\x22\x4D\x18", 4)) return foreign_lz4;
  if (starts_with(p, n, "PK\x03\x04", 4) || starts_with(p, n, "PK\x05\x06", 4)) return foreign_zip;
  if (starts_with(p, n, "\x7F" "ELF", 4)) return foreign_elf;
  if (dos_exe(p, n)) return foreign_dos_exe;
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
    case foreign_dos_exe: return "a DOS or Windows executable";
    case foreign_elf: return "an ELF executable";
    default: return "";
  }
}

}  // namespace longdup
