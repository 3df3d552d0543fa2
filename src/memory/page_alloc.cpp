#include "memory/page_alloc.h"

#include <sys/mman.h>

#include <cstdio>
#include <cstring>
#include <limits>
#include <new>

#include "memory/kernel_page.h"
#include "memory/page_commit.h"

namespace longdup {

static_assert(sizeof(uintptr_t) == 8, "the back pointer below a block is 8 bytes");

namespace {

uintptr_t load_word(const unsigned char* at) {
  uintptr_t v;
  std::memcpy(&v, at, sizeof v);
  return v;
}

void store_word(unsigned char* at, uintptr_t v) { std::memcpy(at, &v, sizeof v); }

uint64_t checked_request(uint64_t n) {
  if (n > std::numeric_limits<uint64_t>::max() - page_slack) throw std::bad_alloc();
  return page_request_size(n);
}

}  // namespace

// Anonymous mappings are zero-filled by the kernel on first touch, so the
// table needs no clearing pass and untouched pages never become resident.
// The mapping starts on a page boundary, so the block begins one page in;
// that first page also holds the mapping's length for munmap.
void* page_alloc_zeroed(uint64_t n) {
  uint64_t request = checked_request(n);
  void* map = mmap(nullptr, request, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  if (map == MAP_FAILED) throw std::bad_alloc();
  auto* base = static_cast<unsigned char*>(map);
  unsigned char* aligned = base + page_offset(reinterpret_cast<uintptr_t>(base));
  store_word(aligned - 8, reinterpret_cast<uintptr_t>(base));
  store_word(aligned - 16, request);
  return aligned;
}

// The header moves with the first page; only the back pointer changes,
// and the block's distance from the mapping's start stays what it was.
// Growing in place is tried first: then the commits queued for the block
// stay good, and nothing waits for the page thread.
void* page_grow(void* p, uint64_t n) {
  auto* aligned = static_cast<unsigned char*>(p);
  auto* base = reinterpret_cast<unsigned char*>(load_word(aligned - 8));
  uint64_t length = load_word(aligned - 16);
  uint64_t offset = static_cast<uint64_t>(aligned - base);
  if (n > std::numeric_limits<uint64_t>::max() - page_slack) return nullptr;
  uint64_t request = page_request_size(n);
  if (request <= length) return p;
  void* map = mremap(base, length, request, 0);
  if (map == MAP_FAILED) {
    page_commit_forget(reinterpret_cast<uintptr_t>(base), length);
    map = mremap(base, length, request, MREMAP_MAYMOVE);
    if (map == MAP_FAILED) return nullptr;
  }
  base = static_cast<unsigned char*>(map);
  aligned = base + offset;
  store_word(aligned - 8, reinterpret_cast<uintptr_t>(base));
  store_word(aligned - 16, request);
  return aligned;
}

// The most bytes whose request (page_request_size) is within the mapping's
// length, which is itself a request and so a multiple of 16: page_grow to
// this many finds them there, and the block's offset leaves room for them.
uint64_t page_block_bytes(const void* p) {
  return load_word(static_cast<const unsigned char*>(p) - 16) + 15 - page_slack;
}

bool page_prefer_huge(void* p, uint64_t n) {
  uint64_t page = kernel_page_size();
  auto a = (reinterpret_cast<uintptr_t>(p) + page - 1) & ~(page - 1);
  uint64_t skip = a - reinterpret_cast<uintptr_t>(p);
  if (n <= skip || madvise(reinterpret_cast<void*>(a), (n - skip) & ~(page - 1), MADV_HUGEPAGE) != 0)
    return false;
  // The call succeeds even where the kernel's setting rules huge pages out.
  static const bool never = [] {
    char mode[128] = {};
    if (std::FILE* f = std::fopen("/sys/kernel/mm/transparent_hugepage/enabled", "r")) {
      std::size_t got = std::fread(mode, 1, sizeof mode - 1, f);
      mode[got] = 0;
      std::fclose(f);
    }
    return std::strstr(mode, "[never]") != nullptr;
  }();
  return !never;
}

void page_free(void* p) {
  if (p == nullptr) return;
  auto* aligned = static_cast<unsigned char*>(p);
  uintptr_t back = load_word(aligned - 8);
  if (back == 0) return;
  page_commit_forget(back, load_word(aligned - 16));
  munmap(reinterpret_cast<void*>(back), load_word(aligned - 16));
}

}  // namespace longdup
