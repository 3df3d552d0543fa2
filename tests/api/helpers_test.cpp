// The helper threads that work ahead of the coder, driven as the host
// drives them but without the coroutine, so that tests/api/helpers_tsan.sh
// can run them under the race detector, which cannot follow its stack
// switch, and check every access they share with the coder's thread; and
// what they hand over is checked against the one-thread forms: an encode's
// plans against plan_cuts and fp_chunks over the same bytes, a checked
// encode's checksum against the hash of the whole input, a decode's lent
// bytes against the stream and its marks against candidate_bits.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <random>
#include <vector>

#include "api/ahead.h"
#include "api/marks_ahead.h"
#include "chunking/candidate_bits.h"
#include "chunking/chunker.h"
#include "chunking/fp_batch.h"
#include "coder/coder.h"
#include "coder/marks.h"

namespace longdup {
namespace {

using bytes = std::vector<uint8_t>;

// Text-like bytes with repeats, so that chunks of every length occur.
bytes input(std::size_t n, uint32_t seed) {
  std::mt19937 rng(seed);
  bytes v;
  while (v.size() < n) {
    if (v.size() > 4096 && rng() % 4 == 0) {
      const std::size_t from = rng() % (v.size() - 2048), len = 64 + rng() % 1984;
      v.insert(v.end(), v.begin() + static_cast<std::ptrdiff_t>(from),
               v.begin() + static_cast<std::ptrdiff_t>(from + len));
    } else {
      for (int i = 0; i < 500; i++) v.push_back(static_cast<uint8_t>('a' + rng() % 26));
    }
  }
  v.resize(n);
  return v;
}

// Reads in odd pieces, as a pipe would hand them over.
struct piece_source {
  const bytes* in;
  std::size_t at;
};

std::ptrdiff_t piece_read(void* ctx, uint8_t* buf, std::size_t n) {
  auto& s = *static_cast<piece_source*>(ctx);
  const std::size_t k = std::min({n, s.in->size() - s.at, std::size_t{7777}});
  std::memcpy(buf, s.in->data() + s.at, k);
  s.at += k;
  return static_cast<std::ptrdiff_t>(k);
}

std::ptrdiff_t piece_lend(void* ctx, const uint8_t** data, std::size_t n) {
  auto& s = *static_cast<piece_source*>(ctx);
  const std::size_t k = std::min({n, s.in->size() - s.at, std::size_t{7777}});
  *data = s.in->data() + s.at;
  s.at += k;
  return static_cast<std::ptrdiff_t>(k);
}

struct fixture {
  std::unique_ptr<coder> c = std::make_unique<coder>();
  host h{};
  piece_source src;

  explicit fixture(const bytes& in, unsigned threads) : src{&in, 0} {
    h.c = c.get();
    h.src = {&src, piece_read, piece_lend};
    h.threads = threads;
  }
};

TEST(helpers, an_encode_gets_the_plans_of_one_thread) {
  const uint32_t threshold = chunk_threshold(100);
  const bytes in = input(3 << 20, 1);
  for (unsigned helpers : {1u, 3u}) {
    for (std::size_t seg : {std::size_t{4093}, std::size_t{200000}}) {
      SCOPED_TRACE(std::to_string(helpers) + " helpers, segments of " + std::to_string(seg));
      fixture f(in, helpers + 1);
      hash_start(f.h.frame.hash);
      ahead* a = ahead_start(seg, threshold, helpers, &f.h.frame.hash);
      ASSERT_NE(a, nullptr);
      const std::size_t entries = plan_entries(seg);
      std::vector<uint32_t> ends(entries), lens(entries);
      std::vector<const uint8_t*> ptrs(entries);
      std::vector<chunk_key> keys(entries);
      const plan_room room{ends.data(), keys.data(), ptrs.data(), lens.data()};
      std::size_t at = 0;
      uint32_t carry = 0;
      for (;;) {
        result r{};
        ASSERT_TRUE(ahead_feed(*a, f.h, r));
        if (f.c->co.eof) break;
        const std::size_t n = static_cast<std::size_t>(f.c->in.end - f.c->in.ptr);
        ASSERT_LE(at + n, in.size());
        ASSERT_EQ(std::memcmp(f.c->in.ptr, in.data() + at, n), 0) << at;
        const uint32_t k = plan_cuts(in.data() + at, n, carry, threshold, room);
        fp_chunks(room.ptrs, room.lens, k, room.keys);
        const cut_plan& p = *f.c->enc.plan;
        ASSERT_EQ(p.n, k) << at;
        ASSERT_EQ(std::memcmp(p.ends, ends.data(), k * sizeof(uint32_t)), 0) << at;
        ASSERT_EQ(std::memcmp(p.keys, keys.data(), k * sizeof(chunk_key)), 0) << at;
        at += n;
      }
      EXPECT_EQ(at, in.size());
      ahead_stop(a);
      EXPECT_EQ(hash_value(f.h.frame.hash), hash_of(in.data(), in.size()));
    }
  }
}

TEST(helpers, a_decode_gets_the_stream_and_its_marks) {
  const uint32_t threshold = chunk_threshold(7);
  const bytes in = input(3 << 20, 2);
  for (unsigned helpers : {1u, 4u}) {
    for (bool wait : {false, true}) {
      SCOPED_TRACE(std::to_string(helpers) + " helpers" + (wait ? ", waiting for marks" : ""));
      fixture f(in, helpers + 2);
      marks_ahead* a = marks_start(100000, threshold, helpers, wait);
      ASSERT_NE(a, nullptr);
      std::size_t at = 0, marked = 0;
      for (;;) {
        const uint8_t* data;
        const std::ptrdiff_t got = marks_lend(*a, f.h, &data, 65536);
        ASSERT_GE(got, 0);
        if (!got) break;
        const std::size_t n = static_cast<std::size_t>(got);
        ASSERT_EQ(std::memcmp(data, in.data() + at, n), 0) << at;
        const decoder_state& d = f.c->dec;
        if (d.marked && data == d.marked) {
          std::vector<uint64_t> bits(mark_words(d.marked_len));
          candidate_bits(d.marked, d.marked_len, threshold, bits.data());
          ASSERT_EQ(std::memcmp(bits.data(), d.marks, bits.size() * sizeof(uint64_t)), 0) << at;
          marked++;
        }
        at += n;
      }
      EXPECT_EQ(at, in.size());
      if (wait) {
        EXPECT_GT(marked, 0u);
      }
      marks_stop(a);
    }
  }
}

}  // namespace
}  // namespace longdup
