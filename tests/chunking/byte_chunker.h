// The chunker in its literal form: the rolling hash moved on one byte at a
// time, the fingerprint fed one byte at a time. The library cuts whole
// spans (src/chunking/chunk_end.h) and keys whole chunks; the literal
// encoder and decoder run this, and the tests compare the two.
//
// Calling order, for each plain byte b: absorb_byte(c, b), then
// at_boundary(c); when that is true, finish_chunk(c) and use c.cur_key. When
// the input ends, finish_chunk(c) once more, whatever chunk_len is (0
// included). The decoder may absorb up to 63 bytes at the start of a chunk
// without testing: the rule cannot fire before the 64th byte.
#pragma once

#include <cstdint>
#include <cstring>

#include "chunking/chunker.h"
#include "chunking/fingerprint.h"
#include "chunking/rolling_crc.h"

namespace longdup {

// Fields in this order: the record is laid out as it was when the coder
// embedded it.
struct chunker {
  uint32_t rhash;      // CRC-32 of the last 16 absorbed bytes, zeros in front at the start
  uint32_t chunk_len;  // bytes in the current chunk, 0..65535
  uint32_t byte_cnt;   // bytes absorbed since the reset, mod 2^32; indexes win_ring
  uint32_t span_len;   // 16: crc_out_tab is built for exactly this span
  uint32_t threshold;  // chunk_threshold(avglen); the hash test passes below it
  uint8_t fp_block[64];
  uint32_t crc_tab[256];      // for the byte entering the span
  uint32_t crc_out_tab[256];  // for the byte leaving it
  uint8_t win_ring[256];      // byte number n at index n & 0xFF; 16 of them live
  chunk_key cur_key;          // key of the chunk finished last
};

static_assert(sizeof rolling_crc.in == sizeof chunker::crc_tab && sizeof rolling_crc.out == sizeof chunker::crc_out_tab);

// Copies in the tables of rolling_crc.h, sets threshold from avglen, clears
// the span ring and the fingerprint block, and starts rhash, byte_cnt and
// chunk_len afresh. Leaves cur_key alone.
inline void chunker_reset(chunker& c, uint32_t avglen) {
  std::memcpy(c.crc_tab, rolling_crc.in, sizeof c.crc_tab);
  std::memcpy(c.crc_out_tab, rolling_crc.out, sizeof c.crc_out_tab);
  c.threshold = chunk_threshold(avglen);
  c.span_len = hash_span;
  std::memset(c.win_ring, 0, sizeof c.win_ring);
  c.rhash = chunk_h0;
  std::memset(c.fp_block, 0, sizeof c.fp_block);
  c.chunk_len = 0;
  c.byte_cnt = 0;
}

// The span update. Write h(m) for the CRC-32 of a byte string m and z_n
// for n zero bytes. CRC-32 is affine in the message bits, so for strings of
// one length h(m1 ^ m2) = h(m1) ^ h(m2) ^ h(z_n), and a leading zero byte
// changes a CRC only by the constant h(z_17) ^ h(z_16). With rhash = h(o w),
// o the byte about to leave and w the other 15, one table step with the new
// byte b gives the 17-byte h(o w b). Splitting o w b as (o z_16) ^ (0 w b):
//   h(o w b) = h(o z_16) ^ h(0 w b) ^ h(z_17)
//            = h(o z_16) ^ h(w b) ^ h(z_16),
// so h(w b) = step(rhash, b) ^ h(o z_16) ^ h(z_16), and the last two terms
// are crc_out_tab[o]. The byte leaving is read with the count from before
// this byte; for the first 16 bytes it is a zero of the cleared ring, which
// keeps the zeros in front of a short span.
inline void absorb_byte(chunker& c, uint8_t b) {
  uint8_t out = c.win_ring[(c.byte_cnt - c.span_len) & 0xFF];
  c.rhash = (c.rhash >> 8) ^ c.crc_out_tab[out] ^ c.crc_tab[(c.rhash ^ b) & 0xFF];
  c.win_ring[c.byte_cnt & 0xFF] = b;
  fp_absorb(c.fp_block, b);
  c.byte_cnt++;
  c.chunk_len++;
}

// The byte just absorbed ends the chunk.
inline bool at_boundary(const chunker& c) { return at_boundary(c.chunk_len, c.rhash, c.threshold); }

// The key goes to cur_key; the hash, the span and byte_cnt run on.
inline void finish_chunk(chunker& c) {
  c.cur_key = fp_finish(c.fp_block, c.chunk_len);
  c.chunk_len = 0;
}

}  // namespace longdup
