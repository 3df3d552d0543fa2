// The lane kernel (fp_batch_kernel.h) on four 32-bit lanes of NEON.
//
// NEON has no masked load. A run that ends 64 bytes or more past its
// chunk's start is read as the 64 bytes that end with it, and one four-table
// lookup moves it down to the bottom of its block: the indices past the run
// fall beyond the table, where the lookup gives zero. Shorter ones are the
// start of a chunk, read once per chunk through a buffer.
#if defined(__aarch64__)

#include <arm_neon.h>

#include <cstring>
#include <utility>

#include "chunking/fp_batch.h"
#include "chunking/fp_batch_lanes.h"
#include "chunking/fp_batch_md5.h"

// After the headers that it counts on (fp_batch_kernel.h).
#include "chunking/fp_batch_kernel.h"

namespace longdup {

namespace {

struct neon_ops {
  using vec = uint32x4_t;
  static constexpr unsigned lanes = 4;

  [[gnu::always_inline]] static vec zero() { return vdupq_n_u32(0); }
  [[gnu::always_inline]] static vec set1(uint32_t x) { return vdupq_n_u32(x); }
  [[gnu::always_inline]] static vec add(vec a, vec b) { return vaddq_u32(a, b); }
  [[gnu::always_inline]] static vec xor_(vec a, vec b) { return veorq_u32(a, b); }
  [[gnu::always_inline]] static vec or_(vec a, vec b) { return vorrq_u32(a, b); }
  [[gnu::always_inline]] static vec load(const uint32_t* p) { return vld1q_u32(p); }
  [[gnu::always_inline]] static void store(uint32_t* p, vec v) { vst1q_u32(p, v); }

  // The first two rounds are bit selects, the last an OR with a complement.
  template <unsigned round>
  [[gnu::always_inline]] static vec round_fn(vec b, vec c, vec d) {
    if constexpr (round == 0) return vbslq_u32(b, c, d);
    else if constexpr (round == 1) return vbslq_u32(d, b, c);
    else if constexpr (round == 2) return veorq_u32(veorq_u32(b, c), d);
    else return veorq_u32(c, vornq_u32(b, d));
  }

  template <int n>
  [[gnu::always_inline]] static vec rotl(vec x) {
    if constexpr (n == 16) return vreinterpretq_u32_u16(vrev32q_u16(vreinterpretq_u16_u32(x)));
    else return vsriq_n_u32(vshlq_n_u32(x, n), x, 32 - n);
  }

  // Words 4g..4g+3 of each lane's run.
  struct rows {
    vec w[lanes][4];
  };

  [[gnu::always_inline]] static void load_run(rows& r, unsigned l, const uint8_t* p, uint32_t take,
                                              const uint8_t* start) {
    if (static_cast<std::size_t>(p - start) + take >= 64) {
      uint8x16x4_t t;
      t.val[0] = vld1q_u8(p + take - 64);
      t.val[1] = vld1q_u8(p + take - 48);
      t.val[2] = vld1q_u8(p + take - 32);
      t.val[3] = vld1q_u8(p + take - 16);
      const uint8x16_t iota = {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15};
      const uint8x16_t at = vaddq_u8(iota, vdupq_n_u8(static_cast<uint8_t>(64 - take)));
      for (unsigned g = 0; g < 4; g++)
        r.w[l][g] = vreinterpretq_u32_u8(vqtbl4q_u8(t, vaddq_u8(at, vdupq_n_u8(static_cast<uint8_t>(16 * g)))));
    } else {
      alignas(16) uint8_t buf[64] = {};
      std::memcpy(buf, p, take);
      for (unsigned g = 0; g < 4; g++) r.w[l][g] = vreinterpretq_u32_u8(vld1q_u8(buf + 16 * g));
    }
  }

  [[gnu::always_inline]] static vec unpacklo32(vec a, vec b) { return vzip1q_u32(a, b); }
  [[gnu::always_inline]] static vec unpackhi32(vec a, vec b) { return vzip2q_u32(a, b); }
  [[gnu::always_inline]] static vec unpacklo64(vec a, vec b) {
    return vreinterpretq_u32_u64(vzip1q_u64(vreinterpretq_u64_u32(a), vreinterpretq_u64_u32(b)));
  }
  [[gnu::always_inline]] static vec unpackhi64(vec a, vec b) {
    return vreinterpretq_u32_u64(vzip2q_u64(vreinterpretq_u64_u32(a), vreinterpretq_u64_u32(b)));
  }

  // Four rows of four words are a vector's worth: interleave_words alone
  // transposes them.
  [[gnu::always_inline]] static void transpose(const rows& r, vec d[16]) {
    for (unsigned g = 0; g < 4; g++) {
      const vec q[4] = {r.w[0][g], r.w[1][g], r.w[2][g], r.w[3][g]};
      fp_lanes::interleave_words<neon_ops, 4>(q, d + 4 * g);
    }
  }

  [[gnu::always_inline]] static void clear_lanes(vec acc[16], uint32_t m) {
    const vec bit = {1, 2, 4, 8};
    const vec keep = vceqq_u32(vandq_u32(vdupq_n_u32(m), bit), vdupq_n_u32(0));
    for (unsigned w = 0; w < 16; w++) acc[w] = vandq_u32(acc[w], keep);
  }
};

}  // namespace

void fp_chunks_neon(const uint8_t* const* ptrs, const uint32_t* lens, std::size_t n, chunk_key* keys) {
  fp_lanes::key_chunks<neon_ops>(ptrs, lens, n, keys);
}

}  // namespace longdup

#endif  // __aarch64__
