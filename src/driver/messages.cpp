#include "driver/messages.h"

#include <fcntl.h>
#include <sys/uio.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>

namespace longdup {

namespace {

// Which standard descriptors were closed at start, and on which a failed
// line was said: facts of the process, for its whole run.
bool closed_at_start[3];
bool line_failure_said[3];

// No path the program opens gives EBADF: it is the closed standard input.
const char* input_problem(int err) {
  return err == EBADF ? "is closed; name an input file instead" : std::strerror(err);
}

}  // namespace

// Standard error has no buffer of its own, so this keeps the order of the
// lines written through stdio; writev keeps the line whole where the
// pipe allows, and calls nothing a signal handler may not.
void fail_line(const char* what, const char* problem) {
  const int saved = errno;
  const char* parts[] = {"longdup: ", what, ": ", problem, "\n"};
  iovec v[5];
  for (int i = 0; i < 5; i++) v[i] = {const_cast<char*>(parts[i]), std::strlen(parts[i])};
  iovec* at = v;
  int left = 5;
  while (left > 0) {
    ssize_t n = writev(2, at, left);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    for (; left > 0 && static_cast<std::size_t>(n) >= at->iov_len; at++, left--) n -= static_cast<ssize_t>(at->iov_len);
    if (left > 0) {
      at->iov_base = static_cast<char*>(at->iov_base) + n;
      at->iov_len -= static_cast<std::size_t>(n);
    }
  }
  errno = saved;
}

std::string shell_word(const char* path) {
  bool plain = *path != 0;
  for (const char* c = path; *c; c++) plain = plain && (std::isalnum(static_cast<unsigned char>(*c)) || std::strchr("./_-+,=:@%", *c));
  const std::string word = plain ? std::string(path) : quoted_word(path);
  // "-" alone is standard input, which commands take as such.
  return path[0] == '-' && path[1] ? "./" + word : word;
}

namespace {

bool is_control(char c) { return static_cast<unsigned char>(c) < 0x20 || c == 0x7f; }

// A control character as $'...' writes it: its C escape, else three octal
// digits.
std::string escaped(char c) {
  static const char controls[] = "\a\b\t\n\v\f\r", letters[] = "abtnvfr";
  if (const char* at = std::strchr(controls, c)) return std::string("\\") + letters[at - controls];
  const unsigned u = static_cast<unsigned char>(c);
  return {'\\', char('0' + (u >> 6)), char('0' + ((u >> 3) & 7)), char('0' + (u & 7))};
}

}  // namespace

// Control characters are what the shell cannot read back within plain
// single quotes on one line; a run of them goes into one $'...', between
// the single-quoted parts.
std::string quoted_word(const char* s) {
  std::string q = "'";
  bool escaping = false;  // inside a $'...' part
  for (const char* c = s; *c; c++) {
    if (*c == '\'') {
      q += "'\\''";
      escaping = false;
    } else if (is_control(*c)) {
      if (!escaping) q += "'$'";
      escaping = true;
      q += escaped(*c);
    } else {
      if (escaping) q += "''";
      escaping = false;
      q += *c;
    }
  }
  return q + "'";
}

bool has_control(const char* s) {
  for (const char* c = s; *c; c++)
    if (is_control(*c)) return true;
  return false;
}

std::string shown(const char* name, dash_is dash) {
  if (!*name) return "''";
  if (std::strcmp(name, "-") == 0) return dash == dash_is::output ? "(stdout)" : "(stdin)";
  return has_control(name) ? quoted_word(name) : name;
}

bool hold_standard_descriptors() {
  for (int fd = 0; fd < 3; fd++) {
    if (fcntl(fd, F_GETFD) >= 0 || errno != EBADF) continue;
    // The lower descriptors are open or held by now, so this one is taken.
    if (open("/dev/null", fd == 0 ? O_WRONLY : O_RDONLY) != fd) {
      fail_line("/dev/null", "cannot be opened to stand for a closed standard input, output or error");
      return false;
    }
    closed_at_start[fd] = true;
  }
  return true;
}

bool standard_closed(int fd) { return fd >= 0 && fd < 3 && closed_at_start[fd]; }

bool lines_lost(std::FILE* f) {
  const int fd = f == stdout ? 1 : 2;
  // Called right after the lines were printed, errno is still that of a
  // write that failed then; a flush that fails now has its own.
  int err = errno;
  if (std::fflush(f) != 0) err = errno;
  else if (!std::ferror(f)) return false;
  if (line_failure_said[fd]) return true;
  line_failure_said[fd] = true;
  const std::string problem =
      standard_closed(fd) ? "is closed; nothing can be printed on it" : std::string("write error: ") + std::strerror(err);
  fail_line(fd == 1 ? shown("-", dash_is::output).c_str() : "(stderr)", problem.c_str());
  return true;
}

int lines_checked(int status) {
  // Both are flushed, and each says so if it failed.
  const bool out_lost = lines_lost(stdout);
  const bool err_lost = lines_lost(stderr);
  return (out_lost || err_lost) && status == exit_ok ? exit_code(status::io) : status;
}

int refuse_input(const char* path, int err, int fd) {
  if (err) {
    fail_line(shown(path).c_str(), input_problem(err));
    return exit_input;
  }
  if (isatty(fd)) {
    fail_line(shown(path).c_str(), "is a terminal; refusing to read a stream from it");
    return exit_input;
  }
  return 0;
}

int refuse_stdout_is_input() {
  fail_line(shown("-", dash_is::output).c_str(), "is the input file; refusing to write into it");
  return exit_output;
}

}  // namespace longdup
