#include "driver/cli.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <string>

#include "driver/file_run.h"
#include "driver/help.h"
#include "driver/list.h"
#include "driver/messages.h"
#include "driver/options.h"
#include "driver/output_file.h"
#include "driver/param_arg.h"
#include "driver/replace_rule.h"
#include "driver/report.h"
#include "driver/run_path.h"
#include "longdup/longdup.h"

namespace longdup {

namespace {

// The positional form's mode: a word that starts with d decodes, anything
// else encodes; scripts rely on both.
bool decodes(const char* word) { return word[0] == 'd'; }

// The numbers as typed, checked against the limits; decoding takes its
// parameters from the stream and checks none.
bool check_numbers(int argc, char** argv, const int32_t values[3], params& p) {
  for (int i = 0; i < 3 && i + 4 < argc; i++) {
    std::string problem = read_param(i, argv[i + 4]).problem;
    if (!problem.empty()) {
      fail_line(param_limits[i].name, problem.c_str());
      return false;
    }
  }
  p = {static_cast<uint32_t>(values[0]), static_cast<uint32_t>(values[1]), static_cast<uint32_t>(values[2])};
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
  int32_t values[3] = {default_avglen, default_index_mib, default_window_mib};
  for (int i = 4; i < argc && i < 7; i++) {
    param_arg a = read_param(i - 4, argv[i]);
    if (a.number) values[i - 4] = a.value;
  }

  progress pg = {};
  run_files f = run_files_for(argv[2], argv[3], decode, pg);
  output_watch_signals();
  struct stat in_st = {};
  int in_err = open_input(f, in_st);
  // Before anything is printed: a line on standard output must not land in
  // the file being read.
  if (!in_err && stdout_is_input(in_st)) return refuse_stdout_is_input();
  // With the data on standard output, the report lines go to standard error.
  std::FILE* info = names_stdout(argv[3]) ? stderr : stdout;
  print_parameter_line(info, values);
  // Lines that scripts read cannot be written: no run, rather than one
  // whose figures are lost.
  if (lines_lost(info)) return exit_code(status::io);

  params p;
  if (!decode && !check_numbers(argc, argv, values, p)) return exit_code(status::bad_params);
  if (int s = refuse_input(f.in_path, in_err, f.in.fd)) return s;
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
