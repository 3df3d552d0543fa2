#include <gtest/gtest.h>

#include <signal.h>
#include <sys/time.h>
#include <time.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "canaries.h"
#include "coro/coro.h"

namespace {

using namespace longdup;

// Body-side helper: yields with canaries in the callee-saved registers and
// reports how many of them the resume failed to restore.
uint32_t yield_checked(coro_object* obj) {
  uint64_t bad = 99;
  call_with_canaries(reinterpret_cast<void*>(&coro_yield), obj, 5, &bad, body_tag);
  return static_cast<uint32_t>(bad);
}

uint32_t resume_checked(coro_object* obj, uint64_t* bad) {
  return static_cast<uint32_t>(
      call_with_canaries(reinterpret_cast<void*>(&coro_resume), obj, 0, bad, host_tag));
}

struct script : coro_object {
  int steps = 0;       // yields before the final one
  int started = 0;     // times the body has begun from the start
  int progress = 0;
  uint32_t body_bad = 0;
  bool return_without_yield = false;

  void run() {
    started++;
    if (return_without_yield) return;
    for (int i = 0; i < steps; i++) {
      body_bad += yield_checked(this);
      progress++;
    }
    coro_yield(this, 0);
  }
};

script obj;

void prepare(script& s, int steps) {
  s.steps = steps;
  s.started = 0;
  s.progress = 0;
  s.body_bad = 0;
  s.return_without_yield = false;
  coro_prepare(&s, static_cast<coro_body>(&script::run));
}

TEST(coro, registers_survive_on_both_sides) {
  prepare(obj, 50);
  for (int i = 0; i < 50; i++) {
    uint64_t host_bad = 99;
    ASSERT_EQ(resume_checked(&obj, &host_bad), 5u);
    EXPECT_EQ(host_bad, 0u) << "host registers after resume " << i;
    EXPECT_EQ(obj.progress, i);
  }
  uint64_t host_bad = 99;
  EXPECT_EQ(resume_checked(&obj, &host_bad), 0u);
  EXPECT_EQ(host_bad, 0u) << "host registers after the final yield";
  EXPECT_EQ(obj.body_bad, 0u) << "body registers after its yields";
  EXPECT_EQ(obj.progress, 50);
}

TEST(coro, body_that_returns_without_yielding) {
  prepare(obj, 0);
  obj.return_without_yield = true;
  uint64_t host_bad = 99;
  EXPECT_EQ(resume_checked(&obj, &host_bad), 0u);
  EXPECT_EQ(host_bad, 0u);
  EXPECT_EQ(obj.started, 1);
  // Idle again: the next resume starts afresh.
  EXPECT_EQ(coro_resume(&obj), 0u);
  EXPECT_EQ(obj.started, 2);
}

TEST(coro, restarts_after_final_yield) {
  prepare(obj, 2);
  EXPECT_EQ(coro_resume(&obj), 5u);
  EXPECT_EQ(coro_resume(&obj), 5u);
  EXPECT_EQ(coro_resume(&obj), 0u);
  EXPECT_EQ(obj.started, 1);
  EXPECT_EQ(coro_resume(&obj), 5u);
  EXPECT_EQ(obj.started, 2);
  EXPECT_EQ(obj.progress, 2);  // the object is kept as the first run left it
}

// A host function that uses n KiB of stack and more, writing all of it.
int deep(int n, volatile char* sink) {
  volatile char buf[1024];
  for (int i = 0; i < 1024; i++) buf[i] = static_cast<char>(n + i);
  if (n == 0) return buf[7];
  int r = deep(n - 1, sink) + buf[n % 1024];
  *sink = buf[3];
  return r;
}

struct locals_body : coro_object {
  uint64_t checksum = 0;
  void run() {
    char text[600];
    uint64_t vals[64];
    for (int i = 0; i < 64; i++) vals[i] = 0x9E3779B97F4A7C15ull * (i + 1);
    std::snprintf(text, sizeof text, "body text %d", 42);
    for (int r = 0; r < 20; r++) {
      coro_yield(this, 3);
      for (int i = 0; i < 64; i++) checksum += vals[i] ^ static_cast<uint64_t>(r);
      checksum += std::strlen(text);
    }
    coro_yield(this, 0);
  }
};

locals_body lb;

TEST(coro, deep_host_calls_between_resumes) {
  coro_prepare(&lb, static_cast<coro_body>(&locals_body::run));
  lb.checksum = 0;
  volatile char sink = 0;
  while (coro_resume(&lb) != 0) {
    // Past the gap and through the region where the suspended body's
    // frames were: a byte that the resume failed to write back is lost.
    deep(static_cast<int>((coro_gap_size + coro_save_size) / 1024) + 8, &sink);
    char line[256];
    std::snprintf(line, sizeof line, "%s %d %f %llx", "host", 12, 3.5, 0xABCDull);
    std::FILE* f = std::tmpfile();
    ASSERT_NE(f, nullptr);
    std::fputs(line, f);
    std::rewind(f);
    char back[256] = {};
    ASSERT_NE(std::fgets(back, sizeof back, f), nullptr);
    std::fclose(f);
    EXPECT_STREQ(back, line);
  }
  uint64_t want = 0;
  for (int r = 0; r < 20; r++) {
    for (int i = 0; i < 64; i++) want += (0x9E3779B97F4A7C15ull * (i + 1)) ^ static_cast<uint64_t>(r);
    want += std::strlen("body text 42");
  }
  EXPECT_EQ(lb.checksum, want);
}

struct virtual_base : coro_object {
  int which = 0;
  virtual void run() { which = 1; coro_yield(this, 0); }
  virtual ~virtual_base() = default;
};
struct virtual_derived : virtual_base {
  void run() override { which = 2; coro_yield(this, 9); coro_yield(this, 0); }
};

TEST(coro, virtual_body_calls_the_override) {
  virtual_derived d;
  virtual_base& base = d;
  coro_prepare(&base, static_cast<coro_body>(&virtual_base::run));
  EXPECT_EQ(coro_resume(&base), 9u);
  EXPECT_EQ(d.which, 2);
  EXPECT_EQ(coro_resume(&base), 0u);
}

struct returns_after_yield : coro_object {
  int reached = 0;
  void run() { coro_yield(this, 6); reached = 1; }
};

TEST(coro, return_after_a_yield_counts_as_final) {
  returns_after_yield r;
  coro_prepare(&r, static_cast<coro_body>(&returns_after_yield::run));
  EXPECT_EQ(coro_resume(&r), 6u);
  volatile char sink;
  deep(20, &sink);  // reuse the gap, where coro_start's frame was
  uint64_t host_bad = 99;
  EXPECT_EQ(resume_checked(&r, &host_bad), 0u);
  EXPECT_EQ(host_bad, 0u) << "host registers after the final yield that the return made";
  EXPECT_EQ(r.reached, 1);
}

struct too_deep : coro_object {
  void run() { recurse(40); }
  [[gnu::noinline]] void recurse(int n) {
    char pad[512];
    std::memset(pad, n, sizeof pad);
    asm volatile("" : : "r"(pad) : "memory");  // the frame must really hold pad
    if (n == 0) coro_yield(this, 1);
    else recurse(n - 1);
    asm volatile("" : : "r"(pad) : "memory");
  }
};

TEST(coro_death, yield_from_a_region_larger_than_the_save_area_aborts) {
  // A style named in the environment wins: under user-mode emulation the
  // child cannot execute the test program again (the kernel cannot run its
  // instruction set), so the aarch64 test preset asks for "fast", a fork.
  if (std::getenv("GTEST_DEATH_TEST_STYLE") == nullptr) GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_DEATH(
      {
        static too_deep t;
        coro_prepare(&t, static_cast<coro_body>(&too_deep::run));
        coro_resume(&t);
      },
      "longdup: internal error: coroutine stack region of [0-9]+ bytes exceeds the 16408-byte save area");
}

}  // namespace

namespace {

// A body that yields from under a large local whose scope has ended: under
// AddressSanitizer its frames mark those bytes out of scope, and it is never
// resumed, as a coder that failed is not.
struct leaves_marks : coro_object {
  void run() { deep(); }
  [[gnu::noinline]] static void fill(volatile char* p, std::size_t n) {
    for (std::size_t i = 0; i < n; i++) p[i] = static_cast<char>(i);
  }
  [[gnu::noinline]] void deep() {
    {
      volatile char scratch[12000];
      fill(scratch, sizeof scratch);
    }
    coro_yield(this, 1);
  }
};

volatile sig_atomic_t alarms = 0;

// Like a fuzzer's timer callback: code the sanitizer does not instrument,
// whose frame lands below the running body's, handing a local to a call
// that the sanitizer checks.
__attribute__((no_sanitize("address"))) void on_alarm(int) {
  timespec now;
  clock_gettime(CLOCK_MONOTONIC, &now);
  alarms = alarms + 1;
}

struct waits_for_alarms : coro_object {
  void run() {
    timespec start, now;
    clock_gettime(CLOCK_MONOTONIC, &start);
    do clock_gettime(CLOCK_MONOTONIC, &now);
    while (alarms < 20 && now.tv_sec - start.tv_sec < 10);
    coro_yield(this, 0);
  }
};

// Both bodies must start at the same depth, as jobs resumed from one loop do.
[[gnu::noinline]] uint32_t resume_here(coro_object* obj) { return coro_resume(obj); }

TEST(coro, timer_signal_on_the_body_stack_after_an_abandoned_body) {
  leaves_marks first;
  coro_prepare(&first, static_cast<coro_body>(&leaves_marks::run));
  ASSERT_EQ(resume_here(&first), 1u);

  struct sigaction sa = {}, old;
  sa.sa_handler = on_alarm;
  sigemptyset(&sa.sa_mask);
  ASSERT_EQ(sigaction(SIGALRM, &sa, &old), 0);
  itimerval every{{0, 200}, {0, 200}}, off{};
  alarms = 0;
  ASSERT_EQ(setitimer(ITIMER_REAL, &every, nullptr), 0);
  waits_for_alarms second;
  coro_prepare(&second, static_cast<coro_body>(&waits_for_alarms::run));
  uint32_t code = resume_here(&second);
  setitimer(ITIMER_REAL, &off, nullptr);
  sigaction(SIGALRM, &old, nullptr);
  EXPECT_EQ(code, 0u);
  EXPECT_GE(alarms, 20);
}

}  // namespace
