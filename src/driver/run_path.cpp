#include "driver/run_path.h"

#include <fcntl.h>
#include <sys/resource.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "driver/history_file.h"
#include "driver/history_place.h"
#include "driver/messages.h"
#include "driver/report.h"
#include "io/file_relay.h"
#include "io/read_ahead.h"
#include "io/slab_ring.h"
#include "io/write_behind.h"
#include "memory/fd_io.h"

namespace longdup {

namespace {

// Ends a failed run after the output was opened: no partial output may be
// left where it could pass for a good one.
int abandon(run_files& f, const char* what, const char* problem, int status) {
  fail_line(what, problem);
  if (f.in.ra) ra_finish(*f.in.ra);
  if (f.out.wb) wb_finish(*f.out.wb, false);
  output_abandon(f.dst);
  return status;
}

// The stream's window from its header, before the run reads it: read in
// place from a regular file, and from anything else kept for the run to
// read first. A pipe is read only as far as it hands over the header, so
// that a restore never waits on more of its input than it did before.
// False when the bytes hold no header a decode takes; the decode then says
// why.
bool peek_window(file_io& in, uint32_t& window_mib) {
  uint8_t buf[stream_header_bytes];
  std::size_t got = 0;
  struct stat st;
  const off_t at = fstat(in.fd, &st) == 0 && S_ISREG(st.st_mode) ? lseek(in.fd, 0, SEEK_CUR) : -1;
  // The first bytes say how many hold the header: no more is asked of a
  // pipe. A failed read is the run's to meet again and report.
  for (std::size_t want; got < (want = header_bytes(buf, got));) {
    const long r = read_full(in.fd, buf + got, want - got, at < 0 ? -1 : at + static_cast<int64_t>(got));
    if (r <= 0) break;
    const bool ended = static_cast<std::size_t>(r) < want - got;
    got += static_cast<std::size_t>(r);
    if (ended) break;
  }
  if (at < 0) in.ahead.assign(buf, buf + got);
  stream_info s;
  if (!peek_header(buf, got, s)) return false;
  window_mib = s.window_mib;
  return true;
}

// The -v line of a restore through a pipe: where its history is and why.
void say_history(const run_files& f, const history_choice& c, const file_relay& relay, bool size_limited) {
  const bool memfd = relay.from >= 0 && relay.dir == history_memory_name;
  std::string where;
  if (relay.from < 0 && size_limited)
    where = "in the decoder's memory: " + c.reason + ", and a limit on a file's size (ulimit -f) keeps it out of a "
            "memory file";
  else if (relay.from < 0) where = "in the decoder's memory: neither a file nor a memory file could be made";
  else if (memfd && c.in_memory) where = "in memory: " + c.reason;
  else if (memfd) where = "in memory: no file for it could be made, and " + binary_size(c.need) + " fits";
  else if (c.in_memory) where = "in a file in " + shown(relay.dir) + ": no memory file could be made";
  else where = "in a file in " + shown(relay.dir) + ": " + c.reason;
  std::fprintf(stderr, "longdup: %s: history %s\n", shown(f.in_path).c_str(), where.c_str());
  lines_lost(stderr);
}

// Hands the job the file that keeps the history of a restore whose output
// cannot be read back; the thread that writes the file copies each piece on
// to the output (out_fd; none for a test).
void hand_history(job* j, file_relay& relay, const history_file& h, int out_fd) {
  relay.from = h.fd;
  relay.dir = h.dir;
  if (h.fd < 0) return;
  relay.step = h.dir == history_memory_name ? relay_memory_step : relay_disk_step;
  output_history_in(h.dir);
  if (out_fd < 0) job_history_file_no_output(j, relay.from);
  else job_history_file(j, relay.from, out_fd);
}

// A restore that takes more than -M even with its history in a file (into
// its own output file, or a file of its own): refused before it starts.
int refuse_above_cap(run_files& f, uint64_t least) {
  if (!f.memory_cap || least <= f.memory_cap) return 0;
  const std::string problem = "restoring it takes " + binary_size(least) + " of memory with its history in a file, above --memory=" +
                              std::to_string(f.memory_cap >> 20) + "M; raise -M to " +
                              std::to_string((least + (1u << 20) - 1) >> 20) + "M or more";
  return abandon(f, shown(f.in_path).c_str(), problem.c_str(), exit_code(status::memory));
}

// Where a restore whose output cannot be read back keeps its history: in
// memory (a memfd, run the same way as a file) where the rule of
// history_place.h says, else in a file on disk; where the one chosen
// cannot be had, the other. Where neither can, the decoder keeps the
// window in its own memory, if it fits the room and -M. 0, or the status
// of a refusal, whose line is out.
int place_history(run_files& f, job* j, file_relay& relay, bool known, uint32_t window_mib) {
  const int out_fd = f.discard ? -1 : f.out.fd;
  // A stream with no header a decode takes fails at its first step.
  if (!known) {
    hand_history(j, relay, history_file_open(), out_fd);
    return 0;
  }
  if (int s = refuse_above_cap(f, pipe_restore_bytes(window_mib, false))) return s;
  const history_choice c = choose_history(pipe_restore_bytes(window_mib, true), f.memory_cap, room_now());
  // A memory file grows as long as the output, as a file on disk does, up
  // to a limit on a file's size (ulimit -f); the decoder's own ring of the
  // window does not.
  rlimit fsize{};
  if (c.in_memory && getrlimit(RLIMIT_FSIZE, &fsize) == 0 && fsize.rlim_cur != RLIM_INFINITY) {
    if (f.say_history) say_history(f, c, relay, true);
    return 0;
  }
  history_file h = c.in_memory ? history_memory_open() : history_file_open();
  if (h.fd < 0) h = c.in_memory ? history_file_open() : history_memory_open();
  std::string raise;
  if (h.fd >= 0 && h.dir == history_memory_name && !c.in_memory) raise = limit_to_raise(c);
  if (!raise.empty()) close(h.fd);
  if (!raise.empty() || (h.fd < 0 && !(raise = limit_to_raise(c)).empty())) {
    const std::string problem = "out of memory for the history: " + binary_size(c.need) +
                                " in memory, and no file for it could be made in LONGDUP_TMPDIR, TMPDIR or /var/tmp; " +
                                raise + ", or name a directory with room in LONGDUP_TMPDIR";
    return abandon(f, shown(f.in_path).c_str(), problem.c_str(), exit_code(status::memory));
  }
  hand_history(j, relay, h, out_fd);
  if (f.say_history) say_history(f, c, relay, false);
  return 0;
}

// Where a decode writes: into its own output file, which holds its
// history; else through the sink, with the history where place_history
// puts it (a test keeps it as a pipe restore does). 0, or the status of a
// refusal, whose line is out.
int place_output(run_files& f, job* j, file_relay& relay, bool window_known, uint32_t window_mib) {
  if (!output_is_own_file(f.dst)) return place_history(f, j, relay, window_known, window_mib);
  if (window_known)
    if (int s = refuse_above_cap(f, file_restore_bytes(window_mib))) return s;
  // The decoder writes the file itself; its plain bytes are the output.
  job_output_file(j, f.dst.fd);
  return 0;
}

// A history out of memory under a limit on address space (ulimit -v): the
// limit, not the machine's memory, is what kept the history out of a file,
// whose mapping reserves the window's address space, and the one restoring
// can lift it, while the stream's window is fixed.
void name_address_limit(result& r, uint32_t window_mib) {
  rlimit lim{};
  if (window_mib == 0 || getrlimit(RLIMIT_AS, &lim) != 0 || lim.rlim_cur == RLIM_INFINITY) return;
  char s[256];
  std::snprintf(s, sizeof s,
                "; the address space is limited to %llu MiB (ulimit -v), and a history kept in a file maps "
                "%llu MiB of it besides the program: raise the limit to restore this stream",
                static_cast<unsigned long long>(lim.rlim_cur >> 20),
                static_cast<unsigned long long>(decode_address_space(window_mib) >> 20));
  r.problem += s;
}

// A history file that fails names its directory, the variable that
// chooses another, and what it needs: a window of room, or a limit on a
// file's size above the output's length (the file's blocks are given back
// a window behind, but its length grows with the output).
//
// A file that fills up fails the run rather than moving the history into
// memory half way: that would take up to the stream's window of memory at
// once (3 GiB for the front ends' streams), read back from the file, on a
// machine short of room already, where a full tmpfs is memory that is
// short. Nor would it be quicker. Restoring 1.2 GB under a 3 GiB window
// through a pipe (five runs of each, in turn; time -v, RssAnon): with the
// history in a file, 1.40 s and 45 MiB of anonymous memory (620 MiB
// resident, the rest the file's pages, which the kernel can reclaim); with
// the history in memory, 1.58 s and 1.15 GiB. A line that names the
// directory, and a run again, cost less than that surprise.
void name_history_file(result& r, const file_relay& relay, uint32_t window_mib) {
  if (relay.dir == history_memory_name) {
    r.problem += ", keeping the history of this restore in memory (--memory=" +
                 std::to_string((pipe_restore_bytes(window_mib, false) + (1u << 20) - 1) >> 20) +
                 "M or less keeps it in a file instead)";
    return;
  }
  r.problem += ", in the history file of this restore kept here (LONGDUP_TMPDIR chooses another directory)";
  rlimit lim{};
  struct stat st;
  constexpr uint64_t slack = 1u << 20;  // a write stops short of the limit by less than its own length
  char s[200];
  if (getrlimit(RLIMIT_FSIZE, &lim) == 0 && lim.rlim_cur != RLIM_INFINITY && fstat(relay.from, &st) == 0 &&
      static_cast<uint64_t>(st.st_size) + slack >= lim.rlim_cur) {
    std::snprintf(s, sizeof s,
                  "; it grows as long as the output, past the limit on a file's size (ulimit -f) of %llu MiB: raise "
                  "the limit",
                  static_cast<unsigned long long>(lim.rlim_cur >> 20));
  } else {
    std::snprintf(s, sizeof s, "; it takes up to the stream's window of room, %u MiB", window_mib);
  }
  r.problem += s;
}

// What lies a window back in the history file is never read again, and
// once it went on to the output, it is punched out.
void release_history(file_relay& relay, const job_figures& f) {
  relay.sent = f.file_written;
  const uint64_t window = window_bytes_of(f.window_mib);
  relay_release(relay, f.plain_bytes > window ? f.plain_bytes - window : 0);
}

// The failed run's line: the file as typed, and the errno of a failed read
// or write where there is one.
int report_failure(run_files& f, const result& r, const file_relay& relay) {
  std::string what = r.what;
  std::string problem = r.problem;
  if (r.what == "history file") return abandon(f, shown(relay.dir).c_str(), problem.c_str(), exit_code(r.code));
  // The stream sets the history's size: a history out of memory is the
  // input's line.
  if (r.what == "input" || r.what == "history") what = shown(f.in_path);
  if (r.what == "output") what = shown(f.dst.path, dash_is::output);
  if (r.code == status::io && (r.what == "input" ? f.in.err : f.out.err)) {
    int err = r.what == "input" ? f.in.err : f.out.err;
    problem = r.what == "input" ? std::string("read error: ") + std::strerror(err)
                                : std::string("write error: ") + wb_problem(err);
  }
  return abandon(f, what.c_str(), problem.c_str(), exit_code(r.code));
}

}  // namespace

run_files run_files_for(const char* in_path, const char* out_path, bool decode, progress& pg) {
  return {in_path,
          {-1, 0, &pg, nullptr, nullptr, in_path, false, decode, 0, 0, {}, 0},
          {-1, 0, &pg, nullptr, nullptr, out_path, false, false, 0, 0, {}, 0},
          {},
          false,
          false,
          0,
          false,
          0,
          0,
          0,
          0,
          false,
          0};
}

uint64_t pipe_restore_bytes(uint32_t window_mib, bool history_in_memory) {
  const uint64_t history = history_in_memory ? uint64_t{window_bytes_of(window_mib)} + relay_memory_step : 0;
  return decode_memory(window_mib, true) + 2 * uint64_t{slab_ring::count} * slab_ring::bytes + history;
}

uint64_t file_restore_bytes(uint32_t window_mib) {
  return decode_memory(window_mib, true) + uint64_t{slab_ring::count} * slab_ring::bytes;
}

int open_input(run_files& f, struct stat& st) {
  const bool from_stdin = std::strcmp(f.in_path, "-") == 0;
  // What holds a closed standard input reads nothing: not an empty input.
  if (from_stdin && standard_closed(0)) return EBADF;
  f.in.fd = from_stdin ? 0 : open(f.in_path, O_RDONLY | O_CLOEXEC);
  if (f.in.fd < 0) return errno;
  if (fstat(f.in.fd, &st) != 0) return errno;
  if (S_ISDIR(st.st_mode)) return EISDIR;
  return 0;
}

bool stdout_is_input(const struct stat& in) {
  struct stat out;
  return fstat(1, &out) == 0 && (S_ISREG(in.st_mode) || S_ISBLK(in.st_mode)) &&
         in.st_dev == out.st_dev && in.st_ino == out.st_ino;
}

int run(run_files& f, bool decode, const params& p, std::FILE* info, progress& pg) {
  // Before the reading thread moves on from the stream's start.
  uint32_t window_mib = 0;
  const bool window_known = decode && peek_window(f.in, window_mib);
  read_ahead ra;
  if (f.in_regular && ra_start(ra, f.in.fd)) f.in.ra = &ra;
  source src{&f.in, file_read, f.in.ra ? file_borrow : nullptr};
  sink dst = f.discard ? sink{&f.out, discard_write, nullptr} : sink{&f.out, file_write, file_buffer};
  // The second core commits fresh pages and writes the output while this
  // one codes.
  use_background_threads();
  job* j = decode ? job_open_decode(src, dst) : job_open_encode(p, src, dst);
  if (!j) return abandon(f, "job", "out of memory", exit_code(status::memory));
  // A helper cuts and keys the input ahead of the coder on another core.
  job_threads(j, f.threads);
  if (!decode && info) {
    job_figures opened = figures(j);
    if (opened.code == status::ok) print_sizes_line(info, opened);
  }
  file_relay relay;
  if (decode) {
    if (int s = place_output(f, j, relay, window_known, window_mib)) {
      job_close(j);
      return s;
    }
    if (output_is_own_file(f.dst) || relay.from >= 0) pg.decoder = j;
  }
  write_behind wb;
  f.out.own_file = output_is_own_file(f.dst);
  if (!f.discard && wb_start(wb, f.out.fd, f.out.own_file)) f.out.wb = &wb;
  pg.start = now();
  pg.next = pg.start + 1.0;
  while (job_step(j)) {
    // A file that could not be mapped leaves the decoder to its ring and
    // the sink, and nothing is written into the file.
    if (relay.from < 0) continue;
    job_figures fig = figures(j);
    if (fig.history_in_file) release_history(relay, fig);
  }
  pg.decoder = nullptr;
  erase(pg);
  const job_figures last = figures(j);
  window_mib = last.window_mib;  // an encode's too, and a decode's that could not be peeked
  result r = job_close(j);
  if (r.what == "history file") name_history_file(r, relay, window_mib);
  if (relay.from >= 0) close(relay.from);
  if (r.code == status::memory && decode && relay.from < 0 && !output_is_own_file(f.dst))
    r.problem += "; no file for it could be made in LONGDUP_TMPDIR, TMPDIR or /var/tmp, where a restore through a "
                 "pipe keeps it instead";
  if (r.code == status::memory && decode) name_address_limit(r, window_mib);
  if (f.in.ra) ra_finish(ra);
  f.in.ra = nullptr;
  if (r && f.out.wb) {
    f.out.wb = nullptr;
    if (!wb_finish(wb, true)) {
      r.code = status::io;
      r.what = "output";
      f.out.err = wb_error(wb);
    }
  }
  if (!r) return report_failure(f, r, relay);
  // A decode's output is its plain bytes, whether the decoder wrote them
  // into the file itself or handed them over.
  if (!f.discard && !output_commit(f.dst, decode ? r.bytes : f.out.written)) return exit_code(status::io);
  f.plain = r.bytes;
  f.checked = r.checked;
  f.chunks = r.chunks;
  f.copied = last.copied_bytes;
  f.seconds = now() - pg.start;
  if (info) print_sum_line(info, r);
  return exit_ok;
}

}  // namespace longdup
