/*
 * Builds a span's candidate bitmap by passing the work straight to candidate_bits.
 */
#include "coder/marks.h"

#include "chunking/candidate_bits.h"

namespace longdup {

void mark_candidates(const uint8_t* d, std::size_t n, uint32_t threshold, uint64_t* bits) {
  candidate_bits(d, n, threshold, bits);
}

}  // namespace longdup
