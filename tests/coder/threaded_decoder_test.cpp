// A decode whose boundary candidates helper threads mark ahead of the
// decoder must restore what the decoder alone restores, and the literal
// decoder, byte for byte, with the same failure, whatever the thread
// count (one helper, or several that finish their segments out of order),
// the helpers' segment size, the reads that feed them and where the
// output goes.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>

#include "harness.h"
#include "longdup/longdup.h"

namespace longdup::test {
namespace {

// Whether the shorter of two outputs is the start of the longer.
bool one_starts_the_other(const bytes& a, const bytes& b) {
  const bytes& shorter = a.size() < b.size() ? a : b;
  const bytes& longer = a.size() < b.size() ? b : a;
  return std::equal(shorter.begin(), shorter.end(), longer.begin());
}

// `reference` is the same stream decoded on one thread, or by the literal
// decoder, through the sink. A failed run into a file leaves what its
// writes had reached, which may stop short of the sink's.
void expect_same_outcome(const coded& many, const coded& reference, bool to_file, const std::string& what) {
  ASSERT_EQ(many.code, reference.code) << what;
  EXPECT_EQ(many.failure, reference.failure) << what;
  EXPECT_EQ(many.stopped, reference.stopped) << what;
  if (to_file && !reference.ok()) {
    EXPECT_LE(many.out.size(), reference.plain_bytes) << what;
    EXPECT_TRUE(one_starts_the_other(many.out, reference.out)) << what;
    return;
  }
  EXPECT_TRUE(many.out == reference.out) << what << ": " << many.out.size() << " vs " << reference.out.size();
  EXPECT_EQ(many.plain_bytes, reference.plain_bytes) << what;
  EXPECT_EQ(many.chunks, reference.chunks) << what;
  EXPECT_EQ(many.copied_bytes, reference.copied_bytes) << what;
}

// Through the sink, into a file, and as through a pipe, taken in turn by
// `way`; the reference is the one-thread run through the sink, checked
// against the literal decoder where the stream is short enough for it.
void expect_same_decode(const bytes& stream, params p, int way, const std::string& what) {
  params alone = p;
  alone.threads = 1;
  alone.ahead_bytes = 0;
  const coded one = decode(stream, alone);
  if (stream.size() < 400000) {
    params lit = alone;
    lit.literal = true;
    expect_same_outcome(one, decode(stream, lit), false, what + ", one thread against the literal decoder");
  }
  p.to_file = way > 0;
  p.relay = way == 2;
  const std::string how = what + (way == 2 ? ", as through a pipe" : way == 1 ? ", into a file" : ", through the sink");
  p.lends = true;
  expect_same_outcome(decode(stream, p), one, p.to_file, how);
}

// A checked stream of `plain`, as the library writes it.
bytes checked_stream(const bytes& plain, uint32_t avglen) {
  bytes enc;
  const longdup::params p{.avglen = avglen, .index_mib = 1, .window_mib = 1, .checked = true};
  EXPECT_TRUE(longdup::encode(p, plain.data(), plain.size(), enc));
  return enc;
}

TEST(threaded_decoder, same_output_for_every_avglen_segment_and_read_size) {
  struct {
    uint32_t avglen;
    std::size_t size;
  } regimes[] = {{1, 300000}, {7, 300000}, {100, 2500000}, {65535, 3000000}};
  // Segments that end inside literals and tokens at odd places, shorter
  // than a chunk, than the gap to a chunk's first possible end, and than
  // the hash span of the boundary test.
  const std::size_t segments[] = {0, 65536, 70001, 4099, 63, 1};
  const std::size_t reads[] = {block_size, 777};
  // One helper, two, three, six; every core is two threads on a machine
  // of two, and no helper.
  const unsigned threads[] = {3, 4, 5, 8, 0};
  int k = 0;
  for (auto r : regimes) {
    for (uint32_t seed : {1u, 2u}) {
      bytes plain = seed == 1 ? random_bytes(r.size, 9) : backup_like(r.size, seed);
      const bytes streams[] = {encode(plain, {.avglen = r.avglen}).out, checked_stream(plain, r.avglen)};
      for (std::size_t seg : segments) {
        for (std::size_t max_read : reads) {
          // Each segment costs the helper a hand-over: keep the input of
          // tiny ones short.
          const std::size_t most = !seg || seg > 4096 ? SIZE_MAX : seg > 1 ? 40000 : 5000;
          for (int checked : {0, 1}) {
            const bytes& s = streams[checked];
            const bytes stream(s.begin(), s.begin() + static_cast<std::ptrdiff_t>(std::min(most, s.size())));
            const unsigned t = threads[k / 5 % 5];
            // One run in five, on each thread count, goes on without marks
            // not yet made.
            expect_same_decode(stream,
                               {.max_read = max_read, .threads = t, .ahead_bytes = seg, .marks_wait = k % 5 != 0},
                               k % 3,
                               "avglen " + std::to_string(r.avglen) + (checked ? " checked" : " plain") +
                                   " seed " + std::to_string(seed) + " segment " + std::to_string(seg) +
                                   " read " + std::to_string(max_read) + " threads " + std::to_string(t) +
                                   " size " + std::to_string(stream.size()));
            k++;
          }
        }
      }
    }
  }
}

TEST(threaded_decoder, same_output_for_every_short_stream) {
  bytes base = backup_like(400, 3);
  for (std::size_t n = 0; n <= 400; n++) {
    bytes plain(base.begin(), base.begin() + static_cast<std::ptrdiff_t>(n));
    for (uint32_t avglen : {1u, 100u}) {
      const bytes stream = encode(plain, {.avglen = avglen}).out;
      for (std::size_t seg : {std::size_t{0}, std::size_t{100}})
        expect_same_decode(stream, {.threads = n % 2 ? 3u : 6u, .ahead_bytes = seg}, static_cast<int>(n % 3),
                           std::to_string(n) + " bytes, avglen " + std::to_string(avglen) + " segment " +
                               std::to_string(seg));
    }
  }
}

TEST(threaded_decoder, same_output_where_only_the_length_cap_cuts) {
  // Zero runs have no boundary candidate: literals of 65535 bytes that
  // start in one segment and end two or more segments on, or at an edge.
  bytes r = random_bytes(300000, 4);
  bytes plain = cat({r, bytes(400000, 0), random_bytes(200000, 5), bytes(65535, 0), r});
  const bytes stream = encode(plain, {.avglen = 100}).out;
  int way = 0;
  for (std::size_t seg : {std::size_t{0}, std::size_t{65535}, std::size_t{65536}, std::size_t{20000}})
    for (std::size_t max_read : {block_size, std::size_t{1000}}) {
      // Each segment and each read size on one helper and on three.
      const unsigned t = (way + way / 2) % 2 ? 3 : 5;
      expect_same_decode(stream, {.max_read = max_read, .threads = t, .ahead_bytes = seg}, way++ % 3,
                         "segment " + std::to_string(seg) + " read " + std::to_string(max_read) + " threads " +
                             std::to_string(t));
    }
}

// Cut and damaged streams fail where the decoder alone fails, with the
// same line, on plain and checked streams; bytes of a damaged token may be
// read as a literal, whose end then comes off marks made over tokens.
TEST(threaded_decoder, same_failures_on_cut_and_damaged_streams) {
  const bytes plain = backup_like(150000, 6);
  for (uint32_t avglen : {7u, 100u}) {
    const bytes streams[] = {encode(plain, {.avglen = avglen}).out, checked_stream(plain, avglen)};
    for (int checked : {0, 1}) {
      const bytes& s = streams[checked];
      const std::string kind = "avglen " + std::to_string(avglen) + (checked ? " checked" : " plain");
      int way = 0;
      for (std::size_t len = 0; len < s.size(); len += len < 40 ? 1 : 4093) {
        const bytes cut(s.begin(), s.begin() + static_cast<std::ptrdiff_t>(len));
        const unsigned t = way % 2 ? 3 : 8;
        expect_same_decode(cut, {.max_read = 777, .threads = t, .ahead_bytes = 4099}, way++ % 3,
                           kind + " cut to " + std::to_string(len) + " threads " + std::to_string(t));
      }
      for (std::size_t at = 3; at < s.size(); at += 2039) {
        for (uint8_t mask : {0x01, 0xFF}) {
          bytes changed = s;
          changed[at] ^= mask;
          const unsigned t = way % 2 ? 3 : 8;
          expect_same_decode(changed, {.threads = t, .ahead_bytes = 10007}, way++ % 3,
                             kind + " byte " + std::to_string(at) + " ^ " + std::to_string(mask) + " threads " +
                                 std::to_string(t));
        }
      }
    }
  }
}

// A source that lends its bytes, and fails once `fails_at` bytes have been
// lent.
struct failing_in {
  const bytes* data;
  std::size_t at;
  std::size_t fails_at;
  std::size_t piece;
};

std::ptrdiff_t failing_lend(void* ctx, const uint8_t** data, std::size_t n) {
  auto* s = static_cast<failing_in*>(ctx);
  if (s->at >= s->fails_at) return -1;
  n = std::min({n, s->piece, s->fails_at - s->at, s->data->size() - s->at});
  *data = s->data->data() + s->at;
  s->at += n;
  return static_cast<std::ptrdiff_t>(n);
}

std::ptrdiff_t no_read(void*, uint8_t*, std::size_t) { return -1; }

bool vector_write(void* ctx, const uint8_t* buf, std::size_t n) {
  static_cast<bytes*>(ctx)->insert(static_cast<bytes*>(ctx)->end(), buf, buf + n);
  return true;
}

// The helpers read ahead of the decoder, and meet a failing read before
// the decoder would: it is the decoder's failure only once the decoder has
// taken every byte before it, as on one thread.
TEST(threaded_decoder, a_read_that_fails_ahead_fails_where_the_decoder_reaches_it) {
  const bytes plain = backup_like(3000000, 7);
  const bytes stream = checked_stream(plain, 100);
  for (std::size_t fails_at : {std::size_t{2}, std::size_t{70000}, std::size_t{1100000}, stream.size() - 3}) {
    bytes alone_out;
    longdup::result alone;
    for (unsigned threads : {1u, 3u, 4u, 8u}) {
      bytes out;
      failing_in in{&stream, 0, fails_at, 40000};
      longdup::job* j = longdup::job_open_decode({&in, no_read, failing_lend}, {&out, vector_write});
      longdup::job_threads(j, threads);
      while (longdup::job_step(j)) {
      }
      const longdup::result r = longdup::job_close(j);
      const std::string what = "fails at " + std::to_string(fails_at) + " threads " + std::to_string(threads);
      EXPECT_EQ(r.code, longdup::status::io) << what;
      EXPECT_EQ(r.message(), "input: read failed") << what;
      if (threads == 1) {
        alone_out = out;
        alone = r;
        continue;
      }
      EXPECT_EQ(r.bytes, alone.bytes) << what;
      EXPECT_TRUE(out == alone_out) << what;
    }
  }
}

}  // namespace
}  // namespace longdup::test
