// The advanced calls of the library's face: what a program around the
// library (the command line first) reads or sets in a job, without the
// job's own record.
#include <thread>

#include "api/job.h"
#include "api/result.h"
#include "api/stream_look.h"
#include "coder/file_history.h"
#include "coder/format.h"
#include "foreign/foreign.h"
#include "index/chunk_index.h"
#include "longdup/longdup.h"
#include "memory/file_flush.h"
#include "memory/file_view.h"
#include "memory/page_commit.h"

namespace longdup {

static_assert(stream_start_bytes == foreign_member_look);
// A decode refuses the windows an encode may not be given.
static_assert(param_limits[2].hi == window_mib_max);

// The index size is passed in bytes (MiB shifted left by 20, so 64 gives 67108864) and the window
// through window_bytes_of, the same conversions job_open makes before coding.
uint64_t sweep_cost(const params& p, uint32_t chunk_len) {
  return sweep_steps(index_slots(p.index_mib << 20), window_bytes_of(p.window_mib), chunk_len);
}

void use_background_threads() {
  page_commit_start_thread();
  file_flush_background();
}

// Zero asks for one thread per hardware thread; hardware_concurrency itself returns 0 when it
// cannot tell, and the job then runs on one thread.
void job_threads(job* j, unsigned n) {
  if (!n) n = std::thread::hardware_concurrency();
  j->h.threads = n ? n : 1;
}

namespace {

// A negative descriptor is most likely an open that failed; taken for "no
// file", it would send the output nowhere and the job would succeed.
bool refused_fd(job* j, const char* call, const char* which, int fd) {
  // Only a job whose result is still good gets this message, so an earlier failure keeps its own.
  // Either way the caller returns without storing the descriptor, and a finished job is never
  // stepped.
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

// The file is checked before the output, and the || stops at the first refusal, so one call
// reports at most one bad descriptor.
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
  // A copy_to of -1 leaves the output with no copy of what goes into the history file.
  j->c.dec.out_file.copy_to = -1;
  j->c.dec.history_only = true;
}

// A plain copy of the coder's counters; the window is converted back from bytes to MiB.
job_figures figures(const job* j) {
  const coder& c = j->c;
  return {j->r.code,
          c.plain_bytes,
          c.chunks_coded,
          c.copied_bytes,
          window_mib_of(c.cfg.window_bytes),
          c.dec.out_file.fd >= 0,
          flush_done(c.dec.out_file.flush),
          c.enc.index.table_slots,
          c.enc.index.table,
          sizeof(coder)};
}

result peek_stream(const uint8_t* p, std::size_t n, stream_info& s) {
  stream_header h = {};
  bool checked = false;
  result r = look_at_stream(p, n, h, checked);
  // On a failed result s is left as it was.
  if (r) s = {h.avglen, h.window_mib, checked};
  return r;
}

static_assert(stream_header_bytes == checked_magic_size + header_size);

std::size_t header_bytes(const uint8_t* p, std::size_t n) {
  // The third argument lets a prefix of the checked magic count, so a caller holding fewer bytes
  // than the magic is told the longer size and gathers more before judging.
  return starts_checked(p, n, true) ? stream_header_bytes : header_size;
}

bool peek_header(const uint8_t* p, std::size_t n, stream_info& s) {
  // Unlike header_bytes, only a whole magic counts here; a short or unsound header returns false
  // and leaves s unchanged.
  const bool checked = starts_checked(p, n);
  const std::size_t from = checked ? checked_magic_size : 0;
  if (n < from + header_size) return false;
  const stream_header h = header_read(p + from);
  if (!header_ok(h)) return false;
  s = {h.avglen, h.window_mib, checked};
  return true;
}

// The face's kinds are the recogniser's, in its order.
static_assert(uint32_t(file_kind::zstd) == foreign_zstd && uint32_t(file_kind::xz) == foreign_xz &&
              uint32_t(file_kind::gzip) == foreign_gzip && uint32_t(file_kind::bzip2) == foreign_bzip2 &&
              uint32_t(file_kind::lz4) == foreign_lz4 && uint32_t(file_kind::zip) == foreign_zip &&
              uint32_t(file_kind::tar) == foreign_tar && uint32_t(file_kind::text) == foreign_text &&
              uint32_t(file_kind::dos_exe) == foreign_dos_exe && uint32_t(file_kind::elf) + 1 == foreign_kinds);

// The static_assert above keeps this cast exact for every kind the recogniser returns.
file_kind starts_like(const uint8_t* p, std::size_t n) { return static_cast<file_kind>(foreign_format(p, n)); }

const char* file_kind_name(file_kind k) { return foreign_name(static_cast<foreign_kind>(k)); }

static_assert(stream_end_bytes == end_record_size);

bool peek_end(const uint8_t* p, std::size_t n, stream_end& e) {
  end_record rec;
  // The record is read from the last end_record_size bytes, so p must end where the stream ends.
  if (n < end_record_size || !end_record_read(p + n - end_record_size, rec)) return false;
  e = {rec.plain_bytes, rec.checksum};
  return true;
}

uint64_t decode_memory(uint32_t window_mib, bool history_in_file) {
  // The job's own record is added because job_open places one job in memory of its own for every
  // decode.
  return history_bytes(window_bytes_of(window_mib), history_in_file) + sizeof(job);
}

uint64_t decode_address_space(uint32_t window_mib) {
  const uint32_t window = window_bytes_of(window_mib);
  // The file view's reserved address space, which file_history_span sizes from the window, is
  // counted alongside the in-memory history bytes and the job.
  return fv_reserve_bytes(file_history_span(window)) + history_bytes(window, true) + sizeof(job);
}

}  // namespace longdup
