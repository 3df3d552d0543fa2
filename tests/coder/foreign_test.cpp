// What a refused input is said to look like.
#include <gtest/gtest.h>

#include <string>

#include "coder/foreign.h"

namespace longdup::test {
namespace {

foreign_kind kind_of(const std::string& s) {
  return foreign_format(reinterpret_cast<const uint8_t*>(s.data()), s.size());
}

std::string tar_header(const std::string& name) {
  std::string h(512, '\0');
  h.replace(0, name.size(), name);
  h.replace(257, 6, std::string("ustar\0", 6));
  return h;
}

TEST(foreign, signatures_and_text) {
  struct {
    std::string bytes;
    foreign_kind kind;
  } cases[] = {
      {std::string("\x28\xB5\x2F\xFD\x24\x00", 6), foreign_zstd},
      {std::string("\xFD" "7zXZ\0\0", 7), foreign_xz},
      {std::string("\x1F\x8B\x08\x00\0\0\0\0", 8), foreign_gzip},
      {"BZh91AY&SY", foreign_bzip2},
      {"BZhx", foreign_text},  // not a block size: plain letters
      {std::string("\x04\x22\x4D\x18\x64\x40", 6), foreign_lz4},
      {std::string("PK\x03\x04\x14\x00", 6), foreign_zip},
      {tar_header("etc/hosts"), foreign_tar},
      {tar_header("ab"), foreign_tar},
      {"hello, world\n", foreign_text},
      {"gr\xC3\xBC\xC3\x9F dich\tund\r\n", foreign_text},  // UTF-8
      {std::string("hello\0world", 11), foreign_none},
      {std::string("\x64\x00\x00\x04", 4), foreign_none},
      {"abc", foreign_none},  // too short to call it anything
      {"", foreign_none},
  };
  for (const auto& c : cases) EXPECT_EQ(kind_of(c.bytes), c.kind) << c.bytes;
  // Every kind has words, and none is the empty string but foreign_none.
  for (uint32_t k = foreign_zstd; k < foreign_kinds; k++)
    EXPECT_STRNE(foreign_name(static_cast<foreign_kind>(k)), "") << k;
}

}  // namespace
}  // namespace longdup::test
