// The 32-position blocks of AVX2 for the candidate search
// (candidates_kernel.h), to which each variant adds its hash (and the
// AVX-512 variant its own comparisons). Included inside a region compiled
// for AVX2 at least, after <immintrin.h>.
#pragma once

namespace longdup {
namespace {

struct avx2_blocks {
  using vec = __m256i;
  using mask = uint32_t;
  static constexpr unsigned width = 32;

  static vec splat(uint8_t b) { return _mm256_set1_epi8(static_cast<char>(b)); }

  // AVX2 compares bytes as signed and only for equality: v <= t unsigned is
  // max(v, t) == t.
  static void compare(vec v, vec t, mask within, mask& below, mask& tie) {
    mask at_most = static_cast<mask>(_mm256_movemask_epi8(_mm256_cmpeq_epi8(_mm256_max_epu8(v, t), t)));
    mask eq = static_cast<mask>(_mm256_movemask_epi8(_mm256_cmpeq_epi8(v, t)));
    below = at_most & ~eq & within;
    tie = eq & within;
  }
};

}  // namespace
}  // namespace longdup
