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
  foreign_kinds,
};

// The kind that the first n bytes of an input start like. Signatures are
// checked before text, because a tar header starts with a printable name.
foreign_kind foreign_format(const uint8_t* p, std::size_t n);

// "a zstd frame (decompress it first)" and the like; empty for foreign_none.
const char* foreign_name(foreign_kind k);

}  // namespace longdup
