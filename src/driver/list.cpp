#define LONGDUP_ADVANCED  // the library's advanced calls too

#include "driver/list.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>

#include "driver/cli.h"
#include "driver/history_file.h"
#include "driver/run_path.h"
#include "io/slab_ring.h"
#include "longdup/longdup.h"

namespace longdup {

namespace {

// Bytes in 1024s with three digits, as zstd -l shows them.
std::string binary_size(uint64_t bytes) {
  const char* units[] = {"B", "KiB", "MiB", "GiB", "TiB"};
  double v = static_cast<double>(bytes);
  int u = 0;
  while (v >= 1024 && u < 4) {
    v /= 1024;
    u++;
  }
  char s[32];
  const char* form = u == 0 || v >= 100 ? "%.0f %s" : v >= 10 ? "%.1f %s" : "%.2f %s";
  std::snprintf(s, sizeof s, form, v, units[u]);
  return s;
}

// What a restore of the stream takes at most: the decoder's history, the
// job with its blocks, and the command line's slabs, a ring of them for
// reading the file ahead and, through a pipe, another for writing behind.
// Into a file the history is capped, whatever the window; so it is through
// a pipe, which keeps it in a file of its own, where such a file can be
// made now, and else it spans the window.
uint64_t restore_bytes(uint32_t window_mib, bool into_file) {
  const uint64_t slabs = uint64_t{slab_ring::count} * slab_ring::bytes;
  bool history_in_file = into_file;
  if (!into_file) {
    int fd = history_file_open();
    history_in_file = fd >= 0;
    if (fd >= 0) close(fd);
  }
  return decode_memory(window_mib, history_in_file) + (into_file ? 1 : 2) * slabs;
}

// Up to n bytes from the start of the input: fewer only at its end.
long read_start(int fd, uint8_t* buf, std::size_t n) {
  std::size_t got = 0;
  while (got < n) {
    ssize_t r = read(fd, buf + got, n - got);
    if (r < 0 && errno == EINTR) continue;
    if (r < 0) return -1;
    if (r == 0) break;
    got += static_cast<std::size_t>(r);
  }
  return static_cast<long>(got);
}

const char table_head[] = "    Stream  Avglen     Window  Restore into file  Restore to pipe  Filename\n";

void print_row(const char* path, const struct stat& st, const stream_info& h, bool& head_done) {
  if (!head_done) std::fputs(table_head, stdout);
  head_done = true;
  const std::string size = S_ISREG(st.st_mode) ? binary_size(static_cast<uint64_t>(st.st_size)) : "-";
  std::printf("%10s  %6u  %5u MiB  %17s  %15s  %s\n", size.c_str(), h.avglen, h.window_mib,
              binary_size(restore_bytes(h.window_mib, true)).c_str(),
              binary_size(restore_bytes(h.window_mib, false)).c_str(),
              shown(path));
}

// Reads the stream's start and judges it as a decode would.
int list_one(const char* path, bool& head_done) {
  const bool from_stdin = std::strcmp(path, "-") == 0;
  int fd = from_stdin ? 0 : open(path, O_RDONLY | O_CLOEXEC);
  struct stat st = {};
  int err = fd < 0 ? errno : fstat(fd, &st) != 0 ? errno : S_ISDIR(st.st_mode) ? EISDIR : 0;
  int s = 0;
  uint8_t start[stream_start_bytes];
  long n = 0;
  if (err) {
    fail_line(shown(path), std::strerror(err));
    s = exit_input;
  } else if (isatty(fd)) {
    fail_line(shown(path), "is a terminal; refusing to read a stream from it");
    s = exit_input;
  } else if ((n = read_start(fd, start, sizeof start)) < 0) {
    fail_line(shown(path), (std::string("read error: ") + std::strerror(errno)).c_str());
    s = exit_code(status::io);
  } else {
    stream_info h = {};
    result r = peek_stream(start, static_cast<std::size_t>(n), h);
    if (r) {
      print_row(path, st, h, head_done);
    } else {
      fail_line(shown(path), r.problem.c_str());
      s = exit_code(r.code);
    }
  }
  if (fd > 0) close(fd);
  return s;
}

}  // namespace

int list_streams(const options& o) {
  std::vector<const char*> files = o.files;
  if (files.empty()) files.push_back("-");
  bool head_done = false;
  int first_failure = 0;
  for (const char* path : files) {
    int s = list_one(path, head_done);
    if (s && !first_failure) first_failure = s;
    std::fflush(stdout);
  }
  return first_failure;
}

}  // namespace longdup
