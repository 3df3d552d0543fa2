// The candidate search with 128-bit vectors, 16 positions at a time, for
// CPUs without AVX2, and for those that run a 256-bit instruction as two
// 128-bit halves: as in the AVX2 form, each of the sixteen linear byte maps
// of a span offset is two nibble-table shuffles (PSHUFB, SSSE3),
// byte hb of L_i(b) = nib_lo[hb][i][b & 15] ^ nib_hi[hb][i][b >> 4].
// A 16-byte table is a whole register here, so the tables are loaded as
// they are, with no broadcast.
//
// The same blocks mark every candidate of a buffer in a bitmap
// (candidate_bits.h), in whole words of 64 positions.
#if defined(__x86_64__)

#include "chunking/x86/intrinsics.h"

#include "chunking/candidate_bits.h"
#include "chunking/candidates.h"
#include "chunking/candidates_tables.h"
#include "chunking/simd_target.h"

LONGDUP_TARGET_BEGIN("ssse3")

#include "chunking/candidates_kernel.h"

namespace longdup {
namespace {

struct ssse3_ops {
  using vec = __m128i;
  using mask = uint32_t;  // the low 16 bits, one per lane
  static constexpr unsigned width = 16;

  static vec splat(uint8_t b) { return _mm_set1_epi8(static_cast<char>(b)); }

  template <int hb>
  static vec hash_byte(const uint8_t* q) {
    const vec low4 = _mm_set1_epi8(0x0F);
    vec a = _mm_set1_epi8(static_cast<char>(zero_span_byte(hb))), b = _mm_setzero_si128();
    for (int i = 0; i < 16; i++) {
      const vec x = _mm_loadu_si128(reinterpret_cast<const vec*>(q + i));
      const vec lo = _mm_and_si128(x, low4), hi = _mm_and_si128(_mm_srli_epi16(x, 4), low4);
      a = _mm_xor_si128(a, _mm_shuffle_epi8(_mm_load_si128(reinterpret_cast<const vec*>(cand_tab.nib_lo[hb][i])), lo));
      b = _mm_xor_si128(b, _mm_shuffle_epi8(_mm_load_si128(reinterpret_cast<const vec*>(cand_tab.nib_hi[hb][i])), hi));
    }
    return _mm_xor_si128(a, b);
  }

  // Bytes compare as signed and only for equality: v <= t unsigned is
  // max(v, t) == t.
  static void compare(vec v, vec t, mask within, mask& below, mask& tie) {
    const mask at_most = static_cast<mask>(_mm_movemask_epi8(_mm_cmpeq_epi8(_mm_max_epu8(v, t), t)));
    const mask eq = static_cast<mask>(_mm_movemask_epi8(_mm_cmpeq_epi8(v, t)));
    below = at_most & ~eq & within;
    tie = eq & within;
  }
};

}  // namespace

std::size_t next_candidate_ssse3(const uint8_t* p, std::size_t from, std::size_t to, uint32_t threshold) {
  if (to - from < ssse3_ops::width || threshold >= scalar_above) return next_candidate_scalar(p, from, to, threshold);
  return cand_blocks::search_blocks<ssse3_ops>(p, from, to, threshold);
}

void candidate_bits_ssse3(const uint8_t* d, std::size_t n, uint32_t threshold, uint64_t* bits) {
  if (n < cand_blocks::mark_blocks_min) return candidate_bits_scalar(d, n, threshold, bits);
  cand_blocks::mark_blocks<ssse3_ops>(d, n, threshold, bits);
}

}  // namespace longdup

LONGDUP_TARGET_END

#endif  // __x86_64__
