#include "chunking/candidates.h"

#include <algorithm>

#include "chunking/candidates_tables.h"

namespace longdup {

uint32_t span_crc(const uint8_t* w) { return span_crc_inline(w); }

std::size_t next_candidate_scalar(const uint8_t* p, std::size_t from, std::size_t to, uint32_t threshold) {
  if (from == to) return to;
  std::size_t k = from;
  uint32_t h = span_crc_inline(p + k - 15);
  while (h >= threshold) {
    if (k + 1 == to) return to;
    h = roll_span(h, p, k);
    k++;
  }
  return k;
}

// One chain waits about seven cycles per byte on its own table load. The
// hash at a position needs only the 16 bytes before it, so independent
// chains can start anywhere from a hash computed from scratch: a block is cut
// into four adjacent segments of up to 16 positions, and four chains roll
// through them side by side. Each notes its hits in its own 16 bits of one
// mask, in block order, so the lowest bit of the mask is the first candidate
// of the block whatever chain found it.
//
// A block pays four hashes from scratch and may run on past its answer, so
// small thresholds, whose searches end after a few positions, are better
// served by the plain chain.
std::size_t next_candidate_interleaved(const uint8_t* p, std::size_t from, std::size_t to, uint32_t threshold) {
  constexpr std::size_t lanes = 4, seg_max = 16, seg_min = 4;
  if (threshold >= 0xFFFFFFFFu / 16) return next_candidate_scalar(p, from, to, threshold);
  while (to - from >= lanes * seg_min) {
    const std::size_t seg = std::min(seg_max, (to - from) / lanes);
    const unsigned s1 = static_cast<unsigned>(seg), s2 = 2 * s1, s3 = 3 * s1;
    const std::size_t k0 = from, k1 = from + s1, k2 = from + s2, k3 = from + s3;
    uint32_t h0 = span_crc_inline(p + k0 - 15), h1 = span_crc_inline(p + k1 - 15);
    uint32_t h2 = span_crc_inline(p + k2 - 15), h3 = span_crc_inline(p + k3 - 15);
    uint64_t m = 0;
    for (unsigned t = 0;; t++) {
      uint64_t hits = static_cast<uint64_t>(h0 < threshold) | static_cast<uint64_t>(h1 < threshold) << s1 |
                      static_cast<uint64_t>(h2 < threshold) << s2 | static_cast<uint64_t>(h3 < threshold) << s3;
      m |= hits << t;
      if (t + 1 == seg) break;
      h0 = roll_span(h0, p, k0 + t);
      h1 = roll_span(h1, p, k1 + t);
      h2 = roll_span(h2, p, k2 + t);
      h3 = roll_span(h3, p, k3 + t);
    }
    if (m) return from + static_cast<std::size_t>(__builtin_ctzll(m));
    from += lanes * seg;
  }
  return next_candidate_scalar(p, from, to, threshold);
}

namespace {
constexpr candidate_variant variants[] = {
    {"scalar", next_candidate_scalar, 0, 1},
    {"interleaved", next_candidate_interleaved, 0, 4},
#if defined(__x86_64__)
    {"ssse3", next_candidate_ssse3, kernels::ssse3, 16},
    // Not where 256-bit operations run as two halves: on a Zen 5, which runs
    // them whole, the AVX2 form takes 1.6 times as long for its block of 32
    // positions as the SSSE3 form for its 16 (cand_bench, 0.82 times the
    // rate), so at twice the time a block it would be the slower. Not
    // measured on such a CPU.
    {"avx2", next_candidate_avx2, kernels::avx2 | kernels::full256, 32},
    {"gfni", next_candidate_gfni, kernels::avx2 | kernels::gfni, 32},  // no CPU that splits has GFNI
    {"avx512", next_candidate_avx512,
     kernels::avx2 | kernels::gfni | kernels::avx512f | kernels::avx512bw | kernels::avx512vl, 64},
#endif
#if defined(__aarch64__)
    {"neon", next_candidate_neon, kernels::neon, 16},
#endif
};
using best = kernels::dispatched<variants>;
}  // namespace

std::span<const candidate_variant> candidate_variants() { return variants; }

const char* candidate_variant_in_use() { return best::in_use(); }

std::size_t next_candidate(const uint8_t* p, std::size_t from, std::size_t to, uint32_t threshold) {
  return best::call(p, from, to, threshold);
}

}  // namespace longdup
