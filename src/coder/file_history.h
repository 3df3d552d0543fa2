// The output file as the history's far part. The decoder writes its
// output to the file itself, from the ring, and reads a source that lies
// further back than the ring from the file's pages, mapped read-only
// (memory/file_view.h). The ring then only needs to hold what is not yet
// written plus a margin: at most file_ring_largest bytes (ring.h), not the
// window, and every plain byte is copied once by the decoder (into the
// ring) and once by the kernel (into the page cache).
#pragma once

#include <cstdint>

#include "coder/coder.h"
#include "coder/ring.h"

namespace longdup {

// The view maps the file in steps well ahead of what is written: a
// mapping costs nothing until it is read.
inline constexpr uint64_t file_map_step = 256u << 20;

// The most of the file its view maps at once: a window back, a step not
// yet dropped, a step ahead, and a margin. Only address space, reserved
// twice over (fv_reserve_bytes): pages cost nothing until read, but a limit
// on address space (ulimit -v) counts them all.
inline constexpr uint64_t file_history_span(uint32_t window) { return window + 3 * file_map_step; }

// How many plain bytes the ring may hold unwritten before they go out:
// a quarter of the ring at most, so that a record never overwrites them.
inline uint32_t file_write_every(const coder& c) {
  uint32_t q = ring_largest(c) / 4;
  return q < (1u << 20) ? q : 1u << 20;
}

// Sets the history up for the file c.dec.out_file.fd names (empty, written
// by nothing else, open for writing and reading), and the ring. Where the
// file cannot be mapped, sets out_file.fd to -1: the ring then spans the
// window and the output goes through the sink. False when the run fails
// (c.failure says why).
bool file_history_start(coder& c);

// Hands the ring's bytes that are not yet in the file to be written, maps
// what they add to the window and drops what lies more than a window
// back. The writes may go on in the background (memory/file_flush.h): the
// bytes in flight are kept to half the ring, so that the records stored
// before the next call never overwrite them, and every source older than
// the ring is already in the file. False when a write failed (c.failure
// says why).
bool file_history_write(coder& c);

// Writes everything and waits for it: before the ring moves, and at the
// end. False when a write failed.
bool file_history_settle(coder& c);

// Drops the writes not yet started and unmaps the file; ring_release
// calls it before it frees the ring they read.
void file_history_close(coder& c);

}  // namespace longdup
