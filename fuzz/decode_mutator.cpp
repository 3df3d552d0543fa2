// The decode target's mutator: libFuzzer's byte-level mutations half the
// time, edits of whole records (stream_edit.h) the other half.
#include <algorithm>
#include <cstdint>
#include <random>

#include "stream_edit.h"

extern "C" std::size_t LLVMFuzzerMutate(uint8_t* data, std::size_t size, std::size_t max_size);

extern "C" std::size_t LLVMFuzzerCustomMutator(uint8_t* data, std::size_t size, std::size_t max_size,
                                               unsigned int seed) {
  std::mt19937 rng(seed);
  if (rng() & 1) return LLVMFuzzerMutate(data, size, max_size);
  longdup::fuzz::bytes s(data, data + size);
  bool edited = false;
  for (uint32_t n = 1 + rng() % 3; n; n--) edited |= longdup::fuzz::edit_stream(s, rng);
  if (!edited) return LLVMFuzzerMutate(data, size, max_size);
  std::size_t n = std::min(s.size(), max_size);
  std::copy(s.begin(), s.begin() + static_cast<std::ptrdiff_t>(n), data);
  return n;
}
