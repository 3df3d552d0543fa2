// The lane kernel (fp_batch_kernel.h) on two 128-bit vectors of four
// 32-bit lanes each (fp_batch_stacked.h), for CPUs without AVX2 and those
// that run a 256-bit instruction as two 128-bit halves.
//
// There is no masked load: see load_run. The rotation by 16 is a byte
// shuffle (SSSE3), the others two shifts.
#if defined(__x86_64__)

#include "chunking/x86/intrinsics.h"

#include <cstring>
#include <utility>

#include "chunking/fp_batch.h"
#include "chunking/fp_batch_lanes.h"
#include "chunking/fp_batch_md5.h"
#include "chunking/simd_target.h"

LONGDUP_TARGET_BEGIN("ssse3")

#include "chunking/fp_batch_kernel.h"
#include "chunking/fp_batch_stacked.h"

namespace longdup {

namespace {

struct ssse3_ops {
  using vec = __m128i;
  static constexpr unsigned lanes = 4;

  [[gnu::always_inline]] static vec zero() { return _mm_setzero_si128(); }
  [[gnu::always_inline]] static vec set1(uint32_t x) { return _mm_set1_epi32(static_cast<int>(x)); }
  [[gnu::always_inline]] static vec add(vec a, vec b) { return _mm_add_epi32(a, b); }
  [[gnu::always_inline]] static vec xor_(vec a, vec b) { return _mm_xor_si128(a, b); }
  [[gnu::always_inline]] static vec or_(vec a, vec b) { return _mm_or_si128(a, b); }
  [[gnu::always_inline]] static vec load(const uint32_t* p) { return _mm_load_si128(reinterpret_cast<const vec*>(p)); }
  [[gnu::always_inline]] static void store(uint32_t* p, vec v) { _mm_store_si128(reinterpret_cast<vec*>(p), v); }

  template <unsigned round>
  [[gnu::always_inline]] static vec round_fn(vec b, vec c, vec d) {
    if constexpr (round == 0) return _mm_xor_si128(d, _mm_and_si128(b, _mm_xor_si128(c, d)));
    else if constexpr (round == 1) return _mm_xor_si128(c, _mm_and_si128(d, _mm_xor_si128(b, c)));
    else if constexpr (round == 2) return _mm_xor_si128(_mm_xor_si128(b, c), d);
    else return _mm_xor_si128(c, _mm_or_si128(b, _mm_xor_si128(d, _mm_set1_epi32(-1))));
  }

  template <int n>
  [[gnu::always_inline]] static vec rotl(vec x) {
    if constexpr (n == 16)
      return _mm_shuffle_epi8(x, _mm_setr_epi8(2, 3, 0, 1, 6, 7, 4, 5, 10, 11, 8, 9, 14, 15, 12, 13));
    else return _mm_or_si128(_mm_slli_epi32(x, n), _mm_srli_epi32(x, 32 - n));
  }

  // Words 4g..4g+3 of each lane's run.
  struct rows {
    vec w[lanes][4];
  };

  // A full run past the chunk's first is read as the 64 bytes that end
  // with it, the byte before it included (inside the chunk, as the run is
  // not its first), and moved down a byte; the top byte comes in as zero.
  // Any other run, a chunk's first or its last but shorter, through a
  // buffer.
  [[gnu::always_inline]] static void load_run(rows& r, unsigned l, const uint8_t* p, uint32_t take,
                                              const uint8_t* start) {
    if (take == fp_fill && p != start) {
      vec v[4];
      for (unsigned g = 0; g < 4; g++) v[g] = _mm_loadu_si128(reinterpret_cast<const vec*>(p - 1 + 16 * g));
      r.w[l][0] = _mm_alignr_epi8(v[1], v[0], 1);
      r.w[l][1] = _mm_alignr_epi8(v[2], v[1], 1);
      r.w[l][2] = _mm_alignr_epi8(v[3], v[2], 1);
      r.w[l][3] = _mm_srli_si128(v[3], 1);
    } else {
      alignas(16) uint8_t buf[64] = {};
      std::memcpy(buf, p, take);
      for (unsigned g = 0; g < 4; g++) r.w[l][g] = _mm_load_si128(reinterpret_cast<const vec*>(buf + 16 * g));
    }
  }

  [[gnu::always_inline]] static vec unpacklo32(vec a, vec b) { return _mm_unpacklo_epi32(a, b); }
  [[gnu::always_inline]] static vec unpackhi32(vec a, vec b) { return _mm_unpackhi_epi32(a, b); }
  [[gnu::always_inline]] static vec unpacklo64(vec a, vec b) { return _mm_unpacklo_epi64(a, b); }
  [[gnu::always_inline]] static vec unpackhi64(vec a, vec b) { return _mm_unpackhi_epi64(a, b); }

  // Four rows of four words are a vector's worth: interleave_words alone
  // transposes them.
  [[gnu::always_inline]] static void transpose(const rows& r, vec d[16]) {
    for (unsigned g = 0; g < 4; g++) {
      const vec q[4] = {r.w[0][g], r.w[1][g], r.w[2][g], r.w[3][g]};
      fp_lanes::interleave_words<ssse3_ops, 4>(q, d + 4 * g);
    }
  }

  [[gnu::always_inline]] static void clear_lanes(vec acc[16], uint32_t m) {
    const vec bit = _mm_setr_epi32(1, 2, 4, 8);
    const vec keep = _mm_cmpeq_epi32(_mm_and_si128(_mm_set1_epi32(static_cast<int>(m)), bit), _mm_setzero_si128());
    for (unsigned w = 0; w < 16; w++) acc[w] = _mm_and_si128(acc[w], keep);
  }
};

}  // namespace

void fp_chunks_ssse3(const uint8_t* const* ptrs, const uint32_t* lens, std::size_t n, chunk_key* keys) {
  // Two vectors: 1.4 to 1.9 times the keys of one with fp_bench's batches of
  // 64, relative to fp_chunk in the same run; four gained less.
  fp_lanes::key_chunks<fp_lanes::stacked<ssse3_ops, 2>>(ptrs, lens, n, keys);
}

}  // namespace longdup

LONGDUP_TARGET_END

#endif  // __x86_64__
