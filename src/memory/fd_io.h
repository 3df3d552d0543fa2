// The one read loop and the one write loop of a descriptor: a pipe hands
// over and takes bytes in pieces, and a signal may interrupt either call
// before it moved a byte.
#pragma once

#include <cstddef>
#include <cstdint>

namespace longdup {

// Up to n bytes from fd into buf, as many as it hands over until n or its
// end: fewer only at the end. At `at` (pread) or, when `at` is negative,
// where fd stands (read). The bytes read, or -1 with errno set by the read
// that failed; the bytes read before it are not counted.
long read_full(int fd, uint8_t* buf, std::size_t n, int64_t at = -1);

// All n bytes to fd, which may be a pipe taking them in pieces; 0, or the
// errno of the failure (EIO for a write that took nothing).
int write_all(int fd, const uint8_t* p, std::size_t n);

}  // namespace longdup
