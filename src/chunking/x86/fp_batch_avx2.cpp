// The lane kernel (fp_batch_kernel.h) on two AVX2 vectors of eight 32-bit
// lanes each (fp_batch_stacked.h).
//
// AVX2 has no byte-masked load, so a run is read as whole words under a
// word mask plus one partial word, which keeps every read inside the chunk.
#if defined(__x86_64__)

#include "chunking/x86/intrinsics.h"

#include <cstring>
#include <utility>

#include "chunking/fp_batch.h"
#include "chunking/fp_batch_lanes.h"
#include "chunking/fp_batch_md5.h"
#include "chunking/simd_target.h"

LONGDUP_TARGET_BEGIN("avx2")

#include "chunking/fp_batch_kernel.h"
#include "chunking/fp_batch_stacked.h"

namespace longdup {

namespace {

// Word masks: loading 8 entries from index 16 - k (or 24 - k for the upper
// eight words) selects the first k words.
alignas(64) const int32_t word_mask[32] = {-1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1};

// The run p[0..take) as words 0..15, zero beyond it. Words wholly inside the
// run come from a masked load; the take % 4 bytes after them are read as the
// top bytes of the word that ends at the run's end, which lies inside the
// chunk when the run is not its first or has at least 4 bytes, and byte by
// byte otherwise.
[[gnu::always_inline]] inline void load_words(const uint8_t* p, uint32_t take, const uint8_t* start, __m256i& lo,
                                              __m256i& hi) {
  const uint32_t whole = take / 4;
  lo = _mm256_maskload_epi32(reinterpret_cast<const int*>(p),
                             _mm256_loadu_si256(reinterpret_cast<const __m256i*>(word_mask + 16 - whole)));
  hi = _mm256_maskload_epi32(reinterpret_cast<const int*>(p + 32),
                             _mm256_loadu_si256(reinterpret_cast<const __m256i*>(word_mask + 24 - whole)));
  uint32_t part;
  if (static_cast<std::size_t>(p - start) + take >= 4) {
    uint32_t w;
    std::memcpy(&w, p + take - 4, 4);
    part = static_cast<uint32_t>(uint64_t{w} >> (32 - 8 * (take % 4)));
  } else {
    part = 0;
    for (uint32_t i = 0; i < take; i++) part |= static_cast<uint32_t>(p[i]) << 8 * i;
  }
  const __m256i at = _mm256_set1_epi32(static_cast<int>(whole));
  const __m256i part_v = _mm256_set1_epi32(static_cast<int>(part));
  lo = _mm256_or_si256(lo, _mm256_and_si256(part_v, _mm256_cmpeq_epi32(at, _mm256_setr_epi32(0, 1, 2, 3, 4, 5, 6, 7))));
  hi = _mm256_or_si256(hi, _mm256_and_si256(part_v, _mm256_cmpeq_epi32(at, _mm256_setr_epi32(8, 9, 10, 11, 12, 13, 14, 15))));
}

struct avx2_ops {
  using vec = __m256i;
  static constexpr unsigned lanes = 8;

  [[gnu::always_inline]] static vec zero() { return _mm256_setzero_si256(); }
  [[gnu::always_inline]] static vec set1(uint32_t x) { return _mm256_set1_epi32(static_cast<int>(x)); }
  [[gnu::always_inline]] static vec add(vec a, vec b) { return _mm256_add_epi32(a, b); }
  [[gnu::always_inline]] static vec xor_(vec a, vec b) { return _mm256_xor_si256(a, b); }
  [[gnu::always_inline]] static vec or_(vec a, vec b) { return _mm256_or_si256(a, b); }
  [[gnu::always_inline]] static vec load(const uint32_t* p) { return _mm256_load_si256(reinterpret_cast<const vec*>(p)); }
  [[gnu::always_inline]] static void store(uint32_t* p, vec v) { _mm256_store_si256(reinterpret_cast<vec*>(p), v); }

  template <unsigned round>
  [[gnu::always_inline]] static vec round_fn(vec b, vec c, vec d) {
    if constexpr (round == 0) return _mm256_xor_si256(d, _mm256_and_si256(b, _mm256_xor_si256(c, d)));
    else if constexpr (round == 1) return _mm256_xor_si256(c, _mm256_and_si256(d, _mm256_xor_si256(b, c)));
    else if constexpr (round == 2) return _mm256_xor_si256(_mm256_xor_si256(b, c), d);
    else return _mm256_xor_si256(c, _mm256_or_si256(b, _mm256_xor_si256(d, _mm256_set1_epi32(-1))));
  }

  template <int n>
  [[gnu::always_inline]] static vec rotl(vec x) {
    return _mm256_or_si256(_mm256_slli_epi32(x, n), _mm256_srli_epi32(x, 32 - n));
  }

  // Words 0..7 and 8..15 of each lane's run.
  struct rows {
    vec lo[lanes], hi[lanes];
  };

  [[gnu::always_inline]] static void load_run(rows& r, unsigned l, const uint8_t* p, uint32_t take,
                                              const uint8_t* start) {
    load_words(p, take, start, r.lo[l], r.hi[l]);
  }

  [[gnu::always_inline]] static vec unpacklo32(vec a, vec b) { return _mm256_unpacklo_epi32(a, b); }
  [[gnu::always_inline]] static vec unpackhi32(vec a, vec b) { return _mm256_unpackhi_epi32(a, b); }
  [[gnu::always_inline]] static vec unpacklo64(vec a, vec b) { return _mm256_unpacklo_epi64(a, b); }
  [[gnu::always_inline]] static vec unpackhi64(vec a, vec b) { return _mm256_unpackhi_epi64(a, b); }

  // Eight rows of eight words to eight columns: pairing the 128-bit halves
  // of u[j] and u[4 + j] finishes them.
  [[gnu::always_inline]] static void transpose8(const vec r[8], vec d[8]) {
    vec u[8];
    fp_lanes::interleave_words<avx2_ops, 8>(r, u);
    for (unsigned j = 0; j < 4; j++) {
      d[j] = _mm256_permute2x128_si256(u[j], u[4 + j], 0x20);
      d[4 + j] = _mm256_permute2x128_si256(u[j], u[4 + j], 0x31);
    }
  }

  [[gnu::always_inline]] static void transpose(const rows& r, vec d[16]) {
    transpose8(r.lo, d);
    transpose8(r.hi, d + 8);
  }

  [[gnu::always_inline]] static void clear_lanes(vec acc[16], uint32_t m) {
    alignas(32) int32_t keep[lanes];
    for (unsigned l = 0; l < lanes; l++) keep[l] = m >> l & 1 ? 0 : -1;
    const vec keep_v = _mm256_load_si256(reinterpret_cast<const vec*>(keep));
    for (unsigned w = 0; w < 16; w++) acc[w] = _mm256_and_si256(acc[w], keep_v);
  }
};

}  // namespace

void fp_chunks_avx2(const uint8_t* const* ptrs, const uint32_t* lens, std::size_t n, chunk_key* keys) {
  // Two vectors: 1.0 to 1.9 times the keys of one with fp_bench's batches of
  // 64, relative to fp_chunk in the same run (1.04 and 1.21 for chunks of
  // 164 bytes, 1.7 and 1.9 for 64); four left lanes idle in them.
  fp_lanes::key_chunks<fp_lanes::stacked<avx2_ops, 2>>(ptrs, lens, n, keys);
}

}  // namespace longdup

LONGDUP_TARGET_END

#endif  // __x86_64__
