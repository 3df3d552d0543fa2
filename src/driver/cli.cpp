#include "driver/cli.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "coder/foreign.h"
#include "coder/format.h"
#include "api/job.h"
#include "driver/output_file.h"
#include "driver/param_arg.h"
#include "driver/replace_rule.h"
#include "memory/file_flush.h"
#include "memory/page_alloc.h"
#include "io/read_ahead.h"
#include "io/write_behind.h"
#include "longdup/longdup.h"

namespace longdup {

namespace {

int32_t fma_args1[3] = {100, 256, 1024};

void fail_line(const char* what, const char* problem) {
  std::fprintf(stderr, "longdup: %s: %s\n", what, problem);
}

const char usage_line[] = "usage: longdup e|d INPUT OUTPUT [AVGLEN [INDEX_MIB [WINDOW_MIB]]]\n";

const char help_text[] =
    "longdup: remove long-range repeats from a stream, and put them back\n"
    "\n"
    "usage: longdup e INPUT OUTPUT [AVGLEN [INDEX_MIB [WINDOW_MIB]]]   encode\n"
    "       longdup d INPUT OUTPUT                                    decode\n"
    "       longdup --help | --version\n"
    "\n"
    "The mode is a word or an option: a word starting with d decodes, any other\n"
    "word encodes; -e/--encode and -d/--decode do the same, and any other\n"
    "option is refused. INPUT or OUTPUT may be - for standard input or output;\n"
    "whenever the output is standard output, the report lines go to standard\n"
    "error. Encoded data is never written to a terminal, nor read from one.\n"
    "\n"
    "  AVGLEN      average chunk length in bytes beyond the 64-byte minimum,\n"
    "              1..65535 (default 100); stored in the stream\n"
    "  INDEX_MIB   index size, 1..4095 MiB (default 256): 20 bytes per chunk\n"
    "              remembered; memory is committed only as the index fills\n"
    "  WINDOW_MIB  how far back a repeat may lie, 1..4095 MiB (default 1024);\n"
    "              stored in the stream; decoding keeps this much history, up\n"
    "              to the length of the output\n"
    "\n"
    "Units count in 1024s, in any case: sizes take M, G or K (512M, 3G, 3GiB,\n"
    "2048K; a whole MiB), AVGLEN takes K (2K = 2048). KB, MB and GB are refused.\n"
    "\n"
    "The index is swept once per (4096 MiB - window) of input. Above 3072 MiB\n"
    "every chunk costs many sweep steps (1366 per 100-byte chunk at 4095 MiB\n"
    "with the default index): keep the window at 3072 MiB or less.\n"
    "\n"
    "A file OUTPUT is written under a temporary name beside it and takes its\n"
    "name only when the run has finished: a failed or interrupted run leaves an\n"
    "existing OUTPUT as it was; where no temporary can be made, the run is\n"
    "refused. Encoding replaces an existing OUTPUT only when it is empty or a\n"
    "longdup stream: remove any other file first. Decoding refuses input that\n"
    "is not a longdup stream (gzip and zip included), and names the format it\n"
    "looks like.\n"
    "\n"
    "Exit status: 0 done, 1 usage, or an existing OUTPUT that encoding will\n"
    "not replace, 2 input cannot be opened or is a terminal,\n"
    "3 output cannot be created (or is the input, or a terminal), 4 a parameter\n"
    "that does not read or is outside its limits, 5 not a longdup stream or a\n"
    "corrupt one, 6 read or write error, 7 out of memory, 128 + N killed by\n"
    "signal N (130 SIGINT, 143 SIGTERM, 129 SIGHUP, 131 SIGQUIT).\n"
    "\n"
    "File names: .ld for a longdup stream, .tar.ldz for a tar through longdup\n"
    "and zstd (tar -I longdup-zstd), .tar.ldx through longdup and xz\n"
    "(tar -I longdup-xz). Extracting needs the same -I.\n"
    "\n"
    "examples:\n"
    "  longdup e disk.img disk.img.ld\n"
    "  longdup d disk.img.ld disk.img.restored\n"
    "  tar cf - dir | longdup e - - | zstd -T0 > backup.tar.ldz\n"
    "  zstd -dc backup.tar.ldz | longdup d - - | tar xf -\n"
    "  tar -I longdup-zstd -cf backup.tar.ldz dir\n"
    "  tar -I longdup-zstd -xf backup.tar.ldz\n";

// Above 3072 MiB the sweep's span shrinks fast; with a large index every
// chunk then pays for many slots. Counted by the sweep's own rule, so the
// warning says what the run will do, and only when it costs something.
void warn_costly_window(const params& p) {
  constexpr uint32_t cheap_window_mib = 3072;
  constexpr uint64_t costly_steps = 16;  // a chunk's own lookup probes about as many slots
  if (p.window_mib <= cheap_window_mib) return;
  uint32_t slots = index_slots(p.index_mib << 20);
  uint64_t steps = sweep_steps(slots, p.window_mib << 20, 100);
  if (steps < costly_steps) return;
  std::fprintf(stderr,
               "longdup: window size: %u MiB costs %llu index sweep steps per 100-byte chunk with "
               "this index, which slows encoding; a window of %u MiB or less keeps it to %llu\n",
               p.window_mib, static_cast<unsigned long long>(steps), cheap_window_mib,
               static_cast<unsigned long long>(sweep_steps(slots, cheap_window_mib << 20, 100)));
}

double now() {
  timespec t;
  clock_gettime(CLOCK_MONOTONIC, &t);
  return t.tv_sec + t.tv_nsec * 1e-9;
}

// What the progress line shows, updated from the read and write callbacks.
struct progress {
  bool on;
  uint64_t total;     // input size, 0 when unknown
  uint64_t in;
  uint64_t out;
  const uint64_t* produced;  // the output so far, when it does not pass through `out`
  double start;
  double next;        // when the line may be drawn next
  bool drawn;
};

std::string human(double bytes) {
  const char* units[] = {"B", "KB", "MB", "GB", "TB"};
  int u = 0;
  while (bytes >= 1000 && u < 4) {
    bytes /= 1000;
    u++;
  }
  char s[32];
  std::snprintf(s, sizeof s, u ? "%.2f %s" : "%.0f %s", bytes, units[u]);
  return s;
}

void draw(progress& pg) {
  double t = now();
  if (t < pg.next) return;
  pg.next = t + 0.25;
  if (t - pg.start < 1.0) return;  // short runs show nothing
  std::string line = "longdup: " + human(static_cast<double>(pg.in));
  if (pg.total) {
    char pct[16];
    std::snprintf(pct, sizeof pct, " (%.0f%%)", 100.0 * pg.in / pg.total);
    line += " of " + human(static_cast<double>(pg.total)) + pct;
  }
  line += ", " + human(pg.in / (t - pg.start)) + "/s";
  if (pg.in) {
    char ratio[40];
    uint64_t out = pg.produced ? *pg.produced : pg.out;
    std::snprintf(ratio, sizeof ratio, ", output %.1f%% of input", 100.0 * out / pg.in);
    line += ratio;
  }
  std::fprintf(stderr, "\r%s\033[K", line.c_str());
  pg.drawn = true;
}

void erase(progress& pg) {
  if (pg.drawn) std::fprintf(stderr, "\r\033[K");
  pg.drawn = false;
}

const char* shown(const char* path) {
  if (!*path) return "\"\"";
  return std::strcmp(path, "-") == 0 ? "(stdin)" : path;
}

struct file_io {
  int fd;
  int err;
  progress* pg;
  write_behind* wb;  // the output's writing thread, if it has one
  read_ahead* ra;    // the input's reading thread, if it has one
  const char* name;  // for messages
  bool sniff;        // decoding, and the first block not seen yet
  uint64_t written;  // bytes handed to the output
};

// A header that an encoder could have written is decoded, whatever the
// bytes look like; but a user who feeds a tar archive or a text to the
// decoder has most likely made a mistake, and is told so. A gzip member or
// a zip archive the library tells apart itself: it refuses a real one, and
// a stream that only starts with their magic is a longdup stream.
void sniff_first_block(file_io* f, const uint8_t* p, std::size_t n) {
  if (n == 0) return;
  f->sniff = false;
  if (n < header_size || !header_ok(header_read(p))) return;  // the decoder refuses it itself
  foreign_kind k = foreign_format(p, n);
  if (k == foreign_none || k == foreign_gzip || k == foreign_zip) return;
  std::fprintf(stderr, "longdup: %s: warning: it starts like %s; decoding it as a longdup stream\n",
               shown(f->name), foreign_name(k));
}

void count_read(file_io* f, const uint8_t* p, std::size_t n) {
  if (f->sniff) sniff_first_block(f, p, n);
  if (!f->pg->on) return;
  f->pg->in += n;
  draw(*f->pg);
}

std::ptrdiff_t file_read(void* ctx, uint8_t* buf, std::size_t n) {
  auto* f = static_cast<file_io*>(ctx);
  std::size_t got = 0;
  // A pipe hands over what it has; fill the block so that blocks are whole.
  while (got < n) {
    ssize_t r = read(f->fd, buf + got, n - got);
    if (r < 0 && errno == EINTR) continue;
    if (r < 0) {
      f->err = errno;
      return -1;
    }
    if (r == 0) break;
    got += static_cast<std::size_t>(r);
  }
  count_read(f, buf, got);
  return static_cast<std::ptrdiff_t>(got);
}

std::ptrdiff_t file_borrow(void* ctx, const uint8_t** data, std::size_t n) {
  auto* f = static_cast<file_io*>(ctx);
  std::ptrdiff_t got = ra_borrow(*f->ra, data, n);
  if (got < 0) {
    f->err = ra_error(*f->ra);
    return -1;
  }
  count_read(f, *data, static_cast<std::size_t>(got));
  return got;
}

bool file_write(void* ctx, const uint8_t* buf, std::size_t n) {
  auto* f = static_cast<file_io*>(ctx);
  f->pg->out += n;
  f->written += n;
  if (f->wb) {
    if (wb_write(*f->wb, buf, n)) return true;
    f->err = wb_error(*f->wb);
    return false;
  }
  while (n) {
    ssize_t w = write(f->fd, buf, n);
    if (w < 0 && errno == EINTR) continue;
    if (w <= 0) {
      f->err = w < 0 ? errno : EIO;
      return false;
    }
    buf += w;
    n -= static_cast<std::size_t>(w);
  }
  return true;
}

uint8_t* file_buffer(void* ctx, std::size_t n) {
  auto* f = static_cast<file_io*>(ctx);
  return f->wb ? wb_buffer(*f->wb, n) : nullptr;
}

struct run_files {
  const char* in_path;
  file_io in;
  file_io out;
  output_file dst;
  bool in_regular;  // the input is a regular file
};

// Ends a failed run after the output was opened: no partial output may be
// left where it could pass for a good one.
int abandon(run_files& f, const char* what, const char* problem, int status) {
  fail_line(what, problem);
  if (f.in.ra) ra_finish(*f.in.ra);
  if (f.out.wb) wb_finish(*f.out.wb, false);
  output_abandon(f.dst);
  return status;
}

int run(run_files& f, bool decode, const params& p, std::FILE* info, progress& pg) {
  read_ahead ra;
  if (f.in_regular && ra_start(ra, f.in.fd)) f.in.ra = &ra;
  source src{&f.in, file_read, f.in.ra ? file_borrow : nullptr};
  sink dst{&f.out, file_write, file_buffer};
  // The second core commits fresh pages and writes the output while this
  // one codes.
  page_commit_background();
  file_flush_background();
  job* j = decode ? job_open_decode(src, dst) : job_open_encode(p, src, dst);
  if (!j) return abandon(f, "job", "out of memory", exit_code(status::memory));
  if (!decode && j->r) {
    const coder& c = j->c;
    std::fprintf(info, "sizeof(this)=%zu cfg_tblsize=%u cfg_decwinsize=%u sizeof(hinf)=%zu htbl=%lX\n",
                 sizeof(coder), c.ix.cfg_tblsize, c.ix.cfg_decwinsize, sizeof(hinf),
                 static_cast<unsigned long>(reinterpret_cast<uintptr_t>(c.ix.htbl)));
    std::fflush(info);
  }
  if (decode && output_is_own_file(f.dst)) {
    job_output_file(j, f.dst.fd);
    // The decoder writes the file itself; its plain bytes are the output.
    pg.produced = &j->c.sum;
  }
  write_behind wb;
  if (wb_start(wb, f.out.fd)) f.out.wb = &wb;
  pg.start = now();
  pg.next = pg.start + 1.0;
  while (job_step(j)) {
  }
  pg.produced = nullptr;
  erase(pg);
  result r = job_close(j);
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
  if (!r) {
    const char* what = r.what.c_str();
    std::string problem = r.problem;
    if (r.what == "input") what = shown(f.in_path);
    if (r.what == "output") what = f.dst.path;
    if (r.code == status::io && (r.what == "input" ? f.in.err : f.out.err)) {
      int err = r.what == "input" ? f.in.err : f.out.err;
      problem = std::string(r.what == "input" ? "read error: " : "write error: ") + std::strerror(err);
    }
    return abandon(f, what, problem.c_str(), exit_code(r.code));
  }
  // A decode's output is its plain bytes, whether the decoder wrote them
  // into the file itself or handed them over.
  if (!output_commit(f.dst, decode ? r.bytes : f.out.written)) return exit_code(status::io);
  uint64_t q = r.chunks ? 10 * r.bytes / r.chunks : 0;
  std::fprintf(info, "sum=%llu x=%llu avglen=%llu.%llu\n", static_cast<unsigned long long>(r.bytes),
               static_cast<unsigned long long>(r.chunks), static_cast<unsigned long long>(q / 10),
               static_cast<unsigned long long>(q % 10));
  return exit_ok;
}

// Opens the input; returns 0, or the errno of the failure, reported later:
// the parameter line comes first, as scripts have always seen it.
int open_input(run_files& f, struct stat& st) {
  f.in.fd = std::strcmp(f.in_path, "-") == 0 ? 0 : open(f.in_path, O_RDONLY | O_CLOEXEC);
  if (f.in.fd < 0) return errno;
  if (fstat(f.in.fd, &st) != 0) return errno;
  if (S_ISDIR(st.st_mode)) return EISDIR;
  return 0;
}

// Whether report lines on standard output would land in the input: by its
// descriptor, standard output may be the very file being read.
bool stdout_is_input(const struct stat& in) {
  struct stat out;
  return fstat(1, &out) == 0 && (S_ISREG(in.st_mode) || S_ISBLK(in.st_mode)) &&
         in.st_dev == out.st_dev && in.st_ino == out.st_ino;
}

enum class mode { encode, decode, help, version, unknown };

// Words keep the old rule (d... decodes, anything else encodes), since
// scripts rely on it; a leading dash always means an option.
mode read_mode(const char* arg) {
  if (arg[0] != '-') return arg[0] == 'd' ? mode::decode : mode::encode;
  struct {
    const char* name;
    mode m;
  } options[] = {{"-d", mode::decode},  {"--decode", mode::decode}, {"-e", mode::encode},
                 {"--encode", mode::encode}, {"-h", mode::help}, {"--help", mode::help},
                 {"-V", mode::version}, {"--version", mode::version}};
  for (auto o : options)
    if (std::strcmp(arg, o.name) == 0) return o.m;
  return mode::unknown;
}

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
  p = {static_cast<uint32_t>(fma_args1[0]), static_cast<uint32_t>(fma_args1[1]),
       static_cast<uint32_t>(fma_args1[2])};
  return true;
}

void print_parameter_line(std::FILE* info) {
  std::fprintf(info, "fma_args1[] = { ");
  for (int32_t v : fma_args1) std::fprintf(info, "%i, ", v);
  std::fprintf(info, "};\n");
  std::fflush(info);
}

}  // namespace

int exit_code(status s) {
  switch (s) {
    case status::ok: return 0;
    case status::bad_params: return 4;
    case status::corrupt: return 5;
    case status::io: return 6;
    case status::memory: return 7;
    case status::misuse: return 8;
  }
  return 8;
}

std::string shell_word(const char* path) {
  bool plain = *path != 0;
  for (const char* c = path; *c; c++) plain = plain && (std::isalnum(static_cast<unsigned char>(*c)) || std::strchr("./_-+,=:@%", *c));
  if (plain) return path;
  std::string q = "'";
  for (const char* c = path; *c; c++) q += *c == '\'' ? std::string("'\\''") : std::string(1, *c);
  return q + "'";
}

int cli_main(int argc, char** argv) {
  mode m = argc >= 2 ? read_mode(argv[1]) : mode::encode;
  if (m == mode::help) {
    std::fputs(help_text, stdout);
    return exit_ok;
  }
  if (m == mode::version) {
    std::printf("longdup %s\n", version());
    return exit_ok;
  }
  if (m == mode::unknown) {
    std::fprintf(stderr,
                 "longdup: %s: unknown option; the mode is e or -e (encode), d or -d (decode), "
                 "--help or --version\n",
                 argv[1]);
    return exit_usage;
  }
  if (argc < 4) {
    std::fputs(usage_line, stderr);
    return exit_usage;
  }
  const bool decode = m == mode::decode;
  // What does not read as a number leaves the default on the parameter
  // line; encoding refuses it below, decoding ignores it.
  for (int i = 4; i < argc && i < 7; i++) {
    param_arg a = read_param(i - 4, argv[i]);
    if (a.number) fma_args1[i - 4] = a.value;
  }

  progress pg = {};
  run_files f = {argv[2], {-1, 0, &pg, nullptr, nullptr, argv[2], decode, 0},
                 {-1, 0, &pg, nullptr, nullptr, argv[3], false, 0}, {}, false};
  output_watch_signals();
  struct stat in_st = {};
  int in_err = open_input(f, in_st);
  // Before anything is printed: a line on standard output must not land in
  // the file being read.
  if (!in_err && stdout_is_input(in_st)) {
    fail_line("(stdout)", "is the input file; refusing to write into it");
    return exit_output;
  }
  // With the data on standard output, the report lines go to standard error.
  std::FILE* info = names_stdout(argv[3]) ? stderr : stdout;
  print_parameter_line(info);

  params p;
  if (!decode && !check_numbers(argc, argv, p)) return exit_code(status::bad_params);
  if (in_err) {
    fail_line(shown(f.in_path), std::strerror(in_err));
    return exit_input;
  }
  if (isatty(f.in.fd)) {
    fail_line(shown(f.in_path), "is a terminal; refusing to read a stream from it");
    return exit_input;
  }
  if (!decode) warn_costly_window(p);
  if (int s = output_find(f.dst, argv[3], in_st, !decode)) return s;
  if (!decode && f.dst.existed) {
    if (int s = refuse_replacing(f.dst, f.in_path, f.in.fd, in_st)) return s;
  }
  std::string how_direct = std::string("longdup ") + (decode ? "d " : "e ") + shell_word(argv[2]) + " - > " + shell_word(argv[3]);
  if (int s = output_create(f.dst, how_direct)) return s;
  f.out.fd = f.dst.fd;
  pg.on = isatty(2);
  f.in_regular = S_ISREG(in_st.st_mode);
  pg.total = f.in_regular ? static_cast<uint64_t>(in_st.st_size) : 0;
  p.size_hint = pg.total;
  return run(f, decode, p, info, pg);
}

}  // namespace longdup
