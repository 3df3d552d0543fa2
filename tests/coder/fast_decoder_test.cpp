// The fast decoder must give the literal decoder's output, counts and
// failures, on sound streams and on damaged ones alike.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>

#include "harness.h"

namespace longdup::test {
namespace {

// Every output: through the sink, with the ring spanning the window; into
// a file that holds the far history; and as through a pipe, with a file
// that holds the history only and passes each byte on.
void expect_same_decode(const bytes& stream, params p, const std::string& what) {
  params lit = p;
  lit.literal = true;
  coded slow = decode(stream, lit);
  for (int way : {0, 1, 2}) {
    const bool to_file = way > 0;
    p.to_file = to_file;
    p.relay = way == 2;
    const std::string how = what + (way == 2 ? ", as through a pipe" : to_file ? ", into a file" : ", through the sink");
    coded fast = decode(stream, p);
    ASSERT_EQ(fast.code, slow.code) << how;
    EXPECT_EQ(fast.failure, slow.failure) << how;
    if (to_file && !slow.ok()) {
      // The file of a failed run is removed by its caller; it holds at most
      // the bytes decoded before the failure.
      EXPECT_LE(fast.out.size(), slow.out.size()) << how;
      EXPECT_TRUE(std::equal(fast.out.begin(), fast.out.end(), slow.out.begin())) << how;
    } else {
      EXPECT_TRUE(fast.out == slow.out) << how << ": " << fast.out.size() << " vs " << slow.out.size();
    }
    if (slow.ok()) {
      EXPECT_EQ(fast.chunks, slow.chunks) << how;
      EXPECT_EQ(fast.plain_bytes, slow.plain_bytes) << how;
      EXPECT_EQ(fast.copied_bytes, slow.copied_bytes) << how;
    }
  }
}

TEST(fast_decoder, same_output_on_sound_streams) {
  const std::size_t reads[] = {block_size, 1000, 3, 1};
  for (uint32_t avglen : {1u, 7u, 100u, 65535u}) {
    bytes plain = backup_like(avglen == 65535 ? 2000000 : 600000, avglen);
    bytes enc = encode(plain, {.avglen = avglen}).out;
    for (std::size_t max_read : reads) {
      if (max_read < 10 && avglen == 65535) continue;  // slow and adds nothing
      std::string what = "avglen " + std::to_string(avglen) + " read " + std::to_string(max_read);
      expect_same_decode(enc, {.max_read = max_read}, what);
      EXPECT_TRUE(decode(enc, {.max_read = max_read}).out == plain) << what;
    }
  }
}

TEST(fast_decoder, same_output_on_damaged_streams) {
  bytes plain = backup_like(150000, 5);
  bytes enc = encode(plain, {.avglen = 7}).out;
  for (std::size_t n = 0; n < enc.size(); n += n < 80 ? 1 : 531) {
    expect_same_decode(bytes(enc.begin(), enc.begin() + n), {}, "cut at " + std::to_string(n));
  }
  std::mt19937 rng(9);
  for (int i = 0; i < 400; i++) {
    bytes bad = enc;
    std::size_t at = rng() % bad.size();
    bad[at] ^= static_cast<uint8_t>(1u << (rng() % 8));
    expect_same_decode(bad, {.max_read = i % 2 ? 1000 : block_size}, "flip at " + std::to_string(at));
  }
}

TEST(fast_decoder, copies_shorter_than_their_distance_repeat) {
  // A hand-made stream no encoder writes: with avglen 1, a 64-byte literal,
  // then a far token 10 bytes back, so the copy reads its own output.
  bytes head = {0x01, 0x00, 0x01, 0x00};
  bytes lit = random_bytes(64, 4);
  bytes tok = {0xEF, 0x4D, 0xB6, 0x00, 10, 0, 0, 0};
  bytes stream = cat({head, lit, tok, lit});
  expect_same_decode(stream, {}, "overlapping copy");
  coded d = decode(stream);
  ASSERT_TRUE(d.ok());
  for (std::size_t i = 64; i < 128; i++) EXPECT_EQ(d.out[i], d.out[i - 10]) << i;
}

// The ring starts at 1 MiB and doubles up to the window as the output
// grows. Backup-like data repeats a fifth of its length back, so its copies
// reach across the points where the ring grew, and moved.
TEST(fast_decoder, ring_grows_up_to_the_window) {
  constexpr std::size_t mib = 1u << 20;
  struct {
    uint32_t win_mib;
    std::size_t plain;
    uint32_t ring;  // capacity at the end
  } cases[] = {
      {8, 600000, 1 * mib},   // no growth
      {8, 3 * mib, 4 * mib},  // two steps
      {8, 7 * mib, 8 * mib},  // three, the last one to the window
      {8, 12 * mib, 8 * mib}, // then wrapping at the window
      {3, 5 * mib, 3 * mib},  // the last step stops short of double
      {1, 3 * mib, 1 * mib},  // the first step is the whole window
  };
  for (auto k : cases) {
    std::string what = std::to_string(k.plain) + " bytes, window " + std::to_string(k.win_mib) + " MiB";
    bytes plain = backup_like(k.plain, k.win_mib);
    bytes enc = encode(plain, {.tbl_mib = 4, .win_mib = k.win_mib}).out;
    expect_same_decode(enc, {}, what);
    coded d = decode(enc);
    EXPECT_TRUE(d.out == plain) << what;
    EXPECT_EQ(d.ring, k.ring) << what;
  }
}

// Into a file, the ring keeps 8 MiB and the file the rest of the window:
// copies from further back than the ring read the file's own pages, and
// those just inside it the ring, across its wrap.
TEST(fast_decoder, far_sources_come_from_the_file) {
  constexpr std::size_t mib = 1u << 20;
  struct {
    uint32_t win_mib;
    std::size_t plain;
    uint32_t ring;
  } cases[] = {
      {16, 45 * mib, 8 * mib},   // repeats 9 MiB back: from the file
      {9, 40 * mib, 8 * mib},    // 8 MiB back, both sides of the ring's end
      {4, 20 * mib, 4 * mib},    // a window within the ring: never the file
  };
  for (auto k : cases) {
    std::string what = std::to_string(k.plain) + " bytes, window " + std::to_string(k.win_mib) + " MiB";
    bytes plain = backup_like(k.plain, k.win_mib);
    bytes enc = encode(plain, {.tbl_mib = 16, .win_mib = k.win_mib}).out;
    expect_same_decode(enc, {}, what);
    coded d = decode(enc, {.to_file = true});
    EXPECT_TRUE(d.in_file) << what;
    EXPECT_TRUE(d.out == plain) << what;
    EXPECT_EQ(d.ring, k.ring) << what;
  }
}

// The length cache keeps a slot per 64 bytes of a quarter of the window
// (1 MiB here), shared by chunks that far apart: copies from 3 MiB back
// find most of their slots taken by later chunks, and read their lengths off
// the chunk starts instead.
TEST(fast_decoder, far_copies_past_the_length_cache) {
  constexpr std::size_t mib = 1u << 20;
  const bytes first = random_bytes(3 * mib, 5);
  const bytes plain = cat({first, first});
  for (uint32_t avglen : {1u, 100u}) {
    const std::string what = "avglen " + std::to_string(avglen) + ", copies 3 MiB back";
    bytes enc = encode(plain, {.avglen = avglen, .tbl_mib = 16, .win_mib = 4}).out;
    expect_same_decode(enc, {}, what);
    coded d = decode(enc);
    EXPECT_TRUE(d.out == plain) << what;
    EXPECT_GT(d.copied_bytes, first.size() * 9 / 10) << what;
  }
}

// A copy from further back than the longest chunk whose source is no chunk
// start (a hand-made stream: an encoder names chunk starts only) is scanned,
// whatever chunks of an earlier stream on the same block started there.
// Here five literal chunks of zeros of the longest length, then a copy from
// each offset around the third one's start.
TEST(fast_decoder, far_sources_that_are_no_chunk_start_are_scanned) {
  const bytes earlier = cat({{0x07, 0x00, 0x01, 0x00}, random_bytes(400000, 11)});
  const bytes zeros(chunk_max_len, 0);
  const bytes lits = cat({zeros, zeros, zeros, zeros, zeros});
  for (uint32_t dist = 3 * chunk_max_len - 70; dist < 3 * chunk_max_len + 70; dist++) {
    const bytes tok = {0xEF, 0x4D, 0xB6, 0x00, static_cast<uint8_t>(dist), static_cast<uint8_t>(dist >> 8),
                       static_cast<uint8_t>(dist >> 16), 0};
    const bytes later = cat({{0x07, 0x00, 0x01, 0x00}, lits, tok});
    ASSERT_TRUE(decode(earlier).ok());
    const coded got = decode(later);
    ASSERT_TRUE(got.ok() && got.out == cat({lits, zeros})) << "distance " << dist << ": " << got.out.size() << " bytes";
  }
}

// Random bytes cut at a chunk boundary b such that zeros from b on, which
// only the length cap cuts, start a 65535-byte record exactly at `at`.
bytes prefix_for_record_at(std::size_t at) {
  for (uint32_t seed = 1;; seed++) {
    bytes r = random_bytes(std::min<std::size_t>(at, 200000), seed);
    std::size_t b = 0;
    for (const bytes& chunk : first_chunks(r, r.size())) {
      b += chunk.size();
      if ((at - b) % chunk_max_len == 0) return bytes(r.begin(), r.begin() + b);
    }
  }
}

// The ring grows before a record that could reach its end: a record of the
// longest length starting exactly where it grows, a byte before and a byte
// after, and outputs that end at a capacity, just short of it and just past
// it. A ring that wrapped while smaller than the window would hand the
// copies behind it the wrong bytes.
TEST(fast_decoder, records_at_the_ring_edges) {
  constexpr std::size_t mib = 1u << 20;
  const std::size_t cut = chunk_max_len;
  struct {
    std::size_t record_at;  // where a 65535-byte record starts
    std::size_t plain;      // or 0: the prefix repeated, copied from far back
  } cases[] = {
      {mib - cut - 1, 0},     {mib - cut, 0},     {mib - cut + 1, 0},
      {2 * mib - cut - 1, 0}, {2 * mib - cut, 0}, {2 * mib - cut + 1, 0},
      {mib - cut, mib - 1},   {mib - cut, mib},   {mib - cut, mib + 1},
      {mib - cut, 2 * mib},
  };
  for (auto k : cases) {
    std::string what = "record at " + std::to_string(k.record_at) + ", " + std::to_string(k.plain) + " bytes";
    bytes prefix = prefix_for_record_at(k.record_at);
    bytes plain = cat({prefix, bytes(k.record_at + cut - prefix.size(), 0), prefix, random_bytes(1000, 3)});
    if (k.plain) plain.resize(k.plain);
    bytes enc = encode(plain, {.tbl_mib = 4, .win_mib = 4}).out;
    expect_same_decode(enc, {}, what);
    EXPECT_TRUE(decode(enc).out == plain) << what;
  }
}

// A decode takes the block the thread's last decode left behind, with that
// stream's chunk lengths in it. A copy whose source is no chunk start of
// its own stream (a hand-made stream: an encoder names chunk starts only)
// must scan its source, not take the length of the earlier stream's chunk
// that started at the same offset. Here the earlier stream is 8 KiB of
// random bytes, a chunk every 70 bytes or so, and the later one a chunk of
// zeros of the longest length, then a copy from each offset in turn: a
// chunk of zeros as long again.
TEST(fast_decoder, a_kept_block_forgets_the_last_streams_chunks) {
  const bytes earlier = cat({{0x07, 0x00, 0x01, 0x00}, random_bytes(8192, 11)});
  const bytes zeros(chunk_max_len, 0);
  for (uint8_t window_mib : {1, 2}) {
    for (uint32_t source = 1; source < 1024; source++) {
      const uint32_t dist = chunk_max_len - source;
      const bytes tok = {0xEF, 0x4D, 0xB6, 0x00, static_cast<uint8_t>(dist), static_cast<uint8_t>(dist >> 8), 0, 0};
      const bytes later = cat({{0x07, 0x00, window_mib, 0x00}, zeros, tok});
      if (source == 1) {
        ASSERT_TRUE(decode(later, {.literal = true}).out == cat({zeros, zeros}));
      }
      ASSERT_TRUE(decode(earlier).ok());
      const coded got = decode(later);
      ASSERT_TRUE(got.ok() && got.out == cat({zeros, zeros}))
          << "window " << int{window_mib} << " MiB, copy from " << source << ": " << got.out.size() << " bytes";
    }
  }
}

}  // namespace
}  // namespace longdup::test
