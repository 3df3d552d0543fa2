#include "driver/list.h"

#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>

#include "driver/history_file.h"
#include "driver/history_place.h"
#include "driver/messages.h"
#include "driver/run_path.h"
#include "io/slab_ring.h"
#include "longdup/longdup.h"
#include "memory/fd_io.h"

namespace longdup {

namespace {

// What a restore of the stream takes at most, each way: into a file,
// whose history is capped whatever the window, and through a pipe, with the
// history in memory or in a file of its own, and which of the two a
// restore on this machine would choose now. `mappable`: the address space
// allows the history file's mapping; else the decoder keeps the history in
// its own memory, spanning the window, whichever way it goes.
struct restore_figures {
  uint64_t into_file;
  uint64_t pipe_memory;
  uint64_t pipe_file;
  const char* chosen;  // "memory", "file", or "none" where neither can be had
};

restore_figures restore_bytes(uint32_t window_mib, bool mappable, uint64_t memory_cap) {
  const uint64_t slabs = uint64_t{slab_ring::count} * slab_ring::bytes;
  const uint64_t ring = decode_memory(window_mib, false) + 2 * slabs;
  if (!mappable) return {decode_memory(window_mib, false) + slabs, ring, ring, "memory"};
  restore_figures r = {file_restore_bytes(window_mib), pipe_restore_bytes(window_mib, true),
                       pipe_restore_bytes(window_mib, false), "file"};
  const history_choice c = choose_history(r.pipe_memory, memory_cap, room_now());
  if (memory_cap && r.pipe_file > memory_cap) r.chosen = "none";
  else if (c.in_memory) r.chosen = "memory";
  else {
    history_file h = history_file_open();
    if (h.fd >= 0) close(h.fd);
    if (h.fd < 0) r.chosen = limit_to_raise(c).empty() ? "memory" : "none";
  }
  return r;
}

// The address space of a restore besides its job and history: its code,
// heap and slabs (about 12 MiB measured, 24 counted) and the stacks of its
// four threads, each as large as the stack limit (ulimit -s; 2 MiB when
// there is none). A restore of a 3 GiB window from a file through a pipe
// peaked 45 MiB above decode_address_space under the usual 8 MiB stacks;
// this counts 56.
uint64_t program_address_space() {
  rlimit stack{};
  uint64_t thread_stack = 2u << 20;
  if (getrlimit(RLIMIT_STACK, &stack) == 0 && stack.rlim_cur != RLIM_INFINITY) thread_stack = stack.rlim_cur;
  return (24u << 20) + 4 * thread_stack;
}

// The address space a restore with its history in a file takes in all.
uint64_t restore_address_space(uint32_t window_mib) {
  return decode_address_space(window_mib) + program_address_space();
}

// The limit on address space (ulimit -v), when it is below what a restore
// needs to keep its history in a file; else 0. Under it the decoder keeps
// the history in memory, up to the window, and -l says so: a restore that
// looked cheap would otherwise fail part way, out of memory.
uint64_t limit_below_mapping(uint32_t window_mib) {
  rlimit lim{};
  if (getrlimit(RLIMIT_AS, &lim) != 0 || lim.rlim_cur == RLIM_INFINITY) return 0;
  return lim.rlim_cur < restore_address_space(window_mib) ? lim.rlim_cur : 0;
}

// One line per stream that the limit keeps out of a file: the limit, what a
// restore needs, what it does instead, and the limit to set.
void warn_address_limit(const char* path, uint32_t window_mib, uint64_t limit) {
  const uint64_t need = restore_address_space(window_mib);
  const uint64_t in_memory = decode_memory(window_mib, false) + program_address_space();
  char why[400];
  std::snprintf(why, sizeof why,
                "warning: the address space is limited to %llu MiB (ulimit -v), below the %llu MiB a restore takes "
                "with its history in a file: it keeps the history in memory instead, as shown%s; ulimit -v %llu "
                "lets it use the file",
                static_cast<unsigned long long>(limit >> 20), static_cast<unsigned long long>((need + (1u << 20) - 1) >> 20),
                in_memory > limit ? ", and fails once that outgrows the limit" : "",
                static_cast<unsigned long long>((need + 1023) >> 10));
  fail_line(shown(path).c_str(), why);
}

// What a row shows beyond the header: the stream's size in a regular file,
// and a checked stream's end record, read there. Through a pipe neither is
// known without reading the stream to its end.
struct stream_sizes {
  bool stream_known;
  uint64_t stream;
  bool end_known;
  stream_end end;
};

// A checked stream's end record, from its last bytes alone, so that a
// large file is never read through. A stream too short to hold one behind
// its magic and header has none. 0, or the status of the failure.
int read_end(int fd, const char* path, off_t file_size, stream_sizes& z) {
  uint8_t tail[stream_end_bytes];
  const bool room = z.stream >= stream_header_bytes + stream_end_bytes;
  const long got = room ? read_full(fd, tail, sizeof tail, file_size - static_cast<off_t>(sizeof tail)) : 0;
  if (got < 0) {
    fail_line(shown(path).c_str(), (std::string("read error: ") + std::strerror(errno)).c_str());
    return exit_code(status::io);
  }
  // The decode's own words for a checked stream that does not end in its
  // record.
  if (got < static_cast<long>(sizeof tail) || !peek_end(tail, sizeof tail, z.end)) {
    fail_line(shown(path).c_str(), "truncated: no end record");
    return exit_code(status::corrupt);
  }
  z.end_known = true;
  return 0;
}

// A checksum's column holds its value too with -v.
constexpr int check_width = 7, check_width_verbose = 24;

void print_head(bool verbose) {
  std::printf(
      "    Stream    Restored    Ratio  %*s  Avglen     Window  Restore into file  Pipe, in memory  Pipe, in a file  "
      "Chosen  Filename\n",
              verbose ? check_width_verbose : check_width, "Check");
}

// The columns zstd -l has come first: sizes, ratio (restored over stream,
// as zstd's uncompressed over compressed), check.
void print_row(const char* path, const stream_sizes& z, const stream_info& h, bool verbose, const restore_figures& m) {
  const std::string stream = z.stream_known ? binary_size(z.stream) : "-";
  const std::string plain = z.end_known ? binary_size(z.end.plain_bytes) : "-";
  char ratio[32] = "-";
  if (z.end_known && z.stream)
    std::snprintf(ratio, sizeof ratio, "%.3f", static_cast<double>(z.end.plain_bytes) / static_cast<double>(z.stream));
  char check[40] = "none";
  if (h.checked && z.end_known && verbose)
    std::snprintf(check, sizeof check, "XXH3-64 %016llx", static_cast<unsigned long long>(z.end.checksum));
  else if (h.checked)
    std::snprintf(check, sizeof check, "XXH3-64");
  std::printf("%10s  %10s  %7s  %*s  %6u  %5u MiB  %17s  %15s  %15s  %6s  %s\n", stream.c_str(), plain.c_str(), ratio,
              verbose ? check_width_verbose : check_width, check, h.avglen, h.window_mib,
              binary_size(m.into_file).c_str(), binary_size(m.pipe_memory).c_str(), binary_size(m.pipe_file).c_str(),
              m.chosen, shown(path).c_str());
}

// Reads the stream's start and judges it as a decode would; a checked
// stream in a regular file must end in its end record, as a decode finds.
int list_open(int fd, const char* path, const struct stat& st, bool verbose, uint64_t memory_cap, bool& head_done) {
  // Standard input may be a regular file read from part way.
  const off_t start_at = S_ISREG(st.st_mode) ? lseek(fd, 0, SEEK_CUR) : 0;
  stream_sizes z = {S_ISREG(st.st_mode) && start_at >= 0 && start_at <= st.st_size, 0, false, {}};
  if (z.stream_known) z.stream = static_cast<uint64_t>(st.st_size - start_at);
  uint8_t start[stream_start_bytes];
  const long n = read_full(fd, start, sizeof start);
  if (n < 0) {
    fail_line(shown(path).c_str(), (std::string("read error: ") + std::strerror(errno)).c_str());
    return exit_code(status::io);
  }
  stream_info h = {};
  result r = peek_stream(start, static_cast<std::size_t>(n), h);
  if (!r) {
    fail_line(shown(path).c_str(), r.problem.c_str());
    return exit_code(r.code);
  }
  if (h.checked && z.stream_known)
    if (int s = read_end(fd, path, st.st_size, z)) return s;
  const uint64_t limit = limit_below_mapping(h.window_mib);
  if (limit) warn_address_limit(path, h.window_mib, limit);
  if (!head_done) print_head(verbose);
  head_done = true;
  print_row(path, z, h, verbose, restore_bytes(h.window_mib, limit == 0, memory_cap));
  return 0;
}

int list_one(const char* path, bool verbose, uint64_t memory_cap, bool& head_done) {
  const bool from_stdin = std::strcmp(path, "-") == 0;
  int fd = from_stdin ? (standard_closed(0) ? -1 : 0) : open(path, O_RDONLY | O_CLOEXEC);
  struct stat st = {};
  int err = fd < 0 ? (from_stdin ? EBADF : errno) : fstat(fd, &st) != 0 ? errno : S_ISDIR(st.st_mode) ? EISDIR : 0;
  int s = refuse_input(path, err, fd);
  if (!s) s = list_open(fd, path, st, verbose, memory_cap, head_done);
  if (fd > 0) close(fd);
  return s;
}

}  // namespace

int list_streams(const options& o) {
  std::vector<const char*> files = o.files;
  if (files.empty()) files.push_back("-");
  const bool verbose = o.verbosity > 1;
  bool head_done = false;
  int first_failure = 0;
  for (const char* path : files) {
    int s = list_one(path, verbose, o.memory_cap, head_done);
    if (s && !first_failure) first_failure = s;
    lines_lost(stdout);
  }
  // The figures are the program's own memory; the resident size that ps
  // and top show adds the pages of the history file it maps and reads.
  if (verbose && head_done)
    std::fputs(
        "Restore memory is longdup's own; ps, top and time -v add to it the pages of\n"
        "its history file as resident, up to the window, which the kernel can reclaim.\n"
        "Through a pipe the history is kept in memory when that fits within -M and\n"
        "three quarters of the memory available (MemAvailable, a cgroup's memory.max),\n"
        "else in a file; Chosen says which, on this machine now.\n",
        stdout);
  return first_failure;
}

}  // namespace longdup
