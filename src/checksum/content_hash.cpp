#include "checksum/content_hash.h"

// The hash is compiled into these files alone, so that the library and the
// program carry no link dependency on the hash library. Here it takes the
// vector path of the build's baseline: SSE2 on x86-64, NEON on aarch64.
#define XXH_INLINE_ALL
#include <xxhash.h>

namespace longdup {

namespace {

// The wider forms (x86/content_hash_avx2.cpp, x86/content_hash_avx512.cpp)
// cast the same bytes to the same struct: its fields are aligned to 64
// whatever the vector path, so one state serves every form.
static_assert(sizeof(XXH3_state_t) <= sizeof(content_hash::state));
static_assert(alignof(XXH3_state_t) <= alignof(content_hash));

XXH3_state_t* state_of(content_hash& h) { return reinterpret_cast<XXH3_state_t*>(h.state); }

const XXH3_state_t* state_of(const content_hash& h) { return reinterpret_cast<const XXH3_state_t*>(h.state); }

constexpr hash_variant variants[] = {
    {"portable", hash_add_portable, 0, 1},
#if defined(__x86_64__)
    {"avx2", hash_add_avx2, kernels::avx2, 1},
    {"avx512", hash_add_avx512, kernels::avx512f, 1},
#endif
};
using best = kernels::dispatched<variants>;

}  // namespace

void hash_start(content_hash& h) {
  XXH3_INITSTATE(state_of(h));
  XXH3_64bits_reset(state_of(h));
}

void hash_add_portable(content_hash& h, const uint8_t* p, std::size_t n) { XXH3_64bits_update(state_of(h), p, n); }

void hash_add(content_hash& h, const uint8_t* p, std::size_t n) {
  if (n) best::call(h, p, n);
}

uint64_t hash_value(const content_hash& h) { return XXH3_64bits_digest(state_of(h)); }

uint64_t hash_of(const uint8_t* p, std::size_t n) { return XXH3_64bits(p, n); }

std::span<const hash_variant> hash_variants() { return variants; }

const char* hash_variant_in_use() { return best::in_use(); }

}  // namespace longdup
