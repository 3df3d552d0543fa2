// The checksum a checked stream carries of its plain bytes: XXH3-64 with
// seed 0, taken in pieces of any size. The state is kept opaque here, so
// that only content_hash.cpp sees the hash library's header.
#pragma once

#include <cstddef>
#include <cstdint>

namespace longdup {

struct content_hash {
  alignas(64) uint8_t state[640];
};

void hash_start(content_hash& h);
void hash_add(content_hash& h, const uint8_t* p, std::size_t n);
uint64_t hash_value(const content_hash& h);

// The checksum of n bytes in one piece.
uint64_t hash_of(const uint8_t* p, std::size_t n);

}  // namespace longdup
