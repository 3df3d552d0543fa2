#include "driver/file_run.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>

#include "driver/messages.h"
#include "driver/output_file.h"
#include "driver/report.h"
#include "driver/run_path.h"

namespace longdup {

namespace {

constexpr char stream_suffix[] = ".ld";
constexpr std::size_t suffix_len = sizeof stream_suffix - 1;

bool is_stdin(const char* path) { return std::strcmp(path, "-") == 0; }

bool ends_with(const std::string& s, const char* tail) {
  std::size_t n = std::strlen(tail);
  return s.size() >= n && s.compare(s.size() - n, n, tail) == 0;
}

// What the front ends' archives are, for a FILE that looks like one.
std::string archive_hint(const std::string& in) {
  struct {
    const char* suffix;
    const char* front_end;
    const char* compressor;
  } archives[] = {{".ldz", "longdup-zstd", "zstd"}, {".ldx", "longdup-xz", "xz"}};
  for (auto& a : archives) {
    if (!ends_with(in, a.suffix)) continue;
    return std::string("; a ") + a.suffix + " file is a tar through longdup and " + a.compressor + ": tar -I " +
           a.front_end + " -xf " + shell_word(in.c_str()) + " extracts it";
  }
  return "";
}

// The output's name: -o, standard output, or the input's name with the
// suffix added (encoding) or taken off (decoding). A decode of a name
// without the suffix has none to take off, and is refused.
int output_name(const options& o, const char* in, std::string& out) {
  if (o.output) {
    out = o.output;
  } else if (o.to_stdout || is_stdin(in)) {
    out = "-";
  } else if (o.mode == opt_mode::encode) {
    out = std::string(in) + stream_suffix;
  } else if (*in) {  // an empty name fails to open, as it does when encoding
    const std::string name = in;
    const std::size_t base = name.rfind('/') == std::string::npos ? 0 : name.rfind('/') + 1;
    const char* name_it = "; name it with -o FILE, or -c for standard output";
    std::string problem;
    if (!ends_with(name, stream_suffix))
      problem = std::string("does not end in ") + stream_suffix + ", so its output has no default name" + name_it +
                archive_hint(name);
    else if (name.size() - base == suffix_len)
      problem = std::string("has nothing before ") + stream_suffix + " to name its output after" + name_it;
    if (!problem.empty()) {
      fail_line(shown(in).c_str(), problem.c_str());
      return exit_usage;
    }
    out = name.substr(0, name.size() - suffix_len);
  }
  return 0;
}

// The input, open and checked, before anything is created.
int open_checked(run_files& f, struct stat& st) {
  const int err = open_input(f, st);
  return refuse_input(f.in_path, err, f.in.fd);
}

// A device or FIFO named as FILE would get its output beside it under a
// made-up name (/dev/sda.ld), as zstd refuses to do without -f.
int refuse_odd_input(const options& o, const run_files& f, const struct stat& in) {
  if (S_ISREG(in.st_mode) || o.force || o.output || o.to_stdout || f.discard || is_stdin(f.in_path)) return 0;
  fail_line(shown(f.in_path).c_str(),
            "is not a regular file, so its output has no name of its own; name it with -o FILE, or -c for standard "
            "output (-f writes it beside the input anyway)");
  return exit_usage;
}

// Opening a FIFO waits for a writer, and opening a device may act on it:
// one that would be refused is refused from its name, before it is opened.
// The check on what was opened still decides, should the name lead
// elsewhere by then; a directory and a missing file are left to the open,
// which names their problem.
int refuse_odd_name(const options& o, const run_files& f) {
  struct stat named;
  if (stat(f.in_path, &named) != 0 || S_ISDIR(named.st_mode)) return 0;
  return refuse_odd_input(o, f, named);
}

// The encoding parameters that differ from the defaults, as options, so
// that a command suggested in their place writes the same stream.
std::string param_options(const params& p) {
  std::string s;
  if (p.avglen != backup_params.avglen) s += " --avglen=" + std::to_string(p.avglen);
  if (p.index_mib != backup_params.index_mib) s += " --index=" + std::to_string(p.index_mib);
  if (p.window_mib != backup_params.window_mib) s += " --window=" + std::to_string(p.window_mib);
  if (!p.checked) s += " --no-check";
  return s;
}

// The output found, refused when it exists and -f was not given, and its
// temporary made; nothing of the input is read yet.
int prepare_output(const options& o, run_files& f, const struct stat& in, bool decode) {
  const char* path = f.out.name;
  const std::string out_shown = shown(path, dash_is::output);
  if (is_stdin(path) && stdout_is_input(in)) return refuse_stdout_is_input();
  if (int s = output_find(f.dst, path, in, !decode)) return s;
  if (!o.output && S_ISREG(in.st_mode)) f.dst.source = &in;
  if (f.dst.existed && !o.force) {
    fail_line(out_shown.c_str(), "already exists; not overwritten (-f replaces it)");
    return exit_usage;
  }
  if (o.remove_input && !is_stdin(f.in_path) && !f.dst.is_regular) {
    fail_line(out_shown.c_str(),
              "is not a regular file, so --rm would leave the data only there; leave --rm out to write to it");
    return exit_usage;
  }
  const std::string how_direct = std::string("longdup ") + (decode ? "-d" : "-e" + param_options(o.p)) + " -c " +
                                 shell_word(f.in_path) + " > " + shell_word(path);
  if (int s = output_create(f.dst, how_direct)) return s;
  f.out.fd = f.dst.fd;
  return 0;
}

// The input's name goes once its output is in place, and only while it
// still leads to the file that was read.
int remove_input(const run_files& f, const struct stat& in) {
  struct stat now;
  if (stat(f.in_path, &now) != 0 || now.st_dev != in.st_dev || now.st_ino != in.st_ino) {
    fail_line(shown(f.in_path).c_str(), "was moved or replaced during the run; not removed");
    return exit_input;
  }
  if (unlink(f.in_path) != 0) {
    std::string problem = std::string("not removed: ") + std::strerror(errno);
    fail_line(shown(f.in_path).c_str(), problem.c_str());
    return exit_input;
  }
  return 0;
}

// One line per file on a terminal, in zstd's manner.
void summary_line(const run_files& f, bool decode) {
  uint64_t in = f.in.read, out = decode ? f.plain : f.out.written;
  double pct = in ? 100.0 * static_cast<double>(out) / static_cast<double>(in) : 0.0;
  std::fprintf(stderr, "%s: %s -> %s (%.1f%%)\n", shown(f.in_path).c_str(), human(static_cast<double>(in)).c_str(),
               human(static_cast<double>(out)).c_str(), pct);
  lines_lost(stderr);
}

// -v's first line of an encode: the parameters in words. A chunk is cut
// avglen bytes, on average, beyond its 64-byte minimum.
void settings_line(const run_files& f, const params& p) {
  std::fprintf(stderr, "longdup: %s: average chunk 64 + %u B, index %u MiB, window %u MiB, %s stream\n",
               shown(f.in_path).c_str(), p.avglen, p.index_mib, p.window_mib, p.checked ? "checked" : "plain");
  lines_lost(stderr);
}

std::string speed(const run_files& f) {
  char s[32];
  std::snprintf(s, sizeof s, "%.1f MB/s", static_cast<double>(f.plain) / 1e6 / std::max(f.seconds, 1e-6));
  return s;
}

// -v's last line: what the run made of the file. Share and speed are of
// the plain bytes, whichever way the run went.
void outcome_line(const run_files& f, bool decode) {
  const std::string shown_in = shown(f.in_path);
  const char* name = shown_in.c_str();
  const double plain = static_cast<double>(f.plain);
  if (!decode) {
    const double out = static_cast<double>(f.out.written);
    std::fprintf(stderr,
                 "longdup: %s: %s -> %s (%.1f%%), %llu chunks of %.1f B on average, %.1f%% found as "
                 "repeats, %s\n",
                 name, human(plain).c_str(), human(out).c_str(), plain ? 100.0 * out / plain : 0.0,
                 static_cast<unsigned long long>(f.chunks), f.chunks ? plain / static_cast<double>(f.chunks) : 0.0,
                 plain ? 100.0 * static_cast<double>(f.copied) / plain : 0.0, speed(f).c_str());
    lines_lost(stderr);
    return;
  }
  const char* check = f.checked   ? "XXH3-64 checksum verified"
                      : f.discard ? "plain stream: no checksum, only its structure was checked"
                                  : "plain stream: no checksum";
  std::fprintf(stderr, "longdup: %s: %s -> %s%s, %s, %s\n", name, human(static_cast<double>(f.in.read)).c_str(),
               human(plain).c_str(), f.discard ? " tested" : "", check, speed(f).c_str());
  lines_lost(stderr);
}

int code_file(const options& o, run_files& f, struct stat& in_st, progress& pg) {
  const bool decode = o.mode != opt_mode::encode;
  if (int s = refuse_odd_name(o, f)) return s;
  if (int s = open_checked(f, in_st)) return s;
  if (int s = refuse_odd_input(o, f, in_st)) return s;
  if (!f.discard)
    if (int s = prepare_output(o, f, in_st, decode)) return s;
  pg.on = o.verbosity > 0 && o.progress && isatty(2);
  f.in_regular = S_ISREG(in_st.st_mode);
  pg.total = f.in_regular ? static_cast<uint64_t>(in_st.st_size) : 0;
  params p = o.p;
  p.size_hint = pg.total;
  f.threads = o.threads;
  if (!decode && o.verbosity > 1) settings_line(f, p);
  if (int s = run(f, decode, p, nullptr, pg)) return s;
  if (o.remove_input && !f.discard && !is_stdin(f.in_path))
    if (int s = remove_input(f, in_st)) return s;
  if (o.verbosity > 1) {
    outcome_line(f, decode);
    return 0;
  }
  // A test passes a plain stream on its structure alone: nothing in it
  // says whether its literal bytes are the ones written.
  if (f.discard && !f.checked && o.verbosity > 0)
    fail_line(shown(f.in_path).c_str(), "a plain stream carries no checksum; only its structure was checked");
  if (o.verbosity == 1 && isatty(2)) summary_line(f, decode);
  return 0;
}

int one_file(const options& o, const char* in_path) {
  std::string out_path;
  const bool test = o.mode == opt_mode::test;
  if (!test)
    if (int s = output_name(o, in_path, out_path)) return s;
  progress pg = {};
  run_files f = run_files_for(in_path, out_path.c_str(), o.mode != opt_mode::encode, pg);
  f.discard = test;
  f.memory_cap = o.memory_cap;
  f.say_history = o.verbosity > 1;
  struct stat in_st = {};
  int s = code_file(o, f, in_st, pg);
  // A refused output may hold its directory open.
  if (s) output_abandon(f.dst);
  if (f.in.fd > 0) close(f.in.fd);
  return s;
}

}  // namespace

int file_runs(const options& o) {
  if (o.mode == opt_mode::encode && o.verbosity > 0) warn_costly_window(o.p);
  std::vector<const char*> files = o.files;
  if (files.empty()) files.push_back("-");
  int first_failure = 0;
  for (const char* in : files) {
    int s = one_file(o, in);
    if (s && !first_failure) first_failure = s;
  }
  return first_failure;
}

}  // namespace longdup
