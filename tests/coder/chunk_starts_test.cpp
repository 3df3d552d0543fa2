// The decoder's map of chunk starts against a plain list of the chunks put:
// every start up to a window back gives its chunk's length, every other
// offset none, across the map's laps, and a second stream on the same bytes
// sees nothing of the first.
#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "coder/chunk_starts.h"

namespace longdup {
namespace {

struct chunk {
  uint64_t start;
  std::size_t len;
};

struct map_fixture {
  std::vector<uint8_t> bytes;
  chunk_starts m;

  explicit map_fixture(uint32_t window)
      : bytes(starts_slot_count(window), 0xA5),  // an earlier lap's leftovers
        m{bytes.data(), bytes.size(), bytes.size(), 0, 0} {}

  void restart() { m = {bytes.data(), bytes.size(), bytes.size(), 0, 0}; }
};

// Puts chunks of lengths drawn by `draw` until `total` bytes; returns them.
// After each, the oldest chunk a window back still gives its length: the
// stretch cleared ahead of the next slot never reaches that far round.
template <class Draw>
std::vector<chunk> put_chunks(chunk_starts& m, uint64_t total, uint32_t window, Draw draw) {
  std::vector<chunk> put;
  std::size_t oldest = 0;
  for (uint64_t at = 0; at < total;) {
    const std::size_t len = draw();
    if (m.low()) m.clear_ahead();
    m.put(at, len);
    put.push_back({at, len});
    at += len;
    while (put[oldest].start + window < at) oldest++;
    const chunk& k = put[oldest];
    if (k.start + starts_least_distance < at) {
      EXPECT_EQ(m.length(at, k.start), k.len) << "oldest at " << k.start;
    }
  }
  return put;
}

// Checks the chunks that started from a window back up to the last one
// that ended a longest chunk before `plain`, and an offset inside each.
void expect_lengths(const chunk_starts& m, const std::vector<chunk>& put, uint32_t window, const std::string& what) {
  const uint64_t plain = put.back().start + put.back().len;
  for (const chunk& k : put) {
    if (k.start + window < plain || k.start + starts_least_distance >= plain) continue;
    ASSERT_EQ(m.length(plain, k.start), k.len) << what << ", chunk at " << k.start;
    ASSERT_EQ(m.length(plain, k.start + 1 + k.start % (k.len - 1)), 0u) << what << ", inside the chunk at " << k.start;
  }
}

TEST(chunk_starts, give_every_chunks_length_across_laps) {
  constexpr uint32_t mib = 1u << 20;
  using draw_fn = std::size_t (*)(std::mt19937&, uint64_t);
  struct {
    const char* what;
    draw_fn draw;    // the n-th chunk's length
    uint64_t total;  // bytes put, in windows of 1 MiB
  } cases[] = {
      {"the shortest chunks", [](std::mt19937&, uint64_t) { return std::size_t{64}; }, 3 * mib},
      {"short ones", [](std::mt19937& r, uint64_t) { return std::size_t{64 + r() % 137}; }, 5 * mib / 2},
      {"every length", [](std::mt19937& r, uint64_t) { return std::size_t{64 + r() % 65472}; }, 7 * mib},
      {"the longest", [](std::mt19937&, uint64_t) { return std::size_t{chunk_max_len}; }, 9 * mib},
      {"the longest and the shortest in turn",
       [](std::mt19937&, uint64_t n) { return std::size_t{n % 2 ? chunk_max_len : 64u}; }, 4 * mib},
  };
  for (auto k : cases) {
    map_fixture f(mib);
    std::mt19937 rng(7);
    uint64_t n = 0;
    const std::vector<chunk> put = put_chunks(f.m, k.total, mib, [&] { return k.draw(rng, n++); });
    expect_lengths(f.m, put, mib, k.what);
  }
}

TEST(chunk_starts, a_second_stream_sees_none_of_the_first) {
  constexpr uint32_t mib = 1u << 20;
  map_fixture f(mib);
  std::mt19937 rng(3);
  // The earlier stream starts a chunk in nearly every slot; the later one
  // puts chunks of the longest length, so that its slots in between must
  // read as empty whatever the earlier one left there.
  put_chunks(f.m, 3 * mib, mib, [&] { return std::size_t{64 + rng() % 40}; });
  f.restart();
  const std::vector<chunk> put = put_chunks(f.m, 2 * mib, mib, [] { return std::size_t{chunk_max_len}; });
  expect_lengths(f.m, put, mib, "the later stream");
  const uint64_t plain = put.back().start + put.back().len;
  for (uint64_t source = plain - mib; source + starts_least_distance < plain; source += 61) {
    const bool starts = source % chunk_max_len == 0;
    ASSERT_EQ(f.m.length(plain, source), starts ? chunk_max_len : 0u) << "source " << source;
  }
}

}  // namespace
}  // namespace longdup
