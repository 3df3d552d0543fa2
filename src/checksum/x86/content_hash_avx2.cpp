// hash_add with the hash's AVX2 accumulate, for CPUs that have it while the
// build assumes only SSE2.
//
// The hash library picks its vector path from XXH_VECTOR, or, when that is
// unset, from the compiler's -m flags, which the build does not pass; set
// here, the AVX2 path is compiled inside the target region. Every function
// of the header is static under XXH_INLINE_ALL, so none of these AVX2 copies
// can stand in for the portable file's at link time. The headers it would
// include, the intrinsics among them (which it includes only under -mavx2),
// come first, outside the region (see chunking/simd_target.h).
#if defined(__x86_64__)

#include <limits.h>
#include <stddef.h>
#include <stdint.h>
#include <stdlib.h>
#include <string.h>

#include "checksum/content_hash.h"
#include "chunking/simd_target.h"
#include "chunking/x86/intrinsics.h"

LONGDUP_TARGET_BEGIN("avx2")

#define XXH_INLINE_ALL
#define XXH_VECTOR XXH_AVX2
#include <xxhash.h>

namespace longdup {

void hash_add_avx2(content_hash& h, const uint8_t* p, std::size_t n) {
  XXH3_64bits_update(reinterpret_cast<XXH3_state_t*>(h.state), p, n);
}

}  // namespace longdup

LONGDUP_TARGET_END

#endif
