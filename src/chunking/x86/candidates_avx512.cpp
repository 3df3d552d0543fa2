// The candidate search with GFNI and AVX-512: the affine maps of
// candidates_gfni.cpp, summed with three-input XORs and compared into mask
// registers, first in 256-bit blocks of 32 positions, then in 512-bit blocks
// of 64.
//
// Short searches favour small blocks: most of the chunker's searches end
// within about avglen positions, and a block runs on past its answer. Long
// searches (large avglen, or data without candidates such as runs of zeros)
// favour wide ones, which need half the instructions per position. On the
// machine this was tuned on (512-bit operations issued as two 256-bit
// halves) the 512-bit blocks alone lost to 256-bit blocks at avglen 100 and
// won by a third on runs of zeros; four small blocks first, covering the
// first 128 positions, keep the better of both.
//
// The same blocks mark every candidate of a buffer in a bitmap
// (candidate_bits.h), in whole words of 64 positions, one 512-bit block a
// word.
#if defined(__x86_64__)

#include "chunking/x86/intrinsics.h"

#include "chunking/candidate_bits.h"
#include "chunking/candidates.h"
#include "chunking/candidates_tables.h"
#include "chunking/simd_target.h"

LONGDUP_TARGET_BEGIN("avx512f,avx512bw,avx512vl,gfni")

#include "chunking/candidates_kernel.h"
#include "chunking/x86/avx2_blocks.h"

namespace longdup {
namespace {

// The instructions of one vector width. The 256-bit blocks are those of
// AVX2, but for the comparisons, which go to mask registers here.
struct width_256 : avx2_blocks {
  static vec load(const uint8_t* p) { return _mm256_loadu_si256(reinterpret_cast<const vec*>(p)); }
  static vec splat64(uint64_t x) { return _mm256_set1_epi64x(static_cast<long long>(x)); }
  template <uint8_t add>
  static vec affine(vec x, vec m) { return _mm256_gf2p8affine_epi64_epi8(x, m, add); }
  static vec xor2(vec a, vec b) { return _mm256_xor_si256(a, b); }
  static vec xor3(vec a, vec b, vec c) { return _mm256_ternarylogic_epi64(a, b, c, 0x96); }
  static mask less(mask within, vec a, vec b) { return _mm256_mask_cmplt_epu8_mask(within, a, b); }
  static mask equal(mask within, vec a, vec b) { return _mm256_mask_cmpeq_epi8_mask(within, a, b); }
};

struct width_512 {
  using vec = __m512i;
  using mask = uint64_t;
  static constexpr unsigned width = 64;
  static vec load(const uint8_t* p) { return _mm512_loadu_si512(p); }
  static vec splat(uint8_t b) { return _mm512_set1_epi8(static_cast<char>(b)); }
  static vec splat64(uint64_t x) { return _mm512_set1_epi64(static_cast<long long>(x)); }
  template <uint8_t add>
  static vec affine(vec x, vec m) { return _mm512_gf2p8affine_epi64_epi8(x, m, add); }
  static vec xor2(vec a, vec b) { return _mm512_xor_si512(a, b); }
  static vec xor3(vec a, vec b, vec c) { return _mm512_ternarylogic_epi64(a, b, c, 0x96); }
  static mask less(mask within, vec a, vec b) { return _mm512_mask_cmplt_epu8_mask(within, a, b); }
  static mask equal(mask within, vec a, vec b) { return _mm512_mask_cmpeq_epi8_mask(within, a, b); }
};

template <class W>
struct affine_ops : W {
  using typename W::mask;
  using typename W::vec;

  // The affine instruction adds a constant byte; the first offset carries
  // the constant term of the hash.
  template <int hb, uint8_t add = 0>
  static vec affine_at(const uint8_t* q, int i) {
    return W::template affine<add>(W::load(q + i), W::splat64(cand_tab.matrix[hb][i]));
  }

  template <int hb>
  static vec hash_byte(const uint8_t* q) {
    vec a = W::xor3(affine_at<hb, zero_span_byte(hb)>(q, 0), affine_at<hb>(q, 1), affine_at<hb>(q, 2));
    vec b = W::xor3(affine_at<hb>(q, 3), affine_at<hb>(q, 4), affine_at<hb>(q, 5));
    vec c = W::xor3(affine_at<hb>(q, 6), affine_at<hb>(q, 7), affine_at<hb>(q, 8));
    vec d = W::xor3(affine_at<hb>(q, 9), affine_at<hb>(q, 10), affine_at<hb>(q, 11));
    vec e = W::xor3(affine_at<hb>(q, 12), affine_at<hb>(q, 13), affine_at<hb>(q, 14));
    return W::xor3(W::xor3(a, b, c), d, W::xor2(e, affine_at<hb>(q, 15)));
  }

  static void compare(vec v, vec t, mask within, mask& below, mask& tie) {
    below = W::less(within, v, t);
    tie = W::equal(within, v, t);
  }
};

using ops_x32 = affine_ops<width_256>;
using ops_x64 = affine_ops<width_512>;

}  // namespace

std::size_t next_candidate_avx512(const uint8_t* p, std::size_t from, std::size_t to, uint32_t threshold) {
  if (to - from < 4 * 32 || threshold >= scalar_above) return next_candidate_gfni(p, from, to, threshold);
  const std::size_t k = cand_blocks::search_blocks<ops_x32, true>(p, from, from + 4 * 32, threshold);
  if (k < from + 4 * 32) return k;
  from += 4 * 32;
  return cand_blocks::search_blocks<ops_x64>(p, from, to, threshold);
}

void candidate_bits_avx512(const uint8_t* d, std::size_t n, uint32_t threshold, uint64_t* bits) {
  if (n < cand_blocks::mark_blocks_min) return candidate_bits_scalar(d, n, threshold, bits);
  cand_blocks::mark_blocks<ops_x64>(d, n, threshold, bits);
}

}  // namespace longdup

LONGDUP_TARGET_END

#endif  // __x86_64__
