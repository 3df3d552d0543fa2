/*
 * Starts threads with all signals but SIGPIPE blocked, and stops a worker by setting its stop and
 * joining.
 */
#include "memory/worker.h"

#include <signal.h>

#include <system_error>

namespace longdup {

bool thread_start(std::thread& t, void (*body)(void*), void* arg) {
  sigset_t all, old;
  sigfillset(&all);
  sigdelset(&all, SIGPIPE);
  // A new thread inherits its creator's mask, so the caller's old mask is restored right after.
  pthread_sigmask(SIG_SETMASK, &all, &old);
  try {
    t = std::thread(body, arg);
  } catch (const std::system_error&) {
  }
  pthread_sigmask(SIG_SETMASK, &old, nullptr);
  return t.joinable();
}

bool worker_start(worker& w, uint32_t slots, void (*body)(void*), void* arg) {
  w.slots = slots;
  return thread_start(w.t, body, arg);
}

void worker_stop(worker& w) {
  if (!w.t.joinable()) return;
  {
    std::lock_guard lock(w.m);
    w.stop = true;
    w.cv.notify_all();
  }
  w.t.join();
}

}  // namespace longdup
