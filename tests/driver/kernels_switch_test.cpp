// LONGDUP_KERNELS through the real binary: the kernels of each level (the
// portable ones, and those of CPUs without the newer vector sets) write the
// stream that the fastest ones write, byte for byte, and decode it.
#include <gtest/gtest.h>

#include <cstdint>
#include <random>
#include <string>

#include "cli_harness.h"

namespace longdup::test {
namespace {

// Random stretches, some repeated near and some far back, runs of zeros past
// the longest chunk, and text: long and short searches, and chunk keys of
// every length class.
std::string mixed_input() {
  std::mt19937 rng(3);
  auto random_string = [&](std::size_t n) {
    std::string s(n, '\0');
    for (char& c : s) c = static_cast<char>(rng());
    return s;
  };
  const std::string words = "the chunk ends where its window hashes low; ";
  std::string text;
  while (text.size() < 300000) text += words.substr(rng() % words.size(), 1 + rng() % 12);
  const std::string block = random_string(1 << 20);
  return block + random_string(100000) + block.substr(5000, 300000) + std::string(200000, '\0') + text +
         random_string(500000) + block;
}

TEST(kernels_switch, every_level_writes_the_same_stream_and_reads_it_back) {
  scratch t;
  const std::string input = mixed_input();
  spit(t / "in", input);
  const std::string bin = quote(LONGDUP_BIN), in = quote(t / "in"), fast = quote(t / "fast");
  const std::string level_out = quote(t / "level"), back = quote(t / "back");
  for (const char* avglen : {"1", "7", "100", "4096"}) {
    const std::string params = std::string(" ") + avglen + " 16 >/dev/null";
    ASSERT_EQ(sh(bin + " e " + in + " " + fast + params), 0);
    for (const char* level : {"portable", "sse4", "avx2"}) {
      SCOPED_TRACE(std::string("avglen ") + avglen + ", LONGDUP_KERNELS=" + level);
      const std::string env = std::string("LONGDUP_KERNELS=") + level + " ";
      ASSERT_EQ(sh(env + bin + " e " + in + " " + level_out + params), 0);
      EXPECT_TRUE(slurp(t / "fast") == slurp(t / "level")) << "the encoded streams differ";
      ASSERT_EQ(sh(env + bin + " d " + level_out + " " + back + " >/dev/null"), 0);
      EXPECT_TRUE(slurp(t / "back") == input) << "the round trip differs";
    }
  }
}

}  // namespace
}  // namespace longdup::test
