// Every boundary candidate of a buffer at once, as a bitmap: the marks that
// a decode's helper thread sets ahead of the decoder (coder/marks.h).
//
// With a small avglen nearly every position passes, so asking
// next_candidate for one candidate after another pays a call and a block
// start per position; these write a whole vector of positions' tests into
// the bitmap per step instead.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

#include "chunking/dispatch.h"

namespace longdup {

// The 64-bit words of the bits of n positions.
inline constexpr std::size_t candidate_words(std::size_t n) { return (n + 63) / 64; }

// Sets bit k of `bits` (candidate_words(n) words, bit k of word k / 64 at
// k % 64) for every k in [15, n) whose span d[k-15..k] has a CRC-32 below
// `threshold`, and clears every other bit of those words. Reads d[0..n)
// and writes nothing past those words.
using candidate_bits_fn = void (*)(const uint8_t* d, std::size_t n, uint32_t threshold, uint64_t* bits);

// The fastest variant that this CPU runs (see dispatch.h), picked at the
// first call.
void candidate_bits(const uint8_t* d, std::size_t n, uint32_t threshold, uint64_t* bits);

// One rolling chain over the whole buffer: the plain form.
void candidate_bits_scalar(const uint8_t* d, std::size_t n, uint32_t threshold, uint64_t* bits);

// Four rolling chains side by side, each over its own word of 64 positions,
// so that their table loads overlap.
void candidate_bits_interleaved(const uint8_t* d, std::size_t n, uint32_t threshold, uint64_t* bits);

#if defined(__x86_64__)
// The candidate search's blocks of each instruction set (candidates.h),
// every lane's result kept.
void candidate_bits_ssse3(const uint8_t* d, std::size_t n, uint32_t threshold, uint64_t* bits);
void candidate_bits_avx2(const uint8_t* d, std::size_t n, uint32_t threshold, uint64_t* bits);
void candidate_bits_gfni(const uint8_t* d, std::size_t n, uint32_t threshold, uint64_t* bits);
// 64 positions, a whole word, per block.
void candidate_bits_avx512(const uint8_t* d, std::size_t n, uint32_t threshold, uint64_t* bits);
#endif

#if defined(__aarch64__)
void candidate_bits_neon(const uint8_t* d, std::size_t n, uint32_t threshold, uint64_t* bits);
#endif

using candidate_bits_variant = kernels::variant<candidate_bits_fn>;

// Every variant built into the library, the portable ones first, with the
// CPU features each needs; candidate_bits runs the last one that the CPU
// allows.
std::span<const candidate_bits_variant> candidate_bits_variants();

// The name of the variant that candidate_bits runs, nullptr before its
// first call.
const char* candidate_bits_variant_in_use();

}  // namespace longdup
