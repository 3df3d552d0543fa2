// The advanced calls of the library's face: what a program around the
// library (the command line first) reads or sets in a job, without the
// job's own record.
#include <thread>

#include "api/job.h"
#include "api/stream_look.h"
#include "coder/file_history.h"
#include "coder/foreign.h"
#include "coder/format.h"
#include "index/chunk_index.h"
#include "longdup/longdup.h"
#include "memory/file_flush.h"
#include "memory/file_window.h"
#include "memory/page_commit.h"

namespace longdup {

static_assert(stream_start_bytes == foreign_member_look);
// A decode refuses the windows an encode may not be given.
static_assert(param_limits[2].hi == window_mib_max);

uint64_t sweep_cost(const params& p, uint32_t chunk_len) {
  return sweep_steps(index_slots(p.index_mib << 20), p.window_mib << 20, chunk_len);
}

void use_background_threads() {
  page_commit_background();
  file_flush_background();
}

void job_threads(job* j, unsigned n) {
  if (!n) n = std::thread::hardware_concurrency();
  j->h.threads = n ? n : 1;
}

namespace {

// A negative descriptor is most likely an open that failed; taken for "no
// file", it would send the output nowhere and the job would succeed.
bool refused_fd(job* j, const char* call, const char* which, int fd) {
  if (fd >= 0) return false;
  if (j->r) {
    fail(j->r, status::misuse, "job", std::string(call) + ": " + which + " is " + std::to_string(fd) + ", no file descriptor");
    j->finished = true;
  }
  return true;
}

}  // namespace

void job_output_file(job* j, int fd) {
  if (refused_fd(j, "job_output_file", "the file", fd)) return;
  j->c.dec.out_file.fd = fd;
}

void job_history_file(job* j, int fd, int output) {
  if (refused_fd(j, "job_history_file", "the file", fd) || refused_fd(j, "job_history_file", "the output", output))
    return;
  j->c.dec.out_file.fd = fd;
  j->c.dec.out_file.copy_to = output;
  j->c.dec.history_only = true;
}

void job_history_file_no_output(job* j, int fd) {
  if (refused_fd(j, "job_history_file_no_output", "the file", fd)) return;
  j->c.dec.out_file.fd = fd;
  j->c.dec.out_file.copy_to = -1;
  j->c.dec.history_only = true;
}

// The sizes line's figure for an index insertion entry is a constant of
// that line: the entries it once measured took 28 bytes, and the line keeps
// the number whatever this build's own entries take.
constexpr std::size_t sizes_line_candidate_bytes = 28;

job_figures figures(const job* j) {
  const coder& c = j->c;
  return {j->r.code,
          c.plain_bytes,
          c.chunks_coded,
          c.copied_bytes,
          c.cfg.window,
          c.dec.out_file.fd >= 0,
          flush_done(c.dec.out_file.flush),
          c.enc.index.table_slots,
          c.enc.index.table,
          sizeof(coder),
          sizes_line_candidate_bytes};
}

result peek_stream(const uint8_t* p, std::size_t n, stream_info& s) {
  stream_header h = {};
  bool checked = false;
  result r = look_at_stream(p, n, h, checked);
  if (r) s = {h.avglen, h.window_mib, checked};
  return r;
}

static_assert(stream_end_bytes == end_record_size);

bool peek_end(const uint8_t* p, std::size_t n, stream_end& e) {
  end_record rec;
  if (n < end_record_size || !end_record_read(p + n - end_record_size, rec)) return false;
  e = {rec.plain_bytes, rec.checksum};
  return true;
}

uint64_t decode_memory(uint32_t window_mib, bool history_in_file) {
  return history_bytes(window_mib << 20, history_in_file) + sizeof(job);
}

uint64_t decode_address_space(uint32_t window_mib) {
  const uint32_t window = window_mib << 20;
  return fw_reserve_bytes(file_history_span(window)) + history_bytes(window, true) + sizeof(job);
}

}  // namespace longdup
