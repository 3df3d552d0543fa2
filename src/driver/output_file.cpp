#include "driver/output_file.h"

#include <fcntl.h>
#include <limits.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstring>

#include "driver/cli.h"

namespace longdup {

namespace {

// What the signal handler removes: a plain array and descriptor, since a
// handler may touch nothing else. When the path cannot be removed (an
// existing file written in place, in a directory we may not write), the
// descriptor is truncated instead, so no shortened stream is left behind
// that would decode as a good one.
char doomed_path[PATH_MAX];
int doomed_fd = -1;

const int watched_signals[] = {SIGINT, SIGTERM, SIGHUP, SIGQUIT};

extern "C" void on_signal(int sig) {
  if (doomed_path[0] && unlink(doomed_path) != 0 && doomed_fd >= 0) {
    if (ftruncate(doomed_fd, 0) != 0) {
      // Nothing more can be done from a handler.
    }
  }
  _exit(128 + sig);
}

// The decoder reads its far history back from the output file's pages; a
// page the kernel cannot read back (an I/O error after it was evicted, or a
// file cut short behind the program's back) raises SIGBUS there. The run
// then fails like any other write error: one line, status 6, and nothing
// left under the output's name.
char shown_path[PATH_MAX];

extern "C" void on_bus_error(int) {
  if (doomed_path[0] && unlink(doomed_path) != 0 && doomed_fd >= 0) {
    if (ftruncate(doomed_fd, 0) != 0) {
      // Nothing more can be done from a handler.
    }
  }
  const char* parts[] = {"longdup: ", shown_path, ": read error: the output could not be read back from its file\n"};
  for (const char* p : parts) {
    if (write(2, p, std::strlen(p)) < 0) break;
  }
  _exit(6);
}

// A closed pipe on standard output ends the run as it always did, killed by
// the signal, but not before the temporary is gone.
extern "C" void on_broken_pipe(int sig) {
  if (doomed_path[0]) unlink(doomed_path);
  signal(sig, SIG_DFL);
  raise(sig);
}

// Holds the watched signals back while the doomed path and the file on disk
// change together, so that a handler never sees one without the other.
struct signals_held {
  sigset_t old;
  signals_held() {
    sigset_t s;
    sigemptyset(&s);
    for (int sig : watched_signals) sigaddset(&s, sig);
    pthread_sigmask(SIG_BLOCK, &s, &old);
  }
  ~signals_held() { pthread_sigmask(SIG_SETMASK, &old, nullptr); }
};

void doom(const std::string& path, int fd) {
  if (path.size() >= sizeof doomed_path) return;
  std::memcpy(doomed_path, path.c_str(), path.size() + 1);
  doomed_fd = fd;
}

void spare() {
  doomed_path[0] = 0;
  doomed_fd = -1;
}

void fail_line(const char* what, const char* problem) {
  std::fprintf(stderr, "longdup: %s: %s\n", what, problem);
}

bool same_file(const struct stat& a, const struct stat& b) {
  return a.st_dev == b.st_dev && a.st_ino == b.st_ino;
}

// The file a chain of symbolic links ends at, existing or not: replacing a
// link's target keeps the link, as the user would expect of an editor.
std::string follow_links(std::string p) {
  for (int hops = 0; hops < 40; hops++) {
    struct stat st;
    if (lstat(p.c_str(), &st) != 0 || !S_ISLNK(st.st_mode)) return p;
    char to[PATH_MAX];
    ssize_t n = readlink(p.c_str(), to, sizeof to - 1);
    if (n <= 0) return p;
    to[n] = 0;
    std::size_t slash = p.rfind('/');
    p = to[0] == '/' || slash == std::string::npos ? std::string(to) : p.substr(0, slash + 1) + to;
  }
  return p;
}

// A name beside `target` that says whose it is and that it is temporary.
std::string temp_template(const std::string& target) {
  std::size_t slash = target.rfind('/');
  std::string dir = slash == std::string::npos ? "." : target.substr(0, slash);
  std::string base = slash == std::string::npos ? target : target.substr(slash + 1);
  // Room for the suffix within the 255 bytes a name may have.
  if (base.size() > 200) base.resize(200);
  return dir + "/." + base + ".longdup-tmp-XXXXXX";
}

// The mode and owner the finished file should have: those of the file it
// replaces, else what creating it would have given.
void take_attributes(int fd, bool existed, const struct stat& old) {
  if (existed) {
    if (old.st_uid != geteuid() || old.st_gid != getegid()) {
      // Only root may give a file away; for others the new file stays theirs.
      if (fchown(fd, old.st_uid, old.st_gid) != 0) {
      }
    }
    fchmod(fd, old.st_mode & 07777);
    return;
  }
  mode_t mask = umask(0);
  umask(mask);
  fchmod(fd, 0666 & ~mask);
}

int refuse(const char* path, const char* problem) {
  fail_line(path, problem);
  return exit_output;
}

int open_direct(output_file& o, const char* path, bool encoded) {
  o.fd = open(path, O_WRONLY | O_CLOEXEC);
  if (o.fd < 0) return refuse(o.path, std::strerror(errno));
  if (encoded && isatty(o.fd)) {
    close(o.fd);
    o.fd = -1;
    return refuse(o.path, "refusing to write encoded data to a terminal");
  }
  return 0;
}

int open_regular(output_file& o, const struct stat& old) {
  signals_held held;
  std::string name = temp_template(o.target);
  int fd = mkostemp(name.data(), O_CLOEXEC);
  if (fd >= 0) {
    o.fd = fd;
    o.temp = name;
    take_attributes(fd, o.existed, old);
    doom(o.temp, -1);
    return 0;
  }
  // A directory we may not write in takes no temporary; the file itself may
  // still be writable, and then it is written in place, as it always was.
  if (errno != EACCES && errno != EPERM && errno != EROFS) return refuse(o.path, std::strerror(errno));
  o.in_place = true;
  o.fd = open(o.target.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
  if (o.fd < 0) return refuse(o.path, std::strerror(errno));
  doom(o.target, o.existed ? o.fd : -1);
  return 0;
}

}  // namespace

bool names_stdout(const char* path) {
  if (std::strcmp(path, "-") == 0) return true;
  struct stat out, named;
  if (fstat(1, &out) != 0 || stat(path, &named) != 0 || !same_file(out, named)) return false;
  // /dev/null and other devices take anything: naming one is no mistake.
  return !S_ISCHR(out.st_mode) || isatty(1);
}

int output_open(output_file& o, const char* path, const struct stat& in, bool encoded) {
  o.path = path;
  if (std::strlen(path) < sizeof shown_path) std::memcpy(shown_path, path, std::strlen(path) + 1);
  if (names_stdout(path)) {
    o.is_stdout = true;
    o.fd = 1;
    if (encoded && isatty(1)) return refuse(path, "refusing to write encoded data to a terminal");
    return 0;
  }
  struct stat st;
  bool exists = stat(path, &st) == 0;
  // Opening the output would truncate it; if it is the input, that would
  // destroy the very data we were asked to read.
  if (exists && same_file(st, in)) return refuse(path, "is the input file; refusing to overwrite it");
  if (exists && S_ISDIR(st.st_mode)) return refuse(path, std::strerror(EISDIR));
  if (exists && !S_ISREG(st.st_mode)) return open_direct(o, path, encoded);
  o.is_regular = true;
  o.existed = exists;
  o.target = follow_links(path);
  return open_regular(o, st);
}

bool output_commit(output_file& o) {
  if (o.is_stdout) return true;
  int fd = o.fd;
  o.fd = -1;
  if (close(fd) != 0) {
    int err = errno;
    fail_line(o.path, std::strerror(err));
    if (o.is_regular) {
      signals_held held;
      unlink(o.temp.empty() ? o.target.c_str() : o.temp.c_str());
      spare();
    }
    return false;
  }
  if (o.temp.empty()) {
    spare();
    return true;
  }
  signals_held held;
  if (rename(o.temp.c_str(), o.target.c_str()) != 0) {
    fail_line(o.path, std::strerror(errno));
    unlink(o.temp.c_str());
    spare();
    return false;
  }
  spare();
  return true;
}

void output_abandon(output_file& o) {
  if (o.is_stdout || o.fd < 0) return;
  signals_held held;
  if (o.is_regular) {
    const std::string& written = o.temp.empty() ? o.target : o.temp;
    // In place, an existing file in a directory we may not write cannot be
    // removed: emptied, it at least cannot pass for a finished stream.
    if (unlink(written.c_str()) != 0 && o.in_place && o.existed && ftruncate(o.fd, 0) != 0) {
    }
  }
  close(o.fd);
  o.fd = -1;
  spare();
}

void output_watch_signals() {
  struct sigaction sa = {};
  sa.sa_handler = on_signal;
  sigemptyset(&sa.sa_mask);
  for (int sig : watched_signals) sigaction(sig, &sa, nullptr);
  sa.sa_handler = on_bus_error;
  sigaction(SIGBUS, &sa, nullptr);
  sa.sa_handler = on_signal;
  // Past a file-size limit a write fails with EFBIG, reported like a full
  // disk, instead of the signal ending the run with its temporary in place.
  signal(SIGXFSZ, SIG_IGN);
  // Where the caller ignores SIGPIPE, writes fail with EPIPE instead, and
  // the run reports it like any write error.
  struct sigaction pipe_was;
  if (sigaction(SIGPIPE, nullptr, &pipe_was) == 0 && pipe_was.sa_handler != SIG_IGN) {
    sa.sa_handler = on_broken_pipe;
    sigaction(SIGPIPE, &sa, nullptr);
  }
}

}  // namespace longdup
