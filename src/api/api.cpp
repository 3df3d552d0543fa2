#include <sanitizer/asan_interface.h>

#include <cstdio>
#include <cstring>
#include <limits>
#include <new>
#include <string>

#include "api/job.h"
#include "api/result.h"
#include "coder/ring.h"
#include "coro/coro.h"
#include "longdup/longdup.h"
#include "memory/page_alloc.h"
#include "memory/page_commit.h"
#include "memory/page_spare.h"

namespace longdup {

namespace {

// A closed job's memory, kept for the thread's next job: its buffers are
// most of it, and a caller that runs many short jobs in a row (a test, a
// fuzz target) then faults their pages in once, not once a job. Poisoned
// while kept, so that a job used after its close is still caught.
//
// The memory has the job's own alignment, which the checksum's state sets
// at 64 bytes for the wide forms' aligned loads: a plain operator new gives
// 16, and an unoptimised build's AVX-512 accumulate faulted on it.
constexpr std::align_val_t job_align{alignof(job)};

struct spare_job {
  void* mem = nullptr;
  ~spare_job() { ::operator delete(mem, job_align); }
};
thread_local spare_job spare;

// An index table small enough to keep, cleared when it is taken again:
// clearing a MiB costs less than faulting its pages in anew. A program that
// runs background threads (the command line, one job per file) keeps a
// table of any size after a long input, for its next one: clearing the
// resident table takes a fraction of the time that the kernel takes to
// zero fresh pages, on whatever thread faults them (8 files of 20 MB, index
// 512 MiB: 0.71 and 0.89 times the wall time in two paired runs, the
// kernel's time halved). A short input touches few pages of a
// large table, so it gets a fresh one, and its table is not kept: clearing
// that one would fault in every page on the coding thread.
inline constexpr uint64_t spare_table_most = 4u << 20;
thread_local page_spare spare_table;

// Inputs known to be shorter than this touch few slots of a large table.
inline constexpr uint64_t short_input = 4u << 20;

void* job_memory() {
  void* m = spare.mem;
  if (!m) return ::operator new(sizeof(job), job_align, std::nothrow);
  spare.mem = nullptr;
  ASAN_UNPOISON_MEMORY_REGION(m, sizeof(job));
  return m;
}

void job_memory_free(void* m) {
  if (spare.mem) {
    ::operator delete(m, job_align);
    return;
  }
  ASAN_POISON_MEMORY_REGION(m, sizeof(job));
  spare.mem = m;
}

void release_buffers(job& j) {
  host_stop(j.h);
  const uint64_t bytes = uint64_t{j.c.enc.index.table_slots} * sizeof(index_entry);
  spare_keep(spare_table, j.c.enc.index.table, bytes,
             j.keep_table ? std::numeric_limits<uint64_t>::max() : spare_table_most);
  j.c.enc.index.table = nullptr;
  ring_release(j.c);
}

// The index table, on huge pages where they pay. False when memory runs out.
bool allocate_table(job& j, const params& p) {
  uint64_t bytes = uint64_t{j.c.enc.index.table_slots} * sizeof(index_entry);
  try {
    const bool short_one = p.size_hint != 0 && p.size_hint < short_input;
    j.keep_table = page_commit_in_background() && !short_one;
    void* t = short_one && bytes > spare_table_most ? page_alloc_zeroed(bytes) : spare_take(spare_table, bytes, bytes);
    j.c.enc.index.table = static_cast<index_entry*>(t);
  } catch (const std::bad_alloc&) {
    char msg[112];
    std::snprintf(msg, sizeof msg,
                  "out of memory for the index table: %llu MiB asked for; a smaller INDEX_MIB lowers it",
                  mib_of(bytes));
    fail(j.r, status::memory, "index size", msg);
    return false;
  }
  // Huge pages spare a long encode most of its TLB misses and page faults
  // on the index, but commit 2 MiB per slot touched: an input known to be
  // short, which touches few slots, is quicker and smaller without them.
  // The choice must be made before the first slot is touched.
  if (bytes >= (64u << 20) && (p.size_hint == 0 || p.size_hint >= short_input)) {
    // A few thousand chunks touch every 2 MiB page of the table, so the
    // whole of it will be committed; a thread to spare can do it first.
    if (page_prefer_huge(j.c.enc.index.table, bytes) && page_commit_in_background()) page_commit(j.c.enc.index.table, bytes);
  }
  return true;
}

}  // namespace

std::string limit_problem(const param_limit& l, const std::string& shown) {
  return shown + " is not in " + std::to_string(l.lo) + ".." + std::to_string(l.hi) + l.unit;
}

bool check_params(const params& p, result& r) {
  const uint32_t values[3] = {p.avglen, p.index_mib, p.window_mib};
  for (int i = 0; i < 3; i++) {
    if (!in_limits(param_limits[i], values[i])) {
      fail(r, status::bad_params, param_limits[i].name, limit_problem(param_limits[i], std::to_string(values[i])));
      return false;
    }
  }
  return true;
}

std::string check(const params& p) {
  result r;
  return check_params(p, r) ? std::string() : r.message();
}

job* job_open(const params* p, source in, sink out, coro_body body) {
  void* m = job_memory();
  if (!m) return nullptr;
  job* j = new (m) job{};
  j->h.c = &j->c;
  j->h.body = body;
  j->h.in_buf = j->in_buf;
  j->h.out_buf = j->out_buf;
  j->h.src = in;
  j->h.dst = out;
  if (!p) {
    prepare_decode(j->c);
    return j;
  }
  if (!check_params(*p, j->r)) {
    j->finished = true;
    return j;
  }
  prepare_encode(j->c, p->avglen, p->index_mib << 20, window_bytes_of(p->window_mib));
  j->h.frame.checked = p->checked;
  if (!allocate_table(*j, *p)) j->finished = true;
  return j;
}

job* job_open_encode(const params& p, source in, sink out) { return job_open(&p, in, out, coder_body()); }

job* job_open_decode(source in, sink out) { return job_open(nullptr, in, out, coder_body()); }

namespace {

// The gap and the body's saved region are the least the coroutine takes.
static_assert(stack_needed >= coro_gap_size + coro_save_size);

// A thread's stack ends in a guard page: a coroutine started without room
// for its gap and frames would fault there, well away from any caller's
// check. Refusing before the start turns that into a result.
bool stack_suffices(job& j) {
  std::size_t room = coro_stack_room(static_cast<const char*>(__builtin_frame_address(0)));
  if (room >= stack_needed) return true;
  fail(j.r, status::misuse, "stack",
       std::to_string(stack_needed >> 10) + " KiB needed below the call, " + std::to_string(room >> 10) +
           " KiB left on this thread's stack");
  return false;
}

// False when the job may not be stepped from here; j.r says why.
bool may_step(job& j) {
  if (!j.started) {
    if (!stack_suffices(j)) return false;
    host_start(j.h);
    j.started = true;
    return true;
  }
  // The body's saved stack goes back to the addresses it started on;
  // resuming from below them would overwrite the resuming call itself.
  char here;
  if (&here < j.c.co.stack_base + 4096) {
    fail(j.r, status::misuse, "job", "stepped from a deeper stack than its first step");
    return false;
  }
  return true;
}

}  // namespace

// A callback's exception meets the coder suspended, its stack already saved
// away: the host frames it unwinds through are ordinary ones, and the job
// only needs to be marked as ended, never to be resumed again.
bool job_step(job* j) {
  if (j->finished) return false;
  bool more = false;
  try {
    more = may_step(*j) && resume_step(j->h, j->r);
  } catch (...) {
    j->finished = true;
    fail(j->r, status::io, "job", "stopped by an exception from a callback");
    throw;
  }
  j->finished = !more;
  return more;
}

result job_close(job* j) {
  result r = std::move(j->r);
  if (!j->finished) fail(r, status::misuse, "job", "closed before the end of its stream");
  release_buffers(*j);
  j->~job();
  job_memory_free(j);
  return r;
}

result run_job(job* j) {
  if (!j) {
    result r;
    fail(r, status::memory, "job", "out of memory");
    return r;
  }
  try {
    while (job_step(j)) {
    }
  } catch (...) {
    job_close(j);
    throw;
  }
  return job_close(j);
}

result encode(const params& p, source in, sink out) { return run_job(job_open_encode(p, in, out)); }

result decode(source in, sink out) { return run_job(job_open_decode(in, out)); }

// The build names the version once (LONGDUP_VERSION, from the project's
// own); the header's numbers must say the same.
constexpr int version_number(const char* s) {
  int parts[3] = {0, 0, 0};
  for (int i = 0; *s && i < 3; s++) {
    if (*s == '.') {
      i++;
    } else {
      parts[i] = parts[i] * 10 + (*s - '0');
    }
  }
  return parts[0] * 10000 + parts[1] * 100 + parts[2];
}
static_assert(version_number(LONGDUP_VERSION) == LONGDUP_VERSION_NUMBER,
              "the version in include/longdup/longdup.h differs from the project's");

const char* version() { return LONGDUP_VERSION; }

}  // namespace longdup
