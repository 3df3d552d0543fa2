/*
 * Reads the command line into an options value in two stages: each argument is first sorted into a
 * file, a mode, a switch or an option's text held raw in a reader, and only after the loop are the
 * held texts checked, once the mode is known. Modes and switches are looked up in two tables that
 * the long and the short reader share, so a letter and its long spelling set the same thing. The
 * first refusal stops reading and leaves its status, subject and problem in the options_read
 * returned, while --help and --version stop reading at once and skip every later check.
 */
#include "driver/options.h"

#include <algorithm>
#include <cstring>

#include "driver/messages.h"
#include "driver/param_arg.h"

namespace longdup {

namespace {

struct mode_option {
  char letter;
  const char* name;  // the long spelling, or null
  opt_mode mode;
};

// -z has no long spelling, so read_long skips it by its null name; as both -e and -z mean encode,
// -ez sets one mode twice without a refusal.
const mode_option mode_options[] = {
    {'e', "--encode", opt_mode::encode}, {'z', nullptr, opt_mode::encode}, {'d', "--decode", opt_mode::decode},
    {'l', "--list", opt_mode::list},     {'t', "--test", opt_mode::test},  {'h', "--help", opt_mode::help},
    {'V', "--version", opt_mode::version},
};

struct switch_option {
  char letter;  // 0: long spelling only
  const char* name;
  void (*set)(options&);
};

// Each entry only sets a field, so the last one typed wins: -k --rm removes the input, and -v -q
// leaves verbosity 0.
const switch_option switch_options[] = {
    {'c', "--stdout", [](options& o) { o.to_stdout = true; }},
    {'f', "--force", [](options& o) { o.force = true; }},
    {'k', "--keep", [](options& o) { o.remove_input = false; }},
    {0, "--rm", [](options& o) { o.remove_input = true; }},
    {'q', "--quiet", [](options& o) { o.verbosity = 0; }},
    {'v', "--verbose", [](options& o) { o.verbosity = 2; }},
    {0, "--no-progress", [](options& o) { o.progress = false; }},
    {0, "--check", [](options& o) { o.p.checked = true; }},
    {0, "--no-check", [](options& o) { o.p.checked = false; }},
};

// The parameters, in param_limits' order.
const char* const param_options[3] = {"--avglen", "--index", "--window"};

// The texts point into argv as typed and are checked only after the loop; param_text follows
// param_options' order.
struct reader {
  int argc;
  char** argv;
  int at;  // the argument being read
  bool files_only;  // past "--"
  bool stop;        // --help or --version: nothing more to read
  const char* param_text[3];
  const char* memory_text;  // -M's value, read once the mode is known
  const char* threads_text;  // -T's value as typed
  const char* threads_opt;   // and the option, -T or --threads
  std::string mode_typed;  // the mode's option as typed
  options_read r;
};

// Returns false so that a reader can end with return refuse(...); reading stops at the first
// refusal, so none is overwritten.
bool refuse(reader& rd, int status, std::string what, std::string problem) {
  rd.r.status = status;
  rd.r.what = std::move(what);
  rd.r.problem = std::move(problem);
  return false;
}

bool unknown(reader& rd, const char* arg) {
  return refuse(rd, exit_usage, shown(arg),
                "unknown option; the mode is -e (encode), -d (decode), -l (list) or -t (test), "
                "and longdup --help lists the options");
}

// `typed` is the option as the user spelled it, for the message.
bool set_mode(reader& rd, opt_mode m, const std::string& typed) {
  // Help and version replace any mode set so far without a conflict, and stop ends the loop, so
  // -dh shows help and later arguments, even unknown ones, are never read.
  if (m == opt_mode::help || m == opt_mode::version) {
    rd.r.o.mode = m;
    rd.stop = true;
    return true;
  }
  opt_mode& now = rd.r.o.mode;
  // The same mode twice passes (-d --decode); mode_typed then holds the later spelling.
  if (now != opt_mode::none && now != m)
    return refuse(rd, exit_usage, typed, "and " + rd.mode_typed + " are two modes; give one");
  now = m;
  rd.mode_typed = typed;
  return true;
}

// The value of an option that takes one: glued to it, or the next argument.
bool take_value(reader& rd, const char* glued, const char* option, const char*& value) {
  // An empty glued value, as when -o ends its bundle, means the value is the next argument;
  // advancing rd.at makes read_options' loop skip it.
  if (glued && *glued) {
    value = glued;
    return true;
  }
  if (rd.at + 1 >= rd.argc) return refuse(rd, exit_usage, option, "needs a value");
  value = rd.argv[++rd.at];
  return true;
}

bool read_long(reader& rd, const char* arg) {
  // Names compare on the part before '=', so --force=1 is found as --force and then refused.
  const char* eq = std::strchr(arg, '=');
  const std::string name = eq ? std::string(arg, eq) : std::string(arg);
  for (const mode_option& o : mode_options)
    if (o.name && name == o.name)
      return eq ? refuse(rd, exit_usage, shown(arg), "takes no value") : set_mode(rd, o.mode, name);
  for (const switch_option& o : switch_options) {
    if (name != o.name) continue;
    if (eq) return refuse(rd, exit_usage, shown(arg), "takes no value");
    o.set(rd.r.o);
    return true;
  }
  if (name == "--memory") {
    // An empty value after '=' is refused here; take_value would otherwise read an empty glued
    // value as absent and take the next argument.
    if (eq && !eq[1]) return refuse(rd, exit_usage, arg, "needs a value");
    return take_value(rd, eq ? eq + 1 : nullptr, "--memory", rd.memory_text);
  }
  for (int i = 0; i < 3; i++) {
    if (name != param_options[i]) continue;
    // --avglen= left its value out; the next argument is not it.
    if (eq && !eq[1]) return refuse(rd, exit_usage, arg, "needs a value");
    return take_value(rd, eq ? eq + 1 : nullptr, param_options[i], rd.param_text[i]);
  }
  if (name == "--threads") {
    if (eq && !eq[1]) return refuse(rd, exit_usage, arg, "needs a value");
    rd.threads_opt = "--threads";
    return take_value(rd, eq ? eq + 1 : nullptr, "--threads", rd.threads_text);
  }
  return unknown(rd, arg);
}

// Bundled letters, as in -dcf; -o takes the rest of the bundle, or the next
// argument.
bool read_short(reader& rd, const char* arg) {
  // o, M and T take the rest of the bundle as their value: -dcoout sets decode, stdout and output
  // "out", and -ofd sets output "fd".
  for (const char* c = arg + 1; *c; c++) {
    if (*c == 'o') return take_value(rd, c + 1, "-o", rd.r.o.output);
    if (*c == 'M') return take_value(rd, c + 1, "-M", rd.memory_text);
    if (*c == 'T') {
      rd.threads_opt = "-T";
      return take_value(rd, c + 1, "-T", rd.threads_text);
    }
    bool known = false;
    for (const mode_option& o : mode_options) {
      if (o.letter != *c) continue;
      if (!set_mode(rd, o.mode, std::string("-") + *c)) return false;
      // In -hd the d is never read.
      if (rd.stop) return true;
      known = true;
    }
    for (const switch_option& o : switch_options) {
      if (!o.letter || o.letter != *c) continue;
      o.set(rd.r.o);
      known = true;
    }
    // The message shows the whole bundle, not the one unknown letter.
    if (!known) return unknown(rd, arg);
  }
  return true;
}

bool read_arg(reader& rd) {
  const char* arg = rd.argv[rd.at];
  // "-" alone and every argument after "--" are files; a repeated "-" is refused once the loop is
  // done.
  if (rd.files_only || arg[0] != '-' || arg[1] == 0) {
    rd.r.o.files.push_back(arg);
    return true;
  }
  if (std::strcmp(arg, "--") == 0) {
    rd.files_only = true;
    return true;
  }
  return arg[1] == '-' ? read_long(rd, arg) : read_short(rd, arg);
}

// The parameters typed, checked as the positional form checks them.
bool read_params(reader& rd) {
  uint32_t* values[3] = {&rd.r.o.p.avglen, &rd.r.o.p.index_mib, &rd.r.o.p.window_mib};
  for (int i = 0; i < 3; i++) {
    if (!rd.param_text[i]) continue;
    param_arg a = read_param(i, rd.param_text[i]);
    // A bad parameter ends with the library's bad_params status, not exit_usage.
    if (!a.problem.empty()) return refuse(rd, exit_code(status::bad_params), param_limits[i].name, a.problem);
    *values[i] = static_cast<uint32_t>(a.value);
  }
  return true;
}

// -T's count: a whole number, 0 for one per core.
bool read_threads(reader& rd) {
  const char* t = rd.threads_text;
  if (!t) return true;
  unsigned n = 0;
  const char* c = t;
  // The loop stops once n passes threads_most, so a long run of digits cannot overflow; "" fails
  // on c == t and "4x" on *c.
  for (; *c >= '0' && *c <= '9' && n <= threads_most; c++) n = n * 10 + static_cast<unsigned>(*c - '0');
  if (c == t || *c || n > threads_most)
    return refuse(rd, exit_usage, rd.threads_opt,
                  (has_control(t) ? quoted_word(t) : std::string("\"") + t + "\"") +
                      " is not a count of threads in 0.." + std::to_string(threads_most) + " (0: one per core)");
  rd.r.o.threads = n;
  return true;
}

// Where the outputs go, as far as the options alone decide it.
bool check_outputs(reader& rd) {
  const options& o = rd.r.o;
  // -o and -c are refused together even in a single-file run.
  if (o.output && o.to_stdout) return refuse(rd, exit_usage, "-o", "and -c both name the output; give one of them");
  if (o.output && o.files.size() > 1)
    return refuse(rd, exit_usage, "-o", "names one output for " + std::to_string(o.files.size()) +
                                   " files; leave it out, and each output is named after its input");
  // Streams one after another do not decode as one: the second header
  // would be taken for data.
  if (o.mode == opt_mode::encode && o.to_stdout && o.files.size() > 1)
    return refuse(rd, exit_usage, "-c", "would write " + std::to_string(o.files.size()) +
                                   " streams one after another, which do not decode as one; encode one file "
                                   "at a time, or a tar of them");
  if (o.remove_input && o.to_stdout)
    return refuse(rd, exit_usage, "--rm", "with -c would remove the input while its only copy is in a pipe; name the "
                                 "output with -o, or leave --rm out");
  return true;
}

}  // namespace

options_read read_options(int argc, char** argv) {
  // Reading starts at 1, past the program's name.
  reader rd = {argc, argv, 1, false, false, {}, nullptr, nullptr, nullptr, "", {}};
  for (; rd.at < argc && !rd.stop; rd.at++)
    if (!read_arg(rd)) return rd.r;
  opt_mode m = rd.r.o.mode;
  // Help and version return before the mode and file checks, so -h with two "-" files still shows
  // help.
  if (m == opt_mode::help || m == opt_mode::version) return rd.r;
  if (m == opt_mode::none) {
    refuse(rd, exit_usage, "mode", "none given; add -e to encode, -d to decode, -l to list or -t to test");
    return rd.r;
  }
  if (std::count_if(rd.r.o.files.begin(), rd.r.o.files.end(), [](const char* f) { return std::strcmp(f, "-") == 0; }) > 1) {
    refuse(rd, exit_usage, "-", "names standard input more than once; it can be read only once");
    return rd.r;
  }
  // Parameters are checked only when encoding; in other modes their texts are read and then left
  // unused.
  if (m == opt_mode::encode && !read_params(rd)) return rd.r;
  if (rd.memory_text) {
    param_arg a = read_memory(rd.memory_text);
    if (!a.problem.empty()) {
      refuse(rd, exit_code(status::bad_params), "memory limit", a.problem);
      return rd.r;
    }
    // -M's value is in MiB: 128 becomes 134217728 bytes.
    rd.r.o.memory_cap = uint64_t(a.value) << 20;
  }
  if (!read_threads(rd)) return rd.r;
  // Only encode and decode write outputs; -l and -t skip these checks.
  if ((m == opt_mode::encode || m == opt_mode::decode) && !check_outputs(rd)) return rd.r;
  return rd.r;
}

}  // namespace longdup
