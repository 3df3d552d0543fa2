#include "memory/page_alloc.h"

#include <gtest/gtest.h>
#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <limits>
#include <new>
#include <vector>

namespace longdup {
namespace {

uintptr_t back_pointer(void* p) {
  uintptr_t v;
  std::memcpy(&v, static_cast<unsigned char*>(p) - 8, sizeof v);
  return v;
}

TEST(page_layout, request_sizes) {
  struct {
    uint64_t n;
    uint64_t request;
  } cases[] = {
      {0, 4112},
      {1, 4112},
      {9, 4112},
      {10, 4128},
      {4096, 8208},
      {268435440, 268439552},  // the default index table
  };
  for (auto c : cases) EXPECT_EQ(page_request_size(c.n), c.request) << "n=" << c.n;
}

TEST(page_layout, offsets_at_the_extremes) {
  EXPECT_EQ(page_offset(0x10000), 4096u);  // aligned raw: the back pointer needs the page below
  EXPECT_EQ(page_offset(0x10000 - 8), 8u);  // back pointer fits right below the boundary
  EXPECT_EQ(page_offset(0x10000 - 7), 4103u);
  EXPECT_EQ(page_offset(0x10000 + 16), 4080u);
}

// For every raw address within a page, and sizes around the boundaries that
// matter, the block must sit on a page boundary, leave room for the back
// pointer at or above raw, and end inside what was requested.
TEST(page_layout, every_raw_alignment_fits_the_request) {
  const uint64_t sizes[] = {0, 1, 15, 16, 17, 4095, 4096, 4097, 268435440};
  const uintptr_t bases[] = {0x7f0000000000, 0x10000};
  for (uintptr_t base : bases) {
    for (uintptr_t r = 0; r < page_size; ++r) {
      uintptr_t raw = base + r;
      uint64_t off = page_offset(raw);
      uintptr_t aligned = raw + off;
      ASSERT_EQ(aligned % page_size, 0u) << "raw=" << raw;
      ASSERT_GE(off, 8u) << "raw=" << raw;
      ASSERT_LT(off - 8, page_size) << "not the nearest boundary, raw=" << raw;
      for (uint64_t n : sizes)
        ASSERT_LE(aligned + n, raw + page_request_size(n)) << "raw=" << raw << " n=" << n;
    }
  }
}

// Aligned, back pointer within the slack below, every usable byte
// writable, and page_free takes it.
TEST(page_alloc, blocks_are_aligned_and_released) {
  const uint64_t sizes[] = {0, 1, 20, 4095, 4096, 4097, 1 << 20, (1 << 20) + 3};
  for (uint64_t n : sizes) {
    auto* p = static_cast<unsigned char*>(page_alloc_zeroed(n));
    ASSERT_NE(p, nullptr);
    auto at = reinterpret_cast<uintptr_t>(p);
    EXPECT_EQ(at % page_size, 0u) << "n=" << n;
    uintptr_t raw = back_pointer(p);
    EXPECT_LE(raw + 8, at) << "n=" << n;
    EXPECT_GE(raw + page_size + 7, at) << "n=" << n;
    std::memset(p, 0xA5, n);
    page_free(p);
  }
}

// A block's usable size is at least what was asked for, all of it
// writable, and exactly what page_grow gives it without a move: a kept
// block is reused for any request up to it.
TEST(page_alloc, usable_bytes_are_what_grows_in_place) {
  const uint64_t sizes[] = {0, 1, 15, 16, 4095, 4096, (1 << 20) + (32 << 10), (1 << 20) + 3};
  for (uint64_t n : sizes) {
    auto* p = static_cast<unsigned char*>(page_alloc_zeroed(n));
    const uint64_t usable = page_block_bytes(p);
    EXPECT_GE(usable, n) << "n=" << n;
    EXPECT_LT(usable, n + 16) << "n=" << n;
    std::memset(p, 0xA5, usable);
    EXPECT_EQ(page_grow(p, usable), p) << "n=" << n;
    void* moved = page_grow(p, usable + 1);
    ASSERT_NE(moved, nullptr);
    EXPECT_GE(page_block_bytes(moved), usable + 1) << "n=" << n;
    page_free(moved);
  }
}

TEST(page_alloc, zeroed_blocks_read_as_zero) {
  const uint64_t sizes[] = {0, 100, 1 << 16, (1 << 24) + 20};
  for (uint64_t n : sizes) {
    auto* p = static_cast<unsigned char*>(page_alloc_zeroed(n));
    std::vector<unsigned char> zero(n);
    if (n) {
      EXPECT_EQ(std::memcmp(p, zero.data(), n), 0) << "n=" << n;
    }
    page_free(p);
  }
}

// A short run must not pay for the whole table: a fresh zeroed block has
// almost none of its pages resident.
TEST(page_alloc, zeroed_block_is_not_committed_up_front) {
  const uint64_t n = 64u << 20;
  auto* p = static_cast<unsigned char*>(page_alloc_zeroed(n));
  size_t pages = n / page_size;
  std::vector<unsigned char> resident(pages);
  ASSERT_EQ(mincore(p, n, resident.data()), 0);
  size_t count = 0;
  for (unsigned char r : resident) count += r & 1;
  EXPECT_LT(count, pages / 16);
  page_free(p);
}

bool mapped(const void* p) {
  unsigned char v;
  auto page = reinterpret_cast<uintptr_t>(p) & ~(page_size - 1);
  return mincore(reinterpret_cast<void*>(page), page_size, &v) == 0;
}

// A grown block keeps its bytes and reads as zero past them, whether the
// kernel grew it in place or moved it; its header must then lead page_free
// to the whole mapping at its new address.
TEST(page_grow, keeps_the_bytes_and_zeroes_the_rest) {
  const uint64_t mib = 1u << 20;
  struct {
    uint64_t from, to;
  } cases[] = {
      {0, 1},
      {100, 3 * page_size},
      {4096, 4097},
      {mib, 3 * mib + 5},
      {mib, 64 * mib},
      {mib, mib - 100},  // never shrinks
  };
  for (auto k : cases) {
    auto* p = static_cast<unsigned char*>(page_alloc_zeroed(k.from));
    for (uint64_t i = 0; i < k.from; i++) p[i] = static_cast<unsigned char>(i * 7 + 1);
    auto* q = static_cast<unsigned char*>(page_grow(p, k.to));
    ASSERT_NE(q, nullptr) << k.from << " -> " << k.to;
    if (k.to <= k.from) {
      EXPECT_EQ(q, p);
    }
    EXPECT_EQ(reinterpret_cast<uintptr_t>(q) % page_size, 0u);
    uintptr_t raw = back_pointer(q);
    EXPECT_LE(raw + 8, reinterpret_cast<uintptr_t>(q));
    EXPECT_GE(raw + page_size + 7, reinterpret_cast<uintptr_t>(q));
    uint64_t bad = 0;
    for (uint64_t i = 0; i < k.from; i++) bad += q[i] != static_cast<unsigned char>(i * 7 + 1);
    for (uint64_t i = k.from; i < k.to; i++) bad += q[i] != 0;
    EXPECT_EQ(bad, 0u) << k.from << " -> " << k.to;
    std::memset(q, 0xA5, std::max(k.from, k.to));
    page_free(q);
    EXPECT_FALSE(mapped(q)) << "the mapping outlived page_free";
    EXPECT_FALSE(mapped(q + std::max(k.from, k.to) - 1));
  }
}

TEST(page_grow, out_of_memory_leaves_the_block) {
  auto* p = static_cast<unsigned char*>(page_alloc_zeroed(1u << 20));
  std::memset(p, 0x5A, 1u << 20);
  const uint64_t sizes[] = {uint64_t{1} << 62, std::numeric_limits<uint64_t>::max() - 4117};
  for (uint64_t n : sizes) EXPECT_EQ(page_grow(p, n), nullptr) << "n=" << n;
  EXPECT_EQ(p[0], 0x5A);
  EXPECT_EQ(p[(1u << 20) - 1], 0x5A);
  page_free(p);
}

TEST(page_free, ignores_null_block_and_null_back_pointer) {
  page_free(nullptr);
  alignas(4096) unsigned char buf[2 * 4096] = {};
  page_free(buf + 4096);  // back pointer bytes are all zero
}

TEST(page_alloc, exhaustion_throws) {
  const uint64_t sizes[] = {
      std::numeric_limits<uint64_t>::max(),         // request would wrap around
      std::numeric_limits<uint64_t>::max() - 4117,  // first size whose request still wraps
      uint64_t{1} << 62,                            // beyond any address space
  };
  for (uint64_t n : sizes) EXPECT_THROW(page_alloc_zeroed(n), std::bad_alloc) << "n=" << n;
}

}  // namespace
}  // namespace longdup
