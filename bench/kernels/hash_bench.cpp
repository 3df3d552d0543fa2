// GB/s of the content checksum, every form of hash_add that this CPU runs
// and the entry point as it picks, in the same run, repetitions interleaved,
// medians reported. Pieces of 64 KiB are a decode's output blocks, pieces of
// 1 MiB the file history's writes.
//
//   cmake --build --preset release --target hash_bench
//   build/release/hash_bench [MB=1] [repeats=7]
//   LONGDUP_KERNELS=portable build/release/hash_bench   (the entry point as a
//                                                        CPU without AVX2 picks)
//
// Every timed run hashes 1 GiB: a buffer of MB megabytes, hashed over and
// over. At 1 it stays in the core's cache, as an output block does that is
// hashed right after it was written; at 256 it streams from memory.
#include <time.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <random>
#include <string>
#include <vector>

#include "checksum/content_hash.h"

using namespace longdup;

namespace {

// Thread CPU time: the machine is shared, and time spent descheduled is not
// the hash's.
double cpu_seconds() {
  timespec ts;
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
  return static_cast<double>(ts.tv_sec) + 1e-9 * static_cast<double>(ts.tv_nsec);
}

}  // namespace

int main(int argc, char** argv) {
  const std::size_t mb = argc > 1 ? std::max<std::size_t>(1, std::strtoul(argv[1], nullptr, 10)) : 1;
  const int repeats = argc > 2 ? std::atoi(argv[2]) : 7;
  const std::size_t n = mb << 20, loops = std::max<std::size_t>(1, 1024 / mb);

  std::vector<uint8_t> data(n);
  std::mt19937_64 rng(1);
  for (auto& b : data) b = static_cast<uint8_t>(rng());

  struct form {
    std::string name;
    hash_add_fn fn;
  };
  std::vector<form> forms;
  for (const hash_variant& v : hash_variants())
    if (kernels::runs_with(v, kernels::usable_features())) forms.push_back({v.name, v.fn});
  forms.push_back({"hash_add", hash_add});

  std::printf("%zu MB buffer hashed %zu times per run, median of %d runs, GB/s of thread CPU time\n\n", mb, loops,
              repeats);
  std::printf("%-10s", "piece");
  for (const form& f : forms) std::printf(" %10s", f.name.c_str());
  std::printf("\n");
  int status = 0;
  for (std::size_t piece : {std::size_t{64} << 10, std::size_t{1} << 20}) {
    std::vector<std::vector<double>> times(forms.size());
    std::vector<uint64_t> values(forms.size());
    for (int r = 0; r < repeats; r++) {
      for (std::size_t i = 0; i < forms.size(); i++) {
        content_hash h;
        hash_start(h);
        const double t0 = cpu_seconds();
        for (std::size_t loop = 0; loop < loops; loop++)
          for (std::size_t at = 0; at < n; at += piece) forms[i].fn(h, data.data() + at, std::min(piece, n - at));
        times[i].push_back(cpu_seconds() - t0);
        values[i] = hash_value(h);
      }
    }
    std::printf("%4zu KiB  ", piece >> 10);
    for (auto& t : times) {
      std::sort(t.begin(), t.end());
      std::printf(" %10.2f", static_cast<double>(n * loops) / 1e9 / t[t.size() / 2]);
    }
    std::printf("\n");
    for (std::size_t i = 1; i < forms.size(); i++)
      if (values[i] != values[0]) {
        std::printf("%s gives another hash than %s\n", forms[i].name.c_str(), forms[0].name.c_str());
        status = 1;
      }
  }
  // The entry point's pick, which the last column is.
  std::printf("\nhash_add runs %s\n", hash_variant_in_use());
  return status;
}
