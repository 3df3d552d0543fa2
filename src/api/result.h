// How a call of the face reports a failure: the status, what failed and why,
// in the `result` every call returns.
#pragma once

#include <cstdint>
#include <string>
#include <utility>

#include "longdup/longdup.h"

namespace longdup {

// Sets a failed run's status, what failed and why.
inline void fail(result& r, status code, const char* what, std::string problem) {
  r.code = code;
  r.what = what;
  r.problem = std::move(problem);
}

// MiB, rounded up, for a message.
inline unsigned long long mib_of(uint64_t bytes) { return (bytes + (1u << 20) - 1) >> 20; }

}  // namespace longdup
