// What an input that is not a longdup stream looks like, so that a decoder
// refusing it can tell the user what they probably have in hand: most such
// inputs are a compressed archive that was not decompressed first.
#pragma once

#include <cstddef>
#include <cstdint>

namespace longdup {

enum foreign_kind : uint32_t {
  foreign_none = 0,  // nothing recognised
  foreign_zstd,
  foreign_xz,
  foreign_gzip,
  foreign_bzip2,
  foreign_lz4,
  foreign_zip,
  foreign_tar,
  foreign_text,
  foreign_dos_exe,  // a DOS or Windows program, "MZ" first
  foreign_elf,
  foreign_kinds,
};

// The kind that the first n bytes of an input start like. Signatures are
// checked before text, because a tar header starts with a printable name.
foreign_kind foreign_format(const uint8_t* p, std::size_t n);

// How many of a stream's first bytes decide whether it is a gzip member or
// a zip archive: enough for their headers, a long name included, and
// thousands of bits of deflate data; few enough that the decoder gathers
// them before its first byte and the check costs microseconds.
inline constexpr std::size_t foreign_member_look = 4096;

// Whether the first bytes start like a gzip member or a zip archive's first
// record (fewer than four: as far as they go). A cheap test, which a longdup
// header with avglen 35615 or 19280 also passes; foreign_member decides.
bool foreign_member_magic(const uint8_t* p, std::size_t n);

// foreign_gzip or foreign_zip when the first n bytes of a stream are the
// start of a gzip member or a zip archive, else foreign_none: their header
// fields hold values such files hold, and deflate data behind them checks
// as sound. It reads at most foreign_member_look bytes, and takes fewer as
// the whole stream. Bytes that end before anything is wrong count as the
// format they started as, unless they are a whole stream too short for the
// format's fixed header (10 bytes for gzip, 30 for a zip entry). The
// decoder refuses such a stream, and the encoder refuses to write one, so
// the two agree on every stream.
foreign_kind foreign_member(const uint8_t* p, std::size_t n);

// "a zstd frame (decompress it first)" and the like; empty for foreign_none.
const char* foreign_name(foreign_kind k);

}  // namespace longdup
