// Memory follows the output in address space too: under a tight limit on
// it, a short stream decodes whatever window it was encoded with.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "cli_harness.h"
#include "sanitizer.h"

namespace longdup::test {
namespace {

// 128 MiB of address space, less than a fifth of the default window.
cli_result run_limited(const scratch& t, const std::vector<std::string>& args) {
  std::string cmd = "ulimit -v 131072; exec " + quote(LONGDUP_BIN);
  for (const std::string& a : args) cmd.append(" ").append(quote(a));
  cmd.append(" </dev/null >").append(quote(t / ".stdout")).append(" 2>").append(quote(t / ".stderr"));
  int raw = std::system(("sh -c " + quote(cmd)).c_str());
  cli_result r;
  r.status = WIFEXITED(raw) ? WEXITSTATUS(raw) : 128 + WTERMSIG(raw);
  r.out = slurp(t / ".stdout");
  r.err = slurp(t / ".stderr");
  return r;
}

std::string random_text(std::size_t n) {
  std::string s(n, '\0');
  uint64_t x = 88172645463325252u;
  for (char& ch : s) {
    x ^= x << 13, x ^= x >> 7, x ^= x << 17;
    ch = static_cast<char>(x >> 56);
  }
  return s;
}

TEST(memory_limit, short_stream_under_the_largest_window_decodes) {
  if (under_asan) GTEST_SKIP() << "the sanitizer's shadow memory cannot live under the limit";
  scratch t;
  std::string plain = random_text(1000000);
  spit(t / "plain", plain);
  cli_result e = t.run({"e", (t / "plain").string(), (t / "big.ld").string(), "100", "16", "4095"});
  ASSERT_EQ(e.status, 0) << e.err;
  cli_result d = run_limited(t, {"d", (t / "big.ld").string(), (t / "out").string()});
  ASSERT_EQ(d.status, 0) << d.err;
  EXPECT_TRUE(slurp(t / "out") == plain);
}

}  // namespace
}  // namespace longdup::test
