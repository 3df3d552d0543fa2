#include "coro/coro.h"

#include <pthread.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#if defined(__SANITIZE_ADDRESS__)
#define LONGDUP_ASAN 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define LONGDUP_ASAN 1
#endif
#endif
#if defined(LONGDUP_ASAN)
#include <sanitizer/asan_interface.h>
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
  bstream* streams[] = {&obj->in, &obj->out, &obj->spare3, &obj->spare4};
  for (uint16_t i = 0; i < 4; i++) {
    bstream* s = streams[i];
    s->ptr = s->begin = s->end = nullptr;
    s->eof = 0;
    s->back = static_cast<uint16_t>(32 * i);
    s->code = static_cast<uint16_t>(i + 1);
  }
  obj->co.status = 0;
  obj->co.eof = 0;
  obj->co.body = body;
}

// Called by coro_resume just before it writes a suspended body's region
// back. Under AddressSanitizer the region's shadow memory is not part of
// what a yield saves: while the body was away, other frames (another
// coroutine's body at the same addresses, most of all) may have left it
// marking variables out of scope. Clearing it trades the sanitizer's view of
// the body's own stack for the absence of false reports.
extern "C" void coro_before_continue(coro_object* obj) {
#if defined(LONGDUP_ASAN)
  __asan_unpoison_memory_region(obj->co.stack_low,
                                static_cast<std::size_t>(obj->co.stack_base - obj->co.stack_low));
#else
  (void)obj;
#endif
}

// Runs below stack_base, so its frame is saved and restored with the body's.
// A body that returns after having yielded cannot go back through
// coro_start, whose frame lies in the gap that the host has since reused;
// its return is taken as the final yield instead.
extern "C" void coro_invoke_body(coro_object* obj) {
  (obj->*(obj->co.body))();
  if (obj->co.status != 0) coro_yield(obj, yield_done);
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
