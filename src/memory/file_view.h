// A view of a file being written: the part of it from `origin` on,
// mapped shared and read-only, so that bytes once written to the file can
// be read back from its page cache without a copy of them in anonymous
// memory.
//
// The view only moves forward: it is mapped ahead of the file's end (a
// mapping may reach past it; only bytes already written may be read), and
// its back is dropped as it falls out of use. It lives inside a reserve of
// address space taken at the start, so that mapping more of the file puts
// it at the next addresses and never moves what is mapped; only when the
// reserve's end is reached is the view mapped again, once, at the
// reserve's start.
#pragma once

#include <cstdint>

#include "memory/file_flush.h"

namespace longdup {

struct file_view {
  int fd = -1;
  uint8_t* reserve = nullptr;  // the address space held for the view
  uint64_t reserve_len = 0;
  uint8_t* base = nullptr;  // where the file's byte `origin` is mapped
  uint64_t origin = 0;      // a multiple of the kernel's page size
  uint64_t len = 0;         // bytes mapped from origin on
  uint64_t written = 0;     // the file's bytes handed to `flush` so far
  flush_state flush;        // those of them written: only these may be read
  int copy_to = -1;         // where the written bytes also go, or -1
};

// Reserves address space for a view of up to `most` bytes of fd:
// fv_reserve_bytes(most) of it. False when the address space cannot be had.
bool fv_open(file_view& w, int fd, uint64_t most);

// Twice the view, so that a view that reaches the reserve's end can
// always be mapped again at its start without overlapping itself; in whole
// pages.
uint64_t fv_reserve_bytes(uint64_t most);

// Maps n more bytes (rounded up to pages) at the view's end. Returns 0, or
// the errno of the failure with the view as it was. The view may move:
// pointers into it are stale afterwards.
int fv_extend(file_view& w, uint64_t n);

// Unmaps the view's part before the file offset `from`, rounded down to a
// page. The addresses stay reserved.
void fv_drop_before(file_view& w, uint64_t from);

// Unmaps the view and gives its address space back.
void fv_close(file_view& w);

// The address of the file's byte at `offset`, inside the view.
inline const uint8_t* fv_at(const file_view& w, uint64_t offset) { return w.base + (offset - w.origin); }

}  // namespace longdup
