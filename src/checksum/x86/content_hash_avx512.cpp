// hash_add with the hash's AVX-512 accumulate, built as the AVX2 form is
// (content_hash_avx2.cpp, which says why the headers come first).
#if defined(__x86_64__)

#include <limits.h>
#include <stddef.h>
#include <stdint.h>
#include <stdlib.h>
#include <string.h>

#include "checksum/content_hash.h"
#include "chunking/simd_target.h"
#include "chunking/x86/intrinsics.h"

LONGDUP_TARGET_BEGIN("avx512f")

#define XXH_INLINE_ALL
#define XXH_VECTOR XXH_AVX512
#include <xxhash.h>

namespace longdup {

void hash_add_avx512(content_hash& h, const uint8_t* p, std::size_t n) {
  XXH3_64bits_update(reinterpret_cast<XXH3_state_t*>(h.state), p, n);
}

}  // namespace longdup

LONGDUP_TARGET_END

#endif
