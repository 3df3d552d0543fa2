#include "memory/worker.h"

#include <signal.h>

#include <system_error>

namespace longdup {

bool worker_start(worker& w, uint32_t slots, void (*body)(void*), void* arg) {
  w.slots = slots;
  sigset_t all, old;
  sigfillset(&all);
  sigdelset(&all, SIGPIPE);
  pthread_sigmask(SIG_SETMASK, &all, &old);
  try {
    w.t = std::thread(body, arg);
  } catch (const std::system_error&) {
  }
  pthread_sigmask(SIG_SETMASK, &old, nullptr);
  return w.t.joinable();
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
