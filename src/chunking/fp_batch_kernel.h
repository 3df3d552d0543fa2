// The lane kernel of fp_batch, written once for every vector width: lane l
// of every vector belongs to one chunk. The accumulators are kept
// transposed, acc[w] holding word w of every lane's block, which is the form
// the MD5 steps want; each round of the loop XORs every lane's next run into
// its block and mixes all the blocks at once.
//
// Chunks have different mix counts. A lane whose chunk has had its last mix
// hands out the key and takes the next chunk of the batch at once, so the
// lanes stay busy until the batch runs dry; fp_lane_order decides which
// chunks go first. Sorting a batch by mix count and running it as groups of
// one chunk per lane, lanes idle until the group's longest chunk is done,
// measured slower at every chunk length (bench/kernels/fp_bench.cpp).
//
// Each instruction set's file includes this inside its target region (see
// simd_target.h), after fp_batch.h, fp_batch_lanes.h, fp_batch_md5.h,
// <cstring> and <utility>, and instantiates it with its operations V:
//
//   V::vec, V::lanes            the vector of 32-bit lanes and their count
//   V::zero(), V::set1(x), V::add(a, b), V::xor_(a, b), V::or_(a, b)
//   V::load(p), V::store(p, v)  lanes to and from words aligned to a vector
//   V::round_fn<r>(b, c, d)     MD5's boolean function of round r
//   V::rotl<n>(x)               rotation of every lane left by n
//   V::rows, V::load_run(r, l, p, take, start)
//                               lane l's next run, the take bytes from p, into
//                               r; reads no byte outside [start, p + take),
//                               start being where the lane's chunk begins
//   V::transpose(r, d)          d[w] = word w of every lane's run in r, zero
//                               past the run (interleave_words below does its
//                               first steps, given V::unpack{lo,hi}{32,64})
//   V::clear_lanes(acc, m)      zero the lanes of mask m in acc[0..15]
//
// Everything here is a template on V, and V is local to its file, so each
// file's instantiations are its own, compiled for its instruction set only.
#pragma once

namespace longdup::fp_lanes {

// The message is the accumulator as it stands, but for word 15, whose top
// byte is the run length: x15.
template <class V, unsigned i>
[[gnu::always_inline]] inline void md5_step(typename V::vec& a, typename V::vec b, typename V::vec c,
                                            typename V::vec d, const typename V::vec* x, typename V::vec x15) {
  // Rotations as template arguments, constants that even an unoptimised
  // build folds into the instructions' immediates.
  constexpr int rot = fp_md5::rot(i);
  constexpr unsigned w = fp_md5::word(i);
  typename V::vec t = V::add(a, V::set1(fp_md5::k[i]));
  t = V::add(t, w == 15 ? x15 : x[w]);
  t = V::add(t, V::template round_fn<i / 16>(b, c, d));
  a = V::add(b, V::template rotl<rot>(t));
}

// Four steps; each result takes the place of the word that is oldest, so
// after four the names a..d mean A..D again.
template <class V, unsigned q>
[[gnu::always_inline]] inline void md5_quad(typename V::vec& a, typename V::vec& b, typename V::vec& c,
                                            typename V::vec& d, const typename V::vec* x, typename V::vec x15) {
  md5_step<V, 4 * q + 0>(a, b, c, d, x, x15);
  md5_step<V, 4 * q + 1>(d, a, b, c, x, x15);
  md5_step<V, 4 * q + 2>(c, d, a, b, x, x15);
  md5_step<V, 4 * q + 3>(b, c, d, a, x, x15);
}

template <class V, unsigned... q>
[[gnu::always_inline]] inline void md5_quads(typename V::vec& a, typename V::vec& b, typename V::vec& c,
                                             typename V::vec& d, const typename V::vec* x, typename V::vec x15,
                                             std::integer_sequence<unsigned, q...>) {
  (md5_quad<V, q>(a, b, c, d, x, x15), ...);
}

// The first steps of a transposition of 32-bit words, for rows a multiple
// of four. After unpacking 32-bit then 64-bit pairs, 128-bit part p of
// b[4g + j] holds word 4p + j of rows 4g..4g+3; moving the 128-bit parts
// into place is left to the instruction set.
template <class V, unsigned rows>
[[gnu::always_inline]] inline void interleave_words(const typename V::vec r[rows], typename V::vec b[rows]) {
  typename V::vec a[rows];
  for (unsigned i = 0; i < rows; i += 2) {
    a[i] = V::unpacklo32(r[i], r[i + 1]);
    a[i + 1] = V::unpackhi32(r[i], r[i + 1]);
  }
  for (unsigned g = 0; g < rows; g += 4) {
    b[g + 0] = V::unpacklo64(a[g], a[g + 2]);
    b[g + 1] = V::unpackhi64(a[g], a[g + 2]);
    b[g + 2] = V::unpacklo64(a[g + 1], a[g + 3]);
    b[g + 3] = V::unpackhi64(a[g + 1], a[g + 3]);
  }
}

// Where idle lanes point; they take no bytes, so nothing is read there.
inline constexpr uint8_t no_bytes[64] = {};

// The chunks of one group, n <= fp_group.
template <class V>
void key_group(const uint8_t* const* ptrs, const uint32_t* lens, std::size_t n, chunk_key* keys) {
  using vec = typename V::vec;
  constexpr unsigned lanes = V::lanes;
  uint16_t ord[fp_group];
  fp_lane_order(lens, n, lanes, ord);
  const uint8_t* lp[lanes];
  const uint8_t* start[lanes];
  uint32_t left[lanes];
  uint32_t chunk[lanes];
  uint32_t busy = 0;
  std::size_t next = 0;
  for (unsigned l = 0; l < lanes; l++) {
    lp[l] = start[l] = no_bytes;
    left[l] = 0;
    chunk[l] = 0;
    if (next < n) {
      chunk[l] = ord[next++];
      lp[l] = start[l] = ptrs[chunk[l]];
      left[l] = lens[chunk[l]];
      busy |= 1u << l;
    }
  }

  vec acc[16];
  for (auto& v : acc) v = V::zero();

  while (busy) {
    typename V::rows rows;
    alignas(sizeof(vec)) uint32_t fill[lanes];
    uint32_t ended = 0;
    for (unsigned l = 0; l < lanes; l++) {
      uint32_t take = left[l] < fp_fill ? left[l] : fp_fill;
      V::load_run(rows, l, lp[l], take, start[l]);
      lp[l] += take;
      left[l] -= take;
      fill[l] = take << 24;
      ended |= static_cast<uint32_t>(left[l] == 0) << l;
    }
    vec d[16];
    V::transpose(rows, d);
    for (unsigned w = 0; w < 16; w++) acc[w] = V::xor_(acc[w], d[w]);

    const vec x15 = V::or_(acc[15], V::load(fill));
    vec a = V::set1(fp_md5::iv[0]);
    vec b = V::set1(fp_md5::iv[1]);
    vec c = V::set1(fp_md5::iv[2]);
    vec e = V::set1(fp_md5::iv[3]);
    md5_quads<V>(a, b, c, e, acc, x15, std::make_integer_sequence<unsigned, 16>{});
    acc[0] = V::xor_(acc[0], V::add(a, V::set1(fp_md5::iv[0])));
    acc[1] = V::xor_(acc[1], V::add(b, V::set1(fp_md5::iv[1])));
    acc[2] = V::xor_(acc[2], V::add(c, V::set1(fp_md5::iv[2])));
    acc[3] = V::xor_(acc[3], V::add(e, V::set1(fp_md5::iv[3])));

    ended &= busy;
    if (!ended) continue;
    alignas(sizeof(vec)) uint32_t head[4][lanes];
    for (unsigned w = 0; w < 4; w++) V::store(head[w], acc[w]);
    for (uint32_t m = ended; m; m &= m - 1) {
      unsigned l = static_cast<unsigned>(__builtin_ctz(m));
      uint32_t words[4] = {head[0][l], head[1][l], head[2][l], head[3][l]};
      chunk_key& k = keys[chunk[l]];
      std::memcpy(k.b, words, fp_key_bytes);
      k.b[14] = static_cast<uint8_t>(lens[chunk[l]]);
      k.b[15] = static_cast<uint8_t>(lens[chunk[l]] >> 8);
      if (next < n) {
        chunk[l] = ord[next++];
        lp[l] = start[l] = ptrs[chunk[l]];
        left[l] = lens[chunk[l]];
      } else {
        lp[l] = start[l] = no_bytes;
        busy &= ~(1u << l);
      }
    }
    // A lane that took a new chunk starts from a clear block.
    V::clear_lanes(acc, ended);
  }
}

template <class V>
void key_chunks(const uint8_t* const* ptrs, const uint32_t* lens, std::size_t n, chunk_key* keys) {
  for (std::size_t i = 0; i < n; i += fp_group) {
    std::size_t w = n - i < fp_group ? n - i : fp_group;
    key_group<V>(ptrs + i, lens + i, w, keys + i);
  }
}

}  // namespace longdup::fp_lanes
