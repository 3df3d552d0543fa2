// A stream being coded: the coder, its block buffers and the host state,
// kept together so that none of them moves while the coroutine is
// suspended (its saved stack holds their addresses).
#pragma once

#include "coder/coder.h"
#include "api/resume_loop.h"
#include "longdup/longdup.h"

namespace longdup {

struct job {
  coder c;
  uint8_t in_buf[block_size];
  uint8_t out_buf[block_size];
  host h;
  result r;
  bool started;
  bool finished;
};

// Opens a job: the one way a run starts, for the library's callers, the
// tests and the fuzz targets. Encodes with *p, or decodes when p is null;
// `body` is the coroutine body, the coder's own unless a test brings a
// literal twin of it. Null only when memory runs out for the job itself.
// The buffers of the run are released by job_close.
job* job_open(const params* p, source in, sink out, coro_body body);

// Steps a job to the end of its stream and closes it; a null job is out
// of memory. An exception from a callback reaches the caller once the job
// is released.
result run_job(job* j);

// For a decode job whose output is a regular file, empty, open for reading
// and writing, and written by nothing else: the decoder then keeps its
// history in the file's own pages and writes the output there, not through
// the sink; each write checks that the file still ends where the last one
// did, and fails the run when another process cut or grew it. Where the
// file cannot serve (it cannot be mapped), the job writes through the sink
// as usual. Before the first step.
inline void job_output_file(job* j, int fd) { j->c.dec.out_file.fd = fd; }

// The same for a file that only holds the history of a decode whose output
// is `output` (a pipe, a device): every byte written into the file goes on
// to `output` in order, from the thread that writes the file. Where the
// file cannot serve, the job writes through the sink as usual.
inline void job_history_file(job* j, int fd, int output) {
  j->c.dec.out_file.fd = fd;
  j->c.dec.out_file.copy_to = output;
}

// The limits of the three run parameters, in the command line's order.
struct param_limit {
  const char* name;
  uint32_t lo;
  uint32_t hi;
  const char* unit;
};
inline constexpr param_limit param_limits[3] = {
    {"avglen", 1, 65535, ""},
    // Sizes become 32-bit byte counts: 4096 MiB and more would wrap to 0 or
    // to a table too small to probe.
    {"index size", 1, 4095, " MiB"},
    {"window size", 1, 4095, " MiB"},
};

inline bool within(const param_limit& l, int64_t v) { return v >= l.lo && v <= l.hi; }

// Why a value is refused, showing it as the caller gave it.
std::string limit_problem(const param_limit& l, const std::string& shown);

// The parameter checks, in one place for the library and the command line.
// Fills r.what and r.problem and returns false when a value is unusable.
bool check_params(const params& p, result& r);

}  // namespace longdup
