// A kernel family's tests, run once per variant: each variant by its name,
// then the family's entry point as it picks ("dispatched") and as it picks
// under LONGDUP_KERNELS=portable ("dispatched_portable").
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <span>
#include <string>
#include <vector>

#include "chunking/dispatch.h"

namespace longdup::test {

template <class Fn>
class variant_test : public testing::TestWithParam<const char*> {
 protected:
  // Sets fn and lanes for the test's parameter. A variant that this CPU
  // lacks, or that this build does not have, is reported as skipped.
  void pick_variant(std::span<const kernels::variant<Fn>> list, Fn entry) {
    const std::string want = GetParam();
    if (want == "dispatched" || want == "dispatched_portable") {
      forced = want == "dispatched_portable";
      if (forced) kernels::force_portable(true);
      fn = entry;
      lanes = kernels::pick(list, kernels::usable_features()).lanes;
      return;
    }
    for (const kernels::variant<Fn>& v : list) {
      if (want != v.name) continue;
      if (!kernels::runs_with(v, kernels::cpu_features())) GTEST_SKIP() << "this CPU has no " << want;
      fn = v.fn;
      lanes = v.lanes;
      return;
    }
    GTEST_SKIP() << want << " is not built for this target";
  }

  void TearDown() override {
    if (forced) kernels::force_portable(false);
  }

  Fn fn = nullptr;
  unsigned lanes = 1;
  bool forced = false;
};

// The variants of `list` that no test parameter names.
template <class Fn>
std::vector<std::string> untested_variants(std::span<const kernels::variant<Fn>> list,
                                           std::span<const char* const> params) {
  std::vector<std::string> missing;
  for (const kernels::variant<Fn>& v : list)
    if (std::none_of(params.begin(), params.end(), [&](const char* p) { return std::string(p) == v.name; }))
      missing.push_back(v.name);
  return missing;
}

}  // namespace longdup::test
