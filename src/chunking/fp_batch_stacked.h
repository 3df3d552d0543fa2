// A lane kernel's operations (fp_batch_kernel.h) over K vectors side by
// side: K times the lanes, each operation done on every vector of the stack.
//
// One step of MD5 waits on the one before it, some eight instructions deep,
// so a single vector of lanes leaves most of the core's vector units idle;
// K independent vectors keep them busy. On a CPU that splits a 256-bit
// instruction in two halves, two AVX2 vectors are four independent chains
// of 128-bit work.
//
// Included inside a target region, after fp_batch_kernel.h; the operations
// V are those of the region's own vector.
#pragma once

namespace longdup::fp_lanes {

template <class V, unsigned K>
struct stacked {
  struct vec {
    typename V::vec v[K];
  };
  static constexpr unsigned lanes = K * V::lanes;

  // Plain loops, no lambdas: a lambda's body would not take the target
  // region's instruction set with GCC.
  [[gnu::always_inline]] static vec zero() {
    vec r;
    for (unsigned k = 0; k < K; k++) r.v[k] = V::zero();
    return r;
  }
  [[gnu::always_inline]] static vec set1(uint32_t x) {
    vec r;
    for (unsigned k = 0; k < K; k++) r.v[k] = V::set1(x);
    return r;
  }
  [[gnu::always_inline]] static vec add(vec a, vec b) {
    for (unsigned k = 0; k < K; k++) a.v[k] = V::add(a.v[k], b.v[k]);
    return a;
  }
  [[gnu::always_inline]] static vec xor_(vec a, vec b) {
    for (unsigned k = 0; k < K; k++) a.v[k] = V::xor_(a.v[k], b.v[k]);
    return a;
  }
  [[gnu::always_inline]] static vec or_(vec a, vec b) {
    for (unsigned k = 0; k < K; k++) a.v[k] = V::or_(a.v[k], b.v[k]);
    return a;
  }
  [[gnu::always_inline]] static vec load(const uint32_t* p) {
    vec r;
    for (unsigned k = 0; k < K; k++) r.v[k] = V::load(p + k * V::lanes);
    return r;
  }
  [[gnu::always_inline]] static void store(uint32_t* p, vec x) {
    for (unsigned k = 0; k < K; k++) V::store(p + k * V::lanes, x.v[k]);
  }
  template <unsigned round>
  [[gnu::always_inline]] static vec round_fn(vec b, vec c, vec d) {
    for (unsigned k = 0; k < K; k++) b.v[k] = V::template round_fn<round>(b.v[k], c.v[k], d.v[k]);
    return b;
  }
  template <int n>
  [[gnu::always_inline]] static vec rotl(vec x) {
    for (unsigned k = 0; k < K; k++) x.v[k] = V::template rotl<n>(x.v[k]);
    return x;
  }

  struct rows {
    typename V::rows r[K];
  };

  [[gnu::always_inline]] static void load_run(rows& r, unsigned l, const uint8_t* p, uint32_t take,
                                              const uint8_t* start) {
    V::load_run(r.r[l / V::lanes], l % V::lanes, p, take, start);
  }

  [[gnu::always_inline]] static void transpose(const rows& r, vec d[16]) {
    for (unsigned k = 0; k < K; k++) {
      typename V::vec dk[16];
      V::transpose(r.r[k], dk);
      for (unsigned w = 0; w < 16; w++) d[w].v[k] = dk[w];
    }
  }

  [[gnu::always_inline]] static void clear_lanes(vec acc[16], uint32_t m) {
    for (unsigned k = 0; k < K; k++) {
      const uint32_t mk = m >> (k * V::lanes) & ((1u << V::lanes) - 1);
      if (!mk) continue;
      typename V::vec a[16];
      for (unsigned w = 0; w < 16; w++) a[w] = acc[w].v[k];
      V::clear_lanes(a, mk);
      for (unsigned w = 0; w < 16; w++) acc[w].v[k] = a[w];
    }
  }
};

}  // namespace longdup::fp_lanes
