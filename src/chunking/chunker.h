// Content-defined chunking: a rolling hash of the last 16 bytes decides where
// a chunk ends, and the fingerprint gives each chunk its key.
//
// Both directions cut the plain bytes by the same rule, the encoder its
// input and the decoder what it reproduces, so both cut at the same places
// and no chunk length ever travels in the stream. The library applies the
// rule to whole spans (chunk_end.h); the tests keep the chunker that rolls
// the hash a byte at a time (tests/chunking/byte_chunker.h).
//
// Why a copied chunk ends where its source ended: the hash test counts only
// from a chunk's 64th byte on, when the 16-byte hash span lies wholly inside the
// chunk. Whether a chunk ends after its k-th byte therefore depends on its
// own first k bytes alone, and so does its key. A decoder that copies a
// referenced chunk byte by byte until the rule holds stops after exactly
// as many bytes as the source had, with the same key.
#pragma once

#include <cstddef>
#include <cstdint>

namespace longdup {

inline constexpr uint32_t hash_span = 16;        // bytes covered by rhash
inline constexpr uint32_t chunk_min_len = 64;    // no chunk ends by the rule before this
inline constexpr uint32_t chunk_max_len = 65535; // the rule ends every chunk here
inline constexpr uint32_t chunk_h0 = 0xECBB4B55; // rhash after a reset: CRC-32 of 16 zero bytes

// The hash test's bound for an average chunk length. The caller keeps
// avglen within 1..65535 (the stream header carries 16 bits of it); an
// avglen of 0 is treated as 1 rather than divided by, so a damaged header
// can never trap the decoder, and both directions still agree on what 0
// means.
inline constexpr uint32_t chunk_threshold(uint32_t avglen) { return 0xFFFFFFFFu / (avglen ? avglen : 1); }

// The boundary rule, after a chunk's `chunk_len`-th byte with `rhash` the
// CRC-32 of the 16 bytes up to it: the chunk holds at least 64 bytes and
// either the hash is below the threshold or the chunk has reached 65535
// bytes.
inline constexpr bool at_boundary(uint32_t chunk_len, uint32_t rhash, uint32_t threshold) {
  return chunk_len > chunk_min_len - 1 && (rhash < threshold || chunk_len > chunk_max_len - 1);
}

}  // namespace longdup
