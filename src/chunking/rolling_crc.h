// The tables of the rolling hash, built once, at compile time. The
// tests' byte-at-a-time chunker copies them at every reset; the candidate finders
// read them here and derive their own tables from the same CRC table.
#pragma once

#include <array>
#include <cstdint>

namespace longdup {

// The reflected table of the common CRC-32, polynomial 0xEDB88320: entry j is
// what eight bit steps make of a register that holds j, with no initial
// register and no final complement.
constexpr std::array<uint32_t, 256> crc32_byte_table() {
  std::array<uint32_t, 256> t{};
  for (uint32_t i = 0; i < 256; i++) {
    uint32_t c = i;
    for (int k = 0; k < 8; k++) c = (c >> 1) ^ (c & 1 ? 0xEDB88320u : 0);
    t[i] = c;
  }
  return t;
}

struct rolling_crc_tables {
  uint32_t in[256];   // the chunker's crc_tab, for the byte entering the span
  uint32_t out[256];  // the chunker's crc_out_tab, for the byte leaving it
  uint32_t h0;        // the CRC-32 of 16 zero bytes, the hash after a reset
};

// in[j] is the whole CRC-32 of the single byte j (initial register and final
// XOR included), which is the reflected table entry of j ^ 0xFF with its top
// byte complemented: folding the complemented register and the final
// complement into the table is what lets the rolling step work on the CRC
// value itself. With that table, fold(x) appends a zero byte to a message
// whose CRC-32 is x, and out[j], the CRC-32 of byte j and 16 zero bytes XOR
// h0, is what the step that absorbs a byte must cancel for byte j leaving
// the span (tests/chunking/byte_chunker.h derives it).
constexpr rolling_crc_tables make_rolling_crc_tables() {
  const std::array<uint32_t, 256> plain = crc32_byte_table();
  rolling_crc_tables t{};
  for (uint32_t i = 0; i < 256; i++) t.in[i ^ 0xFF] = plain[i] ^ 0xFF000000u;
  auto fold = [&t](uint32_t x) { return (x >> 8) ^ t.in[x & 0xFF]; };

  t.h0 = t.in[0];  // one zero byte, then 15 more
  for (int k = 0; k < 15; k++) t.h0 = fold(t.h0);

  for (uint32_t j = 0; j < 256; j++) {
    uint32_t x = t.in[j];  // byte j, then 16 zero bytes
    for (int k = 0; k < 16; k++) x = fold(x);
    t.out[j] = x ^ t.h0;
  }
  return t;
}

alignas(64) inline constexpr rolling_crc_tables rolling_crc = make_rolling_crc_tables();

static_assert(rolling_crc.in[0x00] == 0xD202EF8D && rolling_crc.in[0xFF] == 0xFF000000);
static_assert(rolling_crc.out[0x00] == 0x2554BAE8 && rolling_crc.out[0x80] == 0x9FD87100);

}  // namespace longdup
