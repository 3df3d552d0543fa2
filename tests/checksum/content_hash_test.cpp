#include <gtest/gtest.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <random>
#include <span>
#include <string>
#include <vector>

#include "../chunking/variants.h"
#include "../support/random_bytes.h"
#include "checksum/content_hash.h"

namespace {

using namespace longdup;
using bytes = std::vector<uint8_t>;

// A variant that the library lists and this lacks would go untested.
const char* const variant_params[] = {"portable", "avx2", "avx512", "dispatched", "dispatched_portable"};

TEST(content_hash, the_list_starts_portable_and_the_tests_name_every_variant) {
  std::span<const hash_variant> l = hash_variants();
  ASSERT_GE(l.size(), 1u);
  EXPECT_STREQ(l[0].name, "portable");
  EXPECT_EQ(l[0].fn, &hash_add_portable);
  EXPECT_EQ(l[0].needs, 0u);
  EXPECT_EQ(test::untested_variants(l, variant_params), std::vector<std::string>{});
}

// Every test below runs once per variant (see variants.h).
class content_hash_variant : public test::variant_test<hash_add_fn> {
 protected:
  void SetUp() override { pick_variant(hash_variants(), &hash_add); }
};

INSTANTIATE_TEST_SUITE_P(content_hash, content_hash_variant, ::testing::ValuesIn(variant_params),
                         [](const auto& info) { return std::string(info.param); });

// The stream's checksum is a contract with every checked stream already
// written, and with the programs that verify one: XXH3-64, seed 0, as the
// hash library's own xxhsum -H3 gives it for bytes i % 251, at both ends of
// each of the hash's length classes (up to 3, 8, 16, 128 and 240 bytes,
// then stripes of 64 bytes in blocks of 1024).
TEST_P(content_hash_variant, gives_the_known_values) {
  const struct {
    std::size_t len;
    uint64_t hash;
  } cases[] = {
      {0, 0x2d06800538d394c2},
      {1, 0xc44bdff4074eecdb},
      {3, 0x5f4299fc161c9cbb},
      {4, 0x60dab036a58211f2},
      {8, 0x3a1c2d7c85af88f8},
      {9, 0xe9612598145bb9dc},
      {16, 0x8355e3a6f61770db},
      {17, 0x9ef341a99de37328},
      {128, 0x85c6174c7ff4c46b},
      {129, 0xec7642b431ba3e5a},
      {240, 0x375a384d957fe865},
      {241, 0x02e8cd95421c6d02},
      {1024, 0xe5d78bafa45b2aa5},
      {1025, 0xe95c42288f28186e},
      {100000, 0x42c23aeead96750d},
  };
  bytes data(100000);
  for (std::size_t i = 0; i < data.size(); i++) data[i] = static_cast<uint8_t>(i % 251);
  for (const auto& c : cases) {
    content_hash h;
    hash_start(h);
    fn(h, data.data(), c.len);
    EXPECT_EQ(hash_value(h), c.hash) << "length " << c.len;
    if (GetParam() == std::string("portable")) {
      EXPECT_EQ(hash_of(data.data(), c.len), c.hash) << "one shot, length " << c.len;
    }
  }
}

// The state buffers up to 256 bytes and consumes whole stripes, so what a
// piece leaves over must carry into the next one whatever the sizes: each
// way of cutting gives the one-shot hash. Random cuts include empty pieces
// and ones that cross several blocks; the last way hands every other piece
// to the portable form, which must read the state as this one left it.
TEST_P(content_hash_variant, every_way_of_cutting_gives_the_one_shot_hash) {
  struct split {
    const char* name;
    std::size_t piece;  // 0: random sizes
    bool alternate;     // every other piece through hash_add_portable
  };
  const split splits[] = {
      {"one piece", SIZE_MAX, false},
      {"1", 1, false},
      {"63", 63, false},
      {"64", 64, false},
      {"65", 65, false},
      {"255", 255, false},
      {"256", 256, false},
      {"1024", 1024, false},
      {"65536", 65536, false},
      {"random", 0, false},
      {"random, alternating with portable", 0, true},
  };
  std::vector<std::size_t> lengths;
  for (std::size_t len = 0; len <= 2000; len++) lengths.push_back(len);
  for (std::size_t len : {65536 * 3 + 1, (1 << 20) + 333}) lengths.push_back(len);
  const bytes data = test::random_bytes(lengths.back() + 64, 5);
  std::mt19937 rng(9);
  for (std::size_t len : lengths) {
    // Any alignment of the input.
    const uint8_t* p = data.data() + len % 61;
    const uint64_t want = hash_of(p, len);
    for (const split& s : splits) {
      content_hash h;
      hash_start(h);
      bool other = false;
      for (std::size_t at = 0; at < len; other = !other) {
        std::size_t piece = s.piece;
        if (!piece) piece = rng() % 4 ? rng() % 300 : rng() % 70000;
        piece = std::min(piece, len - at);
        (s.alternate && other ? hash_add_portable : fn)(h, p + at, piece);
        at += piece;
      }
      ASSERT_EQ(hash_value(h), want) << "length " << len << ", pieces: " << s.name;
    }
  }
}

}  // namespace
