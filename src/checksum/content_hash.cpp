#include "checksum/content_hash.h"

// The hash is compiled into this file alone, so that the library and the
// program carry no link dependency on the hash library.
#define XXH_INLINE_ALL
#include <xxhash.h>

namespace longdup {

namespace {

static_assert(sizeof(XXH3_state_t) <= sizeof(content_hash::state));
static_assert(alignof(XXH3_state_t) <= alignof(content_hash));

XXH3_state_t* state_of(content_hash& h) { return reinterpret_cast<XXH3_state_t*>(h.state); }

const XXH3_state_t* state_of(const content_hash& h) { return reinterpret_cast<const XXH3_state_t*>(h.state); }

}  // namespace

void hash_start(content_hash& h) {
  XXH3_INITSTATE(state_of(h));
  XXH3_64bits_reset(state_of(h));
}

void hash_add(content_hash& h, const uint8_t* p, std::size_t n) {
  if (n) XXH3_64bits_update(state_of(h), p, n);
}

uint64_t hash_value(const content_hash& h) { return XXH3_64bits_digest(state_of(h)); }

uint64_t hash_of(const uint8_t* p, std::size_t n) { return XXH3_64bits(p, n); }

}  // namespace longdup
