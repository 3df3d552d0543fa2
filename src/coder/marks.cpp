#include "coder/marks.h"

#include <cstring>

#include "chunking/candidates.h"

namespace longdup {

void mark_candidates(const uint8_t* d, std::size_t n, uint32_t threshold, uint64_t* bits) {
  std::memset(bits, 0, mark_words(n) * sizeof(uint64_t));
  for (std::size_t k = 15; k < n; k++) {
    k = next_candidate(d, k, n, threshold);
    if (k == n) break;
    bits[k >> 6] |= uint64_t{1} << (k & 63);
  }
}

}  // namespace longdup
