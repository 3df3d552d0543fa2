// An encode whose chunks helper threads cut and key ahead of the coder
// (and the coder keys what they have not reached) must write the stream of
// the coder alone, byte for byte, and of the literal encoder, whatever the
// thread count, the helpers' segment size and the reads that feed it.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <string_view>
#include <unordered_map>

#include "harness.h"

namespace longdup::test {
namespace {

// The literal encoder's stream, which depends on the input and avglen
// alone: worked out once for the many ways each input is fed.
const bytes& literal_stream(const bytes& plain, uint32_t avglen) {
  static std::unordered_map<std::size_t, bytes> made;
  const std::string_view v(reinterpret_cast<const char*>(plain.data()), plain.size());
  auto [at, fresh] = made.try_emplace(std::hash<std::string_view>{}(v) ^ avglen);
  if (fresh) at->second = encode(plain, {.avglen = avglen, .literal = true}).out;
  return at->second;
}

void expect_same_stream(const bytes& plain, params p, const std::string& what) {
  params alone = p;
  alone.threads = 1;
  const coded one = encode(plain, alone);
  const coded many = encode(plain, p);
  ASSERT_TRUE(many.ok()) << what;
  EXPECT_TRUE(one.out == literal_stream(plain, p.avglen)) << what;
  EXPECT_EQ(many.out.size(), one.out.size()) << what;
  EXPECT_TRUE(many.out == one.out) << what;
  EXPECT_EQ(many.chunks, one.chunks) << what;
  EXPECT_EQ(many.plain_bytes, one.plain_bytes) << what;
  EXPECT_EQ(many.copied_bytes, one.copied_bytes) << what;
}

TEST(threaded_encoder, same_stream_for_every_avglen_segment_and_read_size) {
  struct {
    uint32_t avglen;
    std::size_t size;
  } regimes[] = {{1, 300000}, {7, 300000}, {100, 2500000}, {65535, 3000000}};
  // Segments that end inside chunks at odd places, shorter than a chunk,
  // than the gap to the first possible end, and than the window test.
  const std::size_t segments[] = {0, 65536, 70001, 4099, 63, 1};
  const std::size_t reads[] = {block_size, 777};
  const unsigned threads[] = {2, 3, 4, 9, 0};
  int k = 0;
  for (auto r : regimes) {
    for (std::size_t seg : segments) {
      for (std::size_t max_read : reads) {
        // Each segment costs the helper a hand-over and its lead-in: keep
        // the input of tiny ones short.
        const std::size_t size = !seg || seg > 4096 ? r.size : seg > 1 ? 20000 : 3000;
        const unsigned t = threads[k++ % 5];
        for (uint32_t seed : {1u, 2u}) {
          bytes plain = seed == 1 ? random_bytes(size, 9) : backup_like(size, seed);
          expect_same_stream(plain,
                             {.avglen = r.avglen, .max_read = max_read, .threads = t, .ahead_bytes = seg},
                             "avglen " + std::to_string(r.avglen) + " segment " + std::to_string(seg) + " read " +
                                 std::to_string(max_read) + " threads " + std::to_string(t) + " seed " +
                                 std::to_string(seed));
        }
      }
    }
  }
}

TEST(threaded_encoder, same_stream_for_every_short_length) {
  bytes base = backup_like(400, 3);
  for (std::size_t n = 0; n <= 400; n++) {
    bytes plain(base.begin(), base.begin() + n);
    for (uint32_t avglen : {1u, 100u})
      for (std::size_t seg : {std::size_t{0}, std::size_t{100}})
        expect_same_stream(plain, {.avglen = avglen, .threads = 2, .ahead_bytes = seg},
                           std::to_string(n) + " segment " + std::to_string(seg));
  }
}

TEST(threaded_encoder, same_stream_where_only_the_length_cap_cuts) {
  // Zero runs have no boundary candidate: 65535-byte chunks, which start in
  // one segment and end two or more segments on, or exactly at an edge.
  bytes r = random_bytes(300000, 4);
  bytes plain = cat({r, bytes(400000, 0), r, bytes(65535, 0), r});
  for (std::size_t seg : {std::size_t{0}, std::size_t{65535}, std::size_t{65536}, std::size_t{20000}})
    for (std::size_t max_read : {block_size, std::size_t{1000}})
      expect_same_stream(plain, {.avglen = 100, .max_read = max_read, .threads = 2, .ahead_bytes = seg},
                         "segment " + std::to_string(seg) + " read " + std::to_string(max_read));
  // Input that ends with a whole capped chunk, then an empty final one.
  expect_same_stream(bytes(2 * 65535, 0), {.avglen = 100, .threads = 2, .ahead_bytes = 65535}, "two caps");
}

}  // namespace
}  // namespace longdup::test
