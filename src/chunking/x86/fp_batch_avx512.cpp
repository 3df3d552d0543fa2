// The lane kernel (fp_batch_kernel.h) on sixteen 32-bit lanes of AVX-512.
// Building the blocks with gathers instead of row loads and a transposition
// measured at half the speed.
#if defined(__x86_64__)

#include "chunking/x86/intrinsics.h"

#include <cstring>
#include <utility>

#include "chunking/fp_batch.h"
#include "chunking/fp_batch_lanes.h"
#include "chunking/fp_batch_md5.h"
#include "chunking/simd_target.h"

LONGDUP_TARGET_BEGIN("avx512f,avx512bw")

#include "chunking/fp_batch_kernel.h"

namespace longdup {
namespace {

struct avx512_ops {
  using vec = __m512i;
  static constexpr unsigned lanes = 16;

  [[gnu::always_inline]] static vec zero() { return _mm512_setzero_si512(); }
  [[gnu::always_inline]] static vec set1(uint32_t x) { return _mm512_set1_epi32(static_cast<int>(x)); }
  [[gnu::always_inline]] static vec add(vec a, vec b) { return _mm512_add_epi32(a, b); }
  [[gnu::always_inline]] static vec xor_(vec a, vec b) { return _mm512_xor_si512(a, b); }
  [[gnu::always_inline]] static vec or_(vec a, vec b) { return _mm512_or_si512(a, b); }
  [[gnu::always_inline]] static vec load(const uint32_t* p) { return _mm512_load_si512(p); }
  [[gnu::always_inline]] static void store(uint32_t* p, vec v) { _mm512_store_si512(p, v); }

  // One three-input instruction: the round's function as a truth table.
  template <unsigned round>
  [[gnu::always_inline]] static vec round_fn(vec b, vec c, vec d) {
    // A named constant: without optimisation the intrinsic is a macro that
    // takes only a constant expression, not a call.
    constexpr int table = fp_md5::truth_table(round);
    return _mm512_ternarylogic_epi32(b, c, d, table);
  }

  template <int n>
  [[gnu::always_inline]] static vec rotl(vec x) {
    return _mm512_rol_epi32(x, n);
  }

  // Each lane's run, at most 63 bytes, as a zero-padded row. The masked
  // load touches no byte past the run, so a chunk that ends at the edge of
  // mapped memory is safe.
  struct rows {
    vec row[lanes];
  };

  [[gnu::always_inline]] static void load_run(rows& r, unsigned l, const uint8_t* p, uint32_t take,
                                              const uint8_t*) {
    r.row[l] = _mm512_maskz_loadu_epi8((uint64_t{1} << take) - 1, p);
  }

  [[gnu::always_inline]] static vec unpacklo32(vec a, vec b) { return _mm512_unpacklo_epi32(a, b); }
  [[gnu::always_inline]] static vec unpackhi32(vec a, vec b) { return _mm512_unpackhi_epi32(a, b); }
  [[gnu::always_inline]] static vec unpacklo64(vec a, vec b) { return _mm512_unpacklo_epi64(a, b); }
  [[gnu::always_inline]] static vec unpackhi64(vec a, vec b) { return _mm512_unpackhi_epi64(a, b); }

  // Rows (lane l's 16 words) to columns (word w of every lane): what remains
  // after interleave_words is a 4 x 4 transpose of the 128-bit parts of
  // b[j], b[4 + j], b[8 + j], b[12 + j].
  [[gnu::always_inline]] static void transpose(const rows& r, vec d[16]) {
    vec b[16];
    fp_lanes::interleave_words<avx512_ops, 16>(r.row, b);
    for (unsigned j = 0; j < 4; j++) {
      vec e0 = _mm512_shuffle_i32x4(b[j], b[4 + j], 0x44);
      vec e1 = _mm512_shuffle_i32x4(b[j], b[4 + j], 0xEE);
      vec e2 = _mm512_shuffle_i32x4(b[8 + j], b[12 + j], 0x44);
      vec e3 = _mm512_shuffle_i32x4(b[8 + j], b[12 + j], 0xEE);
      d[j] = _mm512_shuffle_i32x4(e0, e2, 0x88);
      d[4 + j] = _mm512_shuffle_i32x4(e0, e2, 0xDD);
      d[8 + j] = _mm512_shuffle_i32x4(e1, e3, 0x88);
      d[12 + j] = _mm512_shuffle_i32x4(e1, e3, 0xDD);
    }
  }

  [[gnu::always_inline]] static void clear_lanes(vec acc[16], uint32_t m) {
    for (unsigned w = 0; w < 16; w++) acc[w] = _mm512_maskz_mov_epi32(static_cast<__mmask16>(~m), acc[w]);
  }
};

}  // namespace

void fp_chunks_avx512(const uint8_t* const* ptrs, const uint32_t* lens, std::size_t n, chunk_key* keys) {
  fp_lanes::key_chunks<avx512_ops>(ptrs, lens, n, keys);
}

}  // namespace longdup

LONGDUP_TARGET_END

#endif  // __x86_64__
