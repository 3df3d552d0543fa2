// Page commits ahead of use: the pages of a block from page_alloc_zeroed
// (page_alloc.h) faulted in by one call, or by a thread of their own once
// it is turned on.
#pragma once

#include <cstdint>

namespace longdup {

// Commits the pages of [p, p + n) ahead of their first write, in one call
// instead of a fault per page; a hint, so failure is ignored. In the
// background once page_commit_start_thread() has started its thread, at once
// otherwise.
void page_commit(void* p, uint64_t n);

// After this call page_commit only queues its range for a thread of its
// own, so that the kernel's zeroing of fresh pages overlaps the caller's
// work. A queue that is full drops the range: the pages then fault in as
// they are written. Returns whether the thread runs. Off unless turned on: the
// command line turns it on, while the library, which promises callers a
// single thread, leaves it off.
bool page_commit_start_thread();
// Whether that thread runs.
bool page_commit_in_background();

// Drops queued commits inside the mapping [base, base + n) and waits until
// the thread has left it; page_free calls it before unmapping.
void page_commit_forget(uintptr_t base, uint64_t n);

}  // namespace longdup
