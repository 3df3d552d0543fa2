// The checksum a checked stream carries of its plain bytes: XXH3-64 with
// seed 0, taken in pieces of any size. The state is kept opaque here, so
// that only the content_hash*.cpp files see the hash library's header.
//
// A fast decode produces plain bytes at a few GB/s, so the hash is a kernel
// family like the chunker's: hash_add runs the widest form of the hash's
// accumulate that the CPU has (chunking/dispatch.h). Every form computes
// the same value on the same state, which is laid out alike for all, so a
// stream may be begun by one and continued by another; hash_start,
// hash_value and hash_of are portable.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

#include "chunking/dispatch.h"

namespace longdup {

struct content_hash {
  alignas(64) uint8_t state[640];
};

void hash_start(content_hash& h);
void hash_add(content_hash& h, const uint8_t* p, std::size_t n);
uint64_t hash_value(const content_hash& h);

// The checksum of n bytes in one piece.
uint64_t hash_of(const uint8_t* p, std::size_t n);

using hash_add_fn = void (*)(content_hash& h, const uint8_t* p, std::size_t n);

// Each form of hash_add under its own name. Call the SIMD ones only where
// their entry in hash_variants() runs.
void hash_add_portable(content_hash& h, const uint8_t* p, std::size_t n);
#if defined(__x86_64__)
void hash_add_avx2(content_hash& h, const uint8_t* p, std::size_t n);
void hash_add_avx512(content_hash& h, const uint8_t* p, std::size_t n);
#endif

using hash_variant = kernels::variant<hash_add_fn>;

// Every form built into the library, the portable one first, with the CPU
// features each needs; hash_add runs the last one that the CPU allows.
std::span<const hash_variant> hash_variants();

// The name of the form that hash_add runs, nullptr before its first call.
const char* hash_variant_in_use();

}  // namespace longdup
