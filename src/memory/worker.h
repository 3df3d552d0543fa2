// A thread beside the caller's that works through a queue of jobs, for the
// tasks that overlap the kernel's share of the work with the coder's: page
// commits ahead of the decoder, the writes of a restore's file, read-ahead
// and write-behind.
//
// The record holds what those tasks share: the thread, one lock and one
// condition that both sides wait on, the stop, and the counts of a queue of
// fixed length. Each task keeps the jobs themselves in an array of its own,
// the job added i-th in element worker_slot(w, i), and decides when a job
// counts as finished: its slot is free from then on.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <thread>

namespace longdup {

struct worker {
  uint32_t slots = 1;     // the queue's length
  uint64_t added = 0;     // jobs added so far
  uint64_t finished = 0;  // jobs finished so far; the next to do is this one
  bool stop = false;      // the owner is done: the thread ends as soon as it can
  std::mutex m;           // guards the counts, the stop and the task's own queue
  std::condition_variable cv;  // every change either side waits for
  std::thread t;
};

inline uint64_t worker_pending(const worker& w) { return w.added - w.finished; }
inline bool worker_full(const worker& w) { return worker_pending(w) >= w.slots; }
inline uint32_t worker_slot(const worker& w, uint64_t i) { return static_cast<uint32_t>(i % w.slots); }

// Starts body(arg) on the thread, for a queue of `slots` jobs. The thread
// blocks the signals that belong to the main thread, all but SIGPIPE, which
// must end the process from whatever thread wrote to a closed pipe. False if
// no thread can be had.
bool worker_start(worker& w, uint32_t slots, void (*body)(void*), void* arg);

// Starts body(arg) on t with the signal mask worker_start gives its thread:
// for a task that runs more threads than the worker's own one. False if no
// thread can be had.
bool thread_start(std::thread& t, void (*body)(void*), void* arg);

// Sets the stop, wakes both sides and joins the thread; nothing if it never
// started.
void worker_stop(worker& w);

}  // namespace longdup
