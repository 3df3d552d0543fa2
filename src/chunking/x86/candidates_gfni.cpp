// The candidate search with GFNI, 32 positions at a time in 256-bit vectors:
// each of the sixteen linear byte maps of a span offset is one affine
// instruction on 32 spans' bytes at that offset, its 8x8 bit matrix from
// candidates_tables.h.
//
// candidates_avx512.cpp starts its searches the same way and goes on in
// 512-bit vectors when they run long.
//
// The same blocks mark every candidate of a buffer in a bitmap
// (candidate_bits.h), in whole words of 64 positions.
#if defined(__x86_64__)

#include "chunking/x86/intrinsics.h"

#include "chunking/candidate_bits.h"
#include "chunking/candidates.h"
#include "chunking/candidates_tables.h"
#include "chunking/simd_target.h"

LONGDUP_TARGET_BEGIN("avx2,gfni")

#include "chunking/candidates_kernel.h"
#include "chunking/x86/avx2_blocks.h"

namespace longdup {
namespace {

struct gfni_ops : avx2_blocks {
  // The affine instruction adds a constant byte; the first offset carries
  // the constant term of the hash.
  template <int hb, uint8_t add = 0>
  static vec affine_at(const uint8_t* q, int i) {
    return _mm256_gf2p8affine_epi64_epi8(_mm256_loadu_si256(reinterpret_cast<const vec*>(q + i)),
                                         _mm256_set1_epi64x(static_cast<long long>(cand_tab.matrix[hb][i])), add);
  }

  template <int hb>
  static vec hash_byte(const uint8_t* q) {
    vec a = affine_at<hb, zero_span_byte(hb)>(q, 0);
    vec b = affine_at<hb>(q, 1), c = affine_at<hb>(q, 2), d = affine_at<hb>(q, 3);
    for (int i = 4; i < 16; i += 4) {
      a = _mm256_xor_si256(a, affine_at<hb>(q, i));
      b = _mm256_xor_si256(b, affine_at<hb>(q, i + 1));
      c = _mm256_xor_si256(c, affine_at<hb>(q, i + 2));
      d = _mm256_xor_si256(d, affine_at<hb>(q, i + 3));
    }
    return _mm256_xor_si256(_mm256_xor_si256(a, b), _mm256_xor_si256(c, d));
  }
};

}  // namespace

std::size_t next_candidate_gfni(const uint8_t* p, std::size_t from, std::size_t to, uint32_t threshold) {
  if (to - from < 32 || threshold >= scalar_above) return next_candidate_scalar(p, from, to, threshold);
  return cand_blocks::search_blocks<gfni_ops>(p, from, to, threshold);
}

void candidate_bits_gfni(const uint8_t* d, std::size_t n, uint32_t threshold, uint64_t* bits) {
  if (n < cand_blocks::mark_blocks_min) return candidate_bits_scalar(d, n, threshold, bits);
  cand_blocks::mark_blocks<gfni_ops>(d, n, threshold, bits);
}

}  // namespace longdup

LONGDUP_TARGET_END

#endif  // __x86_64__
