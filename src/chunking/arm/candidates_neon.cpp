// The candidate search with NEON, 16 positions at a time: as in the AVX2
// form, each of the sixteen linear byte maps of a span offset is two
// nibble-table lookups,
// byte hb of L_i(b) = nib_lo[hb][i][b & 15] ^ nib_hi[hb][i][b >> 4].
// NEON is part of every aarch64 CPU, so nothing here needs a target region.
//
// The same blocks mark every candidate of a buffer in a bitmap
// (candidate_bits.h), in whole words of 64 positions.
#if defined(__aarch64__)

#include <arm_neon.h>

#include "chunking/candidate_bits.h"
#include "chunking/candidates.h"
#include "chunking/candidates_tables.h"

// After the tables, whose helpers the block search calls.
#include "chunking/candidates_kernel.h"

namespace longdup {
namespace {

struct neon_ops {
  using vec = uint8x16_t;
  using mask = uint32_t;  // the low 16 bits, one per lane
  static constexpr unsigned width = 16;

  static vec splat(uint8_t b) { return vdupq_n_u8(b); }

  template <int hb>
  static vec hash_byte(const uint8_t* q) {
    vec a = vdupq_n_u8(zero_span_byte(hb)), b = vdupq_n_u8(0);
    for (int i = 0; i < 16; i++) {
      const vec x = vld1q_u8(q + i);
      a = veorq_u8(a, vqtbl1q_u8(vld1q_u8(cand_tab.nib_lo[hb][i]), vandq_u8(x, vdupq_n_u8(0x0F))));
      b = veorq_u8(b, vqtbl1q_u8(vld1q_u8(cand_tab.nib_hi[hb][i]), vshrq_n_u8(x, 4)));
    }
    return veorq_u8(a, b);
  }

  // NEON has no byte mask move: each lane keeps its own bit of a byte, and
  // three pairwise adds gather the bits of both results, eight lanes to a
  // byte, below's two bytes then tie's.
  static void compare(vec v, vec t, mask within, mask& below, mask& tie) {
    const vec bit = {1, 2, 4, 8, 16, 32, 64, 128, 1, 2, 4, 8, 16, 32, 64, 128};
    vec m = vpaddq_u8(vandq_u8(vcltq_u8(v, t), bit), vandq_u8(vceqq_u8(v, t), bit));
    m = vpaddq_u8(m, m);
    m = vpaddq_u8(m, m);
    const uint32_t both = vgetq_lane_u32(vreinterpretq_u32_u8(m), 0);
    below = both & 0xFFFF & within;
    tie = both >> 16 & within;
  }
};

}  // namespace

std::size_t next_candidate_neon(const uint8_t* p, std::size_t from, std::size_t to, uint32_t threshold) {
  if (to - from < neon_ops::width || threshold >= scalar_above) return next_candidate_scalar(p, from, to, threshold);
  return cand_blocks::search_blocks<neon_ops>(p, from, to, threshold);
}

void candidate_bits_neon(const uint8_t* d, std::size_t n, uint32_t threshold, uint64_t* bits) {
  if (n < cand_blocks::mark_blocks_min) return candidate_bits_scalar(d, n, threshold, bits);
  cand_blocks::mark_blocks<neon_ops>(d, n, threshold, bits);
}

}  // namespace longdup

#endif  // __aarch64__
