#include "chunking/dispatch.h"

#include <cstdlib>
#include <cstring>

#if defined(__x86_64__)
#include <cpuid.h>
#endif

namespace longdup::kernels {

namespace {

#if defined(__x86_64__)
// AMD family 17h models below 30h (Zen, Zen+) split 256-bit operations in
// two; Zen 2 (models 30h and up) does not.
bool splits_256() {
  if (!__builtin_cpu_is("amd")) return false;
  unsigned eax, ebx, ecx, edx;
  if (!__get_cpuid(1, &eax, &ebx, &ecx, &edx)) return false;
  const unsigned base = eax >> 8 & 0xF;
  const unsigned family = base == 0xF ? base + (eax >> 20 & 0xFF) : base;
  const unsigned model = (eax >> 4 & 0xF) | (base == 0xF ? (eax >> 16 & 0xF) << 4 : 0);
  return family == 0x17 && model < 0x30;
}
#endif

uint32_t detect_cpu_features() {
  uint32_t f = 0;
#if defined(__x86_64__)
  // Besides the CPU's own flags, these check that the operating system saves
  // the wide registers.
  __builtin_cpu_init();
  if (__builtin_cpu_supports("ssse3")) f |= ssse3;
  if (__builtin_cpu_supports("sse4.1")) f |= sse41;
  if (__builtin_cpu_supports("avx2")) f |= splits_256() ? uint32_t{avx2} : avx2 | full256;
  if (__builtin_cpu_supports("gfni")) f |= gfni;
  if (__builtin_cpu_supports("avx512f")) f |= avx512f;
  if (__builtin_cpu_supports("avx512bw")) f |= avx512bw;
  if (__builtin_cpu_supports("avx512vl")) f |= avx512vl;
#elif defined(__aarch64__)
  f |= neon;
#endif
  return f;
}

// No feature has this bit: the switch has not been read yet.
constexpr uint32_t unread = 1u << 31;
std::atomic<uint32_t> usable{unread};

std::atomic<picked*> picked_list{nullptr};

}  // namespace

uint32_t cpu_features() {
  static const uint32_t f = detect_cpu_features();
  return f;
}

namespace {

// Each level's features; a level allows those of the levels before it.
constexpr uint32_t level_sse4 = ssse3 | sse41;
constexpr uint32_t level_avx2 = level_sse4 | avx2 | full256;
constexpr uint32_t level_gfni = level_avx2 | gfni;
constexpr uint32_t level_avx512 = level_gfni | avx512f | avx512bw | avx512vl;

struct level {
  const char* name;
  uint32_t allows;
};
constexpr level levels[] = {
    {"portable", 0},         {"sse4", level_sse4},     {"avx2", level_avx2},
    {"gfni", level_gfni},    {"avx512", level_avx512}, {"neon", neon},
};

}  // namespace

uint32_t usable_features(const char* kernels_env, uint32_t cpu) {
  if (!kernels_env) return cpu;
  for (const level& l : levels)
    if (std::strcmp(kernels_env, l.name) == 0) return cpu & l.allows;
  return cpu;
}

uint32_t usable_features() {
  uint32_t f = usable.load(std::memory_order_relaxed);
  if (f == unread) {
    f = usable_features(std::getenv("LONGDUP_KERNELS"), cpu_features());
    usable.store(f, std::memory_order_relaxed);
  }
  return f;
}

void list_picked(picked& p) {
  if (p.listed.exchange(true)) return;
  picked* head = picked_list.load(std::memory_order_relaxed);
  do p.next = head;
  while (!picked_list.compare_exchange_weak(head, &p, std::memory_order_release, std::memory_order_relaxed));
}

void force_portable(bool on) {
  usable.store(on ? 0 : unread, std::memory_order_relaxed);
  for (picked* p = picked_list.load(std::memory_order_acquire); p; p = p->next) p->repick();
}

}  // namespace longdup::kernels
