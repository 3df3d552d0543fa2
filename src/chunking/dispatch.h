// Which variant of a kernel runs: the one dispatch rule of every kernel
// family (the candidate search, the batch fingerprint, the content checksum).
//
// A family lists its variants slowest first, each with the CPU features it
// needs; the first needs none and is plain C++, so every build and every CPU
// has one to run. Its entry point is a dispatched<> pointer that starts out
// at a picking function: the first call picks the last variant of the list
// whose features are usable, stores it over itself and calls it, so later
// calls pay one indirect call and no test.
//
// The environment variable LONGDUP_KERNELS, read once, before the first
// pick, can narrow the choice to a level, so that a machine with the newest
// features tests and times what an older CPU gets. Each level allows the
// features up to it that this CPU has, and none above:
//
//   portable   none: plain C++, what a CPU without any vector unit gets
//   sse4       SSSE3 and SSE4.1 (128-bit vectors)
//   avx2       those and AVX2
//   gfni       those and GFNI
//   avx512     those and AVX-512 F, BW and VL
//   neon       NEON (aarch64)
//
// Unset, or any other value (a misspelt one included), leaves the fastest
// that this CPU runs: the library writes to no stream, and a kernel choice
// never changes a byte of output, only its speed. The variants in use can be
// checked by name (candidate_variant_in_use() and its like, or the kernel
// benchmarks' "dispatched" lines).
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <span>
#include <type_traits>

namespace longdup::kernels {

// CPU features that variants need, as bits. Every aarch64 CPU has NEON, yet
// its variants still need a bit of their own: a variant that needs nothing
// would also run under LONGDUP_KERNELS=portable.
enum feature : uint32_t {
  avx2 = 1u << 0,
  gfni = 1u << 1,
  avx512f = 1u << 2,
  avx512bw = 1u << 3,
  avx512vl = 1u << 4,
  neon = 1u << 5,
  ssse3 = 1u << 6,
  sse41 = 1u << 7,
  // Not an instruction set: the CPU runs a 256-bit instruction at full
  // width, where the first Zen cores (AMD family 17h below model 30h) run it
  // as two 128-bit halves. A 256-bit variant that is no faster than a
  // 128-bit one on such a CPU needs it, besides AVX2.
  full256 = 1u << 8,
};

// The features this CPU has, whatever the switch says.
uint32_t cpu_features();

// The features a pick may count on: the CPU's, narrowed to the level that
// LONGDUP_KERNELS names.
uint32_t usable_features();

// The switch's rule: the usable features for a CPU with `cpu`, given the
// value of LONGDUP_KERNELS (nullptr when it is unset).
uint32_t usable_features(const char* kernels_env, uint32_t cpu);

// For tests: pick as if LONGDUP_KERNELS were `portable` (true), or as the
// environment says (false). Every entry point already picked picks again at
// its next call. Not while kernels run on other threads.
void force_portable(bool on);

template <class Fn>
struct variant {
  const char* name;
  Fn fn;
  uint32_t needs;  // all of these features
  unsigned lanes;  // positions or chunks that one step works on
};

template <class Fn>
constexpr bool runs_with(const variant<Fn>& v, uint32_t features) {
  return (v.needs & ~features) == 0;
}

// The last variant of the list that runs with `features`; the first when
// none of the others does.
template <class Fn, std::size_t n>
const variant<Fn>& pick(std::span<const variant<Fn>, n> list, uint32_t features) {
  std::size_t i = list.size() - 1;
  while (i > 0 && !runs_with(list[i], features)) i--;
  return list[i];
}

// An entry point that has picked, so that force_portable can send it back
// to its picking function.
struct picked {
  void (*repick)();
  picked* next;
  std::atomic<bool> listed;
};
void list_picked(picked& p);

template <const auto& list, class Fn = std::remove_cvref_t<decltype(list[0].fn)>>
class dispatched;

// The entry point of the family whose variants are `list`:
// dispatched<list>::call(...) runs the variant picked for this CPU.
template <const auto& list, class R, class... A>
class dispatched<list, R (*)(A...)> {
 public:
  using fn = R (*)(A...);
  static_assert(list[0].needs == 0, "the first variant of a list runs everywhere");

  static R call(A... a) { return impl.load(std::memory_order_relaxed)(a...); }

  // The name of the variant that calls run, nullptr before the first call.
  static const char* in_use() { return name.load(std::memory_order_relaxed); }

 private:
  static R first(A... a) {
    const variant<fn>& v = pick(std::span(list), usable_features());
    name.store(v.name, std::memory_order_relaxed);
    impl.store(v.fn, std::memory_order_relaxed);
    list_picked(link);
    return v.fn(a...);
  }
  static void repick() {
    impl.store(first, std::memory_order_relaxed);
    name.store(nullptr, std::memory_order_relaxed);
  }

  static inline std::atomic<fn> impl{first};
  static inline std::atomic<const char*> name{nullptr};
  static inline picked link{repick, nullptr, false};
};

}  // namespace longdup::kernels
