#define LONGDUP_ADVANCED  // the library's advanced calls too

#include "driver/cli.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/uio.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>

#include "driver/file_run.h"
#include "driver/help.h"
#include "driver/list.h"
#include "driver/options.h"
#include "driver/output_file.h"
#include "driver/param_arg.h"
#include "driver/replace_rule.h"
#include "driver/run_path.h"
#include "longdup/longdup.h"

namespace longdup {

namespace {

int32_t positional_params[3] = {default_avglen, default_index_mib, default_window_mib};

bool closed_at_start[3];
bool line_failure_said[3];

// The positional form's mode: a word that starts with d decodes, anything
// else encodes; scripts rely on both.
bool decodes(const char* word) { return word[0] == 'd'; }

// The numbers as typed, checked against the limits; decoding takes its
// parameters from the stream and checks none.
bool check_numbers(int argc, char** argv, params& p) {
  for (int i = 0; i < 3 && i + 4 < argc; i++) {
    std::string problem = read_param(i, argv[i + 4]).problem;
    if (!problem.empty()) {
      fail_line(param_limits[i].name, problem.c_str());
      return false;
    }
  }
  p = {static_cast<uint32_t>(positional_params[0]), static_cast<uint32_t>(positional_params[1]),
       static_cast<uint32_t>(positional_params[2])};
  return true;
}

// longdup e|d INPUT OUTPUT [AVGLEN [INDEX_MIB [WINDOW_MIB]]], with its lines
// and statuses as scripts have always seen them.
int positional_main(int argc, char** argv) {
  if (argc < 4) {
    std::fputs(usage_hint(argc, argv).c_str(), stderr);
    return exit_usage;
  }
  const bool decode = decodes(argv[1]);
  // What does not read as a number leaves the default on the parameter
  // line; encoding refuses it below, decoding ignores it.
  for (int i = 4; i < argc && i < 7; i++) {
    param_arg a = read_param(i - 4, argv[i]);
    if (a.number) positional_params[i - 4] = a.value;
  }

  progress pg = {};
  run_files f = run_files_for(argv[2], argv[3], decode, pg);
  output_watch_signals();
  struct stat in_st = {};
  int in_err = open_input(f, in_st);
  // Before anything is printed: a line on standard output must not land in
  // the file being read.
  if (!in_err && stdout_is_input(in_st)) {
    fail_line(shown("-", dash_is::output).c_str(), "is the input file; refusing to write into it");
    return exit_output;
  }
  // With the data on standard output, the report lines go to standard error.
  std::FILE* info = names_stdout(argv[3]) ? stderr : stdout;
  print_parameter_line(info, positional_params);
  // Lines that scripts read cannot be written: no run, rather than one
  // whose figures are lost.
  if (lines_lost(info)) return exit_code(status::io);

  params p;
  if (!decode && !check_numbers(argc, argv, p)) return exit_code(status::bad_params);
  if (in_err) {
    fail_line(shown(f.in_path).c_str(), input_problem(in_err));
    return exit_input;
  }
  if (isatty(f.in.fd)) {
    fail_line(shown(f.in_path).c_str(), "is a terminal; refusing to read a stream from it");
    return exit_input;
  }
  if (!decode) warn_costly_window(p);
  if (int s = output_find(f.dst, argv[3], in_st, !decode)) return s;
  if (!decode && f.dst.existed) {
    if (int s = refuse_replacing(f.dst, f.in_path, f.in.fd, in_st)) return s;
  }
  // The command that writes the same stream through standard output, with
  // the numbers as typed.
  std::string how_direct = std::string("longdup ") + (decode ? "d " : "e ") + shell_word(argv[2]) + " -";
  for (int i = 4; !decode && i < argc && i < 7; i++) how_direct.append(" ").append(shell_word(argv[i]));
  how_direct.append(" > ").append(shell_word(argv[3]));
  if (int s = output_create(f.dst, how_direct)) return s;
  f.out.fd = f.dst.fd;
  pg.on = isatty(2);
  f.in_regular = S_ISREG(in_st.st_mode);
  pg.total = f.in_regular ? static_cast<uint64_t>(in_st.st_size) : 0;
  p.size_hint = pg.total;
  return run(f, decode, p, info, pg);
}

// longdup -e|-d|-l|-t [OPTIONS] [FILE...], and --help and --version.
int option_main(int argc, char** argv) {
  options_read r = read_options(argc, argv);
  if (r.status) {
    fail_line(r.what.c_str(), r.problem.c_str());
    return r.status;
  }
  switch (r.o.mode) {
    case opt_mode::help:
      std::fputs(help_text().c_str(), stdout);
      return exit_ok;
    case opt_mode::version:
      std::printf("longdup %s\n", version());
      return exit_ok;
    case opt_mode::list:
      return list_streams(r.o);
    default:
      output_watch_signals();
      return file_runs(r.o);
  }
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

// A first argument that starts with '-' is an option, never a mode word:
// the rule the command line has always had.
int cli_main(int argc, char** argv) {
  if (argc < 2) {
    std::fputs(usage_line, stderr);
    return exit_usage;
  }
  return lines_checked(argv[1][0] == '-' ? option_main(argc, argv) : positional_main(argc, argv));
}

}  // namespace longdup
