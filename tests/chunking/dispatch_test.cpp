#include <gtest/gtest.h>

#include <cstdint>
#include <span>

#include "checksum/content_hash.h"
#include "chunking/candidates.h"
#include "chunking/dispatch.h"
#include "chunking/fp_batch.h"

namespace {

using namespace longdup;

TEST(kernel_switch, a_level_allows_the_features_up_to_it_that_the_cpu_has) {
  using namespace kernels;
  const uint32_t sse4 = ssse3 | sse41, avx512 = avx512f | avx512bw | avx512vl;
  const uint32_t newest = sse4 | avx2 | full256 | gfni | avx512;  // a CPU with every x86 feature
  const uint32_t no_gfni = sse4 | avx2 | full256 | avx512;        // AVX-512 without GFNI
  const uint32_t split = sse4 | avx2;                              // AVX2 in two halves
  const uint32_t old = sse4;                            // no AVX2
  struct {
    const char* value;  // of LONGDUP_KERNELS; nullptr: unset
    uint32_t cpu, usable;
  } cases[] = {
      {nullptr, newest, newest},
      {"portable", newest, 0},
      {"sse4", newest, sse4},
      {"avx2", newest, sse4 | avx2 | full256},
      {"gfni", newest, sse4 | avx2 | full256 | gfni},
      {"avx512", newest, newest},
      // A level never adds what the CPU lacks.
      {"gfni", no_gfni, sse4 | avx2 | full256},
      {"avx2", split, split},
      {"sse4", split, sse4},
      {"avx512", no_gfni, no_gfni},
      {"avx2", old, old},
      {"sse4", ssse3, ssse3},
      {"neon", neon, neon},
      {"neon", newest, 0},
      // Anything else leaves every feature: the library has no stream to
      // warn on, and the choice changes no output byte.
      {"", newest, newest},
      {"Portable", newest, newest},
      {"portable ", newest, newest},
      {"avx", newest, newest},
      {"sse4.1", old, old},
  };
  for (const auto& c : cases)
    EXPECT_EQ(usable_features(c.value, c.cpu), c.usable) << (c.value ? c.value : "unset") << " on " << c.cpu;
}

// A family of its own, so that what the entry point calls shows in the
// result.
int plain(int x) { return x; }
int wide(int x) { return x + 1000; }
int widest(int x) { return x + 2000; }
int unheard_of(int x) { return x + 3000; }

using toy_fn = int (*)(int);
constexpr kernels::variant<toy_fn> toys[] = {
    {"plain", plain, 0, 1},
    {"wide", wide, kernels::avx2, 8},
    {"widest", widest, kernels::avx2 | kernels::avx512f, 16},
    {"unheard_of", unheard_of, 1u << 30, 64},  // a feature that no CPU reports
};

TEST(kernel_pick, the_last_variant_whose_features_are_all_there) {
  struct {
    uint32_t features;
    const char* picked;
  } cases[] = {
      {0, "plain"},
      {kernels::avx2, "wide"},
      {kernels::avx512f, "plain"},
      {kernels::avx2 | kernels::gfni, "wide"},
      {kernels::avx2 | kernels::avx512f, "widest"},
      {~0u, "unheard_of"},
  };
  for (const auto& c : cases)
    EXPECT_STREQ(kernels::pick(std::span(toys), c.features).name, c.picked) << "features " << c.features;
}

// What the real lists pick for the CPUs that matter: a CPU that runs AVX2
// as two 128-bit halves searches with 128-bit vectors but keys with AVX2,
// whose two vectors of lanes there make four independent chains.
TEST(kernel_pick, each_cpu_class_gets_its_forms) {
#if defined(__x86_64__)
  using namespace kernels;
  const uint32_t sse4 = ssse3 | sse41;
  struct {
    uint32_t features;
    const char *candidates, *keys;
  } cases[] = {
      {0, "interleaved", "scalar"},
      {sse4, "ssse3", "ssse3"},
      {sse4 | avx2, "ssse3", "avx2"},
      {sse4 | avx2 | full256, "avx2", "avx2"},
      {sse4 | avx2 | full256 | gfni, "gfni", "avx2"},
      {sse4 | avx2 | full256 | gfni | avx512f | avx512bw | avx512vl, "avx512", "avx512"},
  };
  for (const auto& c : cases) {
    EXPECT_STREQ(pick(candidate_variants(), c.features).name, c.candidates) << "features " << c.features;
    EXPECT_STREQ(pick(fp_variants(), c.features).name, c.keys) << "features " << c.features;
  }
#else
  GTEST_SKIP() << "x86-64 only";
#endif
}

TEST(kernel_dispatch, the_entry_point_picks_at_its_first_call_and_again_when_forced) {
  using entry = kernels::dispatched<toys>;
  const kernels::variant<toy_fn>& best = kernels::pick(std::span(toys), kernels::usable_features());
  EXPECT_EQ(entry::in_use(), nullptr);
  EXPECT_EQ(entry::call(5), best.fn(5));
  EXPECT_STREQ(entry::in_use(), best.name);

  kernels::force_portable(true);
  EXPECT_EQ(kernels::usable_features(), 0u);
  EXPECT_EQ(entry::in_use(), nullptr);
  EXPECT_EQ(entry::call(5), 5);
  EXPECT_STREQ(entry::in_use(), "plain");

  kernels::force_portable(false);
  EXPECT_EQ(entry::call(5), best.fn(5));
  EXPECT_STREQ(entry::in_use(), best.name);
}

// The kernels' own entry points under the switch; the variant tests run
// their comparisons through them too ("dispatched_portable").
TEST(kernel_dispatch, each_family_runs_its_portable_form_when_forced) {
  const uint8_t data[200] = {};
  const uint8_t* ptr = data;
  uint32_t len = 100;
  chunk_key key;
  content_hash h;
  hash_start(h);
  auto call_each = [&] {
    next_candidate(data, 15, sizeof data, 0);
    fp_chunks(&ptr, &len, 1, &key);
    hash_add(h, data, sizeof data);
  };
  kernels::force_portable(true);
  call_each();
  EXPECT_STREQ(candidate_variant_in_use(), "interleaved");
  EXPECT_STREQ(fp_variant_in_use(), "scalar");
  EXPECT_STREQ(hash_variant_in_use(), "portable");

  kernels::force_portable(false);
  call_each();
  EXPECT_STREQ(candidate_variant_in_use(), kernels::pick(candidate_variants(), kernels::usable_features()).name);
  EXPECT_STREQ(fp_variant_in_use(), kernels::pick(fp_variants(), kernels::usable_features()).name);
  EXPECT_STREQ(hash_variant_in_use(), kernels::pick(hash_variants(), kernels::usable_features()).name);
}

}  // namespace
