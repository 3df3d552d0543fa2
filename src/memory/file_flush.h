// Writes of a buffer's bytes into a file, done on a thread of their own once
// file_flush_background() is on, so that the kernel's copy of the bytes into
// the page cache overlaps the caller's work. The bytes are not copied: they
// must stay as they are until the write is known done. Off unless turned
// on: the command line turns it on, while the library, which promises
// callers a single thread, leaves it off, and then every write happens at
// once, in the caller.
#pragma once

#include <cstddef>
#include <cstdint>

namespace longdup {

// The failure of a write into a file that is not as its writer left it:
// above every errno, so that it reads as none of them.
inline constexpr int flush_file_changed = 4096;

// Added to the error of a failed copy (copy_to below), so that the two
// files a write goes to tell apart: the one the history is read back from,
// and the output.
inline constexpr int flush_copy_failed = 2 * flush_file_changed;

// One file's writes, in the order they were queued.
struct flush_state {
  uint64_t done = 0;  // bytes written so far, from the file's offset 0 on
  int err = 0;        // the error of the first failed write; nothing is written after it
  // When set, sees each write's bytes in the queue's order before they are
  // written (a checksum of them), on the writing thread, so that it
  // overlaps the caller's work as the write does.
  void (*see)(void* ctx, const uint8_t* p, std::size_t n) = nullptr;
  void* see_ctx = nullptr;
};

// Queues the n bytes at p for the file's offset `at`, where the last write
// queued for s ended. Waits while the queue is full. The file is written by
// these writes alone: one that finds it shorter than `at`, cut by another
// process, fails with flush_file_changed. With copy_to, the same bytes then
// go there too, in the same order (a pipe restore's output): a failure there
// fails the write, with flush_copy_failed added to its errno.
void flush_queue(flush_state& s, int fd, const uint8_t* p, std::size_t n, uint64_t at, int copy_to = -1);

// Waits until `upto` bytes are written or a write failed: 0 or the error.
int flush_wait(flush_state& s, uint64_t upto);

// Waits until the thread holds no write of s: its bytes and s itself may
// then go. A write that failed leaves the rest of s's writes undone.
void flush_forget(flush_state& s);

// The bytes written so far, without waiting.
uint64_t flush_done(const flush_state& s);

bool file_flush_background();

// All n bytes into a file that its writer alone writes, at `at`, where its
// last write ended: 0, the errno of the failure, or flush_file_changed when
// the file no longer reaches `at`. Each write of the queue is one of these.
int write_at(int fd, const uint8_t* p, std::size_t n, uint64_t at);

// What a failed write's error says, after "write error: ".
const char* write_problem(int err);

}  // namespace longdup
