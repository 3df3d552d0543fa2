#include "driver/output_file.h"

#include <fcntl.h>
#include <limits.h>
#include <sys/random.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstring>

#include "driver/messages.h"
#include "memory/fd_io.h"

namespace longdup {

namespace {

// What the signal handler removes: a plain array and descriptor, since a
// handler may touch nothing else. The temporary's name is relative to the
// directory held open, so a handler needs no path lookup that could land
// elsewhere.
char doomed_name[NAME_MAX + 1];
int doomed_dir = -1;

const int watched_signals[] = {SIGINT, SIGTERM, SIGHUP, SIGQUIT};

// The cleanup every handler does.
void remove_doomed() {
  if (doomed_name[0]) unlinkat(doomed_dir, doomed_name, 0);
}

[[noreturn]] void end_run(int code) {
  remove_doomed();
  _exit(code);
}

extern "C" void on_signal(int sig) { end_run(128 + sig); }

// The decoder reads its far history back from the output file's pages; a
// page the kernel cannot read back (an I/O error after it was evicted, or a
// file cut short behind the program's back) raises SIGBUS there. The run
// then fails like any other write error: one line, status 6, and nothing
// left under the output's name.
char shown_path[PATH_MAX];
const char* const output_unread = "read error: the output could not be read back from its file";
const char* bus_what = shown_path;
const char* bus_problem = output_unread;

extern "C" void on_bus_error(int) {
  fail_line(bus_what, bus_problem);
  end_run(exit_code(status::io));
}

// A closed pipe on standard output ends the run killed by the signal, as it
// ends any filter in a pipeline, but not before the temporary is gone.
extern "C" void on_broken_pipe(int sig) {
  remove_doomed();
  signal(sig, SIG_DFL);
  raise(sig);
}

// Holds the watched signals back while the doomed name and the file on disk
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

void doom(int dir, const std::string& name) {
  if (name.size() >= sizeof doomed_name) return;
  std::memcpy(doomed_name, name.c_str(), name.size() + 1);
  doomed_dir = dir;
}

void spare() {
  doomed_name[0] = 0;
  doomed_dir = -1;
}

int refuse(const char* path, const char* problem) {
  fail_line(shown(path, dash_is::output).c_str(), problem);
  return exit_output;
}

bool same_file(const struct stat& a, const struct stat& b) {
  return a.st_dev == b.st_dev && a.st_ino == b.st_ino;
}

// The path of the file a descriptor is open on, as the kernel resolved it.
bool resolved_path(int fd, std::string& path) {
  char link[40];
  std::snprintf(link, sizeof link, "/proc/self/fd/%d", fd);
  char to[PATH_MAX];
  ssize_t n = readlink(link, to, sizeof to - 1);
  if (n <= 0 || to[0] != '/') return false;
  path.assign(to, static_cast<std::size_t>(n));
  return true;
}

struct dir_entry {
  std::string dir;
  std::string name;
};

dir_entry split_path(const std::string& p) {
  std::size_t slash = p.rfind('/');
  if (slash == std::string::npos) return {".", p};
  return {p.substr(0, slash == 0 ? 1 : slash), p.substr(slash + 1)};
}

int hold_directory(output_file& o, const std::string& dir, const std::string& name) {
  if (name.empty() || name == "." || name == "..") return refuse(o.path, std::strerror(EISDIR));
  o.dir_fd = open(dir.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
  if (o.dir_fd < 0) return refuse(o.path, std::strerror(errno));
  o.name = name;
  return 0;
}

// A name for the temporary that says whose it is and that it is temporary,
// within the 255 bytes a name may have.
std::string temp_name(const std::string& name) {
  // A clash only costs another try.
  static uint64_t r = static_cast<uint64_t>(getpid()) << 32;
  uint64_t fresh;
  r = getrandom(&fresh, sizeof fresh, GRND_NONBLOCK) == sizeof fresh ? fresh : r * 6364136223846793005u + 1442695040888963407u;
  char tail[24];
  std::snprintf(tail, sizeof tail, ".longdup-tmp-%06llx", static_cast<unsigned long long>(r & 0xFFFFFF));
  std::string temp = ".";
  temp.append(name, 0, 200);
  temp.append(tail);
  return temp;
}

// The mode and owner the finished file should have: the input's where it
// is named after it, else those of the file it replaces, else what
// creating it would have given. Set after the last write, which would
// move the times.
void take_attributes(int fd, bool existed, const struct stat& old, const struct stat* source) {
  if (source) {
    fchmod(fd, source->st_mode & 0777);
    const struct timespec times[2] = {source->st_atim, source->st_mtim};
    futimens(fd, times);
    return;
  }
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

int open_direct(output_file& o, bool encoded) {
  o.fd = open(o.path, O_WRONLY | O_CLOEXEC | O_NOCTTY);
  if (o.fd < 0) return refuse(o.path, std::strerror(errno));
  if (encoded && isatty(o.fd)) {
    close(o.fd);
    o.fd = -1;
    return refuse(o.path, "refusing to write encoded data to a terminal");
  }
  return 0;
}

// An output that does not exist yet: a dangling link is refused, as cp
// refuses to write through one, since the name it leads to was never
// checked by the kernel; else the new file goes into the named directory.
int find_new(output_file& o) {
  struct stat l;
  if (lstat(o.path, &l) == 0 && S_ISLNK(l.st_mode))
    return refuse(o.path, "is a symbolic link to a file that does not exist; not writing through it");
  dir_entry e = split_path(o.path);
  o.is_regular = true;
  return hold_directory(o, e.dir, e.name);
}

// An existing regular file, found through `found`: its directory is held,
// and must still hold this very file under its name.
int find_existing(output_file& o, int found, const struct stat& st) {
  std::string real;
  if (!resolved_path(found, real)) {
    struct stat l;
    if (lstat(o.path, &l) != 0 || S_ISLNK(l.st_mode))
      return refuse(o.path, "the file its symbolic link leads to cannot be found (is /proc mounted?)");
    real = o.path;
  }
  dir_entry e = split_path(real);
  if (int s = hold_directory(o, e.dir, e.name)) return s;
  struct stat now;
  if (fstatat(o.dir_fd, o.name.c_str(), &now, AT_SYMLINK_NOFOLLOW) != 0 || !same_file(now, st))
    return refuse(o.path, "was moved or replaced while it was being opened");
  o.is_regular = true;
  o.existed = true;
  o.old = st;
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

int output_find(output_file& o, const char* path, const struct stat& in, bool encoded) {
  o.path = path;
  const std::string name = shown(path, dash_is::output);
  if (name.size() < sizeof shown_path) std::memcpy(shown_path, name.c_str(), name.size() + 1);
  bus_what = shown_path;
  bus_problem = output_unread;
  if (!*path) return refuse(path, "an empty name; name the output file, or - for standard output");
  if (std::strcmp(path, "-") == 0) {
    if (standard_closed(1)) {
      fail_line(name.c_str(), "is closed; name an output file instead");
      return exit_code(status::io);
    }
    o.is_stdout = true;
    o.fd = 1;
    if (encoded && isatty(1)) return refuse(path, "refusing to write encoded data to a terminal");
    return 0;
  }
  // The kernel follows the links, with the same checks as for any open.
  int found = open(path, O_PATH | O_CLOEXEC);
  if (found < 0) return errno == ENOENT ? find_new(o) : refuse(path, std::strerror(errno));
  struct stat st;
  int s = 0;
  if (fstat(found, &st) != 0) {
    s = refuse(path, std::strerror(errno));
  } else if (same_file(st, in)) {
    // Opening the output would truncate it; if it is the input, that would
    // destroy the very data we were asked to read.
    s = refuse(path, "is the input file; refusing to overwrite it");
  } else if (S_ISDIR(st.st_mode)) {
    s = refuse(path, std::strerror(EISDIR));
  } else if (!S_ISREG(st.st_mode)) {
    s = open_direct(o, encoded);
  } else {
    s = find_existing(o, found, st);
  }
  close(found);
  return s;
}

long output_peek(const output_file& o, uint8_t* buf, std::size_t n) {
  int fd = openat(o.dir_fd, o.name.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NOCTTY | O_NONBLOCK);
  if (fd < 0) return -1;
  struct stat st;
  long got = 0;
  if (fstat(fd, &st) != 0) {
    got = -1;
  } else if (!same_file(st, o.old)) {
    errno = ESTALE;
    got = -1;
  }
  if (got == 0) got = read_full(fd, buf, n, 0);
  int err = errno;
  close(fd);
  errno = err;
  return got;
}

int output_create(output_file& o, const std::string& how_direct) {
  if (!o.is_regular) return 0;  // standard output or a device
  signals_held held;
  for (int tries = 0; tries < 100; tries++) {
    std::string temp = temp_name(o.name);
    int fd = openat(o.dir_fd, temp.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    if (fd >= 0) {
      o.fd = fd;
      o.temp = temp;
      doom(o.dir_fd, o.temp);
      return 0;
    }
    if (errno == EEXIST) continue;
    if (errno != EACCES && errno != EPERM) return refuse(o.path, std::strerror(errno));
    std::string why = std::string("cannot make a temporary file in its directory (") + std::strerror(errno) +
                      "), without which a failed run " + (o.existed ? "could not leave it as it was" : "would leave a partial file behind");
    if (!how_direct.empty()) why += "; to write it directly: " + how_direct;
    return refuse(o.path, why.c_str());
  }
  return refuse(o.path, "cannot find a free name for a temporary file beside it");
}

bool output_commit(output_file& o, uint64_t length) {
  if (o.is_stdout) return true;
  int fd = o.fd;
  o.fd = -1;
  struct stat st;
  bool ok = true;
  if (o.is_regular) {
    if (fstat(fd, &st) != 0) {
      fail_line(shown(o.path, dash_is::output).c_str(), std::strerror(errno));
      ok = false;
    } else if (static_cast<uint64_t>(st.st_size) != length) {
      std::string why = "holds " + std::to_string(st.st_size) + " bytes where the run wrote " +
                        std::to_string(length) + ": another process changed it; not putting it in place";
      fail_line(shown(o.path, dash_is::output).c_str(), why.c_str());
      ok = false;
    } else {
      take_attributes(fd, o.existed, o.old, o.source);
    }
  }
  if (close(fd) != 0 && ok) {
    fail_line(shown(o.path, dash_is::output).c_str(), std::strerror(errno));
    ok = false;
  }
  if (!o.is_regular) return ok;
  signals_held held;
  if (ok && renameat(o.dir_fd, o.temp.c_str(), o.dir_fd, o.name.c_str()) != 0) {
    fail_line(shown(o.path, dash_is::output).c_str(), std::strerror(errno));
    ok = false;
  }
  if (!ok) unlinkat(o.dir_fd, o.temp.c_str(), 0);
  spare();
  close(o.dir_fd);
  o.dir_fd = -1;
  return ok;
}

void output_abandon(output_file& o) {
  if (o.is_stdout) return;
  if (o.fd >= 0) {
    signals_held held;
    if (o.is_regular) unlinkat(o.dir_fd, o.temp.c_str(), 0);
    close(o.fd);
    o.fd = -1;
    spare();
  }
  if (o.dir_fd >= 0) close(o.dir_fd);
  o.dir_fd = -1;
}

void output_history_in(const char* dir) {
  // Set once per run, before the history is read back.
  static std::string shown_dir;
  shown_dir = shown(dir);
  bus_what = shown_dir.c_str();
  bus_problem =
      "read error: the history file of this restore, kept here, could not be read back (LONGDUP_TMPDIR "
      "chooses another directory)";
}

void output_watch_signals() {
  struct sigaction sa = {};
  sa.sa_handler = on_signal;
  sigemptyset(&sa.sa_mask);
  for (int sig : watched_signals) sigaction(sig, &sa, nullptr);
  sa.sa_handler = on_bus_error;
  sigaction(SIGBUS, &sa, nullptr);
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
