// The lane kernel (fp_batch_kernel.h) on sixteen 32-bit lanes of AVX-512
// (fp_batch_avx512.h). Building the blocks with gathers instead of row loads
// and a transposition measured at half the speed
// (bench/kernels/fp_gather_bench.cpp).
#if defined(__x86_64__)

// The intrinsics that take no pass-through operand fill it from a value
// initialised with itself, which GCC 12 reports as maybe uninitialised once
// they are inlined here.
#if defined(__clang__)
#include <immintrin.h>
#else
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
#include <immintrin.h>
#pragma GCC diagnostic pop
#endif

#include <cstring>
#include <utility>

#include "chunking/fp_batch.h"
#include "chunking/fp_batch_lanes.h"
#include "chunking/fp_batch_md5.h"
#include "chunking/simd_target.h"

LONGDUP_TARGET_BEGIN("avx512f,avx512bw")

#include "chunking/fp_batch_kernel.h"
#include "chunking/fp_batch_avx512.h"

namespace longdup {

void fp_chunks_avx512(const uint8_t* const* ptrs, const uint32_t* lens, std::size_t n, chunk_key* keys) {
  fp_lanes::key_chunks<avx512_ops>(ptrs, lens, n, keys);
}

}  // namespace longdup

LONGDUP_TARGET_END

#endif  // __x86_64__
