// MB/s of cutting a whole buffer into chunks with the candidate finders, every
// variant in the same run, repetitions interleaved, medians reported. The
// loop is the chunker's: from each boundary, search from 63 bytes on and at
// most to the 65535-byte cap.
//
// Then the bitmap of every candidate that a decode's helper marks ahead, a
// segment of 1 MiB at a time: each level's candidate_bits against the loop
// it replaced, which called that level's search once per candidate.
//
//   cmake --build --preset release --target cand_bench
//   build/release/cand_bench [MB=256] [repeats=5]
#include <time.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <random>
#include <string_view>
#include <vector>

#include "chunking/candidate_bits.h"
#include "chunking/candidates.h"

using namespace longdup;

namespace {

struct cut_result {
  std::size_t chunks;
  std::size_t check;  // sum of boundary positions, to compare the variants
};

cut_result cut_all(candidate_fn fn, const uint8_t* p, std::size_t n, uint32_t threshold) {
  cut_result r = {0, 0};
  std::size_t s = 0;
  while (s + 63 < n) {
    std::size_t k = fn(p, s + 63, std::min(n, s + 65534), threshold);
    if (k == n) break;
    r.chunks++;
    r.check += k;
    s = k + 1;
  }
  return r;
}

// The marks as the decode's helper set them before candidate_bits: a search
// from each candidate to the next.
void loop_bits(candidate_fn fn, const uint8_t* d, std::size_t n, uint32_t threshold, uint64_t* bits) {
  std::fill(bits, bits + candidate_words(n), 0);
  for (std::size_t k = 15; k < n; k++) {
    k = fn(d, k, n, threshold);
    if (k == n) break;
    bits[k >> 6] |= uint64_t{1} << (k & 63);
  }
}

// Marks the buffer segment by segment with `mark` (a loop_bits of one
// search, or a candidate_bits variant), and sums the bits set, to compare
// the two.
template <class mark_fn>
std::size_t mark_all(mark_fn mark, const uint8_t* p, std::size_t n, uint32_t threshold, std::vector<uint64_t>& bits) {
  constexpr std::size_t segment = std::size_t{1} << 20;
  std::size_t set = 0;
  for (std::size_t at = 0; at < n; at += segment) {
    const std::size_t len = std::min(segment, n - at);
    mark(p + at, len, threshold, bits.data());
    for (std::size_t w = 0; w < candidate_words(len); w++) set += static_cast<std::size_t>(__builtin_popcountll(bits[w]));
  }
  return set;
}

// Thread CPU time: the machine is shared, and time spent descheduled is not
// the kernel's.
double cpu_seconds() {
  timespec ts;
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
  return static_cast<double>(ts.tv_sec) + 1e-9 * static_cast<double>(ts.tv_nsec);
}

struct workload {
  const char* name;
  const std::vector<uint8_t>* data;
  uint32_t avglen;
};

}  // namespace

int main(int argc, char** argv) {
  const std::size_t mb = argc > 1 ? std::strtoul(argv[1], nullptr, 10) : 256;
  const int repeats = argc > 2 ? std::atoi(argv[2]) : 5;
  const std::size_t n = mb << 20;

  std::vector<uint8_t> random(n);
  std::mt19937_64 rng(1);
  for (std::size_t i = 0; i < n; i += 8) {
    uint64_t x = rng();
    for (std::size_t j = 0; j < 8 && i + j < n; j++) random[i + j] = static_cast<uint8_t>(x >> 8 * j);
  }
  // Text-like bytes: a short dictionary of words in random order.
  std::vector<uint8_t> text(n);
  {
    static const char* words[] = {"the ", "of ", "and ", "chunk ", "window ", "hash ", "index ", "return ",
                                  "int ", "for (", "i++) ", "{\n", "}\n", "  ", "0x", "boundary "};
    std::size_t i = 0;
    while (i < n)
      for (const char* w = words[rng() % 16]; *w && i < n; w++) text[i++] = static_cast<uint8_t>(*w);
  }
  std::vector<uint8_t> zeros(n, 0);

  const workload loads[] = {
      {"random, avglen 100", &random, 100}, {"random, avglen 1", &random, 1},
      {"random, avglen 7", &random, 7},     {"random, avglen 4096", &random, 4096},
      {"text, avglen 100", &text, 100},     {"zeros (cap only), avglen 100", &zeros, 100},
  };
  std::vector<candidate_variant> variants;
  for (const candidate_variant& v : candidate_variants())
    if (kernels::runs_with(v, kernels::usable_features())) variants.push_back(v);

  std::printf("%zu MB per run, median of %d runs, MB/s of input cut per second of thread CPU time\n\n", mb, repeats);
  std::printf("%-30s %9s", "workload", "chunks");
  for (const auto& v : variants) std::printf(" %12s", v.name);
  std::printf("\n");
  for (const workload& w : loads) {
    const uint32_t thr = 0xFFFFFFFFu / w.avglen;
    std::vector<std::vector<double>> times(variants.size());
    cut_result first = {0, 0};
    for (int r = 0; r < repeats; r++) {
      for (std::size_t i = 0; i < variants.size(); i++) {
        double t0 = cpu_seconds();
        cut_result c = cut_all(variants[i].fn, w.data->data(), n, thr);
        times[i].push_back(cpu_seconds() - t0);
        if (r == 0 && i == 0) first = c;
        if (c.chunks != first.chunks || c.check != first.check) {
          std::printf("%s: %s cuts differently\n", w.name, variants[i].name);
          return 1;
        }
      }
    }
    std::printf("%-30s %9zu", w.name, first.chunks);
    for (auto& t : times) {
      std::sort(t.begin(), t.end());
      std::printf(" %12.0f", static_cast<double>(n) / 1e6 / t[t.size() / 2]);
    }
    std::printf("\n");
  }

  const workload marks[] = {
      {"random, avglen 7", &random, 7},  {"random, avglen 100", &random, 100}, {"random, avglen 4096", &random, 4096},
      {"text, avglen 7", &text, 7},      {"text, avglen 100", &text, 100},     {"text, avglen 4096", &text, 4096},
      {"random, avglen 1", &random, 1},
  };
  std::vector<candidate_bits_variant> bit_variants;
  for (const candidate_bits_variant& v : candidate_bits_variants())
    if (kernels::runs_with(v, kernels::usable_features())) bit_variants.push_back(v);
  std::printf("\nmarks of 1 MiB segments: MB/s of the loop of searches, of the bitmap, and their ratio\n\n");
  std::printf("%-22s %-12s %9s %9s %6s\n", "workload", "variant", "loop", "bitmap", "ratio");
  std::vector<uint64_t> bits(candidate_words(std::size_t{1} << 20));
  for (const workload& w : marks) {
    const uint32_t thr = 0xFFFFFFFFu / w.avglen;
    for (const candidate_bits_variant& bv : bit_variants) {
      // The search of the same name: the two lists name the same levels.
      const auto same = std::find_if(variants.begin(), variants.end(),
                                     [&](const candidate_variant& v) { return std::string_view(v.name) == bv.name; });
      if (same == variants.end()) continue;
      const candidate_fn search = same->fn;
      auto loop = [search](const uint8_t* d, std::size_t len, uint32_t t, uint64_t* b) { loop_bits(search, d, len, t, b); };
      std::vector<double> t_loop, t_bits;
      for (int r = 0; r < repeats; r++) {
        double t0 = cpu_seconds();
        const std::size_t a = mark_all(loop, w.data->data(), n, thr, bits);
        double t1 = cpu_seconds();
        const std::size_t b = mark_all(bv.fn, w.data->data(), n, thr, bits);
        t_bits.push_back(cpu_seconds() - t1);
        t_loop.push_back(t1 - t0);
        if (a != b) {
          std::printf("%s: %s marks differently\n", w.name, bv.name);
          return 1;
        }
      }
      std::sort(t_loop.begin(), t_loop.end());
      std::sort(t_bits.begin(), t_bits.end());
      const double loop_rate = static_cast<double>(n) / 1e6 / t_loop[t_loop.size() / 2];
      const double bits_rate = static_cast<double>(n) / 1e6 / t_bits[t_bits.size() / 2];
      std::printf("%-22s %-12s %9.0f %9.0f %6.2f\n", w.name, bv.name, loop_rate, bits_rate,
                  bits_rate / loop_rate);
    }
  }
  return 0;
}
