// The candidate search with AVX2 alone, 32 positions at a time, for CPUs
// without GFNI: each of the sixteen linear byte maps of a span offset done
// as two nibble-table shuffles,
// byte hb of L_i(b) = nib_lo[hb][i][b & 15] ^ nib_hi[hb][i][b >> 4].
//
// The same blocks mark every candidate of a buffer in a bitmap
// (candidate_bits.h), in whole words of 64 positions.
#if defined(__x86_64__)

#include "chunking/x86/intrinsics.h"

#include "chunking/candidate_bits.h"
#include "chunking/candidates.h"
#include "chunking/candidates_tables.h"
#include "chunking/simd_target.h"

LONGDUP_TARGET_BEGIN("avx2")

#include "chunking/candidates_kernel.h"
#include "chunking/x86/avx2_blocks.h"

namespace longdup {
namespace {

struct nibble_ops : avx2_blocks {
  template <int hb>
  static vec hash_byte(const uint8_t* q) {
    const vec low4 = _mm256_set1_epi8(0x0F);
    vec a = _mm256_set1_epi8(static_cast<char>(zero_span_byte(hb))), b = _mm256_setzero_si256();
    for (int i = 0; i < 16; i++) {
      vec x = _mm256_loadu_si256(reinterpret_cast<const vec*>(q + i));
      vec lo = _mm256_and_si256(x, low4), hi = _mm256_and_si256(_mm256_srli_epi16(x, 4), low4);
      vec tlo = _mm256_broadcastsi128_si256(_mm_load_si128(reinterpret_cast<const __m128i*>(cand_tab.nib_lo[hb][i])));
      vec thi = _mm256_broadcastsi128_si256(_mm_load_si128(reinterpret_cast<const __m128i*>(cand_tab.nib_hi[hb][i])));
      a = _mm256_xor_si256(a, _mm256_shuffle_epi8(tlo, lo));
      b = _mm256_xor_si256(b, _mm256_shuffle_epi8(thi, hi));
    }
    return _mm256_xor_si256(a, b);
  }
};

}  // namespace

std::size_t next_candidate_avx2(const uint8_t* p, std::size_t from, std::size_t to, uint32_t threshold) {
  if (to - from < 32 || threshold >= scalar_above) return next_candidate_scalar(p, from, to, threshold);
  return cand_blocks::search_blocks<nibble_ops>(p, from, to, threshold);
}

void candidate_bits_avx2(const uint8_t* d, std::size_t n, uint32_t threshold, uint64_t* bits) {
  if (n < cand_blocks::mark_blocks_min) return candidate_bits_scalar(d, n, threshold, bits);
  cand_blocks::mark_blocks<nibble_ops>(d, n, threshold, bits);
}

}  // namespace longdup

LONGDUP_TARGET_END

#endif  // __x86_64__
