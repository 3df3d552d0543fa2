#include "coro/coro.h"

#include <pthread.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#if defined(LONGDUP_CORO_ASAN)
#include <sanitizer/asan_interface.h>
#include <sanitizer/common_interface_defs.h>
#endif

// Each switch file assembles on its own architecture only; elsewhere nothing
// would define coro_resume, and this says why.
#if !defined(__x86_64__) && !defined(__aarch64__)
#error "no coroutine switch for this architecture (src/coro/coro_switch*.S)"
#endif

namespace longdup {

// The assembly switch reads the record through these offsets.
constexpr std::size_t in_object(std::size_t field) { return offsetof(coro_object, co) + field; }
static_assert(offsetof(coro_object, co) == CORO_OFF_CO);
static_assert(in_object(offsetof(coro, status)) == CORO_OFF_STATUS);
static_assert(in_object(offsetof(coro, resumer_pc)) == CORO_OFF_RESUMER_PC);
static_assert(in_object(offsetof(coro, resumer_sp)) == CORO_OFF_RESUMER_SP);
static_assert(in_object(offsetof(coro, coro_pc)) == CORO_OFF_CORO_PC);
static_assert(in_object(offsetof(coro, coro_sp)) == CORO_OFF_CORO_SP);
static_assert(in_object(offsetof(coro, stack_base)) == CORO_OFF_STACK_BASE);
static_assert(in_object(offsetof(coro, stack_low)) == CORO_OFF_STACK_LOW);
static_assert(in_object(offsetof(coro, body)) == CORO_OFF_BODY);
static_assert(sizeof(coro_body) == 16);
static_assert(in_object(offsetof(coro, save_area)) == CORO_OFF_SAVE_AREA);
static_assert(sizeof(coro::save_area) == CORO_SAVE_SIZE);

void coro_prepare(coro_object* obj, coro_body body) {
  bstream* streams[] = {&obj->in, &obj->out};
  for (uint16_t i = 0; i < 2; i++) {
    bstream* s = streams[i];
    s->ptr = s->begin = s->end = nullptr;
    s->back = static_cast<uint16_t>(32 * i);
    s->code = static_cast<uint16_t>(i + 1);
  }
  obj->co.status = 0;
  obj->co.eof = 0;
  obj->co.body = body;
}

// The switch proper, in assembly (coro_switch*.S).
extern "C" uint32_t coro_switch_resume(coro_object* obj);
extern "C" void coro_switch_yield(coro_object* obj, uint32_t code);

namespace {

#if defined(LONGDUP_CORO_ASAN)
// The body runs on the thread's stack below stack_base. On a stack the
// caller made itself, whose bounds the thread does not know, a bound well
// below anything the body uses stands in for the lower end.
struct stack_span {
  const char* bottom;
  std::size_t size;
};

stack_span body_stack(const coro& co) {
  std::size_t room = coro_stack_room(co.stack_base);
  if (room == SIZE_MAX) room = std::size_t{1} << 20;
  return {co.stack_base - room, room};
}

unsigned char* shadow_of(const char* p) {
  std::size_t scale, offset;
  __asan_get_shadow_mapping(&scale, &offset);
  return reinterpret_cast<unsigned char*>((reinterpret_cast<uintptr_t>(p) >> scale) + offset);
}

// Shadow bytes are no memory the sanitizer may check, nor one that its
// memcpy and memset may take: a plain loop, kept one by volatile stores, a
// word at a time once the destination is aligned (every switch of a fuzz
// target's every run comes through here).
__attribute__((no_sanitize("address"))) void shadow_copy(unsigned char* to, const unsigned char* from,
                                                          std::size_t n) {
  volatile unsigned char* t = to;
  std::size_t i = 0;
  for (; i < n && reinterpret_cast<uintptr_t>(to + i) % 8 != 0; i++) t[i] = from[i];
  for (; i + 8 <= n; i += 8) {
    uint64_t w;
    __builtin_memcpy(&w, from + i, 8);
    *reinterpret_cast<volatile uint64_t*>(to + i) = w;
  }
  for (; i < n; i++) t[i] = from[i];
}

__attribute__((no_sanitize("address"))) void shadow_zero(unsigned char* to, std::size_t n) {
  volatile unsigned char* t = to;
  std::size_t i = 0;
  for (; i < n && reinterpret_cast<uintptr_t>(to + i) % 8 != 0; i++) t[i] = 0;
  for (; i + 8 <= n; i += 8) *reinterpret_cast<volatile uint64_t*>(to + i) = 0;
  for (; i < n; i++) t[i] = 0;
}

// The shadow of the saved region: copied away at a yield and cleared, so
// that whatever runs at those addresses next, a signal handler the
// sanitizer does not instrument most of all, meets clean stack; a body that
// is never resumed (a coder that failed) leaves no marks behind.
void shadow_save(coro& co) {
  unsigned char* from = shadow_of(co.stack_low);
  std::size_t n = static_cast<std::size_t>(shadow_of(co.stack_base) - from);
  shadow_copy(co.asan.shadow, from, n);
  shadow_zero(from, n);
}

void shadow_restore(coro& co) {
  unsigned char* to = shadow_of(co.stack_low);
  shadow_copy(to, co.asan.shadow, static_cast<std::size_t>(shadow_of(co.stack_base) - to));
}

// A return without a yield leaves frames that all returned: only a yield's
// region needs clearing, but the whole save area's worth is as cheap.
void shadow_clear_region(coro& co) {
  unsigned char* from = shadow_of(co.stack_base - coro_save_size);
  shadow_zero(from, static_cast<std::size_t>(shadow_of(co.stack_base) - from));
}

void host_leaves(coro& co) {
  stack_span b = body_stack(co);
  __sanitizer_start_switch_fiber(&co.asan.host_fake, b.bottom, b.size);
}

void body_arrives(coro& co) {
  __sanitizer_finish_switch_fiber(co.asan.body_fake, &co.asan.host_bottom, &co.asan.host_size);
}

void body_leaves(coro& co) {
  __sanitizer_start_switch_fiber(&co.asan.body_fake, co.asan.host_bottom, co.asan.host_size);
}

// The sanitizer hears of the first switch into a body only once the body's
// stack_base is known, from its first frame.
void body_starts(coro& co) {
  host_leaves(co);
  co.asan.body_fake = nullptr;
  body_arrives(co);
}

void host_arrives(coro& co) {
  __sanitizer_finish_switch_fiber(co.asan.host_fake, nullptr, nullptr);
  if (co.status != 0) shadow_save(co);
  else shadow_clear_region(co);
}
#else
void host_leaves(coro&) {}
void body_starts(coro&) {}
void body_arrives(coro&) {}
void body_leaves(coro&) {}
void host_arrives(coro&) {}
void shadow_restore(coro&) {}
#endif

}  // namespace

// Called by the switch just before it writes a suspended body's region back
// to the stack.
extern "C" void coro_before_continue(coro_object* obj) {
  shadow_restore(obj->co);
  host_leaves(obj->co);
}

// Runs below stack_base, so its frame is saved and restored with the body's.
// A body that returns after having yielded cannot go back through
// coro_start, whose frame lies in the gap that the host has since reused;
// its return is taken as the final yield instead.
extern "C" void coro_invoke_body(coro_object* obj) {
  body_starts(obj->co);
  (obj->*(obj->co.body))();
  if (obj->co.status != 0) coro_yield(obj, yield_done);
  else body_leaves(obj->co);
}

// Hooks around the switch for the sanitizer's sake; without one, each is a
// jump to the switch.
extern "C" uint32_t coro_resume(coro_object* obj) {
  uint32_t code = coro_switch_resume(obj);
  host_arrives(obj->co);
  return code;
}

extern "C" void coro_yield(coro_object* obj, uint32_t code) {
  body_leaves(obj->co);
  coro_switch_yield(obj, code);
  body_arrives(obj->co);
}

// A region larger than the save area would overrun into whatever follows the
// context in the object; stopping here is the only safe outcome.
extern "C" [[noreturn]] void coro_overrun(coro_object*, std::size_t live) {
  std::fprintf(stderr,
               "longdup: internal error: coroutine stack region of %zu bytes "
               "exceeds the %zu-byte save area\n",
               live, coro_save_size);
  std::abort();
}

namespace {

struct stack_bounds {
  uintptr_t low = 0;
  uintptr_t high = 0;
};

bool within(const stack_bounds& b, uintptr_t p) { return p >= b.low && p < b.high; }

// For a thread it created, glibc reports the stack it allocated, less the
// guard page. For the main thread it reports the extent the stack may grow
// to, from its rlimit and the mapping below it, reading /proc/self/maps to
// find them: hence asked once per thread, and again only when the caller
// runs on a stack of its own.
stack_bounds thread_stack() {
  stack_bounds b;
  pthread_attr_t a;
  if (pthread_getattr_np(pthread_self(), &a) != 0) return b;
  void* addr = nullptr;
  std::size_t size = 0;
  if (pthread_attr_getstack(&a, &addr, &size) == 0) {
    b.low = reinterpret_cast<uintptr_t>(addr);
    b.high = b.low + size;
  }
  pthread_attr_destroy(&a);
  return b;
}

}  // namespace

std::size_t coro_stack_room(const char* sp) {
  thread_local stack_bounds known;
  uintptr_t p = reinterpret_cast<uintptr_t>(sp);
  if (!within(known, p)) known = thread_stack();
  if (!within(known, p)) return SIZE_MAX;
  return p - known.low;
}

}  // namespace longdup
