// The stack-copying coroutine on which the coder body runs.
//
// The body has no stack of its own: it runs on the host's stack, a fixed
// 64 KiB gap below the frame of the host's resume call. At a yield the live
// part of its stack is copied into `save_area`; a resume writes it back to the
// very same addresses and jumps into it. Only a few hundred bytes move per
// switch, and nothing is allocated.
#pragma once

#include <cstddef>
#include <cstdint>

#include "coro/coro_layout.h"
#include "coro/stream.h"

namespace longdup {

struct coro_object;

// The operation that the coroutine runs, called on the object that holds
// the context. A pointer to member keeps the function and the object
// adjustment (and resolves virtual members at the call).
using coro_body = void (coro_object::*)();

inline constexpr std::size_t coro_save_size = CORO_SAVE_SIZE;
inline constexpr std::size_t coro_gap_size = CORO_GAP_SIZE;

// The sanitize and fuzz builds tell AddressSanitizer of every switch.
#if defined(__SANITIZE_ADDRESS__)
#define LONGDUP_CORO_ASAN 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define LONGDUP_CORO_ASAN 1
#endif
#endif

#if defined(LONGDUP_CORO_ASAN)
// What AddressSanitizer must know across a switch: each side's fake stack,
// the host's stack as the sanitizer saw it, and the shadow of the body's
// saved region, which a yield takes away with the bytes and a resume brings
// back, so that the body's frames keep their marks while nothing else on
// the stack below the host sees them.
struct coro_asan {
  void* host_fake;
  void* body_fake;
  const void* host_bottom;
  std::size_t host_size;
  unsigned char shadow[coro_save_size / 8 + 2];
};
#endif

struct coro {
  uint32_t status;         // code of the last yield; 0: not started or finished
  uint32_t eof;            // end of input, set by the host, read by get_byte
  void* resumer_pc;        // where the pending coro_resume continues
  void* resumer_sp;
  void* coro_pc;           // where the suspended body continues
  void* coro_sp;
  char* stack_base;        // upper end (exclusive) of the body's stack region
  char* stack_low;         // lower end of the region saved at the last yield
  coro_body body;
  unsigned char save_area[coro_save_size];
#if defined(LONGDUP_CORO_ASAN)
  coro_asan asan;  // after save_area: the switch reads nothing past it
#endif
};

// Every coroutine object starts with its two byte streams, then the
// context; the streams find the object through their `back` offsets.
struct coro_object {
  bstream in;
  bstream out;
  coro co;
};

// Yield codes that the host sees from coro_resume.
enum : uint32_t {
  yield_done = 0,
  yield_input = 1,
  yield_output = 2,
};

extern "C" {
// Host side: starts the body when `status` is 0, else continues it. Returns
// the code of the yield that suspended it (0 if it returned without one).
// Call it from one place, at the same stack depth every time.
uint32_t coro_resume(coro_object* obj);

// Body side: suspends the body; the pending coro_resume returns `code`.
void coro_yield(coro_object* obj, uint32_t code);
}

// Bytes of the calling thread's stack below `sp`, the most a call made there
// may use. SIZE_MAX when the thread's bounds are unknown or `sp` lies
// outside them (on a stack that the caller made itself): nothing to check.
std::size_t coro_stack_room(const char* sp);

// Sets up the two streams (null buffers, back offsets 0 and 32, codes 1
// and 2) and the context, ready for the first resume.
void coro_prepare(coro_object* obj, coro_body body);

}  // namespace longdup
