#include "memory/worker.h"

#include <gtest/gtest.h>
#include <signal.h>

namespace longdup {
namespace {

struct probe {
  worker w;
  sigset_t mask;
  bool saw_stop = false;
};

// Records the thread's signal mask, then waits for the stop as every
// worker's loop does.
void wait_for_stop(void* arg) {
  auto& p = *static_cast<probe*>(arg);
  pthread_sigmask(SIG_BLOCK, nullptr, &p.mask);
  std::unique_lock lock(p.w.m);
  p.w.cv.wait(lock, [&] { return p.w.stop; });
  p.saw_stop = true;
}

// A signal meant for the program (a user's ^C, a terminal hanging up) must
// reach the main thread, whose handler removes the output's temporary;
// SIGPIPE must stay deliverable to the thread, so that a write into a closed
// pipe ends the process there as it would in a single-threaded program.
TEST(worker, thread_blocks_the_main_threads_signals_but_not_sigpipe) {
  sigset_t before, after;
  pthread_sigmask(SIG_BLOCK, nullptr, &before);
  probe p;
  ASSERT_TRUE(worker_start(p.w, 4, wait_for_stop, &p));
  pthread_sigmask(SIG_BLOCK, nullptr, &after);
  worker_stop(p.w);
  EXPECT_TRUE(p.saw_stop) << "worker_stop returned before the thread saw the stop";
  EXPECT_FALSE(p.w.t.joinable());
  for (int sig : {SIGINT, SIGTERM, SIGHUP, SIGQUIT, SIGUSR1})
    EXPECT_TRUE(sigismember(&p.mask, sig)) << "signal " << sig << " not blocked on the thread";
  EXPECT_FALSE(sigismember(&p.mask, SIGPIPE));
  for (int sig : {SIGINT, SIGTERM, SIGPIPE})
    EXPECT_EQ(sigismember(&before, sig), sigismember(&after, sig)) << "the caller's mask changed, signal " << sig;
}

TEST(worker, stop_without_a_thread_does_nothing) {
  worker w;
  worker_stop(w);
  EXPECT_FALSE(w.stop);
}

}  // namespace
}  // namespace longdup
