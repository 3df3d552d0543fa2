// A stream being coded: the coder, its block buffers and the host state,
// kept together so that none of them moves while the coroutine is
// suspended (its saved stack holds their addresses).
#pragma once

// The library's own code sees the whole face, the advanced calls included;
// the fuzz targets and tests that open jobs here use them too.
#ifndef LONGDUP_ADVANCED
#define LONGDUP_ADVANCED
#endif

#include "api/host.h"
#include "coder/coder.h"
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
  bool keep_table;  // the index table is worth keeping for the thread's next encode, whatever its size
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

// The parameter checks of check() and of opening an encode job. Fills
// r.what and r.problem and returns false when a value is unusable.
bool check_params(const params& p, result& r);

}  // namespace longdup
