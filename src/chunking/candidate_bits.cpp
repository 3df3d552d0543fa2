#include "chunking/candidate_bits.h"

#include <algorithm>
#include <cstring>

#include "chunking/candidates_tables.h"

namespace longdup {

namespace {

// Sets the bits of the candidates in [from, to), from >= 15, by one chain,
// over bits that are clear there.
void chain_bits(const uint8_t* d, std::size_t from, std::size_t to, uint32_t threshold, uint64_t* bits) {
  if (from >= to) return;
  uint32_t h = span_crc_inline(d + from - 15);
  for (std::size_t k = from;; k++) {
    bits[k >> 6] |= static_cast<uint64_t>(h < threshold) << (k & 63);
    if (k + 1 == to) return;
    h = roll_span(h, d, k);
  }
}

}  // namespace

void candidate_bits_scalar(const uint8_t* d, std::size_t n, uint32_t threshold, uint64_t* bits) {
  std::memset(bits, 0, candidate_words(n) * sizeof(uint64_t));
  chain_bits(d, 15, n, threshold, bits);
}

// One chain waits about seven cycles per byte on its own table load; four
// chains, each starting from a hash computed from scratch at the first
// position of its own word, roll side by side. The first word, whose
// positions start at 15, and the words after the last group of four take
// one chain each.
void candidate_bits_interleaved(const uint8_t* d, std::size_t n, uint32_t threshold, uint64_t* bits) {
  std::memset(bits, 0, candidate_words(n) * sizeof(uint64_t));
  chain_bits(d, 15, std::min<std::size_t>(n, 64), threshold, bits);
  std::size_t w = 1;
  for (; (w + 4) * 64 <= n; w += 4) {
    const std::size_t k0 = w * 64, k1 = k0 + 64, k2 = k0 + 128, k3 = k0 + 192;
    uint32_t h0 = span_crc_inline(d + k0 - 15), h1 = span_crc_inline(d + k1 - 15);
    uint32_t h2 = span_crc_inline(d + k2 - 15), h3 = span_crc_inline(d + k3 - 15);
    uint64_t b0 = 0, b1 = 0, b2 = 0, b3 = 0;
    for (unsigned t = 0;; t++) {
      b0 |= static_cast<uint64_t>(h0 < threshold) << t;
      b1 |= static_cast<uint64_t>(h1 < threshold) << t;
      b2 |= static_cast<uint64_t>(h2 < threshold) << t;
      b3 |= static_cast<uint64_t>(h3 < threshold) << t;
      if (t == 63) break;
      h0 = roll_span(h0, d, k0 + t);
      h1 = roll_span(h1, d, k1 + t);
      h2 = roll_span(h2, d, k2 + t);
      h3 = roll_span(h3, d, k3 + t);
    }
    bits[w] = b0;
    bits[w + 1] = b1;
    bits[w + 2] = b2;
    bits[w + 3] = b3;
  }
  chain_bits(d, w * 64, n, threshold, bits);
}

namespace {
// The same CPU features as the candidate search's variants of each
// instruction set (candidates.cpp), whose blocks these share.
constexpr candidate_bits_variant variants[] = {
    {"scalar", candidate_bits_scalar, 0, 1},
    {"interleaved", candidate_bits_interleaved, 0, 4},
#if defined(__x86_64__)
    {"ssse3", candidate_bits_ssse3, kernels::ssse3, 16},
    {"avx2", candidate_bits_avx2, kernels::avx2 | kernels::full256, 32},
    {"gfni", candidate_bits_gfni, kernels::avx2 | kernels::gfni, 32},
    {"avx512", candidate_bits_avx512,
     kernels::avx2 | kernels::gfni | kernels::avx512f | kernels::avx512bw | kernels::avx512vl, 64},
#endif
#if defined(__aarch64__)
    {"neon", candidate_bits_neon, kernels::neon, 16},
#endif
};
using best = kernels::dispatched<variants>;
}  // namespace

std::span<const candidate_bits_variant> candidate_bits_variants() { return variants; }

const char* candidate_bits_variant_in_use() { return best::in_use(); }

void candidate_bits(const uint8_t* d, std::size_t n, uint32_t threshold, uint64_t* bits) {
  best::call(d, n, threshold, bits);
}

}  // namespace longdup
