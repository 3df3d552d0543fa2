// Building the lanes' blocks with gathers instead of row loads and a
// transposition: fp_chunks_avx512 against the same kernel with gathers,
// alternating runs over the same chunks, thread CPU time, medians.
//
//   g++ -O2 -std=c++20 -I src bench/kernels/fp_gather_bench.cpp build/fp/liblongdup.a -o /tmp/fp_gather_bench
//   /tmp/fp_gather_bench
#if defined(__clang__)
#include <immintrin.h>
#else
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
#include <immintrin.h>
#pragma GCC diagnostic pop
#endif

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <random>
#include <utility>
#include <vector>

#include "chunking/fp_batch.h"
#include "chunking/fp_batch_lanes.h"
#include "chunking/fp_batch_md5.h"

#include "chunking/simd_target.h"

LONGDUP_TARGET_BEGIN("avx512f,avx512bw")

#include "chunking/fp_batch_kernel.h"
#include "chunking/fp_batch_avx512.h"

using namespace longdup;

namespace {

// The shipped kernel's operations, but for the runs: each lane's start and
// length are noted, and word w of every lane then comes straight from the
// chunks, words wholly inside the run under a lane mask, then the run's
// partial last word read as the word that ends where the run ends, shifted
// down.
struct gather_ops : avx512_ops {
  struct rows {
    alignas(64) const uint8_t* at[lanes];
    alignas(64) uint32_t take[lanes];
  };

  [[gnu::always_inline]] static void load_run(rows& r, unsigned l, const uint8_t* p, uint32_t take,
                                              const uint8_t*) {
    r.at[l] = p;
    r.take[l] = take;
  }

  [[gnu::always_inline]] static void transpose(const rows& r, vec d[16]) {
    const vec take = _mm512_load_si512(r.take);
    const vec at_lo = _mm512_load_si512(r.at);
    const vec at_hi = _mm512_load_si512(r.at + 8);
    const vec whole = _mm512_srli_epi32(take, 2);
    for (unsigned w = 0; w < 16; w++) {
      const __mmask16 in = _mm512_cmpgt_epu32_mask(whole, _mm512_set1_epi32(static_cast<int>(w)));
      const vec off = _mm512_set1_epi64(4 * w);
      __m256i lo = _mm512_mask_i64gather_epi32(_mm256_setzero_si256(), static_cast<__mmask8>(in),
                                               _mm512_add_epi64(at_lo, off), nullptr, 1);
      __m256i hi = _mm512_mask_i64gather_epi32(_mm256_setzero_si256(), static_cast<__mmask8>(in >> 8),
                                               _mm512_add_epi64(at_hi, off), nullptr, 1);
      d[w] = _mm512_inserti64x4(_mm512_castsi256_si512(lo), hi, 1);
    }
    // The word ending at the run's end lies inside the chunk: the chunks
    // benchmarked here are all at least 64 bytes long.
    const vec rem = _mm512_and_si512(take, _mm512_set1_epi32(3));
    const __mmask16 has = _mm512_test_epi32_mask(rem, rem);
    const vec four = _mm512_set1_epi64(4);
    const vec end_lo = _mm512_sub_epi64(_mm512_add_epi64(at_lo, _mm512_cvtepu32_epi64(_mm512_castsi512_si256(take))), four);
    const vec end_hi = _mm512_sub_epi64(_mm512_add_epi64(at_hi, _mm512_cvtepu32_epi64(_mm512_extracti64x4_epi64(take, 1))), four);
    __m256i lo = _mm512_mask_i64gather_epi32(_mm256_setzero_si256(), static_cast<__mmask8>(has), end_lo, nullptr, 1);
    __m256i hi = _mm512_mask_i64gather_epi32(_mm256_setzero_si256(), static_cast<__mmask8>(has >> 8), end_hi, nullptr, 1);
    vec part = _mm512_inserti64x4(_mm512_castsi256_si512(lo), hi, 1);
    part = _mm512_srlv_epi32(part, _mm512_sub_epi32(_mm512_set1_epi32(32), _mm512_slli_epi32(rem, 3)));
    for (unsigned w = 0; w < 16; w++)
      d[w] = _mm512_mask_or_epi32(d[w], _mm512_cmpeq_epi32_mask(whole, _mm512_set1_epi32(static_cast<int>(w))), d[w], part);
  }
};

void fp_chunks_gather(const uint8_t* const* ptrs, const uint32_t* lens, std::size_t n, chunk_key* keys) {
  fp_lanes::key_chunks<gather_ops>(ptrs, lens, n, keys);
}

}  // namespace

LONGDUP_TARGET_END

namespace {

double now() {
  timespec ts;
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
  return double(ts.tv_sec) + double(ts.tv_nsec) * 1e-9;
}

}  // namespace

int main() {
  if (std::strcmp(kernels::pick(fp_variants(), kernels::cpu_features()).name, "avx512") != 0) {
    std::printf("this CPU has no AVX-512\n");
    return 0;
  }
  const std::size_t total = 1 << 20;  // stays in cache, as the encoder's chunks do
  std::vector<uint8_t> data(total);
  std::mt19937_64 rng(1);
  for (auto& b : data) b = static_cast<uint8_t>(rng());
  struct shape {
    const char* name;
    double mean;  // 64 + geometric with this mean; 0: all 64
    std::size_t batch;
  } shapes[] = {{"avglen 100, batch 32", 100, 32}, {"avglen 100, batch 256", 100, 256},
                {"all 64, batch 32", 0, 32}, {"avglen 1000, batch 64", 1000, 64}};
  std::printf("%-24s %12s %12s %8s\n", "chunks", "rows MB/s", "gather MB/s", "ratio");
  for (const shape& s : shapes) {
    std::vector<uint32_t> lens;
    std::vector<const uint8_t*> ptrs;
    std::geometric_distribution<uint32_t> geo(s.mean > 0 ? 1.0 / (s.mean + 1) : 0.5);
    std::size_t sum = 0;
    for (;;) {
      uint32_t len = s.mean > 0 ? std::min<uint32_t>(65535, 64 + geo(rng)) : 64;
      if (sum + len > total) break;
      ptrs.push_back(data.data() + sum);
      lens.push_back(len);
      sum += len;
    }
    const std::size_t n = lens.size();
    std::vector<chunk_key> ka(n), kb(n);
    std::vector<double> ta, tb;
    for (int r = 0; r < 21; r++) {
      for (int which = 0; which < 2; which++) {
        fp_chunks_fn fn = which ? fp_chunks_gather : fp_chunks_avx512;
        std::vector<chunk_key>& k = which ? kb : ka;
        double t0 = now();
        for (int loop = 0; loop < 32; loop++)
          for (std::size_t i = 0; i < n; i += s.batch)
            fn(ptrs.data() + i, lens.data() + i, std::min(s.batch, n - i), k.data() + i);
        (which ? tb : ta).push_back(now() - t0);
      }
    }
    std::sort(ta.begin(), ta.end());
    std::sort(tb.begin(), tb.end());
    double ma = 32.0 * double(sum) / ta[ta.size() / 2] / 1e6, mb = 32.0 * double(sum) / tb[tb.size() / 2] / 1e6;
    std::printf("%-24s %12.0f %12.0f %8.2f%s\n", s.name, ma, mb, mb / ma, ka == kb ? "" : "  KEYS DIFFER");
  }
}
