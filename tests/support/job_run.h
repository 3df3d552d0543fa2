// Runs a job over byte buffers in-process, through the loop the library
// runs: the one harness of the coder's tests and of the fuzz targets.
#pragma once

#include <fcntl.h>
#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <vector>

#include "api/job.h"
#include "coder/coder.h"
#include "memory/file_flush.h"

namespace longdup::test {

struct run_options {
  uint32_t avglen = 100;
  uint32_t tbl_mib = 1;
  uint32_t win_mib = 1;
  std::size_t max_read = block_size;  // smaller reads move the block edges
  coro_body body = coder_body();  // a test's literal twin, or the coder's own
  bool to_file = false;  // decode into a file that holds the far history
  // With to_file: the file cannot grow past this many bytes, as on a disk
  // that fills up (they read as zeros until written); -1 for no limit.
  off_t file_room = -1;
  // With to_file: the writes go on in the background, as the command line
  // has them, instead of in the caller.
  bool background_flush = false;
  // With to_file: the file holds the history only, and every byte written
  // into it goes on to a second file, as in a restore through a pipe; the
  // output is read from the second.
  bool relay = false;
  // With to_file: the ring's largest capacity, so that a short output
  // already reads its far sources from the file; 0 for the decoder's own.
  uint32_t file_ring = 0;
  // Ends the job, as a full disk would, once its output has passed this
  // many bytes (0: never): a few bytes of stream can ask for megabytes of
  // output, which a fuzz target cannot afford on every input. The
  // outcome then says `stopped` instead of the write failure.
  uint64_t stop_after = 0;
  // The job's threads (job_threads; 1 keeps the caller's alone), and the
  // segments its helper plans or marks, in bytes (0 for the library's own).
  unsigned threads = 1;
  std::size_t ahead_bytes = 0;
  // A decode on more threads waits for each segment's marks, so that the
  // marks find every literal's end; else it goes on without marks not yet
  // made, as the library does.
  bool marks_wait = true;
  // The source lends its bytes in place instead of reading them: a decode
  // reads ahead on more threads only from such a source.
  bool lends = false;
};

struct run_outcome {
  status code = status::ok;
  uint64_t plain_bytes = 0;
  uint64_t chunks = 0;
  uint64_t copied_bytes = 0;  // of plain_bytes, those coded as copies
  uint32_t failure = 0;
  uint32_t ring = 0;     // the decoder ring's capacity at the end
  bool in_file = false;  // the far history was in the output file
  bool stopped = false;  // stop_after ended the job before its stream did
  bool ok() const { return code == status::ok; }
};

struct span_source {
  const uint8_t* data;
  std::size_t size;
  std::size_t at;
  std::size_t max_read;
};

inline std::ptrdiff_t span_read(void* ctx, uint8_t* buf, std::size_t n) {
  auto* s = static_cast<span_source*>(ctx);
  n = std::min({n, s->max_read, s->size - s->at});
  std::copy(s->data + s->at, s->data + s->at + n, buf);
  s->at += n;
  return static_cast<std::ptrdiff_t>(n);
}

inline std::ptrdiff_t span_borrow(void* ctx, const uint8_t** data, std::size_t n) {
  auto* s = static_cast<span_source*>(ctx);
  n = std::min({n, s->max_read, s->size - s->at});
  *data = s->data + s->at;
  s->at += n;
  return static_cast<std::ptrdiff_t>(n);
}

// Output into a vector, refused once it holds `most` bytes or more.
struct vec_sink {
  std::vector<uint8_t>* out;
  uint64_t most;
  bool refused;
};

inline bool vec_write(void* ctx, const uint8_t* buf, std::size_t n) {
  auto* v = static_cast<vec_sink*>(ctx);
  if (v->out->size() >= v->most) return !(v->refused = true);
  v->out->insert(v->out->end(), buf, buf + n);
  return true;
}

// Appends what the decoder wrote to the file, up to `most` bytes.
inline void append_file(int fd, std::vector<uint8_t>& out, uint64_t most = UINT64_MAX) {
  uint8_t buf[65536];
  ssize_t n;
  for (uint64_t at = 0; at < most; at += n) {
    n = pread(fd, buf, std::min<uint64_t>(sizeof buf, most - at), static_cast<off_t>(at));
    if (n <= 0) break;
    out.insert(out.end(), buf, buf + n);
  }
}

// A file in memory, as the command line's temporary output would be; with
// room >= 0, one that cannot grow past room bytes. -1 when none can be made.
// A file without a limit is the thread's one, emptied for each run: a
// fuzz target runs thousands a second.
// `which` picks one of the thread's files without a limit.
inline int memory_file(off_t room, int which = 0) {
  thread_local int reused[2] = {-1, -1};
  if (room < 0 && reused[which] >= 0) return ftruncate(reused[which], 0) == 0 ? reused[which] : -1;
  int fd = memfd_create("longdup-test-output", MFD_CLOEXEC | MFD_ALLOW_SEALING);
  if (fd >= 0 && room >= 0 && (ftruncate(fd, room) != 0 || fcntl(fd, F_ADD_SEALS, F_SEAL_GROW) != 0)) std::abort();
  if (room < 0) reused[which] = fd;
  return fd;
}

// The relay's file, written at its end, as a pipe is.
inline int relay_file() {
  int fd = memory_file(-1, 1);
  if (fd >= 0 && lseek(fd, 0, SEEK_SET) != 0) std::abort();
  return fd;
}

// Decodes, or encodes with the options' parameters, appending the output to
// `out` (from the file, when the decode went into one).
inline run_outcome run_job_over(bool decode, const uint8_t* data, std::size_t size, std::vector<uint8_t>& out,
                                const run_options& o) {
  span_source src{data, size, 0, o.max_read};
  params p{.avglen = o.avglen, .index_mib = o.tbl_mib, .window_mib = o.win_mib};
  vec_sink dst{&out, o.stop_after ? o.stop_after : UINT64_MAX, false};
  job* j = job_open(decode ? nullptr : &p, {&src, span_read, o.lends ? span_borrow : nullptr}, {&dst, vec_write},
                    o.body);
  if (!j) std::abort();
  // Into a file, the file that cannot grow much past the stop ends it.
  const bool room_stops = decode && o.to_file && o.file_room < 0 && o.stop_after;
  const off_t room = room_stops ? static_cast<off_t>(o.stop_after + block_size) : o.file_room;
  int fd = decode && o.to_file ? memory_file(room) : -1;
  int copy = fd >= 0 && o.relay ? relay_file() : -1;
  j->c.dec.file_ring_most = o.file_ring;
  if (o.threads != 1) job_threads(j, o.threads);
  j->h.ahead_bytes = o.ahead_bytes;
  j->h.marks_wait = o.marks_wait;
  if (fd >= 0) {
    if (o.background_flush) file_flush_background();
    if (copy >= 0) job_history_file(j, fd, copy);
    else job_output_file(j, fd);
  }
  run_outcome r;
  while (job_step(j)) {
  }
  r.in_file = j->c.dec.out_file.fd >= 0;
  // A file sized for a stop reads as zeros past what was written.
  const uint64_t file_bytes = room_stops ? j->c.dec.out_file.written : UINT64_MAX;
  r.plain_bytes = j->c.plain_bytes;
  r.chunks = j->c.chunks_coded;
  r.copied_bytes = j->c.copied_bytes;
  r.failure = j->c.failure;
  r.ring = j->c.dec.ring_capacity;
  status closed = job_close(j).code;
  r.stopped = closed == status::io && (dst.refused || room_stops);
  r.code = r.stopped ? status::ok : closed;
  if (fd >= 0) {
    append_file(copy >= 0 ? copy : fd, out, copy >= 0 ? UINT64_MAX : file_bytes);
    if (room >= 0) close(fd);
  }
  return r;
}

}  // namespace longdup::test
